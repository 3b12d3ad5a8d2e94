// The end-to-end runner: fork, chdir into the scratch directory, exec the
// binary with standard output sent through a pipe, under a time limit and a
// cap on what is captured and on the size of any file it writes.
#include "support/run_tool.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

// Read in one call: the tests compare images of many MiB after every run.
Bytes readFile(const fs::path& path) {
    // Opened at the end so that tellg gives the size. A file that cannot be opened reads as empty,
    // just like one without content.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamsize size = in ? std::streamsize(in.tellg()) : 0;
    if (size <= 0) return {};
    Bytes bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), size);
    // Keeps only what was really read, should the file have shrunk since its size was taken.
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

void writeFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

ScratchDir::ScratchDir() {
    // The process id keeps parallel test processes apart, and the counter separates directories
    // within one process.
    static std::atomic<unsigned> counter{0};
    fs::path base = fs::temp_directory_path();
    for (;;) {
        fs::path candidate = base / ("glimber-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
        std::error_code ec;
        // False without an error means that the name already exists, perhaps left by an earlier
        // process with the same id; the loop then tries the next number.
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
    // A run may have taken away rights on its directory, and without them its files could not be
    // listed or removed. The calls that take an error code keep the destructor from throwing.
    fs::permissions(path_ / "run", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
    fs::remove(path_.string() + ".stderr", ec);
}

void ScratchDir::write(const std::string& name, const Bytes& bytes) const { writeFile(path_ / "run" / name, bytes); }
void ScratchDir::write(const std::string& name, const std::string& text) const {
    write(name, Bytes(text.begin(), text.end()));
}
Bytes ScratchDir::read(const std::string& name) const { return readFile(path_ / "run" / name); }
// The link itself is looked at, so a dangling symbolic link counts as existing.
bool ScratchDir::exists(const std::string& name) const { return fs::exists(fs::symlink_status(path_ / "run" / name)); }

namespace {

// A run that takes longer, or prints more, has gone wrong: it is stopped and
// its test fails at once instead of filling the disk or the time limit.
constexpr std::chrono::seconds kTimeLimit{10};
// 16 MiB of captured standard output, counted by the parent; the 256 MiB below are enforced by the
// kernel for each file.
constexpr size_t kOutputCap = size_t(16) << 20;
constexpr rlim_t kFileSizeCap = rlim_t(256) << 20;

[[noreturn]] void execProgram(int outFd, const fs::path& runDir, const std::string& program, const std::string& name,
                              const std::vector<std::string>& args, const std::vector<std::string>& environment) {
    // This runs in the forked child, where _exit leaves without running the exit handlers copied
    // from the test process. The parent sees a failed setup as status 127.
    if (dup2(outFd, 1) < 0 || chdir(runDir.c_str()) != 0) _exit(127);
    close(outFd);
    // Standard error goes to a file beside the scratch directory, not into it.
    const int errFd = open((runDir.parent_path().string() + ".stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errFd < 0 || dup2(errFd, 2) < 0) _exit(127);
    close(errFd);
    // The limit survives exec and also covers the standard error file. Crossing it raises a signal
    // that by default ends the program, which the parent reports as -1.
    const rlimit fileSize{kFileSizeCap, kFileSizeCap};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    // argv points into these strings, so the list must be complete before the pointers are taken
    // and must live until execv.
    std::vector<std::string> copies(args);
    copies.insert(copies.begin(), name);
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> settings(environment);
    // putenv keeps the pointer it is given instead of copying, so `settings` has to outlive the
    // call to execv.
    for (auto& setting : settings) putenv(setting.data());
    execv(program.c_str(), argv.data());
    _exit(127);
}

std::map<std::string, Bytes> filesIn(const fs::path& runDir) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(runDir)) {
        // is_regular_file follows links, so links to files are excluded separately.
        if (entry.is_regular_file() && !entry.is_symlink())
            files[fs::relative(entry.path(), runDir).string()] = readFile(entry.path());
    }
    return files;
}

}  // namespace

RunResult runTool(const ScratchDir& dir, const std::vector<std::string>& args) {
    return runProgram(dir, GLIMBER_EXE, args);
}

RunResult runProgram(const ScratchDir& dir, const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment) {
    const fs::path runDir = dir.path() / "run";
    int pipeFds[2];
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    // Output still buffered here would otherwise be duplicated into the child.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(pipeFds[0]);
        execProgram(pipeFds[1], runDir, program, program == GLIMBER_EXE ? "glimber" : fs::path(program).filename().string(),
                    args, environment);
    }
    // While the parent held this write end open, reading would never reach the end of the output.
    close(pipeFds[1]);

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + kTimeLimit;
    bool stopped = false;
    char chunk[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ADD_FAILURE() << "glimber ran longer than " << kTimeLimit.count() << " s and was stopped";
            stopped = true;
            break;
        }
        pollfd fd{pipeFds[0], POLLIN, 0};
        // A timeout or an interrupted wait goes back to the top, where the remaining time is
        // worked out afresh.
        if (poll(&fd, 1, int(left.count())) <= 0) continue;
        const ssize_t got = read(pipeFds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Checked before appending, so result.out never exceeds the cap.
        if (result.out.size() + size_t(got) > kOutputCap) {
            ADD_FAILURE() << "glimber printed more than " << kOutputCap << " bytes and was stopped";
            stopped = true;
            break;
        }
        result.out.append(chunk, size_t(got));
    }
    close(pipeFds[0]);
    int wstatus = 0;
    // The output has ended; the process still gets only the time that is left.
    while (!stopped && waitpid(pid, &wstatus, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ADD_FAILURE() << "glimber ran longer than " << kTimeLimit.count() << " s and was stopped";
            stopped = true;
            break;
        }
        usleep(1000);
    }
    if (stopped) {
        // SIGKILL cannot be caught or ignored, so the blocking wait that follows will end; it also
        // reaps the child.
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);
    }
    result.status = WIFEXITED(wstatus) && !stopped ? WEXITSTATUS(wstatus) : -1;
    // Read only after the child has been reaped, when it can no longer write to these files.
    const Bytes err = readFile(dir.path().string() + ".stderr");
    result.err.assign(err.begin(), err.end());
    result.files = filesIn(runDir);
    return result;
}

// The options of an info report's closing list, one word per entry, quotes removed.
std::vector<std::string> scriptWords(const ScratchDir& dir, const std::string& script) {
    // Both files lie beside the run directory, so a run's files stay its own.
    const fs::path recorder = dir.path() / "record-words", record = dir.path() / "words";
    // Each word ends in a zero byte, which no argument can contain, so spaces and newlines inside
    // a word survive: "a b" and "c" are recorded as a b\0c\0.
    const std::string text = "#!/bin/sh\nprintf '%s\\0' \"$@\" >'" + record.string() + "'\n";
    writeFile(recorder, Bytes(text.begin(), text.end()));
    fs::permissions(recorder, fs::perms::owner_all);
    std::error_code ec;
    // Without this, a script that never calls the recorder would appear to pass the words of an
    // earlier call.
    fs::remove(record, ec);
    const RunResult run = runProgram(dir, "/bin/sh", {script}, {"GLIMBER=" + recorder.string()});
    EXPECT_EQ(run.status, 0) << script << ": " << run.out << run.err;
    std::vector<std::string> words;
    std::string word;
    for (uint8_t byte : readFile(record)) {
        if (byte != 0) {
            word += char(byte);
            continue;
        }
        words.push_back(word);
        word.clear();
    }
    return words;
}

std::vector<std::string> optionsFromReport(const std::string& report) {
    const std::string heading = "\n\nCommand line options to build:";
    std::vector<std::string> words;
    size_t at = report.find(heading);
    if (at == std::string::npos) return words;
    std::string word;
    // `any` tells an empty quoted word from a mere gap: "" followed by a space yields one empty
    // word, while two spaces in a row yield none.
    bool quoted = false, any = false;
    for (char c : report.substr(at + heading.size())) {
        // Quotes switch the mode without ending the word, so a"b c"d is the single word ab cd.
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
    // The last word may end with the report instead of a space or newline.
    if (any) words.push_back(word);
    return words;
}
