// The whole build of a new image in memory: the first build, under
// -autoSize the second, whose ROM block is shrunk to the space its contents
// take, and the finishing.
#include "ops/build.h"
#include "ops/operations.h"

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

int buildImage(BuildSettings& settings, RomImage& image, Diagnostics& diag) {
    RomHeap heap;
    ImportCache cache;
    int status = createImage(settings, image, heap, cache, diag);
    if (status == 0 && settings.autoSize) status = shrinkToFit(settings, image, heap, cache, diag);
    if (status == 0) status = finishImage(settings, image, diag);
    return status;
}
