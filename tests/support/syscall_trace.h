// A record of the system calls the tool makes, taken with ptrace, so that a
// test can check the order in which it writes, flushes and renames its files
// without a tracing program installed, and kill the tool at the entry of any
// one of them: the files then hold what a kill at that moment leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/run_tool.h"

// One system call, as the tool entered it: its number (the SYS_ values of
// <sys/syscall.h>) and its first three arguments.
struct SystemCall {
    long number = -1;
    uint64_t args[3] = {};
};

struct TracedRun {
    bool traced = false;  // false when this machine does not let a test trace its child
    std::string why;      // why not
    int status = -1;      // the exit status, -1 when killed
    bool killed = false;  // stopped at the call asked for
    std::vector<SystemCall> calls;  // every system call, in the order entered
};

constexpr size_t kNoKill = SIZE_MAX;

// Runs glimber with `args` in `dir`, as runTool does but with its standard
// output discarded, and records every system call it enters. With
// `killAtCall`, the tool is killed with SIGKILL when it enters that call
// (counted from 0), before the call is carried out; the calls before it are
// recorded.
TracedRun traceTool(const ScratchDir& dir, const std::vector<std::string>& args, size_t killAtCall = kNoKill);
