// A record of the system calls the tool makes, taken with ptrace, so that a
// test can check the order in which it writes, flushes and renames its files
// without a tracing program installed.
#pragma once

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
    int status = -1;      // the exit status
    std::vector<SystemCall> calls;  // every system call, in the order entered
};

// Runs glimber with `args` in `dir`, as runTool does but with its standard
// output discarded, and records every system call it enters.
TracedRun traceTool(const ScratchDir& dir, const std::vector<std::string>& args);
