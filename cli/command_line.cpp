// placeholder until the front end lands
#include "cli/cli.h"
int runGlimber(int, char**) { return 1; }
