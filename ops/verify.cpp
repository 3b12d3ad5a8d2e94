// Verify: every rule of the image format that an image's own bytes let
// Glimber check, each problem reported on a line of its own, then a verdict.
//
// Only the image's bytes are judged, never the settings: options that follow
// the image on the command line change nothing here. The image is decoded by
// the reader; verify judges its facts. Every problem is reported, not only
// the first, as far as the image can be read without reading outside it;
// where a structure cannot be followed (a heap whose chunks stop tiling, a
// chain of lists that leaves the image or loops), what lies behind it is left
// unjudged rather than reported again and again.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/crc16.h"
#include "format/database.h"
#include "format/headers.h"
#include "format/heap.h"
#include "format/large_pages.h"
#include "format/reader.h"
#include "format/text.h"
#include "ops/operations.h"
#include "ops/verify.h"

namespace {

// Image positions of the card header and ROM store header fields that verify
// names as the place of a problem.
constexpr uint32_t kBlockListField = offsetof(CardHeader, blockListOffset);
constexpr uint32_t kReadOnlyParmsField = offsetof(CardHeader, readOnlyParmsOffset);
constexpr uint32_t kChecksumBytesField = offsetof(CardHeader, checksumBytes);
constexpr uint32_t kHeapListField = kCardHeaderSize + offsetof(RomStoreHeader, heapListOffset);
constexpr uint32_t kDatabaseDirField = kCardHeaderSize + offsetof(RomStoreHeader, databaseDirID);

// The problems found so far, each kept as it is found with its place and
// the database it concerns (while one is being judged).
class Problems {
public:
    explicit Problems(std::vector<Problem>& found) : found_(found) {}
    void setBase(uint32_t romBlockOffset) { base_ = romBlockOffset; }
    CardOffset offsetOf(uint64_t pos) const { return cardOffsetOf(base_, uint32_t(pos)); }
    // The name of the database that later lines concern, as its name field
    // holds it; nullptr for none.
    void setDatabase(const std::string_view* name) { database_ = name; }

    // `pos` is a position in the image.
    void at(VerifyCheck check, uint64_t pos, const char* format, ...) __attribute__((format(printf, 4, 5))) {
        char text[320];
        va_list args;
        va_start(args, format);
        const int length = std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        Problem problem;
        problem.check = check;
        problem.offset = offsetOf(pos);
        problem.fileOffset = pos;
        const size_t textLength = std::min(size_t(std::max(length, 0)), sizeof text - 1);
        if (database_) {
            problem.aboutDatabase = true;
            problem.database = *database_;
            problem.what.reserve(database_->size() + 4 + textLength);
            problem.what.append("'").append(*database_).append("': ");
        }
        problem.what.append(text, textLength);
        found_.push_back(std::move(problem));
    }

private:
    std::vector<Problem>& found_;
    const std::string_view* database_ = nullptr;
    uint32_t base_ = 0;
};

// While one lives, the lines reported name `database`.
class AboutDatabase {
public:
    AboutDatabase(Problems& problems, const std::string_view& name) : problems_(problems) {
        problems_.setDatabase(&name);
    }
    ~AboutDatabase() { problems_.setDatabase(nullptr); }
    AboutDatabase(const AboutDatabase&) = delete;
    AboutDatabase& operator=(const AboutDatabase&) = delete;

private:
    Problems& problems_;
};

// The chunks that verify keeps: of every heap it walks, those up to where it
// stopped judging that heap, as the reader holds them (not copied). Each has
// a flat index in address order, and the position of the field that named it
// first (0 while nothing has; no field lies at 0).
class KeptChunks {
public:
    static constexpr size_t npos = SIZE_MAX;

    void add(std::span<const Chunk> chunks) {
        if (!chunks.empty()) segments_.push_back({chunks, 0});
    }
    // Heaps need not lie in the order the heap list names them.
    void finish() {
        std::sort(segments_.begin(), segments_.end(),
                  [](const Segment& a, const Segment& b) { return a.chunks.front().pos < b.chunks.front().pos; });
        size_t first = 0;
        for (Segment& segment : segments_) {
            segment.first = first;
            first += segment.chunks.size();
        }
        claims_.reserve(largeTableRoom<uint32_t>(first));
        claims_.assign(first, 0);
    }
    size_t size() const { return claims_.size(); }
    const Chunk& operator[](size_t i) const {
        const Segment& segment = segmentOf(i);
        return segment.chunks[i - segment.first];
    }
    uint32_t claimedAt(size_t i) const { return claims_[i]; }
    void claim(size_t i, uint32_t field) { claims_[i] = field; }

    // The last chunk whose header lies at or before `pos`, or npos.
    size_t atOrBefore(uint64_t pos) const {
        auto next = std::upper_bound(segments_.begin(), segments_.end(), pos,
                                     [](uint64_t p, const Segment& s) { return p < s.chunks.front().pos; });
        if (next == segments_.begin()) return npos;
        const Segment& segment = *(next - 1);
        auto chunk = std::upper_bound(segment.chunks.begin(), segment.chunks.end(), pos,
                                      [](uint64_t p, const Chunk& c) { return p < c.pos; });
        return segment.first + size_t(chunk - segment.chunks.begin()) - 1;
    }

private:
    struct Segment {
        std::span<const Chunk> chunks;
        size_t first;  // flat index of its first chunk
    };
    const Segment& segmentOf(size_t i) const {
        if (segments_.size() == 1) return segments_.front();
        auto next = std::upper_bound(segments_.begin(), segments_.end(), i,
                                     [](size_t index, const Segment& s) { return index < s.first; });
        return *(next - 1);
    }

    std::vector<Segment> segments_;
    LargeTable<uint32_t> claims_;
};

// A stretch of the image that a structure takes, for the check that no two
// overlap.
struct Region {
    uint64_t start = 0;
    uint64_t end = 0;
    const char* name = "";
};

// A stretch of a heap whose chunks could not be followed: nothing that lies
// in it is judged.
struct Unjudged {
    uint64_t start = 0;
    uint64_t end = 0;
};

// What a field that names a place in a heap found there: a kept chunk in use
// (which may still have the wrong owner or a second name), a place that
// could not be judged, or a place where nothing named can lie.
struct Found {
    enum Kind { chunk, unjudged, wrong } kind;
    size_t holder;  // for a chunk in use: its flat index
    bool again;     // the chunk was claimed before, by another name
};

// What a field that names a place in a heap expects to find there.
struct Naming {
    uint32_t field;     // position of the field, where a problem with the name is reported
    const char* label;  // the field's name in messages
    bool atDataStart;   // it names the first byte of a chunk's data, not just a byte inside it
    uint8_t owner;      // the owner the chunk must have; 0 for either
};

// The bytes a list needs in the data of the chunk that holds it.
struct ListNeeds {
    const char* label;    // what the list is, in messages
    uint32_t countField;  // position of its entry count, where a problem with its size is reported
    uint32_t count;
    uint64_t start;       // position of the first byte it needs
    uint64_t bytes;
    bool exact;           // the chunk's data holds exactly these bytes
};

// Where a chain of lists is named: the field, and its name in messages.
struct ChainLink {
    uint32_t field;
    const char* label;
};

// What verify has judged so far, shared by its checks.
struct Judging {
    Judging(const Rom& rom, Problems& problems) : rom(rom), problems(problems) {}

    const Rom& rom;
    Problems& problems;
    KeptChunks chunks;
    std::vector<Unjudged> unjudged;
    std::vector<Region> regions;
    // False once a list or entry was not followed: chunks that nothing names
    // are reported only when every name is known.
    bool namesComplete = true;
    std::unordered_set<uint32_t> followedDatabases;  // header positions
    std::unordered_set<uint32_t> followedLists;      // list header positions
    // The first database followed of each name, by its header position. The
    // device finds a database by its name: of two, it sees only one.
    std::unordered_map<std::string_view, uint32_t> firstOfName;
    size_t lastNamed = 0;  // flat index of the chunk whose data a name found last

    uint64_t size() const { return rom.bytes.size(); }
    // A CardOffset as a position in the image, 64 bits wide so that nothing
    // added to it wraps.
    uint64_t positionOf(CardOffset offset) const { return imagePtr(rom.romBlockOffset, offset); }
    uint8_t byteAt(uint64_t pos) const { return rom.range(pos, 1)[0]; }
    unsigned long shown(uint64_t pos) const { return problems.offsetOf(pos); }
};

// ---- Card header ------------------------------------------------------------

void checkCardFields(Judging& judging) {
    const Rom& rom = judging.rom;
    Problems& problems = judging.problems;
    if (rom.card.signature != kCardSignature)
        problems.at(VerifyCheck::cardSignature, kCardSignaturePos, "card header signature is 0x%08lX, not 0xFEEDBEEF",
                    (unsigned long)rom.card.signature);
    if (rom.card.hdrVersion < kMinHdrVersion || rom.card.hdrVersion > kMaxHdrVersion)
        problems.at(VerifyCheck::headerVersion, kHdrVersionPos, "hdrVersion is %u, not 1 to 5", unsigned(rom.card.hdrVersion));
    judging.regions.push_back({0, kHeadersSize, "card and ROM store headers"});

    // The loader reads the first entry even when numRAMBlocks is 0.
    // numRAMBlocks is copied out of the packed header before std::max binds
    // a reference to it.
    const uint16_t ramBlocks = rom.card.numRAMBlocks;
    const uint32_t entries = std::max<uint16_t>(ramBlocks, 1);
    if (!rom.ramBlockList.inside)
        problems.at(VerifyCheck::ramBlockListOutside, kBlockListField, "RAM block list at 0x%08lX (%u entries) lies outside the image",
                    (unsigned long)rom.card.blockListOffset, unsigned(entries));
    else
        judging.regions.push_back({rom.ramBlockList.pos, rom.ramBlockList.pos + uint64_t(entries) * kRamBlockEntrySize,
                                   "RAM block list"});
}

// The token area takes the rest of the image, in every header version, as
// Glimber loads and patches it; its records are read from version 2 on, as
// the loader reads them. An area in front of the card header belongs to a
// big ROM and is not judged.
void checkTokenAreaPlace(Judging& judging) {
    const Rom& rom = judging.rom;
    const CardOffset area = rom.card.readOnlyParmsOffset;
    if (area == 0 || area <= rom.romBlockOffset) return;
    if (!rom.tokens.present || rom.tokens.size == 0)
        judging.problems.at(VerifyCheck::tokenAreaOutside, kReadOnlyParmsField, "token area at 0x%08lX lies outside the image", (unsigned long)area);
    else
        judging.regions.push_back({rom.tokens.start.pos, judging.size(), "token area"});
}

// The checksum fields have a meaning from header version 2 on: the range,
// then the value over it.
void checkChecksum(Judging& judging) {
    const CardHeader& card = judging.rom.card;
    if (card.hdrVersion < 2) return;
    const uint32_t range = card.checksumBytes;
    if (range != 0 && (range < kChecksumRangeMin || range > judging.size())) {
        judging.problems.at(VerifyCheck::checksumRange, kChecksumBytesField,
                            "checksumBytes 0x%08lX is neither 0 nor between 0x%02lX and the image size 0x%08lX",
                            (unsigned long)range, (unsigned long)kChecksumRangeMin, (unsigned long)judging.size());
        return;
    }
    if (range == 0) return;
    // Taken by the reader when it was asked to (readToVerify), else here.
    const std::optional<uint16_t> taken = judging.rom.checksum;
    const uint16_t computed = taken ? *taken : imageChecksum(judging.rom.range(0, range).data(), range);
    if (card.checksumValue != computed)
        judging.problems.at(VerifyCheck::checksumValue, kChecksumValuePos, "checksumValue is 0x%04X, but the first 0x%08lX bytes give 0x%04X",
                            unsigned(card.checksumValue), (unsigned long)range, unsigned(computed));
}

// ---- Chunks of a heap -------------------------------------------------------

// Reports a chunk header problem at `pos` that ends the judging of a heap at
// `stop`.
void walkEnds(Judging& judging, VerifyCheck check, uint64_t pos, uint64_t stop, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void walkEnds(Judging& judging, VerifyCheck check, uint64_t pos, uint64_t stop, const char* format, ...) {
    char what[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(what, sizeof what, format, args);
    va_end(args);
    judging.problems.at(check, pos, "%s; chunks from 0x%08lX on are not checked", what, judging.shown(stop));
}

// A chunk header that tiles the heap but is malformed otherwise.
void reportShape(Judging& judging, const Chunk& chunk, uint64_t stop) {
    switch (chunk.shape) {
    case ChunkShape::free:
    case ChunkShape::inUse: return;
    case ChunkShape::badSizeAdjust:
        return walkEnds(judging, VerifyCheck::chunkMark, chunk.pos, stop,
                        "chunk header byte 0 is 0x%02X: neither a sizeAdjust of 0 or 1 nor the free mark 0x80",
                        unsigned(chunk.mark));
    case ChunkShape::oddSize:
        return walkEnds(judging, VerifyCheck::chunkOddSize, chunk.pos, stop, "chunk in use has an odd size, 0x%lX", (unsigned long)chunk.size);
    case ChunkShape::badOwnerMark:
        return walkEnds(judging, VerifyCheck::chunkOwnerMark, chunk.pos + kChunkOwnerField, stop, "chunk header byte 4 is 0x%02X, not 0xF1 or 0xF2",
                        unsigned(chunk.tail >> 24));
    case ChunkShape::lowBytes:
        return walkEnds(judging, VerifyCheck::chunkLowBytes, chunk.pos + kChunkOwnerField + 1, stop,
                        "chunk header bytes 5 to 7 are 0x%06lX, not zero", (unsigned long)(chunk.tail & 0x00FFFFFF));
    }
}

// A chunk header that does not tile the heap, where the reader's walk ended.
void reportTiling(Judging& judging, const Heap& heap, uint64_t stop) {
    const unsigned long terminator = judging.shown(heap.terminatorPos);
    switch (heap.walkEnd) {
    case WalkEnd::notWalked:
    case WalkEnd::terminator: return;
    case WalkEnd::headerCut:
        return walkEnds(judging, VerifyCheck::chunkHeaderCut, heap.walkStop, stop, "chunk header runs into the heap terminator at 0x%08lX",
                        terminator);
    case WalkEnd::belowHeaderSize:
        return walkEnds(judging, VerifyCheck::chunkTooSmall, heap.walkStop, stop, "chunkSize 0x%lX is below 8, the size of a chunk header",
                        (unsigned long)heap.walkStopSize);
    case WalkEnd::pastTerminator:
        return walkEnds(judging, VerifyCheck::chunkPastTerminator, heap.walkStop, stop, "chunk of 0x%lX bytes runs past the heap terminator at 0x%08lX",
                        (unsigned long)heap.walkStopSize, terminator);
    }
}

// The free chunk: the only one, its distance to the terminator right, and
// nothing written into it.
void checkFreeChunk(Judging& judging, const Chunk& chunk, const Heap& heap, const Chunk*& free) {
    Problems& problems = judging.problems;
    if (free)
        problems.at(VerifyCheck::freeChunkSecond, chunk.pos, "second free chunk; the first is at 0x%08lX", judging.shown(free->pos));
    else
        free = &chunk;
    // The halving rounds down, as it does when the chunk is made.
    const uint32_t stored = chunk.tail;
    if (stored != (heap.terminatorPos - chunk.pos) / 2)
        problems.at(VerifyCheck::freeChunkTerminatorOffset, chunk.pos + kTerminatorOffsetField,
                    "terminatorOffset 0x%lX names 0x%08lX, not the heap terminator at 0x%08lX", (unsigned long)stored,
                    judging.shown(chunk.pos + 2 * uint64_t(stored)), judging.shown(heap.terminatorPos));
    const std::span<const uint8_t> data = judging.rom.range(chunk.dataPos(), chunk.size - kChunkHeaderSize);
    const auto written = std::find_if(data.begin(), data.end(), [](uint8_t b) { return b != 0; });
    if (written != data.end())
        problems.at(VerifyCheck::freeChunkWritten, chunk.dataPos() + uint64_t(written - data.begin()),
                    "byte 0x%02X in the free chunk at 0x%08lX is not zero", unsigned(*written),
                    judging.shown(chunk.pos));
}

// What a chunk whose size is known to be right holds.
void checkChunkContents(Judging& judging, const Chunk& chunk, const Heap& heap, const Chunk*& free) {
    if (chunk.isFree()) return checkFreeChunk(judging, chunk, heap, free);
    if (chunk.mark != 1) return;
    if (chunk.size == kChunkHeaderSize) {
        judging.problems.at(VerifyCheck::chunkNoDataByte, chunk.pos, "chunk of 8 bytes has a sizeAdjust of 1, but no data byte");
        return;
    }
    const uint64_t pad = chunk.end() - 1;
    if (chunk.lastByte != 0)
        judging.problems.at(VerifyCheck::chunkPadByte, pad, "pad byte of the chunk at 0x%08lX is 0x%02X, not zero", judging.shown(chunk.pos),
                            unsigned(chunk.lastByte));
}

// The chunks of a walked heap, in order. A chunk's contents are judged once
// the next chunk header (or the terminator) shows that its size is right.
// At the first header that is malformed or does not tile, judging ends: that
// header makes every later chunk doubtful, and the chunk before it too, whose
// size may be what is wrong; the rest of the heap is left unjudged.
void checkChunks(Judging& judging, const Heap& heap) {
    const LargeTable<Chunk>& chunks = heap.chunks;
    const uint64_t heapEnd = uint64_t(heap.terminatorPos) + kHeapTerminatorSize;
    const Chunk* free = nullptr;
    size_t k = 0;
    for (; k < chunks.size() && (chunks[k].shape == ChunkShape::free || chunks[k].shape == ChunkShape::inUse); ++k)
        if (k > 0) checkChunkContents(judging, chunks[k - 1], heap, free);
    if (k < chunks.size() || heap.walkEnd != WalkEnd::terminator) {
        const uint64_t stop = k > 0 ? chunks[k - 1].pos : k < chunks.size() ? chunks[k].pos : heap.walkStop;
        if (k < chunks.size())
            reportShape(judging, chunks[k], stop);
        else
            reportTiling(judging, heap, stop);
        judging.chunks.add(std::span<const Chunk>(chunks).first(k > 0 ? k - 1 : 0));
        judging.unjudged.push_back({stop, heapEnd});
        return;
    }
    if (k > 0) checkChunkContents(judging, chunks[k - 1], heap, free);
    judging.chunks.add(chunks);

    const uint64_t named = heap.at.pos + 2 * uint64_t(heap.firstFree);
    if (!free)
        judging.problems.at(VerifyCheck::heapNoFreeChunk, heap.at.pos + kFirstFreeField, "heap has no free chunk");
    else if (named != free->pos)
        judging.problems.at(VerifyCheck::heapFirstFree, heap.at.pos + kFirstFreeField, "firstFree 0x%lX names 0x%08lX, but the free chunk is at 0x%08lX",
                            (unsigned long)heap.firstFree, judging.shown(named), judging.shown(free->pos));
}

// ---- ROM store header, heap list and heaps ----------------------------------

// The heap that a heap list entry names: its header and terminator, then its
// chunks. False when its place or size is in doubt, so that where it lies is
// not known: a terminator that is not there says its size is wrong.
bool checkHeap(Judging& judging, const Heap& heap) {
    Problems& problems = judging.problems;
    if (heap.state == HeapState::outside) {
        problems.at(VerifyCheck::heapOutside, heap.listEntryPos, "heap at 0x%08lX lies outside the image", (unsigned long)heap.at.at);
        return false;
    }
    if (heap.flags != kHeapFlags)
        problems.at(VerifyCheck::heapFlags, heap.at.pos + kHeapFlagsField, "heapFlags are 0x%04X, not 0x4001", unsigned(heap.flags));
    if (heap.state == HeapState::sizeTooSmall) {
        problems.at(VerifyCheck::heapTooSmall, heap.at.pos + kHeapSizeField, "heapSize 0x%lX is below 0x%lX, the size of an empty heap",
                    (unsigned long)heap.size, (unsigned long)kMinHeapSize);
        return false;
    }
    if (heap.state == HeapState::sizePastImage) {
        problems.at(VerifyCheck::heapPastImageEnd, heap.at.pos + kHeapSizeField, "heapSize 0x%lX runs past the end of the image",
                    (unsigned long)heap.size);
        return false;
    }
    if (heap.terminatorValue != 0) {
        problems.at(VerifyCheck::heapTerminator, heap.terminatorPos, "heap terminator is 0x%08lX, not 4 zero bytes (heapSize 0x%lX)",
                    (unsigned long)heap.terminatorValue, (unsigned long)heap.size);
        return false;
    }
    const uint64_t start = heap.at.pos, end = start + heap.size;
    judging.regions.push_back({start, end, "ROM heap"});
    // A heap that overlaps one walked before (the overlap is reported with
    // the others) is not walked by the reader, nor judged here.
    if (heap.walkEnd == WalkEnd::notWalked)
        judging.unjudged.push_back({start, end});
    else
        checkChunks(judging, heap);
    return true;
}

// The heap list and every heap it names, up to its first entry that names
// no heap it can find: behind that one the count itself is in doubt. When a
// heap cannot be found, anything may lie in it: nothing outside the chunks
// that were found is judged then.
void checkHeapList(Judging& judging) {
    const Rom& rom = judging.rom;
    bool found = rom.heapListInside;
    if (!found) {
        judging.problems.at(VerifyCheck::heapListOutside, kHeapListField, "heap list at 0x%08lX lies outside the image",
                            (unsigned long)rom.store.heapListOffset);
    } else {
        const uint64_t list = rom.heapList.pos;
        judging.regions.push_back(
            {list, list + kHeapListCountSize + kHeapListEntrySize * uint64_t(rom.heaps.size()), "heap list"});
        for (const Heap& heap : rom.heaps)
            if (!(found = checkHeap(judging, heap))) break;
    }
    if (!found) judging.unjudged.push_back({0, judging.size()});
}

// Sorted and merged, so that a position lies in at most one stretch.
void mergeUnjudged(std::vector<Unjudged>& unjudged) {
    std::sort(unjudged.begin(), unjudged.end(), [](const Unjudged& a, const Unjudged& b) { return a.start < b.start; });
    std::vector<Unjudged> merged;
    for (const Unjudged& u : unjudged) {
        if (!merged.empty() && u.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, u.end);
        else
            merged.push_back(u);
    }
    unjudged.swap(merged);
}

// No two of the headers, lists, heaps and token area share a byte.
void checkOverlaps(Judging& judging) {
    std::vector<Region>& regions = judging.regions;
    std::stable_sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.start < b.start; });
    const Region* widest = nullptr;
    for (const Region& region : regions) {
        if (widest && region.start < widest->end)
            judging.problems.at(VerifyCheck::overlap, region.start, "%s overlaps the %s at 0x%08lX", region.name, widest->name,
                                judging.shown(widest->start));
        if (!widest || region.end > widest->end) widest = &region;
    }
}

void checkStore(Judging& judging) {
    const uint32_t signature = judging.rom.store.signature;
    if (signature != kStoreSignature)
        judging.problems.at(VerifyCheck::storeSignature, kStoreSignaturePos, "ROM store header signature is 0x%08lX, not 0xFEEDFACE",
                            (unsigned long)signature);
    checkHeapList(judging);
    judging.chunks.finish();
    mergeUnjudged(judging.unjudged);
    checkOverlaps(judging);
}

// ---- Names of chunks --------------------------------------------------------

// The kept chunk that holds position `pos`, or npos.
size_t chunkAt(const KeptChunks& chunks, uint64_t pos) {
    const size_t i = chunks.atOrBefore(pos);
    if (i == KeptChunks::npos || pos >= chunks[i].end()) return KeptChunks::npos;
    return i;
}

// The kept chunk whose data starts at `pos`, or npos. Names mostly come in
// the order the chunks were made, so the chunk after the one named last is
// tried before the table is searched.
size_t chunkWithDataAt(const KeptChunks& chunks, uint64_t pos, size_t& lastNamed) {
    if (pos < kChunkHeaderSize) return KeptChunks::npos;
    const uint64_t header = pos - kChunkHeaderSize;
    size_t i = lastNamed + 1;
    if (i >= chunks.size() || chunks[i].pos != header) {
        i = chunks.atOrBefore(header);
        if (i == KeptChunks::npos || chunks[i].pos != header) return KeptChunks::npos;
    }
    lastNamed = i;
    return i;
}

bool isUnjudged(const Judging& judging, uint64_t pos) {
    auto next = std::upper_bound(judging.unjudged.begin(), judging.unjudged.end(), pos,
                                 [](uint64_t p, const Unjudged& u) { return p < u.start; });
    return next != judging.unjudged.begin() && pos < (next - 1)->end;
}

Found wrong(Judging& judging) {
    judging.namesComplete = false;
    return {Found::wrong, 0, false};
}

// Checks that `offset`, named by a field, lies where the naming expects it,
// and claims the chunk there. A name that is wrong was meant for something
// else, which is then not known: so is every name of a chunk claimed twice.
Found claim(Judging& judging, CardOffset offset, const Naming& naming) {
    KeptChunks& chunks = judging.chunks;
    Problems& problems = judging.problems;
    const uint64_t pos = judging.positionOf(offset);
    const unsigned long shown = offset;
    // The data of a chunk with no data bytes starts where the next chunk
    // does: a name of a chunk's data is looked for by its header first.
    size_t i = naming.atDataStart ? chunkWithDataAt(chunks, pos, judging.lastNamed) : KeptChunks::npos;
    if (i == KeptChunks::npos && pos < judging.size()) i = chunkAt(chunks, pos);
    if (i == KeptChunks::npos && pos < judging.size() && isUnjudged(judging, pos)) return {Found::unjudged, 0, false};
    if (i == KeptChunks::npos) {
        problems.at(VerifyCheck::nameInNoChunk, naming.field, "%s 0x%08lX lies in no chunk in use", naming.label, shown);
        return wrong(judging);
    }
    const Chunk& chunk = chunks[i];
    if (chunk.isFree()) {
        problems.at(VerifyCheck::nameInFreeChunk, naming.field, "%s 0x%08lX lies in the free chunk", naming.label, shown);
        return wrong(judging);
    }
    if (naming.atDataStart ? pos != chunk.dataPos() : pos < chunk.dataPos()) {
        problems.at(VerifyCheck::nameNotDataStart, naming.field, "%s 0x%08lX is not the start of the data of the chunk at 0x%08lX", naming.label,
                    shown, judging.shown(chunk.pos));
        return wrong(judging);
    }
    if (naming.owner != 0 && chunk.owner() != naming.owner)
        problems.at(VerifyCheck::nameWrongOwner, naming.field, "%s 0x%08lX lies in a chunk of owner %u, not %u", naming.label, shown,
                    unsigned(chunk.owner()), unsigned(naming.owner));
    const uint32_t claimedAt = chunks.claimedAt(i);
    if (claimedAt != 0) {
        judging.namesComplete = false;
        problems.at(VerifyCheck::nameTwice, naming.field, "%s 0x%08lX lies in the chunk at 0x%08lX, which 0x%08lX names already",
                    naming.label, shown, judging.shown(chunk.pos), judging.shown(claimedAt));
    } else {
        chunks.claim(i, naming.field);
    }
    return {Found::chunk, i, claimedAt != 0};
}

// Where the data of a kept chunk in use ends. A pad byte that is not zero
// (reported with the chunk's contents) counts as data: the chunk's
// sizeAdjust is in doubt then, not the length it holds.
uint64_t dataEnd(const Chunk& chunk) {
    const bool padded = chunk.mark == 1 && chunk.size > kChunkHeaderSize && chunk.lastByte == 0;
    return chunk.end() - (padded ? 1 : 0);
}

// How many entries of a list are followed: all of them when the list lies in
// a chunk of the right size or in a place that could not be judged; none
// when it lies where no list can, in a chunk that another name holds, or in
// a chunk whose size does not fit its count (then the count, or what the
// list is, is in doubt).
uint32_t entriesToFollow(Judging& judging, const ListNeeds& list, const Found& found) {
    bool follow = found.kind == Found::unjudged;
    if (found.kind == Found::chunk && !found.again) {
        const Chunk& chunk = judging.chunks[found.holder];
        const uint64_t holds = dataEnd(chunk) - list.start;  // the claim put start inside the data
        follow = list.exact ? holds == list.bytes : holds >= list.bytes;
        if (!follow && list.exact)
            judging.problems.at(VerifyCheck::listChunkSize, list.countField,
                                "%s of %u entries needs 0x%lX bytes of chunk data, but the chunk at 0x%08lX holds 0x%lX",
                                list.label, unsigned(list.count), (unsigned long)list.bytes,
                                judging.shown(chunk.pos), (unsigned long)holds);
        else if (!follow)
            judging.problems.at(VerifyCheck::listPastChunkData, list.countField,
                                "%s of %u entries runs past the end of the data of the chunk at 0x%08lX", list.label,
                                unsigned(list.count), judging.shown(chunk.pos));
    }
    if (!follow) judging.namesComplete = false;
    return follow ? list.count : 0;
}

// ---- Chains of lists --------------------------------------------------------

// Reports why a chain stops at the list at `offset`, named at `link`.
int chainFault(Judging& judging, ListFault fault, const ChainLink& link, CardOffset offset) {
    judging.namesComplete = false;
    if (fault == ListFault::loop)
        judging.problems.at(VerifyCheck::chainLoop, link.field, "%s 0x%08lX is reached twice: the chain loops", link.label,
                            (unsigned long)offset);
    else
        judging.problems.at(VerifyCheck::chainOutside, link.field, "%s 0x%08lX: the list lies outside the image", link.label,
                            (unsigned long)offset);
    return 1;
}

// Follows the chain of lists from `first`, whose entries are `entrySize`
// bytes, over the reader's lists, in the order verify judges them: the
// directory's lists interleaved with the chains of the databases they name.
// A list met before on this chain ends it as a loop, one whose entries leave
// the image as outside; a list that another chain reached first is followed
// once only, so that no entry is judged twice and the work stays linear in
// the image's size. `visit(list, link)` judges a list and returns non-zero
// to end the chain; `link` is where the list was named.
template <typename Visit>
void followChain(Judging& judging, CardOffset first, uint32_t entrySize, ChainLink link, Visit&& visit) {
    const Rom& rom = judging.rom;
    std::unordered_set<uint32_t> visited;
    for (CardOffset offset = first;;) {
        const RecordList list = rom.listAt(offset);
        if (!list.header.inside) return void(chainFault(judging, ListFault::outside, link, offset));
        if (!visited.insert(list.header.pos).second) return void(chainFault(judging, ListFault::loop, link, offset));
        if (!contains(judging.size(), list.entriesPos, uint64_t(list.count) * entrySize))
            return void(chainFault(judging, ListFault::outside, link, offset));
        if (!judging.followedLists.insert(list.header.pos).second) {
            judging.namesComplete = false;
            return;
        }
        if (visit(list, link)) return;
        if (list.next == 0) return;
        link = {list.header.pos + kNextListField, "nextRecordListID"};
        offset = list.next;
    }
}

// ---- Databases --------------------------------------------------------------

// The record lists of a database and every block they name. The first list
// is named by nothing but its place behind the header; the header chunk
// holds the header, that list and the two bytes behind it.
void checkRecordLists(Judging& judging, const Database& database, const Found& headerFound) {
    const uint32_t entrySize = entrySizeOf(database.isResource());
    const uint32_t firstList = database.header.pos + kDatabaseHeaderSize;
    followChain(judging, judging.problems.offsetOf(firstList), entrySize, {firstList, "record list"},
                [&](const RecordList& list, const ChainLink& link) {
                    const bool first = list.header.pos == firstList;
                    const Found found = first ? headerFound
                                              : claim(judging, list.header.at, {link.field, "nextRecordListID", false, 0});
                    const uint64_t bytes = uint64_t(list.count) * entrySize;
                    const uint32_t countField = list.header.pos + kListCountField;
                    const ListNeeds needs =
                        first ? ListNeeds{"database header with a record list", countField, list.count,
                                          database.header.pos, kDatabaseFileHeaderSize + bytes + kEntryListPad, true}
                              : ListNeeds{"record list", countField, list.count, list.header.pos,
                                          kRecordListHeaderSize + bytes, false};
                    const uint32_t count = entriesToFollow(judging, needs, found);
                    for (uint32_t i = 0; i < count; ++i) {
                        const CardOffset dataID = judging.rom.idAt(list, i, entrySize);
                        const uint32_t at = list.entriesPos + i * entrySize + dataIDField(database.isResource());
                        if (dataID != 0) claim(judging, dataID, {at, "dataID", true, kOwnerData});
                    }
                    return found.kind == Found::wrong ? 1 : 0;
                });
}

// The database that a directory entry names: its header chunk, its blocks
// and record lists. False when its header is not where a header can lie, so
// that nothing of it is followed.
bool checkDatabase(Judging& judging, const DirectoryEntry& entry) {
    if (entry.database < 0) {
        judging.problems.at(VerifyCheck::databaseOutside, entry.pos, "database ID 0x%08lX: the database header lies outside the image",
                            (unsigned long)entry.databaseID);
        judging.namesComplete = false;
        return false;
    }
    const Database& database = judging.rom.databases[size_t(entry.database)];
    const AboutDatabase about(judging.problems, database.name);
    const Found found = claim(judging, entry.databaseID, {entry.pos, "database ID", true, kOwnerHeader});
    if (found.kind == Found::wrong) return false;
    // A database named twice is followed once.
    if (found.again || !judging.followedDatabases.insert(database.header.pos).second) return true;
    const uint32_t header = database.header.pos;
    const auto [first, isFirst] = judging.firstOfName.try_emplace(database.name, header);
    if (!isFirst)
        judging.problems.at(VerifyCheck::databaseNameTwice, header,
                            "a database of this name comes first in the directory, its header at 0x%08lX; "
                            "the device finds only that one",
                            judging.shown(first->second));
    if (database.appInfoID != 0)
        claim(judging, database.appInfoID, {header + kDbAppInfoID, "appInfoID", true, kOwnerData});
    if (database.sortInfoID != 0)
        claim(judging, database.sortInfoID, {header + kDbSortInfoID, "sortInfoID", true, kOwnerData});
    checkRecordLists(judging, database, found);
    return true;
}

// The database before in directory order, once there is one.
struct Previous {
    bool present = false;
    DirectoryKey key;
    CardOffset databaseID = 0;
};

// The databases of one list of the directory, and the directory's order.
void checkDirectoryEntries(Judging& judging, const RecordList& list, uint32_t count, Previous& previous) {
    // The directory's lists that verify follows are read by the reader's
    // directory chain, which is read first and whole.
    const std::span<const DirectoryEntry> entries = judging.rom.directoryEntriesOf(list);
    for (uint32_t i = 0; i < count && i < entries.size(); ++i) {
        const DirectoryEntry& entry = entries[i];
        if (!checkDatabase(judging, entry)) continue;
        const Database& database = judging.rom.databases[size_t(entry.database)];
        const DirectoryKey key{database.type, database.creator, database.version};
        if (previous.present && compareDirectoryKeys(previous.key, key) > 0) {
            const AboutDatabase about(judging.problems, database.name);
            judging.problems.at(VerifyCheck::directoryOrder, entry.pos,
                                "database 0x%08lX belongs before database 0x%08lX in the directory "
                                "(by type, creator and descending version)",
                                (unsigned long)entry.databaseID, (unsigned long)previous.databaseID);
        }
        previous = {true, key, entry.databaseID};
    }
}

// Chunks in use that no field names: each run of them side by side is one
// problem.
void reportUnnamedChunks(Judging& judging) {
    const KeptChunks& chunks = judging.chunks;
    const auto unnamed = [&](size_t i) { return chunks.claimedAt(i) == 0 && !chunks[i].isFree(); };
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (!unnamed(i)) continue;
        size_t last = i;
        while (last + 1 < chunks.size() && unnamed(last + 1) && chunks[last + 1].pos == chunks[last].end()) ++last;
        if (last == i)
            judging.problems.at(VerifyCheck::unnamedChunk, chunks[i].pos, "chunk in use that nothing names");
        else
            judging.problems.at(VerifyCheck::unnamedChunk, chunks[i].pos, "%lu chunks in use, the last at 0x%08lX, that nothing names",
                                (unsigned long)(last - i + 1), judging.shown(chunks[last].pos));
        i = last;
    }
}

// The directory's chain of lists, every database it names, and the
// directory's order. A list that lies where no list can lie is not followed,
// nor is the rest of its chain.
void checkDirectory(Judging& judging) {
    const CardOffset start = judging.rom.store.databaseDirID;
    Previous previous;
    bool first = true;  // the list the header names, not a list a list names
    followChain(judging, start, kDirectoryEntrySize, {kDatabaseDirField, "databaseDirID"},
                [&](const RecordList& list, const ChainLink& link) {
                    const Found found = claim(judging, list.header.at,
                                              {link.field, link.label, first, first ? kOwnerHeader : uint8_t(0)});
                    const uint32_t count = entriesToFollow(
                        judging,
                        {"database directory", list.header.pos + kListCountField, list.count, list.header.pos,
                         kRecordListHeaderSize + uint64_t(list.count) * kDirectoryEntrySize, first},
                        found);
                    checkDirectoryEntries(judging, list, count, previous);
                    first = false;
                    return found.kind == Found::wrong ? 1 : 0;
                });
    if (judging.namesComplete) reportUnnamedChunks(judging);
}

// ---- Token area -------------------------------------------------------------

// The records from the area's start to the terminator, inside the area
// (which ends with the image). A pointer record cannot be told from an
// inline record of four bytes; a four-byte record whose address, with the
// card base the loader finds, names a byte of the area is taken for a
// pointer and must name data behind the terminator.
void checkTokens(Judging& judging) {
    const Rom& rom = judging.rom;
    const TokenFacts& tokens = rom.tokens;
    if (!tokens.recordsRead) return;
    for (const Token& token : tokens.tokens) {
        const uint64_t pad = uint64_t(token.dataPos) + token.length;
        if (token.next > pad && pad < judging.size() && judging.byteAt(pad) != 0xFF)
            judging.problems.at(VerifyCheck::tokenPadByte, pad, "pad byte behind token data is 0x%02X, not 0xFF", unsigned(judging.byteAt(pad)));
    }
    if (tokens.end != TokenRecord::terminator) {
        judging.problems.at(VerifyCheck::tokenTerminator, tokens.endPos,
                            "token record runs past the end of the image without the terminator FF FF FF FF");
        return;
    }
    const uint64_t dataStart = uint64_t(tokens.endPos) + kTokenTerminatorSize;
    for (const Token& token : tokens.tokens) {
        if (token.length != kTokenAddressSize) continue;
        const uint64_t target = judging.positionOf(token.address - rom.placement.cardBase);
        if (target >= tokens.start.pos && target < dataStart)
            judging.problems.at(VerifyCheck::tokenAddress, token.dataPos, "token address 0x%08lX names the token records, not data behind them",
                                (unsigned long)token.address);
    }
}

// Every check, in the order its problems are reported.
void judge(const Rom& rom, Problems& problems) {
    if (!rom.headersRead) {
        problems.at(VerifyCheck::imageTooSmall, 0, "image of 0x%lX bytes is too small for the card and ROM store headers",
                    (unsigned long)rom.bytes.size());
        return;
    }
    problems.setBase(rom.romBlockOffset);
    Judging judging(rom, problems);
    checkCardFields(judging);
    checkTokenAreaPlace(judging);
    checkChecksum(judging);
    checkStore(judging);
    checkDirectory(judging);
    checkTokens(judging);
}

}  // namespace

Rom readToVerify(std::span<const uint8_t> image) {
    ReadScope scope;
    scope.checksum = true;
    return readRom(image, scope);
}

void verifyRom(const Rom& rom, std::vector<Problem>& found) {
    Problems problems(found);
    judge(rom, problems);
}

void appendProblemLine(std::string& line, const Problem& problem, std::string_view image) {
    char offset[16];
    const int length = std::snprintf(offset, sizeof offset, "0x%08lX", (unsigned long)problem.offset);
    line.append(image).append(": ").append(offset, size_t(length)).append(": ");
    appendEscapedText(line, problem.what);
}

int verifyImage(const RomImage& image, const char* path, Diagnostics& diag) {
    std::vector<Problem> problems;
    int status = 0;
    try {
        verifyRom(readToVerify(std::span<const uint8_t>(image.data.data(), image.data.size())), problems);
    } catch (const std::bad_alloc&) {
        status = 1;
    }
    // Each line is built in one buffer, kept from line to line.
    const std::string name = escapedText(path);
    std::string line;
    for (const Problem& problem : problems) {
        line.assign(1, '\n');
        appendProblemLine(line, problem, name);
        diag.text(line);
    }
    if (status) {
        diag.text("\nERROR: Out of memory");
        return status;
    }
    const size_t count = problems.size();
    if (count == 0) {
        diag.report("\n%s: sound", name.c_str());
        return 0;
    }
    diag.report("\n%s: %zu problem%s", name.c_str(), count, count == 1 ? "" : "s");
    return 1;
}
