// Verify: every rule of the image format that an image's own bytes let
// Glimber check, each problem reported on a line of its own, then a verdict.
//
// Only the image's bytes are judged, never the settings: options that follow
// the image on the command line change nothing here. Every problem is
// reported, not only the first, as far as the image can be read without
// reading outside it; where a structure cannot be followed (a heap whose
// chunks stop tiling, a chain of lists that leaves the image or loops), what
// lies behind it is left unjudged rather than reported again and again.
#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "format/crc16.h"
#include "format/database.h"
#include "format/headers.h"
#include "format/heap.h"
#include "format/lists.h"
#include "format/text.h"
#include "format/token_area.h"
#include "ops/load.h"
#include "ops/operations.h"

namespace {

// Image offsets of the card header and ROM store header fields that verify
// names as the place of a problem.
constexpr uint32_t kBlockListField = offsetof(CardHeader, blockListOffset);
constexpr uint32_t kReadOnlyParmsField = offsetof(CardHeader, readOnlyParmsOffset);
constexpr uint32_t kChecksumBytesField = offsetof(CardHeader, checksumBytes);
constexpr uint32_t kHeapListField = kCardHeaderSize + offsetof(RomStoreHeader, heapListOffset);
constexpr uint32_t kDatabaseDirField = kCardHeaderSize + offsetof(RomStoreHeader, databaseDirID);
constexpr uint8_t kInUseOwnerMark = 0xF0;

// The problems found so far, each reported as it is found: one line naming
// the image, the CardOffset of the place and what is wrong there.
class Problems {
public:
    Problems(Diagnostics& diag, const char* path) : diag_(diag), path_(escapedText(path)) {}
    void setBase(uint32_t romBlockOffset) { base_ = romBlockOffset; }
    CardOffset offsetOf(uint64_t pos) const { return cardOffsetOf(base_, uint32_t(pos)); }
    unsigned count() const { return count_; }

    // `pos` is a position in the image buffer.
    void at(uint64_t pos, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        char what[320];
        va_list args;
        va_start(args, format);
        std::vsnprintf(what, sizeof what, format, args);
        va_end(args);
        diag_.report("\n%s: 0x%08lX: %s", path_.c_str(), (unsigned long)offsetOf(pos), escapedText(what).c_str());
        ++count_;
    }

private:
    Diagnostics& diag_;
    std::string path_;  // escaped for printing
    uint32_t base_ = 0;
    unsigned count_ = 0;
};

// The chunks of every heap whose headers passed the checks, in the order
// they lie: per chunk the position of its header, its size, its owner (0 for
// the free chunk), whether its last byte is a pad byte, and the position of
// the field that named it first (0 while nothing has; no field lies at 0).
// A heap of small chunks has tens of thousands, looked up again by every
// name: the table keeps what the names need, so that they do not read the
// headers scattered over the image a second time, and it is a ByteBuffer, so
// that a large table comes in large pages, whose first touch costs far less
// than that of the many small pages a growing vector would touch.
class ChunkTable {
public:
    static constexpr size_t npos = SIZE_MAX;

    // Room for `count` chunks more, so that the table is not moved as it
    // grows; when memory is short it grows as it can.
    void reserve(size_t count) { bytes_.reserve(bytes_.size() + count * kEntry); }
    bool push(uint32_t pos, uint32_t size, uint8_t owner, bool padded) {
        uint8_t* entry = bytes_.extend(kEntry);
        if (!entry) return false;
        store32(entry, pos);
        store32(entry + kShapeField, (size & kChunkSizeMask) | uint32_t(owner) << kOwnerShift | (padded ? kPadded : 0));
        store32(entry + kClaimField, 0);
        return true;
    }
    void pop() { bytes_.resize(bytes_.size() - kEntry); }
    size_t size() const { return bytes_.size() / kEntry; }

    uint32_t pos(size_t i) const { return load32(entry(i)); }
    uint32_t chunkSize(size_t i) const { return shape(i) & kChunkSizeMask; }
    uint8_t owner(size_t i) const { return uint8_t(shape(i) >> kOwnerShift & 0x0F); }
    bool inUse(size_t i) const { return owner(i) != 0; }
    uint32_t dataStart(size_t i) const { return pos(i) + kChunkHeaderSize; }
    uint32_t dataEnd(size_t i) const { return pos(i) + chunkSize(i) - ((shape(i) & kPadded) != 0 ? 1 : 0); }
    uint32_t claimedAt(size_t i) const { return load32(entry(i) + kClaimField); }
    void claim(size_t i, uint32_t field) { store32(bytes_.data() + i * kEntry + kClaimField, field); }

    // The last chunk whose header lies at or before `pos`, or npos.
    size_t atOrBefore(uint64_t pos) const {
        size_t low = 0, high = size();  // the answer lies in [low - 1, high - 1]
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (this->pos(middle) <= pos)
                low = middle + 1;
            else
                high = middle;
        }
        return low == 0 ? npos : low - 1;
    }

    // Each heap's chunks are in order; heaps need not be.
    void sortByPosition() {
        size_t i = 1;
        while (i < size() && pos(i - 1) < pos(i)) ++i;
        if (i >= size()) return;
        std::vector<std::array<uint8_t, kEntry>> entries(size());
        for (i = 0; i < size(); ++i) std::copy(entry(i), entry(i) + kEntry, entries[i].begin());
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return load32(a.data()) < load32(b.data());
        });
        for (i = 0; i < size(); ++i) std::copy(entries[i].begin(), entries[i].end(), bytes_.data() + i * kEntry);
    }

private:
    static constexpr size_t kEntry = 12;
    static constexpr size_t kShapeField = 4, kClaimField = 8;
    static constexpr uint32_t kOwnerShift = 24, kPadded = 0x10000000;

    const uint8_t* entry(size_t i) const { return bytes_.data() + i * kEntry; }
    uint32_t shape(size_t i) const { return load32(entry(i) + kShapeField); }

    ByteBuffer bytes_;
};

// The free chunk of a heap, once the walk has met it.
struct FreeChunk {
    bool found = false;
    uint64_t pos = 0;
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
    size_t holder;    // for a chunk in use: its place in the chunk table
    bool again;       // the chunk was claimed before, by another name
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

class Verifier {
public:
    Verifier(const RomImage& image, Problems& problems)
        : image_(image), bytes_(image.data.data()), size_(image.data.size()), problems_(problems) {}

    // False when memory ran short before every check was made.
    bool run() {
        if (size_ < kHeadersSize) {
            problems_.at(0, "image of 0x%lX bytes is too small for the card and ROM store headers",
                         (unsigned long)size_);
            return true;
        }
        getCardHeader(bytes_, card_);
        const CardPlacement placement = placementOf(card_);
        base_ = placement.cardHdrOffset;
        cardBase_ = placement.cardBase;
        problems_.setBase(base_);

        checkCardHeader();
        checkChecksum();
        checkStore();
        if (memoryShort_) return false;
        checkDatabases();
        checkTokens();
        return true;
    }

private:
    const RomImage& image_;
    const uint8_t* bytes_;
    uint64_t size_;
    Problems& problems_;
    CardHeader card_{};
    uint32_t base_ = 0;
    uint32_t cardBase_ = 0;
    uint32_t checksumBytes_ = 0;
    bool hasTokenRecords_ = false;
    uint32_t tokenAreaPos_ = 0;
    ChunkTable chunks_;
    bool memoryShort_ = false;  // the chunk table could not grow
    std::vector<Unjudged> unjudged_;
    std::vector<Region> regions_;
    std::map<uint64_t, uint64_t> walkedHeaps_;  // start and end of every heap walked
    size_t lastNamed_ = 0;   // index of the chunk whose data a name found last
    uint64_t walkStop_ = 0;  // the first chunk left unchecked when the walk of a heap ends early
    // False once a list or entry was not followed: chunks that nothing names
    // are reported only when every name is known.
    bool namesComplete_ = true;
    std::unordered_set<uint32_t> followedDatabases_;  // header positions
    std::unordered_set<uint32_t> followedLists_;      // list header positions

    // A CardOffset as a position in the image buffer, 64 bits wide so that
    // nothing added to it wraps.
    uint64_t positionOf(CardOffset offset) const { return imagePtr(base_, offset); }

    // The size a chunk header at `chunk` gives.
    uint32_t sizeOf(uint64_t chunk) const { return load32(bytes_ + chunk) & kChunkSizeMask; }

    // ---- 1. Card header -----------------------------------------------------

    void checkCardHeader() {
        const uint32_t signature = load32(bytes_ + kCardSignaturePos);
        if (signature != kCardSignature)
            problems_.at(kCardSignaturePos, "card header signature is 0x%08lX, not 0xFEEDBEEF",
                         (unsigned long)signature);
        const uint16_t version = card_.hdrVersion;
        if (version < kMinHdrVersion || version > kMaxHdrVersion)
            problems_.at(kHdrVersionPos, "hdrVersion is %u, not 1 to 5", unsigned(version));
        regions_.push_back({0, kHeadersSize, "card and ROM store headers"});

        // The loader reads the first entry even when numRAMBlocks is 0.
        const uint64_t blockList = positionOf(card_.blockListOffset);
        const uint64_t listSize = uint64_t(std::max<uint16_t>(card_.numRAMBlocks, 1)) * kRamBlockEntrySize;
        if (!contains(size_, blockList, listSize))
            problems_.at(kBlockListField, "RAM block list at 0x%08lX (%u entries) lies outside the image",
                         (unsigned long)card_.blockListOffset, unsigned(std::max<uint16_t>(card_.numRAMBlocks, 1)));
        else
            regions_.push_back({blockList, blockList + listSize, "RAM block list"});

        // The token area takes the rest of the image, in every header version,
        // as Glimber loads and patches it; its records are read from version
        // 2 on, as the loader reads them. An area in front of the card header
        // belongs to a big ROM and is not judged.
        const CardOffset area = card_.readOnlyParmsOffset;
        if (area != 0 && area > base_) {
            if (positionOf(area) >= size_) {
                problems_.at(kReadOnlyParmsField, "token area at 0x%08lX lies outside the image",
                             (unsigned long)area);
            } else {
                hasTokenRecords_ = version >= 2;
                tokenAreaPos_ = uint32_t(positionOf(area));
                regions_.push_back({tokenAreaPos_, size_, "token area"});
            }
        }

        // The checksum fields have a meaning from header version 2 on.
        if (version < 2) return;
        const uint32_t range = card_.checksumBytes;
        if (range != 0 && (range < kChecksumRangeMin || range > size_))
            problems_.at(kChecksumBytesField,
                         "checksumBytes 0x%08lX is neither 0 nor between 0x%02lX and the image size 0x%08lX",
                         (unsigned long)range, (unsigned long)kChecksumRangeMin, (unsigned long)size_);
        else
            checksumBytes_ = range;
    }

    // ---- 2. Checksum --------------------------------------------------------

    void checkChecksum() {
        if (checksumBytes_ == 0) return;
        const uint16_t stored = load16(bytes_ + kChecksumValuePos);
        const uint16_t computed = imageChecksum(bytes_, checksumBytes_);
        if (stored != computed)
            problems_.at(kChecksumValuePos, "checksumValue is 0x%04X, but the first 0x%08lX bytes give 0x%04X",
                         unsigned(stored), (unsigned long)checksumBytes_, unsigned(computed));
    }

    // ---- 3. ROM store header, heap list and heaps ---------------------------

    void checkStore() {
        const uint32_t signature = load32(bytes_ + kStoreSignaturePos);
        if (signature != kStoreSignature)
            problems_.at(kStoreSignaturePos, "ROM store header signature is 0x%08lX, not 0xFEEDFACE",
                         (unsigned long)signature);

        // When a heap cannot be found, anything may lie in it: nothing outside
        // the chunks that were found is judged then.
        if (!checkHeapList()) unjudged_.push_back({0, size_});
        chunks_.sortByPosition();
        mergeUnjudged();
        checkOverlaps();
    }

    // The heap list and every heap it names; false when a heap could not be
    // found. The list is read up to its first entry that names no heap:
    // behind that one the count itself is in doubt.
    bool checkHeapList() {
        const CardOffset listOffset = load32(bytes_ + kHeapListField);
        const uint64_t list = positionOf(listOffset);
        if (!contains(size_, list, kHeapListCountSize) ||
            !contains(size_, list + kHeapListCountSize, uint64_t(load16(bytes_ + list)) * kHeapListEntrySize)) {
            problems_.at(kHeapListField, "heap list at 0x%08lX lies outside the image", (unsigned long)listOffset);
            return false;
        }
        const uint32_t numHeaps = load16(bytes_ + list);
        regions_.push_back({list, list + kHeapListCountSize + kHeapListEntrySize * uint64_t(numHeaps), "heap list"});
        for (uint32_t i = 0; i < numHeaps; ++i) {
            const uint32_t entry = uint32_t(list + kHeapListCountSize + kHeapListEntrySize * i);
            if (!checkHeap(entry, load32(bytes_ + entry))) return false;
            if (memoryShort_) return true;
        }
        return true;
    }

    // The heap named at `entry`: its header and terminator, then its chunks.
    // False when its place or size is in doubt, so that where it lies is not
    // known: a terminator that is not there says its size is wrong.
    bool checkHeap(uint32_t entry, CardOffset heapOffset) {
        const uint64_t heap = positionOf(heapOffset);
        if (!contains(size_, heap, kHeapHeaderSize)) {
            problems_.at(entry, "heap at 0x%08lX lies outside the image", (unsigned long)heapOffset);
            return false;
        }
        const uint16_t flags = load16(bytes_ + heap + kHeapFlagsField);
        if (flags != kHeapFlags)
            problems_.at(heap + kHeapFlagsField, "heapFlags are 0x%04X, not 0x4001", unsigned(flags));
        const uint32_t heapSize = load32(bytes_ + heap + kHeapSizeField);
        if (heapSize < kMinHeapSize) {
            problems_.at(heap + kHeapSizeField, "heapSize 0x%lX is below 0x%lX, the size of an empty heap",
                         (unsigned long)heapSize, (unsigned long)kMinHeapSize);
            return false;
        }
        if (!contains(size_, heap, heapSize)) {
            problems_.at(heap + kHeapSizeField, "heapSize 0x%lX runs past the end of the image",
                         (unsigned long)heapSize);
            return false;
        }
        const uint64_t terminator = heap + heapSize - kHeapTerminatorSize;
        if (load32(bytes_ + terminator) != 0) {
            problems_.at(terminator, "heap terminator is 0x%08lX, not 4 zero bytes (heapSize 0x%lX)",
                         (unsigned long)load32(bytes_ + terminator), (unsigned long)heapSize);
            return false;
        }
        regions_.push_back({heap, heap + heapSize, "ROM heap"});
        // A heap that overlaps one walked before (the overlap is reported
        // with the others) is not walked: no chunk is walked twice, so the
        // work stays linear in the image's size.
        if (overlapsWalkedHeap(heap, heap + heapSize)) {
            unjudged_.push_back({heap, heap + heapSize});
            return true;
        }
        walkedHeaps_.emplace(heap, heap + heapSize);
        walkChunks(heap, terminator);
        return true;
    }

    // Walks the chunks from the heap's header to its terminator. A chunk's
    // contents are checked once the next chunk header (or the terminator)
    // shows that its size is right. A walk that meets a header it cannot
    // follow ends there; the rest of the heap is left unjudged.
    void walkChunks(uint64_t heap, uint64_t terminator) {
        const uint64_t heapEnd = terminator + kHeapTerminatorSize;
        const size_t first = chunks_.size();
        // A chunk takes at least 8 bytes: room for all of them is taken at once.
        chunks_.reserve((heapEnd - heap) / kChunkHeaderSize);
        FreeChunk free;
        uint64_t pos = heap + kHeapHeaderSize;
        while (pos < terminator) {
            const bool hasBefore = chunks_.size() > first;
            walkStop_ = hasBefore ? chunks_.pos(chunks_.size() - 1) : pos;
            if (!checkChunkHeader(pos, terminator)) {
                if (hasBefore) chunks_.pop();
                unjudged_.push_back({walkStop_, heapEnd});
                return;
            }
            if (!keepChunk(pos)) {
                memoryShort_ = true;
                return;
            }
            if (hasBefore) checkChunkContents(chunks_.pos(chunks_.size() - 2), terminator, free);
            pos += sizeOf(uint32_t(pos));
        }
        if (chunks_.size() > first) checkChunkContents(chunks_.pos(chunks_.size() - 1), terminator, free);

        const uint32_t firstFree = load32(bytes_ + heap + kFirstFreeField);
        const uint64_t named = heap + 2 * uint64_t(firstFree);
        if (!free.found)
            problems_.at(heap + kFirstFreeField, "heap has no free chunk");
        else if (named != free.pos)
            problems_.at(heap + kFirstFreeField, "firstFree 0x%lX names 0x%08lX, but the free chunk is at 0x%08lX",
                         (unsigned long)firstFree, (unsigned long)problems_.offsetOf(named),
                         (unsigned long)problems_.offsetOf(free.pos));
    }

    // Keeps the chunk at `pos`, whose header passed the checks. A pad byte
    // that is not zero (reported with the chunk's contents) counts as data:
    // the chunk's sizeAdjust is in doubt then, not the length it holds.
    bool keepChunk(uint64_t pos) {
        const uint8_t* header = bytes_ + pos;
        const uint32_t size = sizeOf(pos);
        const bool free = header[0] == kFreeMark;
        const bool padded = !free && header[0] == 1 && size > kChunkHeaderSize && header[size - 1] == 0;
        return chunks_.push(uint32_t(pos), size, free ? 0 : header[kChunkOwnerField] & 0x0F, padded);
    }

    bool overlapsWalkedHeap(uint64_t start, uint64_t end) const {
        const auto next = walkedHeaps_.lower_bound(start);
        if (next != walkedHeaps_.end() && next->first < end) return true;
        return next != walkedHeaps_.begin() && std::prev(next)->second > start;
    }

    // Checks the chunk header at `pos`. False when the
    // chunks cannot be followed any further: a chunk header problem makes
    // every later chunk doubtful, and the chunk before it too, whose size may
    // be what is wrong.
    bool checkChunkHeader(uint64_t pos, uint64_t terminator) {
        const uint8_t* header = bytes_ + pos;
        const unsigned long terminatorOffset = problems_.offsetOf(terminator);
        uint32_t size = 0;
        switch (chunkTiling(bytes_, pos, terminator, size)) {
        case ChunkTiling::fits: break;
        case ChunkTiling::headerCut:
            return walkEnds(pos, "chunk header runs into the heap terminator at 0x%08lX", terminatorOffset);
        case ChunkTiling::belowHeaderSize:
            return walkEnds(pos, "chunkSize 0x%lX is below 8, the size of a chunk header", (unsigned long)size);
        case ChunkTiling::pastTerminator:
            return walkEnds(pos, "chunk of 0x%lX bytes runs past the heap terminator at 0x%08lX",
                            (unsigned long)size, terminatorOffset);
        }
        if (header[0] == kFreeMark) return true;
        if (header[0] > 1)
            return walkEnds(pos, "chunk header byte 0 is 0x%02X: neither a sizeAdjust of 0 or 1 nor the free mark 0x80",
                            unsigned(header[0]));
        if (size % 2 != 0) return walkEnds(pos, "chunk in use has an odd size, 0x%lX", (unsigned long)size);
        const uint8_t mark = header[kChunkOwnerField];
        const uint8_t owner = mark & 0x0F;
        if ((mark & 0xF0) != kInUseOwnerMark || (owner != kOwnerHeader && owner != kOwnerData))
            return walkEnds(pos + kChunkOwnerField, "chunk header byte 4 is 0x%02X, not 0xF1 or 0xF2", unsigned(mark));
        const uint32_t low = load32(header + kChunkOwnerField) & 0x00FFFFFF;
        if (low != 0)
            return walkEnds(pos + kChunkOwnerField + 1, "chunk header bytes 5 to 7 are 0x%06lX, not zero",
                            (unsigned long)low);
        return true;
    }

    // Checks what a chunk whose size is known to be right holds.
    void checkChunkContents(uint32_t chunk, uint64_t terminator, FreeChunk& free) {
        if (bytes_[chunk] == kFreeMark) {
            checkFreeChunk(chunk, terminator, free);
            return;
        }
        if (bytes_[chunk] != 1) return;
        const uint32_t size = sizeOf(chunk);
        if (size == kChunkHeaderSize) {
            problems_.at(chunk, "chunk of 8 bytes has a sizeAdjust of 1, but no data byte");
            return;
        }
        const uint32_t pad = chunk + size - 1;
        if (bytes_[pad] != 0)
            problems_.at(pad, "pad byte of the chunk at 0x%08lX is 0x%02X, not zero",
                         (unsigned long)problems_.offsetOf(chunk), unsigned(bytes_[pad]));
    }

    // The free chunk: the only one, its distance to the terminator right,
    // and nothing written into it.
    void checkFreeChunk(uint32_t chunk, uint64_t terminator, FreeChunk& free) {
        const uint64_t pos = chunk;
        if (free.found) {
            problems_.at(pos, "second free chunk; the first is at 0x%08lX",
                         (unsigned long)problems_.offsetOf(free.pos));
        } else {
            free.found = true;
            free.pos = pos;
        }
        // The halving rounds down, as it does when the chunk is made.
        const uint32_t stored = load32(bytes_ + pos + kTerminatorOffsetField);
        if (stored != (terminator - pos) / 2)
            problems_.at(pos + kTerminatorOffsetField,
                         "terminatorOffset 0x%lX names 0x%08lX, not the heap terminator at 0x%08lX",
                         (unsigned long)stored, (unsigned long)problems_.offsetOf(pos + 2 * uint64_t(stored)),
                         (unsigned long)problems_.offsetOf(terminator));
        const uint8_t* data = bytes_ + pos + kChunkHeaderSize;
        const uint8_t* end = bytes_ + pos + sizeOf(chunk);
        const uint8_t* written = std::find_if(data, end, [](uint8_t b) { return b != 0; });
        if (written != end)
            problems_.at(uint64_t(written - bytes_), "byte 0x%02X in the free chunk at 0x%08lX is not zero",
                         unsigned(*written), (unsigned long)problems_.offsetOf(pos));
    }

    // Reports a chunk header problem at `pos` that ends the walk of a heap.
    bool walkEnds(uint64_t pos, const char* format, ...) __attribute__((format(printf, 3, 4))) {
        char what[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(what, sizeof what, format, args);
        va_end(args);
        problems_.at(pos, "%s; chunks from 0x%08lX on are not checked", what,
                     (unsigned long)problems_.offsetOf(walkStop_));
        return false;
    }

    // Sorted and merged, so that a position lies in at most one stretch.
    void mergeUnjudged() {
        std::sort(unjudged_.begin(), unjudged_.end(),
                  [](const Unjudged& a, const Unjudged& b) { return a.start < b.start; });
        std::vector<Unjudged> merged;
        for (const Unjudged& u : unjudged_) {
            if (!merged.empty() && u.start <= merged.back().end)
                merged.back().end = std::max(merged.back().end, u.end);
            else
                merged.push_back(u);
        }
        unjudged_.swap(merged);
    }

    // No two of the headers, lists, heaps and token area share a byte.
    void checkOverlaps() {
        std::stable_sort(regions_.begin(), regions_.end(),
                         [](const Region& a, const Region& b) { return a.start < b.start; });
        const Region* widest = nullptr;
        for (const Region& region : regions_) {
            if (widest && region.start < widest->end)
                problems_.at(region.start, "%s overlaps the %s at 0x%08lX", region.name, widest->name,
                             (unsigned long)problems_.offsetOf(widest->start));
            if (!widest || region.end > widest->end) widest = &region;
        }
    }

    // ---- 4. Database directory and databases --------------------------------

    // The kept chunk that holds position `pos`, or npos.
    size_t chunkAt(uint64_t pos) const {
        const size_t i = chunks_.atOrBefore(pos);
        if (i == ChunkTable::npos || pos >= uint64_t(chunks_.pos(i)) + chunks_.chunkSize(i)) return ChunkTable::npos;
        return i;
    }

    // The kept chunk whose data starts at `pos`, or npos. Names mostly come
    // in the order the chunks were made, so the chunk after the one named
    // last is tried before the table is searched.
    size_t chunkWithDataAt(uint64_t pos) {
        if (pos < kChunkHeaderSize) return ChunkTable::npos;
        const uint64_t header = pos - kChunkHeaderSize;
        size_t i = lastNamed_ + 1;
        if (i >= chunks_.size() || chunks_.pos(i) != header) {
            i = chunks_.atOrBefore(header);
            if (i == ChunkTable::npos || chunks_.pos(i) != header) return ChunkTable::npos;
        }
        lastNamed_ = i;
        return i;
    }

    bool unjudged(uint64_t pos) const {
        auto next = std::upper_bound(unjudged_.begin(), unjudged_.end(), pos,
                                     [](uint64_t p, const Unjudged& u) { return p < u.start; });
        return next != unjudged_.begin() && pos < (next - 1)->end;
    }

    // Checks that `offset`, named by a field, lies where the naming expects
    // it, and claims the chunk there.
    Found claim(CardOffset offset, const Naming& naming) {
        const uint64_t pos = positionOf(offset);
        const unsigned long shown = offset;
        // The data of a chunk with no data bytes starts where the next chunk
        // does: a name of a chunk's data is looked for by its header first.
        size_t i = naming.atDataStart ? chunkWithDataAt(pos) : ChunkTable::npos;
        if (i == ChunkTable::npos && pos < size_) i = chunkAt(pos);
        if (i == ChunkTable::npos && pos < size_ && unjudged(pos)) return {Found::unjudged, 0, false};
        // A name that is wrong was meant for something else, which is then
        // not known: so is every name of a chunk that is claimed twice.
        if (i == ChunkTable::npos) {
            problems_.at(naming.field, "%s 0x%08lX lies in no chunk in use", naming.label, shown);
            return wrong();
        }
        const unsigned long chunkShown = problems_.offsetOf(chunks_.pos(i));
        if (!chunks_.inUse(i)) {
            problems_.at(naming.field, "%s 0x%08lX lies in the free chunk", naming.label, shown);
            return wrong();
        }
        const uint64_t data = chunks_.dataStart(i);
        if (naming.atDataStart ? pos != data : pos < data) {
            problems_.at(naming.field, "%s 0x%08lX is not the start of the data of the chunk at 0x%08lX",
                         naming.label, shown, chunkShown);
            return wrong();
        }
        if (naming.owner != 0 && chunks_.owner(i) != naming.owner)
            problems_.at(naming.field, "%s 0x%08lX lies in a chunk of owner %u, not %u", naming.label, shown,
                         unsigned(chunks_.owner(i)), unsigned(naming.owner));
        const uint32_t claimedAt = chunks_.claimedAt(i);
        if (claimedAt != 0) {
            namesComplete_ = false;
            problems_.at(naming.field, "%s 0x%08lX lies in the chunk at 0x%08lX, which 0x%08lX names already",
                         naming.label, shown, chunkShown, (unsigned long)problems_.offsetOf(claimedAt));
        } else {
            chunks_.claim(i, naming.field);
        }
        return {Found::chunk, i, claimedAt != 0};
    }

    Found wrong() {
        namesComplete_ = false;
        return {Found::wrong, 0, false};
    }

    // How many entries of a list are followed: all of them when the list
    // lies in a chunk of the right size or in a place that could not be
    // judged; none when it lies where no list can, in a chunk that another
    // name holds, or in a chunk whose size does not fit its count (then the
    // count, or what the list is, is in doubt).
    uint32_t entriesToFollow(const ListNeeds& list, const Found& found) {
        bool follow = found.kind == Found::unjudged;
        if (found.kind == Found::chunk && !found.again) {
            const size_t chunk = found.holder;
            const uint64_t holds = chunks_.dataEnd(chunk) - list.start;  // the claim put start inside the data
            follow = list.exact ? holds == list.bytes : holds >= list.bytes;
            if (!follow && list.exact)
                problems_.at(list.countField,
                             "%s of %u entries needs 0x%lX bytes of chunk data, but the chunk at 0x%08lX holds 0x%lX",
                             list.label, unsigned(list.count), (unsigned long)list.bytes,
                             (unsigned long)problems_.offsetOf(chunks_.pos(chunk)), (unsigned long)holds);
            else if (!follow)
                problems_.at(list.countField, "%s of %u entries runs past the end of the data of the chunk at 0x%08lX",
                             list.label, unsigned(list.count), (unsigned long)problems_.offsetOf(chunks_.pos(chunk)));
        }
        if (!follow) namesComplete_ = false;
        return follow ? list.count : 0;
    }

    // True the first time any chain reaches the list: a list that two chains
    // share is followed once, so that no entry is checked twice and the
    // work stays linear in the image's size.
    bool firstVisit(const ListEntries& list) {
        if (followedLists_.insert(list.header).second) return true;
        namesComplete_ = false;
        return false;
    }

    // Reports why a chain stops at the list at `offset`, named at `field`.
    int chainFault(ListFault fault, uint32_t field, const char* label, CardOffset offset) {
        namesComplete_ = false;
        if (fault == ListFault::loop)
            problems_.at(field, "%s 0x%08lX is reached twice: the chain loops", label, (unsigned long)offset);
        else
            problems_.at(field, "%s 0x%08lX: the list lies outside the image", label, (unsigned long)offset);
        return 1;
    }

    // The directory's chain of lists, every database it names, and the
    // directory's order. A list that lies where no list can lie is not
    // followed, nor is the rest of its chain.
    void checkDatabases() {
        uint32_t field = kDatabaseDirField;
        const char* label = "databaseDirID";
        bool first = true;         // the list the header names, not a list a list names
        bool hasPrevious = false;  // the database before in directory order, once there is one
        DirectoryKey previousKey;
        CardOffset previousID = 0;
        walkChain(
            image_, base_, load32(bytes_ + kDatabaseDirField), kDirectoryEntrySize,
            [&](const ListEntries& list) {
                if (!firstVisit(list)) return 1;
                const Found found =
                    claim(cardOffsetOf(base_, list.header), {field, label, first, first ? kOwnerHeader : uint8_t(0)});
                const uint32_t count = entriesToFollow(
                    {"database directory", list.header + kListCountField, list.count, list.header,
                     kRecordListHeaderSize + uint64_t(list.count) * kDirectoryEntrySize, first},
                    found);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t entry = list.pos + i * kDirectoryEntrySize;
                    const CardOffset databaseID = load32(bytes_ + entry);
                    if (!checkDatabase(entry, databaseID)) continue;
                    const DirectoryKey key = directoryKeyOf(bytes_ + positionOf(databaseID));
                    if (hasPrevious && compareDirectoryKeys(previousKey, key) > 0)
                        problems_.at(entry,
                                     "database 0x%08lX belongs before database 0x%08lX in the directory "
                                     "(by type, creator and descending version)",
                                     (unsigned long)databaseID, (unsigned long)previousID);
                    hasPrevious = true;
                    previousKey = key;
                    previousID = databaseID;
                }
                field = list.header + kNextListField;
                label = "nextRecordListID";
                first = false;
                return found.kind == Found::wrong ? 1 : 0;
            },
            [&](ListFault fault, CardOffset offset) { return chainFault(fault, field, label, offset); });
        if (namesComplete_) reportUnnamedChunks();
    }

    // The database whose header lies at `databaseID`, named at `entry`: its
    // header chunk, its record lists and every block they name. False when
    // its header is not where a header can lie, so that nothing of it is
    // followed.
    bool checkDatabase(uint32_t entry, CardOffset databaseID) {
        const uint64_t header = positionOf(databaseID);
        if (!contains(size_, header, kDatabaseHeaderSize)) {
            problems_.at(entry, "database ID 0x%08lX: the database header lies outside the image",
                         (unsigned long)databaseID);
            namesComplete_ = false;
            return false;
        }
        const bool isResource = isResourceDatabase(bytes_ + header);
        const uint32_t entrySize = entrySizeOf(isResource);
        const uint32_t idField = dataIDField(isResource);

        const Found found = claim(databaseID, {entry, "database ID", true, kOwnerHeader});
        if (found.kind == Found::wrong) return false;
        // A database named twice is followed once.
        if (found.again || !followedDatabases_.insert(uint32_t(header)).second) return true;
        for (uint32_t field : {kDbAppInfoID, kDbSortInfoID}) {
            const CardOffset block = load32(bytes_ + header + field);
            if (block != 0)
                claim(block, {uint32_t(header + field), field == kDbAppInfoID ? "appInfoID" : "sortInfoID", true,
                              kOwnerData});
        }

        // The first list is named by nothing but its place behind the header;
        // the header chunk holds the header, that list and the two bytes
        // behind it.
        const uint32_t firstList = uint32_t(header + kDatabaseHeaderSize);
        uint32_t field = firstList;
        const char* label = "record list";
        bool first = true;
        walkChain(
            image_, base_, cardOffsetOf(base_, firstList), entrySize,
            [&](const ListEntries& list) {
                if (!firstVisit(list)) return 1;
                const Found listFound =
                    first ? found : claim(cardOffsetOf(base_, list.header), {field, "nextRecordListID", false, 0});
                const uint64_t bytes = uint64_t(list.count) * entrySize;
                const ListNeeds needs =
                    first ? ListNeeds{"database header with a record list", list.header + kListCountField, list.count,
                                      header, kDatabaseFileHeaderSize + bytes + kEntryListPad, true}
                          : ListNeeds{"record list", list.header + kListCountField, list.count, list.header,
                                      kRecordListHeaderSize + bytes, false};
                const uint32_t count = entriesToFollow(needs, listFound);
                for (uint32_t i = 0; i < count; ++i) {
                    const uint32_t at = list.pos + i * entrySize + idField;
                    const CardOffset dataID = load32(bytes_ + at);
                    if (dataID != 0) claim(dataID, {at, "dataID", true, kOwnerData});
                }
                field = list.header + kNextListField;
                label = "nextRecordListID";
                first = false;
                return listFound.kind == Found::wrong ? 1 : 0;
            },
            [&](ListFault fault, CardOffset offset) { return chainFault(fault, field, label, offset); });
        return true;
    }

    // Chunks in use that no field names: each run of them side by side is
    // one problem.
    void reportUnnamedChunks() {
        const auto unnamed = [&](size_t i) { return chunks_.claimedAt(i) == 0 && chunks_.inUse(i); };
        for (size_t i = 0; i < chunks_.size(); ++i) {
            if (!unnamed(i)) continue;
            size_t last = i;
            while (last + 1 < chunks_.size() && unnamed(last + 1) &&
                   chunks_.pos(last + 1) == chunks_.pos(last) + chunks_.chunkSize(last))
                ++last;
            if (last == i)
                problems_.at(chunks_.pos(i), "chunk in use that nothing names");
            else
                problems_.at(chunks_.pos(i), "%lu chunks in use, the last at 0x%08lX, that nothing names",
                             (unsigned long)(last - i + 1), (unsigned long)problems_.offsetOf(chunks_.pos(last)));
            i = last;
        }
    }

    // ---- 5. Token area ------------------------------------------------------

    // The records from the area's start to the terminator, inside the area
    // (which ends with the image). A pointer record cannot be told from an
    // inline record of four bytes; a four-byte record whose address, with
    // the card base the loader finds, names a byte of the area is taken for
    // a pointer and must name data behind the terminator.
    void checkTokens() {
        if (!hasTokenRecords_) return;
        std::vector<uint64_t> pointers;  // data positions of records taken for pointers
        uint64_t pos = tokenAreaPos_;
        for (;;) {
            const TokenRecord record = readTokenRecord(bytes_, pos, size_);
            if (record.kind == TokenRecord::terminator) break;
            if (record.kind != TokenRecord::record) {
                problems_.at(pos, "token record runs past the end of the image without the terminator FF FF FF FF");
                return;
            }
            const uint64_t pad = record.data + record.length;
            if (record.next > pad && pad < size_ && bytes_[pad] != 0xFF)
                problems_.at(pad, "pad byte behind token data is 0x%02X, not 0xFF", unsigned(bytes_[pad]));
            if (record.length == kTokenAddressSize) pointers.push_back(record.data);
            pos = record.next;
        }
        const uint64_t dataStart = pos + kTokenTerminatorSize;
        for (uint64_t at : pointers) {
            const uint32_t address = load32(bytes_ + at);
            const uint64_t target = positionOf(address - cardBase_);
            if (target >= tokenAreaPos_ && target < dataStart)
                problems_.at(at, "token address 0x%08lX names the token records, not data behind them",
                             (unsigned long)address);
        }
    }
};

}  // namespace

int verifyImage(const RomImage& image, const char* path, Diagnostics& diag) {
    Problems problems(diag, path);
    if (!Verifier(image, problems).run()) {
        diag.text("\nERROR: Out of memory");
        return 1;
    }
    const unsigned count = problems.count();
    if (count == 0) {
        diag.report("\n%s: sound", escapedText(path).c_str());
        return 0;
    }
    diag.report("\n%s: %u problem%s", escapedText(path).c_str(), count, count == 1 ? "" : "s");
    return 1;
}
