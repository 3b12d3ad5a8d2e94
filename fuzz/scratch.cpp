// Harness support: the per-process scratch directory and the end of a run
// that found a fault.
#include "scratch.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// The one scratch directory of this process, set once, and the directory the
// process started in.
fs::path& scratchPath() {
    static fs::path path;
    return path;
}
fs::path& startPath() {
    static fs::path path;
    return path;
}

// Where scratch directories go: TMPDIR when it is set, else shared memory
// when the system has it, so that the files a run writes and syncs never
// wait for a disk; else the system's temporary directory.
fs::path scratchBase() {
    std::error_code ec;
    if (std::getenv("TMPDIR") == nullptr && fs::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return fs::temp_directory_path();
}

void removeScratch() {
    std::error_code ec;
    if (!scratchPath().empty()) fs::remove_all(scratchPath(), ec);
}

}  // namespace

void prepareHarness() {
    prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
    prepareScratchDirectory();
}

void prepareScratchDirectory() {
    if (!scratchPath().empty()) return;
    startPath() = fs::current_path();
    std::string pattern = (scratchBase() / "glimber-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) invariantBroken("cannot create a scratch directory");
    scratchPath() = pattern;
    std::atexit(removeScratch);
}

// The directory is made empty and is emptied after every run, so a run
// finds it empty without looking.
InScratch::InScratch() {
    prepareScratchDirectory();
    if (chdir(scratchPath().c_str()) != 0) invariantBroken("cannot enter the scratch directory");
}

InScratch::~InScratch() {
    clearScratchDirectory();
    if (chdir(startPath().c_str()) != 0) invariantBroken("cannot leave the scratch directory");
}

void clearScratchDirectory() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratchPath(), ec)) fs::remove_all(entry.path(), ec);
}

bool writeScratchFile(const std::string& name, const uint8_t* data, size_t size) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < size;) {
        const ssize_t wrote = write(fd, data + done, size - done);
        ok = wrote > 0;
        if (ok) done += size_t(wrote);
    }
    return close(fd) == 0 && ok;
}

bool writeScratchFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    return writeScratchFile(name, bytes.data(), bytes.size());
}

std::vector<uint8_t> readScratchFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> scratchFiles() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratchPath(), ec))
        if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void invariantBroken(const char* what, std::string_view messages) {
    if (!startPath().empty() && chdir(startPath().c_str()) != 0) std::fprintf(stderr, "cannot leave scratch\n");
    std::fprintf(stderr, "\nglimber fuzz: invariant broken: %s\n", what);
    if (!messages.empty()) {
        std::fprintf(stderr, "glimber fuzz: the tool's messages:\n");
        std::fwrite(messages.data(), 1, messages.size(), stderr);
        std::fprintf(stderr, "\n");
    }
    std::abort();
}

void expectErrorLine(int status, std::string_view messages, const char* step) {
    if (status == 0 || messages.find("\nERROR: ") != std::string_view::npos) return;
    std::string what(step);
    what += " failed without an error line";
    invariantBroken(what.c_str(), messages);
}
