// The table of the claims of an image's structures on its heap chunks.
#include "format/chunk_claims.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "format/database.h"

namespace {

// A claim as the table keeps it (see ChunkClaims::kRecordSize). An image of 16 MiB makes tens of thousands of claims, and on a
// virtual machine every first touch of a small page of fresh memory costs
// microseconds; so the claims live in a byte buffer whose room is large
// enough to come in large pages of its own (see ByteBuffer), and only the
// room they use is ever touched.
struct Record {
    uint32_t dataPos;
    uint32_t namedAt;
    uint32_t claimant;  // kind << kKindShift | database + 1
};
static_assert(sizeof(Record) == 12 && offsetof(Record, claimant) == 8);
constexpr size_t kRoom = size_t(6) << 20;  // the claims and the room to sort them in
// The claims of a small image, with their room, fit in far less: they take
// that from the heap, where a mapping of its own would cost more than they do.
constexpr size_t kSmallRoom = size_t(64) << 10;

Record recordAt(const uint8_t* records, size_t i) {
    Record record;
    std::memcpy(&record, records + i * sizeof(Record), sizeof(Record));
    return record;
}

}  // namespace

// Makes the claims of a Rom in claim order.
class ChunkClaims::Builder {
public:
    Builder(ChunkClaims& table, const Rom& rom) : table_(table), rom_(rom) {}

    void run() {
        const Chain& directory = rom_.directory;
        uint32_t namedAt = kCardHeaderSize + offsetof(RomStoreHeader, databaseDirID);
        for (const uint32_t index : directory.lists) {
            const RecordList& list = rom_.lists[index];
            table_.add({list.header.pos, namedAt, ChunkClaim::kDirectory, ChunkClaim::directoryList});
            namedAt = list.header.pos + kNextListField;
        }
        followed(directory);
        for (const DirectoryEntry& entry : rom_.directoryEntries)
            if (entry.database < 0) table_.complete_ = false;
        for (size_t i = 0; i < rom_.databases.size(); ++i) claimDatabase(int32_t(i));
    }

private:
    void followed(const Chain& chain) {
        if (chain.end.kind != ChainEnd::end) table_.complete_ = false;
    }

    // A name of data that need not be there: 0 names nothing.
    void claimData(CardOffset dataID, uint32_t namedAt, int32_t database, ChunkClaim::Kind kind) {
        if (dataID == 0) return;
        const Place data = rom_.place(dataID, 1);
        if (data.inside)
            table_.add({data.pos, namedAt, database, kind});
        else
            table_.complete_ = false;
    }

    void claimDatabase(int32_t index) {
        const Database& database = rom_.databases[size_t(index)];
        const uint32_t header = database.header.pos;
        table_.add({header, database.namedAtPos, index, ChunkClaim::databaseHeader});
        claimData(database.appInfoID, header + kDbAppInfoID, index, ChunkClaim::appInfo);
        claimData(database.sortInfoID, header + kDbSortInfoID, index, ChunkClaim::sortInfo);
        const uint32_t firstList = header + kDatabaseHeaderSize;
        const uint32_t idField = dataIDField(database.isResource());
        uint32_t namedAt = firstList;
        for (const uint32_t listIndex : database.records.lists) {
            const RecordList& list = rom_.lists[listIndex];
            if (list.header.pos != firstList)
                table_.add({list.header.pos, namedAt, index, ChunkClaim::recordList});
            for (const Entry& entry : rom_.entriesOf(list))
                claimData(entry.dataID, entry.pos + idField, index, ChunkClaim::entryData);
            namedAt = list.header.pos + kNextListField;
        }
        followed(database.records);
    }

    ChunkClaims& table_;
    const Rom& rom_;
};

ChunkClaims::ChunkClaims(const Rom& rom) {
    // Every list, database header, appInfo, sortInfo and entry may claim a
    // chunk; the table grows past that if it must.
    const size_t room = 2 * sizeof(Record) * (rom.lists.size() + 3 * rom.databases.size() + rom.entries.size());
    records_.reserve(room < kSmallRoom ? room : kRoom);
    Builder(*this, rom).run();
    sort();
}

void ChunkClaims::add(const ChunkClaim& claim) {
    uint8_t* to = records_.extend(sizeof(Record));
    if (to == nullptr) {
        complete_ = false;
        return;
    }
    const Record record{claim.dataPos, claim.namedAt,
                        uint32_t(claim.kind) << kKindShift | (uint32_t(claim.database + 1) & kDatabaseMask)};
    std::memcpy(to, &record, sizeof record);
}

ChunkClaim ChunkClaims::operator[](size_t i) const {
    const Record record = recordAt(records_.data(), i);
    return {record.dataPos, record.namedAt, int32_t(record.claimant & kDatabaseMask) - 1,
            ChunkClaim::Kind(record.claimant >> kKindShift)};
}

// Sorts the claims by position and keeps equal ones in the order they were
// made: least significant digit first, 12 bits a pass, as many passes as the
// largest position needs. Linear in the number of claims. The passes go to
// and fro between the claims and as much room behind them in the same buffer,
// so that a table of a few hundred thousand claims stays in one large page.
void ChunkClaims::sort() {
    constexpr unsigned kDigitBits = 12;
    constexpr uint32_t kDigitMask = (1u << kDigitBits) - 1;
    const size_t count = size(), bytes = records_.size();
    uint32_t highest = 0;
    for (size_t i = 0; i < count; ++i) highest = std::max(highest, dataPos(i));
    if (records_.extend(bytes) == nullptr) {
        // Without memory to sort in, every claim is dropped.
        complete_ = complete_ && count == 0;
        records_.clear();
        return;
    }
    uint8_t* from = records_.data();
    uint8_t* to = from + bytes;
    const auto digit = [&](size_t i, unsigned shift) {
        uint32_t pos;
        std::memcpy(&pos, from + i * sizeof(Record), sizeof pos);
        return (pos >> shift) & kDigitMask;
    };
    for (unsigned shift = 0; shift < 32 && (highest >> shift) != 0; shift += kDigitBits) {
        std::array<size_t, kDigitMask + 2> start{};
        for (size_t i = 0; i < count; ++i) ++start[digit(i, shift) + 1];
        for (size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
        for (size_t i = 0; i < count; ++i)
            std::memcpy(to + start[digit(i, shift)]++ * sizeof(Record), from + i * sizeof(Record), sizeof(Record));
        std::swap(from, to);
    }
    if (from != records_.data()) std::memcpy(records_.data(), from, bytes);
    records_.resize(bytes);
}
