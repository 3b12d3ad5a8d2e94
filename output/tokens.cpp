// placeholder until tokens land
#include "output/output.h"
int typeFromWord(const char*, FourCharCode&) { return 1; }
int parseHexString(const char*, uint8_t*) { return -1; }
int readResource(const char*, FourCharCode, uint16_t, std::vector<uint8_t>&) { return 1; }
