// Harness support: a private scratch directory that each run works in, and
// the end of a run that found a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What every harness does once, from LLVMFuzzerInitialize: the scratch
// directory below, and small pages for all memory. The tool asks for large
// pages for its large tables; the first touch of a large page zeroes all of
// its 2 MiB, which would cost a small input more than everything else it
// does.
void prepareHarness();

// Creates a fresh directory once per process, under TMPDIR when it is set,
// else under /dev/shm where there is one (the outputs are synced, and a run
// should not wait for a disk), else under the system's temporary directory;
// removes it at exit.
void prepareScratchDirectory();

// For the length of one run the scratch directory, empty, is the current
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
