// Fuzz harness: patch on an arbitrary image, without options or adding an
// inline and a pointer token (half the inputs each, by the input's bytes),
// on a copy of the loaded state. A patch without options may change only the creation dates, the
// checksum range and value, and the token area; a patch that adds tokens
// may change nothing outside the headers and the area. The written image has
// the image's length, verify finds it sound whenever the input was, and it
// loads again with the tokens the patch wrote, in order, whose inline values
// read back as written. Patched once more without options, it comes out
// byte for byte as it went in. Every step that fails says so with an error
// line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/diagnostics.h"
#include "format/headers.h"
#include "format/image.h"
#include "format/token_area.h"
#include "image_steps.h"
#include "ops/operations.h"
#include "ops/settings.h"
#include "scratch.h"

namespace {

constexpr uint32_t kCardDate = offsetof(CardHeader, creationDate);
constexpr uint32_t kChecksumRange = offsetof(CardHeader, checksumBytes);
constexpr uint32_t kChecksumValue = offsetof(CardHeader, checksumValue);
constexpr uint32_t kStoreDate = kCardHeaderSize + offsetof(RomStoreHeader, creationDate);
constexpr const char* kPatchedFile = "patched.bin";
// Where the patched image, patched once more, goes: not over the file it was
// loaded from, which the loaded image may still be mapped from.
constexpr const char* kRepatchedFile = "repatched.bin";

bool within(uint64_t i, uint64_t start, uint64_t length) { return i >= start && i - start < length; }

// The header bytes that a patch rewrites from the templates on purpose.
bool patchedHeaderByte(uint32_t i) {
    return within(i, kCardDate, 4) || within(i, kStoreDate, 4) || within(i, kChecksumRange, 4) ||
           within(i, kChecksumValue, 2);
}

void addTokens(TokenTable& table) {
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

// Patches `image` under `settings` into `file`; the status of the patch.
int patchToFile(BuildRequest& settings, RomImage& image, const char* file, std::string& messages) {
    std::FILE* out = std::fopen(file, "wb");
    if (!out) invariantBroken("cannot open the patched file in the scratch directory");
    CollectedDiagnostics diag;
    settings.chZCrDate = true;
    const int status = patchImage(settings, image, out, diag);
    if (std::fclose(out) != 0) invariantBroken("cannot write the patched file in the scratch directory");
    expectErrorLine(status, diag.collected, "patch");
    messages = diag.collected;
    return status;
}

void checkChangedBytes(const BuildRequest& settings, const RomImage& image, const RomImage& original,
                       bool addedTokens) {
    const CardHeader& card = settings.cardHeader;
    uint64_t areaStart = 0, areaSize = 0;
    if (card.readOnlyParmsOffset != 0 && settings.tokenAreaMaxSize != 0) {
        areaStart = uint32_t(card.readOnlyParmsOffset - settings.romBlockOffset);
        areaSize = settings.tokenAreaMaxSize;
    }
    for (uint32_t i = 0; i < image.length(); ++i) {
        if (image.data[i] == original.data[i] || within(i, areaStart, areaSize)) continue;
        if (i < kHeadersSize && (addedTokens || patchedHeaderByte(i))) continue;
        invariantBroken(i < kHeadersSize ? "patch changed a header field it does not own"
                                         : "patch changed a byte outside the headers and the token area");
    }
}

// The header version from which a loaded image's token records are its tokens.
constexpr uint16_t kTokensFromVersion = 2;

// The written file loads again. Where its header version has tokens, they
// are the ones the patch wrote, and a patch of it without options changes
// nothing (below that version a patch writes records that a load does not
// take as tokens).
void checkReload(const BuildRequest& patched, const TokenTable& written, const RomImage& image) {
    BuildRequest reloaded;
    RomImage again;
    CollectedDiagnostics diag;
    if (loadImageInto(reloaded, again, kPatchedFile, diag) != 0)
        invariantBroken("the patched image does not load", diag.collected);
    if (again.length() != image.length() || !std::equal(again.data.begin(), again.data.end(), image.data.begin()))
        invariantBroken("the patched file is not the patched image");
    const TokenTable& read = reloaded.tokenTable;
    if (patched.cardHeader.hdrVersion < kTokensFromVersion) {
        if (read.tokenCount != 0) invariantBroken("an image without tokens reloads with tokens");
        return;
    }
    if (read.tokenCount != written.tokenCount) invariantBroken("the patched image reloads with other tokens");
    for (size_t i = 0; i < size_t(read.tokenCount); ++i) {
        const TokenEntry& w = written.entries[i];
        const TokenEntry& r = read.entries[i];
        if (r.type != w.type || (!w.isPointer && !w.fromImage && r.data != w.data))
            invariantBroken("a token of the patched image reloads with another type or value");
    }
    std::vector<uint8_t> first(image.data.begin(), image.data.end());
    std::string messages;
    if (patchToFile(reloaded, again, kRepatchedFile, messages) != 0)
        invariantBroken("a patched image cannot be patched again", messages);
    if (readScratchFile(kRepatchedFile) != first) invariantBroken("patching a patched image changes it", messages);
}

void patch(const BuildRequest& loaded, const RomImage& original, bool originalSound, bool addedTokens) {
    BuildRequest settings = loaded;
    RomImage image = original;
    if (addedTokens) addTokens(settings.tokenTable);
    const TokenTable written = settings.tokenTable;
    std::string messages;
    if (patchToFile(settings, image, kPatchedFile, messages) != 0) return;
    if (image.length() != original.length()) invariantBroken("patch changed the image's length");
    checkChangedBytes(settings, image, original, addedTokens);
    if (originalSound && !sound(image)) invariantBroken("patch made an unsound image of a sound one", messages);
    checkReload(settings, written, image);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InScratch scratch;
    BuildRequest loaded;
    RomImage image;
    if (!loadInput(data, size, loaded, image)) return 0;
    // Without options or adding tokens, by the input's bytes, so that each
    // input costs one patch (and its reload and second patch).
    patch(loaded, image, sound(image), inputWay(data, size, 2) != 0);
    return 0;
}
