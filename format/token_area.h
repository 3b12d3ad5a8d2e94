// ROM tokens: the table of a run and the token area of an image, where each
// token is a record (type, length, data) and pointer tokens keep their data
// at the top of the area.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "format/bytes.h"
#include "format/diagnostics.h"
#include "format/image.h"

// Token record, at even image positions from the area's start:
//   OFFSET SIZE FIELD
//   0x00   4    type (0xFFFFFFFF: the terminator, which ends the records)
//   0x04   2    length of the data
//   0x06   n    data, one pad byte behind it when n is odd
// A pointer token's record holds 4 bytes: the address (card base + CardOffset)
// of its data, which lies at the top of the area.
constexpr uint32_t kTokenRecordHeaderSize = 6, kTokenLengthField = 4;
constexpr uint32_t kTokenAddressSize = 4;
constexpr uint32_t kTokenTerminatorSize = 4;
constexpr FourCharCode kTokenTerminator = 0xFFFFFFFF;
// The bytes one token takes in an area: its record header and its data with
// the pad byte an odd length needs, and for a pointer token also the address
// its record holds in place of the data.
constexpr uint32_t tokenRoom(uint32_t length, bool pointer) {
    return kTokenRecordHeaderSize + length + (length & 1u) + (pointer ? kTokenAddressSize : 0);
}

// What lies at image position `pos` of a token area whose records must end
// before image position `end`; records start at the area's start and each
// next one behind the one before.
struct TokenRecord {
    enum Kind {
        terminator,  // the four bytes FF FF FF FF: the records end here
        record,      // a whole record: type, length and data
        noType,      // fewer than four bytes are left before `end`
        cut,         // a type, but the length or the data would run past `end`
    };
    Kind kind = noType;
    FourCharCode type = 0;
    uint16_t length = 0;
    uint64_t data = 0;  // image position of the data
    uint64_t next = 0;  // image position of the next record, behind the pad byte
};
TokenRecord readTokenRecord(const uint8_t* bytes, uint64_t pos, uint64_t end);

// One ROM token. `data` holds `length` bytes until the token area is written.
struct TokenEntry {
    bool isPointer = false;
    FourCharCode type = 0;
    uint16_t length = 0;
    std::vector<uint8_t> data;
    // Set for tokens read back from a loaded image: their record may be the
    // address of pointer data that lies at the top of the image's token area.
    bool fromImage = false;
};

// At most 31 tokens, appended in order; removing the tokens of a type keeps
// the order of the others.
struct TokenTable {
    static constexpr int kCapacity = 31;
    std::array<TokenEntry, kCapacity> entries;
    int tokenCount = 0;
    // The four data bytes of every removed token that was read back from the
    // image with length 4: each may be the address of pointer data in the
    // image's token area, which writing the area then frees.
    std::vector<uint32_t> removedFromImage;

    bool full() const { return tokenCount >= kCapacity; }
    // Removes every token of `type`; returns how many there were.
    int remove(FourCharCode type);
};

// Where a token area lies: `offset` is the card header's readOnlyParmsOffset
// and `size` the area's bytes; the block's values place it in the image and
// give pointer tokens their addresses. The addresses an image already holds
// are recognised under `cardBase` and under `defaultCardBase`, the card base
// of a new image unless another is asked for.
struct TokenArea {
    uint32_t cardBase = 0;
    uint32_t romBlockOffset = 0;
    uint32_t romBlockSize = 0;
    CardOffset offset = 0;
    uint32_t size = 0;
    uint32_t defaultCardBase = 0;
};

// The first byte behind the terminator of the records stored in the area
// that spans buffer positions [start, end), or `end` when no terminator comes
// before it.
uint64_t storedRecordsEnd(const uint8_t* bytes, uint64_t start, uint64_t end);
// Bytes the table needs in a token area; 0 for an empty table.
uint32_t tokenAreaSize(const TokenTable& table);
// Appends the tokens stored in the area to the table; `path` names the image
// in messages.
int readTokenArea(const RomImage& image, const TokenArea& area, TokenTable& table, const char* path,
                  Diagnostics& diag);
// What writeTokenArea found when it refused a table for want of room:
// `needed` counts the records, their terminator, the new pointer data and the
// pointer data that stays where it stands; `size` is the area's. `needed` may
// be within `size` when data that stays splits the free room too finely.
struct TokenAreaShortfall {
    bool tooSmall = false;
    uint64_t needed = 0;
    uint32_t size = 0;
};
// Lays the table out in the image's token area; each token's data is given
// back once it is written. Pointer data the image holds for tokens that stay
// is kept where it stands; the data of removed tokens is freed where their
// addresses show it. New pointer data goes, in table order, at the top of the
// highest free run that holds it. Nothing is written when the table does not
// fit: "Size of read only ROM Token area not large enough" is reported and
// `shortfall` tells by how much. An area at offset 0 is none: nothing is
// written then, whatever the table holds.
int writeTokenArea(RomImage& image, const TokenArea& area, TokenTable& table, TokenAreaShortfall& shortfall,
                   Diagnostics& diag);
inline int writeTokenArea(RomImage& image, const TokenArea& area, TokenTable& table, Diagnostics& diag) {
    TokenAreaShortfall shortfall;
    return writeTokenArea(image, area, table, shortfall, diag);
}
