// Loading an image: every refusal with its exact lines, the layout values it
// derives, the taking of its tokens into a request, and the token area
// placement check before a patch.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ops/load.h"
#include "ops/operations.h"
#include "support/image_composer.h"
#include "support/run_tool.h"

namespace {

// A small well-formed image with one database, as a build lays it out.
ComposedImage smallImage(const CardHeader& card = standardCardHeader(), ImageLayout layout = {}) {
    // The one resource carries five bytes of data. The database keeps the default name and header
    // values of its spec, because the tests here look at the headers, the lists and the token area
    // rather than at database contents.
    DatabaseSpec db;
    db.resources = {{fcc("code"), 1, pattern(5)}};
    return composeImage(card, standardStoreHeader(), layout, {db});
}

// The request as a command line that names the image leaves it.
struct Loaded {
    // Status and messages are kept beside what was loaded, so that a test can print the messages
    // when the status is not the one it expects.
    int status;
    std::string out;
    BuildRequest settings;
    RomImage image;
};

// Goes through a real file, so the path in the messages is that of the scratch directory. A second
// call with the same name in the same directory replaces the file, which the comparison of inputs
// at the end of these tests relies on.
Loaded loadBytes(const ScratchDir& dir, const Bytes& bytes, const std::string& name = "rom.bin") {
    dir.write(name, bytes);
    Loaded r;
    CollectedDiagnostics diag;
    r.status = loadImageInto(r.settings, r.image, dir.file(name).c_str(), diag);
    r.out = diag.collected;
    return r;
}

struct RefusalCase {
    // Serves as the test's name too, so it must be unique in its table and consist of letters,
    // digits and underscores, as the test framework demands of parameter names.
    const char* name;
    // A function rather than the bytes themselves, so the image is composed when a test asks for
    // it and not while the table is being built.
    std::function<Bytes()> bytes;
    std::string message;  // %s stands for the image path
};

class LoaderRefuses : public ::testing::TestWithParam<RefusalCase> {};

// The comparison is of the whole output, so a refusal that printed a second line, or anything
// before its error line, would fail as well.
TEST_P(LoaderRefuses, WithItsLineAndStatusOne) {
    const RefusalCase& c = GetParam();
    ScratchDir dir;
    Loaded r = loadBytes(dir, c.bytes());
    std::string expected = c.message;
    // The path is known only once the scratch directory exists, so it is put into the expected
    // text here. The first placeholder alone is replaced; a message naming the path twice would
    // need a loop.
    if (auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, dir.file("rom.bin"));
    EXPECT_EQ(r.out, expected + "\n");
    EXPECT_EQ(r.status, 1);
}

// The parameter is a copy, so cutting it leaves the caller's image as it was. A length beyond the
// present size would not cut but append zero bytes.
Bytes truncated(Bytes b, size_t length) {
    b.resize(length);
    return b;
}
// These helpers damage an image after it has been composed, so its other bytes stay those of a
// well-formed one and the refusal can be traced to the one changed field. The checked access
// throws when the position lies past the end, instead of writing outside the vector.
Bytes withByte(Bytes b, size_t at, uint8_t v) {
    b.at(at) = v;
    return b;
}
Bytes with16(Bytes b, size_t at, uint16_t v) {
    set16(b, at, v);
    return b;
}
Bytes with32(Bytes b, size_t at, uint32_t v) {
    set32(b, at, v);
    return b;
}

// Used twice: for the refusals of a loaded file, and for the comparison of loading from a file
// with loading from memory. A case added here is therefore run through both loaders.
std::vector<RefusalCase> refusalCases() {
    // Several cases sit right at a limit. 511 bytes is one short of the two 256-byte headers. The
    // RAM block list at 0x7FC needs eight bytes, up to 0x804, in an image cut to 0x800. The token
    // area at 0x10C04001 is one past the end of a 0x4000-byte image at 0x10C00000; at 0x10C04000
    // itself the image would still load, with an area of size 0.
    return {
        RefusalCase{"shorterThanTwoHeaders", [] { return truncated(smallImage().bytes, 511); },
                    "\nERROR: %s: File too small to be a ROM image"},
        RefusalCase{"emptyFile", [] { return Bytes{}; }, "\nERROR: %s: File too small to be a ROM image"},
        RefusalCase{"signatureLittleEndian", [] { return with32(smallImage().bytes, 8, 0xEFBEEDFE); },
                    "\nERROR: %s: Invalid Card header"},
        RefusalCase{"version0", [] { return with16(smallImage().bytes, 12, 0); },
                    "\nERROR: %s: Unsupported ROM image version (0)"},
        RefusalCase{"version6", [] { return with16(smallImage().bytes, 12, 6); },
                    "\nERROR: %s: Unsupported ROM image version (6)"},
        RefusalCase{"version65535", [] { return with16(smallImage().bytes, 12, 65535); },
                    "\nERROR: %s: Unsupported ROM image version (65535)"},
        RefusalCase{"storeSignature", [] { return withByte(smallImage().bytes, 259, 0xCF); },
                    "\nERROR: %s: Invalid ROM Store header"},
        RefusalCase{"twoRamBlocks", [] { return with16(smallImage().bytes, 0x56, 2); },
                    "\nERROR: %s: Don't support cards with more than 1 RAM Block"},
        // The list's page is the card header's, but the list itself runs past the end.
        RefusalCase{"ramBlockListPastTheEnd", [] { return truncated(with32(smallImage().bytes, 0x58, 0x10C007FC), 0x800); },
                    "\nERROR: %s: RAM block list lies outside the image"},
        RefusalCase{"tokenAreaBeyondTheEnd", [] { return with32(smallImage().bytes, 0x64, 0x10C04001); },
                    "\nERROR: %s: ROM token area lies outside the image"}};
}

// Instantiated tests run under the suite name Cases/LoaderRefuses, so the plain tests that follow
// can use the name LoaderRefuses without mixing two fixtures in one suite.
INSTANTIATE_TEST_SUITE_P(Cases, LoaderRefuses, ::testing::ValuesIn(refusalCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The file is never written, so reading it is what fails. The expected text ends in two line ends:
// one closes the reader's second line, the other is added by the loader, as it is after the other
// refusals.
TEST(LoaderRefuses, AMissingFileWithTheReadersLinesAndOneMoreLineEnd) {
    ScratchDir dir;
    LoadedImage loaded;
    RomImage image;
    CollectedDiagnostics diag;
    int status = loadImage(loaded, image, dir.file("absent.bin").c_str(), diag);
    EXPECT_EQ(diag.collected,
              "\nERROR: Could not find file: '" + dir.file("absent.bin") + "'\n  (No such file or directory)\n\n");
    EXPECT_EQ(status, 1);
}

// A refused load still leaves both headers in the result, since the RAM block count is judged
// after they have been read. Moving that check ahead of the store header would break the last
// expectation.
TEST(LoaderRefuses, TwoRamBlocksOnlyAfterBothHeadersAreTaken) {
    ScratchDir dir;
    CardHeader card = standardCardHeader();
    std::strcpy(card.name, "Replaced");
    // The count is patched into the finished bytes at 0x56, the position of the card header's
    // number of RAM blocks, while the image around it is composed with the standard count.
    dir.write("rom.bin", with16(smallImage(card).bytes, 0x56, 2));
    LoadedImage loaded;
    RomImage image;
    CollectedDiagnostics diag;
    EXPECT_EQ(loadImage(loaded, image, dir.file("rom.bin").c_str(), diag), 1);
    // The unary plus hands the macro a plain value, here a pointer to the first character, instead
    // of a reference to the field inside the header.
    EXPECT_STREQ(+loaded.values.cardHeader.name, "Replaced");
    EXPECT_EQ(+loaded.values.storeHeader.databaseDirID, 0x10C0022Au);
}

// The card header offset is the page of the RAM block list; the card base
// follows from the reset vector or, without one, from the offset's top bits.
struct PlacementCase {
    const char* name;
    uint32_t romBlockOffset;
    // Zero means the card has no reset vector, and then the top bits of the offset alone decide
    // the card base.
    uint32_t resetVector;
    uint32_t cardHdrOffset;
    uint32_t cardBase;
};

class LoaderDerives : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(LoaderDerives, CardHeaderOffsetAndCardBase) {
    const PlacementCase& c = GetParam();
    CardHeader card = standardCardHeader();
    card.resetVector = c.resetVector;
    ImageLayout layout;
    layout.romBlockOffset = c.romBlockOffset;
    ScratchDir dir;
    // The offset is not given to the loader: it has to recover it from the addresses stored in the
    // image, which the composer laid out from romBlockOffset.
    Loaded r = loadBytes(dir, smallImage(card, layout).bytes);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.settings.cardHdrOffset, c.cardHdrOffset);
    // The loader takes the ROM block to begin at the card header, so both offsets must agree, and
    // the block's size is the length of the file.
    EXPECT_EQ(r.settings.romBlockOffset, c.cardHdrOffset);
    EXPECT_EQ(r.settings.cardBase, c.cardBase);
    EXPECT_EQ(r.settings.romBlockSize, 0x4000u);
    EXPECT_EQ(r.image.length(), 0x4000u);
}

// In each row the card base and the header offset add up to 0x10C00000. An image at 0x00C00000
// gets base 0x10000000, with a reset vector of 0x10C00134 or without one; an image whose offset
// already holds the high address gets base 0.
INSTANTIATE_TEST_SUITE_P(Cases, LoaderDerives,
                         ::testing::Values(PlacementCase{"highNoReset", 0x10C00000, 0, 0x10C00000, 0},
                                           PlacementCase{"lowNoReset", 0x00C00000, 0, 0x00C00000, 0x10000000},
                                           PlacementCase{"lowWithReset", 0x00C00000, 0x10C00134, 0x00C00000, 0x10000000},
                                           PlacementCase{"highWithReset", 0x10C00000, 0x10C00F00, 0x10C00000, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The marks are set in reserved fields and near the end of the store header, so a loader that
// copied only the fields it uses would lose them. The multi-byte marks have four different bytes,
// so a wrong byte order would show.
TEST(Loader, TakesBothHeadersWholeAndTheRamBlockEvenWithoutACount) {
    CardHeader card = standardCardHeader();
    card.reserved[3] = 0x5A;
    card.readWriteWorkingSize = 0x01020304;
    RomStoreHeader store = standardStoreHeader();
    store.reserved1[1] = 0xA0B0C0D0;
    store.reserved3[149] = 0x77;
    ImageLayout layout;
    layout.ramBlockOffset = 0x20000000;
    // The count of zero does not keep the loader from reading the list: offset and size are taken
    // from its first entry all the same.
    layout.ramBlockSize = 0x8000;  // numRAMBlocks stays 0
    DatabaseSpec db;
    ComposedImage composed = composeImage(card, store, layout, {db});
    ScratchDir dir;
    Loaded r = loadBytes(dir, composed.bytes);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.image.data, composed.bytes);
    EXPECT_EQ(+r.settings.cardHeader.reserved[3], 0x5A);
    EXPECT_EQ(+r.settings.cardHeader.readWriteWorkingSize, 0x01020304u);
    // This value and the heap list offset below come from the composer, not from the header passed
    // in. The RAM block list follows the 512 header bytes at 0x200, and its eight-byte entry puts
    // the heap list at 0x208.
    EXPECT_EQ(+r.settings.cardHeader.blockListOffset, 0x10C00200u);
    EXPECT_EQ(+r.settings.storeHeader.reserved1[1], 0xA0B0C0D0u);
    EXPECT_EQ(+r.settings.storeHeader.reserved3[149], 0x77);
    EXPECT_EQ(+r.settings.storeHeader.heapListOffset, 0x10C00208u);
    EXPECT_EQ(r.settings.ramBlockOffset, 0x20000000u);
    EXPECT_EQ(r.settings.ramBlockSize, 0x8000u);
    EXPECT_EQ(r.settings.tokenAreaMaxSize, 0u);
}

// Where the token area counts as one, its size runs to the image end; with
// header version 1 it is sized but its tokens are not read.
struct TokenAreaCase {
    const char* name;
    uint16_t hdrVersion;
    uint32_t readOnlyParmsOffset;
    // The size the loader should derive, not an input: zero where the offset does not count as a
    // token area.
    uint32_t tokenAreaMaxSize;
};

class LoaderSizesTokenArea : public ::testing::TestWithParam<TokenAreaCase> {};

TEST_P(LoaderSizesTokenArea, FromItsOffsetToTheImageEnd) {
    const TokenAreaCase& c = GetParam();
    CardHeader card = standardCardHeader();
    card.hdrVersion = c.hdrVersion;
    card.readOnlyParmsOffset = c.readOnlyParmsOffset;
    ScratchDir dir;
    Loaded r = loadBytes(dir, smallImage(card).bytes);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.settings.tokenAreaMaxSize, c.tokenAreaMaxSize);
    // Each row expects an empty table. Four have an area of size 0; in the last the area has a
    // size, but the header version keeps its bytes from being read as tokens.
    EXPECT_EQ(r.settings.tokenTable.tokenCount, 0);
}

// An area counts when its offset lies behind the card header offset; equal or lower offsets give
// 0. At the image end the subtraction gives 0 too. The last row has 0x10C04000 - 0x10C03000 =
// 0x1000.
INSTANTIATE_TEST_SUITE_P(Cases, LoaderSizesTokenArea,
                         ::testing::Values(TokenAreaCase{"none", 5, 0, 0},
                                           TokenAreaCase{"atTheCardHeader", 5, 0x10C00000, 0},
                                           TokenAreaCase{"beforeTheCardHeader", 5, 0x10BFE000, 0},
                                           TokenAreaCase{"atTheImageEnd", 5, 0x10C04000, 0},
                                           TokenAreaCase{"version1BehindTheHeader", 1, 0x10C03000, 0x1000}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Taking a loaded image's tokens into a request ---------------------------

// An image of `count` inline tokens of no data in a token area of 0x200 bytes
// at its end, ending in their terminator or, when `cut`, in a record whose
// data would run past the image.
Bytes imageWithTokens(int count, bool cut) {
    constexpr uint32_t kAreaSize = 0x200;
    CardHeader card = standardCardHeader();
    // The area starts at 0x10C03E00, so it ends exactly where the image does and a record that
    // runs over the area also runs over the image.
    card.readOnlyParmsOffset = 0x10C00000 + 0x4000 - kAreaSize;
    ImageLayout layout;
    layout.tokenAreaMaxSize = kAreaSize;
    layout.writeTokenArea = true;
    // Adding the index to the code gives each token a type of its own, which lets the tests check
    // the order in which tokens are taken. Empty data makes a record just its header.
    for (int i = 0; i < count; ++i) layout.tokens.push_back({fcc("img0") + uint32_t(i), {}});
    Bytes bytes = smallImage(card, layout).bytes;
    if (cut) {
        // Since the records have no data, the terminator stands `count` record headers into the
        // area. This arithmetic would point into the middle of a record if the tokens carried
        // data.
        const size_t terminator = 0x4000 - kAreaSize + size_t(count) * kTokenRecordHeaderSize;
        set32(bytes, terminator, fcc("cut!"));
        // The length field of the record. 65535 bytes cannot fit in a 0x4000-byte image, so
        // reading runs off the end with no terminator having been met.
        set16(bytes, terminator + 4, 0xFFFF);
    }
    return bytes;
}

struct TakeCase {
    const char* name;
    // These stand for tokens from the command line. They come first in the table, and the image's
    // tokens are appended behind them.
    int given;     // tokens the request holds before the image is named
    int inImage;
    bool cut;
    const char* refusal;  // none: taken
};

class TakeLoadedTokens : public ::testing::TestWithParam<TakeCase> {};

// Loading and taking are separate steps because the room left depends on the request. The load
// itself succeeds even when the image has too many tokens or no terminator; the refusal comes when
// the tokens are taken.
TEST_P(TakeLoadedTokens, BehindThoseGivenOrRefusedWhenTheTableCannotHoldThem) {
    const TakeCase& c = GetParam();
    ScratchDir dir;
    dir.write("rom.bin", imageWithTokens(c.inImage, c.cut));
    const std::string path = dir.file("rom.bin");
    LoadedImage loaded;
    RomImage image;
    CollectedDiagnostics diag;
    ASSERT_EQ(loadImage(loaded, image, path.c_str(), diag), 0) << diag.collected;
    BuildRequest request;
    // The count is used as the index and then raised, so entry and count stay in step. Only the
    // type is set, and fromImage keeps its default, which the test later expects to be false.
    for (int i = 0; i < c.given; ++i) request.tokenTable.entries[size_t(request.tokenTable.tokenCount++)].type = fcc("cmd0") + uint32_t(i);
    const int status = takeLoadedImage(loaded, request, path.c_str(), diag);
    if (c.refusal) {
        EXPECT_EQ(diag.collected, "\nERROR: " + path + ": " + c.refusal + "\n");
        EXPECT_EQ(status, 1);
        // After a refusal the contents of the request are left unchecked, so no test here promises
        // that it is unchanged.
        return;
    }
    EXPECT_EQ(diag.collected, "");
    ASSERT_EQ(status, 0);
    // Must hold before the loop, which indexes the table up to the expected sum.
    ASSERT_EQ(request.tokenTable.tokenCount, c.given + c.inImage);
    for (int i = 0; i < c.given + c.inImage; ++i) {
        const TokenEntry& token = request.tokenTable.entries[size_t(i)];
        // With one given token and 30 in the image, entry 0 must be cmd0, entry 1 img0 and entry
        // 30 the image's last, whose code is img0 plus 29.
        EXPECT_EQ(token.type, i < c.given ? fcc("cmd0") + uint32_t(i) : fcc("img0") + uint32_t(i - c.given)) << i;
        EXPECT_EQ(token.fromImage, i >= c.given) << i;
    }
    EXPECT_EQ(request.romBlockSize, 0x4000u) << "the image's values come with its tokens";
}

constexpr const char* kTooMany = "Too many ROM Tokens";
constexpr const char* kNoEnd = "ROM Token area has no end marker before the end of the image";

// The table holds 31 tokens: 0 + 31 and 1 + 30 are taken, 1 + 31 and 0 + 32 are not. A cut image
// shows which refusal comes first. With 1 + 30 the table is full when the bad record is reached,
// so the count is reported; with 0 + 30 or 1 + 29 a place is left, so the absent end marker is.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakeLoadedTokens,
    ::testing::Values(TakeCase{"allRoomTakenByTheImage", 0, 31, false, nullptr},
                      TakeCase{"allRoomTakenByBoth", 1, 30, false, nullptr},
                      TakeCase{"oneTooManyWithOneGiven", 1, 31, false, kTooMany},
                      TakeCase{"oneTooManyInTheImage", 0, 32, false, kTooMany},
                      TakeCase{"cutJustAsTheTableIsFull", 1, 30, true, kTooMany},
                      TakeCase{"cutPastAFullTable", 2, 30, true, kTooMany},
                      TakeCase{"cutWithRoomLeft", 0, 30, true, kNoEnd},
                      TakeCase{"cutWithRoomLeftBesideOneGiven", 1, 29, true, kNoEnd}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The placement check before a patch ------------------------------------

struct PlacementCheckCase {
    const char* name;
    uint32_t readOnlyParmsOffset;
    uint32_t tokenAreaMaxSize;
    // Applied to the composed bytes before the headers are read from them; null leaves the image
    // well-formed.
    std::function<void(Bytes&)> corrupt;
    // Unlike the loader's refusals, these messages end without a line end.
    std::string out;
    int status;
};

class TokenAreaPlacement : public ::testing::TestWithParam<PlacementCheckCase> {};

TEST_P(TokenAreaPlacement, RefusesAnAreaOverTheHeapTheHeadersOrTheLists) {
    const PlacementCheckCase& c = GetParam();
    // The heap of this image runs from 0x10C00212 to 0x10C03F00.
    ImageLayout layout;
    layout.tokenAreaMaxSize = 0x100;
    CardHeader card = standardCardHeader();
    card.readOnlyParmsOffset = 0x10C03F00;
    ComposedImage composed = smallImage(card, layout);
    // Guards the numbers in the table: 0x3F00 - 0x212 = 0x3CEE. If the composer laid the image out
    // differently, the test would stop here instead of failing with puzzling addresses.
    ASSERT_EQ(composed.heapSize, 0x3CEEu);
    // Has to come before the headers are read, since one case changes the heap list offset inside
    // the store header and that change reaches the settings only through the read below.
    if (c.corrupt) c.corrupt(composed.bytes);

    BuildRequest settings;
    RomImage image;
    // The loader is bypassed so that placement and size can be set freely, even to pairs that
    // loading would not derive, such as an offset of 0 with a size of 0x2000.
    image.data = composed.bytes;
    getCardHeader(image.data.data(), settings.cardHeader);
    getStoreHeader(image.data.data() + 256, settings.storeHeader);
    // The image itself still names 0x10C03F00; the check must go by the request, which is what a
    // patch would write.
    settings.cardHeader.readOnlyParmsOffset = c.readOnlyParmsOffset;
    settings.tokenAreaMaxSize = c.tokenAreaMaxSize;
    CollectedDiagnostics diag;
    int status = checkTokenAreaPlacement(settings, image, diag);
    EXPECT_EQ(diag.collected, c.out);
    EXPECT_EQ(status, c.status);
}

// The heap check compares the area's offset with the heap's end, so an area at 0x10C00100 gets the
// heap line although it ends before the heap begins. Setting the heap count at 0x208 to 0 takes
// that check away and shows the later ones: headers up to 0x200, RAM block list 0x200 to 0x207,
// then the heap list, which without entries is just its two-byte count. An area at 0x10C0020A is
// therefore clear. A heap size of 0x3DEF ends at 0x4001, one byte too far.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenAreaPlacement,
    ::testing::Values(
        PlacementCheckCase{"rightBehindTheHeap", 0x10C03F00, 0x100, nullptr, "", 0},
        PlacementCheckCase{"oneByteIntoTheHeap", 0x10C03EFF, 0x101, nullptr,
                           "\nERROR: The ROM token area (offset: 0x10C03EFF) overlaps the ROM heap, which ends at "
                           "0x10C03F00",
                           1},
        PlacementCheckCase{"overTheHeaders", 0x10C00100, 0x100, nullptr,
                           "\nERROR: The ROM token area (offset: 0x10C00100) overlaps the ROM heap, which ends at "
                           "0x10C03F00",
                           1},
        PlacementCheckCase{"noOffset", 0, 0x2000, nullptr, "", 0},
        PlacementCheckCase{"noSize", 0x10C00300, 0, nullptr, "", 0},
        PlacementCheckCase{"heapListOutside", 0x10C03F00, 0x100,
                           [](Bytes& b) { set32(b, 256 + 0x30, 0x10C03FFF); },
                           "\nERROR: heap list at 0x10C03FFF lies outside the image", 1},
        PlacementCheckCase{"heapCountBeyondTheImage", 0x10C03F00, 0x100, [](Bytes& b) { set16(b, 0x208, 0xFFFF); },
                           "\nERROR: heap list at 0x10C00208 lies outside the image", 1},
        PlacementCheckCase{"heapHeaderOutside", 0x10C03F00, 0x100, [](Bytes& b) { set32(b, 0x20A, 0x20000000); },
                           "\nERROR: heap at 0x20000000 lies outside the image", 1},
        PlacementCheckCase{"heapSizePastTheEnd", 0x10C03F00, 0x100, [](Bytes& b) { set32(b, 0x214, 0x3DEF); },
                           "\nERROR: heap at 0x10C00212 (size 0x00003DEF) runs past the end of the image", 1},
        // With no heap in the list, the headers and the lists still stand.
        PlacementCheckCase{"overTheHeadersWithNoHeap", 0x10C00100, 0x100, [](Bytes& b) { set16(b, 0x208, 0); },
                           "\nERROR: The ROM token area (offset: 0x10C00100) overlaps the card and store headers at "
                           "0x10C00000",
                           1},
        PlacementCheckCase{"overTheHeadersAndTheRamBlockList", 0x10C001FF, 2, [](Bytes& b) { set16(b, 0x208, 0); },
                           "\nERROR: The ROM token area (offset: 0x10C001FF) overlaps the card and store headers at "
                           "0x10C00000",
                           1},
        PlacementCheckCase{"onTheRamBlockListWithNoHeap", 0x10C00207, 1, [](Bytes& b) { set16(b, 0x208, 0); },
                           "\nERROR: The ROM token area (offset: 0x10C00207) overlaps the RAM block list at 0x10C00200",
                           1},
        PlacementCheckCase{"onTheHeapListWithNoHeap", 0x10C00209, 0x100, [](Bytes& b) { set16(b, 0x208, 0); },
                           "\nERROR: The ROM token area (offset: 0x10C00209) overlaps the heap list at 0x10C00208", 1},
        PlacementCheckCase{"behindTheListsWithNoHeap", 0x10C0020A, 0x100, [](Bytes& b) { set16(b, 0x208, 0); }, "",
                           0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Loading bytes held in memory -------------------------------------------

// Bytes already in memory load as a file holding them does: the same status,
// the same lines naming the same path, the same bytes, values and tokens.
TEST(LoaderFromBytes, AsFromAFileOfTheSameBytes) {
    // Four inputs of its own are joined with the refusal table: two that load, one with a token
    // too many for the table, and one whose 30 tokens have no terminator.
    std::vector<std::pair<std::string, Bytes>> inputs = {
        {"sound", smallImage().bytes},
        {"withTokens", imageWithTokens(3, false)},
        {"tooManyTokens", imageWithTokens(32, false)},
        {"tokensWithoutEnd", imageWithTokens(30, true)},
    };
    for (const RefusalCase& c : refusalCases()) inputs.emplace_back(c.name, c.bytes());
    ScratchDir dir;
    for (const auto& [name, bytes] : inputs) {
        SCOPED_TRACE(name);
        const Loaded fromFile = loadBytes(dir, bytes);
        Loaded fromBytes;
        CollectedDiagnostics diag;
        fromBytes.status = loadImageBytesInto(fromBytes.settings, fromBytes.image, std::span<const uint8_t>(bytes),
                                              dir.file("rom.bin").c_str(), diag);
        fromBytes.out = diag.collected;
        EXPECT_EQ(fromBytes.out, fromFile.out);
        EXPECT_EQ(fromBytes.status, fromFile.status);
        // A refused input is compared by status and messages alone, since what it leaves in the
        // settings and the image is not part of this promise.
        if (fromFile.status != 0) continue;
        EXPECT_EQ(fromBytes.image.data, bytes);
        const BuildRequest &a = fromBytes.settings, &b = fromFile.settings;
        EXPECT_STREQ(+a.cardHeader.name, +b.cardHeader.name);
        EXPECT_EQ(+a.cardHeader.readOnlyParmsOffset, +b.cardHeader.readOnlyParmsOffset);
        EXPECT_EQ(+a.storeHeader.databaseDirID, +b.storeHeader.databaseDirID);
        // Compared as one tuple, so a new derived value has to be added on both sides and at the
        // same position.
        EXPECT_EQ(std::tie(a.cardBase, a.cardHdrOffset, a.romBlockOffset, a.romBlockSize, a.ramBlockOffset,
                           a.ramBlockSize, a.tokenAreaMaxSize),
                  std::tie(b.cardBase, b.cardHdrOffset, b.romBlockOffset, b.romBlockSize, b.ramBlockOffset,
                           b.ramBlockSize, b.tokenAreaMaxSize));
        // Stops the test when the counts differ, since the loop below indexes both tables by the
        // first one's count.
        ASSERT_EQ(a.tokenTable.tokenCount, b.tokenTable.tokenCount);
        for (size_t i = 0; i < size_t(a.tokenTable.tokenCount); ++i)
            EXPECT_EQ(std::tie(a.tokenTable.entries[i].type, a.tokenTable.entries[i].data),
                      std::tie(b.tokenTable.entries[i].type, b.tokenTable.entries[i].data));
    }
}

}  // namespace
