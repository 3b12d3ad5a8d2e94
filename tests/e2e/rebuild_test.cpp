// The rebuild: an image broken into files and built again with the options
// its info report prints is the same image, byte for byte.
#include <gtest/gtest.h>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"

namespace {

// Three databases, given in directory order: type, then creator ascending,
// then version descending.
std::vector<DatabaseSpec> databases() {
    // Type, creator and the resource flag are left at the DatabaseSpec defaults here; the two
    // databases below override them.
    DatabaseSpec app;
    app.name = "Launcher";
    app.appInfo = pattern(11, 0x20);
    // The middle resource has no data, so the round trip also covers an empty one.
    app.resources = {{fcc("code"), 0, pattern(40)}, {fcc("tSTR"), 100, {}}, {fcc("tAIN"), 1000, pattern(9, 0x70)}};
    DatabaseSpec newer;
    newer.name = "Memo Pad";
    newer.resource = false;
    newer.type = fcc("data");
    newer.creator = fcc("memo");
    newer.version = 2;
    newer.sortInfo = pattern(4, 0x11);
    newer.records = {{pattern(12), 0x40000001}, {{}, 0x40000002}, {pattern(1), 0x40000003}};
    // The copy takes over type, creator and sort info, so the two tie on the first two sort keys
    // and version alone, 2 before 1, decides their order.
    DatabaseSpec older = newer;
    older.name = "Memo Pad Old";
    older.version = 1;
    // Drops the records copied from newer, which leaves a database with none.
    older.records = {};
    return {app, newer, older};
}

// One set of create options to carry through the round trip. The name becomes part of the test
// name, so it must be unique and hold only characters that GoogleTest accepts there.
struct RebuildCase {
    const char* name;
    std::vector<std::string> options;
};

class Rebuild : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(Rebuild, FromTheBrokenFilesWithTheReportedOptionsGivesTheSameImage) {
    const RebuildCase& c = GetParam();
    ScratchDir original;
    std::vector<std::string> args = {"-op", "create"};
    for (const DatabaseSpec& desc : databases()) {
        const std::string file = desc.name + (desc.resource ? ".in.vrs" : ".in.vdb");
        original.write(file, buildDatabaseFile(desc));
        args.insert(args.end(), {"-romDB", file});
    }
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-chZCrDate", "-o", "x.bin"});
    RunResult created = runTool(original, args);
    ASSERT_EQ(created.status, 0) << created.out;
    const Bytes image = original.read("x.bin");

    RunResult info = runTool(original, {"-op", "info", "x.bin"});
    ASSERT_EQ(info.status, 0) << info.out;
    const std::vector<std::string> options = optionsFromReport(info.out);
    // An empty list would make the second create run without the reported options, so the test
    // stops here and shows the report.
    ASSERT_FALSE(options.empty()) << info.out;

    // The break run gets a directory with nothing but the image, so parts.files holds no input
    // database from the first run.
    ScratchDir broken;
    broken.write("x.bin", image);
    RunResult parts = runTool(broken, {"-op", "break", "x.bin"});
    ASSERT_EQ(parts.status, 0) << parts.out;

    ScratchDir rebuilt;
    // Leaving out x.bin means the second create can draw only on the files that break wrote.
    for (const auto& [name, bytes] : parts.files)
        if (name != "x.bin") rebuilt.write(name, bytes);
    // No -romDB is added by hand, so the databases and their order have to come from the reported
    // options.
    args = {"-op", "create"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"-chZCrDate", "-o", "y.bin"});
    RunResult again = runTool(rebuilt, args);
    EXPECT_EQ(again.out, "\n");
    EXPECT_EQ(again.status, 0);
    // Must stay an ASSERT: at() below throws when y.bin is missing.
    ASSERT_EQ(again.files.count("y.bin"), 1u);
    EXPECT_EQ(again.files.at("y.bin"), image);
}

// Values with spaces, such as "Rebuilt Card", have to come back from the report as one word. The
// first case ends in a bare -chChecksum, which the test follows with -chZCrDate, while the second
// gives it the value 0x1000.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rebuild,
    ::testing::Values(
        RebuildCase{"version5WithEveryHeaderOption",
                    {"-ramBlock", "0x20000000", "0x8000", "-romBlock", "0x10C00000", "0x6000", "-chName",
                     "Rebuilt Card", "-chManuf", "Maker", "-chFlags", "0x31", "-chVersion", "3", "-chCID",
                     "0x564F524E", "-chHID", "0x68616C31", "-chVersionString", "1.0 final", "-romName", "My Store",
                     "-romLanguage", "1", "-romCountry", "3", "-chBigRomOffset", "0x10C10000", "-chChecksum"}},
        RebuildCase{"version3WithStack",
                    {"-ramBlock", "0x30000000", "0x100", "-romBlock", "0x10C00000", "0x4000", "-chHdrVersion", "3",
                     "-chStack", "0x5000", "-chChecksum", "0x1000"}},
        RebuildCase{"lowCardHeader",
                    {"-ramBlock", "0x00100000", "0x4000", "-hdr", "0x00C00000", "-romBlock", "0x00C00000", "0x4000"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
