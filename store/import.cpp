// placeholder until the import lands
#include "store/store.h"
uint32_t importDatabase(BuildSettings&, RomImage&, RomHeap&, ImportCache&, const char*, bool) { return 0; }
