// Test-side image composer: lays out a whole image's bytes from the layout
// rules on its own (headers, RAM block list, heap list, heap with directory
// and databases, token area), independently of the tool's build code, and
// reports where everything went so that tests can corrupt it.
#pragma once

#include <cstdint>
#include <vector>

#include "format/headers.h"
#include "fixtures/fixtures.h"

// Header templates with the values a new run starts with, written out here
// field by field rather than taken from the tool.
CardHeader standardCardHeader();
RomStoreHeader standardStoreHeader();

// One token in the token area; a pointer token keeps its data at the top.
struct ComposerToken {
    uint32_t type = 0;
    Bytes data;
    bool pointer = false;
};

// Where things go. The card header lies at romBlockOffset. The token area is
// the card header's readOnlyParmsOffset; room for it (tokenAreaMaxSize bytes
// at the end of the block) is kept out of the heap when readOnlyParmsOffset
// lies behind the card header, as a new image does.
struct ImageLayout {
    uint32_t cardBase = 0x10000000;  // for pointer token addresses
    uint32_t romBlockOffset = 0x10C00000;
    uint32_t romBlockSize = 0x4000;  // image length
    uint32_t ramBlockOffset = 0;     // the RAM block list entry (always written)
    uint32_t ramBlockSize = 0;
    uint32_t tokenAreaMaxSize = 0;

    bool romAtEnd = false;        // directory and database headers from the top of the heap
    bool forceReadOnly = true;    // set attribute bit 0x0002 in the image copy
    bool copyPrevention = false;  // set attribute bit 0x0040 in the image copy

    // When set, the token area is filled with 0xFF and these tokens and the
    // terminator are written into it, as a finished image holds them.
    bool writeTokenArea = false;
    std::vector<ComposerToken> tokens;

    // Hand-crafted shapes a new image never has: the directory continued in a
    // second list from this entry on (-1: one list), and per database the
    // entry from which its entries continue in a second record list chunk
    // (missing or -1: one list). Second lists are owner-1 chunks allocated
    // from the bottom after everything else.
    int directorySplitAt = -1;
    std::vector<int> secondListFrom;
};

// The composed bytes and the buffer positions (image offsets) of its parts.
struct ComposedImage {
    Bytes bytes;
    uint32_t romBlockOffset = 0;
    uint32_t heapPos = 0x212;
    uint32_t heapSize = 0;
    uint32_t directoryPos = 0;        // data of the first directory list
    uint32_t secondDirectoryPos = 0;  // data of the second directory list, 0 when none
    uint32_t freeChunkPos = 0;        // header of the free chunk
    struct Database {
        uint32_t headerPos = 0;      // data of the header chunk (the DatabaseHeader)
        uint32_t secondListPos = 0;  // data of the second record list chunk, 0 when none
        uint32_t appInfoPos = 0, sortInfoPos = 0;  // 0 when none
        std::vector<uint32_t> entryDataPos;        // per entry; 0 for an empty record
    };
    std::vector<Database> databases;  // in directory order

    CardOffset card(uint32_t pos) const { return romBlockOffset + pos; }
};

// Lays out an image the way -op create lays it out, importing `databases` in
// the order given and listing them in that order (give them in directory
// order: type, creator ascending, version descending). The card header gets
// blockListOffset, and the store header heapListOffset and databaseDirID, as
// a build sets them; everything else in the two templates is written as
// given. Resource hooks of boot, HAL, splash-screen and test-fixture
// databases are not applied.
ComposedImage composeImage(const CardHeader& card, const RomStoreHeader& store, const ImageLayout& layout,
                           const std::vector<DatabaseSpec>& databases);

// The heap-chunk helpers the composer uses, for tests that build heaps by hand.
// Writes a chunk header in use at `pos`: its data length gives the size.
void composeChunkHeader(Bytes& image, uint32_t pos, uint32_t dataLength, uint8_t owner);
