// placeholder until the usage text lands
#include "cli/cli.h"
void printUsage(const BuildSettings&, const char*) {}
