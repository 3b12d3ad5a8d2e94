// -op break end to end: images made by -op create come apart into the files
// they were built from, a refused break ends the run with status 1, names
// never leave the directory, nothing but a regular file is written over, and
// no database overwrites the file of another.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"
#include "support/image_composer.h"

namespace fs = std::filesystem;

namespace {

DatabaseSpec resources() {
    DatabaseSpec s;
    s.name = "Sys Res";
    s.appInfo = pattern(14, 0x30);
    s.sortInfo = pattern(3, 0x50);
    s.resources = {{fcc("code"), 1, pattern(5)}, {fcc("strs"), 7, {}}, {fcc("tAIN"), 1000, pattern(32, 0x80)}};
    return s;
}

DatabaseSpec records() {
    DatabaseSpec s;
    s.name = "Game Scores";
    s.resource = false;
    s.type = fcc("data");
    s.creator = fcc("game");
    s.attributes = 0x0008;
    s.records = {{pattern(10), 0x40000001}, {{}, 0x40000002}, {pattern(7), 0x40000003}};
    return s;
}

// What break writes for a database that create imported: the canonical file
// of the same description, with the copy-prevention bit when create set it.
Bytes canonical(DatabaseSpec desc, uint16_t extraAttributes = 0) {
    desc.attributes = uint16_t(desc.attributes | extraAttributes);
    return buildDatabaseFile(desc);
}

struct BreakCase {
    const char* name;
    std::vector<std::string> createOptions;
    std::vector<std::string> breakOptions;
    std::string out;
    std::map<std::string, Bytes> files;
};

class BreakOfACreatedImage : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakOfACreatedImage, GivesBackTheInputFiles) {
    const BreakCase& c = GetParam();
    ScratchDir build;
    build.write("scores.vdb", buildDatabaseFile(records()));
    build.write("res.vrs", buildDatabaseFile(resources()));
    std::vector<std::string> args = {"-op", "create", "-romDB", "scores.vdb", "-romDB", "res.vrs",
                                     "-romBlock", "0x10C00000", "0x4000", "-o", "x.bin"};
    args.insert(args.end(), c.createOptions.begin(), c.createOptions.end());
    ASSERT_EQ(runTool(build, args).status, 0);

    ScratchDir dir;
    dir.write("x.bin", build.read("x.bin"));
    args = {"-op", "break", "x.bin"};
    args.insert(args.end(), c.breakOptions.begin(), c.breakOptions.end());
    RunResult r = runTool(dir, args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    std::map<std::string, Bytes> files = c.files;
    files["x.bin"] = build.read("x.bin");
    EXPECT_EQ(r.files, files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BreakOfACreatedImage,
    ::testing::Values(
        BreakCase{"readOnlyClearedSpacesKept",
                  {},
                  {},
                  "\nWriting out database: \"Sys Res.vrs\"...\nWriting out database: \"Game Scores.vdb\"...\n",
                  {{"Sys Res.vrs", canonical(resources())}, {"Game Scores.vdb", canonical(records())}}},
        BreakCase{"noSpacesAndCopyPreventionKept",
                  {"-copyPrevention", "-romAtEnd"},
                  {"-noSpaces"},
                  "\nWriting out database: \"Sys_Res.vrs\"...\nWriting out database: \"Game_Scores.vdb\"...\n",
                  {{"Sys_Res.vrs", canonical(resources(), 0x0040)},
                   {"Game_Scores.vdb", canonical(records(), 0x0040)}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A refused break through the binary: the error line, the summary line and
// the exit line, status 1, and no file besides the image. The refusals
// themselves are listed with the break operation's own tests.
TEST(BreakRefuses, ARecordListThatLoopsWithTheSummaryAndExitLines) {
    ImageLayout layout;
    layout.secondListFrom = {2};
    ComposedImage img = composeImage(standardCardHeader(), standardStoreHeader(), layout, {records()});
    set32(img.bytes, img.databases[0].secondListPos, img.card(img.databases[0].secondListPos));
    ScratchDir dir;
    dir.write("x.bin", img.bytes);
    RunResult r = runTool(dir, {"-op", "break", "x.bin"});
    EXPECT_EQ(r.out,
              "\nERROR: record list at 0x10C002C6 is reached twice: its chain loops"
              "\nERROR: 1 while performing break operation\n\nExiting with error 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, (std::map<std::string, Bytes>{{"x.bin", img.bytes}}));
}

// A file name is the database name and its extension, with path separators
// and control characters made "_": a name with a leading "." (or none at all)
// gives a hidden file of the current directory, never a place outside it.
TEST(BreakNames, AreTheDatabaseNameAndExtensionInTheCurrentDirectory) {
    DatabaseSpec up = records();
    up.name = "../up";
    DatabaseSpec root = resources();
    root.name = "/tmp/x";
    DatabaseSpec dot = resources();
    dot.name = ".";
    DatabaseSpec unnamed = records();
    unnamed.name = "";
    DatabaseSpec controls = resources();
    controls.name = "a\\b\tc";
    ScratchDir dir;
    const Bytes image =
        composeImage(standardCardHeader(), standardStoreHeader(), {}, {up, root, dot, unnamed, controls}).bytes;
    dir.write("x.bin", image);
    RunResult r = runTool(dir, {"-op", "break", "x.bin"});
    EXPECT_EQ(r.out,
              "\nWriting out database: \".._up.vdb\"...\nWriting out database: \"_tmp_x.vrs\"..."
              "\nWriting out database: \"..vrs\"...\nWriting out database: \".vdb\"..."
              "\nWriting out database: \"a_b_c.vrs\"...\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files, (std::map<std::string, Bytes>{{"x.bin", image},
                                                     {".._up.vdb", buildDatabaseFile(up)},
                                                     {"_tmp_x.vrs", buildDatabaseFile(root)},
                                                     {"..vrs", buildDatabaseFile(dot)},
                                                     {".vdb", buildDatabaseFile(unnamed)},
                                                     {"a_b_c.vrs", buildDatabaseFile(controls)}}));
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir.path())) beside.insert(entry.path().filename().string());
    EXPECT_EQ(beside, std::set<std::string>{"run"});
}

// ---- What stands under a database file's name ------------------------------

// "Alarms" is written; "Clock" meets whatever the case has put under its
// name before the run.
DatabaseSpec alarms() {
    DatabaseSpec s = records();
    s.name = "Alarms";
    return s;
}

DatabaseSpec clock() {
    DatabaseSpec s = resources();
    s.name = "Clock";
    return s;
}

const std::string kClockRefused = "\nWriting out database: \"Alarms.vdb\"..."
                                  "\nERROR: while writing to output file 'Clock.vrs'"
                                  "\nERROR: 1 while performing break operation\n\nExiting with error 1\n";

struct InTheWayCase {
    const char* name;
    // Puts something under "Clock.vrs" in the run folder; `outside` is a
    // folder beside it that the tool has no business in.
    std::function<void(const ScratchDir& dir, const fs::path& outside)> prepare;
};

class BreakRefusesWhatIsInTheWay : public ::testing::TestWithParam<InTheWayCase> {};

TEST_P(BreakRefusesWhatIsInTheWay, AndLeavesItAsItWas) {
    const InTheWayCase& c = GetParam();
    ScratchDir dir;
    const fs::path outside = dir.path() / "outside";
    fs::create_directory(outside);
    writeFile(outside / "target", pattern(9, 0xA0));
    const Bytes image = composeImage(standardCardHeader(), standardStoreHeader(), {}, {alarms(), clock()}).bytes;
    dir.write("x.bin", image);
    c.prepare(dir, outside);
    const fs::file_status before = fs::symlink_status(dir.file("Clock.vrs"));

    RunResult r = runTool(dir, {"-op", "break", "x.bin"});
    EXPECT_EQ(r.out, kClockRefused);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, (std::map<std::string, Bytes>{{"x.bin", image}, {"Alarms.vdb", buildDatabaseFile(alarms())}}));
    EXPECT_EQ(fs::symlink_status(dir.file("Clock.vrs")).type(), before.type());
    std::map<std::string, Bytes> outsideFiles;
    for (const auto& entry : fs::directory_iterator(outside))
        outsideFiles[entry.path().filename().string()] = readFile(entry.path());
    EXPECT_EQ(outsideFiles, (std::map<std::string, Bytes>{{"target", pattern(9, 0xA0)}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BreakRefusesWhatIsInTheWay,
    ::testing::Values(
        InTheWayCase{"directory",
                     [](const ScratchDir& dir, const fs::path&) { fs::create_directory(dir.file("Clock.vrs")); }},
        // Opened without waiting for a reader that never comes.
        InTheWayCase{"pipe",
                     [](const ScratchDir& dir, const fs::path&) {
                         ASSERT_EQ(mkfifo(dir.file("Clock.vrs").c_str(), 0600), 0);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// A second database of one run whose file name is that of a file the run has
// written already is refused, and the first file keeps its bytes; a file
// left by an earlier run is replaced.
struct SameFileCase {
    const char* name;
    std::vector<DatabaseSpec> databases;
    std::vector<std::string> options;
    std::string out;      // before the summary line; %1 and %2 stand for the two databases' CardOffsets
    std::map<std::string, size_t> files;  // each file left, by the database whose bytes it holds
};

class BreakRefusesASecondDatabaseOfOneFile : public ::testing::TestWithParam<SameFileCase> {};

DatabaseSpec named(DatabaseSpec s, const std::string& name, uint8_t fill) {
    s.name = name;
    s.appInfo = pattern(5, fill);
    return s;
}

std::string replaced(std::string text, const std::string& mark, const std::string& by) {
    text.replace(text.find(mark), mark.size(), by);
    return text;
}

std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

TEST_P(BreakRefusesASecondDatabaseOfOneFile, AndTheFirstFileKeepsItsBytes) {
    const SameFileCase& c = GetParam();
    const ComposedImage composed = composeImage(standardCardHeader(), standardStoreHeader(), {}, c.databases);
    ScratchDir dir;
    dir.write("x.bin", composed.bytes);
    for (const auto& [file, database] : c.files) dir.write(file, pattern(7, 0xEE));  // from an earlier run
    std::vector<std::string> args = {"-op", "break", "x.bin"};
    args.insert(args.end(), c.options.begin(), c.options.end());

    RunResult r = runTool(dir, args);
    const size_t last = c.databases.size() - 1;
    const std::string out = replaced(replaced(c.out, "%1", hex8(composed.card(composed.databases[last].headerPos))),
                                     "%2", hex8(composed.card(composed.databases[0].headerPos)));
    EXPECT_EQ(r.out, out + "\nERROR: 1 while performing break operation\n\nExiting with error 1\n");
    EXPECT_EQ(r.status, 1);
    std::map<std::string, Bytes> files = {{"x.bin", composed.bytes}};
    for (const auto& [file, database] : c.files) files[file] = buildDatabaseFile(c.databases[database]);
    EXPECT_EQ(r.files, files);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BreakRefusesASecondDatabaseOfOneFile,
    ::testing::Values(
        SameFileCase{"sameName",
                     {named(clock(), "Twin", 0x10), alarms(), named(clock(), "Twin", 0x20)},
                     {},
                     "\nWriting out database: \"Twin.vrs\"...\nWriting out database: \"Alarms.vdb\"..."
                     "\nERROR: database \"Twin\" at 0x%1 would overwrite 'Twin.vrs', written for database \"Twin\" "
                     "at 0x%2",
                     {{"Twin.vrs", 0}, {"Alarms.vdb", 1}}},
        SameFileCase{"sameNameWithoutSpaces",
                     {named(alarms(), "Game Scores", 0x10), named(alarms(), "Game_Scores", 0x20)},
                     {"-noSpaces"},
                     "\nWriting out database: \"Game_Scores.vdb\"..."
                     "\nERROR: database \"Game_Scores\" at 0x%1 would overwrite 'Game_Scores.vdb', written for "
                     "database \"Game Scores\" at 0x%2",
                     {{"Game_Scores.vdb", 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
