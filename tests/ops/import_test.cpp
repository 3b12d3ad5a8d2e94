// Database import: the in-ROM copy of a database file, its attributes, the
// resource hooks, the reset code patch, failures and the import cache.
#include <gtest/gtest.h>

#include <functional>

#include "ops/build.h"
#include "support/quiet.h"
#include "fixtures/fixtures.h"
#include "support/run_tool.h"

namespace {

// Added to an image offset, this gives the card offset that an import returns and writes into
// database headers: image offset 0x22A becomes 0x10C0022A. The tests subtract it again before they
// index image.data.
constexpr uint32_t kCardBase = 0x10C00000;
// The heap's own header takes 16 bytes and a chunk header 8, so in an empty heap the first bottom
// chunk's data lies at 0x212 + 24 = 0x22A. The positions computed in the tests build on that sum.
constexpr uint32_t kHeapStart = 0x212;

// A zero-filled image with an empty heap at 0x212, the default request and
// a build's state of the default values; database files are written to a
// scratch directory and imported from there.
class ImportTest : public ::testing::Test {
protected:
    ScratchDir dir;
    BuildRequest request;
    RomImage image;
    // Members are initialised in declaration order, so request and image must stay declared above
    // state, which is built from both.
    BuildState state{request, image};

    // Replaces the image with zeros and sets up a new, empty heap, so a test can call it again
    // between cases. It leaves request, state.values and state.cache as they were. A failed ASSERT
    // leaves just this function, not the test body that called it.
    void layOut(uint32_t heapSize = 0x4000) {
        image.data.assign(kHeapStart + heapSize, 0);
        heapDiscard(state.heap);
        ASSERT_EQ(heapInit(image, state.heap, kHeapStart, heapSize, quiet()), 0);
    }
    void SetUp() override { layOut(); }

    // Imports the file at `path` and returns its database ID, or 0 when the
    // import failed; `out` receives the messages. Each import stands for a
    // build of its own, so the names of earlier ones do not count.
    uint32_t importPath(const char* path, bool bootHooks, std::string& out) {
        state.cache.names.clear();
        CollectedDiagnostics diag;
        CardOffset id = 0;
        const int status = importDatabase(request, state, path, bootHooks, id, diag);
        out = diag.collected;
        // Zero can stand for failure because a successful import returns a card offset, which lies
        // above kCardBase.
        return status == 0 ? id : 0;
    }
    // Imports `desc` and returns the result; `out` receives the messages.
    uint32_t import(const DatabaseSpec& desc, bool bootHooks, std::string& out, const char* name = "db.vrs") {
        dir.write(name, buildDatabaseFile(desc));
        const std::string path = dir.file(name);
        return importPath(path.c_str(), bootHooks, out);
    }
    // For imports that must succeed without printing: a message fails the test but does not stop
    // it, and the ID is still returned.
    uint32_t importQuietly(const DatabaseSpec& desc, bool bootHooks) {
        std::string out;
        const uint32_t id = import(desc, bootHooks, out);
        EXPECT_EQ(out, "");
        return id;
    }
    // The range must lie inside image.data, because the iterator arithmetic checks no bounds.
    Bytes at(uint32_t pos, uint32_t n) const { return Bytes(image.data.begin() + pos, image.data.begin() + pos + n); }
    // A chunk header starts 8 bytes before its data. The low 24 bits of its first word hold the
    // chunk's size, counting header and pad; the top byte is masked off because it holds the size
    // adjustment.
    uint32_t chunkSize(uint32_t data) const { return get32(image.data, data - 8) & 0xFFFFFF; }
    uint8_t owner(uint32_t data) const { return image.data[data - 4]; }
};

// Data position of the chunk that follows a bottom chunk holding `length`.
uint32_t nextData(uint32_t data, uint32_t length) { return data + length + (length & 1) + 8; }

// Works out where each block must land from the block lengths alone, then compares the header, the
// blocks, the owners and the free chunk with that layout. The first record is empty, which tests
// that it takes no chunk.
TEST_F(ImportTest, RecordDatabaseIsCopiedBlockByBlock) {
    DatabaseSpec desc;
    desc.resource = false;
    desc.appInfo = pattern(14, 0x40);
    desc.sortInfo = pattern(5, 0x60);
    desc.records = {{{}, 0x01020304}, {pattern(7, 0x80), 0x05060708}, {pattern(4, 0xA0), 0x0A0B0C0D}};
    const Bytes file = buildDatabaseFile(desc);
    const uint32_t id = importQuietly(desc, false);

    const uint32_t header = kHeapStart + 16 + 8;
    // Three 8-byte record entries start at offset 78 and end at 102; two more bytes bring the
    // header to 104. With the header at 554, the app info lands at 554 + 104 + 8 = 666.
    const uint32_t headerLength = 80 + 3 * 8;
    const uint32_t appInfo = nextData(header, headerLength);
    const uint32_t sortInfo = nextData(appInfo, 14);
    // Follows the sort info directly, since the empty record 0 has no chunk between them.
    const uint32_t record1 = nextData(sortInfo, 5);
    const uint32_t record2 = nextData(record1, 7);
    EXPECT_EQ(id, kCardBase + header);

    // The expectation starts as the file's own header and changes just the fields an import
    // rewrites, so an unwanted change to another header byte, such as a record's attributes, fails
    // the comparison.
    Bytes expected(file.begin(), file.begin() + headerLength);
    set16(expected, 32, 0x0002);
    set32(expected, 52, kCardBase + appInfo);
    set32(expected, 56, kCardBase + sortInfo);
    // An empty record's entry gets offset 0 instead of a card offset, unlike an empty resource,
    // which gets a chunk of its own.
    set32(expected, 78, 0);
    set32(expected, 86, kCardBase + record1);
    set32(expected, 94, kCardBase + record2);
    EXPECT_EQ(at(header, headerLength), expected);
    EXPECT_EQ(owner(header), 0xF1);

    struct Block {
        uint32_t data;
        Bytes bytes;
    } blocks[] = {{appInfo, *desc.appInfo}, {sortInfo, *desc.sortInfo}, {record1, desc.records[1].data},
                  {record2, desc.records[2].data}};
    for (const Block& b : blocks) {
        EXPECT_EQ(chunkDataSize(image, b.data), b.bytes.size());
        EXPECT_EQ(at(b.data, uint32_t(b.bytes.size())), b.bytes);
        EXPECT_EQ(owner(b.data), 0xF2);
    }
    EXPECT_EQ(image.data[sortInfo + 5], 0) << "pad byte stays zero";
    // The free chunk is recorded by the position of its header, while nextData gives a data
    // position, hence the 8 taken off.
    EXPECT_EQ(state.heap.freeChunk, nextData(record2, 4) - 8);
}

TEST_F(ImportTest, ResourcesGetChunksEvenWhenEmpty) {
    DatabaseSpec desc;
    desc.resources = {{fcc("code"), 0, {}}, {fcc("code"), 1, pattern(5)}};
    const uint32_t id = importQuietly(desc, false) - kCardBase;
    // Two 10-byte resource entries make the header 80 + 20 = 100 bytes long. In each entry the
    // block's offset comes after a 4-byte type and a 2-byte ID, which is why it is read at 6 bytes
    // in.
    const uint32_t empty = nextData(id, 80 + 20);
    const uint32_t five = nextData(empty, 0);
    EXPECT_EQ(get32(image.data, id + 78 + 6), kCardBase + empty);
    EXPECT_EQ(get32(image.data, id + 88 + 6), kCardBase + five);
    // An empty resource's chunk is a bare 8-byte header. Its 5-byte neighbour takes 8 + 5 + 1 pad
    // = 14, and the size adjustment of 1 lets chunkDataSize get back to 5.
    EXPECT_EQ(chunkSize(empty), 8u);
    EXPECT_EQ(chunkDataSize(image, empty), 0u);
    EXPECT_EQ(chunkSize(five), 14u);
    EXPECT_EQ(image.data[five - 8], 1) << "sizeAdjust";
}

TEST_F(ImportTest, RomAtEndPutsTheHeaderOnTop) {
    request.romAtEnd = true;
    DatabaseSpec desc;
    desc.resources = {{fcc("code"), 0, pattern(4)}};
    const uint32_t id = importQuietly(desc, false) - kCardBase;
    // The last four bytes of the image stay outside the header chunk. With an image of 16914 bytes
    // and a header of 80 + 10 = 90, the header starts at 16910 - 90 = 16820, while the resource
    // takes the first bottom chunk.
    const uint32_t terminator = uint32_t(image.data.size()) - 4;
    EXPECT_EQ(id, terminator - 90);
    EXPECT_EQ(get32(image.data, id + 78 + 6), kCardBase + kHeapStart + 16 + 8);
}

// A resource database has bit 0x0001. Bit 0x0002 is added unless noForceReadOnly is set, and
// copyPrevention adds 0x0040, independently of each other.
TEST_F(ImportTest, AttributesFollowTheFlags) {
    struct Case {
        bool noForceReadOnly, copyPrevention;
        uint16_t expected;
    } cases[] = {{false, false, 0x0003}, {false, true, 0x0043}, {true, false, 0x0001}, {true, true, 0x0041}};
    for (const Case& c : cases) {
        layOut();
        request.noForceReadOnly = c.noForceReadOnly;
        request.copyPrevention = c.copyPrevention;
        const uint32_t id = importQuietly(DatabaseSpec{}, false) - kCardBase;
        EXPECT_EQ(get16(image.data, id + 32), c.expected);
    }
}

// Every header field a resource can set, read through one accessor per
// field, so that a hook that writes the wrong field is caught.
using Field = std::function<uint32_t(const ImageValues&)>;
// The name is what HookCase::field refers to, so the two strings must match exactly.
struct HookField {
    const char* name;
    Field get;
};
// A hook for a further field needs a row here: without one its change would go unchecked, and a
// case naming it would match no row.
const HookField kHookFields[] = {
    {"resetVector", [](const ImageValues& s) { return s.cardHeader.resetVector; }},
    {"initStack", [](const ImageValues& s) { return s.cardHeader.initStack; }},
    {"initCodeOffset1", [](const ImageValues& s) { return s.storeHeader.initCodeOffset1; }},
    {"initCodeOffset2", [](const ImageValues& s) { return s.storeHeader.initCodeOffset2; }},
    {"initCodeOffset3", [](const ImageValues& s) { return s.storeHeader.initCodeOffset3; }},
    {"halCodeOffset", [](const ImageValues& s) { return s.cardHeader.halCodeOffset; }},
    {"halCodeOffset2", [](const ImageValues& s) { return s.cardHeader.halCodeOffset2; }},
    {"splashScreenPtr", [](const ImageValues& s) { return s.storeHeader.splashScreenPtr; }},
    {"hardResetScreenPtr", [](const ImageValues& s) { return s.storeHeader.hardResetScreenPtr; }},
    {"testFixture", [](const ImageValues& s) { return s.cardHeader.testFixture; }},
};

// One resource to import and the single header field it may change. The name becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct HookCase {
    const char* name;
    FourCharCode type;
    uint16_t id;
    FourCharCode creator;
    bool bootHooks;
    bool romWexaHal;
    const char* field;  // nullptr: no field changes
    bool cardOffset;    // the field takes the CardOffset, else the image offset
};

// Cases that set a field stand beside near misses that differ in the ID, the creator or a flag.
// The boot resources need bootHooks, whereas the splash and test fixture rows take effect without
// it and depend on the creator instead.
const HookCase kHooks[] = {
    {"Init1", fcc("boot"), 10001, fcc("test"), true, false, "initCodeOffset1", true},
    {"Init2", fcc("boot"), 10002, fcc("test"), true, false, "initCodeOffset2", true},
    {"Init3", fcc("boot"), 10003, fcc("test"), true, false, "initCodeOffset3", true},
    {"Hal", fcc("boot"), 19000, fcc("test"), true, false, "halCodeOffset", false},
    {"Hal2", fcc("boot"), 19100, fcc("test"), true, false, "halCodeOffset2", false},
    {"Hal2WithWexa", fcc("boot"), 19100, fcc("test"), true, true, nullptr, false},
    {"Init1WithoutBootHooks", fcc("boot"), 10001, fcc("test"), false, false, nullptr, false},
    {"HalWithoutBootHooks", fcc("boot"), 19000, fcc("test"), false, false, nullptr, false},
    {"OtherBootId", fcc("boot"), 10004, fcc("test"), true, false, nullptr, false},
    {"Splash", fcc("Tbsb"), 19000, fcc("psys"), false, false, "splashScreenPtr", true},
    {"HardResetScreen", fcc("Tbsb"), 19001, fcc("psys"), true, false, "hardResetScreenPtr", true},
    {"SplashOtherCreator", fcc("Tbsb"), 19000, fcc("psyt"), true, false, nullptr, false},
    {"TestFixture", fcc("tstf"), 0, fcc("tstf"), false, false, "testFixture", false},
    {"TestFixtureOtherId", fcc("tstf"), 1, fcc("tstf"), false, false, nullptr, false},
    {"TestFixtureOtherCreator", fcc("tstf"), 0, fcc("test"), false, false, nullptr, false},
};

class ResourceHook : public ImportTest, public ::testing::WithParamInterface<HookCase> {};

TEST_P(ResourceHook, SetsExactlyItsField) {
    const HookCase& c = GetParam();
    request.romWexaHal = c.romWexaHal;
    DatabaseSpec desc;
    desc.creator = c.creator;
    // The unrelated first resource moves the tested one away from the first block, so a hook that
    // recorded the wrong block's position would be caught.
    desc.resources = {{fcc("xxxx"), 1, pattern(3)}, {c.type, c.id, pattern(6)}};
    const ImageValues before = state.values;
    const uint32_t id = importQuietly(desc, c.bootHooks) - kCardBase;
    // With the header at 554, the first resource is at 554 + 100 + 8 = 662 and the tested one at
    // 662 + 3 + 1 + 8 = 674. The field must then hold 0x2A2, or 0x10C002A2 as a card offset.
    const uint32_t data = nextData(nextData(id, 100), 3);
    for (const HookField& f : kHookFields) {
        // The null check must come first, since a std::string cannot be built from a null pointer.
        // With no field named, every row must keep its value from before the import.
        const bool hit = c.field && std::string(c.field) == f.name;
        const uint32_t expected = !hit ? f.get(before) : c.cardOffset ? kCardBase + data : data;
        EXPECT_EQ(f.get(state.values), expected) << f.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ResourceHook, ::testing::ValuesIn(kHooks),
                         [](const auto& info) { return std::string(info.param.name); });

// Reset code: 4E FA 00 10 jumps to data byte 18; bytes 14..17 receive the
// image offset of byte 14.
DatabaseSpec bootDatabase(const Bytes& code) {
    DatabaseSpec desc;
    desc.type = fcc("boot");
    desc.resources = {{fcc("boot"), 10000, code}};
    return desc;
}
// The leading :: is needed because this two-argument function hides the global three-argument one
// from unqualified lookup.
Bytes resetCode(uint16_t displacement, size_t length) { return ::resetCode(displacement, length, 0x10); }

// With the header at 554, the code's data is at 554 + 90 + 8 = 652, or 0x28C. The patch writes
// 0x29A into bytes 14 to 17, and header versions above 3 also store the jump's target, 0x29E, in
// initStack.
TEST_F(ImportTest, ResetCodeIsPatchedAndNamesTheBootEntry) {
    struct Case {
        uint16_t hdrVersion;
        bool chReset0;
    } cases[] = {{5, false}, {4, true}, {3, false}};
    for (const Case& c : cases) {
        layOut();
        request.chReset0 = c.chReset0;
        // layOut does not touch the values, so without this the reset vector and stack of the
        // previous case would carry over.
        state.values = ImageValues{};
        state.values.cardHeader.hdrVersion = c.hdrVersion;
        const Bytes code = resetCode(0x10, 24);
        const uint32_t id = importQuietly(bootDatabase(code), true) - kCardBase;
        const uint32_t data = nextData(id, 90);
        Bytes expected = code;
        set32(expected, 14, data + 14);
        EXPECT_EQ(at(data, 24), expected);
        // The unary plus passes a plain integer to EXPECT_EQ, which takes its arguments by
        // reference. With chReset0 the vector is 0x10000000 lower: 0x00C0028C instead of
        // 0x10C0028C.
        EXPECT_EQ(+state.values.cardHeader.resetVector, c.chReset0 ? kCardBase + data - 0x10000000 : kCardBase + data);
        EXPECT_EQ(+state.values.cardHeader.initStack, c.hdrVersion > 3 ? data + 18 : 0x3000u);
    }
}

TEST_F(ImportTest, ResetCodeAtTheEdgesOfItsData) {
    // The shortest jump patches the four bytes right behind itself; the
    // longest ends at the last byte of the data.
    for (auto [displacement, length] : {std::pair<uint16_t, size_t>{6, 8}, {18, 20}}) {
        layOut();
        const uint32_t id = importQuietly(bootDatabase(resetCode(displacement, length)), true) - kCardBase;
        const uint32_t data = nextData(id, 90);
        // The displacement counts from byte 2, and the patch fills the four bytes before the
        // target. A displacement of 6 targets byte 8 and patches bytes 4 to 7; 18 targets byte 20,
        // one past the patched bytes 16 to 19.
        const uint32_t patch = data + 2 + displacement - 4;
        EXPECT_EQ(get32(image.data, patch), patch);
    }
}

struct BadReset {
    const char* name;
    Bytes code;
    const char* line;  // before the summary line; %s stands for the path
};

class BadResetCode : public ImportTest, public ::testing::WithParamInterface<BadReset> {};

TEST_P(BadResetCode, FailsTheImport) {
    const BadReset& c = GetParam();
    std::string out;
    EXPECT_EQ(import(bootDatabase(c.code), true, out), 0u);
    std::string line = c.line;
    // Not every expected line names the file, so the placeholder is replaced only where it is
    // found.
    if (auto at = line.find("%s"); at != std::string::npos) line.replace(at, 2, dir.file("db.vrs"));
    EXPECT_EQ(out, line + "\nERROR: 1 while performing import operation");
}

// A valid target lies from byte 8 up to the length of the data. Targets below 4 would put the
// patch before the data, and 4 to 7 would put it over the jump: target 7 patches bytes 3 to 6. The
// displacement counts as unsigned, so 0xFFFF gives 2 + 65535 = 65537, not byte 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadResetCode,
    ::testing::Values(
        BadReset{"NotAJump", Bytes{0x4E, 0x75, 0x00, 0x10, 0, 0},
                 "\nERROR: Unexpected start of reset code - should be 0x4EFA...\n"},
        BadReset{"TooShort", Bytes{0x4E, 0xFA, 0x00},
                 "\nERROR: %s: reset code of 3 bytes is too short to hold its jump"},
        BadReset{"Empty", Bytes{}, "\nERROR: %s: reset code of 0 bytes is too short to hold its jump"},
        BadReset{"PatchBeforeTheData", resetCode(0, 8),
                 "\nERROR: %s: reset code jumps to byte 2, outside its 8 bytes of data"},
        // Found by fuzzing: the patch overwrote the jump, so the image held a
        // reset code without its jump and its broken-out file no longer imported.
        BadReset{"PatchOverTheJump", resetCode(2, 4),
                 "\nERROR: %s: reset code jumps to byte 4, so its patch would overwrite the jump"},
        BadReset{"PatchOverTheJumpsLastByte", resetCode(5, 20),
                 "\nERROR: %s: reset code jumps to byte 7, so its patch would overwrite the jump"},
        BadReset{"TargetPastTheData", resetCode(19, 20),
                 "\nERROR: %s: reset code jumps to byte 21, outside its 20 bytes of data"},
        BadReset{"TargetFarPastTheData", resetCode(0xFFFF, 20),
                 "\nERROR: %s: reset code jumps to byte 65537, outside its 20 bytes of data"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImportTest, ResetCodeIsOnlyABootHook) {
    // Two bytes are too short for a jump and would fail the import with boot hooks on. Without
    // them the code is copied unchecked and the reset vector stays 0.
    const Bytes code = {0x4E, 0x75};
    const uint32_t id = importQuietly(bootDatabase(code), false);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(+state.values.cardHeader.resetVector, 0u);
}

TEST_F(ImportTest, FailuresPrintTheirLinesAndTheSummary) {
    std::string out;
    const std::string missing = dir.file("missing.vdb");
    EXPECT_EQ(importPath(missing.c_str(), false, out), 0u);
    EXPECT_EQ(out,
              "\nERROR: Could not find file: '" + missing + "'\n  (No such file or directory)\n\nERROR: 1 while performing import operation");

    dir.write("short.vdb", Bytes(10, 0));
    const std::string shortFile = dir.file("short.vdb");
    EXPECT_EQ(importPath(shortFile.c_str(), false, out), 0u);
    EXPECT_EQ(out,
              "\nERROR: " + shortFile +
                  ": file of 10 bytes is too short for a database header (78 bytes)"
                  "\nERROR: 1 while performing import operation");
    EXPECT_TRUE(state.cache.kept.empty());

    // The header fits, the data block does not.
    layOut(16 + 8 + 90 + 8 + 4);
    DatabaseSpec desc;
    // The heap of 126 bytes holds its 16-byte header, the database header's chunk of 98 and 4
    // bytes at the end. The 8 left are just enough for a chunk header, so 0 are free, while this
    // resource needs 8 + 2 = 10.
    desc.resources = {{fcc("code"), 0, pattern(2)}};
    EXPECT_EQ(import(desc, false, out), 0u);
    // The ROM block size in the message comes from the request, not from the small heap laid out
    // above.
    EXPECT_EQ(out, "\nNo more space in ROM heap!\n  (" + dir.file("db.vrs") +
                       " needs a chunk of 10 bytes, 0 free in a ROM block of 0x200000 bytes: give -romBlock a larger "
                       "size; with -autoSize the image then shrinks to fit its contents)"
                       "\nERROR: out of memory in ROM image\nERROR: 1 while performing import operation");
}

// The second build of -autoSize takes each file from the first: the file is
// neither read nor checked again, so removing it changes nothing, and every
// block comes from the first build's image.
TEST_F(ImportTest, SecondBuildTakesEveryBlockFromTheFirstImage) {
    request.autoSize = true;
    DatabaseSpec desc;
    desc.resources = {{fcc("code"), 0, pattern(9)}, {fcc("code"), 1, {}}, {fcc("data"), 0, pattern(40, 9)}};
    const uint32_t first = importQuietly(desc, false);
    // A copy is needed because layOut later overwrites image.data with zeros.
    const Bytes firstImage(image.data.begin(), image.data.end());
    ASSERT_EQ(state.cache.kept.size(), 1u);
    std::string out;
    std::filesystem::remove(dir.file("db.vrs"));

    // Must come before layOut, which wipes the image that the second build takes its blocks from.
    beginSecondBuild(state.cache, image);
    layOut();
    const std::string path = dir.file("db.vrs");
    EXPECT_EQ(importPath(path.c_str(), false, out), first);
    EXPECT_EQ(out, "");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both images byte by byte.
    EXPECT_TRUE(image.data == firstImage);

    // A second build that asks for more files than the first imported is refused.
    EXPECT_EQ(importPath(path.c_str(), false, out), 0u);
    EXPECT_EQ(out,
              "\nERROR: " + path + ": was not imported by the first build\nERROR: 1 while performing import operation");
    endSecondBuild(state.cache);
}

// The kept headers and entry lists share one buffer that moves as it grows;
// the second build must still find each of them.
TEST_F(ImportTest, KeptHeadersSurviveTheirBufferMoving) {
    request.autoSize = true;
    std::vector<DatabaseSpec> descs(3);
    // The databases get 20, 50 and 80 resources, with their own names and fill patterns, so the
    // shared buffer has to grow and a header or entry list taken from the wrong database shows up
    // in the image comparison.
    for (size_t i = 0; i < descs.size(); ++i) {
        descs[i].name = "Db " + std::to_string(i);
        for (uint16_t id = 0; id < 20 + 30 * i; ++id)
            descs[i].resources.push_back({fcc("code"), id, pattern(3 + id % 7, uint8_t(16 * i))});
    }
    std::vector<uint32_t> first;
    for (size_t i = 0; i < descs.size(); ++i) {
        std::string out;
        first.push_back(import(descs[i], false, out, i == 0 ? "a.vrs" : i == 1 ? "b.vrs" : "c.vrs"));
        ASSERT_EQ(out, "");
    }
    const Bytes firstImage(image.data.begin(), image.data.end());
    ASSERT_EQ(state.cache.kept.size(), 3u);

    beginSecondBuild(state.cache, image);
    layOut();
    std::string out;
    // Kept files are matched by the order of import, not by path, so a made-up path works as long
    // as the order is that of the first build.
    for (size_t i = 0; i < descs.size(); ++i)
        EXPECT_EQ(importPath("not-read.vrs", false, out), first[i]);
    EXPECT_TRUE(image.data == firstImage);
    endSecondBuild(state.cache);
}

}  // namespace
