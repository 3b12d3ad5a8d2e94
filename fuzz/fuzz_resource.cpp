// Fuzz harness: readResource on an arbitrary file, looking up the type and id
// of the file's first and last entries (when the bytes hold them) and one that
// no entry has. A resource that is found must be exactly the bytes that the
// block-length rule gives for the first matching entry; a lookup that fails
// must say so with an error line.
#include <cstdint>
#include <vector>

#include "format/bytes.h"
#include "format/database.h"
#include "format/diagnostics.h"
#include "scratch.h"

namespace {

// The expected bytes of (type, id), worked out from the raw file without the
// tool's parser. False when no entry of the file's count matches.
bool expectedResource(const uint8_t* data, size_t size, FourCharCode type, uint16_t id, std::vector<uint8_t>& out) {
    const uint32_t count = load16(data + kDatabaseHeaderSize + kListCountField);
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = kDatabaseFileHeaderSize + size_t(i) * kResourceEntrySize;
        if (at + kResourceEntrySize > size) return false;
        if (load32(data + at + kResourceTypeField) != type || load16(data + at + kResourceIDField) != id) continue;
        const uint64_t start = load32(data + at + dataIDField(true));
        uint64_t end = size;
        if (i + 1 < count && at + 2 * kResourceEntrySize <= size)
            end = load32(data + at + kResourceEntrySize + dataIDField(true));
        if (start > end || end > size) return false;
        out.assign(data + start, data + end);
        return true;
    }
    return false;
}

void lookUp(const uint8_t* data, size_t size, FourCharCode type, uint16_t id) {
    std::vector<uint8_t> found;
    CollectedDiagnostics diag;
    const int status = readResource("input.vrs", type, id, found, diag);
    expectErrorLine(status, diag.collected, "readResource");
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
    prepareHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InScratch scratch;
    if (!writeScratchFile("input.vrs", data, size)) return 0;
    lookUp(data, size, fourCC("none"), 0xFFFF);
    if (size >= kDatabaseFileHeaderSize + kResourceEntrySize) {
        const uint8_t* first = data + kDatabaseFileHeaderSize;
        lookUp(data, size, load32(first + kResourceTypeField), load16(first + kResourceIDField));
        const uint32_t count = load16(data + kDatabaseHeaderSize + kListCountField);
        const size_t last = kDatabaseFileHeaderSize + size_t(count ? count - 1 : 0) * kResourceEntrySize;
        if (last + kResourceEntrySize <= size)
            lookUp(data, size, load32(data + last + kResourceTypeField), load16(data + last + kResourceIDField));
    }
    return 0;
}
