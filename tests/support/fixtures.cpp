// Fixture builders for database files.
#include "support/fixtures.h"

#include <stdexcept>

// Reads and writes big-endian values in byte buffers, and with them turns a DatabaseSpec into the
// bytes of a database file. The put functions grow a buffer at its end; the get and set functions
// work in place and throw when the value does not fit. buildDatabaseFile works out offsets before
// it appends the blocks they point to, so both must follow the same order.
void put8(Bytes& b, uint8_t v) { b.push_back(v); }
void put16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, uint16_t(v >> 16));
    put16(b, uint16_t(v));
}
void putBytes(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void putText(Bytes& b, const std::string& text, size_t fieldSize) {
    // Longer text is cut at fieldSize, and text that fills the field gets no terminating zero.
    for (size_t i = 0; i < fieldSize; ++i) b.push_back(i < text.size() ? uint8_t(text[i]) : 0);
}
uint16_t get16(std::span<const uint8_t> b, size_t at) {
    // Comparing `at` first keeps the subtraction from wrapping; in a 3-byte buffer, 1 is the last
    // position accepted.
    if (at > b.size() || b.size() - at < 2) throw std::out_of_range("get16 past the end of the buffer");
    return uint16_t(b[at] << 8 | b[at + 1]);
}
uint32_t get32(std::span<const uint8_t> b, size_t at) { return uint32_t(get16(b, at)) << 16 | get16(b, at + 2); }
void set16(std::span<uint8_t> b, size_t at, uint16_t v) {
    if (at > b.size() || b.size() - at < 2) throw std::out_of_range("set16 past the end of the buffer");
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}
void set32(std::span<uint8_t> b, size_t at, uint32_t v) {
    set16(b, at, uint16_t(v >> 16));
    set16(b, at + 2, uint16_t(v));
}

Bytes pattern(size_t n, uint8_t first) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(first + i);
    return b;
}

Bytes buildDatabaseFile(const DatabaseSpec& desc) {
    const size_t count = desc.resource ? desc.resources.size() : desc.records.size();
    const size_t entrySize = desc.resource ? 10 : 8;
    // 78 header bytes, the entries and two zero bytes come first: two resources give 80 + 20 =
    // 100.
    uint32_t offset = uint32_t(80 + count * entrySize);
    uint32_t appInfoID = 0, sortInfoID = 0;
    // An absent block keeps offset 0; one that is present but empty gets a real offset, shared
    // with whatever follows.
    if (desc.appInfo) {
        appInfoID = offset;
        offset += uint32_t(desc.appInfo->size());
    }
    if (desc.sortInfo) {
        sortInfoID = offset;
        offset += uint32_t(desc.sortInfo->size());
    }

    Bytes b;
    putText(b, desc.name, 32);
    put16(b, uint16_t((desc.attributes & ~1u) | (desc.resource ? 1u : 0u)));
    put16(b, desc.version);
    put32(b, desc.creationDate);
    put32(b, desc.modificationDate);
    put32(b, desc.lastBackupDate);
    put32(b, desc.modificationNumber);
    put32(b, appInfoID);
    put32(b, sortInfoID);
    put32(b, desc.type);
    put32(b, desc.creator);
    put32(b, desc.uniqueIDSeed);
    put32(b, 0);
    put16(b, uint16_t(count));
    // Entry data is gathered apart because all entries must precede the first data byte.
    Bytes data;
    if (desc.resource) {
        for (const auto& r : desc.resources) {
            put32(b, r.type);
            put16(b, r.id);
            put32(b, offset);
            offset += uint32_t(r.data.size());
            putBytes(data, r.data);
        }
    } else {
        for (const auto& r : desc.records) {
            put32(b, offset);
            put32(b, r.recordInfo);
            offset += uint32_t(r.data.size());
            putBytes(data, r.data);
        }
    }
    put16(b, 0);
    if (desc.appInfo) putBytes(b, *desc.appInfo);
    if (desc.sortInfo) putBytes(b, *desc.sortInfo);
    putBytes(b, data);
    return b;
}
