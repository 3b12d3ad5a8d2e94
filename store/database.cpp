// Database files: header conversion and the one check of a file's layout.
#include <cstdio>

#include "store/store.h"

void swapRecordListHeader(RecordListHeader& list) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&list);
    swap32(p);
    swap16(p + 4);
}

void swapDatabaseHeader(DatabaseFileHeader& header) {
    uint8_t* p = reinterpret_cast<uint8_t*>(&header.header);
    swap16(p + kDbAttributes);
    swap16(p + kDbVersion);
    for (uint32_t field = kDbCreationDate; field <= kDbUniqueIDSeed; field += 4) swap32(p + field);
    swapRecordListHeader(header.list);
}

namespace {

// Checks one block given by its start and the start of whatever follows it
// (`end`), so that a block whose follower lies in front of it is caught before
// any length is formed.
int checkBlock(const char* path, const char* what, long index, uint32_t offset, uint32_t end, uint32_t size,
               FileBlock& block) {
    if (offset <= size && end >= offset && end <= size) {
        block.offset = offset;
        block.length = end - offset;
        return 0;
    }
    // Named only on failure: a file may have thousands of blocks.
    char name[48];
    if (index >= 0)
        std::snprintf(name, sizeof name, "%s %ld", what, index);
    else
        std::snprintf(name, sizeof name, "%s", what);
    if (offset > size)
        std::printf("\nERROR: %s: %s starts at offset %lu, past the end of the file (%lu bytes)", path, name,
                    static_cast<unsigned long>(offset), static_cast<unsigned long>(size));
    else if (end < offset)
        std::printf("\nERROR: %s: %s at offset %lu runs backwards: the next block starts at offset %lu", path,
                    name, static_cast<unsigned long>(offset), static_cast<unsigned long>(end));
    else
        std::printf("\nERROR: %s: %s at offset %lu runs to offset %lu, past the end of the file (%lu bytes)",
                    path, name, static_cast<unsigned long>(offset), static_cast<unsigned long>(end),
                    static_cast<unsigned long>(size));
    return 1;
}

}  // namespace

// The blocks of a file follow each other: application info, sort info, then
// the data of every entry, each ending where the next one begins and the last
// one at the end of the file. Every length is therefore the distance to the
// following block, and a file is accepted only when each such distance is
// non-negative and stays inside the file.
int parseDatabaseFile(const uint8_t* bytes, uint32_t size, const char* path, DatabaseFile& out) {
    out = DatabaseFile{};
    if (size < kDatabaseFileHeaderSize) {
        std::printf("\nERROR: %s: file of %lu bytes is too short for a database header (%lu bytes)", path,
                    static_cast<unsigned long>(size), static_cast<unsigned long>(kDatabaseFileHeaderSize));
        return 1;
    }
    const uint32_t nextList = load32(bytes + kDatabaseHeaderSize);
    if (nextList != 0) {
        std::printf("\nERROR: %s: database file names a further record list (0x%08lX); files hold a single list",
                    path, static_cast<unsigned long>(nextList));
        return 1;
    }
    const bool isResource = (load16(bytes + kDbAttributes) & kAttrResource) != 0;
    const uint32_t entrySize = isResource ? kResourceEntrySize : kRecordEntrySize;
    const uint32_t count = load16(bytes + kDatabaseHeaderSize + 4);
    // The entries and the two bytes behind them; the count is checked against
    // what is left before it is multiplied.
    const uint32_t room = size - kDatabaseFileHeaderSize;
    if (room < 2 || count > (room - 2) / entrySize) {
        std::printf("\nERROR: %s: entry list of %lu entries runs past the end of the file (%lu bytes)", path,
                    static_cast<unsigned long>(count), static_cast<unsigned long>(size));
        return 1;
    }

    out.bytes = bytes;
    out.size = size;
    out.isResource = isResource;
    out.numRecords = uint16_t(count);
    out.entrySize = entrySize;
    out.entries.resize(count);

    const uint32_t dataIDField = isResource ? 6 : 0;
    auto dataID = [&](uint32_t i) { return load32(bytes + kDatabaseFileHeaderSize + i * entrySize + dataIDField); };
    const uint32_t firstData = count > 0 ? dataID(0) : 0;

    const uint32_t appInfoID = load32(bytes + kDbAppInfoID);
    const uint32_t sortInfoID = load32(bytes + kDbSortInfoID);
    if (appInfoID != 0) {
        const uint32_t end = sortInfoID != 0 ? sortInfoID : firstData != 0 ? firstData : size;
        if (checkBlock(path, "application info block", -1, appInfoID, end, size, out.appInfo)) return 1;
        out.hasAppInfo = true;
    }
    if (sortInfoID != 0) {
        const uint32_t end = firstData != 0 ? firstData : size;
        if (checkBlock(path, "sort info block", -1, sortInfoID, end, size, out.sortInfo)) return 1;
        out.hasSortInfo = true;
    }
    const char* what = isResource ? "data of resource" : "data of record";
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t end = i + 1 < count ? dataID(i + 1) : size;
        if (checkBlock(path, what, long(i), dataID(i), end, size, out.entries[i])) return 1;
    }
    return 0;
}
