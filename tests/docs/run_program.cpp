// The bounded runner of the documentation tests: fork, a process group of its
// own, output through one pipe read under a deadline, the group killed when
// the deadline passes.
#include "docs/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

// POSIX leaves it to the program to declare this array; mergedEnvironment walks it up to its null
// entry.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// A name in env appears once in the result: an inherited "PATH=/usr/bin" is cut at its first '=',
// PATH is found in env and the entry is skipped, then env's own PATH is appended.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& env) {
    std::vector<std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        if (!env.count(text.substr(0, text.find('=')))) merged.push_back(text);
    }
    for (const auto& [name, value] : env) merged.push_back(name + "=" + value);
    return merged;
}

}  // namespace

ProgramRun runProgram(const std::vector<std::string>& argv, const fs::path& dir,
                      const std::map<std::string, std::string>& env, ProgramLimits limits) {
    if (argv.empty()) throw std::invalid_argument("runProgram: no program");
    // The pointer arrays borrow the strings' storage, so the string vectors are filled first and
    // not touched again before the exec. Doing this ahead of the fork leaves the child nothing to
    // allocate.
    std::vector<std::string> envStrings = mergedEnvironment(env);
    std::vector<char*> envp;
    for (auto& text : envStrings) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> args(argv);
    std::vector<char*> argp;
    for (auto& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);

    int pipeFds[2];
    // Close-on-exec keeps the original pipe ends out of the program; it holds just the copies that
    // dup2 puts on 1 and 2.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        setpgid(0, 0);
        const int nullFd = open("/dev/null", O_RDONLY);
        if (nullFd < 0 || dup2(nullFd, 0) < 0 || dup2(pipeFds[1], 1) < 0 || dup2(pipeFds[1], 2) < 0 ||
            chdir(dir.c_str()) != 0)
            _exit(126);
        // The lookup uses the PATH of the calling process, not the one in envp, which takes effect
        // for what the program itself starts.
        execvpe(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // Parent and child both set the group, so it exists whichever runs first and kill(-pid) can
    // reach it.
    setpgid(pid, pid);
    // While the parent held a write end, read would not report the end of output.
    close(pipeFds[1]);

    ProgramRun run;
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    char chunk[65536];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The cast truncates: 0.4 ms left becomes 0 and counts as timed out.
        if (left.count() <= 0) {
            run.timedOut = true;
            break;
        }
        pollfd watch{pipeFds[0], POLLIN, 0};
        const int ready = poll(&watch, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;  // the deadline is checked at the top
        const ssize_t got = read(pipeFds[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // every writer has closed the pipe
        // With a cap of 1048576 and 1000000 bytes kept, 48576 fit of a full 65536-byte chunk.
        // Later chunks find no room but are still read, so the program does not block on a full
        // pipe.
        const size_t room = limits.outputBytes - std::min(limits.outputBytes, run.output.size());
        run.output.append(chunk, std::min(room, size_t(got)));
        if (size_t(got) > room) run.truncated = true;
    }
    if (run.timedOut) kill(-pid, SIGKILL);
    close(pipeFds[0]);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return run;
}

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string describe(const std::vector<std::string>& argv, const ProgramRun& run) {
    std::string text = "$";
    for (const auto& arg : argv) text += " " + arg;
    text += "\nstatus " + std::to_string(run.status);
    if (run.timedOut) text += " (killed at the time limit)";
    if (run.truncated) text += " (output cut at the cap)";
    return text + "\n" + run.output;
}
