// Fuzz harness: verify on an arbitrary image. Its report is one line per
// problem, each naming the image and a CardOffset, then the verdict, which
// counts those lines and agrees with the status; it prints no control byte.
// An image the loader refuses is never called sound.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "format/diagnostics.h"
#include "format/image.h"
#include "format/reader.h"
#include "ops/operations.h"
#include "scratch.h"

namespace {

constexpr std::string_view kPrefix = "image.bin: ";

// A problem line: the prefix, "0x" and eight hex digits, ": ", a text.
bool problemLine(std::string_view line) {
    if (!line.starts_with(kPrefix)) return false;
    line.remove_prefix(kPrefix.size());
    if (line.size() < 12 || !line.starts_with("0x") || line.substr(10, 2) != ": ") return false;
    for (char c : line.substr(2, 8))
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

void checkReport(int status, const std::string& report) {
    for (char c : report)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
            invariantBroken("verify printed a control byte", report);
    if (!report.starts_with("\n")) invariantBroken("verify's report does not begin a line", report);
    const size_t lastLine = report.rfind('\n');
    unsigned problems = 0;
    for (size_t at = 0; at != lastLine;) {
        const size_t next = report.find('\n', at + 1);
        if (!problemLine(std::string_view(report).substr(at + 1, next - at - 1)))
            invariantBroken("verify printed a line that is not a problem", report);
        ++problems;
        at = next;
    }
    std::string verdict(kPrefix);
    if (problems == 0) {
        verdict += "sound";
    } else {
        char count[32];
        std::snprintf(count, sizeof count, "%u problem%s", problems, problems == 1 ? "" : "s");
        verdict += count;
    }
    if (std::string_view(report).substr(lastLine + 1) != verdict)
        invariantBroken("verify's verdict does not count its problems", report);
    if ((status == 0) != (problems == 0)) invariantBroken("verify's status and verdict disagree", report);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RomImage image;
    if (!image.data.assign(data, data + size)) return 0;
    CollectedDiagnostics diag;
    const int status = verifyImage(image, "image.bin", diag);
    if (diag.collected == "\nERROR: Out of memory") return 0;
    checkReport(status, diag.collected);
    ReadScope loaderScope;  // what the loader reads before it refuses
    loaderScope.heapsAndDatabases = false;
    if (status == 0 && readRom(std::span<const uint8_t>(data, size), loaderScope).refusal() != nullptr)
        invariantBroken("verify calls an image sound that cannot be loaded", diag.collected);
    return 0;
}
