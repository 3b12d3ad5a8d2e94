// placeholder until image loading lands
#include "inspect/inspect.h"
int loadImage(BuildSettings&, RomImage&, const char*) { return 1; }
