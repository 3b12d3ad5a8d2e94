// Runs a program that users have (bash, man, mandoc, groff, cmake, the built
// glimber) with a time limit and a cap on what is captured, for the tests of
// the documentation and the installation.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/find_program.h"

struct ProgramRun {
    int status = -1;         // exit status, or -1 when it did not exit normally
    bool timedOut = false;   // killed at the time limit
    bool truncated = false;  // more output than the cap; the rest was read and dropped
    std::string output;      // standard output and standard error, interleaved
};

struct ProgramLimits {
    std::chrono::milliseconds time{std::chrono::seconds(30)};
    size_t outputBytes = 1 << 20;
};

// Runs `argv` (argv[0] looked up in PATH) in `dir`, with the environment of
// the test plus `env` (which replaces variables of the same name). Standard
// input is /dev/null. At the time limit the program and everything it started
// are killed.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::filesystem::path& dir,
                      const std::map<std::string, std::string>& env = {}, ProgramLimits limits = {});

// The text of a file, or empty when it cannot be read.
std::string readText(const std::filesystem::path& path);

// A line for a failure message: the command, its status and its output.
std::string describe(const std::vector<std::string>& argv, const ProgramRun& run);
