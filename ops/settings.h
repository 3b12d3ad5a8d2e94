// The one settings record of a run: header templates, layout values, output
// name, flags, database files and the ROM token table, with their defaults.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "format/headers.h"
#include "format/token_area.h"

constexpr int kMaxDatabases = 200;
// The card base of a run unless -base gives another.
constexpr uint32_t kDefaultCardBase = 0x10000000;

struct BuildSettings {
    // Header templates, host byte order.
    CardHeader cardHeader = defaultCardHeader();
    RomStoreHeader storeHeader = defaultStoreHeader();

    // Layout values; all but cardBase are CardOffsets or sizes.
    uint32_t cardBase = kDefaultCardBase;
    uint32_t cardHdrOffset = 0x10C00000;
    uint32_t romBlockOffset = 0x10C00000;
    uint32_t romBlockSize = 0x00200000;
    uint32_t ramBlockOffset = 0;
    uint32_t ramBlockSize = 0;
    uint32_t tokenAreaMaxSize = 0x2000;

    // Refers to a word of the command line, which lives for the whole run.
    const char* outFile = "out.bin";

    bool noSpaces = false;
    bool csv = false;  // -op size prints CSV
    bool noForceReadOnly = false;
    bool copyPrevention = false;
    bool autoSize = false;
    bool chReset0 = false;
    bool chZCrDate = false;
    bool romWexaHal = false;
    bool romAtEnd = false;
    // The creation date written into both headers (-chCrDate), as the image
    // stores it; none: the clock's. -chZCrDate writes 0 whatever this holds.
    std::optional<uint32_t> chCrDate;

    const char* romBootDB = nullptr;
    const char* romHalDB = nullptr;
    const char* romVornHalDB = nullptr;
    std::vector<const char*> romDBNames;

    TokenTable tokenTable;
};

// Where the settings place the token area of the image.
inline TokenArea tokenAreaOf(const BuildSettings& settings) {
    return {settings.cardBase, settings.romBlockOffset, settings.romBlockSize,
            settings.cardHeader.readOnlyParmsOffset, settings.tokenAreaMaxSize, kDefaultCardBase};
}
