// -op create end to end: whole images compared with images composed from the
// layout rules, the refusals of a build, and the example databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <filesystem>
#include <map>
#include <string>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"
#include "support/image_composer.h"

namespace {

// Runs the tool in a new scratch directory for each test and checks three things: the text it
// prints, its exit status and the files it leaves behind. A build that succeeds prints a single
// newline and returns 0, while a refused one prints its cause, ends with a summary and returns 1.
// Expected images come from composeImage, fed with the same DatabaseSpec values that
// buildDatabaseFile turns into input files, so a test must keep its options, its layout and its
// list of databases in step. The AutoSize tests need no composed image, since they compare two
// runs of the tool with each other. Every build whose image bytes are compared passes -chZCrDate.
constexpr uint32_t kBase = 0x10C00000;

DatabaseSpec oneRecord() {
    DatabaseSpec desc;
    desc.name = "Ten Bytes";
    desc.resource = false;
    desc.type = fcc("DATA");
    desc.records = {{pattern(10), 0x40000001}};
    return desc;
}

struct AutoSizeCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and hold only
    // characters that googletest accepts there.
    const char* name;
    bool romAtEnd;
    bool token;
    // The exact size of the finished image in bytes. It is both the block size given to the
    // composer and the size checked on disk.
    uint32_t size;
};

class AutoSizeImage : public ::testing::TestWithParam<AutoSizeCase> {};

// The final image holds the lists, a heap with no free space and, with a
// token, an area of exactly the token's size at the end.
TEST_P(AutoSizeImage, MatchesTheComposedImage) {
    const AutoSizeCase& c = GetParam();
    ScratchDir dir;
    const Bytes file = buildDatabaseFile(oneRecord());
    dir.write("rec.vdb", file);
    // No -romBlock is given, so the tool starts from its default block and the size checked below
    // is the one it found itself.
    std::vector<std::string> args = {"-op", "create", "-autoSize", "-chZCrDate", "-romDB", "rec.vdb", "-o", "out.bin"};
    if (c.romAtEnd) args.push_back("-romAtEnd");
    if (c.token) args.insert(args.end(), {"-tokStr", "snum", "1234567"});
    const RunResult r = runTool(dir, args);

    CardHeader card = standardCardHeader();
    ImageLayout layout;
    layout.romBlockSize = c.size;
    layout.romAtEnd = c.romAtEnd;
    if (c.token) {
        // The token area follows directly after the 690 bytes of lists and heap, so its address is
        // the base plus 690. Its 18 bytes then bring the image to 708. If the contents of
        // oneRecord() change size, this offset and the sizes in the case table must change with
        // them.
        card.readOnlyParmsOffset = kBase + 690;
        layout.tokenAreaMaxSize = 18;
        layout.writeTokenArea = true;
        layout.tokens = {{fcc("snum"), Bytes{'1', '2', '3', '4', '5', '6', '7'}, false}};
    }
    const ComposedImage expected = composeImage(card, standardStoreHeader(), layout, {oneRecord()});

    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    // One input and one output. The count also catches a temporary file left behind by the sizing
    // build.
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files.at("rec.vdb"), file);
    // Stops here when the size is wrong, so that a sizing mistake is reported as two numbers
    // rather than as a dump of differing bytes.
    ASSERT_EQ(r.files.at("out.bin").size(), c.size);
    EXPECT_EQ(r.files.at("out.bin"), expected.bytes);
}

// -romAtEnd must not change the size, so each pair of cases shares one: 690 without a token, 690 +
// 18 = 708 with it.
INSTANTIATE_TEST_SUITE_P(Cases, AutoSizeImage,
                         ::testing::Values(AutoSizeCase{"OneRecord", false, false, 690},
                                           AutoSizeCase{"OneRecordRomAtEnd", true, false, 690},
                                           AutoSizeCase{"WithToken", false, true, 708},
                                           AutoSizeCase{"WithTokenRomAtEnd", true, true, 708}),
                         [](const auto& info) { return std::string(info.param.name); });

// Both kinds of database with every kind of block, in directory order, in a
// small block with copy prevention.
TEST(CreateImage, MixedDatabasesMatchTheComposedImage) {
    DatabaseSpec app;
    app.name = "App";
    app.type = fcc("appl");
    // The first resource is empty and the second has an odd length, so the heap has to cope with a
    // chunk without data and with one whose data ends on an odd byte.
    app.resources = {{fcc("code"), 0, {}}, {fcc("code"), 1, pattern(5)}, {fcc("tAIN"), 1000, pattern(4)}};
    DatabaseSpec records;
    records.name = "With Space";
    records.resource = false;
    records.type = fcc("data");
    records.appInfo = pattern(7, 0x30);
    records.sortInfo = pattern(3, 0x50);
    // Again an empty block in the middle, with an odd length after it. The application and sort
    // blocks above are odd too, at 7 and 3 bytes.
    records.records = {{pattern(6), 1}, {{}, 2}, {pattern(9), 3}};
    // The order must match the -romDB options below, because the composed image lists its
    // databases in this order.
    const std::vector<DatabaseSpec> descs = {app, records};

    ScratchDir dir;
    dir.write("app.vrs", buildDatabaseFile(app));
    dir.write("rec.vdb", buildDatabaseFile(records));
    // There is no -o here, yet the result is read from out.bin: that is the output name the tool
    // uses by default.
    const RunResult r = runTool(dir, {"-op", "create", "-chZCrDate", "-copyPrevention", "-romBlock", "0x10C00000",
                                      "0x1000", "-romDB", "app.vrs", "-romDB", "rec.vdb"});
    ImageLayout layout;
    layout.romBlockSize = 0x1000;
    layout.copyPrevention = true;
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files.at("out.bin"), composeImage(standardCardHeader(), standardStoreHeader(), layout, descs).bytes);
}

// A build that is refused names its cause, then the build's summary line; no
// output file is left behind.
struct RefusedBuild {
    const char* name;
    // Added after "-op create". File names in here must be among the three that the test writes.
    std::vector<std::string> options;
    // The expected error text without the summary that the test appends. It begins with a newline
    // and has none at the end, since each message starts on a new line.
    const char* lines;
};

class RefusedCreate : public ::testing::TestWithParam<RefusedBuild> {};

TEST_P(RefusedCreate, PrintsItsLinesAndFails) {
    const RefusedBuild& c = GetParam();
    ScratchDir dir;
    Bytes file = buildDatabaseFile(oneRecord());
    dir.write("rec.vdb", file);
    Bytes broken = file;
    // The four bytes at offset 78 hold the position of record 0's data. Writing the file size plus
    // one, 98 + 1 = 99, points the record past the end of the file. The change is made on a copy,
    // so rec.vdb stays valid for the other cases.
    set32(broken, 78, uint32_t(file.size()) + 1);
    dir.write("broken.vdb", broken);
    // Has the same contents as rec.vdb under another name, since a second database of the same
    // name would be refused for its name before the heap could run out of room.
    DatabaseSpec other = oneRecord();
    other.name = "Other";
    dir.write("other.vdb", buildDatabaseFile(other));
    std::vector<std::string> args = {"-op", "create"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = runTool(dir, args);
    EXPECT_EQ(r.out, std::string(c.lines) + "\nERROR: 1 while creating ROM image\nExiting with error 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files.count("out.bin"), 0u);
    // The three inputs are written for every case, used or not, so this one count fits all of them
    // and shows that nothing else was left.
    EXPECT_EQ(r.files.size(), 3u);
}

// The sizes are chosen to land just on a limit. The heap starts 0x212 bytes into the block, so a
// block of 0x1000212 bytes gives a heap of exactly 16777216, which is already refused, and one of
// 0x300 gives 768 - 530 = 238. For -autoSize, 0xFFFFF000 less the default token area of 0x2000 is
// 0xFFFFD000, and adding the base 0x10C00000 goes past 32 bits. The last case passes a token area
// of zero, and its block has the same 74 free bytes as the one before.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCreate,
    ::testing::Values(
        RefusedBuild{"TokenAreaOverTheCardHeader",
                     {"-chRomTokens", "0x10C00000", "0x2000", "-tokStr", "snum", "1234567", "-romDB", "rec.vdb"},
                     "\nERROR: token area at 0x10C00000 of 0x2000 bytes would overlap the headers, lists or ROM "
                     "heap; it must take the last bytes of the ROM block"},
        RefusedBuild{"TokenAreaInsideTheHeap",
                     {"-chRomTokens", "0x10C10000", "0x100", "-romDB", "rec.vdb"},
                     "\nERROR: token area at 0x10C10000 of 0x100 bytes would overlap the headers, lists or ROM "
                     "heap; it must take the last bytes of the ROM block"},
        RefusedBuild{"BlockTooSmall",
                     {"-romBlock", "0x10C00000", "0x100"},
                     "\nERROR: ROM block of 0x100 bytes is too small for the image layout (0x22E bytes needed)"},
        RefusedBuild{"HeapOf16MiB",
                     {"-romBlock", "0x10C00000", "0x1000212"},
                     "\nERROR: ROM heap of 16777216 bytes is too large (the limit is 16 MiB)"},
        RefusedBuild{"AutoSizeBeyond32Bits",
                     {"-autoSize", "-romBlock", "0x10C00000", "0xFFFFF000"},
                     "\nERROR: -autoSize: a ROM block of 0xFFFFF000 bytes at 0x10C00000, resized for a token area "
                     "of 0x0 bytes instead of 0x2000, does not fit in 32 bits"},
        RefusedBuild{"DataPastTheEndOfTheFile",
                     {"-romDB", "rec.vdb", "-romDB", "broken.vdb"},
                     "\nERROR: broken.vdb: data of record 0 starts at offset 99, past the end of the file (98 bytes)"
                     "\nERROR: 1 while performing import operation"},
        // A heap of 238 bytes: its header (16), the directory's chunk (22),
        // rec.vdb's header (96) and data (18), and the terminator (4) leave
        // a free chunk of 82 bytes, whose 74 data bytes cannot hold the 96
        // of other.vdb's header. The line after the heap's says so.
        RefusedBuild{"NoRoomForTheDatabases",
                     {"-romBlock", "0x10C00000", "0x300", "-romDB", "rec.vdb", "-romDB", "other.vdb"},
                     "\nNo more space in ROM heap!"
                     "\n  (other.vdb needs a chunk of 96 bytes, 74 free in a ROM block of 0x300 bytes: give -romBlock "
                     "a larger size; with -autoSize the image then shrinks to fit its contents)"
                     "\nERROR: out of memory in ROM image"
                     "\nERROR: 1 while performing import operation"},
        RefusedBuild{"NoRoomForTheDatabasesOfAnAutoSizedImage",
                     {"-autoSize", "-chRomTokens", "0", "0", "-romBlock", "0x10C00000", "0x300", "-romDB", "rec.vdb",
                      "-romDB", "other.vdb"},
                     "\nNo more space in ROM heap!"
                     "\n  (other.vdb needs a chunk of 96 bytes, 74 free in a ROM block of 0x300 bytes: give -romBlock "
                     "a larger size; -autoSize builds in it first, then shrinks the image to fit)"
                     "\nERROR: out of memory in ROM image"
                     "\nERROR: 1 while performing import operation"}),
    [](const auto& info) { return std::string(info.param.name); });

// The device finds a database by its name field up to the zero byte, so a
// second database of a name is refused, naming both files; names that differ
// in any byte before the zero byte (case too) are two names.
TEST(CreateDatabaseNames, ASecondDatabaseOfANameIsRefused) {
    // Takes a std::string so that a name can carry a zero byte. The explicit length 13 below
    // counts 9 characters, the zero and 3 more; without it the string would end at the zero and
    // b.vdb would have the same name bytes as a.vdb.
    auto named = [](std::string name) {
        DatabaseSpec desc = oneRecord();
        desc.name = std::move(name);
        return desc;
    };
    ScratchDir dir;
    // Keyed by file name, so the same map writes the inputs, supplies the specs for the composed
    // image and gives the number of files expected after a refusal.
    const std::map<std::string, DatabaseSpec> files = {
        {"a.vdb", named("Ten Bytes")},
        {"b.vdb", named(std::string("Ten Bytes\0old", 13))},  // the same name, other bytes behind the zero
        {"lower.vdb", named("Ten bytes")},
        {"prefix.vdb", named("Ten Byte")},
        {"bell.vdb", named("Ring\x07")},
        {"bell2.vdb", named("Ring\x07")},
    };
    for (const auto& [file, desc] : files) dir.write(file, buildDatabaseFile(desc));
    // A name clash is found while importing, so the import's own summary line comes before the one
    // for the whole build.
    const std::string refused = "\nERROR: 1 while performing import operation\nERROR: 1 while creating ROM image"
                                "\nExiting with error 1\n";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string out;  // empty: built
    };
    // In the second case lower.vdb stands between the two equal names, which shows that a new name
    // is compared with all earlier ones and not just with the last. The third shows that a boot
    // database counts as well. The message puts the file being added first and the earlier holder
    // of the name second.
    const Case cases[] = {
        {"the same file twice", {"-romDB", "a.vdb", "-romDB", "a.vdb"},
         "\nERROR: a.vdb: database 'Ten Bytes' has the name of the database from a.vdb; the device finds a database "
         "by its name, so an image holds one database of each name" + refused},
        {"bytes behind the zero byte differ", {"-romDB", "a.vdb", "-romDB", "lower.vdb", "-romDB", "b.vdb"},
         "\nERROR: b.vdb: database 'Ten Bytes' has the name of the database from a.vdb; the device finds a database "
         "by its name, so an image holds one database of each name" + refused},
        {"a boot database and a later one, under -autoSize", {"-autoSize", "-romBootDB", "b.vdb", "-romDB", "a.vdb"},
         "\nERROR: a.vdb: database 'Ten Bytes' has the name of the database from b.vdb; the device finds a database "
         "by its name, so an image holds one database of each name" + refused},
        {"a control byte is shown escaped", {"-romDB", "bell.vdb", "-romDB", "bell2.vdb"},
         "\nERROR: bell2.vdb: database 'Ring\\x07' has the name of the database from bell.vdb; the device finds a "
         "database by its name, so an image holds one database of each name" + refused},
        {"case and length make other names", {"-romDB", "a.vdb", "-romDB", "lower.vdb", "-romDB", "prefix.vdb"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-op", "create", "-chZCrDate", "-romBlock", "0x10C00000", "0x1000"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = runTool(dir, args);
        if (!c.out.empty()) {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.status, 1);
            // Holds only while no out.bin from an earlier case is in the directory, which all
            // cases share.
            EXPECT_EQ(r.files.size(), files.size());  // no out.bin
            continue;
        }
        ImageLayout layout;
        layout.romBlockSize = 0x1000;
        const ComposedImage expected = composeImage(standardCardHeader(), standardStoreHeader(), layout,
                                                    {files.at("a.vdb"), files.at("lower.vdb"), files.at("prefix.vdb")});
        EXPECT_EQ(r.out, "\n");
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.files.count("out.bin"), 1u);
        EXPECT_EQ(r.files.at("out.bin"), expected.bytes);
        // Restores the directory to its inputs, so that a refused case added after this one still
        // finds the file count it expects.
        std::filesystem::remove(dir.file("out.bin"));
    }
}

// The token area at the very end of the block is accepted and filled.
TEST(CreateTokenArea, AtTheEndOfTheBlock) {
    ScratchDir dir;
    // The area starts at 0x10C00F00 and takes 0x100 bytes, so it ends at 0x10C01000, exactly where
    // the block of 0x1000 bytes ends.
    const RunResult r = runTool(dir, {"-op", "create", "-chZCrDate", "-romBlock", "0x10C00000", "0x1000",
                                      "-chRomTokens", "0x10C00F00", "0x100", "-tokStr", "snum", "1234567"});
    CardHeader card = standardCardHeader();
    card.readOnlyParmsOffset = 0x10C00F00;
    ImageLayout layout;
    layout.romBlockSize = 0x1000;
    // Larger than the 18 bytes this token needs, so the rest of the area is compared as well,
    // unlike in the -autoSize cases, where the area fits the token exactly.
    layout.tokenAreaMaxSize = 0x100;
    layout.writeTokenArea = true;
    layout.tokens = {{fcc("snum"), Bytes{'1', '2', '3', '4', '5', '6', '7'}, false}};
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files.at("out.bin"), composeImage(card, standardStoreHeader(), layout, {}).bytes);
}

// Builds with `args` under -autoSize in a block of at most `maxSize` bytes,
// then plainly at the size found, with and without -romAtEnd: the two give
// the same output and the same image. Returns the smallest image size seen.
size_t expectAutoSizeEqualsPlainBuild(const ScratchDir& dir, const std::vector<std::string>& args,
                                      const char* maxSize) {
    // Both passes of the loop lower this or return early, so the starting value never reaches the
    // caller.
    size_t smallest = SIZE_MAX;
    for (bool atEnd : {false, true}) {
        SCOPED_TRACE(atEnd);
        // Whatever both builds share goes in here. The block size is added separately, because it
        // must be the only difference apart from -autoSize. `args` must name out.bin as the output
        // or leave the name to the default.
        std::vector<std::string> common = args;
        if (atEnd) common.push_back("-romAtEnd");
        std::vector<std::string> sized = common;
        sized.insert(sized.end(), {"-autoSize", "-romBlock", "0x10C00000", maxSize});
        const RunResult measured = runTool(dir, sized);
        EXPECT_EQ(measured.status, 0) << measured.out;
        // The fatal ASSERT macros work only in functions that return void, so the failure is
        // recorded above and the function leaves by hand. The 0 also fails a caller that checks
        // for a minimum size.
        if (measured.status != 0) return 0;
        const Bytes image = measured.files.at("out.bin");
        smallest = std::min(smallest, image.size());
        // Room for the prefix, the digits of a size within the tool's 32-bit range and the final
        // zero; 1552 bytes become "0x610".
        char size[16];
        std::snprintf(size, sizeof size, "0x%zX", image.size());
        std::vector<std::string> plain = common;
        plain.insert(plain.end(), {"-romBlock", "0x10C00000", size});
        const RunResult built = runTool(dir, plain);
        EXPECT_EQ(built.out, measured.out);
        EXPECT_EQ(built.status, 0);
        // Compared as a plain truth value, so that a mismatch in an image of megabytes does not
        // print both of them.
        EXPECT_TRUE(built.files.at("out.bin") == image);
    }
    return smallest;
}

// The second build of -autoSize is an ordinary build at the size found,
// byte for byte, reset code patch included.
TEST(AutoSize, EqualsAPlainBuildAtTheSizeItFinds) {
    const std::filesystem::path examples = std::filesystem::path(GLIMBER_SOURCE_DIR) / "examples";
    ScratchDir dir;
    // Copied because the tool gets bare file names, which it looks up in the scratch directory,
    // and so that the examples themselves are never written to.
    for (const char* name : {"boot.vrs", "splash.vrs", "clock.vrs", "alarms.vdb"}) dir.write(name, readFile(examples / name));
    expectAutoSizeEqualsPlainBuild(dir,
                                   {"-op", "create", "-chZCrDate", "-romBootDB", "boot.vrs", "-romDB", "splash.vrs",
                                    "-romDB", "clock.vrs", "-romDB", "alarms.vdb", "-o", "out.bin"},
                                   "0x100000");
}

// An image of several megabytes, whose first build is given back to the
// system page by page while the second copies from it.
TEST(AutoSize, LargeImageEqualsAPlainBuild) {
    ScratchDir dir;
    std::vector<std::string> args = {"-op", "create", "-chZCrDate", "-o", "out.bin"};
    for (int i = 0; i < 6; ++i) {
        DatabaseSpec db;
        db.name = "Large " + std::to_string(i);
        db.type = fcc("larg");
        db.version = uint16_t(i);
        db.appInfo = pattern(300 + i, uint8_t(i));
        // The length grows by 77 bytes with each id, so lengths are both odd and even, and the
        // seed varies with the database and the id. A block copied from the wrong place therefore
        // shows up in the comparison.
        for (uint16_t id = 0; id < 8; ++id) db.resources.push_back({fcc("blob"), id, pattern(100000 + 77 * id, uint8_t(i + id))});
        const std::string name = "large" + std::to_string(i) + ".vrs";
        dir.write(name, buildDatabaseFile(db));
        args.insert(args.end(), {"-romDB", name});
    }
    // The eight blobs of one database come to 8 * 100000 + 77 * 28 = 802156 bytes, and six
    // databases to 4812936, above the 4194304 asked for here. The block of 0xF00000 bytes leaves
    // room for them and stays below the 16 MiB limit of the heap.
    EXPECT_GT(expectAutoSizeEqualsPlainBuild(dir, args, "0xF00000"), size_t(4) << 20);
}

// A reset code that a build refuses is refused with the same lines under
// -autoSize.
TEST(AutoSize, RefusesAResetCodeLikeAPlainBuild) {
    // The three codes have the same length and differ only in their first four bytes, so a refusal
    // can come only from what the code says. A new directory for each keeps the runs apart.
    for (const Bytes& code : {Bytes{0x4E, 0x75, 0x00, 0x10, 0, 0, 0, 0}, Bytes{0x4E, 0xFA, 0x00, 0x40, 0, 0, 0, 0},
                              Bytes{0x4E, 0xFA, 0x00, 0x02, 0, 0, 0, 0}}) {
        ScratchDir dir;
        DatabaseSpec boot;
        boot.name = "Boot";
        boot.type = fcc("rsrc");
        boot.creator = fcc("psys");
        boot.resources = {{fcc("boot"), 10000, code}};
        dir.write("boot.vrs", buildDatabaseFile(boot));
        const std::vector<std::string> args = {"-op", "create", "-romBootDB", "boot.vrs", "-romBlock", "0x10C00000",
                                               "0x10000", "-o", "out.bin"};
        std::vector<std::string> sized = args;
        sized.push_back("-autoSize");
        const RunResult plain = runTool(dir, args);
        const RunResult measured = runTool(dir, sized);
        EXPECT_EQ(plain.status, 1);
        // Guards the comparison below, which two empty outputs would also pass.
        EXPECT_NE(plain.out.find("ERROR"), std::string::npos);
        EXPECT_EQ(measured.out, plain.out);
        EXPECT_EQ(measured.status, 1);
    }
}

// The example databases of the repository build an image, and building it
// twice gives the same bytes.
TEST(ExampleDatabases, BuildAnImage) {
    const std::filesystem::path examples = std::filesystem::path(GLIMBER_SOURCE_DIR) / "examples";
    ScratchDir dir;
    for (const char* name : {"boot.vrs", "splash.vrs", "clock.vrs", "alarms.vdb"}) {
        const Bytes bytes = readFile(examples / name);
        // Names the example that could not be used, before the tool fails on it with a less direct
        // message.
        ASSERT_FALSE(bytes.empty()) << name;
        dir.write(name, bytes);
    }
    const std::vector<std::string> args = {"-op", "create", "-chZCrDate", "-romBootDB", "boot.vrs", "-romDB",
                                           "splash.vrs", "-romDB", "clock.vrs", "-romDB", "alarms.vdb",
                                           "-autoSize", "-o", "examples.bin"};
    const RunResult first = runTool(dir, args);
    EXPECT_EQ(first.out, "\n");
    EXPECT_EQ(first.status, 0);
    const RunResult second = runTool(dir, args);
    EXPECT_EQ(second.files.at("examples.bin"), first.files.at("examples.bin"));
    // Pins the total for these four databases. It has to be updated when an example or the layout
    // of the image changes size.
    EXPECT_EQ(first.files.at("examples.bin").size(), 1552u);
}

}  // namespace
