// The ROM heap: its 16-byte header, its 8-byte chunk headers and its
// terminator, and the allocation of chunks in the one heap of a new image.
#pragma once

#include <cstdint>

#include "format/diagnostics.h"
#include "format/image.h"

// Heap header, at the heap's start:
//   OFFSET SIZE FIELD
//   0x00   2    heapFlags 0x4001
//   0x02   4    heapSize, the whole heap with header and terminator
//   0x06   4    firstFree, the free chunk's distance from the heap's start in 16-bit words
//   0x0A   6    zero
// Chunk header, in front of every chunk's data:
//   0x00   1    in use: sizeAdjust (0 or 1 pad byte behind the data); free: 0x80
//   0x01   3    chunkSize, header included
//   0x04   1    in use: 0xF0 | owner; free: with bytes 5-7 the distance to the
//                 terminator in 16-bit words (terminatorOffset)
//   0x05   3    zero for a chunk in use
// Terminator: 4 zero bytes at heapSize - 4.
constexpr uint32_t kHeapFlagsField = 0, kHeapSizeField = 2, kFirstFreeField = 6;
constexpr uint32_t kChunkOwnerField = 4, kTerminatorOffsetField = 4;
constexpr uint16_t kHeapFlags = 0x4001;
constexpr uint8_t kFreeMark = 0x80;
constexpr uint32_t kChunkSizeMask = 0x00FFFFFF;
constexpr uint32_t kHeapHeaderSize = 16;
constexpr uint32_t kChunkHeaderSize = 8;
constexpr uint32_t kHeapTerminatorSize = 4;
constexpr uint32_t kMaxHeapSize = 0x1000000;  // chunk sizes are 24-bit
// The smallest heap: its header, one free chunk header and the terminator.
constexpr uint32_t kMinHeapSize = kHeapHeaderSize + kChunkHeaderSize + kHeapTerminatorSize;
constexpr uint8_t kOwnerHeader = 1;  // database headers and the directory
constexpr uint8_t kOwnerData = 2;    // data blocks

// Positions are byte positions in the image buffer; 0 is never a chunk's data
// position (the card header lies there), so it stands for "none".
struct RomHeap {
    bool active = false;     // a heap is laid out and current
    uint32_t start = 0;      // position of the heap header
    uint32_t freeChunk = 0;  // position of the free chunk's header after the last allocation
};

// Lays out an empty heap of `size` bytes at `start`. Refuses, with an error
// line and status 1, a heap of 16 MiB or more, one too small for its header,
// one free chunk and terminator, or one that does not fit in the image.
int heapInit(RomImage& image, RomHeap& heap, uint32_t start, uint32_t size, Diagnostics& diag);
// The bytes a chunk for `length` data bytes takes: its header, the data and
// the pad byte an odd length needs. Formed in 64 bits, so no length wraps.
constexpr uint64_t heapChunkSize(uint32_t length) { return uint64_t(length) + kChunkHeaderSize + (length & 1u); }
// The largest chunk the current heap can still give: the free chunk's data
// size. A chunk fits when heapChunkSize is at most this.
uint32_t heapFreeBytes(const RomImage& image, const RomHeap& heap);
// Allocates a chunk for `length` data bytes at the bottom or the top of the
// free chunk and gives its data position. Reports "\nNo more space in ROM
// heap!" and returns 1 when it does not fit; the heap is then unchanged.
int heapAlloc(RomImage& image, RomHeap& heap, uint32_t length, uint8_t owner, bool fromTop, uint32_t& dataPos,
              Diagnostics& diag);
// The size field of the chunk header at `chunk` (which must lie inside the image).
inline uint32_t chunkSizeAt(const RomImage& image, uint32_t chunk) {
    return load32(&image.data[chunk]) & kChunkSizeMask;
}
// How the chunk header at `pos` of a heap whose terminator lies at
// `terminator` (pos < terminator, both in the image) tiles the heap: whole,
// with its size in `size`, or not, and why. Every walk of a heap's chunks
// goes from one header to the next by this test.
enum class ChunkTiling { fits, headerCut, belowHeaderSize, pastTerminator };
inline ChunkTiling chunkTiling(const uint8_t* bytes, uint64_t pos, uint64_t terminator, uint32_t& size) {
    if (terminator - pos < kChunkHeaderSize) return ChunkTiling::headerCut;
    size = load32(bytes + pos) & kChunkSizeMask;
    if (size < kChunkHeaderSize) return ChunkTiling::belowHeaderSize;
    return size > terminator - pos ? ChunkTiling::pastTerminator : ChunkTiling::fits;
}
// Data bytes held by the chunk whose data starts at `dataPos` (which must lie
// at least 8 bytes into the image).
uint32_t chunkDataSize(const RomImage& image, uint32_t dataPos);
void initChunk(RomImage& image, const RomHeap& heap, uint32_t position, uint32_t size, bool isFree,
               uint8_t sizeAdjust, uint8_t owner);
inline void heapDiscard(RomHeap& heap) { heap = RomHeap{}; }
