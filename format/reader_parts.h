// The reader's working state, shared by its files: the Rom being filled and
// the recording of faults. Used by format/reader*.cpp only.
#pragma once

#include <optional>
#include <string>

#include "format/crc16.h"
#include "format/reader.h"

struct RomReading {
    Rom& rom;
    ReadScope scope;
    std::optional<ImageChecksum> checksum;  // while the scope asks for it and its range is sound

    const uint8_t* bytes() const { return rom.bytes.data(); }
    uint64_t size() const { return rom.bytes.size(); }
    CardOffset offsetOf(uint64_t pos) const { return cardOffsetOf(rom.romBlockOffset, uint32_t(pos)); }
    void fault(uint64_t pos, FaultKind kind, const char* format, ...) __attribute__((format(printf, 4, 5)));
};

// The heap list and every heap it names, with their chunks.
void readHeaps(RomReading& reading);
// The database directory, every database it names and their record lists.
void readDatabases(RomReading& reading);
