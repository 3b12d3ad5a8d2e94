// Fuzz harness: verify on an arbitrary image. Its report is one line per
// problem, each naming the image and a CardOffset, then the verdict, which
// counts those lines and agrees with the status; it prints no control byte.
// An image the loader refuses is never called sound. Its JSON document (for
// one input in eight, chosen by the input's bytes) is written as the tool
// prints it and parses; it is sound exactly when the status is 0, and its
// problems, each with a check of the table, are the report's lines.
#include <cctype>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "documents.h"
#include "format/diagnostics.h"
#include "format/image.h"
#include "format/reader.h"
#include "image_steps.h"
#include "ops/operations.h"
#include "ops/verify.h"
#include "scratch.h"

namespace {

// The share of inputs whose document is checked: one in kDocumentWays, by the
// input's bytes. The document costs more than the work it describes.
constexpr unsigned kDocumentWays = 8;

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

// The report's problem lines, each checked; its verdict counts them and
// agrees with the status.
std::vector<std::string_view> checkReport(int status, std::string_view report) {
    for (char c : report)
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
            invariantBroken("verify printed a control byte", report);
    if (!report.starts_with("\n")) invariantBroken("verify's report does not begin a line", report);
    const size_t lastLine = report.rfind('\n');
    std::vector<std::string_view> problems;
    for (size_t at = 0; at != lastLine;) {
        const size_t next = report.find('\n', at + 1);
        problems.push_back(report.substr(at + 1, next - at - 1));
        if (!problemLine(problems.back())) invariantBroken("verify printed a line that is not a problem", report);
        at = next;
    }
    std::string verdict(kPrefix);
    if (problems.empty()) {
        verdict += "sound";
    } else {
        char count[32];
        std::snprintf(count, sizeof count, "%zu problem%s", problems.size(), problems.size() == 1 ? "" : "s");
        verdict += count;
    }
    if (report.substr(lastLine + 1) != verdict) invariantBroken("verify's verdict does not count its problems", report);
    if ((status == 0) != problems.empty()) invariantBroken("verify's status and verdict disagree", report);
    return problems;
}

bool knownCheck(const Document& id) {
    static const std::set<std::string_view> ids = [] {
        std::set<std::string_view> all;
        for (const VerifyCheckSpec& check : verifyChecks()) all.insert(check.id);
        return all;
    }();
    return id.is_string() && ids.contains(id.get_ref<const std::string&>());
}

// A member of `object` that is the text `value`.
bool textMember(const Document& object, const char* key, std::string_view value) {
    const auto member = object.find(key);
    return member != object.end() && member->is_string() && member->get_ref<const std::string&>() == value;
}

// The document, written as the tool prints it, parses; the tree it was
// written from is sound exactly when the status is 0, and its problems are
// the report's lines: each with a check of the table, the line's CardOffset
// and the line's text.
void checkDocument(const RomImage& image, int status, const std::vector<std::string_view>& lines,
                   const std::string& report) {
    Document document;
    CollectedDiagnostics diag;
    if (verifyDocument(image, "image.bin", document, diag) != status)
        invariantBroken("verify's document and text report end differently", diag.collected);
    const std::string text = documentText(document);
    if (!isDocument(text)) invariantBroken("verify's document does not parse", text);
    const auto version = document.find("glimberJson");
    if (version == document.end() || *version != kDocumentVersion || !textMember(document, "document", "verify") ||
        !textMember(document, "image", "image.bin"))
        invariantBroken("verify's document lacks its header members", text);
    const auto sound = document.find("sound");
    const auto problems = document.find("problems");
    if (sound == document.end() || *sound != (status == 0) || problems == document.end() || !problems->is_array() ||
        problems->size() != lines.size())
        invariantBroken("verify's document and its report disagree", report);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Document& problem = (*problems)[i];
        const std::string_view line = lines[i];
        const std::string_view place = line.substr(kPrefix.size() + 2, 8);  // past "0x"
        uint32_t placeValue = 0;
        std::from_chars(place.data(), place.data() + place.size(), placeValue, 16);
        const auto check = problem.find("check");
        const auto offset = problem.find("offset");
        const auto message = problem.find("message");
        if (check == problem.end() || !knownCheck(*check) || offset == problem.end() ||
            !offset->is_number_unsigned() || offset->get<uint64_t>() != placeValue || message == problem.end() ||
            !message->is_string() ||
            !sameTextBytes(message->get_ref<const std::string&>(), line.substr(kPrefix.size() + 12)))
            invariantBroken("verify's document does not give a problem's check, place and line", line);
    }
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
    const std::vector<std::string_view> lines = checkReport(status, diag.collected);
    if (inputWay(data, size, kDocumentWays) == 0) checkDocument(image, status, lines, diag.collected);
    ReadScope loaderScope;  // what the loader reads before it refuses
    loaderScope.heapsAndDatabases = false;
    if (status == 0 && readRom(std::span<const uint8_t>(data, size), loaderScope).refusal() != nullptr)
        invariantBroken("verify calls an image sound that cannot be loaded", diag.collected);
    return 0;
}
