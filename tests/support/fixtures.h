// Fixture builders: describe a database file in a few readable lines and get
// its bytes, laid out the way Glimber itself writes database files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/run_tool.h"

constexpr uint32_t fcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

// Appending big-endian values and byte strings.
void put8(Bytes& b, uint8_t v);
void put16(Bytes& b, uint16_t v);
void put32(Bytes& b, uint32_t v);
void putBytes(Bytes& b, const Bytes& more);
void putText(Bytes& b, const std::string& text, size_t fieldSize);  // zero-padded
// Big-endian values of any byte buffer; reading past its end is a test failure.
uint16_t get16(std::span<const uint8_t> b, size_t at);
uint32_t get32(std::span<const uint8_t> b, size_t at);
void set16(std::span<uint8_t> b, size_t at, uint16_t v);
void set32(std::span<uint8_t> b, size_t at, uint32_t v);

// `n` bytes counting up from `first`, a recognisable pattern for data blocks.
Bytes pattern(size_t n, uint8_t first = 1);

struct ResourceSpec {
    uint32_t type;
    uint16_t id;
    Bytes data;
};

struct RecordSpec {
    Bytes data;
    uint32_t recordInfo = 0;
};

struct DatabaseSpec {
    std::string name = "Test DB";
    bool resource = true;          // sets or clears attribute bit 0x0001
    uint16_t attributes = 0;       // other attribute bits
    uint16_t version = 1;
    uint32_t creationDate = 0x11111111;
    uint32_t modificationDate = 0x22222222;
    uint32_t lastBackupDate = 0x33333333;
    uint32_t modificationNumber = 7;
    uint32_t type = fcc("appl");
    uint32_t creator = fcc("test");
    uint32_t uniqueIDSeed = 0x00ABCDEF;
    std::optional<Bytes> appInfo;
    std::optional<Bytes> sortInfo;
    std::vector<ResourceSpec> resources;  // used when resource
    std::vector<RecordSpec> records;      // used otherwise
};

// The file bytes: header, record list with the entry count, entries, two zero
// bytes, then app info, sort info and every entry's data with no gaps.
Bytes buildDatabaseFile(const DatabaseSpec& desc);
