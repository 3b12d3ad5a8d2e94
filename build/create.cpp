// placeholder until image creation lands
#include "build/build.h"
int createImage(BuildSettings&, RomImage&, RomHeap&, ImportCache&) { return 1; }
int compareDirectoryEntries(const RomImage&, uint32_t, uint32_t) { return 0; }
