// placeholder until the token area lands
#include "output/output.h"
uint32_t tokenAreaSize(const TokenTable&) { return 0; }
int readTokenArea(BuildSettings&, const RomImage&, const char*) { return 1; }
int writeTokenArea(BuildSettings&, RomImage&) { return 1; }
