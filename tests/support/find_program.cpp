// Looks a program up in PATH as a shell does.
#include "support/find_program.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace fs = std::filesystem;

// Tries the PATH entries in order and returns the first match that is executable and not a
// directory; an empty entry means the current directory, an unset PATH finds nothing.
std::string findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dirName;
    while (std::getline(dirs, dirName, ':')) {
        const fs::path candidate = fs::path(dirName.empty() ? "." : dirName) / program;
        if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate.string();
    }
    return {};
}
