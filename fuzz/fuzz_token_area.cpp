// Fuzz harness: the token area reader on arbitrary bytes. The input is two
// control bytes and an image: the first byte places the area's start in the
// image, the second gives its size (0: to the image's end, else 16 bytes a
// step, which may run past the image). Tokens that read back are written
// into a copy of the image and read again: the writer must touch only the
// area, and the second read must give the same tokens. Then the tokens of one
// type are removed: what is left must fit where the whole table fitted and
// read back in its order. A read or write that fails must say so with an
// error line.
#include <cstdint>
#include <vector>

#include "format/diagnostics.h"
#include "format/image.h"
#include "format/token_area.h"
#include "scratch.h"

namespace {

constexpr uint32_t kBlockOffset = 0x10C00000;

// The area `start` bytes into an image of `length` bytes, `size` bytes long;
// pointer addresses are plain CardOffsets (card base 0).
TokenArea areaOf(uint32_t length, uint32_t start, uint32_t size) {
    return {0, kBlockOffset, length, kBlockOffset + start, size};
}

bool sameTokens(const TokenTable& a, const TokenTable& b) {
    if (a.tokenCount != b.tokenCount) return false;
    for (int i = 0; i < a.tokenCount; ++i) {
        const TokenEntry& x = a.entries[size_t(i)];
        const TokenEntry& y = b.entries[size_t(i)];
        if (x.type != y.type || x.length != y.length || x.data != y.data) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    RomImage image;
    image.data.assign(data + 2, data + size);
    const uint32_t length = image.length();
    const uint32_t start = data[0] % (length + 1);
    const uint32_t areaSize = data[1] == 0 ? length - start : uint32_t(data[1]) * 16;
    const TokenArea area = areaOf(length, start, areaSize);

    TokenTable first;
    CollectedDiagnostics diag;
    const int status = readTokenArea(image, area, first, "input.bin", diag);
    expectErrorLine(status, diag.collected, "readTokenArea");
    if (status != 0) return 0;
    if (first.tokenCount > TokenTable::kCapacity) invariantBroken("the token table overflowed");
    const TokenTable read = first;

    RomImage copy = image;
    diag.collected.clear();
    const int written = writeTokenArea(copy, area, first, diag);
    expectErrorLine(written, diag.collected, "writeTokenArea");
    if (written != 0) return 0;
    if (copy.length() != length) invariantBroken("the token writer changed the image's length");
    const uint64_t areaEnd = uint64_t(start) + areaSize;
    for (uint32_t i = 0; i < length; ++i)
        if ((i < start || i >= areaEnd) && copy.data[i] != image.data[i])
            invariantBroken("the token writer changed a byte outside its area");

    TokenTable second;
    diag.collected.clear();
    if (readTokenArea(copy, area, second, "input.bin", diag) != 0)
        invariantBroken("a written token area does not read back", diag.collected);
    if (!sameTokens(read, second)) invariantBroken("tokens written and read back differ");

    if (read.tokenCount == 0) return 0;
    TokenTable fewer = read;
    fewer.remove(read.entries[length % uint32_t(read.tokenCount)].type);
    const TokenTable left = fewer;
    RomImage again = image;
    diag.collected.clear();
    if (writeTokenArea(again, area, fewer, diag) != 0)
        invariantBroken("a table with tokens removed no longer fits", diag.collected);
    for (uint32_t i = 0; i < length; ++i)
        if ((i < start || i >= areaEnd) && again.data[i] != image.data[i])
            invariantBroken("the token writer changed a byte outside its area after a removal");
    TokenTable third;
    if (readTokenArea(again, area, third, "input.bin", diag) != 0)
        invariantBroken("a token area written after a removal does not read back", diag.collected);
    if (!sameTokens(left, third)) invariantBroken("the tokens left after a removal do not read back in order");
    return 0;
}
