// Image creation: the fixed layout, the heap size, the directory and its
// order, the boot and HAL rule, the refusals, and auto-size.
#include <gtest/gtest.h>

#include <deque>
#include <optional>

#include "ops/build.h"
#include "ops/operations.h"
#include "fixtures/fixtures.h"
#include "support/run_tool.h"

namespace {

// Card address of the first image byte. Subtracting it turns an address stored in the image into
// an index into its data.
constexpr uint32_t kBase = 0x10C00000;

class CreateTest : public ::testing::Test {
protected:
    ScratchDir dir;
    // Adding to the end of a deque leaves existing elements where they are, so pointers from
    // c_str() stay valid. A growing vector could move its strings and leave the request with
    // dangling names.
    std::deque<std::string> paths;  // the request refers to these names
    BuildRequest request;
    RomImage image;
    // It outlives create() because shrink() continues from it. Emplacing a new one destroys the
    // state of the previous build.
    std::optional<BuildState> state;  // of the last create()
    std::string out;

    const char* file(const std::string& name, const DatabaseSpec& desc) {
        dir.write(name, buildDatabaseFile(desc));
        paths.push_back(dir.file(name));
        return paths.back().c_str();
    }
    // Each database gets a name of its own (its name and a number): an image
    // holds one database of each name.
    void addDB(const DatabaseSpec& desc) {
        // The number is the count of paths so far, so a database added after a boot file gets
        // "#1". Working on a copy leaves the caller's spec unchanged.
        DatabaseSpec named = desc;
        named.name += "#" + std::to_string(paths.size());
        request.romDBNames.push_back(file("db" + std::to_string(paths.size()) + ".vdb", named));
    }
    // A build of its own, from the request.
    int create() {
        CollectedDiagnostics diag;
        state.emplace(request, image);
        const int status = createImage(request, *state, diag);
        out = diag.collected;
        return status;
    }
    // Needs an earlier create() in the same test, since it dereferences the state made there.
    int shrink() {
        CollectedDiagnostics diag;
        const int status = shrinkToFit(request, *state, diag);
        out = diag.collected;
        return status;
    }
    // Returns a copy; pos + n must not exceed the image size, as nothing checks it here.
    Bytes at(uint32_t pos, uint32_t n) const { return Bytes(image.data.begin() + pos, image.data.begin() + pos + n); }
    uint32_t word(uint32_t pos) const { return get32(image.data, pos); }
    // The low 24 bits of a chunk's first word are its size, including the 8-byte header. The top
    // byte holds other bits and has to be masked off.
    uint32_t chunkSize(uint32_t chunk) const { return word(chunk) & 0xFFFFFF; }
    // The values the build computed.
    const ImageValues& built() const { return state->values; }
    // The list's entry count is at byte 4 and its 4-byte ids follow from byte 6, in stored order.
    // A link to a further list is not followed, so this suits images with a single directory list.
    std::vector<uint32_t> directory() const {
        const uint32_t dirPos = built().storeHeader.databaseDirID - kBase;
        std::vector<uint32_t> ids(get16(image.data, dirPos + 4));
        for (size_t i = 0; i < ids.size(); ++i) ids[i] = word(uint32_t(dirPos + 6 + 4 * i));
        return ids;
    }
};

uint32_t code(const std::string& s) {
    // The first character becomes the top byte. Going through uint8_t keeps a character such as
    // 0xE0 from being sign-extended over the other bytes. The string must have at least four
    // characters.
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}

DatabaseSpec db(const std::string& type, const std::string& creator, uint16_t version,
                const std::string& name = "DB") {
    DatabaseSpec desc;
    desc.name = name;
    desc.type = code(type);
    desc.creator = code(creator);
    desc.version = version;
    // One resource of 4 bytes gives sizes that the layout tests rely on: 78 + 10 + 2 = 90 bytes of
    // header data and a data chunk of 8 + 4 = 12 bytes.
    desc.resources = {{fcc("code"), 0, pattern(4)}};
    return desc;
}

TEST_F(CreateTest, DefaultLayout) {
    // The boot database is imported first but ends up last in the directory, because type "boot"
    // sorts behind "appl". That is why its id is looked up at index 2 below.
    request.romBootDB = file("boot.vrs", db("boot", "psys", 1));
    addDB(db("appl", "aaaa", 1));
    addDB(db("appl", "bbbb", 1));
    ASSERT_EQ(create(), 0);
    EXPECT_EQ(out, "");
    ASSERT_EQ(image.data.size(), 0x200000u);
    // The unary plus passes EXPECT_EQ a plain integer value in place of a reference to the header
    // field.
    EXPECT_EQ(+built().cardHeader.blockListOffset, 0x10C00200u);
    EXPECT_EQ(+built().storeHeader.heapListOffset, 0x10C00208u);
    // RAM offset and size come first, both zero here; from 0x208 on follows the heap list with a
    // count of 1 and the heap's address. These 18 bytes end at 0x212, where the heap starts.
    EXPECT_EQ(at(0x200, 18), (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 0x10, 0xC0, 0x02, 0x12, 0, 0, 0, 0}));
    EXPECT_EQ(at(8, 4), (Bytes{0xFE, 0xED, 0xBE, 0xEF}));
    EXPECT_EQ(at(0x100, 4), (Bytes{0xFE, 0xED, 0xFA, 0xCE}));
    EXPECT_EQ(get16(image.data, 0x212), 0x4001);
    // The heap takes the rest of the block: 0x200000 - 0x212 = 0x1FFDEE.
    EXPECT_EQ(word(0x214), 0x1FFDEEu);
    // The directory chunk has 26 bytes: 8 for its header, 6 for the list's start and 4 for each of
    // the three databases.
    EXPECT_EQ(at(0x222, 8), (Bytes{0, 0, 0, 26, 0xF1, 0, 0, 0}));
    EXPECT_EQ(+built().storeHeader.databaseDirID, 0x10C0022Au);
    EXPECT_EQ(word(0x22A), 0u);
    EXPECT_EQ(get16(image.data, 0x22E), 3);
    // The boot database's header chunk follows the directory directly.
    EXPECT_EQ(directory()[2], kBase + 0x222 + 26 + 8);
    EXPECT_EQ(at(0x1FFFFC, 4), Bytes(4, 0));
}

TEST_F(CreateTest, ListsAndHeapSize) {
    // A token area inside the block shortens the heap by its size: 0x1FFDEE - 0x2000 = 0x1FDDEE,
    // and 0x1FFDEE - 0x100 = 0x1FFCEE.
    struct Case {
        uint32_t readOnlyParms, tokenMax, ramOffset, ramSize;
        uint32_t heapSize;
    } cases[] = {
        {0, 0x2000, 0, 0, 0x1FFDEE},
        {0x10DFE000, 0x2000, 0x12345678, 0x9ABCDEF0, 0x1FDDEE},
        {0x10DFFF00, 0x100, 0, 0, 0x1FFCEE},
        {0x0C000000, 0x2000, 0, 0, 0x1FFDEE},  // below the card header: no room reserved
    };
    for (const Case& c : cases) {
        request = BuildRequest{};
        // Each round starts without the previous image, so a check cannot pass on bytes left from
        // an earlier case.
        image.release();
        request.cardHeader.readOnlyParmsOffset = c.readOnlyParms;
        request.tokenAreaMaxSize = c.tokenMax;
        request.ramBlockOffset = c.ramOffset;
        request.ramBlockSize = c.ramSize;
        ASSERT_EQ(create(), 0) << out;
        EXPECT_EQ(word(0x200), c.ramOffset);
        EXPECT_EQ(word(0x204), c.ramSize);
        EXPECT_EQ(word(0x214), c.heapSize);
        // The terminator closes the heap and not the block, so with a token area it lies directly
        // in front of that area.
        EXPECT_EQ(at(0x212 + c.heapSize - 4, 4), Bytes(4, 0));
        // The free chunk runs from behind the empty directory to the terminator.
        EXPECT_EQ(chunkSize(0x222 + 14), c.heapSize - 16 - 14 - 4);
    }
}

TEST_F(CreateTest, NoDatabases) {
    ASSERT_EQ(create(), 0);
    // An empty directory still needs its 8-byte chunk header and the 6 bytes at the start of the
    // list.
    EXPECT_EQ(chunkSize(0x222), 14u);
    EXPECT_EQ(chunkDataSize(image, 0x22A), 6u);
    EXPECT_TRUE(directory().empty());
    EXPECT_EQ(+built().cardHeader.numRAMBlocks, 0);
}

TEST_F(CreateTest, RomAtEndStacksHeadersDownFromTheTop) {
    request.romAtEnd = true;
    addDB(db("appl", "aaaa", 1));
    addDB(db("appl", "bbbb", 1));
    ASSERT_EQ(create(), 0);
    const uint32_t terminator = 0x200000 - 4;
    const uint32_t dirData = built().storeHeader.databaseDirID - kBase;
    EXPECT_EQ(dirData, terminator - 14);  // 6 + 2 * 4 data bytes
    const std::vector<uint32_t> ids = directory();
    // Going down from the directory's data, its own 8-byte chunk header comes first and then the
    // 90 data bytes of the first database's header. The next header repeats the same step of 98
    // bytes, so later imports lie lower.
    EXPECT_EQ(ids[0] - kBase, dirData - 8 - 90);
    EXPECT_EQ(ids[1] - kBase, ids[0] - kBase - 8 - 90);
    // Data chunks at the bottom in import order.
    EXPECT_EQ(word(ids[0] - kBase + 78 + 6), kBase + 0x222 + 8);
    // Bytes 78 + 6 of the header are the address in its first resource entry. The first data chunk
    // takes 12 bytes, so the second one's data starts 12 bytes further on.
    EXPECT_EQ(word(ids[1] - kBase + 78 + 6), kBase + 0x222 + 12 + 8);
}

// Type decides first, then creator, both as unsigned bytes: "Z" comes before "a", and 0xE0 comes
// last. With both equal, the higher version goes first, so C and F precede A and G; a full tie
// keeps import order.
TEST_F(CreateTest, DirectoryOrder) {
    // Imported in this order; the expected directory lists import indexes.
    const DatabaseSpec descs[] = {
        db("appl", "bbbb", 1, "A"), db("appl", "aaaa", 1, "B"), db("appl", "bbbb", 3, "C"),
        db("Zzzz", "zzzz", 1, "D"), db("\xE0xyz", "aaaa", 1, "E"), db("appl", "bbbb", 3, "F"),
        db("appl", "bbbb", 1, "G"), db("aaab", "\xFF" "aaa", 9, "H"),
    };
    for (const DatabaseSpec& s : descs) addDB(s);
    ASSERT_EQ(create(), 0);
    std::string order;
    // The database name is at the start of its header, so one byte identifies it. The number added
    // by addDB() comes behind that letter and does no harm.
    for (uint32_t id : directory()) order += char(image.data[id - kBase]);
    EXPECT_EQ(order, "DHBCFAGE");
}

DatabaseSpec resetDatabase(const char* name) {
    DatabaseSpec desc = db("boot", "psys", 1, name);
    desc.resources = {{fcc("boot"), 10000, resetCode(0x10, 24)}};
    return desc;
}

// Data position of the reset code of the database whose header has `id`.
uint32_t resetData(uint32_t id) { return id - kBase + 90 + 8; }

TEST_F(CreateTest, BootAndHalResetCode) {
    // The reset vector points at the HAL's code in all four cases. The initial stack value depends
    // on the header version and, up to version 3, on whether there is a boot database.
    struct Case {
        uint16_t hdrVersion;
        bool boot;
        uint32_t cardBase;
    } cases[] = {{3, true, 0}, {5, true, 0}, {3, false, 0}, {3, true, 0x10000000}};
    for (const Case& c : cases) {
        request = BuildRequest{};
        // The names may go now because the request that pointed to them has just been replaced.
        paths.clear();
        image.release();
        request.cardHeader.hdrVersion = c.hdrVersion;
        request.cardBase = c.cardBase;
        if (c.boot) request.romBootDB = file("boot.vrs", resetDatabase("Boot"));
        request.romHalDB = file("hal.vrs", resetDatabase("Hal"));
        ASSERT_EQ(create(), 0) << out;
        // Equal keys keep import order: boot first, HAL second.
        const std::vector<uint32_t> ids = directory();
        // The HAL is imported last, so its id is the last one, with or without a boot database.
        // resetData() then skips 90 bytes of header data and the 8-byte header of the chunk behind
        // it.
        const uint32_t hal = resetData(ids.back());
        EXPECT_EQ(+built().cardHeader.resetVector, kBase + hal);
        // This value stays for version 3 without a boot database. With one, the boot code's
        // position minus the card base is expected, in wrapping 32-bit arithmetic: position 0x2A2
        // with card base 0x10000000 gives 0xF00002A2.
        uint32_t expected = 0x3000;
        if (c.hdrVersion > 3)
            expected = hal + 18;
        else if (c.boot)
            expected = kBase + resetData(ids.front()) - c.cardBase - kBase;
        EXPECT_EQ(+built().cardHeader.initStack, expected);
    }
}

// The directory is sized for the four requested databases before the imports start, which makes
// its chunk 8 + 6 + 16 = 30 bytes. The import stops at the missing file, so the last two slots
// stay zero and "zzzz" still stands before "aaaa".
TEST_F(CreateTest, FailedImportLeavesDirectoryUnsorted) {
    addDB(db("zzzz", "aaaa", 1));
    addDB(db("aaaa", "aaaa", 1));
    request.romDBNames.push_back("missing.vdb");
    addDB(db("bbbb", "aaaa", 1));
    EXPECT_EQ(create(), 1);
    EXPECT_EQ(out,
              "\nERROR: Could not find file: 'missing.vdb'\n  (No such file or directory)\n\nERROR: 1 while performing import operation"
              "\nERROR: 1 while creating ROM image");
    const std::vector<uint32_t> ids = directory();
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], kBase + 0x222 + 30 + 8);
    EXPECT_EQ(ids[1], ids[0] + 98 + 12);
    EXPECT_EQ(ids[2], 0u);
    EXPECT_EQ(ids[3], 0u);
}

// The offset is a card address and not a position in the image. The expected text leaves out the
// closing summary line, which the test adds.
struct Refusal {
    const char* name;
    uint32_t romBlockSize, readOnlyParms, tokenMax;
    const char* out;  // empty: the build succeeds
};

// The smallest heap takes 28 bytes, so a block needs at least 0x212 + 28 = 0x22E bytes plus its
// token area. An area inside the block has to reach its end and start no lower than 0x22E: one
// starting at 0x22D is refused. The areas that lie outside the block or run past its end are
// accepted. The upper limit comes from 24-bit chunk sizes: a block of 0x1000211 bytes leaves a
// heap of 0xFFFFFF, and one more byte is too many.
const Refusal kRefusals[] = {
    {"AreaOverTheCardHeader", 0x200000, kBase, 0x2000,
     "\nERROR: token area at 0x10C00000 of 0x2000 bytes would overlap the headers, lists or ROM heap; it must "
     "take the last bytes of the ROM block"},
    {"AreaInsideTheHeap", 0x200000, kBase + 0x100000, 0x2000,
     "\nERROR: token area at 0x10D00000 of 0x2000 bytes would overlap the headers, lists or ROM heap; it must "
     "take the last bytes of the ROM block"},
    {"AreaOneByteShortOfTheEnd", 0x200000, kBase + 0x1FDFFF, 0x2000,
     "\nERROR: token area at 0x10DFDFFF of 0x2000 bytes would overlap the headers, lists or ROM heap; it must "
     "take the last bytes of the ROM block"},
    {"WholeBlockAsArea", 0x1000, kBase, 0x1000,
     "\nERROR: token area at 0x10C00000 of 0x1000 bytes would overlap the headers, lists or ROM heap; it must "
     "take the last bytes of the ROM block"},
    {"AreaAtTheEndOverTheHeap", 0x1000, kBase + 0x22D, 0x1000 - 0x22D,
     "\nERROR: token area at 0x10C0022D of 0xDD3 bytes would overlap the headers, lists or ROM heap; it must "
     "take the last bytes of the ROM block"},
    {"AreaAtTheEndBehindTheSmallestHeap", 0x1000, kBase + 0x22E + 14, 0x1000 - 0x22E - 14, ""},
    {"AreaAtTheEnd", 0x200000, kBase + 0x1FE000, 0x2000, ""},
    {"AreaRunningPastTheEnd", 0x200000, kBase + 0x1FF000, 0x2000, ""},
    {"AreaPastTheEnd", 0x200000, kBase + 0x300000, 0x2000, ""},
    {"AreaBelowTheImage", 0x200000, 0x10000000, 0x2000, ""},
    {"EmptyAreaInTheHeap", 0x200000, kBase + 0x1000, 0,
     "\nERROR: token area at 0x10C01000 of 0 bytes has no room for its end marker; give its size with -chRomTokens "
     "<offset> <size>, or -chRomTokens 0 0 for no token area"},
    {"EmptyAreaAtTheEnd", 0x200000, kBase + 0x200000, 0,
     "\nERROR: token area at 0x10E00000 of 0 bytes has no room for its end marker; give its size with -chRomTokens "
     "<offset> <size>, or -chRomTokens 0 0 for no token area"},
    {"EmptyAreaBelowTheImage", 0x200000, 0x10000000, 0, ""},
    {"SmallestBlock", 0x212 + 28 + 14, 0, 0x2000, ""},
    // The smallest heap's free chunk is a bare header: no room for the
    // directory's chunk (8 + 6 + 4).
    {"NoRoomForTheDirectory", 0x212 + 28, 0, 0x2000,
     "\nNo more space in ROM heap!"
     "\n  (the database directory needs a chunk of 18 bytes, 0 free in a ROM block of 0x22E bytes: give -romBlock a "
     "larger size; with -autoSize the image then shrinks to fit its contents)"
     "\nERROR: out of memory in ROM image"},
    {"BlockTooSmall", 0x212 + 27, 0, 0x2000,
     "\nERROR: ROM block of 0x22D bytes is too small for the image layout (0x22E bytes needed)"},
    {"EmptyBlock", 0, 0, 0x2000,
     "\nERROR: ROM block of 0x0 bytes is too small for the image layout (0x22E bytes needed)"},
    {"BlockTooSmallForItsArea", 0x212 + 28 + 0xFF, kBase + 0x22E, 0x100,
     "\nERROR: ROM block of 0x32D bytes is too small for the image layout (0x32E bytes needed)"},
    {"HeapOf16MiB", 0x1000212, 0, 0x2000, "\nERROR: ROM heap of 16777216 bytes is too large (the limit is 16 MiB)"},
    {"LargestHeap", 0x1000211, 0, 0x2000, ""},
};

// CreateTest already derives from the test base class, so the parameter interface is added alone;
// TestWithParam would bring in that base a second time.
class LayoutRefusal : public CreateTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(LayoutRefusal, Check) {
    const Refusal& c = GetParam();
    request.romBlockSize = c.romBlockSize;
    request.cardHeader.readOnlyParmsOffset = c.readOnlyParms;
    request.tokenAreaMaxSize = c.tokenMax;
    addDB(db("appl", "aaaa", 1));
    // Successful cases build without databases, since the smallest ones have room for just the
    // empty directory's 14 bytes. The refused cases keep one database, which is why the directory
    // then asks for 18.
    if (std::string(c.out).empty()) {
        request.romDBNames.clear();
        EXPECT_EQ(create(), 0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(image.data.size(), c.romBlockSize);
    } else {
        EXPECT_EQ(create(), 1);
        EXPECT_EQ(out, std::string(c.out) + "\nERROR: 1 while creating ROM image");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LayoutRefusal, ::testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Auto-size --------------------------------------------------------------

DatabaseSpec oneRecord() {
    DatabaseSpec desc;
    desc.resource = false;
    // One record of 10 bytes gives a header chunk of 8 + 78 + 8 + 2 = 96 bytes and a data chunk of
    // 18. The sizes expected below follow from these.
    desc.records = {{pattern(10)}};
    return desc;
}

class AutoSize : public CreateTest {
protected:
    void SetUp() override {
        request.autoSize = true;
        addDB(oneRecord());
    }
    // Runs both stages in their required order. A failed first stage returns at once, as there is
    // then no finished image to shrink.
    int build() {
        const int status = create();
        if (status != 0) return status;
        EXPECT_EQ(image.data.size(), 0x202000u) << "first build grows by the former token area";
        return shrink();
    }
};

TEST_F(AutoSize, ShrinksToItsContents) {
    for (bool romAtEnd : {false, true}) {
        request.romBlockSize = 0x200000;
        request.tokenAreaMaxSize = 0x2000;
        request.romAtEnd = romAtEnd;
        image.release();
        ASSERT_EQ(build(), 0) << out;
        EXPECT_EQ(out, "");
        // The heap starts at 530 and its own header takes 16 bytes. The directory chunk adds 18,
        // the database header 96, the record 18, a last free chunk 8 and the terminator 4, which
        // makes 690.
        EXPECT_EQ(built().romBlockSize, 690u);
        EXPECT_EQ(image.data.size(), 690u);
        EXPECT_EQ(built().tokenAreaMaxSize, 0u);
        EXPECT_EQ(+built().cardHeader.readOnlyParmsOffset, 0u);
        // One free chunk of 8 bytes, below the terminator or below the top chunks.
        const uint32_t freeChunk = 0x212 + 2 * word(0x212 + 6);
        EXPECT_EQ(at(freeChunk, 4), (Bytes{0x80, 0, 0, 8}));
        EXPECT_EQ(freeChunk, romAtEnd ? 690 - 4 - 96 - 18 - 8 : 690u - 4 - 8);
    }
}

TEST_F(AutoSize, SecondBuildReadsNoFile) {
    ASSERT_EQ(create(), 0);
    // Deleting the input between the two stages proves that the second one works from what the
    // first has already read.
    std::filesystem::remove(paths.front());
    ASSERT_EQ(shrink(), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(image.data.size(), 690u);
}

TEST_F(AutoSize, ReservesExactlyWhatTheTokensNeed) {
    TokenEntry& token = request.tokenTable.entries[0];
    token.type = fcc("tokn");
    token.length = 7;
    token.data = pattern(7);
    request.tokenTable.tokenCount = 1;
    ASSERT_EQ(create(), 0);
    ASSERT_EQ(shrink(), 0);
    // The contents still take 690 bytes and the token area adds 18 behind them. The area therefore
    // starts at position 690, right after the heap's terminator.
    EXPECT_EQ(image.data.size(), 708u);
    EXPECT_EQ(built().tokenAreaMaxSize, 18u);
    EXPECT_EQ(+built().cardHeader.readOnlyParmsOffset, kBase + 690);
}

// A build works on a state of its own: the request it was given builds the
// same image again, tokens and all.
TEST_F(AutoSize, TheSameRequestBuildsTheSameImageAgain) {
    TokenEntry& token = request.tokenTable.entries[0];
    token.type = fcc("tokn");
    token.isPointer = true;
    token.length = 5;
    token.data = pattern(5);
    request.tokenTable.tokenCount = 1;
    request.chZCrDate = true;
    RomImage first, second;
    CollectedDiagnostics diag;
    // Both builds get the same request, so a change that the first one made to it would show in
    // the second image. The checks at the end also look at the request's block size and token
    // bytes directly.
    ASSERT_EQ(buildImage(request, first, diag), 0) << diag.collected;
    ASSERT_EQ(buildImage(request, second, diag), 0) << diag.collected;
    EXPECT_EQ(first.data.size(), 690u + 20);  // a pointer token of 5 bytes and the terminator
    EXPECT_TRUE(first.data == Bytes(second.data.begin(), second.data.end()));
    EXPECT_EQ(request.romBlockSize, 0x200000u);
    EXPECT_EQ(request.tokenTable.entries[0].data, pattern(5));
}

TEST_F(AutoSize, RefusesSizesBeyond32Bits) {
    struct Case {
        // In the first case the size itself overflows: 0xFFFFF000 + 0x2000 is above 32 bits. In
        // the second the size fits, but the end address 0x10C00000 + 0xEF400000 is exactly
        // 0x100000000.
        uint32_t romBlockOffset, romBlockSize, tokenMax;
    } cases[] = {{kBase, 0xFFFFF000, 0x2000}, {kBase, 0xEF400000, 0}};
    for (const Case& c : cases) {
        request.romBlockOffset = request.cardHdrOffset = c.romBlockOffset;
        request.romBlockSize = c.romBlockSize;
        request.tokenAreaMaxSize = c.tokenMax;
        char expected[256];
        std::snprintf(expected, sizeof expected,
                      "\nERROR: -autoSize: a ROM block of 0x%X bytes at 0x%08X, resized for a token area of 0x0"
                      " bytes instead of 0x%X, does not fit in 32 bits\nERROR: 1 while creating ROM image",
                      c.romBlockSize, c.romBlockOffset, c.tokenMax);
        EXPECT_EQ(create(), 1);
        EXPECT_EQ(out, expected);
        // The refusal has to come before the image memory is obtained, as these blocks are close
        // to 4 GiB.
        EXPECT_FALSE(image.held());
    }
}

}  // namespace
