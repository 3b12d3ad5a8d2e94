// Round trips: an image rebuilt from its broken-out files with the options
// its report prints, a patch without options, and join against split. The
// cases come from a seeded generator of database files and command lines, so
// a failure names the seed that reproduces it; the rebuild adds a few named
// cases of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/fixtures.h"
#include "property/generator.h"
#include "support/run_tool.h"

namespace {

constexpr int kRoundTripCases = 24;

// Header and layout options within the conditions of the rebuild: a RAM
// block, a ROM block on a 4096-byte boundary, -chStack only up to header
// version 3 and the version-5 fields only with version 5.
std::vector<std::string> headerOptions(Generator& g) {
    std::vector<std::string> o;
    const uint32_t blockOffsets[] = {0x10C00000, 0x00C00000, 0x20000000, 0x10C01000};
    const uint32_t blockOffset = blockOffsets[g.below(4)];
    const uint32_t blockSize = 0x8000;
    const uint32_t version = 1 + g.below(5);
    append(o, {"-ramBlock", g.hex(g.any32()), g.hex(g.any32()), "-hdr", g.hex(blockOffset)});
    if (g.coin()) {
        append(o, {"-romBlock", g.hex(blockOffset), g.hex(blockSize * 4), "-autoSize"});
    } else {
        append(o, {"-romBlock", g.hex(blockOffset), g.hex(blockSize)});
        // An empty token area in the last bytes of the block.
        if (g.coin()) append(o, {"-chRomTokens", g.hex(blockOffset + blockSize - 0x100), "0x100"});
    }
    append(o, {"-chHdrVersion", std::to_string(version)});
    append(o, {"-chName", g.text(0, 31), "-chManuf", g.text(0, 31), "-romName", g.text(0, 31)});
    append(o, {"-chFlags", g.hex(g.below(0x10000)), "-chVersion", g.hex(g.below(0x10000))});
    append(o, {"-chBigRomOffset", g.hex(g.any32()), "-romLanguage", g.hex(g.below(0x10000)), "-romCountry",
               g.hex(g.below(0x10000))});
    if (g.coin()) append(o, {"-base", g.hex(g.any32())});
    if (g.coin()) append(o, {"-copyPrevention"});
    switch (g.below(3)) {
    case 0: append(o, {"-chChecksum"}); break;
    case 1: append(o, {"-chChecksum", g.hex(114 + g.below(0x200))}); break;
    default: break;
    }
    if (version <= 3 && g.coin()) append(o, {"-chStack", g.hex(g.any32())});
    if (version == 5) {
        if (g.coin()) append(o, {"-chCID", g.hex(g.any32()), "-chHID", g.hex(g.any32())});
        if (g.coin()) append(o, {"-chVersionString", g.text(0, 32)});
    }
    return o;
}

// ---- The rebuild -----------------------------------------------------------
// An image broken into files and built again with the options its info
// report prints is the same image, byte for byte. The named cases hold
// option sets a seed may or may not draw; the seeded ones vary everything.

struct RebuildCase {
    std::string name;
    std::vector<DatabaseSpec> databases;  // in directory order
    std::vector<std::string> options;     // header and layout options of the first build
};

// Test names carry the case name, not its bytes.
void PrintTo(const RebuildCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

// A resource database with an empty resource, and two record databases of one
// type and creator that only their versions order.
std::vector<DatabaseSpec> namedCaseDatabases() {
    DatabaseSpec app;
    app.name = "Launcher";
    app.appInfo = pattern(11, 0x20);
    app.resources = {{fcc("code"), 0, pattern(40)}, {fcc("tSTR"), 100, {}}, {fcc("tAIN"), 1000, pattern(9, 0x70)}};
    DatabaseSpec newer;
    newer.name = "Memo Pad";
    newer.resource = false;
    newer.type = fcc("data");
    newer.creator = fcc("memo");
    newer.version = 2;
    newer.sortInfo = pattern(4, 0x11);
    newer.records = {{pattern(12), 0x40000001}, {{}, 0x40000002}, {pattern(1), 0x40000003}};
    DatabaseSpec older = newer;
    older.name = "Memo Pad Old";
    older.version = 1;
    older.records = {};
    return {app, newer, older};
}

std::vector<RebuildCase> rebuildCases() {
    std::vector<RebuildCase> cases = {
        {"version5WithEveryHeaderOption",
         namedCaseDatabases(),
         {"-ramBlock", "0x20000000", "0x8000", "-romBlock", "0x10C00000", "0x6000", "-chName", "Rebuilt Card",
          "-chManuf", "Maker", "-chFlags", "0x31", "-chVersion", "3", "-chCID", "0x564F524E", "-chHID", "0x68616C31",
          "-chVersionString", "1.0 final", "-romName", "My Store", "-romLanguage", "1", "-romCountry", "3",
          "-chBigRomOffset", "0x10C10000", "-chChecksum"}},
        {"version3WithStack",
         namedCaseDatabases(),
         {"-ramBlock", "0x30000000", "0x100", "-romBlock", "0x10C00000", "0x4000", "-chHdrVersion", "3", "-chStack",
          "0x5000", "-chChecksum", "0x1000"}},
        {"lowCardHeader",
         namedCaseDatabases(),
         {"-ramBlock", "0x00100000", "0x4000", "-hdr", "0x00C00000", "-romBlock", "0x00C00000", "0x4000"}},
    };
    for (unsigned seed = 1; seed <= kRoundTripCases; ++seed) {
        Generator g(seed);
        std::set<std::string> names;
        RebuildCase c{"seed" + std::to_string(seed), {}, {}};
        for (uint32_t n = g.below(6); n > 0; --n) c.databases.push_back(g.database(names));
        sortIntoDirectoryOrder(c.databases);
        c.options = headerOptions(g);
        cases.push_back(std::move(c));
    }
    return cases;
}

class Rebuild : public ::testing::TestWithParam<RebuildCase> {};

TEST_P(Rebuild, FromTheBrokenFilesWithTheReportedOptionsGivesTheSameImage) {
    const RebuildCase& c = GetParam();
    ScratchDir original;
    std::vector<std::string> args = {"-op", "create"};
    const std::vector<std::string> dbOptions = databaseOptions(original, c.databases);
    args.insert(args.end(), dbOptions.begin(), dbOptions.end());
    args.insert(args.end(), c.options.begin(), c.options.end());
    append(args, {"-chZCrDate", "-o", "x.bin"});
    RunResult created = runTool(original, args);
    ASSERT_EQ(created.status, 0) << created.out;
    const Bytes image = original.read("x.bin");

    RunResult info = runTool(original, {"-op", "info", "x.bin"});
    ASSERT_EQ(info.status, 0) << info.out;
    const std::vector<std::string> options = optionsFromReport(info.out);
    ASSERT_FALSE(options.empty()) << info.out;

    ScratchDir broken;
    broken.write("x.bin", image);
    RunResult parts = runTool(broken, {"-op", "break", "x.bin"});
    ASSERT_EQ(parts.status, 0) << parts.out;
    ASSERT_EQ(parts.files.size(), c.databases.size() + 1);

    ScratchDir rebuilt;
    for (const auto& [name, bytes] : parts.files)
        if (name != "x.bin") rebuilt.write(name, bytes);
    args = {"-op", "create"};
    args.insert(args.end(), options.begin(), options.end());
    append(args, {"-chZCrDate", "-o", "y.bin"});
    RunResult again = runTool(rebuilt, args);
    EXPECT_EQ(again.out, "\n");
    EXPECT_EQ(again.status, 0);
    ASSERT_EQ(again.files.count("y.bin"), 1u);
    EXPECT_EQ(again.files.at("y.bin"), image);
}

INSTANTIATE_TEST_SUITE_P(RoundTrip, Rebuild, ::testing::ValuesIn(rebuildCases()),
                         [](const auto& info) { return info.param.name; });

// Patch without options rewrites only the creation dates and, where a range
// is set, the checksum; with -chZCrDate on both runs nothing at all. The
// images carry tokens of both kinds; pointer tokens are made with the card
// base the loader derives again, so their addresses are recognised and their
// data is kept.
TEST(RoundTrip, PatchWithoutOptionsChangesOnlyDatesAndChecksum) {
    constexpr size_t kCardDate = 0x52, kStoreDate = 0x100 + 0x28, kChecksum = 0x70, kChecksumBytes = 0x6C;
    for (unsigned seed = 1; seed <= kRoundTripCases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed + 1000);
        std::set<std::string> names;
        std::vector<DatabaseSpec> dbs;
        for (uint32_t n = g.below(4); n > 0; --n) dbs.push_back(g.database(names));

        ScratchDir dir;
        std::vector<std::string> args = {"-op", "create"};
        const std::vector<std::string> dbOptions = databaseOptions(dir, dbs);
        args.insert(args.end(), dbOptions.begin(), dbOptions.end());
        const bool low = g.coin();
        const uint32_t blockOffset = low ? 0x00C00000 : 0x10C00000;
        append(args, {"-hdr", g.hex(blockOffset), "-base", low ? "0x10000000" : "0", "-chHdrVersion",
                      std::to_string(2 + g.below(4))});
        if (g.coin())
            append(args, {"-romBlock", g.hex(blockOffset), "0x8000", "-autoSize"});
        else
            append(args, {"-romBlock", g.hex(blockOffset), "0x8000", "-chRomTokens", g.hex(blockOffset + 0x7000),
                          "0x1000"});
        for (uint32_t n = g.below(6), i = 0; i < n; ++i) {
            const std::string type = "t" + std::to_string(100 + i);
            switch (g.below(3)) {
            case 0: append(args, {"-tokStr", type, g.text(0, 20)}); break;
            case 1: {
                const Bytes data = g.bytes(12);
                std::string hex;
                for (uint8_t b : data) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
                append(args, {"-tokHex", type, hex});
                break;
            }
            default: {
                const std::string file = "tok" + std::to_string(i) + ".bin";
                dir.write(file, g.bytes(30));
                append(args, {"-tokBin", type, file});
            }
            }
        }
        if (g.coin()) append(args, {"-chChecksum"});
        const bool zeroDates = g.coin();
        if (zeroDates) append(args, {"-chZCrDate"});
        append(args, {"-o", "x.bin"});
        RunResult created = runTool(dir, args);
        ASSERT_EQ(created.status, 0) << created.out;
        const Bytes image = dir.read("x.bin");

        std::vector<std::string> patchArgs = {"-op", "patch", "x.bin", "-o", "y.bin"};
        if (zeroDates) patchArgs.push_back("-chZCrDate");
        RunResult patched = runTool(dir, patchArgs);
        ASSERT_EQ(patched.status, 0) << patched.out;
        const Bytes after = dir.read("y.bin");
        ASSERT_EQ(after.size(), image.size());
        if (zeroDates) {
            EXPECT_EQ(after, image);
            continue;
        }
        const bool checksummed = get32(image, kChecksumBytes) != 0;
        for (size_t i = 0; i < image.size(); ++i) {
            const bool date = (i >= kCardDate && i < kCardDate + 4) || (i >= kStoreDate && i < kStoreDate + 4);
            const bool checksum = checksummed && (i == kChecksum || i == kChecksum + 1);
            if (!date && !checksum) {
                ASSERT_EQ(after[i], image[i]) << "byte " << i;
            }
        }
        EXPECT_EQ(get32(after, kCardDate), get32(after, kStoreDate));
    }
}

// Join puts a small and a big ROM together with 0xFF between; splitting the
// result at the same offset gives the small ROM with its fill and the big ROM
// back. Splitting any file and joining the pieces at the offset gives it back.
TEST(RoundTrip, JoinThenSplitAndSplitThenJoin) {
    for (unsigned seed = 1; seed <= kRoundTripCases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed + 2000);
        const Bytes small = g.bytes(g.coin() ? 0 : 300);
        const Bytes big = g.bytes(g.coin() ? 0 : 300);
        const uint32_t offset = uint32_t(small.size()) + (g.coin() ? 0 : g.below(200));

        ScratchDir dir;
        dir.write("small.bin", small);
        dir.write("big.bin", big);
        RunResult joined = runTool(dir, {"-op", "join", "small.bin", "big.bin", std::to_string(offset), "-o", "j.bin"});
        ASSERT_EQ(joined.status, 0) << joined.out;
        RunResult split = runTool(dir, {"-op", "split", "j.bin", std::to_string(offset), "-o", "p"});
        ASSERT_EQ(split.status, 0) << split.out;
        Bytes first = small;
        first.resize(offset, 0xFF);
        EXPECT_EQ(dir.read("p1.bin"), first);
        EXPECT_EQ(dir.read("p2.bin"), big);

        const Bytes file = g.bytes(600);
        const uint32_t at = g.below(uint32_t(file.size()) + 1);
        dir.write("f.bin", file);
        ASSERT_EQ(runTool(dir, {"-op", "split", "f.bin", std::to_string(at), "-o", "q"}).status, 0);
        ASSERT_EQ(runTool(dir, {"-op", "join", "q1.bin", "q2.bin", std::to_string(at), "-o", "r.bin"}).status, 0);
        EXPECT_EQ(dir.read("r.bin"), file);
    }
}

}  // namespace
