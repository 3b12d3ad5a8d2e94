// placeholder until auto-size lands
#include "build/build.h"
int shrinkToFit(BuildSettings&, RomImage&, RomHeap&, ImportCache&) { return 1; }
