// -op break end to end: images made by -op create come apart into the files
// they were built from, and a refused break ends the run with status 1.
#include <gtest/gtest.h>

#include <map>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"
#include "support/image_composer.h"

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

}  // namespace
