// The one settings record of a run: header templates, layout values, output
// name, flags, database files and the ROM token table, with their defaults.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "image/image.h"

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

// At most 31 tokens, appended in order and never removed.
struct TokenTable {
    static constexpr int kCapacity = 31;
    std::array<TokenEntry, kCapacity> entries;
    int tokenCount = 0;

    bool full() const { return tokenCount >= kCapacity; }
};

constexpr int kMaxDatabases = 200;

struct BuildSettings {
    // Header templates, host byte order.
    CardHeader cardHeader = defaultCardHeader();
    RomStoreHeader storeHeader = defaultStoreHeader();

    // Layout values; all but cardBase are CardOffsets or sizes.
    uint32_t cardBase = 0x10000000;
    uint32_t cardHdrOffset = 0x10C00000;
    uint32_t romBlockOffset = 0x10C00000;
    uint32_t romBlockSize = 0x00200000;
    uint32_t ramBlockOffset = 0;
    uint32_t ramBlockSize = 0;
    uint32_t tokenAreaMaxSize = 0x2000;

    // Refers to a word of the command line, which lives for the whole run.
    const char* outFile = "out.bin";

    bool noSpaces = false;
    bool noForceReadOnly = false;
    bool copyPrevention = false;
    bool autoSize = false;
    bool chReset0 = false;
    bool chZCrDate = false;
    bool romWexaHal = false;
    bool romAtEnd = false;

    const char* romBootDB = nullptr;
    const char* romHalDB = nullptr;
    const char* romVornHalDB = nullptr;
    std::vector<const char*> romDBNames;

    TokenTable tokenTable;
};
