// Runs in surroundings set against the tool: links planted under the names
// it writes, a directory swapped while it works, a kill in mid-run, inputs
// that are pipes or far too large, standard output as the output file, names
// made to drive a terminal or a shell, and a full disk.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/image_composer.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

// A sanitizer's shadow memory does not fit under a small limit on the
// address space, so its runs check the time alone.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
constexpr bool kSanitized = __has_feature(address_sanitizer);
#else
constexpr bool kSanitized = false;
#endif

DatabaseSpec clockSpec() {
    DatabaseSpec s;
    s.name = "Clock";
    s.resources = {{fcc("code"), 1, pattern(40)}, {fcc("tAIN"), 1000, pattern(12, 0x80)}};
    return s;
}

Bytes clockImage() { return composeImage(standardCardHeader(), standardStoreHeader(), {}, {clockSpec()}).bytes; }

// Every regular file under `root`, by relative name.
std::map<std::string, Bytes> treeOf(const fs::path& root) {
    std::map<std::string, Bytes> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && !entry.is_symlink())
            files[fs::relative(entry.path(), root).string()] = readFile(entry.path());
    return files;
}

// ---- Links planted under the names the tool writes --------------------------

struct PlantedCase {
    const char* name;
    std::vector<std::string> args;
    std::string planted;  // the name the link is planted under
    bool hard;
};

class PlantedLink : public ::testing::TestWithParam<PlantedCase> {};

// The link's target keeps its bytes, and the name holds the new file.
TEST_P(PlantedLink, IsReplacedAsANameAndItsTargetKeepsItsBytes) {
    const PlantedCase& c = GetParam();
    ScratchDir reference;
    reference.write("x.bin", clockImage());
    const RunResult expected = runTool(reference, c.args);
    ASSERT_EQ(expected.status, 0) << expected.out;

    ScratchDir dir;
    dir.write("x.bin", clockImage());
    const fs::path outside = dir.path() / "outside";
    fs::create_directory(outside);
    writeFile(outside / "target", pattern(9, 0xA0));
    if (c.hard)
        fs::create_hard_link(outside / "target", dir.file(c.planted));
    else
        fs::create_symlink(outside / "target", dir.file(c.planted));

    const RunResult r = runTool(dir, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.files, expected.files);
    EXPECT_EQ(treeOf(outside), (std::map<std::string, Bytes>{{"target", pattern(9, 0xA0)}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLink,
                         ::testing::Values(PlantedCase{"breakSymbolic", {"-op", "break", "x.bin"}, "Clock.vrs", false},
                                           PlantedCase{"breakHard", {"-op", "break", "x.bin"}, "Clock.vrs", true},
                                           PlantedCase{"splitSymbolic", {"-op", "split", "x.bin", "0x100", "-o", "p"},
                                                       "p2.bin", false},
                                           PlantedCase{"splitHard", {"-op", "split", "x.bin", "0x100", "-o", "p"},
                                                       "p1.bin", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A link under unpack's directory name is not a directory to write into.
TEST(UnpackTarget, ALinkUnderItsNameIsRefusedAndItsTargetUntouched) {
    ScratchDir dir;
    dir.write("x.bin", clockImage());
    const fs::path outside = dir.path() / "outside";
    fs::create_directory(outside);
    fs::create_directory_symlink(outside, dir.file("card.d"));
    const RunResult r = runTool(dir, {"-op", "unpack", "x.bin", "-o", "card.d"});
    EXPECT_EQ(r.out, "\nERROR: 'card.d' exists and is not a directory\nERROR: 1 while performing unpack operation\n"
                     "\nExiting with error 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(fs::is_empty(outside));
}

// While unpack runs, another process keeps swapping the directory that is
// to hold the result for a link to a directory elsewhere. Whatever each run
// ends with, nothing lands outside.
TEST(UnpackTarget, ADirectorySwappedForALinkMidRunWritesNothingOutside) {
    ScratchDir dir;
    dir.write("x.bin", clockImage());
    // The swapped directories lie outside the run's own scratch directory,
    // whose files are collected after each run while the swapping goes on.
    ScratchDir arena;
    const fs::path outside = arena.path() / "outside";
    fs::create_directory(outside);
    const fs::path parent = arena.path() / "run" / "sub";
    const fs::path aside = arena.path() / "run" / "sub.real";
    fs::create_directory(arena.path() / "run");
    // Stopped and joined however the test body ends.
    struct Swapper {
        std::atomic<bool> stop{false};
        std::thread thread;
        ~Swapper() {
            stop = true;
            if (thread.joinable()) thread.join();
        }
    } swapper;
    swapper.thread = std::thread([&] {
        std::error_code ec;
        while (!swapper.stop) {
            fs::create_directory(parent, ec);
            fs::rename(parent, aside, ec);
            fs::create_directory_symlink(outside, parent, ec);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            fs::remove(parent, ec);
            fs::rename(aside, parent, ec);
        }
    });
    for (int run = 0; run < 30; ++run) {
        const RunResult r = runTool(dir, {"-op", "unpack", "x.bin", "-o", (parent / ("card" + std::to_string(run))).string()});
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.out;
    }
    swapper.stop = true;
    swapper.thread.join();
    EXPECT_TRUE(fs::is_empty(outside));
}

// A run killed at any moment leaves either no directory under the target's
// name or the whole result.
TEST(UnpackTarget, AKilledRunLeavesNoHalfDirectory) {
    DatabaseSpec big = clockSpec();
    big.resources = {{fcc("code"), 1, pattern(60000)}, {fcc("data"), 2, pattern(60000, 7)}};
    const Bytes image = composeImage(standardCardHeader(), standardStoreHeader(), [] {
        ImageLayout layout;
        layout.romBlockSize = 0x40000;
        return layout;
    }(), {big, clockSpec()}).bytes;
    ScratchDir dir;
    dir.write("x.bin", image);
    const fs::path target = dir.path() / "run" / "card.d";
    for (int delayUs = 0; delayUs < 20000; delayUs += 1000) {
        std::error_code ec;
        fs::remove_all(target, ec);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir((dir.path() / "run").c_str()) != 0) _exit(127);
            execl(GLIMBER_EXE, "glimber", "-op", "unpack", "x.bin", "-o", "card.d", static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        if (fs::exists(target)) {
            EXPECT_TRUE(fs::exists(target / "rebuild.sh")) << "killed after " << delayUs << " us";
        }
    }
}

// ---- Owner and group of a replaced file ----------------------------------------

TEST(ReplacedFile, KeepsItsOwnerAndGroupAndItsSetuidBit) {
    if (geteuid() != 0) GTEST_SKIP() << "only a privileged run may give a file to another owner";
    ScratchDir dir;
    dir.write("c.bin", clockImage());
    const uid_t nobody = 65534;
    ASSERT_EQ(chown(dir.file("c.bin").c_str(), nobody, nobody), 0);
    ASSERT_EQ(chmod(dir.file("c.bin").c_str(), 04755), 0);
    const RunResult r = runTool(dir, {"-op", "patch", "c.bin", "-chName", "X", "-o", "c.bin"});
    ASSERT_EQ(r.status, 0) << r.out;
    struct stat status;
    ASSERT_EQ(stat(dir.file("c.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, nobody);
    EXPECT_EQ(status.st_gid, nobody);
    EXPECT_EQ(status.st_mode & 07777, 04755u);
}

// ---- Inputs -------------------------------------------------------------------

// A named pipe that nobody writes reads as empty at once.
TEST(Inputs, APipeWithoutAWriterDoesNotHang) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    dir.write("x.bin", clockImage());
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"-op", "info", "fifo"}, "\nERROR: fifo: File too small to be a ROM image\n\nExiting with error 1\n"},
        {{"-op", "create", "-tokBin", "abcd", "fifo", "-o", "out.bin"}, ""},
        {{"-op", "create", "-romDB", "fifo", "-o", "out.bin"}, ""},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const RunResult r = runTool(dir, c.args);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
        }
    }
}

// A directory or a device is refused, saying what it is.
TEST(Inputs, WhatIsNotAFileIsRefusedByWhatItIs) {
    ScratchDir dir;
    fs::create_directory(dir.file("d"));
    const RunResult device = runTool(dir, {"-op", "info", "/dev/null"});
    EXPECT_EQ(device.out, "ERROR: /dev/null: while reading file\n  (Is a character device)\n\n\nExiting with error 1\n");
    const RunResult directory = runTool(dir, {"-op", "verify", "d"});
    EXPECT_EQ(directory.out, "ERROR: d: while reading file\n  (Is a directory)\n\n\nExiting with error 1\n");
}

// An image through a pipe (`cat card.bin | glimber -op info /dev/stdin`) is
// read as from the file.
TEST(Inputs, AnImageThroughAPipeReadsAsTheFile) {
    ScratchDir dir;
    dir.write("x.bin", clockImage());
    const RunResult expected = runTool(dir, {"-op", "info", "x.bin"});
    const RunResult r = runProgram(dir, "/bin/sh", {"-c", "cat x.bin | \"$GLIMBER\" -op info /dev/stdin"},
                                   {std::string("GLIMBER=") + GLIMBER_EXE});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
}

// 2 GiB files of no bytes on disk (beside the run directory, whose files
// the runner reads): a token file is refused by its size, an image by its
// headers, before the rest is read and under a memory limit far below it.
TEST(Inputs, HugeFilesAreRefusedBeforeTheyAreRead) {
    ScratchDir dir;
    for (const char* name : {"huge.bin", "huge.tok"}) {
        const fs::path path = dir.path() / name;
        writeFile(path, Bytes{});
        ASSERT_EQ(truncate(path.c_str(), off_t(2) << 30), 0);
    }
    struct Case {
        std::string command;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"-op info ../huge.bin", "\nERROR: ../huge.bin: Invalid Card header\n\nExiting with error 1\n"},
        {"-op create -tokBin abcd ../huge.tok -o out.bin",
         "\nERROR: Length of binary token file ../huge.tok exceeds 64K\nExiting with error 1\n"},
    };
    for (const Case& c : cases) {
        const auto start = std::chrono::steady_clock::now();
        const std::string limit = kSanitized ? "" : "ulimit -v 65536; ";
        const RunResult r = runProgram(dir, "/bin/sh", {"-c", limit + "exec \"$GLIMBER\" " + c.command},
                                       {std::string("GLIMBER=") + GLIMBER_EXE});
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.command;
        EXPECT_EQ(r.status, 1) << c.command;
        EXPECT_EQ(r.out, c.out);
    }
}

// The peak memory, in KiB, of the tool run with `args` in `dir`, measured in
// a child of its own so that no other run of this process counts; -1 when
// the run fails.
long peakKiBOfRun(const ScratchDir& dir, const std::vector<std::string>& args) {
    int report[2];
    if (pipe(report) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(report[0]);
        const RunResult r = runTool(dir, args);
        struct rusage usage {};
        getrusage(RUSAGE_CHILDREN, &usage);
        const long peak = r.status == 0 || r.status == 1 ? usage.ru_maxrss : -1;
        const bool sent = write(report[1], &peak, sizeof peak) == ssize_t(sizeof peak);
        _exit(sent ? 0 : 1);
    }
    close(report[1]);
    long peak = -1;
    if (child < 0 || read(report[0], &peak, sizeof peak) != ssize_t(sizeof peak)) peak = -1;
    close(report[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return peak;
}

// size and diff given the same file twice keep one copy of it: a 96 MiB
// image (an image followed by zero bytes, of no bytes on disk) peaks far
// below two copies.
TEST(Inputs, AFileNamedTwiceIsReadOnce) {
    ScratchDir dir;
    const fs::path image = dir.path() / "big.bin";
    writeFile(image, clockImage());
    constexpr long kImageKiB = 96 * 1024;
    ASSERT_EQ(truncate(image.c_str(), off_t(kImageKiB) * 1024), 0);
    for (const char* op : {"size", "diff"}) {
        const long peak = peakKiBOfRun(dir, {"-op", op, "../big.bin", "../big.bin"});
        ASSERT_GT(peak, 0) << op;
        EXPECT_LT(peak, kImageKiB + kImageKiB / 2) << op;
    }
}

// ---- Standard output as the output file ------------------------------------

TEST(StandardOutput, AsTheOutputFileHoldsExactlyTheImage) {
    ScratchDir dir;
    dir.write("x.bin", clockImage());
    // A fixed date: two runs stamped with the clock differ when a second
    // passes between them.
    const RunResult file =
        runTool(dir, {"-op", "patch", "x.bin", "-chName", "Piped", "-chCrDate", "0x0BADCAFE", "-o", "y.bin"});
    ASSERT_EQ(file.status, 0);
    const RunResult piped =
        runTool(dir, {"-op", "patch", "x.bin", "-chName", "Piped", "-chCrDate", "0x0BADCAFE", "-o", "/dev/stdout"});
    EXPECT_EQ(piped.status, 0);
    const Bytes image = file.files.at("y.bin");
    EXPECT_EQ(piped.out, std::string(image.begin(), image.end()));
}

// ---- Names that would drive a terminal or a shell -----------------------------

// Card, store and database names that hold escape sequences, a zero byte
// where a type should be, and shell syntax.
Bytes hostileImage() {
    CardHeader card = standardCardHeader();
    RomStoreHeader store = standardStoreHeader();
    std::memset(card.name, 0, sizeof card.name);
    std::memcpy(card.name, "\x1b]0;owned\x07", 10);
    std::memset(card.manuf, 0, sizeof card.manuf);
    std::memcpy(card.manuf, "$(touch pwned)", 14);
    std::memset(store.name, 0, sizeof store.name);
    std::memcpy(store.name, "it's `touch pwned`", 18);
    DatabaseSpec db = clockSpec();
    db.name = "a\"; touch pwned; \"";
    return composeImage(card, store, {}, {db}).bytes;
}

TEST(HostileNames, InfoEscapesThemAndItsOptionsPasteAsTheToolAlone) {
    ScratchDir dir;
    dir.write("x.bin", hostileImage());
    const RunResult r = runTool(dir, {"-op", "info", "x.bin"});
    ASSERT_EQ(r.status, 0);
    for (const char* line : {"\n  name                : \\x1B]0;owned\\x07\n",
                             "\n  manuf               : $(touch pwned)\n",
                             "\n  name                : it's `touch pwned`\n",
                             "\n  -chName '\\x1B]0;owned\\x07'\n", "\n  -chManuf '$(touch pwned)'\n",
                             "\n  -romName 'it'\\''s `touch pwned`'\n",
                             "\n  -romDB 'a\"; touch pwned; \".vrs'\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    for (const char c : r.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);

    // Pasted into a shell, the options are words of one command and nothing more.
    const std::string options = r.out.substr(r.out.find("Command line options to build:") + 30);
    std::string pasted = "printf '%s\\n'";
    for (size_t at = 0; at < options.size();) {
        const size_t end = options.find('\n', at + 1);
        pasted += " " + options.substr(at + 1, end - at - 1);
        at = end == std::string::npos ? options.size() : end;
    }
    const RunResult shell = runProgram(dir, "/bin/sh", {"-c", pasted});
    EXPECT_EQ(shell.status, 0) << pasted;
    EXPECT_FALSE(dir.exists("pwned"));
    EXPECT_NE(shell.out.find("\nit's `touch pwned`\n"), std::string::npos) << shell.out;
}

// verify and size print the same names with the same escapes; a token type
// with a zero byte prints it as \x00.
TEST(HostileNames, VerifyAndSizeEscapeThemToo) {
    ScratchDir dir;
    dir.write("x\x1b.bin", hostileImage());
    const RunResult verify = runTool(dir, {"-op", "verify", "x\x1b.bin"});
    EXPECT_EQ(verify.out, "\nx\\x1B.bin: sound\n");
    const RunResult size = runTool(dir, {"-op", "size", "x\x1b.bin"});
    EXPECT_NE(size.out.find("a\"; touch pwned; \""), std::string::npos);
    for (const char c : size.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);

    ImageLayout layout;
    layout.tokenAreaMaxSize = 0x100;
    layout.writeTokenArea = true;
    layout.tokens = {{0x61620064, {0x00}, false}};
    CardHeader card = standardCardHeader();
    card.readOnlyParmsOffset = layout.romBlockOffset + layout.romBlockSize - layout.tokenAreaMaxSize;
    dir.write("t.bin", composeImage(card, standardStoreHeader(), layout, {clockSpec()}).bytes);
    const RunResult info = runTool(dir, {"-op", "info", "t.bin"});
    EXPECT_NE(info.out.find("\n    token 0           : ab\\x00d, 1 bytes"), std::string::npos) << info.out;
}

// ---- File names that would drive a terminal ------------------------------------

// A name made of an escape sequence that sets a terminal's title.
constexpr const char* kHostileFile = "t\x1b]0;owned\x07";
constexpr const char* kShownFile = "t\\x1B]0;owned\\x07";

// An image whose token area holds records but no terminator.
Bytes imageWithUnendedTokenArea() {
    ImageLayout layout;
    layout.tokenAreaMaxSize = 0x100;
    CardHeader card = standardCardHeader();
    card.readOnlyParmsOffset = layout.romBlockOffset + layout.romBlockSize - layout.tokenAreaMaxSize;
    Bytes image = composeImage(card, standardStoreHeader(), layout, {clockSpec()}).bytes;
    std::fill(image.end() - layout.tokenAreaMaxSize, image.end(), uint8_t(0x41));
    return image;
}

struct NamedFileCase {
    const char* what;
    Bytes file;                      // written under kHostileFile plus the extension
    const char* extension;
    std::vector<std::string> args;   // "@" stands for the file's name
    std::string out;                 // "@" stands for the name as shown
};

std::string withName(const std::string& text, const std::string& name) {
    std::string out;
    for (char c : text) {
        if (c == '@') out += name;
        else out += c;
    }
    return out;
}

// Every message that names an input file (the loader's, the import's, a
// database file's, the token area's) shows its control bytes as \xHH.
TEST(HostileNames, FileNamesInMessagesAreEscaped) {
    DatabaseSpec records = clockSpec();
    records.resource = false;
    records.name = "Records";
    records.records = {{pattern(4), 0x40000001}};
    const std::vector<NamedFileCase> cases = {
        {"an image with no card header", Bytes(0x400, 0), ".bin", {"-op", "info", "@"},
         "\nERROR: @: Invalid Card header\n\nExiting with error 1\n"},
        {"a token area without its end", imageWithUnendedTokenArea(), ".bin", {"-op", "info", "@"},
         "\nERROR: @: ROM Token area has no end marker before the end of the image\n\nExiting with error 1\n"},
        {"a database file too short for its header", Bytes(10, 0), ".vrs", {"-op", "create", "-romDB", "@"},
         "\nERROR: @: file of 10 bytes is too short for a database header (78 bytes)\n"
         "ERROR: 1 while performing import operation\nERROR: 1 while creating ROM image\nExiting with error 1\n"},
        {"a record database read for a resource", buildDatabaseFile(records), ".vdb",
         {"-op", "create", "-tokVrs", "abcd", "@", "code", "1"},
         "\nERROR: @ not a resource database\nERROR: Could not read in resource code from file '@'\n"
         "Exiting with error 1\n"},
        {"a missing file", Bytes{}, "", {"-op", "info", "@.bin"},
         "\nERROR: Could not find file: '@.bin'\n  (No such file or directory)\n\n\nExiting with error 1\n"},
    };
    for (const NamedFileCase& c : cases) {
        ScratchDir dir;
        const std::string name = std::string(kHostileFile) + c.extension;
        if (*c.extension) dir.write(name, c.file);
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(withName(a, name));
        const RunResult r = runTool(dir, args);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, withName(c.out, std::string(kShownFile) + c.extension)) << c.what;
    }
}

// A word of the command line that the tool turns down is shown escaped too.
TEST(HostileNames, RefusedWordsAreEscaped) {
    ScratchDir dir;
    const RunResult r = runTool(dir, {"-op", "create", "-chName", std::string(40, 'n') + "\x1b[2J"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("name longer than 31 characters: " + std::string(40, 'n') + "\\x1B[2J\n"), std::string::npos)
        << r.out;
    const RunResult word = runTool(dir, {"-op", "create", "\x1b[2J"});
    EXPECT_NE(word.out.find("ERROR: Bad Parameter: \\x1B[2J\n"), std::string::npos) << word.out;
    for (const RunResult* run : {&r, &word})
        for (const char c : run->out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

}  // namespace
