// The one walker over chains of record lists in an image: the database
// directory and the record lists of every database.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>

#include "format/database.h"
#include "format/diagnostics.h"
#include "format/image.h"

// One list of a chain: the buffer position of its header and of its first
// entry, and the number of entries, all of which lie inside the image.
struct ListEntries {
    uint32_t header = 0;
    uint32_t pos = 0;
    uint32_t count = 0;
};

// What keeps a chain from being followed to the list at an offset: its header
// or entries reach outside the image, or it was met before on the same chain.
enum class ListFault { none, outside, loop };

// Checks the list at CardOffset `offset`, whose entries are `entrySize` bytes;
// `visited` holds the chain's lists so far. On ListFault::none `entries`
// describes the list.
ListFault checkList(std::span<const uint8_t> image, uint32_t romBlockOffset, CardOffset offset, uint32_t entrySize,
                    std::unordered_set<uint32_t>& visited, ListEntries& entries);
inline ListFault checkList(const RomImage& image, uint32_t romBlockOffset, CardOffset offset, uint32_t entrySize,
                           std::unordered_set<uint32_t>& visited, ListEntries& entries) {
    return checkList(std::span<const uint8_t>(image.data.data(), image.data.size()), romBlockOffset, offset,
                     entrySize, visited, entries);
}

// Walks the chain of lists that starts at CardOffset `first` and calls
// `visit(const ListEntries&)` for each list in order; a non-zero result of
// `visit` ends the walk with that status. Every list is checked first; a list
// that cannot be followed ends the walk with the status of
// `fault(ListFault, CardOffset of the list)`.
template <typename Visit, typename Fault>
int walkChain(const RomImage& image, uint32_t romBlockOffset, CardOffset first, uint32_t entrySize, Visit&& visit,
              Fault&& fault) {
    std::unordered_set<uint32_t> visited;
    for (CardOffset offset = first;;) {
        ListEntries entries;
        if (ListFault f = checkList(image, romBlockOffset, offset, entrySize, visited, entries); f != ListFault::none)
            return fault(f, offset);
        if (int status = visit(entries)) return status;
        offset = load32(image.data.data() + entries.header + kNextListField);
        if (offset == 0) return 0;
    }
}

// Reports "\nERROR: <what> at 0x... lies outside the image" or "... is
// reached twice: its chain loops"; returns 1.
int reportListFault(ListFault fault, const char* what, CardOffset offset, Diagnostics& diag);

// The walk of the operations that stop at the first fault: it is reported by
// reportListFault, naming the chain `what`.
template <typename Visit>
int walkChain(const RomImage& image, uint32_t romBlockOffset, CardOffset first, uint32_t entrySize, const char* what,
              Diagnostics& diag, Visit&& visit) {
    return walkChain(image, romBlockOffset, first, entrySize, visit,
                     [&](ListFault fault, CardOffset offset) { return reportListFault(fault, what, offset, diag); });
}
