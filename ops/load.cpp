// Loading an existing image: the checks it must pass, the layout values it
// does not store, its tokens; and the reading of what it says.
#include <new>
#include <span>

#include "format/file.h"
#include "format/reader.h"
#include "format/text.h"
#include "format/token_area.h"
#include "ops/load.h"
#include "ops/operations.h"

namespace {

// The tokens the image's token area holds, appended to the table, which may
// hold tokens already: each one inline, read back from the image. A record
// that finds the table full, or records without a terminator, refuse the
// image.
int takeTokens(const Rom& rom, TokenTable& table, const char* path, Diagnostics& diag) {
    const auto tooMany = [&] {
        diag.report("\nERROR: %s: Too many ROM Tokens", escapedText(path).c_str());
        return 1;
    };
    for (const Token& stored : rom.tokens.tokens) {
        if (table.full()) return tooMany();
        TokenEntry& token = table.entries[size_t(table.tokenCount)];
        token = TokenEntry{};
        token.type = stored.type;
        token.length = stored.length;
        token.fromImage = true;
        const std::span<const uint8_t> data = rom.range(stored.dataPos, stored.length);
        try {
            token.data.assign(data.begin(), data.end());
        } catch (const std::bad_alloc&) {
            diag.report("\nERROR: Out of memory");
            return 1;
        }
        ++table.tokenCount;
    }
    if (!rom.tokens.recordsRead || rom.tokens.end == TokenRecord::terminator) return 0;
    if (rom.tokens.end == TokenRecord::cut && table.full()) return tooMany();
    diag.report("\nERROR: %s: ROM Token area has no end marker before the end of the image", escapedText(path).c_str());
    return 1;
}

// Every check of a loaded image after the file has been read: the reader's
// first refusal is printed (without the closing line end) with status 1.
// Token records are refused by takeTokens, which counts the tokens the
// table held before.
int validateAndTake(BuildSettings& settings, std::span<const uint8_t> bytes, const char* path, Diagnostics& diag) {
    ReadScope scope;
    scope.heapsAndDatabases = false;
    const Rom rom = readRom(bytes, scope);
    const Fault* refusal = rom.refusal();
    const auto refuse = [&] {
        diag.report("\nERROR: %s: %s", escapedText(path).c_str(), refusal->what.c_str());
        return 1;
    };
    // The headers are taken once both signatures and the version pass.
    if (refusal && refusal->kind <= FaultKind::storeSignature) return refuse();
    settings.cardHeader = rom.card;
    settings.storeHeader = rom.store;
    settings.cardHdrOffset = rom.placement.cardHdrOffset;
    settings.cardBase = rom.placement.cardBase;
    settings.romBlockOffset = rom.romBlockOffset;
    settings.romBlockSize = uint32_t(bytes.size());
    if (refusal && refusal->kind < FaultKind::tooManyTokens) return refuse();
    settings.ramBlockOffset = rom.ramBlocks.front().offset;
    settings.ramBlockSize = rom.ramBlocks.front().size;
    settings.tokenAreaMaxSize = rom.tokens.present ? rom.tokens.size : 0;
    return takeTokens(rom, settings.tokenTable, path, diag);
}

}  // namespace

std::span<const uint8_t> bytesOf(const RomImage& image) { return {image.data.data(), image.data.size()}; }

int loadImage(BuildSettings& settings, RomImage& image, const char* path, Diagnostics& diag) {
    int status = mapWholeFile(path, image.data, diag, kImageInput, &image.origin);
    if (status == 0) status = validateAndTake(settings, bytesOf(image), path, diag);
    if (status != 0) diag.text("\n");
    return status;
}

int loadOtherImage(BuildSettings& settings, RomImage& image, const char* path, const RomImage& first,
                   std::span<const uint8_t>& bytes, Diagnostics& diag) {
    const FileIdentity now = identifyFile(path);
    if (!first.origin.known || now != first.origin) {
        const int status = loadImage(settings, image, path, diag);
        bytes = bytesOf(image);
        return status;
    }
    image.release();
    bytes = bytesOf(first);
    const int status = validateAndTake(settings, bytes, path, diag);
    if (status != 0) diag.text("\n");
    return status;
}

Rom readLoadedImage(const BuildSettings& settings, const RomImage& image) {
    ReadScope scope;
    scope.chunks = false;
    scope.tokensAtAnyVersion = true;
    scope.romBlockOffset = settings.romBlockOffset;
    return readRom(std::span<const uint8_t>(image.data.data(), image.data.size()), scope);
}

Rom readPlacedImage(const BuildSettings& settings, std::span<const uint8_t> bytes) {
    ReadScope scope;
    scope.romBlockOffset = settings.romBlockOffset;
    scope.tokenArea = TokenPlacement{settings.cardHeader.readOnlyParmsOffset, settings.tokenAreaMaxSize};
    return readRom(bytes, scope);
}

Rom readPlacedImage(const BuildSettings& settings, const RomImage& image) {
    return readPlacedImage(settings, bytesOf(image));
}
