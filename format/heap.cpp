// The ROM heap (module Utility): header, chunks and terminator of the one
// heap of a new image, with allocation from either end of its free chunk.
#include <cassert>
#include <cstring>

#include "format/heap.h"

// A free chunk records its distance to the terminator in 16-bit words; the
// halving rounds down, which matters only in a heap of odd size.
void initChunk(RomImage& image, const RomHeap& heap, uint32_t position, uint32_t size, bool isFree,
               uint8_t sizeAdjust, uint8_t owner) {
    uint8_t* chunk = &image.data[position];
    store32(chunk, size);
    if (isFree) {
        chunk[0] = kFreeMark;
        const uint32_t heapSize = load32(&image.data[heap.start + kHeapSizeField]);
        store32(chunk + kTerminatorOffsetField, (heap.start + heapSize - kHeapTerminatorSize - position) / 2);
    } else {
        chunk[0] = sizeAdjust;
        store32(chunk + kChunkOwnerField, 0);
        chunk[kChunkOwnerField] = uint8_t(0xF0 | owner);
    }
}

int heapInit(RomImage& image, RomHeap& heap, uint32_t start, uint32_t size, Diagnostics& diag) {
    assert(!heap.active && "!PrvHeapP");
    if (size >= kMaxHeapSize) {
        diag.report("\nERROR: ROM heap of %lu bytes is too large (the limit is 16 MiB)",
                    static_cast<unsigned long>(size));
        return 1;
    }
    if (size < kMinHeapSize) {
        diag.report("\nERROR: ROM heap of %lu bytes is too small (at least %lu bytes are needed)",
                    static_cast<unsigned long>(size), static_cast<unsigned long>(kMinHeapSize));
        return 1;
    }
    if (!contains(image.data.size(), start, size)) {
        diag.report("\nERROR: ROM heap of %lu bytes at image offset 0x%lX does not fit in the image (%lu bytes)",
                    static_cast<unsigned long>(size), static_cast<unsigned long>(start),
                    static_cast<unsigned long>(image.data.size()));
        return 1;
    }
    uint8_t* header = &image.data[start];
    std::memset(header, 0, kHeapHeaderSize);
    heap.active = true;
    heap.start = start;
    heap.freeChunk = start + kHeapHeaderSize;
    store16(header + kHeapFlagsField, kHeapFlags);
    store32(header + kHeapSizeField, size);
    store32(header + kFirstFreeField, kHeapHeaderSize / 2);
    initChunk(image, heap, heap.freeChunk, size - kHeapHeaderSize - kHeapTerminatorSize, true, 0, 0);
    store32(&image.data[start + size - kHeapTerminatorSize], 0);
    return 0;
}

uint32_t heapFreeBytes(const RomImage& image, const RomHeap& heap) {
    assert(heap.active && "heapP");
    const uint32_t firstFree = load32(&image.data[heap.start + kFirstFreeField]);
    return chunkSizeAt(image, heap.start + 2 * firstFree) - kChunkHeaderSize;
}

// The new chunk's size is formed in 64 bits, so a length near 4 GiB cannot
// wrap to a small size and is refused like any other that does not fit.
int heapAlloc(RomImage& image, RomHeap& heap, uint32_t length, uint8_t owner, bool fromTop, uint32_t& dataPos,
              Diagnostics& diag) {
    assert(heap.active && "heapP");
    uint8_t* header = &image.data[heap.start];
    const uint32_t firstFree = load32(header + kFirstFreeField);
    const uint32_t freeChunk = heap.start + 2 * firstFree;
    const uint32_t freeSize = chunkSizeAt(image, freeChunk);
    const uint8_t sizeAdjust = length & 1;
    const uint64_t wanted = heapChunkSize(length);
    if (wanted > heapFreeBytes(image, heap)) {
        diag.text("\nNo more space in ROM heap!");
        return 1;
    }
    const uint32_t newSize = uint32_t(wanted);
    uint32_t newChunk, newFree;
    if (fromTop) {
        newChunk = freeChunk + freeSize - newSize;
        newFree = freeChunk;
    } else {
        newChunk = freeChunk;
        newFree = freeChunk + newSize;
        store32(header + kFirstFreeField, firstFree + newSize / 2);
    }
    initChunk(image, heap, newFree, freeSize - newSize, true, 0, 0);
    heap.freeChunk = newFree;
    initChunk(image, heap, newChunk, newSize, false, sizeAdjust, owner);
    dataPos = newChunk + kChunkHeaderSize;
    return 0;
}

// In a loaded image a damaged header may give a chunk size below its own
// header; the result then wraps to a length that no image holds, which the
// caller's bounds check refuses.
uint32_t chunkDataSize(const RomImage& image, uint32_t dataPos) {
    const uint32_t chunk = dataPos - kChunkHeaderSize;
    return chunkSizeAt(image, chunk) - kChunkHeaderSize - (image.data[chunk] & 0x0F);
}
