// The ROM heap (module Utility), the database formats in files and in the
// image, and the import of one database file into the heap.
#pragma once

#include <cstdint>
#include <vector>

#include "cli/settings.h"
#include "image/image.h"

// ---- The ROM heap ----------------------------------------------------------
// Positions are byte positions in the image buffer; 0 is never a chunk's data
// position (the card header lies there), so it stands for "none".

struct RomHeap {
    bool active = false;     // a heap is laid out and current
    uint32_t start = 0;      // position of the heap header
    uint32_t freeChunk = 0;  // position of the free chunk's header after the last allocation
};

constexpr uint32_t kHeapHeaderSize = 16;
constexpr uint32_t kChunkHeaderSize = 8;
constexpr uint32_t kHeapTerminatorSize = 4;
constexpr uint32_t kMaxHeapSize = 0x1000000;  // chunk sizes are 24-bit
// The smallest heap: its header, one free chunk header and the terminator.
constexpr uint32_t kMinHeapSize = kHeapHeaderSize + kChunkHeaderSize + kHeapTerminatorSize;
constexpr uint8_t kOwnerHeader = 1;           // database headers and the directory
constexpr uint8_t kOwnerData = 2;             // data blocks

// Lays out an empty heap of `size` bytes at `start`. Refuses, with an error
// line and status 1, a heap of 16 MiB or more, one too small for its header,
// one free chunk and terminator, or one that does not fit in the image.
int heapInit(RomImage& image, RomHeap& heap, uint32_t start, uint32_t size);
// Allocates a chunk for `length` data bytes at the bottom or the top of the
// free chunk. Returns the data position, or 0 after printing
// "\nNo more space in ROM heap!" when it does not fit.
uint32_t heapAlloc(RomImage& image, RomHeap& heap, uint32_t length, uint8_t owner, bool fromTop);
// Data bytes held by the chunk whose data starts at `dataPos` (which must lie
// at least 8 bytes into the image).
uint32_t chunkDataSize(const RomImage& image, uint32_t dataPos);
void initChunk(RomImage& image, const RomHeap& heap, uint32_t position, uint32_t size, bool isFree,
               uint8_t sizeAdjust, uint8_t owner);
inline void heapDiscard(RomHeap& heap) { heap = RomHeap{}; }

// ---- Database formats ------------------------------------------------------

constexpr uint32_t kDatabaseHeaderSize = 72;
constexpr uint32_t kRecordListHeaderSize = 6;
constexpr uint32_t kDatabaseFileHeaderSize = 78;
constexpr uint32_t kResourceEntrySize = 10;
constexpr uint32_t kRecordEntrySize = 8;
constexpr uint16_t kAttrResource = 0x0001;
constexpr uint16_t kAttrReadOnly = 0x0002;
constexpr uint16_t kAttrCopyPrevention = 0x0040;

// Field offsets inside a DatabaseHeader.
constexpr uint32_t kDbName = 0, kDbAttributes = 32, kDbVersion = 34, kDbCreationDate = 36,
                   kDbAppInfoID = 52, kDbSortInfoID = 56, kDbType = 60, kDbCreator = 64, kDbUniqueIDSeed = 68;

struct __attribute__((packed)) RecordListHeader {
    uint32_t nextRecordListID;
    uint16_t numRecords;
};
static_assert(sizeof(RecordListHeader) == 6);

struct __attribute__((packed)) DatabaseHeader {
    char name[32];
    uint16_t attributes;
    uint16_t version;
    uint32_t creationDate;
    uint32_t modificationDate;
    uint32_t lastBackupDate;
    uint32_t modificationNumber;
    uint32_t appInfoID;
    uint32_t sortInfoID;
    FourCharCode type;
    FourCharCode creator;
    uint32_t uniqueIDSeed;
};
static_assert(sizeof(DatabaseHeader) == 72);
static_assert(offsetof(DatabaseHeader, appInfoID) == kDbAppInfoID);

// The 78 bytes at the start of a database file: header and its record list.
struct __attribute__((packed)) DatabaseFileHeader {
    DatabaseHeader header;
    RecordListHeader list;
};
static_assert(sizeof(DatabaseFileHeader) == 78);

struct __attribute__((packed)) ResourceEntry {
    FourCharCode type;
    uint16_t id;
    uint32_t dataID;
};
static_assert(sizeof(ResourceEntry) == 10);

struct __attribute__((packed)) RecordEntry {
    uint32_t dataID;
    uint8_t recordInfo[4];
};
static_assert(sizeof(RecordEntry) == 8);

void swapRecordListHeader(RecordListHeader& list);
void swapDatabaseHeader(DatabaseFileHeader& header);

// One block of a database file: where it starts and how long it is.
struct FileBlock {
    uint32_t offset = 0;
    uint32_t length = 0;
};

// A database file checked once and described: every block lies inside the
// file and none runs backwards. `bytes` is the file's content, not copied.
struct DatabaseFile {
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    bool isResource = false;
    uint16_t numRecords = 0;
    uint32_t entrySize = 0;           // 10 or 8
    bool hasAppInfo = false, hasSortInfo = false;
    FileBlock appInfo, sortInfo;
    std::vector<FileBlock> entries;   // data block of every entry, in order

    const uint8_t* entry(uint32_t i) const { return bytes + kDatabaseFileHeaderSize + i * entrySize; }
};

// Checks a database file's bytes and describes its blocks by the block-length
// rule. On a malformed file prints "\nERROR: <path>: ..." and returns 1.
int parseDatabaseFile(const uint8_t* bytes, uint32_t size, const char* path, DatabaseFile& out);

// ---- Database import -------------------------------------------------------

// What the second build of -autoSize needs of one database file, kept by
// the first: the file's description, its header and entry list as the file
// holds them, and where the first build placed each block it copied.
struct KeptFile {
    DatabaseFile parsed;          // `bytes` points at the kept header and entry list
    size_t headStart = 0;         // where those begin in ImportCache::heads
    std::vector<uint32_t> placed; // image position of the app info, sort info and each entry's data
};

// The database files of a run, each read and checked once. A file is read
// into the room of the one before, since it is needed only while it is
// imported. Under -autoSize the first build also keeps what the second needs
// (a few bytes per file), and the second takes every block from the first
// build's image, so it neither reads nor checks a file again. Owned by the
// front end for the run; empty at start.
struct ImportCache {
    ByteBuffer bytes;                 // the file being imported
    DatabaseFile current;             // its description
    ByteBuffer heads;                 // every kept header and entry list
    std::vector<KeptFile> kept;       // one per import of the first build, in order
    ByteBuffer firstImage;            // the first build's image, during the second build
    std::vector<uint32_t> keepFrom;   // first position of `firstImage` each next import still reads
    bool secondBuild = false;
    size_t next = 0;                  // index of the next import of the second build
};

// Starts the second build of -autoSize: the first build's image becomes the
// source of every block, and `image` is left empty for the new one.
void beginSecondBuild(ImportCache& cache, RomImage& image);
// Ends it: the first build's image is given back.
void endSecondBuild(ImportCache& cache);

// Copies the database file at `path` into the heap and returns the CardOffset
// of its header chunk's data, or 0 after printing its error lines.
uint32_t importDatabase(BuildSettings& settings, RomImage& image, RomHeap& heap, ImportCache& cache,
                        const char* path, bool bootHooks);
