// Fuzz harness: size and map on an arbitrary image, as the run places it.
// The attribution's segments run end to end over the whole image and add up
// to each region's bytes. Then one of four reports, chosen by the image's
// bytes so that each input costs one: the size table, its CSV form, the
// image compared with itself (every line without a change), or the map.
// None of them fails on an image that loads. With the table and with the
// comparison, their JSON documents too: each reads back as written, the
// table's says row by row what the table says, and the comparison's holds
// no change.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include <vector>

#include "documents.h"
#include "format/attribution.h"
#include "format/diagnostics.h"
#include "format/image.h"
#include "format/reader.h"
#include "format/text.h"
#include "image_steps.h"
#include "ops/operations.h"
#include "ops/settings.h"
#include "scratch.h"

namespace {

void checkSegments(const Attribution& attribution, uint64_t imageSize) {
    uint64_t cursor = 0;
    std::vector<uint64_t> sums(attribution.regions.size(), 0);
    for (const Segment& segment : attribution.segments) {
        if (segment.start != cursor || segment.length == 0 || segment.region >= sums.size())
            invariantBroken("the attribution's segments do not run end to end");
        cursor += segment.length;
        sums[segment.region] += segment.length;
    }
    if (cursor != imageSize) invariantBroken("the attribution's segments do not cover the image");
    for (size_t i = 0; i < sums.size(); ++i)
        if (sums[i] != attribution.regions[i].bytes) invariantBroken("a region's bytes are not its segments'");
}

// A document of `kind` that reads back as written.
Document readBack(const Document& document, const char* kind) {
    const std::string text = documentText(document);
    Document parsed = parsedDocument(text);
    if (parsed.is_discarded() || parsed != document) invariantBroken("a document does not read back", text);
    if (parsed["glimberJson"] != kDocumentVersion || parsed["document"] != kind)
        invariantBroken("a document lacks its header members", text);
    return parsed;
}

// Size's document says what its table says: the same rows in the same
// order, each with the name and bytes the table prints, segments that hold
// a region's bytes, and the total.
void tableDocumentAgrees(const RomImage& image, const Rom& rom, const std::string& table) {
    CollectedDiagnostics diag;
    Document document;
    if (sizeDocument(image, rom, kImageFile, nullptr, document, diag) != 0) invariantBroken("size's document failed");
    const Document sizes = readBack(document, "size");
    size_t start = table.find('\n') + 1;  // past the heading
    uint64_t sum = 0;
    for (const Document& region : sizes["regions"]) {
        const size_t end = table.find('\n', start);
        if (end == std::string::npos) invariantBroken("size's document has more rows than its table", table);
        const std::string line = table.substr(start, end - start);
        start = end + 1;
        const size_t share = line.rfind('%');
        const size_t bytesEnd = line.find_last_not_of(' ', line.rfind(' ', share));
        const size_t bytesStart = line.rfind(' ', bytesEnd) + 1;
        const uint64_t bytes = region["bytes"];
        if (share == std::string::npos || line.substr(bytesStart, bytesEnd + 1 - bytesStart) != std::to_string(bytes) ||
            !line.starts_with(escapedText(textBytes(region["name"].get<std::string>()))))
            invariantBroken("a row of size's document is not its table's", line);
        uint64_t inSegments = 0;
        for (const Document& segment : region["segments"]) inSegments += segment["bytes"].get<uint64_t>();
        if (inSegments != bytes) invariantBroken("a region's segments do not hold its bytes", region.dump());
        sum += bytes;
    }
    if (sum != rom.bytes.size() || sizes["total"] != rom.bytes.size() ||
        table.compare(start, 6, "total ") != 0)
        invariantBroken("size's document does not add up to its table's total", table);
}

// Size's document of the image compared with itself holds no change.
void sameDocumentAgrees(const RomImage& image, const Rom& rom) {
    CollectedDiagnostics diag;
    Document same;
    if (sizeDocument(image, rom, kImageFile, kImageFile, same, diag) != 0)
        invariantBroken("size's document of two failed");
    const Document changes = readBack(same, "sizeChanges");
    if (!changes["changes"].empty() || changes["total"]["change"] != 0)
        invariantBroken("the image compared with itself shows a change", same.dump(2));
}

void checkReport(const RomImage& image, const Rom& rom) {
    CollectedDiagnostics report;
    switch (inputWay(image.data.data(), image.length(), 4)) {
    case 0:
        if (printSizes(image, rom, false, nullptr, report) != 0) invariantBroken("size failed", report.collected);
        tableDocumentAgrees(image, rom, report.collected);
        return;
    case 1:
        if (printSizes(image, rom, true, nullptr, report) != 0) invariantBroken("size -csv failed", report.collected);
        return;
    case 2: {
        static std::FILE* sink = std::fopen("/dev/null", "wb");
        if (writeMap(rom, kImageFile, "image.svg", sink, report) != 0) invariantBroken("map failed", report.collected);
        return;
    }
    default:
        break;
    }
    // The comparison reads its other image from a file: this one's bytes.
    InScratch scratch;
    if (!writeScratchFile(kImageFile, image.data.data(), image.length()))
        invariantBroken("cannot write the image to the scratch directory");
    CollectedDiagnostics same;
    if (printSizes(image, rom, false, kImageFile, same) != 0) invariantBroken("size of two images failed", same.collected);
    const size_t firstLine = same.collected.find('\n');
    if (firstLine == std::string::npos || same.collected.find('\n', firstLine + 1) != same.collected.size() - 1 ||
        same.collected.find(" +0\n") == std::string::npos)
        invariantBroken("the image compared with itself shows a change", same.collected);
    sameDocumentAgrees(image, rom);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BuildRequest loaded;
    RomImage image;
    if (!loadInput(data, size, loaded, image)) return 0;
    const Rom rom = readPlacedImage(loaded, image);
    checkSegments(attributeImage(rom), image.length());
    checkReport(image, rom);
    return 0;
}
