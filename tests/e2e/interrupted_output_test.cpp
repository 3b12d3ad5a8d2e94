// The output file when a run does not end well: a run killed at any moment
// leaves the old output or the whole new one and nothing else, and a
// replacement reaches the disk before it takes the output's name, so that a
// power cut cannot leave neither.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"
#include "support/syscall_trace.h"

namespace fs = std::filesystem;

namespace {

// Where the file system of `directory` offers files without a name and /proc
// lets the tool link them, a killed run leaves nothing; elsewhere it leaves
// its hidden temporary file, as the README says.
bool offersUnnamedFiles(const fs::path& directory) {
#ifdef O_TMPFILE
    const int fd = open(directory.c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (fd < 0) return false;
    close(fd);
    return access("/proc/self/fd", F_OK) == 0;
#else
    (void)directory;
    return false;
#endif
}

// Every entry of the run folder, links and folders included, by name.
std::vector<std::string> entriesOf(const ScratchDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.file(""))) names.push_back(entry.path().filename().string());
    return names;
}

bool isTemporaryName(const std::string& name) {
    return name.size() == 21 && name.starts_with(".glimber-") && name.ends_with(".tmp");
}

// Whether the file holds exactly `expected`; read in pieces through one
// buffer, since fresh memory for two images at every kill would cost more
// than the runs themselves.
bool holds(const std::string& path, const Bytes& expected, Bytes& buffer) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    size_t at = 0;
    bool same = true;
    while (same) {
        const size_t got = std::fread(buffer.data(), 1, buffer.size(), file);
        same = got <= expected.size() - at && std::memcmp(buffer.data(), expected.data() + at, got) == 0;
        at += got;
        if (got < buffer.size()) break;
    }
    std::fclose(file);
    return same && at == expected.size();
}

// The calls that write, flush, link and rename, found in a trace.
bool isWrite(long number) { return number == SYS_write || number == SYS_writev || number == SYS_pwrite64; }
bool isFlush(long number) { return number == SYS_fsync || number == SYS_fdatasync; }
bool isRename(long number) {
#ifdef SYS_rename
    if (number == SYS_rename) return true;
#endif
    return number == SYS_renameat || number == SYS_renameat2;
}
bool isLinkOrRename(long number) {
#ifdef SYS_link
    if (number == SYS_link) return true;
#endif
    return number == SYS_linkat || isRename(number);
}

// The flags of an open call, 0 for any other call.
uint64_t openFlags(const SystemCall& call) {
    if (call.number == SYS_openat) return call.args[2];
#ifdef SYS_open
    if (call.number == SYS_open) return call.args[1];
#endif
    return 0;
}

// Patches a 16 MiB image into out.bin, once over an earlier out.bin and once
// under a new name, and kills the run as it enters each of its system calls
// from a few before the file without a name is opened to the last. Files
// change only through system calls, so these kills leave every state a kill
// at any moment can leave. Each must leave the input, and out.bin holding
// the old bytes (or nothing, when it was new) up to the call that gives the
// new image the name and the whole new image after it; nothing else. One
// moment leaves more: a kill between the two calls that put a replacement in
// place (its link under a hidden name, then the rename) leaves the complete
// new image under that hidden name beside the old output.
TEST(KilledRun, LeavesTheOldOutputOrTheWholeNewOneAndNothingElse) {
    ScratchDir dir;
    if (!offersUnnamedFiles(dir.file(""))) GTEST_SKIP() << "no files without a name in " << dir.file("");
    ASSERT_EQ(runTool(dir, {"-op", "create", "-romBlock", "0x10C00000", "0x1000000", "-chZCrDate", "-o", "in.bin"})
                  .status,
              0);
    const Bytes input = dir.read("in.bin");
    ASSERT_EQ(input.size(), 0x1000000u);
    ASSERT_EQ(runTool(dir, {"-op", "patch", "in.bin", "-chZCrDate", "-chName", "Old", "-o", "out.bin"}).status, 0);
    const Bytes old = dir.read("out.bin");
    // The old output is put back as a second name of a file kept outside the
    // run folder: the tool never writes into it, and it costs nothing to
    // put back.
    const fs::path pristine = dir.path() / "old.bin";
    fs::rename(dir.file("out.bin"), pristine);
    auto putBack = [&](bool replacing) {
        std::error_code ec;
        fs::remove(dir.file("out.bin"), ec);
        if (replacing) fs::create_hard_link(pristine, dir.file("out.bin"));
    };
    const std::vector<std::string> patch = {"-op", "patch", "in.bin", "-chZCrDate", "-chName", "New", "-o", "out.bin"};

    Bytes buffer(1 << 20);
    for (const bool replacing : {true, false}) {
        SCOPED_TRACE(replacing ? "replacing out.bin" : "out.bin new");
        putBack(replacing);
        const TracedRun whole = traceTool(dir, patch);
        if (!whole.traced) GTEST_SKIP() << whole.why;
        ASSERT_EQ(whole.status, 0);
        const Bytes patched = dir.read("out.bin");
        ASSERT_EQ(patched.size(), old.size());
        ASSERT_NE(patched, old);
        const std::vector<SystemCall>& calls = whole.calls;
        const size_t opened = size_t(std::find_if(calls.begin(), calls.end(),
                                                  [](const SystemCall& call) {
                                                      return (openFlags(call) & O_TMPFILE) == O_TMPFILE;
                                                  }) -
                                     calls.begin());
        ASSERT_LT(opened, calls.size()) << "the image is not written into a file without a name";
        // The last link or rename gives out.bin the new image. A killed run
        // is told by the calls it made, not by the index of the kill, so that
        // a call more or less before it cannot mislead the test.
        const auto namings = [](const std::vector<SystemCall>& made) {
            return std::count_if(made.begin(), made.end(),
                                 [](const SystemCall& call) { return isLinkOrRename(call.number); });
        };
        const auto allNamings = namings(calls);
        ASSERT_GT(allNamings, 0) << "the image is never given a name";

        int temporaryLeft = 0, killedBefore = 0, killedAfter = 0;
        for (size_t at = opened < 4 ? 0 : opened - 4; at < calls.size(); ++at) {
            putBack(replacing);
            SCOPED_TRACE("killed at system call " + std::to_string(at) + " of " + std::to_string(calls.size()) +
                         " (number " + std::to_string(calls[at].number) + ")");
            const TracedRun run = traceTool(dir, patch, at);
            const bool named = !run.killed || namings(run.calls) == allNamings;
            if (run.killed) {
                ++(named ? killedAfter : killedBefore);
            } else {
                EXPECT_EQ(run.status, 0);
            }

            EXPECT_TRUE(holds(dir.file("in.bin"), input, buffer)) << "the input changed";
            const bool outputOld = replacing ? holds(dir.file("out.bin"), old, buffer)
                                             : !fs::exists(fs::symlink_status(dir.file("out.bin")));
            if (!named) {
                EXPECT_TRUE(outputOld) << "out.bin does not hold the old output before the new one is named";
            } else {
                EXPECT_TRUE(holds(dir.file("out.bin"), patched, buffer)) << "out.bin is not the whole new image";
            }
            for (const std::string& name : entriesOf(dir)) {
                if (name == "in.bin" || name == "out.bin") continue;
                const bool inTheWindow = isTemporaryName(name) && outputOld && holds(dir.file(name), patched, buffer);
                EXPECT_TRUE(inTheWindow) << "left behind: " << name;
                temporaryLeft += inTheWindow;
                fs::remove(dir.file(name));
            }
        }
        // The kills met the run on both sides of the moment the name is given.
        EXPECT_GE(killedBefore, 5);
        EXPECT_GE(killedAfter, 1);
        EXPECT_EQ(temporaryLeft, replacing ? 1 : 0);
    }
}

// The order of the system calls that replace an existing output: the image
// is written and flushed to disk, then takes the name by one rename, and the
// directory that holds the name is flushed after.
TEST(OutputReplacement, IsFlushedBeforeItTakesTheNameAndTheDirectoryAfter) {
    ScratchDir dir;
    ASSERT_EQ(runTool(dir, {"-op", "create", "-chZCrDate", "-o", "in.bin"}).status, 0);
    const Bytes old = pattern(100, 7);
    dir.write("out.bin", old);
    const TracedRun run = traceTool(dir, {"-op", "patch", "in.bin", "-chZCrDate", "-chName", "New", "-o", "out.bin"});
    if (!run.traced) GTEST_SKIP() << run.why;
    ASSERT_EQ(run.status, 0);
    const std::vector<SystemCall>& calls = run.calls;

    std::vector<size_t> renames;
    for (size_t i = 0; i < calls.size(); ++i)
        if (isRename(calls[i].number)) renames.push_back(i);
    ASSERT_EQ(renames.size(), 1u);
    const size_t rename = renames[0];
    // The image is the last thing written before the rename to a file other
    // than standard output.
    size_t lastWrite = rename;
    for (size_t i = rename; i-- > 0 && lastWrite == rename;)
        if (isWrite(calls[i].number) && calls[i].args[0] != 1) lastWrite = i;
    ASSERT_LT(lastWrite, rename) << "no image written before the rename";
    const uint64_t imageFd = calls[lastWrite].args[0];
    bool imageFlushed = false;
    for (size_t i = lastWrite + 1; i < rename; ++i) imageFlushed |= isFlush(calls[i].number) && calls[i].args[0] == imageFd;
    EXPECT_TRUE(imageFlushed) << "the new image takes the name before it is on disk";
    bool directoryFlushed = false;
    for (size_t i = rename + 1; i < calls.size(); ++i)
        directoryFlushed |= isFlush(calls[i].number) && calls[i].args[0] != imageFd;
    EXPECT_TRUE(directoryFlushed) << "the directory is not flushed after the rename";

    const RunResult again = runTool(dir, {"-op", "patch", "in.bin", "-chZCrDate", "-chName", "New", "-o", "copy.bin"});
    EXPECT_EQ(again.files.at("out.bin"), again.files.at("copy.bin"));
    EXPECT_EQ(again.files.size(), 3u);
}

}  // namespace
