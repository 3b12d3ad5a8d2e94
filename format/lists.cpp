// The check of one list of a chain.
#include "format/lists.h"

ListFault checkList(const RomImage& image, uint32_t romBlockOffset, CardOffset offset, uint32_t entrySize,
                    std::unordered_set<uint32_t>& visited, ListEntries& entries) {
    uint32_t listPos = 0;
    if (!imageRange(image, romBlockOffset, offset, kRecordListHeaderSize, listPos)) return ListFault::outside;
    if (!visited.insert(listPos).second) return ListFault::loop;
    entries.header = listPos;
    entries.pos = listPos + kRecordListHeaderSize;
    entries.count = load16(image.data.data() + listPos + kListCountField);
    if (!contains(image.data.size(), entries.pos, uint64_t(entries.count) * entrySize)) return ListFault::outside;
    return ListFault::none;
}

int reportListFault(ListFault fault, const char* what, CardOffset offset, Diagnostics& diag) {
    if (fault == ListFault::loop)
        diag.report("\nERROR: %s at 0x%08lX is reached twice: its chain loops", what, (unsigned long)offset);
    else
        diag.report("\nERROR: %s at 0x%08lX lies outside the image", what, (unsigned long)offset);
    return 1;
}
