// The output file when a run does not end well: a run killed at any moment
// leaves the old output or the whole new one and nothing else, and a
// replacement reaches the disk before it takes the output's name, so that a
// power cut cannot leave neither.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"
#include "support/syscall_trace.h"

namespace fs = std::filesystem;
using std::chrono::microseconds;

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

// Under the sanitizers every start of the tool costs a good part of a
// second, so there are fewer kills.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kKills = 12;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kKills = 12;
#else
constexpr int kKills = 30;
#endif
#else
constexpr int kKills = 30;
#endif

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

// Patches a 16 MiB image into out.bin and kills the run at random moments
// from the end of its start to a little past its usual end, half of the time
// over an earlier out.bin and half of the time under a new name. Each kill
// must leave the input, and out.bin holding the old bytes (or nothing, when
// it was new) or the whole new image; nothing else. One moment leaves more:
// a kill between the two system calls that put a replacement in place leaves
// the complete new image under a hidden temporary name beside the old
// output; it is a few microseconds wide, so it may be met once in a while.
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
    // The shorter of two whole runs, so that one slow start does not spread
    // the kills past the ends of the runs.
    auto runTime = [&](bool replacing) {
        std::chrono::microseconds shortest = std::chrono::microseconds::max();
        for (int i = 0; i < 2; ++i) {
            putBack(replacing);
            const EndOfRun end = runToolUntil(dir, patch, std::chrono::seconds(20));
            EXPECT_EQ(end.status, 0);
            shortest = std::min(shortest, end.ran);
        }
        return shortest;
    };
    const std::chrono::microseconds replaceTime = runTime(true), createTime = runTime(false);
    // A run that fails at once measures the start and end of a process; the
    // kills fall after it, where the image is read, written and put in place.
    std::chrono::microseconds startTime = std::chrono::microseconds::max();
    for (int i = 0; i < 2; ++i)
        startTime = std::min(startTime, runToolUntil(dir, {"-op", "info", "missing.bin"}, std::chrono::seconds(20)).ran);
    const Bytes patched = dir.read("out.bin");
    ASSERT_EQ(patched.size(), old.size());
    ASSERT_NE(patched, old);

    const unsigned seed = std::random_device()();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    Bytes buffer(1 << 20);
    int killedMidRun = 0, temporaryLeft = 0;
    for (int i = 0; i < kKills; ++i) {
        const bool replacing = i % 2 == 0;
        putBack(replacing);
        const int64_t longest = (replacing ? replaceTime : createTime).count() * 6 / 5;
        const std::chrono::microseconds limit(
            std::uniform_int_distribution<int64_t>(std::min(startTime.count(), longest), longest)(random));
        SCOPED_TRACE("run " + std::to_string(i) + (replacing ? ", replacing" : ", new") + ", killed after " +
                     std::to_string(limit.count()) + " us");
        const EndOfRun end = runToolUntil(dir, patch, limit);
        killedMidRun += end.killed;
        if (!end.killed) {
            EXPECT_EQ(end.status, 0);
        }

        EXPECT_TRUE(holds(dir.file("in.bin"), input, buffer)) << "the input changed";
        const bool outputNew = holds(dir.file("out.bin"), patched, buffer);
        const bool outputOld = !outputNew && replacing && holds(dir.file("out.bin"), old, buffer);
        const bool outputMissing = !fs::exists(fs::symlink_status(dir.file("out.bin")));
        EXPECT_TRUE(outputNew || outputOld || (outputMissing && !replacing))
            << "out.bin holds neither the old output nor the whole new one";
        for (const std::string& name : entriesOf(dir)) {
            if (name == "in.bin" || name == "out.bin") continue;
            const bool inTheWindow = isTemporaryName(name) && outputOld && holds(dir.file(name), patched, buffer);
            EXPECT_TRUE(inTheWindow) << "left behind: " << name;
            temporaryLeft += inTheWindow;
            fs::remove(dir.file(name));
        }
    }
    EXPECT_LE(temporaryLeft, 1);
    // The kills must have met the runs in the middle, not only after them.
    EXPECT_GE(killedMidRun, kKills / 2);
}

// The calls that write, flush and rename, found in the trace.
bool isWrite(long number) { return number == SYS_write || number == SYS_writev || number == SYS_pwrite64; }
bool isFlush(long number) { return number == SYS_fsync || number == SYS_fdatasync; }
bool isRename(long number) {
#ifdef SYS_rename
    if (number == SYS_rename) return true;
#endif
    return number == SYS_renameat || number == SYS_renameat2;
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
