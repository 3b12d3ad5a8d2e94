// The reader's heaps: the heap list, each heap's header and terminator, and
// the walk of its chunks.
#include <algorithm>
#include <iterator>
#include <map>

#include "format/heap.h"
#include "format/reader_parts.h"

namespace {

constexpr uint32_t kHeapListField = kCardHeaderSize + offsetof(RomStoreHeader, heapListOffset);
constexpr uint8_t kInUseOwnerMark = 0xF0;
// The bytes brought into the cache ahead of a walk at a time: a few small
// pages, which stay in the nearest caches until the walk has passed them.
constexpr uint64_t kBringInBlock = 16 << 10;
constexpr uint64_t kCacheLine = 64;

// How a chunk header that tiles the heap reads beyond its size, from its
// byte 0 (`mark`), its size and its bytes 4-7 (`tail`). Taken from the
// values, not from a Chunk, so that the walk builds each chunk once from
// what it holds in registers.
ChunkShape shapeOf(uint8_t mark, uint32_t size, uint32_t tail) {
    if (mark == kFreeMark) return ChunkShape::free;
    if (mark > 1) return ChunkShape::badSizeAdjust;
    if (size % 2 != 0) return ChunkShape::oddSize;
    const uint8_t ownerMark = uint8_t(tail >> 24);
    const uint8_t owner = ownerMark & 0x0F;
    if ((ownerMark & 0xF0) != kInUseOwnerMark || (owner != kOwnerHeader && owner != kOwnerData))
        return ChunkShape::badOwnerMark;
    if ((tail & 0x00FFFFFF) != 0) return ChunkShape::lowBytes;
    return ChunkShape::inUse;
}

void shapeFault(RomReading& reading, const Chunk& chunk) {
    switch (chunk.shape) {
    case ChunkShape::free:
    case ChunkShape::inUse: return;
    case ChunkShape::badSizeAdjust:
        return reading.fault(chunk.pos, FaultKind::chunkSizeAdjust,
                             "chunk header byte 0 is 0x%02X: neither a sizeAdjust of 0 or 1 nor the free mark 0x80",
                             unsigned(chunk.mark));
    case ChunkShape::oddSize:
        return reading.fault(chunk.pos, FaultKind::chunkOddSize, "chunk in use has an odd size, 0x%lX",
                             (unsigned long)chunk.size);
    case ChunkShape::badOwnerMark:
        return reading.fault(chunk.pos + kChunkOwnerField, FaultKind::chunkOwnerMark,
                             "chunk header byte 4 is 0x%02X, not 0xF1 or 0xF2", unsigned(chunk.tail >> 24));
    case ChunkShape::lowBytes:
        return reading.fault(chunk.pos + kChunkOwnerField + 1, FaultKind::chunkLowBytes,
                             "chunk header bytes 5 to 7 are 0x%06lX, not zero",
                             (unsigned long)(chunk.tail & 0x00FFFFFF));
    }
}

// Records why the walk ends at the chunk header at `pos`.
void walkEnds(RomReading& reading, Heap& heap, uint64_t pos, ChunkTiling tiling, uint32_t size) {
    heap.walkStop = uint32_t(pos);
    heap.walkStopSize = size;
    const unsigned long terminator = reading.offsetOf(heap.terminatorPos);
    switch (tiling) {
    case ChunkTiling::fits: return;
    case ChunkTiling::headerCut:
        heap.walkEnd = WalkEnd::headerCut;
        return reading.fault(pos, FaultKind::chunkHeaderCut, "chunk header runs into the heap terminator at 0x%08lX",
                             terminator);
    case ChunkTiling::belowHeaderSize:
        heap.walkEnd = WalkEnd::belowHeaderSize;
        return reading.fault(pos, FaultKind::chunkBelowHeaderSize,
                             "chunkSize 0x%lX is below 8, the size of a chunk header", (unsigned long)size);
    case ChunkTiling::pastTerminator:
        heap.walkEnd = WalkEnd::pastTerminator;
        return reading.fault(pos, FaultKind::chunkPastTerminator,
                             "chunk of 0x%lX bytes runs past the heap terminator at 0x%08lX", (unsigned long)size,
                             terminator);
    }
}

// Reads one byte of each cache line from `pos` to the end of the block that
// starts there (or to `end`), and gives that block's end. The loads do not
// wait on one another, so the memory system fetches the block at full speed;
// a walk that goes from each chunk header to the next waits on every one.
uint64_t bringIn(const uint8_t* bytes, uint64_t pos, uint64_t end) {
    const uint64_t blockEnd = std::min(pos + kBringInBlock, end);
    uint8_t any = 0;
    for (uint64_t line = pos; line < blockEnd; line += kCacheLine) any |= bytes[line];
    volatile uint8_t kept = any;  // so that the loads are made
    (void)kept;
    return blockEnd;
}

// Walks the chunks from the heap's header to its terminator, each header
// where the one before ends, until one does not tile the heap.
void walkChunks(RomReading& reading, Heap& heap) {
    const uint8_t* bytes = reading.bytes();
    const uint64_t terminator = heap.terminatorPos;
    uint64_t pos = heap.at.pos + kHeapHeaderSize;
    // Room for the most chunks the heap can hold: untouched room costs
    // nothing, and the table neither moves nor touches small pages.
    heap.chunks.reserve(size_t((terminator - pos) / kChunkHeaderSize));
    std::optional<ImageChecksum>& checksum = reading.checksum;
    uint64_t broughtIn = 0;  // the bytes in front of here are in the cache
    while (pos < terminator) {
        // Chunks are read in address order, each header where the one before
        // ends: the bytes in front of the walk are brought into the cache a
        // block at a time, by the checksum when it is taken (which reads
        // them all anyway), else by bringIn. Where chunks are large, blocks
        // the walk steps over are not read.
        if (checksum)
            checksum->ahead(pos + kChunkHeaderSize);
        else if (pos + kChunkHeaderSize > broughtIn)
            broughtIn = bringIn(bytes, pos, terminator);
        uint32_t size = 0;
        const ChunkTiling tiling = chunkTiling(bytes, pos, terminator, size);
        if (tiling != ChunkTiling::fits) return walkEnds(reading, heap, pos, tiling, size);
        const uint8_t mark = bytes[pos];
        const uint32_t tail = load32(bytes + pos + kChunkOwnerField);
        const ChunkShape shape = shapeOf(mark, size, tail);
        heap.chunks.push_back(Chunk{uint32_t(pos), size, tail, mark, shape, bytes[pos + size - 1]});
        if (shape != ChunkShape::inUse && shape != ChunkShape::free) shapeFault(reading, heap.chunks.back());
        pos += size;
    }
    heap.walkEnd = WalkEnd::terminator;
    heap.walkStop = uint32_t(terminator);
}

// The chunk header at the place firstFree names (in 16-bit words from the
// heap's start), when all of it lies in the heap.
std::optional<Chunk> firstFreeChunk(const RomReading& reading, const Heap& heap) {
    const uint64_t pos = heap.at.pos + 2 * uint64_t(heap.firstFree);
    if (!contains(uint64_t(heap.at.pos) + heap.size, pos, kChunkHeaderSize)) return std::nullopt;
    const uint8_t* header = reading.bytes() + pos;
    const uint32_t size = load32(header) & kChunkSizeMask, tail = load32(header + kChunkOwnerField);
    return Chunk{uint32_t(pos), size, tail, header[0], shapeOf(header[0], size, tail)};
}

// Reads the heap that the heap list entry at `entryPos` names.
Heap readHeap(RomReading& reading, uint32_t entryPos) {
    const Rom& rom = reading.rom;
    Heap heap;
    heap.listEntryPos = entryPos;
    heap.at = rom.place(load32(reading.bytes() + entryPos), kHeapHeaderSize);
    if (!heap.at.inside) {
        reading.fault(entryPos, FaultKind::heapOutside, "heap at 0x%08lX lies outside the image",
                      (unsigned long)heap.at.at);
        return heap;
    }
    const uint8_t* header = reading.bytes() + heap.at.pos;
    heap.flags = load16(header + kHeapFlagsField);
    heap.size = load32(header + kHeapSizeField);
    heap.firstFree = load32(header + kFirstFreeField);
    if (heap.flags != kHeapFlags)
        reading.fault(heap.at.pos + kHeapFlagsField, FaultKind::heapFlags, "heapFlags are 0x%04X, not 0x4001",
                      unsigned(heap.flags));
    if (heap.size < kMinHeapSize) {
        heap.state = HeapState::sizeTooSmall;
        reading.fault(heap.at.pos + kHeapSizeField, FaultKind::heapSizeTooSmall,
                      "heapSize 0x%lX is below 0x%lX, the size of an empty heap", (unsigned long)heap.size,
                      (unsigned long)kMinHeapSize);
        return heap;
    }
    if (!contains(reading.size(), heap.at.pos, heap.size)) {
        heap.state = HeapState::sizePastImage;
        reading.fault(heap.at.pos + kHeapSizeField, FaultKind::heapSizePastImage,
                      "heapSize 0x%lX runs past the end of the image", (unsigned long)heap.size);
        return heap;
    }
    heap.state = HeapState::found;
    heap.firstFreeChunk = firstFreeChunk(reading, heap);
    heap.terminatorPos = heap.at.pos + heap.size - kHeapTerminatorSize;
    heap.terminatorValue = load32(reading.bytes() + heap.terminatorPos);
    if (heap.terminatorValue != 0)
        reading.fault(heap.terminatorPos, FaultKind::heapTerminator,
                      "heap terminator is 0x%08lX, not 4 zero bytes (heapSize 0x%lX)",
                      (unsigned long)heap.terminatorValue, (unsigned long)heap.size);
    return heap;
}

bool overlaps(const std::map<uint64_t, uint64_t>& walked, uint64_t start, uint64_t end) {
    const auto next = walked.lower_bound(start);
    if (next != walked.end() && next->first < end) return true;
    return next != walked.begin() && std::prev(next)->second > start;
}

}  // namespace

void readHeaps(RomReading& reading) {
    Rom& rom = reading.rom;
    const uint8_t* bytes = reading.bytes();
    rom.heapList = rom.place(rom.store.heapListOffset, kHeapListCountSize);
    if (!rom.heapList.inside || !contains(reading.size(), uint64_t(rom.heapList.pos) + kHeapListCountSize,
                                          uint64_t(load16(bytes + rom.heapList.pos)) * kHeapListEntrySize)) {
        reading.fault(kHeapListField, FaultKind::heapListOutside, "heap list at 0x%08lX lies outside the image",
                      (unsigned long)rom.store.heapListOffset);
        return;
    }
    rom.heapListInside = true;
    const uint32_t count = load16(bytes + rom.heapList.pos);
    // A heap that overlaps one walked before is not walked: no chunk is
    // walked twice, so the work stays linear in the image's size.
    std::map<uint64_t, uint64_t> walked;
    for (uint32_t i = 0; i < count; ++i) {
        Heap heap = readHeap(reading, rom.heapList.pos + kHeapListCountSize + kHeapListEntrySize * i);
        const uint64_t start = heap.at.pos, end = start + heap.size;
        if (heap.state == HeapState::found && reading.scope.chunks && !overlaps(walked, start, end)) {
            walked.emplace(start, end);
            heap.chunks.reserve(heap.size / kChunkHeaderSize);
            walkChunks(reading, heap);
        }
        rom.heaps.push_back(std::move(heap));
    }
}
