// Auto-size: the token area sized to its tokens and the ROM block shrunk to
// the space its contents take.
#include "ops/create.h"

int sizeTokenArea(BuildSettings& settings, Diagnostics& diag) {
    const uint32_t old = settings.tokenAreaMaxSize;
    const uint32_t needed = tokenAreaSize(settings.tokenTable);
    const uint64_t blockSize = uint64_t(settings.romBlockSize) + old - needed;
    const uint64_t blockEnd = uint64_t(settings.romBlockOffset) + blockSize;
    if (uint64_t(settings.romBlockSize) + old < needed || blockSize > UINT32_MAX || blockEnd > UINT32_MAX) {
        diag.report("\nERROR: -autoSize: a ROM block of 0x%lX bytes at 0x%08lX, resized for a token area of 0x%lX"
                    " bytes instead of 0x%lX, does not fit in 32 bits",
                    static_cast<unsigned long>(settings.romBlockSize),
                    static_cast<unsigned long>(settings.romBlockOffset), static_cast<unsigned long>(needed),
                    static_cast<unsigned long>(old));
        return 1;
    }
    settings.tokenAreaMaxSize = needed;
    settings.romBlockSize = uint32_t(blockSize);
    settings.cardHeader.readOnlyParmsOffset = needed != 0 ? uint32_t(blockEnd - needed) : 0;
    return 0;
}

// The second build imports the same files in the same order into chunks of
// the same sizes, so taking the free chunk's data away leaves a heap with no
// free space. It builds a new image, taking every block from the first,
// whose memory it gives back as it goes.
int shrinkToFit(BuildSettings& settings, RomImage& image, RomHeap& heap, ImportCache& cache, Diagnostics& diag) {
    const uint32_t slack = chunkDataSize(image, heap.freeChunk + kChunkHeaderSize);
    settings.romBlockSize -= slack;
    heapDiscard(heap);
    beginSecondBuild(cache, image);
    const int status = createImage(settings, image, heap, cache, diag);
    endSecondBuild(cache);
    return status;
}
