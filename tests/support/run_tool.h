// Runs the built glimber binary in a scratch directory and captures its whole
// standard output and standard error, its exit status and every file in the
// directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"

// A fresh, empty directory that is removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Files live in the run directory, the current directory of the tool.
    std::string file(const std::string& name) const { return (path_ / "run" / name).string(); }
    void write(const std::string& name, const Bytes& bytes) const;
    void write(const std::string& name, const std::string& text) const;
    Bytes read(const std::string& name) const;
    bool exists(const std::string& name) const;

private:
    std::filesystem::path path_;
};

struct RunResult {
    int status = -1;                       // exit status, or -1 when it did not exit normally
    std::string out;                       // everything written to standard output
    std::string err;                       // everything written to standard error
    std::map<std::string, Bytes> files;    // every regular file in the directory afterwards, by relative name
};

// Runs glimber with `args` (not including the program name) in `dir`.
RunResult runTool(const ScratchDir& dir, const std::vector<std::string>& args);
// Runs the program at path `program` the same way, with `environment`
// ("NAME=value" each) added to the environment it inherits.
RunResult runProgram(const ScratchDir& dir, const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment = {});

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& bytes);

// The words that the shell script `script` (its path in the run directory)
// passes to glimber: it runs under /bin/sh with GLIMBER naming a program that
// only records them.
std::vector<std::string> scriptWords(const ScratchDir& dir, const std::string& script);

// The words of an info report's closing list of options, each quoted value
// one word with its quotes removed: a command line that rebuilds the image.
std::vector<std::string> optionsFromReport(const std::string& report);
