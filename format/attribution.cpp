// The attribution of every byte of an image to one region.
#include "format/attribution.h"

#include <algorithm>
#include <map>

#include "format/chunk_claims.h"
#include "format/headers.h"
#include "format/heap.h"

namespace {

constexpr uint32_t kUnclaimed = uint32_t(RegionKind::unclaimed);
constexpr uint32_t region(RegionKind kind) { return uint32_t(kind); }

// A fixed area of the image, [start, end) in buffer positions.
struct Area {
    enum Kind : uint8_t { fixed, heap, tokens };
    uint64_t start = 0;
    uint64_t end = 0;
    Kind kind = fixed;
    RegionKind region = RegionKind::unclaimed;  // of a fixed area
    uint32_t heapIndex = 0;                     // of a heap: its index in Rom::heaps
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
    Attributor(const Rom& rom, const ChunkClaims& claims)
        : rom_(rom), size_(rom.bytes.size()), claims_(claims), cursor_(claims) {}

    Attribution run() {
        result_.regions.reserve(kRegionKinds + rom_.databases.size());
        result_.regions.resize(kRegionKinds);
        for (uint32_t kind = 0; kind < kRegionKinds; ++kind) result_.regions[kind].kind = RegionKind(kind);
        addDatabaseRegions();
        if (!claims_.complete()) result_.followed = false;

        const std::vector<Area> areas = collectAreas();
        emitAreas(areas, settleAreas(areas));
        if (cursor_.strayClaims()) result_.followed = false;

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
    // One region per database, in the order the directory first names them,
    // with its entries in all its record lists.
    void addDatabaseRegions() {
        for (const Database& database : rom_.databases) {
            Region region;
            region.kind = RegionKind::database;
            region.name = database.name;
            region.type = database.type;
            region.creator = database.creator;
            region.isResource = database.isResource();
            for (const uint32_t list : database.records.lists) region.entries += rom_.lists[list].count;
            result_.regions.push_back(std::move(region));
        }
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

        const uint64_t ramListLength = std::max<uint64_t>(rom_.card.numRAMBlocks, 1) * kRamBlockEntrySize;
        if (rom_.ramBlockList.inside)
            fixedArea(rom_.ramBlockList.pos, ramListLength, RegionKind::ramBlockList);
        else
            result_.followed = false;

        if (rom_.heapListInside) {
            fixedArea(rom_.heapList.pos, kHeapListCountSize + uint64_t(rom_.heaps.size()) * kHeapListEntrySize,
                      RegionKind::heapList);
            for (uint32_t i = 0; i < rom_.heaps.size(); ++i) {
                const Heap& heap = rom_.heaps[i];
                if (heap.state == HeapState::found)
                    areas.push_back({heap.at.pos, uint64_t(heap.at.pos) + heap.size, Area::heap, RegionKind::unclaimed, i});
                else
                    result_.followed = false;
            }
        } else {
            result_.followed = false;
        }

        const TokenFacts& tokens = rom_.tokens;
        if (tokens.present && !tokens.start.inside)
            result_.followed = false;
        else if (tokens.present && tokens.size != 0)
            areas.push_back({tokens.start.pos, tokens.areaEnd(), Area::tokens});
        return areas;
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
                    emitHeap(rom_.heaps[area.heapIndex]);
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
    // the first claim on it.
    uint32_t ownerOf(uint32_t dataPos) {
        const size_t claim = cursor_.claimOn(dataPos);
        if (claim == ClaimCursor::npos) return kUnclaimed;
        const int32_t database = claims_.database(claim);
        return database == ChunkClaim::kDirectory ? region(RegionKind::directory)
                                                  : kFirstDatabaseRegion + uint32_t(database);
    }

    // A heap that kept every byte: header, chunks in address order, and the
    // terminator. A heap kept whole overlaps no heap before it in the list,
    // so the reader walked its chunks. Byte 0 with the free bit set makes a
    // chunk free space, whatever its other bits.
    void emitHeap(const Heap& heap) {
        emit(heap.at.pos, kHeapHeaderSize, region(RegionKind::heapHeader));
        for (const Chunk& chunk : heap.chunks) {
            if (chunk.mark & kFreeMark) {
                emit(chunk.pos, chunk.size, region(RegionKind::freeSpace));
                continue;
            }
            const uint32_t owner = ownerOf(chunk.dataPos());
            emit(chunk.pos, chunk.size, owner);
            if (owner >= kFirstDatabaseRegion)
                result_.regions[owner].overhead +=
                    kChunkHeaderSize + std::min<uint32_t>(chunk.mark & 0x0F, chunk.size - kChunkHeaderSize);
        }
        if (heap.walkEnd != WalkEnd::terminator) {
            // The chunks stop tiling the heap here.
            result_.followed = false;
            const uint32_t stop = heap.walkEnd == WalkEnd::notWalked ? heap.at.pos + kHeapHeaderSize : heap.walkStop;
            emit(stop, heap.terminatorPos - stop, kUnclaimed);
        }
        emit(heap.terminatorPos, kHeapTerminatorSize, region(RegionKind::heapTerminator));
    }

    // The token area's records and terminator, then its 0xFF fill, then the
    // pointer data at its top, as far as `piece` reaches.
    void emitTokenArea(const Area& area, const Piece& piece) {
        const uint64_t recordsEnd = rom_.tokens.recordsEnd(), dataStart = rom_.tokens.dataStart();
        const Area parts[] = {{area.start, recordsEnd, Area::fixed, RegionKind::tokens},
                              {recordsEnd, dataStart, Area::fixed, RegionKind::tokenFree},
                              {dataStart, area.end, Area::fixed, RegionKind::tokens}};
        for (const Area& part : parts) {
            const uint64_t from = std::max(part.start, piece.start), to = std::min(part.end, piece.end);
            if (from < to) emit(from, to - from, region(part.region));
        }
    }

    const Rom& rom_;
    const uint64_t size_;
    const ChunkClaims& claims_;
    ClaimCursor cursor_;
    Attribution result_;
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

Attribution attributeImage(const Rom& rom) {
    const ChunkClaims claims(rom);
    return Attributor(rom, claims).run();
}
