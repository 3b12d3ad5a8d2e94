// placeholder until auto-size lands
#include "build/build.h"
int shrinkToFit(BuildSettings&, RomImage&, RomHeap&) { return 1; }
