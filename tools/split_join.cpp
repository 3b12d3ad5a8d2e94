// placeholder until split and join land
#include "tools/tools.h"
int splitImage(const char*, uint32_t, const char*) { return 1; }
int joinImages(const char*, const char*, uint32_t, std::FILE*, const char*) { return 1; }
