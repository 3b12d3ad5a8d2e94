// Database files: the one check of a file's layout, and resources looked up
// in a checked file.
#include <cstdio>
#include <new>

#include "format/database.h"
#include "format/file.h"
#include "format/text.h"

namespace {

// Checks one block given by its start and the start of whatever follows it
// (`end`), so that a block whose follower lies in front of it is caught before
// any length is formed.
int checkBlock(const char* path, const char* what, long index, uint32_t offset, uint32_t end, uint32_t size,
               FileBlock& block, Diagnostics& diag) {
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
        diag.report("\nERROR: %s: %s starts at offset %lu, past the end of the file (%lu bytes)", escapedText(path).c_str(), name,
                    static_cast<unsigned long>(offset), static_cast<unsigned long>(size));
    else if (end < offset)
        diag.report("\nERROR: %s: %s at offset %lu runs backwards: the next block starts at offset %lu",
                    escapedText(path).c_str(),
                    name, static_cast<unsigned long>(offset), static_cast<unsigned long>(end));
    else
        diag.report("\nERROR: %s: %s at offset %lu runs to offset %lu, past the end of the file (%lu bytes)",
                    escapedText(path).c_str(), name, static_cast<unsigned long>(offset), static_cast<unsigned long>(end),
                    static_cast<unsigned long>(size));
    return 1;
}

}  // namespace

// The blocks of a file follow each other: application info, sort info, then
// the data of every entry, each ending where the next one begins and the last
// one at the end of the file. Every length is therefore the distance to the
// following block, and a file is accepted only when each such distance is
// non-negative and stays inside the file.
int parseDatabaseFile(const uint8_t* bytes, uint32_t size, const char* path, DatabaseFile& out, Diagnostics& diag) {
    out = DatabaseFile{};
    if (size < kDatabaseFileHeaderSize) {
        diag.report("\nERROR: %s: file of %lu bytes is too short for a database header (%lu bytes)", escapedText(path).c_str(),
                    static_cast<unsigned long>(size), static_cast<unsigned long>(kDatabaseFileHeaderSize));
        return 1;
    }
    const uint32_t nextList = load32(bytes + kDatabaseHeaderSize + kNextListField);
    if (nextList != 0) {
        diag.report("\nERROR: %s: database file names a further record list (0x%08lX); files hold a single list",
                    escapedText(path).c_str(), static_cast<unsigned long>(nextList));
        return 1;
    }
    const bool isResource = isResourceDatabase(bytes);
    const uint32_t entrySize = entrySizeOf(isResource);
    const uint32_t count = load16(bytes + kDatabaseHeaderSize + kListCountField);
    // The entries and the two bytes behind them; the count is checked against
    // what is left before it is multiplied.
    const uint32_t room = size - kDatabaseFileHeaderSize;
    if (room < kEntryListPad || count > (room - kEntryListPad) / entrySize) {
        diag.report("\nERROR: %s: entry list of %lu entries runs past the end of the file (%lu bytes)", escapedText(path).c_str(),
                    static_cast<unsigned long>(count), static_cast<unsigned long>(size));
        return 1;
    }

    out.bytes = bytes;
    out.size = size;
    out.isResource = isResource;
    out.numRecords = uint16_t(count);
    out.entrySize = entrySize;
    out.entries.resize(count);

    const uint32_t idField = dataIDField(isResource);
    auto dataID = [&](uint32_t i) { return load32(bytes + kDatabaseFileHeaderSize + i * entrySize + idField); };
    const uint32_t firstData = count > 0 ? dataID(0) : 0;

    const uint32_t appInfoID = load32(bytes + kDbAppInfoID);
    const uint32_t sortInfoID = load32(bytes + kDbSortInfoID);
    if (appInfoID != 0) {
        const uint32_t end = sortInfoID != 0 ? sortInfoID : firstData != 0 ? firstData : size;
        if (checkBlock(path, "application info block", -1, appInfoID, end, size, out.appInfo, diag)) return 1;
        out.hasAppInfo = true;
    }
    if (sortInfoID != 0) {
        const uint32_t end = firstData != 0 ? firstData : size;
        if (checkBlock(path, "sort info block", -1, sortInfoID, end, size, out.sortInfo, diag)) return 1;
        out.hasSortInfo = true;
    }
    const char* what = isResource ? "data of resource" : "data of record";
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t end = i + 1 < count ? dataID(i + 1) : size;
        if (checkBlock(path, what, long(i), dataID(i), end, size, out.entries[i], diag)) return 1;
    }
    return 0;
}

namespace {

void reportResource(Diagnostics& diag, const char* before, FourCharCode type) {
    diag.text(before);
    const char code[4] = {char(type >> 24), char(type >> 16), char(type >> 8), char(type)};
    diag.text(escapedText(std::string_view(code, 4)));
}

// Looks the resource up in a file already read; reports the failing step's
// message. `data` is left empty on failure.
int findResource(const std::vector<uint8_t>& file, const char* path, FourCharCode type, uint16_t id,
                 std::vector<uint8_t>& data, Diagnostics& diag) {
    DatabaseFile db;
    if (parseDatabaseFile(file.data(), uint32_t(file.size()), path, db, diag) != 0) return 1;
    if (!db.isResource) {
        diag.report("\nERROR: %s not a resource database", escapedText(path).c_str());
        return 1;
    }
    for (uint32_t i = 0; i < db.entries.size(); ++i) {
        const uint8_t* entry = db.entry(i);
        if (load32(entry + kResourceTypeField) != type || load16(entry + kResourceIDField) != id) continue;
        // parseDatabaseFile has placed every block inside the file.
        const FileBlock& block = db.entries[i];
        try {
            data.assign(db.bytes + block.offset, db.bytes + block.offset + block.length);
        } catch (const std::bad_alloc&) {
            diag.text("\nERROR: Out of memory");
            return 1;
        }
        return 0;
    }
    reportResource(diag, "\nERROR: Resource ", type);
    diag.report(", id %d not found", int(id));
    return 1;
}

}  // namespace

int readResource(const char* path, FourCharCode type, uint16_t id, std::vector<uint8_t>& data, Diagnostics& diag) {
    std::vector<uint8_t>().swap(data);
    std::vector<uint8_t> file;
    int status = readWholeFile(path, file, diag, kDatabaseInput);
    if (status == 0) status = findResource(file, path, type, id, data, diag);
    if (status != 0) {
        std::vector<uint8_t>().swap(data);
        reportResource(diag, "\nERROR: Could not read in resource ", type);
        diag.report(" from file '%s'", escapedText(path).c_str());
    }
    return status;
}
