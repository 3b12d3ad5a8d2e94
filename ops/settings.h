// What the command line asked for: BuildRequest, the one record the front
// end fills, and ImageValues, the values of an image's headers and layout
// that it shares with the other two records of a run.
//
// A run is carried by three records, each created once and passed by
// reference; a function takes the one it needs, const where it only reads:
// - BuildRequest (here): what the command line asked for. The header values,
//   layout and tokens the image is to hold, the files to read and write and
//   the flags. The front end fills it word by word; a loaded image's values
//   become its starting point at the moment the image is named, and each
//   option after it changes them.
// - LoadedImage (ops/load.h): what a loaded image says, as the reader found
//   it. Filled by the loader, never by the command line.
// - BuildState (ops/build.h): a build's working state: the values as the
//   build computes them, the tokens as written, the image's bytes and heap.
//   Created by a build from the request; the request itself stays as the
//   command line left it.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "format/headers.h"
#include "format/token_area.h"

constexpr int kMaxDatabases = 200;
// The card base of a run unless -base gives another.
constexpr uint32_t kDefaultCardBase = 0x10000000;

// The values of an image's two headers and of its layout, host byte order,
// with those of a new image as defaults. All but cardBase are CardOffsets or
// sizes.
struct ImageValues {
    CardHeader cardHeader = defaultCardHeader();
    RomStoreHeader storeHeader = defaultStoreHeader();

    uint32_t cardBase = kDefaultCardBase;
    uint32_t cardHdrOffset = 0x10C00000;
    uint32_t romBlockOffset = 0x10C00000;
    uint32_t romBlockSize = 0x00200000;
    uint32_t ramBlockOffset = 0;
    uint32_t ramBlockSize = 0;
    uint32_t tokenAreaMaxSize = 0x2000;
};

// What the command line asked for: the image's values (the defaults, or a
// loaded image's, changed by the options in the order of the line), the
// tokens it is to hold, the files and the flags. Only the front end writes
// it; operations and builds read it.
struct BuildRequest : ImageValues {
    // A loaded image's tokens, then those of -tokStr, -tokHex, -tokBin and
    // -tokVrs in the order of the line, less those -tokDel removed.
    TokenTable tokenTable;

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
};

// Where the values place the token area of the image.
inline TokenArea tokenAreaOf(const ImageValues& values) {
    return {values.cardBase, values.romBlockOffset, values.romBlockSize,
            values.cardHeader.readOnlyParmsOffset, values.tokenAreaMaxSize, kDefaultCardBase};
}
