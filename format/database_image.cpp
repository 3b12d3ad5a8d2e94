// The database file that a database of an image becomes: its name, its
// measured bytes, and the writing of those bytes to a stream.
#include <cstring>

#include "format/database.h"
#include "format/database_image.h"
#include "format/headers.h"
#include "format/heap.h"
#include "format/lists.h"

namespace {

using FileBlock = DatabaseImage::Block;

int headerOutside(CardOffset databaseID, Diagnostics& diag) {
    diag.report("\nERROR: database header at 0x%08lX lies outside the image", (unsigned long)databaseID);
    return 1;
}

// The entries of every record list of the database, in chain order. A file
// counts its entries in 16 bits: more are refused where the walk meets them,
// before a list behind them that cannot be followed.
int collectEntries(const DatabaseLists& lists, CardOffset headerOffset, std::vector<const Entry*>& entries,
                   Diagnostics& diag) {
    for (const ListView& list : lists.lists) {
        if (entries.size() + list.entries.size() > 0xFFFF) {
            diag.report("\nERROR: database at 0x%08lX holds more than 65535 entries", (unsigned long)headerOffset);
            return 1;
        }
        for (const Entry& entry : list.entries) entries.push_back(&entry);
    }
    if (lists.end == ChainEnd::end) return 0;
    return reportListFault(lists.end == ChainEnd::loop ? ListFault::loop : ListFault::outside, "record list",
                           lists.at, diag);
}

// Checks and measures everything the file will hold. A file places its
// blocks with 32-bit offsets: a database beyond that is refused, never
// written with wrapped offsets.
int measureDatabase(const Rom& rom, const Database& database, DatabaseImage& out, Diagnostics& diag) {
    const std::span<const uint8_t> header = rom.range(database.header.pos, kDatabaseFileHeaderSize);
    if (header.empty()) return headerOutside(database.header.at, diag);
    const uint32_t entrySize = entrySizeOf(database.isResource());
    const uint32_t idField = dataIDField(database.isResource());
    const DatabaseLists lists = databaseLists(rom, database);
    std::vector<const Entry*> entries;
    if (collectEntries(lists, database.header.at, entries, diag)) return 1;

    const uint32_t count = uint32_t(entries.size());
    uint64_t fileOffset = kDatabaseFileHeaderSize + uint64_t(count) * entrySize + kEntryListPad;
    out.head.assign(fileOffset, 0);
    uint8_t* head = out.head.data();
    // Gives the file offset of the chunk's data, which follows the blocks before it.
    auto takeChunk = [&](CardOffset dataID, uint8_t* idAt) {
        const Block block = rom.block(dataID);
        if (block.fault != Block::none) {
            diag.report("\nERROR: data chunk at 0x%08lX lies outside the image", (unsigned long)dataID);
            return 1;
        }
        store32(idAt, uint32_t(fileOffset));
        fileOffset += block.length;
        out.blocks.push_back({block.data.pos, block.length});
        return 0;
    };
    std::memcpy(head, header.data(), kDatabaseHeaderSize);
    store16(head + kDbAttributes, uint16_t(database.attributes & ~kAttrReadOnly));
    store32(head + kDbAppInfoID, 0);
    store32(head + kDbSortInfoID, 0);
    store16(head + kDatabaseHeaderSize + kListCountField, uint16_t(count));
    if (database.appInfoID != 0 && takeChunk(database.appInfoID, head + kDbAppInfoID) != 0) return 1;
    if (database.sortInfoID != 0 && takeChunk(database.sortInfoID, head + kDbSortInfoID) != 0) return 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* slot = head + kDatabaseFileHeaderSize + i * entrySize;
        std::memcpy(slot, rom.bytes.data() + entries[i]->pos, entrySize);
        // An empty record keeps the offset of the block that follows it.
        store32(slot + idField, uint32_t(fileOffset));
        if (entries[i]->dataID != 0 && takeChunk(entries[i]->dataID, slot + idField) != 0) return 1;
    }
    if (fileOffset > UINT32_MAX) {
        diag.report("\nERROR: database at 0x%08lX is too large for a database file",
                    (unsigned long)database.header.at);
        return 1;
    }
    return 0;
}

bool writeAll(std::FILE* file, const uint8_t* bytes, size_t length) {
    return length == 0 || std::fwrite(bytes, length, 1, file) == 1;
}

}  // namespace

// The file name of a database: its name, then its extension. Path
// separators and control characters become "_", so the name is one file of
// the current directory; the extension that always follows means it can
// never be "." or "..". A name that starts with "." gives a hidden file, and
// an empty name the file ".vrs" or ".vdb".
std::string databaseFileName(const Database& database, bool noSpaces) {
    std::string name(database.name);
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
        if (noSpaces && c == ' ') c = '_';
    }
    return name + (database.isResource() ? ".vrs" : ".vdb");
}

const Database* databaseOfEntry(const Rom& rom, const DirectoryEntry& entry, Diagnostics& diag) {
    if (entry.database < 0) {
        headerOutside(entry.databaseID, diag);
        return nullptr;
    }
    const Database& database = rom.databases[size_t(entry.database)];
    if (rom.range(database.header.pos, kDatabaseFileHeaderSize).empty()) {
        headerOutside(entry.databaseID, diag);
        return nullptr;
    }
    return &database;
}

int databaseFileImage(const Rom& rom, const Database& database, DatabaseImage& out, Diagnostics& diag) {
    out.head.clear();
    out.blocks.clear();
    return measureDatabase(rom, database, out, diag);
}

bool writeDatabaseImage(std::FILE* file, std::span<const uint8_t> image, const DatabaseImage& database) {
    const std::vector<uint8_t>& head = database.head;
    bool written = writeAll(file, head.data(), kDatabaseHeaderSize) &&
                   writeAll(file, head.data() + kDatabaseHeaderSize, head.size() - kDatabaseHeaderSize);
    for (size_t i = 0; written && i < database.blocks.size(); ++i)
        written = writeAll(file, image.data() + database.blocks[i].pos, database.blocks[i].length);
    return written;
}
