// The token area of an image: its size, and the laying out and reading back
// of the ROM token records.
#include <algorithm>
#include <cstring>
#include <new>

#include "format/token_area.h"

namespace {

constexpr uint32_t kRecordHeaderSize = kTokenRecordHeaderSize;
constexpr uint32_t kAddressSize = kTokenAddressSize;
constexpr uint32_t kTerminatorSize = kTokenTerminatorSize;
constexpr FourCharCode kTerminator = kTokenTerminator;

// Records start at even image positions: a record whose end falls on an odd
// position is followed by one pad byte.
constexpr uint64_t padded(uint64_t end) { return end + (end & 1); }

int tooSmall(Diagnostics& diag) {
    diag.text("\nERROR: Size of read only ROM Token area not large enough for given ROM tokens");
    return 1;
}

// The lowest image position of pointer data that the loaded image already
// holds in the area [start, end), or `end` when there is none. A pointer
// record reads back as an inline token of four bytes holding its address;
// such a token whose address names a byte of this area marks where its data
// begins. Addresses are recognised only with the card base the image was
// made with, so every byte behind the stored records' terminator that is not
// fill (0xFF) is kept as well: a patch never refills pointer data it cannot
// place.
uint64_t keptDataStart(const TokenArea& area, const TokenTable& table, const uint8_t* bytes, uint32_t start,
                       uint64_t end) {
    const uint32_t areaOffset = area.offset;
    const uint32_t areaSize = area.size;
    uint64_t lowest = end;
    bool loaded = false;
    for (int i = 0; i < table.tokenCount; ++i) {
        const TokenEntry& token = table.entries[i];
        loaded = loaded || token.fromImage;
        if (!token.fromImage || token.isPointer || token.length != kAddressSize || token.data.size() != kAddressSize)
            continue;
        const CardOffset target = load32(token.data.data()) - area.cardBase;
        if (target < areaOffset || target - areaOffset >= areaSize) continue;
        lowest = std::min<uint64_t>(lowest, start + uint64_t(target - areaOffset));
    }
    if (loaded) {
        const uint8_t* from = bytes + storedRecordsEnd(bytes, start, end);
        const uint8_t* data = std::find_if(from, bytes + end, [](uint8_t b) { return b != 0xFF; });
        lowest = std::min<uint64_t>(lowest, uint64_t(data - bytes));
    }
    return lowest;
}

}  // namespace

uint64_t storedRecordsEnd(const uint8_t* bytes, uint64_t start, uint64_t end) {
    for (uint64_t pos = start;;) {
        const TokenRecord record = readTokenRecord(bytes, pos, end);
        if (record.kind == TokenRecord::terminator) return pos + kTerminatorSize;
        if (record.kind != TokenRecord::record) return end;
        pos = record.next;
    }
}

uint32_t tokenAreaSize(const TokenTable& table) {
    if (table.tokenCount == 0) return 0;
    // At most 31 tokens of under 64 KiB each: the sum stays far below 2^32.
    uint32_t size = kTerminatorSize;
    for (int i = 0; i < table.tokenCount; ++i) {
        const TokenEntry& token = table.entries[i];
        size += kRecordHeaderSize + token.length + (token.length & 1u);
        if (token.isPointer) size += kAddressSize;
    }
    return size;
}

TokenRecord readTokenRecord(const uint8_t* bytes, uint64_t pos, uint64_t end) {
    TokenRecord record;
    if (!contains(end, pos, 4)) return record;
    record.type = load32(bytes + pos);
    if (record.type == kTerminator) {
        record.kind = TokenRecord::terminator;
        return record;
    }
    record.kind = TokenRecord::cut;
    if (!contains(end, pos + kTokenLengthField, 2)) return record;
    record.length = load16(bytes + pos + kTokenLengthField);
    record.data = pos + kRecordHeaderSize;
    if (!contains(end, record.data, record.length)) return record;
    record.kind = TokenRecord::record;
    record.next = padded(record.data + record.length);
    return record;
}

int readTokenArea(const RomImage& image, const TokenArea& area, TokenTable& table, const char* path,
                  Diagnostics& diag) {
    const uint8_t* bytes = image.data.data();
    uint64_t pos = imagePtr(area.romBlockOffset, area.offset);
    // Records are read only inside both the area and the image. Every record
    // moves on by at least six bytes and the table holds 31, so the walk ends.
    const uint64_t end = std::min<uint64_t>(image.data.size(), pos + area.size);
    for (;;) {
        const TokenRecord record = readTokenRecord(bytes, pos, end);
        if (record.kind == TokenRecord::terminator) return 0;
        if (record.kind == TokenRecord::noType) break;
        if (table.full()) {
            diag.report("\nERROR: %s: Too many ROM Tokens", path);
            return 1;
        }
        if (record.kind == TokenRecord::cut) break;

        TokenEntry& token = table.entries[table.tokenCount];
        token = TokenEntry{};
        token.type = record.type;
        token.length = record.length;
        token.fromImage = true;
        try {
            token.data.assign(bytes + record.data, bytes + record.data + record.length);
        } catch (const std::bad_alloc&) {
            diag.report("\nERROR: Out of memory");
            return 1;
        }
        ++table.tokenCount;
        pos = record.next;
    }
    diag.report("\nERROR: %s: ROM Token area has no end marker before the end of the image", path);
    return 1;
}

int writeTokenArea(RomImage& image, const TokenArea& area, TokenTable& table, Diagnostics& diag) {
    const uint32_t areaOffset = area.offset;
    const uint32_t areaSize = area.size;
    if (table.tokenCount != 0 && areaSize == 0) {
        diag.report("\nERROR: Can not add ROM Tokens to this ROM image. Most likely \n this is a big ROM where the "
                    "read-ony area is before the card\n header. Add the ROM tokens to the small ROM instead.");
        return 1;
    }
    if (areaOffset == 0 || areaSize == 0) return 0;
    if (areaOffset < area.romBlockOffset ||
        !contains(image.data.size(), areaOffset - area.romBlockOffset, areaSize)) {
        diag.report("\nERROR: The specified ROM token area (offset: 0x%08lX, size: 0x%08lX is not within the "
                    "specified ROM area  (offset: 0x%08lX, size: 0x%08lX",
                    (unsigned long)areaOffset, (unsigned long)areaSize, (unsigned long)area.romBlockOffset,
                    (unsigned long)area.romBlockSize);
        return 1;
    }

    uint8_t* bytes = image.data.data();
    const uint32_t start = areaOffset - area.romBlockOffset;
    const uint64_t end = uint64_t(start) + areaSize;
    // Pointer data the image already holds stays byte for byte at the top; the
    // data of new pointer tokens is stacked below it.
    const uint64_t keptFrom = keptDataStart(area, table, bytes, start, end);
    std::memset(bytes + start, 0xFF, size_t(keptFrom - start));

    // Every check below happens before its record is written, so a refused
    // table never writes past the free part of the area.
    uint64_t r = start, d = keptFrom;
    for (int i = 0; i < table.tokenCount; ++i) {
        TokenEntry& token = table.entries[i];
        const uint8_t* data = token.data.data();
        if (!token.isPointer) {
            const uint64_t recordEnd = padded(r + kRecordHeaderSize + token.length);
            if (recordEnd + kTerminatorSize > d) return tooSmall(diag);
            store32(bytes + r, token.type);
            store16(bytes + r + kTokenLengthField, token.length);
            if (token.length) std::memcpy(bytes + r + kRecordHeaderSize, data, token.length);
            r = recordEnd;
        } else {
            // A pointer record is padded like any other: the records are read
            // back by one rule, which expects every record at an even position.
            const uint64_t recordEnd = padded(r + kRecordHeaderSize + kAddressSize);
            if (recordEnd + kTerminatorSize + token.length > d) return tooSmall(diag);
            d -= token.length;
            const uint32_t address = area.cardBase + cardOffsetOf(area.romBlockOffset, uint32_t(d));
            store32(bytes + r, token.type);
            store16(bytes + r + kTokenLengthField, uint16_t(kAddressSize));
            store32(bytes + r + kRecordHeaderSize, address);
            if (token.length) std::memcpy(bytes + d, data, token.length);
            r = recordEnd;
        }
        std::vector<uint8_t>().swap(token.data);
    }
    // An empty table still needs room for its terminator.
    if (r + kTerminatorSize > d) return tooSmall(diag);
    store32(bytes + r, kTerminator);
    return 0;
}
