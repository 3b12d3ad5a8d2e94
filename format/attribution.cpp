// The attribution of every byte of an image to one region.
#include "format/attribution.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <unordered_set>

#include "format/byte_buffer.h"
#include "format/database.h"
#include "format/headers.h"
#include "format/heap.h"
#include "format/lists.h"
#include "format/token_area.h"

namespace {

constexpr uint32_t kUnclaimed = uint32_t(RegionKind::unclaimed);
constexpr uint64_t kReadAhead = 1024;  // bytes, a few chunks of small records
constexpr uint32_t region(RegionKind kind) { return uint32_t(kind); }

// The claims of lists on heap chunks: the buffer position of the chunk's
// data and the claiming region, 4 bytes each. An image of 16 MiB makes tens
// of thousands of claims, and on a virtual machine every first touch of a
// small page of fresh memory costs microseconds; so the claims live in byte
// buffers whose room is large enough to come in large pages of their own
// (see ByteBuffer), and only the room they use is ever touched.
class ClaimList {
public:
    ClaimList() { records_.reserve(kRoom); }

    // A claim that finds no memory is dropped: its chunk then stays unclaimed
    // and the attribution reports that it could not follow everything.
    void add(uint32_t pos, uint32_t region) {
        uint8_t* record = records_.extend(kRecordSize);
        if (record == nullptr) {
            dropped_ = true;
            return;
        }
        store32(record, pos);
        store32(record + 4, region);
    }
    bool dropped() const { return dropped_; }
    size_t size() const { return records_.size() / kRecordSize; }
    uint32_t pos(size_t i) const { return load32(records_.data() + i * kRecordSize); }
    uint32_t region(size_t i) const { return load32(records_.data() + i * kRecordSize + 4); }

    // Sorts the claims by position and keeps equal ones in the order they
    // were made: least significant digit first, 11 bits a pass, as many
    // passes as the largest position needs. Linear in the number of claims.
    void sort() {
        constexpr unsigned kDigitBits = 11;
        constexpr uint32_t kDigitMask = (1u << kDigitBits) - 1;
        const size_t count = size();
        uint32_t highest = 0;
        for (size_t i = 0; i < count; ++i) highest = std::max(highest, pos(i));
        ByteBuffer sorted;
        if (!sorted.reserve(std::max(records_.size(), kRoom)) || !sorted.extend(records_.size())) {
            // Without memory to sort in, every claim is dropped.
            dropped_ = dropped_ || count != 0;
            records_.clear();
            return;
        }
        for (unsigned shift = 0; shift < 32 && (highest >> shift) != 0; shift += kDigitBits) {
            std::array<size_t, kDigitMask + 2> start{};
            for (size_t i = 0; i < count; ++i) ++start[((pos(i) >> shift) & kDigitMask) + 1];
            for (size_t digit = 1; digit < start.size(); ++digit) start[digit] += start[digit - 1];
            for (size_t i = 0; i < count; ++i) {
                const size_t to = start[(pos(i) >> shift) & kDigitMask]++;
                std::memcpy(sorted.data() + to * kRecordSize, records_.data() + i * kRecordSize, kRecordSize);
            }
            std::swap(records_, sorted);
        }
    }

private:
    static constexpr size_t kRecordSize = 8;
    static constexpr size_t kRoom = size_t(4) << 20;
    ByteBuffer records_;
    bool dropped_ = false;
};

// A fixed area of the image, [start, end) in buffer positions.
struct Area {
    enum Kind : uint8_t { fixed, heap, tokens };
    uint64_t start = 0;
    uint64_t end = 0;
    Kind kind = fixed;
    RegionKind region = RegionKind::unclaimed;  // of a fixed area
};

// The bytes [start, end) that area `area` keeps.
struct Piece {
    uint64_t start = 0;
    uint64_t end = 0;
    uint32_t area = 0;
};

// Gives every area, taken in the order given, the bytes no area before it
// took, as pieces in address order. The bytes taken so far are kept as
// disjoint intervals that merge as areas come, so each interval is passed
// over once before it is merged away.
std::vector<Piece> settleAreas(const std::vector<Area>& areas) {
    std::map<uint64_t, uint64_t> taken;  // start -> end
    std::vector<Piece> pieces;
    for (uint32_t index = 0; index < areas.size(); ++index) {
        const uint64_t start = areas[index].start, end = areas[index].end;
        if (start >= end) continue;
        auto it = taken.upper_bound(start);
        if (it != taken.begin() && std::prev(it)->second >= start) --it;
        const auto first = it;
        uint64_t cursor = start, mergedStart = start, mergedEnd = end;
        for (; it != taken.end() && it->first <= end; ++it) {
            if (it->first > cursor) pieces.push_back({cursor, it->first, index});
            cursor = std::max(cursor, it->second);
            mergedStart = std::min(mergedStart, it->first);
            mergedEnd = std::max(mergedEnd, it->second);
        }
        if (cursor < end) pieces.push_back({cursor, end, index});
        taken.erase(first, it);
        taken.emplace(mergedStart, mergedEnd);
    }
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
    return pieces;
}

class Attributor {
public:
    Attributor(const RomImage& image, const ImageOutline& outline)
        : image_(image), bytes_(image.data.data()), size_(image.data.size()), outline_(outline) {}

    Attribution run() {
        result_.regions.resize(kRegionKinds);
        for (uint32_t kind = 0; kind < kRegionKinds; ++kind) result_.regions[kind].kind = RegionKind(kind);

        const std::vector<Area> areas = collectAreas();
        claimDirectoryAndDatabases();
        claims_.sort();
        emitAreas(areas, settleAreas(areas));
        if (nextClaim_ < claims_.size() || claims_.dropped()) result_.followed = false;

        if (!result_.followed) {
            constexpr uint32_t rest = region(RegionKind::unattributable);
            for (Segment& segment : result_.segments)
                if (segment.region == kUnclaimed) segment.region = rest;
            result_.regions[rest].bytes = result_.regions[kUnclaimed].bytes;
            result_.regions[kUnclaimed].bytes = 0;
        }
        return std::move(result_);
    }

private:
    // The buffer position of a CardOffset, when `length` bytes there lie in the image.
    bool locate(CardOffset offset, uint64_t length, uint32_t& pos) const {
        return imageRange(image_, outline_.romBlockOffset, offset, 0, pos) && contains(size_, pos, length);
    }

    // The areas in the order in which they claim bytes.
    std::vector<Area> collectAreas() {
        std::vector<Area> areas;
        auto fixedArea = [&](uint64_t start, uint64_t length, RegionKind kind) {
            const uint64_t end = std::min(size_, start + length);
            if (start < end) areas.push_back({start, end, Area::fixed, kind});
        };
        fixedArea(0, kCardHeaderSize, RegionKind::cardHeader);
        fixedArea(kCardHeaderSize, kHeadersSize - kCardHeaderSize, RegionKind::storeHeader);

        uint32_t pos = 0;
        const uint64_t ramListLength = uint64_t(std::max<uint16_t>(outline_.numRAMBlocks, 1)) * kRamBlockEntrySize;
        if (locate(outline_.blockListOffset, ramListLength, pos))
            fixedArea(pos, ramListLength, RegionKind::ramBlockList);
        else
            result_.followed = false;

        uint32_t heapListPos = 0;
        if (locate(outline_.heapListOffset, kHeapListCountSize, heapListPos) &&
            contains(size_, uint64_t(heapListPos) + kHeapListCountSize, uint64_t(load16(bytes_ + heapListPos)) * kHeapListEntrySize)) {
            const uint32_t numHeaps = load16(bytes_ + heapListPos);
            fixedArea(heapListPos, kHeapListCountSize + uint64_t(numHeaps) * kHeapListEntrySize, RegionKind::heapList);
            for (uint32_t i = 0; i < numHeaps; ++i) {
                uint32_t heapPos = 0;
                if (locate(load32(bytes_ + heapListPos + kHeapListCountSize + kHeapListEntrySize * i), kHeapHeaderSize,
                           heapPos)) {
                    const uint32_t heapSize = load32(bytes_ + heapPos + kHeapSizeField);
                    if (heapSize >= kMinHeapSize && contains(size_, heapPos, heapSize)) {
                        areas.push_back({heapPos, uint64_t(heapPos) + heapSize, Area::heap});
                        continue;
                    }
                }
                result_.followed = false;
            }
        } else {
            result_.followed = false;
        }

        if (outline_.tokenAreaSize != 0) {
            if (locate(outline_.tokenAreaOffset, 1, pos))
                areas.push_back({pos, std::min<uint64_t>(size_, uint64_t(pos) + outline_.tokenAreaSize), Area::tokens});
            else
                result_.followed = false;
        }
        return areas;
    }

    // A claim of `regionIndex` on the chunk whose data lies at CardOffset `dataID`.
    void claim(CardOffset dataID, uint32_t regionIndex) {
        uint32_t pos = 0;
        if (locate(dataID, 0, pos) && pos < size_)
            claims_.add(pos, regionIndex);
        else
            result_.followed = false;
    }

    // True the first time a list at buffer position `listPos` is met on any
    // chain, so that lists shared between chains are read once.
    bool firstVisit(uint32_t listPos) {
        if (seenLists_.insert(listPos).second) return true;
        result_.followed = false;
        return false;
    }

    void claimDirectoryAndDatabases() {
        std::vector<CardOffset> databaseIDs;
        const int status = walkChain(image_, outline_.romBlockOffset, outline_.databaseDirID, kDirectoryEntrySize,
                                     "database directory", quiet_, [&](const ListEntries& list) {
                                         const uint32_t listPos = list.pos - kRecordListHeaderSize;
                                         if (!firstVisit(listPos)) return 1;
                                         claims_.add(listPos, region(RegionKind::directory));
                                         for (uint32_t i = 0; i < list.count; ++i)
                                             databaseIDs.push_back(load32(bytes_ + list.pos + i * kDirectoryEntrySize));
                                         return 0;
                                     });
        if (status != 0) result_.followed = false;
        std::unordered_set<uint32_t> seenHeaders;
        for (const CardOffset databaseID : databaseIDs) {
            uint32_t headerPos = 0;
            if (!locate(databaseID, kDatabaseHeaderSize, headerPos)) {
                result_.followed = false;
                continue;
            }
            if (seenHeaders.insert(headerPos).second) claimDatabase(headerPos);
        }
    }

    // A database's region and its claims on its chunks.
    void claimDatabase(uint32_t headerPos) {
        const uint8_t* header = bytes_ + headerPos;
        const uint32_t index = uint32_t(result_.regions.size());
        Region database;
        database.kind = RegionKind::database;
        database.name.assign(reinterpret_cast<const char*>(header + kDbName), textFieldLength(header + kDbName));
        database.type = load32(header + kDbType);
        database.creator = load32(header + kDbCreator);
        database.isResource = isResourceDatabase(header);
        result_.regions.push_back(std::move(database));

        claims_.add(headerPos, index);
        if (const CardOffset appInfoID = load32(header + kDbAppInfoID)) claim(appInfoID, index);
        if (const CardOffset sortInfoID = load32(header + kDbSortInfoID)) claim(sortInfoID, index);
        const bool isResource = isResourceDatabase(header);
        const uint32_t entrySize = entrySizeOf(isResource);
        const uint32_t idField = dataIDField(isResource);
        const uint32_t firstListPos = headerPos + kDatabaseHeaderSize;
        const int status =
            walkChain(image_, outline_.romBlockOffset, cardOffsetOf(outline_.romBlockOffset, firstListPos), entrySize,
                      "record list", quiet_, [&](const ListEntries& list) {
                          const uint32_t listPos = list.pos - kRecordListHeaderSize;
                          if (!firstVisit(listPos)) return 1;
                          // The first list lies in the header chunk; every further one in a chunk of its own.
                          if (listPos != firstListPos) claims_.add(listPos, index);
                          result_.regions[index].entries += list.count;
                          for (uint32_t i = 0; i < list.count; ++i)
                              if (const CardOffset dataID = load32(bytes_ + list.pos + i * entrySize + idField))
                                  claim(dataID, index);
                          return 0;
                      });
        if (status != 0) result_.followed = false;
    }

    void emit(uint64_t start, uint64_t length, uint32_t regionIndex) {
        if (length == 0) return;
        result_.regions[regionIndex].bytes += length;
        std::vector<Segment>& segments = result_.segments;
        if (!segments.empty() && segments.back().region == regionIndex &&
            uint64_t(segments.back().start) + segments.back().length == start)
            segments.back().length += uint32_t(length);
        else
            segments.push_back({uint32_t(start), uint32_t(length), regionIndex});
    }

    void emitAreas(const std::vector<Area>& areas, const std::vector<Piece>& pieces) {
        // A heap is walked only when it kept every one of its bytes.
        std::vector<uint8_t> whole(areas.size(), 0);
        for (const Piece& piece : pieces)
            whole[piece.area] = piece.start == areas[piece.area].start && piece.end == areas[piece.area].end;
        uint64_t cursor = 0;
        for (const Piece& piece : pieces) {
            emit(cursor, piece.start - cursor, kUnclaimed);
            const Area& area = areas[piece.area];
            switch (area.kind) {
            case Area::fixed:
                emit(piece.start, piece.end - piece.start, region(area.region));
                break;
            case Area::heap:
                if (whole[piece.area]) {
                    walkHeap(area.start, area.end);
                } else {
                    result_.followed = false;
                    emit(piece.start, piece.end - piece.start, kUnclaimed);
                }
                break;
            case Area::tokens:
                emitTokenArea(area, piece);
                break;
            }
            cursor = piece.end;
        }
        emit(cursor, size_ - cursor, kUnclaimed);
        for (size_t i = 0; i < areas.size(); ++i)
            if (areas[i].kind == Area::heap && !whole[i]) result_.followed = false;
    }

    // The region of the chunk in use whose data starts at `dataPos`: that of
    // the first claim on it. Claims passed over name no chunk's data.
    uint32_t ownerOf(uint32_t dataPos) {
        const size_t count = claims_.size();
        while (nextClaim_ < count && claims_.pos(nextClaim_) < dataPos) {
            result_.followed = false;
            ++nextClaim_;
        }
        if (nextClaim_ == count || claims_.pos(nextClaim_) != dataPos) return kUnclaimed;
        const uint32_t owner = claims_.region(nextClaim_);
        while (nextClaim_ < count && claims_.pos(nextClaim_) == dataPos) ++nextClaim_;
        return owner;
    }

    // The heap [start, end): header, chunks in address order, terminator.
    void walkHeap(uint64_t start, uint64_t end) {
        emit(start, kHeapHeaderSize, region(RegionKind::heapHeader));
        const uint64_t terminator = end - kHeapTerminatorSize;
        uint64_t chunk = start + kHeapHeaderSize;
        while (chunk < terminator) {
            // Chunks are read in address order, each header where the one
            // before ends: asking for the bytes a little ahead early keeps
            // the walk from waiting on memory at every chunk.
            __builtin_prefetch(bytes_ + std::min<uint64_t>(chunk + kReadAhead, terminator));
            uint32_t chunkSize = 0;
            if (chunkTiling(bytes_, chunk, terminator, chunkSize) != ChunkTiling::fits) break;
            const uint8_t first = bytes_[chunk];
            if (first & kFreeMark) {
                emit(chunk, chunkSize, region(RegionKind::freeSpace));
            } else {
                const uint32_t owner = ownerOf(uint32_t(chunk + kChunkHeaderSize));
                emit(chunk, chunkSize, owner);
                if (owner >= kFirstDatabaseRegion)
                    result_.regions[owner].overhead +=
                        kChunkHeaderSize + std::min<uint32_t>(first & 0x0F, chunkSize - kChunkHeaderSize);
            }
            chunk += chunkSize;
        }
        if (chunk < terminator) {
            // The chunks stop tiling the heap here.
            result_.followed = false;
            emit(chunk, terminator - chunk, kUnclaimed);
        }
        emit(terminator, kHeapTerminatorSize, region(RegionKind::heapTerminator));
    }

    // The token area's records and terminator, then its 0xFF fill, then the
    // pointer data at its top (everything from the first byte that is not
    // fill), as far as `piece` reaches. Worked out once per area.
    void emitTokenArea(const Area& area, const Piece& piece) {
        if (tokenParts_.empty()) {
            const uint64_t recordsEnd = storedRecordsEnd(bytes_, area.start, area.end);
            const uint8_t* data =
                std::find_if(bytes_ + recordsEnd, bytes_ + area.end, [](uint8_t b) { return b != 0xFF; });
            const uint64_t dataStart = uint64_t(data - bytes_);
            tokenParts_ = {{area.start, recordsEnd, Area::fixed, RegionKind::tokens},
                           {recordsEnd, dataStart, Area::fixed, RegionKind::tokenFree},
                           {dataStart, area.end, Area::fixed, RegionKind::tokens}};
        }
        for (const Area& part : tokenParts_) {
            const uint64_t from = std::max(part.start, piece.start), to = std::min(part.end, piece.end);
            if (from < to) emit(from, to - from, region(part.region));
        }
    }

    const RomImage& image_;
    const uint8_t* bytes_;
    const uint64_t size_;
    const ImageOutline& outline_;
    Attribution result_;
    ClaimList claims_;
    size_t nextClaim_ = 0;
    std::unordered_set<uint32_t> seenLists_;
    std::vector<Area> tokenParts_;  // the token area's three parts, once worked out
    SilentDiagnostics quiet_;
};

}  // namespace

const char* regionKindName(RegionKind kind) {
    switch (kind) {
    case RegionKind::cardHeader: return "card header";
    case RegionKind::storeHeader: return "store header";
    case RegionKind::ramBlockList: return "RAM block list";
    case RegionKind::heapList: return "heap list";
    case RegionKind::heapHeader: return "heap header";
    case RegionKind::directory: return "database directory";
    case RegionKind::freeSpace: return "free heap space";
    case RegionKind::heapTerminator: return "heap terminator";
    case RegionKind::tokens: return "ROM tokens";
    case RegionKind::tokenFree: return "token area free";
    case RegionKind::unclaimed: return "unclaimed";
    case RegionKind::unattributable: return "unattributable";
    case RegionKind::database: return "database";
    }
    return "";
}

Attribution attributeImage(const RomImage& image, const ImageOutline& outline) {
    return Attributor(image, outline).run();
}
