// The token area of an image: its size, and the laying out and reading back
// of the ROM token records.
#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "format/text.h"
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

// A run of image positions [from, to).
struct Span {
    uint64_t from;
    uint64_t to;
};

// The pointer data that writing the area keeps where it stands, as ascending,
// disjoint runs: everything from keptDataStart to the area's end, less the
// data of removed tokens read back from the image.
//
// A removed token's data is found by its address, under either card base,
// when that names a byte behind the stored records' terminator. It runs up to
// the next address of a loaded token there, or to the area's end: the data of
// pointer tokens lies at the top of the area without gaps. Data that a token
// which stays also names is never freed.
std::vector<Span> keptData(const TokenArea& area, const TokenTable& table, const uint8_t* bytes, uint32_t start,
                           uint64_t end) {
    std::vector<Span> kept;
    const uint64_t from = keptDataStart(area, table, bytes, start, end);
    if (from == end) return kept;
    if (table.removedFromImage.empty()) {
        kept.push_back({from, end});
        return kept;
    }

    const uint64_t dataFrom = storedRecordsEnd(bytes, start, end);
    auto dataAt = [&](uint32_t address, uint32_t base, uint64_t& pos) {
        const CardOffset target = address - base;
        if (target < area.offset || target - area.offset >= area.size) return false;
        pos = start + uint64_t(target - area.offset);
        return pos >= dataFrom;
    };
    struct Start {
        uint64_t pos;
        bool stays;
    };
    std::vector<Start> starts;
    for (int i = 0; i < table.tokenCount; ++i) {
        const TokenEntry& token = table.entries[i];
        if (!token.fromImage || token.isPointer || token.data.size() != kAddressSize) continue;
        const uint32_t address = load32(token.data.data());
        uint64_t pos = 0;
        for (uint32_t base : {area.cardBase, area.defaultCardBase})
            if (dataAt(address, base, pos)) starts.push_back({pos, true});
    }
    for (uint32_t address : table.removedFromImage) {
        uint64_t pos = 0;
        if (dataAt(address, area.cardBase, pos) || dataAt(address, area.defaultCardBase, pos))
            starts.push_back({pos, false});
    }
    std::sort(starts.begin(), starts.end(), [](const Start& a, const Start& b) { return a.pos < b.pos; });

    uint64_t next = from;  // the first byte not yet given to `kept` or freed
    for (size_t i = 0; i < starts.size();) {
        const uint64_t pos = starts[i].pos;
        bool stays = false;
        for (; i < starts.size() && starts[i].pos == pos; ++i) stays = stays || starts[i].stays;
        if (stays) continue;
        const uint64_t freedEnd = i < starts.size() ? starts[i].pos : end;
        if (pos > next) kept.push_back({next, pos});
        next = std::max(next, freedEnd);
    }
    if (next < end) kept.push_back({next, end});
    return kept;
}

// Lays the records out from the area's start and places the data of every
// pointer token; false when they do not fit. Records come first; the data
// then goes, in table order, to the top of the highest free run that holds it.
// Where the records of the table end when they start at `start`, in front
// of their terminator.
uint64_t recordsEndFrom(const TokenTable& table, uint64_t start) {
    uint64_t r = start;
    for (int i = 0; i < table.tokenCount; ++i) {
        const TokenEntry& token = table.entries[i];
        // A pointer record is padded like any other: the records are read
        // back by one rule, which expects every record at an even position.
        r = padded(r + kRecordHeaderSize + (token.isPointer ? kAddressSize : token.length));
    }
    return r;
}

// The bytes that placeTokens needs in all: records, terminator, new pointer
// data and the data that is kept.
uint64_t bytesNeeded(const TokenTable& table, const std::vector<Span>& kept, uint32_t start) {
    uint64_t needed = recordsEndFrom(table, start) - start + kTerminatorSize;
    for (int i = 0; i < table.tokenCount; ++i)
        if (table.entries[i].isPointer) needed += table.entries[i].length;
    for (const Span& span : kept) needed += span.to - span.from;
    return needed;
}

bool placeTokens(const TokenTable& table, const std::vector<Span>& kept, uint32_t start, uint64_t end,
                 uint64_t& recordsEnd, std::array<uint64_t, TokenTable::kCapacity>& dataPos) {
    recordsEnd = recordsEndFrom(table, start);
    const uint64_t freeFrom = recordsEnd + kTerminatorSize;
    const uint64_t firstKept = kept.empty() ? end : kept.front().from;
    if (freeFrom > firstKept) return false;

    // The free runs, lowest first; the one below the kept data may be empty.
    std::vector<Span> room;
    room.reserve(kept.size() + 1);
    room.push_back({freeFrom, firstKept});
    for (size_t k = 0; k < kept.size(); ++k) {
        const uint64_t to = k + 1 < kept.size() ? kept[k + 1].from : end;
        if (kept[k].to < to) room.push_back({kept[k].to, to});
    }
    for (int i = 0; i < table.tokenCount; ++i) {
        const TokenEntry& token = table.entries[i];
        if (!token.isPointer) continue;
        auto run = std::find_if(room.rbegin(), room.rend(),
                                [&](const Span& s) { return s.to - s.from >= token.length; });
        if (run == room.rend()) return false;
        run->to -= token.length;
        dataPos[size_t(i)] = run->to;
    }
    return true;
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
    for (int i = 0; i < table.tokenCount; ++i)
        size += tokenRoom(table.entries[i].length, table.entries[i].isPointer);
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
            diag.report("\nERROR: %s: Too many ROM Tokens", escapedText(path).c_str());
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
    diag.report("\nERROR: %s: ROM Token area has no end marker before the end of the image", escapedText(path).c_str());
    return 1;
}

int writeTokenArea(RomImage& image, const TokenArea& area, TokenTable& table, TokenAreaShortfall& shortfall,
                   Diagnostics& diag) {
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
    // Everything is placed before a byte is written, so a refused table
    // leaves the area as it was.
    const std::vector<Span> kept = keptData(area, table, bytes, start, end);
    uint64_t recordsEnd = 0;
    std::array<uint64_t, TokenTable::kCapacity> dataPos{};
    if (!placeTokens(table, kept, start, end, recordsEnd, dataPos)) {
        shortfall = {true, bytesNeeded(table, kept, start), areaSize};
        return tooSmall(diag);
    }

    uint64_t fillFrom = start;
    for (const Span& span : kept) {
        std::memset(bytes + fillFrom, 0xFF, size_t(span.from - fillFrom));
        fillFrom = span.to;
    }
    std::memset(bytes + fillFrom, 0xFF, size_t(end - fillFrom));

    uint64_t r = start;
    for (int i = 0; i < table.tokenCount; ++i) {
        TokenEntry& token = table.entries[i];
        store32(bytes + r, token.type);
        if (!token.isPointer) {
            store16(bytes + r + kTokenLengthField, token.length);
            if (token.length) std::memcpy(bytes + r + kRecordHeaderSize, token.data.data(), token.length);
            r = padded(r + kRecordHeaderSize + token.length);
        } else {
            const uint64_t d = dataPos[size_t(i)];
            store16(bytes + r + kTokenLengthField, uint16_t(kAddressSize));
            store32(bytes + r + kRecordHeaderSize, area.cardBase + cardOffsetOf(area.romBlockOffset, uint32_t(d)));
            if (token.length) std::memcpy(bytes + d, token.data.data(), token.length);
            r = padded(r + kRecordHeaderSize + kAddressSize);
        }
        std::vector<uint8_t>().swap(token.data);
    }
    store32(bytes + recordsEnd, kTerminator);
    return 0;
}

int TokenTable::remove(FourCharCode type) {
    int kept = 0;
    for (int i = 0; i < tokenCount; ++i) {
        TokenEntry& token = entries[size_t(i)];
        if (token.type != type) {
            if (kept != i) entries[size_t(kept)] = std::move(token);
            ++kept;
        } else if (token.fromImage && token.data.size() == kAddressSize) {
            removedFromImage.push_back(load32(token.data.data()));
        }
    }
    const int removed = tokenCount - kept;
    for (int i = kept; i < tokenCount; ++i) entries[size_t(i)] = TokenEntry{};
    tokenCount = kept;
    return removed;
}
