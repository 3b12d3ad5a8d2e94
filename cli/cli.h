// The front end: the command line, the usage text and the running of one
// operation.
#pragma once

#include "cli/settings.h"

// Runs the tool on a command line; the result is the process exit status.
int runGlimber(int argc, char** argv);

// Prints the usage output; `badWord`, when given, names the rejected word.
void printUsage(const BuildSettings& settings, const char* badWord);
