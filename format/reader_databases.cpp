// The reader's databases: the directory's chain of lists, every database it
// names, and each database's record lists and entries.
#include <algorithm>
#include <unordered_set>

#include "format/database.h"
#include "format/reader_parts.h"

namespace {

constexpr uint32_t kDatabaseDirField = kCardHeaderSize + offsetof(RomStoreHeader, databaseDirID);

// The record or resource entry at image position `pos`, which lies whole in the image.
Entry decodeEntry(const uint8_t* bytes, uint32_t pos, bool isResource) {
    Entry entry;
    entry.pos = pos;
    if (isResource) {
        entry.type = load32(bytes + pos + kResourceTypeField);
        entry.id = load16(bytes + pos + kResourceIDField);
    } else {
        entry.recordInfo = load32(bytes + pos + 4);
    }
    entry.dataID = load32(bytes + pos + dataIDField(isResource));
    return entry;
}

// Decodes the entries of a list just added to the table.
void decodeEntries(RomReading& reading, RecordList& list) {
    Rom& rom = reading.rom;
    const uint8_t* bytes = reading.bytes();
    if (list.directory) {
        list.firstEntry = uint32_t(rom.directoryEntries.size());
        for (uint32_t i = 0; i < list.count; ++i) {
            const uint32_t pos = list.entriesPos + i * kDirectoryEntrySize;
            rom.directoryEntries.push_back({pos, load32(bytes + pos), -1});
        }
        return;
    }
    list.firstEntry = uint32_t(rom.entries.size());
    const bool isResource = list.entrySize == kResourceEntrySize;
    for (uint32_t i = 0; i < list.count; ++i)
        rom.entries.push_back(decodeEntry(bytes, list.entriesPos + i * list.entrySize, isResource));
}

// Walks the chain of lists that starts at `first`, named by the field at
// image position `namedAtPos`. A list met before on this chain ends it as a
// loop; one that another chain reached first ends it by joining that list.
Chain readChain(RomReading& reading, CardOffset first, uint32_t namedAtPos, uint32_t entrySize, bool directory) {
    const char* what = directory ? "database directory" : "record list";
    Rom& rom = reading.rom;
    Chain chain;
    std::unordered_set<uint32_t> visited;
    for (CardOffset offset = first;;) {
        ListEntries found;
        const ListFault fault = checkList(rom.bytes, rom.romBlockOffset, offset, entrySize, visited, found);
        if (fault != ListFault::none) {
            const bool loop = fault == ListFault::loop;
            chain.end = {loop ? ChainEnd::loop : ChainEnd::outside, offset, namedAtPos, 0};
            reading.fault(namedAtPos, loop ? FaultKind::listLoop : FaultKind::listOutside,
                          loop ? "%s at 0x%08lX is reached twice: its chain loops" : "%s at 0x%08lX lies outside the image",
                          what, (unsigned long)offset);
            return chain;
        }
        if (const auto known = rom.listIndex.find(found.header); known != rom.listIndex.end()) {
            chain.end = {ChainEnd::joins, offset, namedAtPos, known->second};
            return chain;
        }
        RecordList list;
        list.header = {offset, found.header, true};
        list.directory = directory;
        list.entrySize = uint8_t(entrySize);
        list.count = uint16_t(found.count);
        list.entriesPos = found.pos;
        list.next = load32(reading.bytes() + found.header + kNextListField);
        decodeEntries(reading, list);
        const uint32_t index = uint32_t(rom.lists.size());
        rom.listIndex.emplace(found.header, index);
        rom.lists.push_back(list);
        chain.lists.push_back(index);
        if (list.next == 0) return chain;
        namedAtPos = found.header + kNextListField;
        offset = list.next;
    }
}

void decodeHeader(const uint8_t* header, Database& database) {
    database.name = std::string_view(reinterpret_cast<const char*>(header + kDbName), textFieldLength(header + kDbName));
    database.attributes = load16(header + kDbAttributes);
    database.version = load16(header + kDbVersion);
    database.creationDate = load32(header + kDbCreationDate);
    database.modificationDate = load32(header + kDbModificationDate);
    database.lastBackupDate = load32(header + kDbLastBackupDate);
    database.modificationNumber = load32(header + kDbModificationNumber);
    database.appInfoID = load32(header + kDbAppInfoID);
    database.sortInfoID = load32(header + kDbSortInfoID);
    database.type = load32(header + kDbType);
    database.creator = load32(header + kDbCreator);
    database.uniqueIDSeed = load32(header + kDbUniqueIDSeed);
}

// The database that the directory entry names: its index in the databases,
// read the first time a directory entry names its header; -1 when the header
// lies outside the image.
int32_t readDatabase(RomReading& reading, const DirectoryEntry& entry,
                     std::unordered_map<uint32_t, int32_t>& byHeader) {
    Rom& rom = reading.rom;
    const Place header = rom.place(entry.databaseID, kDatabaseHeaderSize);
    if (!header.inside) {
        reading.fault(entry.pos, FaultKind::databaseHeaderOutside, "database header at 0x%08lX lies outside the image",
                      (unsigned long)entry.databaseID);
        return -1;
    }
    if (const auto known = byHeader.find(header.pos); known != byHeader.end()) return known->second;
    Database database;
    database.header = header;
    database.namedAtPos = entry.pos;
    decodeHeader(reading.bytes() + header.pos, database);
    const int32_t index = int32_t(rom.databases.size());
    byHeader.emplace(header.pos, index);
    const uint32_t firstList = header.pos + kDatabaseHeaderSize;
    database.records = readChain(reading, reading.offsetOf(firstList), firstList, entrySizeOf(database.isResource()),
                                 false);
    rom.databases.push_back(std::move(database));
    return index;
}

}  // namespace

// The directory's chain is read whole first, so that it is never cut short
// by a database's chain; then the databases, in directory order.
void readDatabases(RomReading& reading) {
    Rom& rom = reading.rom;
    // Room for the most entries the image can hold, as for the chunks.
    rom.entries.reserve(size_t(reading.size() / kRecordEntrySize));
    rom.directory =
        readChain(reading, rom.store.databaseDirID, kDatabaseDirField, kDirectoryEntrySize, true);
    rom.databases.reserve(rom.directoryEntries.size());
    std::unordered_map<uint32_t, int32_t> byHeader;
    byHeader.reserve(rom.directoryEntries.size());
    rom.databases.reserve(rom.directoryEntries.size());
    for (size_t i = 0; i < rom.directoryEntries.size(); ++i) {
        const DirectoryEntry entry = rom.directoryEntries[i];
        rom.directoryEntries[i].database = readDatabase(reading, entry, byHeader);
    }
}

// Past a join the chain goes on through lists another chain decoded, perhaps
// with another entry size: they are checked and decoded again for this walk,
// which is rare (only a damaged image shares lists) and linear in them.
DatabaseLists databaseLists(const Rom& rom, const Database& database) {
    DatabaseLists walk;
    std::unordered_set<uint32_t> visited;
    for (uint32_t index : database.records.lists) {
        const RecordList& list = rom.lists[index];
        walk.lists.push_back({list.header.pos, rom.entriesOf(list)});
        visited.insert(list.header.pos);
    }
    const ChainEnd& end = database.records.end;
    walk.end = end.kind;
    walk.at = end.at;
    if (end.kind != ChainEnd::joins) return walk;

    const bool isResource = database.isResource();
    const uint32_t entrySize = entrySizeOf(isResource);
    std::vector<std::pair<uint32_t, uint32_t>> joined;  // per list past the join: first entry, count
    for (CardOffset offset = end.at;;) {
        ListEntries found;
        const ListFault fault = checkList(rom.bytes, rom.romBlockOffset, offset, entrySize, visited, found);
        if (fault != ListFault::none) {
            walk.end = fault == ListFault::loop ? ChainEnd::loop : ChainEnd::outside;
            walk.at = offset;
            break;
        }
        joined.emplace_back(uint32_t(walk.joinedEntries.size()), found.count);
        for (uint32_t i = 0; i < found.count; ++i)
            walk.joinedEntries.push_back(decodeEntry(rom.bytes.data(), found.pos + i * entrySize, isResource));
        walk.lists.push_back({found.header, {}});
        offset = load32(rom.bytes.data() + found.header + kNextListField);
        if (offset == 0) {
            walk.end = ChainEnd::end;
            break;
        }
    }
    const std::span<const Entry> entries(walk.joinedEntries);
    const size_t own = walk.lists.size() - joined.size();
    for (size_t i = 0; i < joined.size(); ++i)
        walk.lists[own + i].entries = entries.subspan(joined[i].first, joined[i].second);
    return walk;
}
