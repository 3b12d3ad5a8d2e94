// The one walker over chains of record lists in an image: the database
// directory and the record lists of every database.
#pragma once

#include <cstdint>
#include <unordered_set>

#include "format/database.h"
#include "format/diagnostics.h"
#include "format/image.h"

// One list of a chain: the buffer position of its first entry and the
// number of entries, all of which lie inside the image.
struct ListEntries {
    uint32_t pos = 0;
    uint32_t count = 0;
};

// Checks the list at CardOffset `offset`: its header and `entrySize`-byte
// entries lie inside the image, and it was not met before on the same chain
// (`visited` holds the chain's lists so far). Reports "\nERROR: <what> at
// 0x... lies outside the image" or "... is reached twice: its chain loops"
// and returns 1 otherwise. `listPos` is the list header's buffer position.
int followList(const RomImage& image, uint32_t romBlockOffset, CardOffset offset, uint32_t entrySize,
               std::unordered_set<uint32_t>& visited, const char* what, uint32_t& listPos, ListEntries& entries,
               Diagnostics& diag);

// Walks the chain of lists that starts at CardOffset `first` and calls
// `visit(const ListEntries&)` for each list in order; a non-zero result of
// `visit` ends the walk with that status. Every list is checked by followList
// first, so a chain that leaves the image or loops ends with its error.
template <typename Visit>
int walkChain(const RomImage& image, uint32_t romBlockOffset, CardOffset first, uint32_t entrySize, const char* what,
              Diagnostics& diag, Visit&& visit) {
    std::unordered_set<uint32_t> visited;
    for (CardOffset offset = first;;) {
        uint32_t listPos = 0;
        ListEntries entries;
        if (int status = followList(image, romBlockOffset, offset, entrySize, visited, what, listPos, entries, diag))
            return status;
        if (int status = visit(entries)) return status;
        offset = load32(image.data.data() + listPos + kNextListField);
        if (offset == 0) return 0;
    }
}
