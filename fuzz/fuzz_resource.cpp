// Fuzz harness: readResource on an arbitrary file, looking up the type and id
// of the file's first and last entries (when the bytes hold them) and one that
// no entry has. A resource that is found must be exactly the bytes that the
// block-length rule gives for the first matching entry.
#include <cstdint>
#include <vector>

#include "output/output.h"
#include "scratch.h"
#include "store/store.h"

namespace {

// The expected bytes of (type, id), worked out from the raw file without the
// tool's parser. False when no entry of the file's count matches.
bool expectedResource(const uint8_t* data, size_t size, FourCharCode type, uint16_t id, std::vector<uint8_t>& out) {
    const uint32_t count = load16(data + kDatabaseHeaderSize + 4);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = kDatabaseFileHeaderSize + size_t(i) * kResourceEntrySize;
        if (at + kResourceEntrySize > size) return false;
        if (load32(data + at) != type || load16(data + at + 4) != id) continue;
        const uint64_t start = load32(data + at + 6);
        uint64_t end = size;
        if (i + 1 < count && at + 2 * kResourceEntrySize <= size) end = load32(data + at + kResourceEntrySize + 6);
        if (start > end || end > size) return false;
        out.assign(data + start, data + end);
        return true;
    }
    return false;
}

void lookUp(const uint8_t* data, size_t size, FourCharCode type, uint16_t id) {
    std::vector<uint8_t> found;
    const int status = readResource("input.vrs", type, id, found);
    if (status != 0) {
        if (!found.empty()) invariantBroken("a failed lookup returned data");
        return;
    }
    std::vector<uint8_t> expected;
    if (!expectedResource(data, size, type, id, expected)) invariantBroken("a lookup succeeded on no valid entry");
    if (found != expected) invariantBroken("a resource differs from the bytes its entry names");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareScratchDirectory();
    silenceStandardOutput();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InScratch scratch;
    if (!writeScratchFile("input.vrs", data, size)) return 0;
    lookUp(data, size, fourCC("none"), 0xFFFF);
    if (size >= kDatabaseFileHeaderSize + kResourceEntrySize) {
        const uint8_t* first = data + kDatabaseFileHeaderSize;
        lookUp(data, size, load32(first), load16(first + 4));
        const uint32_t count = load16(data + kDatabaseHeaderSize + 4);
        const size_t last = kDatabaseFileHeaderSize + size_t(count ? count - 1 : 0) * kResourceEntrySize;
        if (last + kResourceEntrySize <= size) lookUp(data, size, load32(data + last), load16(data + last + 4));
    }
    return 0;
}
