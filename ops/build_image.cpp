// The whole build of a new image in memory: the first build, under
// -autoSize the second, whose ROM block is shrunk to the space its contents
// take, and the finishing.
#include "ops/build.h"
#include "ops/operations.h"

// The second build imports the same files in the same order into chunks of
// the same sizes, so taking the free chunk's data away leaves a heap with no
// free space. It builds a new image, taking every block from the first,
// whose memory it gives back as it goes.
int shrinkToFit(const BuildRequest& request, BuildState& state, Diagnostics& diag) {
    const uint32_t slack = chunkDataSize(state.image, state.heap.freeChunk + kChunkHeaderSize);
    state.values.romBlockSize -= slack;
    heapDiscard(state.heap);
    beginSecondBuild(state.cache, state.image);
    const int status = createImage(request, state, diag);
    endSecondBuild(state.cache);
    return status;
}

int buildImage(const BuildRequest& request, RomImage& image, Diagnostics& diag) {
    BuildState state(request, image);
    int status = createImage(request, state, diag);
    if (status == 0 && request.autoSize) status = shrinkToFit(request, state, diag);
    if (status == 0) status = finishImage(request, state, diag);
    return status;
}
