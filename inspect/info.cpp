// placeholder until the info report lands
#include "inspect/inspect.h"
int printInfo(const BuildSettings&, const RomImage&) { return 1; }
