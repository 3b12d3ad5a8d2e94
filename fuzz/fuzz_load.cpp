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
// Info's and size's JSON documents end as their text reports do and read
// back as written; size's says, row by row, what its table says. Every step that fails must say so with an error line. Verify runs on every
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
#include "format/text.h"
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

// The bytes of a text member of a document: each code point one byte.
std::string textBytes(const std::string& utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = uint8_t(utf8[i]);
        if (lead >= 0x80 && i + 1 < utf8.size()) bytes += char((lead & 0x03) << 6 | (uint8_t(utf8[++i]) & 0x3F));
        else bytes += char(lead);
    }
    return bytes;
}

// A document of `kind` that reads back as written.
Document readBack(const Document& document, const char* kind) {
    const std::string text = document.dump(2);
    Document parsed = Document::parse(text, nullptr, false);
    if (parsed.is_discarded() || parsed != document) invariantBroken("a document does not read back", text);
    if (parsed["glimberJson"] != kDocumentVersion || parsed["document"] != kind)
        invariantBroken("a document lacks its header members", text);
    return parsed;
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
    readBack(document, "info");
}

// Size's document says what its table says: the same rows in the same
// order, each with the name and bytes the table prints, segments that hold
// a region's bytes, and the total. Compared with itself, nothing changed.
void sizeDocumentsAgree(const Rom& rom, const std::string& table) {
    CollectedDiagnostics diag;
    Document document;
    if (sizeDocument(rom, "image.bin", nullptr, document, diag) != 0) invariantBroken("size's document failed");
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
            !line.starts_with(escapedText(textBytes(region["name"]))))
            invariantBroken("a row of size's document is not its table's", line);
        uint64_t inSegments = 0;
        for (const Document& segment : region["segments"]) inSegments += segment["bytes"].get<uint64_t>();
        if (inSegments != bytes) invariantBroken("a region's segments do not hold its bytes", region.dump());
        sum += bytes;
    }
    if (sum != rom.bytes.size() || sizes["total"] != rom.bytes.size() ||
        table.compare(start, 6, "total ") != 0)
        invariantBroken("size's document does not add up to its table's total", table);

    Document same;
    if (sizeDocument(rom, "image.bin", "image.bin", same, diag) != 0) invariantBroken("size's document of two failed");
    const Document changes = readBack(same, "sizeChanges");
    if (!changes["changes"].empty() || changes["total"]["change"] != 0)
        invariantBroken("the image compared with itself shows a change", same.dump(2));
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
    sizeDocumentsAgree(rom, table.collected);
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
