// Where the bytes of an image go: every byte attributed to exactly one region
// (a header, a list, a database, free heap space, the token area, ...), so
// that the regions add up to the image's size, whatever the image holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/reader.h"

// The kinds of region. Every kind but `database` is one region of its own;
// each database of the directory is a region.
enum class RegionKind : uint8_t {
    cardHeader,
    storeHeader,
    ramBlockList,
    heapList,
    heapHeader,      // the 16-byte header of each heap
    directory,       // the chunks of the database directory's lists
    freeSpace,       // free chunks of the heap, their headers included
    heapTerminator,  // the 4 bytes that end each heap
    tokens,          // the token area's records, terminator and pointer data
    tokenFree,       // the token area's 0xFF fill between records and data
    unclaimed,       // bytes no structure claims, in an image followed throughout
    unattributable,  // bytes no structure claims, when something could not be followed
    database,
};
constexpr uint32_t kRegionKinds = uint32_t(RegionKind::database);

// One region and its share of the image.
struct Region {
    RegionKind kind = RegionKind::unclaimed;
    uint64_t bytes = 0;
    // For a database: its name (the bytes of the name field up to the first
    // zero), type and creator, whether it holds resources, its entries in all
    // its record lists, and how many of its bytes are chunk headers and pad
    // bytes.
    std::string name;
    FourCharCode type = 0;
    FourCharCode creator = 0;
    bool isResource = false;
    uint32_t entries = 0;
    uint64_t overhead = 0;
};

// A run of bytes [start, start + length) that belongs to one region.
struct Segment {
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t region = 0;  // index into Attribution::regions
};

// The regions of an image and where their bytes lie.
struct Attribution {
    // The region of kind k (other than database) at index k; then one
    // region per database, in directory order. Every region's bytes are the
    // sum of its segments.
    std::vector<Region> regions;
    // In address order, from the image's first byte to its last without a
    // gap; neighbours belong to different regions.
    std::vector<Segment> segments;
    // False when a chain of lists, a chunk or a pointer could not be
    // followed; the bytes nothing claims are then `unattributable`.
    bool followed = true;
};
constexpr uint32_t kFirstDatabaseRegion = kRegionKinds;

// The four characters of a FourCharCode, most significant first, unchanged.
inline std::string fourCharString(FourCharCode code) {
    return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// The name of a kind of region as reports print it ("free heap space").
const char* regionKindName(RegionKind kind);

// Attributes every byte of the image that `rom` describes, judging the
// reader's facts (read with heaps, databases and chunks) and the claims of
// its structures on its chunks (format/chunk_claims.h). Runs in time linear
// in the image's size and reads no byte of the image itself.
//
// Claims are settled in this order, so that even a damaged image whose
// structures overlap is divided exactly:
// 1. Fixed areas, in the order card header, store header, RAM block list,
//    heap list, each heap of the heap list in list order, token area: an
//    area takes only the bytes that no area before it took. A heap that so
//    loses any byte, or whose header or size does not fit in the image, is
//    not walked.
// 2. Inside a heap the chunks, whose sizes tile it, say where every byte
//    goes: free chunks (byte 0 with its free bit set) are free space, and a
//    chunk in use belongs to the first list that names its data, in the
//    order: the directory's lists, then each database in directory order
//    with its header chunk, its further record lists, application info,
//    sort info and entries in order. A database that the directory names
//    twice counts once.
// 3. Everything else (gaps between areas, chunks no list names, the rest of
//    a heap whose chunks stop tiling it) is `unclaimed`, or `unattributable`
//    when a list, chain, chunk or heap could not be followed.
Attribution attributeImage(const Rom& rom);
