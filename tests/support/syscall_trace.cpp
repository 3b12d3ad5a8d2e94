// The system call recorder: the child asks to be traced and stops before it
// runs the program; the parent then resumes it from one system call stop to
// the next and reads the call's number and arguments at each entry.
#include "support/syscall_trace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#if defined(__aarch64__)
#include <elf.h>
#endif

namespace {

#if defined(__x86_64__) || defined(__aarch64__)
constexpr bool kKnownArchitecture = true;
#else
constexpr bool kKnownArchitecture = false;
#endif

// Reads the number and arguments of the call the child has stopped at.
bool readCall([[maybe_unused]] pid_t pid, [[maybe_unused]] SystemCall& call) {
#if defined(__x86_64__)
    user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return false;
    call.number = long(regs.orig_rax);
    call.args[0] = regs.rdi;
    call.args[1] = regs.rsi;
    call.args[2] = regs.rdx;
    return true;
#elif defined(__aarch64__)
    user_pt_regs regs;
    iovec vec{&regs, sizeof regs};
    if (ptrace(PTRACE_GETREGSET, pid, reinterpret_cast<void*>(NT_PRSTATUS), &vec) != 0) return false;
    call.number = long(regs.regs[8]);
    call.args[0] = regs.regs[0];
    call.args[1] = regs.regs[1];
    call.args[2] = regs.regs[2];
    return true;
#else
    return false;
#endif
}

}  // namespace

TracedRun traceTool(const ScratchDir& dir, const std::vector<std::string>& args, size_t killAtCall) {
    TracedRun run;
    if (!kKnownArchitecture) {
        run.why = "no reader of system call registers for this architecture";
        return run;
    }
    const std::string runDir = (dir.path() / "run").string();
    std::vector<std::string> words = {"glimber"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // The leak checker of a sanitized build cannot run under a tracer; the
    // other checks can.
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable)
        if (!std::string_view(*variable).starts_with("ASAN_OPTIONS=")) environment.emplace_back(*variable);
    const char* asanOptions = std::getenv("ASAN_OPTIONS");
    environment.push_back(std::string("ASAN_OPTIONS=") + (asanOptions ? asanOptions : "") + ":detect_leaks=0");
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        run.why = "fork failed";
        return run;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || chdir(runDir.c_str()) != 0) _exit(127);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
        raise(SIGSTOP);
        execve(GLIMBER_EXE, argv.data(), envp.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
        run.why = "ptrace is not permitted here";
        return run;
    }
    run.traced = true;
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
    // System call stops come in pairs, entry then exit; only entries are kept.
    bool entering = true;
    int signal = 0;
    for (;;) {
        if (ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(intptr_t(signal))) != 0) break;
        signal = 0;
        if (waitpid(pid, &status, 0) != pid || WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (!WIFSTOPPED(status)) continue;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            if (entering && run.calls.size() == killAtCall) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                run.killed = true;
                break;
            }
            SystemCall call;
            if (entering && readCall(pid, call)) run.calls.push_back(call);
            entering = !entering;
        } else if (WSTOPSIG(status) != SIGTRAP) {
            signal = WSTOPSIG(status);  // delivered on resume, as without a tracer
        }
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
