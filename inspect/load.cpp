// placeholder until image loading lands
#include "inspect/inspect.h"
int loadImage(BuildSettings&, RomImage&, const char*) { return 1; }
int checkTokenAreaPlacement(const BuildSettings&, const RomImage&) { return 0; }
