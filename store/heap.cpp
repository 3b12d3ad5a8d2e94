// placeholder until the heap lands
#include "store/store.h"
// Reports failure from heapInit (1) and heapAlloc (0), and changes neither the image nor the heap.
int heapInit(RomImage&, RomHeap&, uint32_t, uint32_t) { return 1; }
uint32_t heapAlloc(RomImage&, RomHeap&, uint32_t, uint8_t, bool) { return 0; }
uint32_t chunkDataSize(const RomImage&, uint32_t) { return 0; }
void initChunk(RomImage&, const RomHeap&, uint32_t, uint32_t, bool, uint8_t, uint8_t) {}
