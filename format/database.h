// Databases: their header and entry lists as files and the image hold them,
// the one check of a database file, and resources looked up in one.
#pragma once

#include <cstdint>
#include <vector>

#include "format/bytes.h"
#include "format/diagnostics.h"

// DatabaseHeader (72 bytes), the same in a file and in the image:
//   OFFSET SIZE FIELD                OFFSET SIZE FIELD
//   0x00   32   name                 0x30   4    modificationNumber
//   0x20   2    attributes           0x34   4    appInfoID
//   0x22   2    version              0x38   4    sortInfoID
//   0x24   4    creationDate         0x3C   4    type
//   0x28   4    modificationDate     0x40   4    creator
//   0x2C   4    lastBackupDate       0x44   4    uniqueIDSeed
// Behind it the first record list: RecordListHeader (6 bytes: 4 nextRecordListID,
// 2 numRecords) and its entries. A ResourceEntry is 10 bytes (4 type, 2 id,
// 4 dataID), a RecordEntry 8 (4 dataID, 4 recordInfo). A file holds one list,
// two zero bytes behind it, then the application info, the sort info and the
// data of every entry; its IDs are file offsets. In the image the header and
// lists lie in a header chunk, every block in a data chunk of its own, and
// the IDs are CardOffsets of chunk data (0: none).
constexpr uint32_t kDbName = 0, kDbAttributes = 32, kDbVersion = 34, kDbCreationDate = 36, kDbModificationDate = 40,
                   kDbLastBackupDate = 44, kDbModificationNumber = 48, kDbAppInfoID = 52, kDbSortInfoID = 56,
                   kDbType = 60, kDbCreator = 64, kDbUniqueIDSeed = 68;
constexpr uint32_t kDatabaseHeaderSize = 72;
constexpr uint32_t kRecordListHeaderSize = 6;
constexpr uint32_t kNextListField = 0, kListCountField = 4;
constexpr uint32_t kDatabaseFileHeaderSize = kDatabaseHeaderSize + kRecordListHeaderSize;  // 78
constexpr uint32_t kEntryListPad = 2;  // the two bytes behind a file's entry list
constexpr uint32_t kResourceEntrySize = 10;
constexpr uint32_t kRecordEntrySize = 8;
constexpr uint32_t kResourceTypeField = 0, kResourceIDField = 4;
// The database directory is a record list of 4-byte database IDs.
constexpr uint32_t kDirectoryEntrySize = 4;
constexpr uint16_t kAttrResource = 0x0001;
constexpr uint16_t kAttrReadOnly = 0x0002;
constexpr uint16_t kAttrCopyPrevention = 0x0040;

// The directory order of databases, by the keys of their headers: type
// ascending, creator ascending, version descending. A new image's directory
// is sorted stably by it, so equal keys keep their import order.
struct DirectoryKey {
    FourCharCode type = 0;
    FourCharCode creator = 0;
    uint16_t version = 0;
};
inline DirectoryKey directoryKeyOf(const uint8_t* header) {
    return {load32(header + kDbType), load32(header + kDbCreator), load16(header + kDbVersion)};
}
// Negative when `a` comes first, positive when `b` does, 0 when they are equal.
inline int compareDirectoryKeys(const DirectoryKey& a, const DirectoryKey& b) {
    if (a.type != b.type) return a.type < b.type ? -1 : 1;
    if (a.creator != b.creator) return a.creator < b.creator ? -1 : 1;
    if (a.version != b.version) return a.version > b.version ? -1 : 1;
    return 0;
}

constexpr uint32_t entrySizeOf(bool isResource) { return isResource ? kResourceEntrySize : kRecordEntrySize; }
// Where an entry holds its dataID.
constexpr uint32_t dataIDField(bool isResource) { return isResource ? 6 : 0; }
inline bool isResourceDatabase(const uint8_t* header) { return (load16(header + kDbAttributes) & kAttrResource) != 0; }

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
// rule. On a malformed file reports "\nERROR: <path>: ..." and returns 1.
int parseDatabaseFile(const uint8_t* bytes, uint32_t size, const char* path, DatabaseFile& out, Diagnostics& diag);

// Copies resource (type, id) out of the resource database file at `path`.
int readResource(const char* path, FourCharCode type, uint16_t id, std::vector<uint8_t>& data, Diagnostics& diag);
