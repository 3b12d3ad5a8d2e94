// Loading an existing image: the checks it must pass, the layout values it
// does not store, its tokens and their taking into the request; and the
// reading of what it says.
#include <new>
#include <span>

#include "format/file.h"
#include "format/reader.h"
#include "format/text.h"
#include "format/token_area.h"
#include "ops/load.h"
#include "ops/operations.h"

namespace {

// Refuses the token records of a loaded image that a table holding
// `tokensBefore` tokens cannot take: more tokens than it has room for, or
// records without a terminator. When the records were cut by the area's end
// just as the table would be full, they count as too many.
int refuseTokens(const TokenFacts& tokens, int tokensBefore, const char* path, Diagnostics& diag) {
    const auto tooMany = [&] {
        diag.report("\nERROR: %s: Too many ROM Tokens", escapedText(path).c_str());
        return 1;
    };
    const size_t room = size_t(TokenTable::kCapacity - tokensBefore);
    if (tokens.tokens.size() > room) return tooMany();
    if (!tokens.recordsRead || tokens.end == TokenRecord::terminator) return 0;
    if (tokens.end == TokenRecord::cut && tokens.tokens.size() == room) return tooMany();
    diag.report("\nERROR: %s: ROM Token area has no end marker before the end of the image", escapedText(path).c_str());
    return 1;
}

// Appends the loaded image's tokens to the table, which has room for them:
// each one inline, read back from the image.
int appendTokens(const Rom& rom, TokenTable& table, Diagnostics& diag) {
    for (const Token& stored : rom.tokens.tokens) {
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
    return 0;
}

// Every check of a loaded image after the file has been read but those of
// its token records: the reader's first refusal is printed (without the
// closing line end) with status 1. The headers are taken once both
// signatures and the version pass, the rest of the values once the image
// loads.
int readLoaded(LoadedImage& loaded, std::span<const uint8_t> bytes, const char* path, Diagnostics& diag) {
    ReadScope scope;
    scope.heapsAndDatabases = false;
    loaded.rom = readRom(bytes, scope);
    const Rom& rom = loaded.rom;
    const Fault* refusal = rom.refusal();
    const auto refuse = [&] {
        diag.report("\nERROR: %s: %s", escapedText(path).c_str(), std::string(rom.what(*refusal)).c_str());
        return 1;
    };
    if (refusal && refusal->kind <= FaultKind::storeSignature) return refuse();
    ImageValues& values = loaded.values;
    values.cardHeader = rom.card;
    values.storeHeader = rom.store;
    values.cardHdrOffset = rom.placement.cardHdrOffset;
    values.cardBase = rom.placement.cardBase;
    values.romBlockOffset = rom.romBlockOffset;
    values.romBlockSize = uint32_t(bytes.size());
    if (refusal && refusal->kind < FaultKind::tooManyTokens) return refuse();
    values.ramBlockOffset = rom.ramBlocks.front().offset;
    values.ramBlockSize = rom.ramBlocks.front().size;
    values.tokenAreaMaxSize = rom.tokens.present ? rom.tokens.size : 0;
    return 0;
}

// A failed load ends its messages with one more line end.
int endFailure(int status, Diagnostics& diag) {
    if (status != 0) diag.text("\n");
    return status;
}

}  // namespace

std::span<const uint8_t> bytesOf(const RomImage& image) { return {image.data.data(), image.data.size()}; }

int loadImage(LoadedImage& loaded, RomImage& image, const char* path, Diagnostics& diag) {
    int status = mapWholeFile(path, image.data, diag, kImageInput, &image.origin);
    if (status == 0) status = readLoaded(loaded, bytesOf(image), path, diag);
    return endFailure(status, diag);
}

int loadImageBytes(LoadedImage& loaded, RomImage& image, std::span<const uint8_t> bytes, const char* path,
                   Diagnostics& diag) {
    image.origin = FileIdentity{};
    int status = 0;
    if (bytes.size() > kImageInput.bytes) {
        diag.report(kImageInput.tooLarge, escapedText(path).c_str());
        status = 1;
    } else if (!image.data.assign(bytes.data(), bytes.data() + bytes.size())) {
        diag.text("ERROR: Out of memory\n");
        status = 1;
    }
    if (status == 0) status = readLoaded(loaded, bytesOf(image), path, diag);
    return endFailure(status, diag);
}

int loadImageBytesInto(BuildRequest& request, RomImage& image, std::span<const uint8_t> bytes, const char* path,
                       Diagnostics& diag) {
    LoadedImage loaded;
    if (int status = loadImageBytes(loaded, image, bytes, path, diag)) return status;
    return takeLoadedImage(loaded, request, path, diag);
}

int takeLoadedImage(const LoadedImage& loaded, BuildRequest& request, const char* path, Diagnostics& diag) {
    static_cast<ImageValues&>(request) = loaded.values;
    TokenTable& table = request.tokenTable;
    int status = refuseTokens(loaded.rom.tokens, table.tokenCount, path, diag);
    if (status == 0) status = appendTokens(loaded.rom, table, diag);
    return endFailure(status, diag);
}

int loadImageInto(BuildRequest& request, RomImage& image, const char* path, Diagnostics& diag) {
    LoadedImage loaded;
    if (int status = loadImage(loaded, image, path, diag)) return status;
    return takeLoadedImage(loaded, request, path, diag);
}

int loadOtherImage(LoadedImage& loaded, RomImage& image, const char* path, const RomImage& first,
                   std::span<const uint8_t>& bytes, Diagnostics& diag) {
    const FileIdentity now = identifyFile(path);
    int status = 0;
    if (!first.origin.known || now != first.origin) {
        status = mapWholeFile(path, image.data, diag, kImageInput, &image.origin);
        bytes = bytesOf(image);
    } else {
        image.release();
        bytes = bytesOf(first);
    }
    if (status == 0) status = readLoaded(loaded, bytes, path, diag);
    if (status == 0) status = refuseTokens(loaded.rom.tokens, 0, path, diag);
    return endFailure(status, diag);
}

Rom readLoadedImage(const ImageValues& values, const RomImage& image) {
    ReadScope scope;
    scope.chunks = false;
    scope.tokensAtAnyVersion = true;
    scope.romBlockOffset = values.romBlockOffset;
    return readRom(std::span<const uint8_t>(image.data.data(), image.data.size()), scope);
}

Rom readPlacedImage(const ImageValues& values, std::span<const uint8_t> bytes) {
    ReadScope scope;
    scope.romBlockOffset = values.romBlockOffset;
    scope.tokenArea = TokenPlacement{values.cardHeader.readOnlyParmsOffset, values.tokenAreaMaxSize};
    return readRom(bytes, scope);
}

Rom readPlacedImage(const ImageValues& values, const RomImage& image) {
    return readPlacedImage(values, bytesOf(image));
}
