// Fuzz harness: size and map on an arbitrary image, as the run places it.
// The attribution's segments run end to end over the whole image and add up
// to each region's bytes. Then one of four reports, chosen by the image's
// last byte so that each input costs one: the size table, its CSV form, the
// image compared with itself (every line without a change), or the map.
// None of them fails on an image that loads.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/attribution.h"
#include "format/diagnostics.h"
#include "format/image.h"
#include "format/reader.h"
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

void checkReport(const RomImage& image, const Rom& rom) {
    CollectedDiagnostics report;
    switch (image.data[image.length() - 1] % 4) {
    case 0:
        if (printSizes(image, rom, false, nullptr, report) != 0) invariantBroken("size failed", report.collected);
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
    CollectedDiagnostics same;
    if (printSizes(image, rom, false, kImageFile, same) != 0) invariantBroken("size of two images failed", same.collected);
    const size_t firstLine = same.collected.find('\n');
    if (firstLine == std::string::npos || same.collected.find('\n', firstLine + 1) != same.collected.size() - 1 ||
        same.collected.find(" +0\n") == std::string::npos)
        invariantBroken("the image compared with itself shows a change", same.collected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InScratch scratch;
    BuildSettings loaded;
    RomImage image;
    if (!loadInput(data, size, loaded, image)) return 0;
    const Rom rom = readPlacedImage(loaded, image);
    checkSegments(attributeImage(rom), image.length());
    checkReport(image, rom);
    return 0;
}
