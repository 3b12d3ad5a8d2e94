// The check of one list of a chain.
#include "format/lists.h"

// Vets one list's header, then its entries, before a chain walk relies on them, and words the
// error when that fails.
ListFault checkList(std::span<const uint8_t> image, uint32_t romBlockOffset, CardOffset offset, uint32_t entrySize,
                    std::unordered_set<uint32_t>& visited, ListEntries& entries) {
    const uint32_t listPos = imagePtr(romBlockOffset, offset);
    if (!contains(image.size(), listPos, kRecordListHeaderSize)) return ListFault::outside;
    // Keyed by buffer position; without this, a chain that leads back to an earlier list would be
    // walked forever.
    if (!visited.insert(listPos).second) return ListFault::loop;
    entries.header = listPos;
    entries.pos = listPos + kRecordListHeaderSize;
    entries.count = load16(image.data() + listPos + kListCountField);
    // `entries` is already filled in by now, so its contents count only when the result is none.
    if (!contains(image.size(), entries.pos, uint64_t(entries.count) * entrySize)) return ListFault::outside;
    return ListFault::none;
}

int reportListFault(ListFault fault, const char* what, CardOffset offset, Diagnostics& diag) {
    if (fault == ListFault::loop)
        diag.report("\nERROR: %s at 0x%08lX is reached twice: its chain loops", what, (unsigned long)offset);
    else
        diag.report("\nERROR: %s at 0x%08lX lies outside the image", what, (unsigned long)offset);
    return 1;
}
