// Fuzz harness: the token area reader on arbitrary bytes. The input is two
// control bytes and an image: the first byte places the area's start in the
// image, the second gives its size (0: to the image's end, else 16 bytes a
// step, which may run past the image). Tokens that read back are written
// into a copy of the image and read again: the writer must touch only the
// area, and the second read must give the same tokens.
#include <cstdint>
#include <vector>

#include "output/output.h"
#include "scratch.h"

namespace {

constexpr uint32_t kBlockOffset = 0x10C00000;

struct Area {
    uint32_t start = 0;
    uint32_t size = 0;
};

BuildSettings settingsFor(const Area& area) {
    BuildSettings settings;
    settings.cardBase = 0;
    settings.romBlockOffset = settings.cardHdrOffset = kBlockOffset;
    settings.cardHeader.readOnlyParmsOffset = kBlockOffset + area.start;
    settings.tokenAreaMaxSize = area.size;
    return settings;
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
    silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    RomImage image;
    image.data.assign(data + 2, data + size);
    const uint32_t length = image.length();
    Area area;
    area.start = data[0] % (length + 1);
    area.size = data[1] == 0 ? length - area.start : uint32_t(data[1]) * 16;

    BuildSettings first = settingsFor(area);
    if (readTokenArea(first, image, "input.bin") != 0) return 0;
    if (first.tokenTable.tokenCount > TokenTable::kCapacity) invariantBroken("the token table overflowed");
    const TokenTable read = first.tokenTable;

    RomImage copy = image;
    if (writeTokenArea(first, copy) != 0) return 0;
    if (copy.length() != length) invariantBroken("the token writer changed the image's length");
    const uint64_t areaEnd = uint64_t(area.start) + area.size;
    for (uint32_t i = 0; i < length; ++i)
        if ((i < area.start || i >= areaEnd) && copy.data[i] != image.data[i])
            invariantBroken("the token writer changed a byte outside its area");

    BuildSettings second = settingsFor(area);
    if (readTokenArea(second, copy, "input.bin") != 0) invariantBroken("a written token area does not read back");
    if (!sameTokens(read, second.tokenTable)) invariantBroken("tokens written and read back differ");
    return 0;
}
