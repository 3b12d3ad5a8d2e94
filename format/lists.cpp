// The check of one list of a chain.
#include "format/lists.h"

int followList(const RomImage& image, uint32_t romBlockOffset, CardOffset offset, uint32_t entrySize,
               std::unordered_set<uint32_t>& visited, const char* what, uint32_t& listPos, ListEntries& entries,
               Diagnostics& diag) {
    if (!imageRange(image, romBlockOffset, offset, kRecordListHeaderSize, listPos)) {
        diag.report("\nERROR: %s at 0x%08lX lies outside the image", what, (unsigned long)offset);
        return 1;
    }
    if (!visited.insert(listPos).second) {
        diag.report("\nERROR: %s at 0x%08lX is reached twice: its chain loops", what, (unsigned long)offset);
        return 1;
    }
    entries.pos = listPos + kRecordListHeaderSize;
    entries.count = load16(image.data.data() + listPos + kListCountField);
    if (!contains(image.data.size(), entries.pos, uint64_t(entries.count) * entrySize)) {
        diag.report("\nERROR: %s at 0x%08lX lies outside the image", what, (unsigned long)offset);
        return 1;
    }
    return 0;
}
