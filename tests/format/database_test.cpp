// Database files: the block-length rule and the refusal of files whose
// blocks do not lie in order inside the file; the directory order.
#include <gtest/gtest.h>

#include <cstring>

#include "format/database.h"
#include "support/quiet.h"
#include "fixtures/fixtures.h"

namespace {

// Entry i's dataID field in a file built by the fixture builder.
size_t dataIDAt(bool resource, size_t i) { return 78 + i * (resource ? 10 : 8) + (resource ? 6 : 0); }

// Each pair is offset then length. An info block the file lacks stays {0, 0}, which no present
// block can match, since offsets start behind the 78-byte header.
struct Blocks {
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    std::pair<uint32_t, uint32_t> appInfo{0, 0}, sortInfo{0, 0};
};

// Parses a file that must be sound: status 0 and not a word of diagnostics. EXPECT is used because
// gtest's ASSERT macros cannot return from a function that yields a value, so a failed parse still
// goes on to the comparisons.
Blocks describe(const Bytes& file) {
    DatabaseFile db;
    CollectedDiagnostics diag;
    EXPECT_EQ(parseDatabaseFile(file.data(), uint32_t(file.size()), "x", db, diag), 0);
    EXPECT_EQ(diag.collected, "");
    Blocks b;
    for (const FileBlock& e : db.entries) b.entries.emplace_back(e.offset, e.length);
    if (db.hasAppInfo) b.appInfo = {db.appInfo.offset, db.appInfo.length};
    if (db.hasSortInfo) b.sortInfo = {db.sortInfo.offset, db.sortInfo.length};
    return b;
}

// Data starts at 78 header bytes + 2 entries of 10 + 2 filler bytes = 100. The first resource ends
// where the second starts, 100 + 20 = 120, and the last ends with the file, 131 - 120 = 11.
TEST(BlockLengthRule, ResourceEntriesRunToTheNextAndTheLastToTheEnd) {
    DatabaseSpec desc;
    desc.resources = {{fcc("code"), 1, pattern(20)}, {fcc("code"), 2, pattern(11)}};
    const Bytes file = buildDatabaseFile(desc);
    ASSERT_EQ(file.size(), 131u);
    const Blocks b = describe(file);
    EXPECT_EQ(b.entries, (std::vector<std::pair<uint32_t, uint32_t>>{{100, 20}, {120, 11}}));
}

// With three 8-byte entries data starts at 78 + 24 + 2 = 104. An empty record shares its offset
// with its follower, so equal offsets must be accepted, and an empty last one sits at the file
// size, 110.
TEST(BlockLengthRule, EmptyRecordsHaveLengthZero) {
    DatabaseSpec desc;
    desc.resource = false;
    desc.records = {{{}}, {pattern(6)}, {{}}};
    const Bytes file = buildDatabaseFile(desc);
    ASSERT_EQ(file.size(), 110u);
    const Blocks b = describe(file);
    EXPECT_EQ(b.entries, (std::vector<std::pair<uint32_t, uint32_t>>{{104, 0}, {104, 6}, {110, 0}}));
}

// An info block stores no length, so its end is the next block's start: sort info, else the first
// entry, else the file end.
TEST(BlockLengthRule, InfoBlocksEndAtTheirFollower) {
    DatabaseSpec desc;
    desc.resource = false;
    desc.appInfo = pattern(20);
    const Bytes alone = buildDatabaseFile(desc);
    // No entries and no sort info: the block starts at 78 + 2 = 80 and runs to the file end at
    // 100.
    EXPECT_EQ(describe(alone).appInfo, (std::pair<uint32_t, uint32_t>{80, 20}));

    desc.appInfo = pattern(14);
    desc.sortInfo = pattern(20);
    desc.records = {{pattern(3)}, {pattern(4)}};
    const Blocks both = describe(buildDatabaseFile(desc));
    // Two record entries move the data start to 78 + 16 + 2 = 96; then 96 + 14 = 110 for the sort
    // info and 110 + 20 = 130 for the first record.
    EXPECT_EQ(both.appInfo, (std::pair<uint32_t, uint32_t>{96, 14}));
    EXPECT_EQ(both.sortInfo, (std::pair<uint32_t, uint32_t>{110, 20}));
    EXPECT_EQ(both.entries.front(), (std::pair<uint32_t, uint32_t>{130, 3}));

    // A first entry with dataID 0 does not end the info blocks.
    desc.appInfo.reset();
    desc.records = {{pattern(3)}};
    Bytes zeroFirst = buildDatabaseFile(desc);
    set32(zeroFirst, dataIDAt(false, 0), 0);
    DatabaseFile db;
    ASSERT_EQ(parseDatabaseFile(zeroFirst.data(), uint32_t(zeroFirst.size()), "x", db, quiet()), 0);
    // Sort info starts at 78 + 8 + 2 = 88. With the entry's offset zeroed it has no follower and
    // takes in the record's 3 bytes too: 111 - 88 = 23, not 20.
    EXPECT_EQ(db.sortInfo.length, zeroFirst.size() - 88);
}

// Only the lowest bit (mask 1) decides: 0x0043 is a resource database, 0x0040 and 0x0002 are
// record databases. The file has no entries, so changing the attributes leaves its layout valid
// under either entry size.
TEST(BlockLengthRule, KindComesFromAttributeBitOne) {
    for (uint16_t attributes : {0x0001, 0x0043, 0x0040, 0x0002}) {
        DatabaseSpec desc;
        Bytes file = buildDatabaseFile(desc);
        set16(file, 32, attributes);
        DatabaseFile db;
        ASSERT_EQ(parseDatabaseFile(file.data(), uint32_t(file.size()), "x", db, quiet()), 0);
        EXPECT_EQ(db.isResource, (attributes & 1) != 0) << attributes;
        EXPECT_EQ(db.entrySize, (attributes & 1) ? 10u : 8u);
    }
}

// Every malformed file is refused with one line naming it, and the parser
// reads only the bytes it was given (the buffer is exactly the file's size, so
// the address sanitizer sees any read past it).
struct BadFile {
    // Doubles as the gtest case name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // Picks the sound file to damage: twoResources() when true, threeRecords() when false.
    bool resource;
    void (*damage)(Bytes&);
    // The whole diagnostic text, compared exactly, with no line end behind it.
    const char* out;
};

// Layout the expected messages rely on: app info at 104, records at 108, 118 and 128, file size
// 138.
DatabaseSpec threeRecords() {
    DatabaseSpec desc;
    desc.resource = false;
    desc.appInfo = pattern(4);
    desc.records = {{pattern(10)}, {pattern(10)}, {pattern(10)}};
    return desc;
}
// Layout the expected messages rely on: resources at 100 and 110, file size 120.
DatabaseSpec twoResources() {
    DatabaseSpec desc;
    desc.resources = {{fcc("code"), 1, pattern(10)}, {fcc("code"), 2, pattern(10)}};
    return desc;
}

// A bad offset is often reported against the block before it, because that block ends there:
// moving resource 1 to 121 makes resource 0 run from 100 past the end at 120. Cutting 15 bytes off
// 138 leaves 123, so record 1, ending at 128, is the first to fail.
const BadFile kBadFiles[] = {
    {"ShorterThanHeader", true, [](Bytes& b) { b.resize(77); },
     "\nERROR: db: file of 77 bytes is too short for a database header (78 bytes)"},
    {"Empty", true, [](Bytes& b) { b.clear(); },
     "\nERROR: db: file of 0 bytes is too short for a database header (78 bytes)"},
    {"EntryListCutShort", true, [](Bytes& b) { b.resize(95); },
     "\nERROR: db: entry list of 2 entries runs past the end of the file (95 bytes)"},
    {"NoRoomForTheTwoBytes", true, [](Bytes& b) { b.resize(99); },
     "\nERROR: db: entry list of 2 entries runs past the end of the file (99 bytes)"},
    {"CountFarLargerThanFile", true, [](Bytes& b) { set16(b, 76, 0xFFFF); },
     "\nERROR: db: entry list of 65535 entries runs past the end of the file (120 bytes)"},
    {"FurtherRecordList", true, [](Bytes& b) { set32(b, 72, 0x10C00300); },
     "\nERROR: db: database file names a further record list (0x10C00300); files hold a single list"},
    {"LastEntryPastEnd", true, [](Bytes& b) { set32(b, dataIDAt(true, 1), 121); },
     "\nERROR: db: data of resource 0 at offset 100 runs to offset 121, past the end of the file (120 bytes)"},
    {"LastEntryFarPastEnd", true, [](Bytes& b) { set32(b, dataIDAt(true, 1), 0xFFFFFFF0); },
     "\nERROR: db: data of resource 0 at offset 100 runs to offset 4294967280, past the end of the file (120 "
     "bytes)"},
    {"FirstEntryPastEnd", true, [](Bytes& b) { set32(b, dataIDAt(true, 0), 0xFFFFFFFF); },
     "\nERROR: db: data of resource 0 starts at offset 4294967295, past the end of the file (120 bytes)"},
    {"DescendingEntries", true, [](Bytes& b) { set32(b, dataIDAt(true, 1), 99); },
     "\nERROR: db: data of resource 0 at offset 100 runs backwards: the next block starts at offset 99"},
    {"TruncatedData", false, [](Bytes& b) { b.resize(b.size() - 15); },
     "\nERROR: db: data of record 1 at offset 118 runs to offset 128, past the end of the file (123 bytes)"},
    {"AppInfoPastEnd", false, [](Bytes& b) { set32(b, 52, 139); },
     "\nERROR: db: application info block starts at offset 139, past the end of the file (138 bytes)"},
    {"AppInfoBehindFirstRecord", false, [](Bytes& b) { set32(b, 52, 110); },
     "\nERROR: db: application info block at offset 110 runs backwards: the next block starts at offset 108"},
    {"SortInfoBeforeAppInfo", false, [](Bytes& b) { set32(b, 56, 90); },
     "\nERROR: db: application info block at offset 104 runs backwards: the next block starts at offset 90"},
    {"SortInfoPastEnd", false,
     [](Bytes& b) {
         // App info is removed so that sort info is the first block looked at; otherwise app info,
         // which ends where sort info starts, would be the one to run past the end.
         set32(b, 52, 0);
         set32(b, 56, 0x80000000);
     },
     "\nERROR: db: sort info block starts at offset 2147483648, past the end of the file (138 bytes)"},
};

class MalformedDatabaseFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(MalformedDatabaseFile, IsRefusedWithOneLine) {
    const BadFile& c = GetParam();
    Bytes file = buildDatabaseFile(c.resource ? twoResources() : threeRecords());
    c.damage(file);
    // The damage may only have shortened the buffer and left its old allocation behind the end,
    // where a read would go unnoticed. A fresh copy is sized to the damaged length.
    std::vector<uint8_t> exact(file.begin(), file.end());
    exact.shrink_to_fit();
    DatabaseFile db;
    CollectedDiagnostics diag;
    EXPECT_EQ(parseDatabaseFile(exact.data(), uint32_t(exact.size()), "db", db, diag), 1);
    EXPECT_EQ(diag.collected, c.out);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedDatabaseFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& info) { return std::string(info.param.name); });

// An offset equal to the file size is the last one accepted; 121 is refused in the table above.
// The first resource grows to 20 bytes, since its end moves from 110 to 120.
TEST(DatabaseFileEdges, LastEntryEndingAtTheFileEndIsEmpty) {
    Bytes file = buildDatabaseFile(twoResources());
    set32(file, dataIDAt(true, 1), uint32_t(file.size()));
    const Blocks b = describe(file);
    EXPECT_EQ(b.entries.back(), (std::pair<uint32_t, uint32_t>{120, 0}));
    EXPECT_EQ(b.entries.front(), (std::pair<uint32_t, uint32_t>{100, 20}));
}

// Type and creator compare as unsigned 32-bit values, the version in
// descending order; each key counts only when those before it are equal.
TEST(DirectoryOrder, TypeCreatorThenDescendingVersion) {
    // Two 72-byte headers back to back, at 0 and 72. Each case overwrites type, creator and
    // version in both, so nothing carries over from the case before.
    Bytes headers(2 * 72, 0);
    auto set = [&](size_t pos, uint32_t type, uint32_t creator, uint16_t version) {
        set32(headers, pos + 60, type);
        set32(headers, pos + 64, creator);
        set16(headers, pos + 34, version);
    };
    // Values with the top bit set catch a signed comparison: 0x80000000 must sort behind
    // 0x7FFFFFFF. Version 1 against 0xFFFF gives 1, as the higher version comes first. In the
    // first row type 1 < 2 decides although creator 9 > 0 points the other way.
    struct Case {
        uint32_t typeA, creatorA;
        uint16_t versionA;
        uint32_t typeB, creatorB;
        uint16_t versionB;
        int expected;
    } cases[] = {
        {1, 9, 9, 2, 0, 0, -1},        {0x80000000, 0, 0, 0x7FFFFFFF, 9, 9, 1},
        {5, 1, 0, 5, 2, 9, -1},        {5, 0xFFFFFFFF, 0, 5, 1, 0, 1},
        {5, 5, 3, 5, 5, 1, -1},        {5, 5, 1, 5, 5, 0xFFFF, 1},
        {5, 5, 7, 5, 5, 7, 0},
    };
    for (const Case& c : cases) {
        set(0, c.typeA, c.creatorA, c.versionA);
        set(72, c.typeB, c.creatorB, c.versionB);
        const DirectoryKey a = directoryKeyOf(headers.data()), b = directoryKeyOf(headers.data() + 72);
        EXPECT_EQ(compareDirectoryKeys(a, b), c.expected);
        // Swapping the keys must flip the sign, and equal keys give 0 both ways, as a sort needs
        // from its comparison.
        EXPECT_EQ(compareDirectoryKeys(b, a), -c.expected);
    }
}

}  // namespace
