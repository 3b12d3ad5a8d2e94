// Finds the programs that some tests need and users may lack (a browser,
// man page checkers, bash); a test without its program is skipped, naming it.
#pragma once

#include <string>

// The full path of a program found in PATH, or empty when there is none.
std::string findInPath(const std::string& program);
