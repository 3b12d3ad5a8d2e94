// Finishing an image (creation dates, headers, token area, checksum) and
// writing it out.
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "format/crc16.h"
#include "format/text.h"
#include "format/token_area.h"
#include "ops/build.h"

namespace {

// Added to the seconds since 1970-01-01 to give a creation date in the
// device's own reckoning; the value is fixed by the image format.
constexpr uint32_t kDateOffset = 2082815970;

// The type of the first token given on this run's line whose type a token
// before it has already, if any: the likely cause of a full area is a token
// added without -tokDel for the one it was meant to replace. (Two tokens of
// one type that a loaded image holds are not this run's doing.)
std::optional<FourCharCode> repeatedType(const TokenTable& table) {
    for (int j = 0; j < table.tokenCount; ++j) {
        const TokenEntry& later = table.entries[size_t(j)];
        if (later.fromImage) continue;
        for (int i = 0; i < j; ++i)
            if (table.entries[size_t(i)].type == later.type) return later.type;
    }
    return std::nullopt;
}

// The line behind the token area's "not large enough": the sizes, and what
// makes room.
void reportTokenShortfall(const TokenTable& table, const TokenAreaShortfall& shortfall, Diagnostics& diag) {
    const char* split = shortfall.needed <= shortfall.size ? ", but pointer data that stays splits its free room" : "";
    if (const std::optional<FourCharCode> type = repeatedType(table)) {
        const FourCharCode code = *type;
        const std::string shown = escapedText(std::string{char(code >> 24), char(code >> 16), char(code >> 8), char(code)});
        diag.report("\n  (the tokens need %llu bytes, the token area holds %lu%s: a token of type %s stands already;"
                    " -tokDel %s in front of the new one replaces it)",
                    static_cast<unsigned long long>(shortfall.needed), static_cast<unsigned long>(shortfall.size),
                    split, shown.c_str(), shown.c_str());
        return;
    }
    diag.report("\n  (the tokens need %llu bytes, the token area holds %lu%s: remove tokens with -tokDel <type>,"
                " or create the image with a larger area, by -chRomTokens or -autoSize)",
                static_cast<unsigned long long>(shortfall.needed), static_cast<unsigned long>(shortfall.size), split);
}

// Writes the token area and then the checksum over the finished headers.
int finishTokensAndChecksum(BuildState& state, Diagnostics& diag) {
    const CardHeader& card = state.values.cardHeader;
    RomImage& image = state.image;
    // Without a token area the tokens would not be written at all; a token
    // asked for and silently lost would be a failure reported as success.
    if (state.tokens.tokenCount != 0 && card.readOnlyParmsOffset == 0) {
        diag.text("\nERROR: ROM tokens given, but the image has no ROM token area: create the image with "
                  "-chRomTokens <offset> <size> or with -autoSize");
        return 1;
    }
    TokenAreaShortfall shortfall;
    if (writeTokenArea(image, tokenAreaOf(state.values), state.tokens, shortfall, diag) != 0) {
        if (shortfall.tooSmall) reportTokenShortfall(state.tokens, shortfall, diag);
        return 1;
    }
    if (card.checksumBytes != 0)
        store16(image.data.data() + kChecksumValuePos, imageChecksum(image.data.data(), card.checksumBytes));
    return 0;
}

}  // namespace

int finishImage(const BuildRequest& request, BuildState& state, Diagnostics& diag) {
    RomImage& image = state.image;
    CardHeader& card = state.values.cardHeader;
    if (image.length() < kHeadersSize) {
        diag.report("\nERROR: The ROM image (0x%08lX bytes) is too small for its card and ROM store headers",
                    (unsigned long)image.length());
        return 1;
    }

    // The loader reads header versions 1 to 5 only: an image of another
    // version could not be read back.
    if (card.hdrVersion < kMinHdrVersion || card.hdrVersion > kMaxHdrVersion) {
        diag.report("\nERROR: Unsupported ROM image version (%ld): -chHdrVersion takes %d to %d",
                    (long)card.hdrVersion, kMinHdrVersion, kMaxHdrVersion);
        return 1;
    }

    // The clock's date wraps modulo 2^32, as the device's 32-bit date does.
    // -chZCrDate wins over -chCrDate: no option clears a flag.
    uint32_t date = 0;
    if (!request.chZCrDate)
        date = request.chCrDate ? *request.chCrDate : uint32_t(uint64_t(std::time(nullptr))) + kDateOffset;
    card.creationDate = date;
    state.values.storeHeader.creationDate = date;

    if (card.checksumBytes == 0xFFFFFFFF) card.checksumBytes = state.values.romBlockSize;
    // A range that misses its own checksum field or runs past the image would
    // checksum bytes that are not in the file; refused before anything is
    // written.
    if (card.checksumBytes != 0 && (card.checksumBytes < kChecksumRangeMin || card.checksumBytes > image.length())) {
        diag.report("\nERROR: Checksum range 0x%08lX is outside the ROM image (it must lie between 0x%02lX and the "
                    "image size 0x%08lX)",
                    (unsigned long)card.checksumBytes, (unsigned long)kChecksumRangeMin, (unsigned long)image.length());
        return 1;
    }

    putCardHeader(image.data.data(), card);
    putStoreHeader(image.data.data() + kCardHeaderSize, state.values.storeHeader);
    return finishTokensAndChecksum(state, diag);
}

int writeFinishedImage(const BuildRequest& request, const RomImage& image, std::FILE* out, Diagnostics& diag) {
    // fflush brings out a failure that the stream's buffer would otherwise
    // only report when the front end closes the file.
    if (std::fwrite(image.data.data(), 1, image.data.size(), out) != image.data.size() || std::fflush(out) != 0) {
        const int errnum = errno;
        diag.report("\nERROR: while writing to output file '%s'", escapedText(request.outFile).c_str());
        diag.reason(errnum);
        return 1;
    }
    return 0;
}

int writeImage(const BuildRequest& request, RomImage& image, std::FILE* out, Diagnostics& diag) {
    BuildState state(request, image);
    if (int status = finishImage(request, state, diag)) return status;
    return writeFinishedImage(request, image, out, diag);
}
