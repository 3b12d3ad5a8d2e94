// Harness support: a private scratch directory that each run works in, and
// the end of a run that found a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Creates a fresh directory under the system's temporary directory once per
// process and removes it at exit.
void prepareScratchDirectory();

// For the length of one run the scratch directory, emptied, is the current
// directory: every file the tool writes with a plain name lands there and
// nowhere else. Afterwards it is emptied again and the directory the process
// started in is current once more, so the fuzzer's own files (corpus, crash
// inputs) stay where they were asked for.
class InScratch {
public:
    InScratch();
    ~InScratch();
    InScratch(const InScratch&) = delete;
    InScratch& operator=(const InScratch&) = delete;
};

// Removes everything in the scratch directory.
void clearScratchDirectory();

// Writes `size` bytes to `name` in the current directory; false on failure.
bool writeScratchFile(const std::string& name, const uint8_t* data, size_t size);
bool writeScratchFile(const std::string& name, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readScratchFile(const std::string& name);

// The names of the regular files in the scratch directory, sorted.
std::vector<std::string> scratchFiles();

// Stops the fuzzer with a message when an invariant of the tool is broken, so
// that the input is kept as a crash (in the directory the process started in).
// `messages`, when given, are the tool's messages of the failed step.
[[noreturn]] void invariantBroken(const char* what, std::string_view messages = {});

// A step that failed must have said why: its messages hold an error line.
void expectErrorLine(int status, std::string_view messages, const char* step);
