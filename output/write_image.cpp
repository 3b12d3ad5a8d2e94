// placeholder until image output lands
#include "output/output.h"
uint16_t crc16(const uint8_t*, size_t, uint16_t seed) { return seed; }
int writeImage(BuildSettings&, RomImage&, std::FILE*) { return 1; }
