// Fuzz harness: an arbitrary image file loaded, then reported on (info),
// its bytes attributed to regions (size, map), taken apart in the scratch
// directory (break), unpacked into a directory of its own there (unpack) and
// rewritten (patch), each on its own copy of the loaded state. The
// attribution's regions must cover the image end to end and add up to its
// size, and the image compared with itself must show no region that changed.
// Unpack writes nothing outside its directory and, when it succeeds, says
// whether its rebuild is identical. A patch without options may change only
// the creation dates, the checksum range and value, and the token area; a
// patch that adds tokens may change nothing outside the headers and the area.
// Info's JSON document ends as its text report does and reads back as
// written. Every step that fails must say so with an error line. Verify runs on every
// input and on every image a patch writes, which must be sound whenever the
// input was.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "format/attribution.h"
#include "format/diagnostics.h"
#include "format/headers.h"
#include "format/image.h"
#include "format/token_area.h"
#include "ops/load.h"
#include "ops/operations.h"
#include "ops/settings.h"
#include "scratch.h"

namespace {

constexpr uint32_t kCardDate = offsetof(CardHeader, creationDate);
constexpr uint32_t kChecksumRange = offsetof(CardHeader, checksumBytes);
constexpr uint32_t kChecksumValue = offsetof(CardHeader, checksumValue);
constexpr uint32_t kStoreDate = kCardHeaderSize + offsetof(RomStoreHeader, creationDate);

bool within(uint64_t i, uint64_t start, uint64_t length) { return i >= start && i - start < length; }

// Verifies the image; its verdict line must agree with its status.
bool sound(const RomImage& image) {
    CollectedDiagnostics diag;
    const int status = verifyImage(image, "image.bin", diag);
    if ((status == 0) != diag.collected.ends_with("\nimage.bin: sound"))
        invariantBroken("verify's status and verdict disagree", diag.collected);
    return status == 0;
}

// Info's document fails where the text report fails, with its error line;
// otherwise it is one document that reads back as written.
void infoDocumentAgrees(const BuildSettings& loaded, const RomImage& image, int textStatus,
                        const std::string& textMessages) {
    CollectedDiagnostics diag;
    Document document;
    const int status = infoDocument(loaded, image, "image.bin", document, diag);
    if (status != textStatus) invariantBroken("info's document and text report end differently", diag.collected);
    if (status != 0) {
        if (!document.is_null()) invariantBroken("a failed info document was left behind");
        if (!textMessages.ends_with(diag.collected)) invariantBroken("info's document fails with another line");
        return;
    }
    const std::string text = document.dump(2);
    const Document parsed = Document::parse(text, nullptr, false);
    if (parsed.is_discarded() || parsed != document) invariantBroken("info's document does not read back", text);
    if (parsed["glimberJson"] != kDocumentVersion || parsed["document"] != "info")
        invariantBroken("info's document lacks its header members", text);
}

// The header bytes that a patch rewrites from the templates on purpose.
bool patchedHeaderByte(uint32_t i) {
    return within(i, kCardDate, 4) || within(i, kStoreDate, 4) || within(i, kChecksumRange, 4) ||
           within(i, kChecksumValue, 2);
}

// Runs the patch on copies of the loaded state, optionally with new tokens,
// and checks what it changed.
void patch(const BuildSettings& loaded, const RomImage& original, bool originalSound, bool addTokens,
           std::FILE* sink) {
    BuildSettings settings = loaded;
    RomImage image = original;
    settings.chZCrDate = true;
    if (addTokens) {
        TokenTable& table = settings.tokenTable;
        for (bool pointer : {false, true}) {
            if (table.full()) break;
            TokenEntry& entry = table.entries[size_t(table.tokenCount++)];
            entry = TokenEntry{};
            entry.type = fourCC("fuzz");
            entry.isPointer = pointer;
            entry.data = {1, 2, 3, 4, 5};
            entry.length = uint16_t(entry.data.size());
        }
    }
    CollectedDiagnostics diag;
    const int status = patchImage(settings, image, sink, diag);
    expectErrorLine(status, diag.collected, "patch");
    if (status != 0) return;
    if (image.length() != original.length()) invariantBroken("patch changed the image's length");
    if (!sound(image) && originalSound) invariantBroken("patch made an unsound image of a sound one");

    const CardHeader& card = settings.cardHeader;
    uint64_t areaStart = 0, areaSize = 0;
    if (card.readOnlyParmsOffset != 0 && settings.tokenAreaMaxSize != 0) {
        areaStart = uint32_t(card.readOnlyParmsOffset - settings.romBlockOffset);
        areaSize = settings.tokenAreaMaxSize;
    }
    for (uint32_t i = 0; i < image.length(); ++i) {
        if (image.data[i] == original.data[i] || within(i, areaStart, areaSize)) continue;
        if (i < kHeadersSize && (addTokens || patchedHeaderByte(i))) continue;
        invariantBroken(i < kHeadersSize ? "patch changed a header field it does not own"
                                         : "patch changed a byte outside the headers and the token area");
    }
}

// The attribution, the size table, the comparison with itself and the map.
void attribute(const BuildSettings& loaded, const RomImage& image, std::FILE* sink) {
    const Rom rom = readPlacedImage(loaded, image);
    const Attribution attribution = attributeImage(rom);
    uint64_t cursor = 0;
    std::vector<uint64_t> sums(attribution.regions.size(), 0);
    for (const Segment& segment : attribution.segments) {
        if (segment.start != cursor || segment.length == 0 || segment.region >= sums.size())
            invariantBroken("the attribution's segments do not run end to end");
        cursor += segment.length;
        sums[segment.region] += segment.length;
    }
    if (cursor != image.length()) invariantBroken("the attribution's segments do not cover the image");
    for (size_t i = 0; i < sums.size(); ++i)
        if (sums[i] != attribution.regions[i].bytes) invariantBroken("a region's bytes are not its segments'");

    CollectedDiagnostics table;
    if (printSizes(rom, false, nullptr, table) != 0) invariantBroken("size failed", table.collected);
    CollectedDiagnostics same;
    if (printSizes(rom, false, "image.bin", same) != 0) invariantBroken("size of two images failed", same.collected);
    const size_t firstLine = same.collected.find('\n');
    if (firstLine == std::string::npos || same.collected.find('\n', firstLine + 1) != same.collected.size() - 1 ||
        same.collected.find(" +0\n") == std::string::npos)
        invariantBroken("the image compared with itself shows a change", same.collected);
    CollectedDiagnostics map;
    if (writeMap(rom, "image.bin", "image.svg", sink, map) != 0) invariantBroken("map failed", map.collected);
}

// Unpacks into "parts" in the emptied scratch directory: nothing else may
// appear there.
void unpack(const BuildSettings& loaded, const RomImage& image) {
    CollectedDiagnostics diag;
    const int status = unpackImage(readLoadedImage(loaded, image), {loaded.noSpaces, "parts"}, readCreateLine, diag);
    expectErrorLine(status, diag.collected, "unpack");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(".", ec)) {
        const std::string name = entry.path().filename().string();
        if (name != "parts") invariantBroken("unpack wrote outside its directory", diag.collected);
    }
    if (status == 0 && diag.collected.find("\nrebuild is identical") == std::string::npos &&
        diag.collected.find("\nrebuild differs") == std::string::npos)
        invariantBroken("unpack succeeded without telling how its rebuild compares", diag.collected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareScratchDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InScratch scratch;
    if (!writeScratchFile("image.bin", data, size)) return 0;
    RomImage bytes;
    if (!bytes.data.assign(data, data + size)) return 0;
    const bool inputSound = sound(bytes);
    BuildSettings loaded;
    RomImage image;
    CollectedDiagnostics diag;
    const int status = loadImage(loaded, image, "image.bin", diag);
    expectErrorLine(status, diag.collected, "load");
    if (status != 0) return 0;
    if (image.length() != size) invariantBroken("the loaded image is not the file");

    CollectedDiagnostics info;
    const int infoStatus = printInfo(loaded, image, info);
    expectErrorLine(infoStatus, info.collected, "info");
    infoDocumentAgrees(loaded, image, infoStatus, info.collected);
    static std::FILE* sink = std::fopen("/dev/null", "wb");
    attribute(loaded, image, sink);
    CollectedDiagnostics broken;
    expectErrorLine(breakImage(readLoadedImage(loaded, image), loaded.noSpaces, broken), broken.collected, "break");
    clearScratchDirectory();
    unpack(loaded, image);
    clearScratchDirectory();

    patch(loaded, image, inputSound, false, sink);
    patch(loaded, image, inputSound, true, sink);
    return 0;
}
