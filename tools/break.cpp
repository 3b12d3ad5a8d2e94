// placeholder until break lands
#include "tools/tools.h"
int walkDirectory(const BuildSettings&, const RomImage&, bool) { return 1; }
int writeDatabaseFile(const BuildSettings&, const RomImage&, uint32_t) { return 1; }
