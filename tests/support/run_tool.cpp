// The end-to-end runner: fork, chdir into the scratch directory, exec the
// binary with standard output sent to a file outside that directory.
#include "support/run_tool.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

Bytes readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

ScratchDir::ScratchDir() {
    static std::atomic<unsigned> counter{0};
    fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path candidate = base / ("glimber-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            break;
        }
        if (ec) throw std::runtime_error("cannot create scratch directory: " + ec.message());
    }
    fs::create_directory(path_ / "run");
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    fs::permissions(path_ / "run", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void ScratchDir::write(const std::string& name, const Bytes& bytes) const { writeFile(path_ / "run" / name, bytes); }
void ScratchDir::write(const std::string& name, const std::string& text) const {
    write(name, Bytes(text.begin(), text.end()));
}
Bytes ScratchDir::read(const std::string& name) const { return readFile(path_ / "run" / name); }
bool ScratchDir::exists(const std::string& name) const { return fs::exists(fs::symlink_status(path_ / "run" / name)); }

RunResult runTool(const ScratchDir& dir, const std::vector<std::string>& args) {
    const fs::path runDir = dir.path() / "run";
    const fs::path outPath = dir.path() / "stdout";
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0 || chdir(runDir.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        std::string program = "glimber";
        argv.push_back(program.data());
        std::vector<std::string> copies(args);
        for (auto& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(GLIMBER_EXE, argv.data());
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);

    RunResult result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    Bytes out = readFile(outPath);
    result.out.assign(out.begin(), out.end());
    for (const auto& entry : fs::recursive_directory_iterator(runDir)) {
        if (entry.is_regular_file() && !entry.is_symlink())
            result.files[fs::relative(entry.path(), runDir).string()] = readFile(entry.path());
    }
    return result;
}

// The options of an info report's closing list, one word per entry, quotes removed.
std::vector<std::string> optionsFromReport(const std::string& report) {
    const std::string heading = "\n\nCommand line options to build:";
    std::vector<std::string> words;
    size_t at = report.find(heading);
    if (at == std::string::npos) return words;
    std::string word;
    bool quoted = false, any = false;
    for (char c : report.substr(at + heading.size())) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\n')) {
            if (any) words.push_back(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any) words.push_back(word);
    return words;
}
