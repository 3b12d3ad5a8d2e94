// ROM tokens end to end: the token options laid out in a new image, the
// tokens of an image kept through a patch, tokens replaced and removed with
// -tokDel, and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/image_composer.h"
#include "support/run_tool.h"

namespace {

constexpr uint32_t kRom = 0x10C00000;

// The whole image that -op create -chZCrDate makes with no databases and a
// token area of 0x2000 bytes at the end of a block of `blockSize` bytes (the
// default 2 MiB unless given).
Bytes expectedImage(uint32_t cardBase, const std::vector<ComposerToken>& tokens, uint32_t blockSize = 0x200000) {
    CardHeader card = standardCardHeader();
    card.readOnlyParmsOffset = kRom + blockSize - 0x2000;
    ImageLayout layout;
    layout.cardBase = cardBase;
    layout.romBlockOffset = kRom;
    layout.romBlockSize = blockSize;
    layout.tokenAreaMaxSize = 0x2000;
    layout.writeTokenArea = true;
    layout.tokens = tokens;
    return composeImage(card, standardStoreHeader(), layout, {}).bytes;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

constexpr size_t kReadOnlyParmsField = 0x64;
// A pointer record written by a patch of an image whose card header lies at
// 0x10C00000 with no reset vector: the loader takes the card base to be 0.
constexpr uint32_t kPatchCardBase = 0;

Bytes inlineRecord(uint32_t type, const Bytes& data) {
    Bytes b;
    put32(b, type);
    put16(b, uint16_t(data.size()));
    putBytes(b, data);
    if (data.size() % 2) put8(b, 0xFF);  // the areas here start at even positions
    return b;
}

Bytes pointerRecord(uint32_t type, size_t dataPos) {
    Bytes b;
    put32(b, type);
    put16(b, 4);
    put32(b, kPatchCardBase + kRom + uint32_t(dataPos));
    return b;
}

void place(Bytes& image, size_t pos, const Bytes& bytes) {
    ASSERT_LE(pos + bytes.size(), image.size());
    std::copy(bytes.begin(), bytes.end(), image.begin() + long(pos));
}

Bytes piece(const Bytes& image, size_t from, size_t to) { return Bytes(image.begin() + long(from), image.begin() + long(to)); }

// CRC-16/XMODEM, bit by bit, of bytes 0-111 and 114 to the end, stored at 112:
// the checksum of -chChecksum without a number.
void stampChecksum(Bytes& image) {
    uint16_t c = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        if (i == 112 || i == 113) continue;
        c = uint16_t(c ^ (image[i] << 8));
        for (int bit = 0; bit < 8; ++bit) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    }
    set16(image, 112, c);
}

class TokensE2E : public testing::Test {
protected:
    ScratchDir dir;
    Bytes bin = pattern(5, 0x41);
    Bytes vrs;

    void SetUp() override {
        dir.write("t.bin", bin);
        DatabaseSpec desc;
        desc.resources = {{fcc("tSTR"), 1000, pattern(20)}, {fcc("tAIB"), 1000, pattern(11, 0x60)}};
        vrs = buildDatabaseFile(desc);
        dir.write("res.vrs", vrs);
    }
    std::vector<std::string> create(std::vector<std::string> more) {
        std::vector<std::string> args = {"-op", "create", "-chZCrDate", "-chRomTokens", "0x10DFE000", "0x2000"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
};

TEST_F(TokensE2E, CreateLaysOutEveryKindOfToken) {
    const RunResult r = runTool(dir, create({"-tokStr", "strgXYZ", "hello", "-tokHex", "hexa", "0aFF", "-tokBin",
                                             "bin1", "t.bin", "-tokStr", "empt", "", "-tokVrs", "vrs1", "res.vrs",
                                             "tAIB", "1000"}));
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    const std::vector<ComposerToken> tokens = {{fcc("strg"), text("hello"), false},
                                               {fcc("hexa"), {0x0A, 0xFF}, false},
                                               {fcc("bin1"), bin, true},
                                               {fcc("empt"), {}, false},
                                               {fcc("vrs1"), pattern(11, 0x60), true}};
    const std::map<std::string, Bytes> files = {
        {"out.bin", expectedImage(0x10000000, tokens)}, {"t.bin", bin}, {"res.vrs", vrs}};
    EXPECT_EQ(r.files, files);
}

TEST_F(TokensE2E, PatchKeepsPointerDataAndStacksNewDataBelowIt) {
    // With -base 0 the loader derives the same card base the image was made
    // with, so the stored addresses name the area.
    ASSERT_EQ(runTool(dir, create({"-base", "0", "-tokBin", "bin1", "t.bin", "-tokStr", "strg", "odd"})).status, 0);
    const Bytes original = expectedImage(0, {{fcc("bin1"), bin, true}, {fcc("strg"), text("odd"), false}});
    ASSERT_EQ(dir.read("out.bin"), original);

    RunResult r = runTool(dir, {"-op", "patch", "out.bin", "-chZCrDate", "-o", "same.bin"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files.at("same.bin"), original);

    dir.write("u.bin", pattern(6, 0xC0));
    r = runTool(dir, {"-op", "patch", "out.bin", "-chZCrDate", "-tokBin", "bin2", "u.bin", "-o", "patched.bin"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    const Bytes patched = expectedImage(
        0, {{fcc("bin1"), bin, true}, {fcc("strg"), text("odd"), false}, {fcc("bin2"), pattern(6, 0xC0), true}});
    EXPECT_EQ(r.files.at("patched.bin"), patched);
    EXPECT_EQ(r.files.at("out.bin"), original);
    EXPECT_EQ(r.files.size(), 6u);  // t.bin, res.vrs, u.bin, out.bin, same.bin, patched.bin
}

TEST_F(TokensE2E, PatchKeepsPointerDataWhoseAddressesItCannotPlace) {
    // Made with the default card base 0x10000000; loading derives 0 for this
    // layout, so the stored addresses do not name the area. The data behind
    // the records' terminator is kept all the same.
    ASSERT_EQ(runTool(dir, create({"-tokBin", "bin1", "t.bin", "-tokStr", "strg", "odd"})).status, 0);
    const Bytes original = expectedImage(0x10000000, {{fcc("bin1"), bin, true}, {fcc("strg"), text("odd"), false}});
    ASSERT_EQ(dir.read("out.bin"), original);

    RunResult r = runTool(dir, {"-op", "patch", "out.bin", "-chZCrDate", "-o", "same.bin"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files.at("same.bin"), original);

    // An inline token added on patch goes behind the old records; the old
    // pointer data stays where its address says.
    r = runTool(dir, {"-op", "patch", "out.bin", "-chZCrDate", "-tokStr", "more", "abcd", "-o", "more.bin"});
    EXPECT_EQ(r.status, 0);
    Bytes expected = original;
    const size_t area = 0x200000 - 0x2000;
    // Records: bin1 (10 bytes), strg with "odd" and its pad byte (10 bytes), then the new one.
    const size_t next = area + 20;
    expected[next + 0] = 'm';
    expected[next + 1] = 'o';
    expected[next + 2] = 'r';
    expected[next + 3] = 'e';
    set16(expected, next + 4, 4);
    for (size_t i = 0; i < 4; ++i) expected[next + 6 + i] = uint8_t("abcd"[i]);
    set32(expected, next + 10, 0xFFFFFFFF);
    EXPECT_EQ(r.files.at("more.bin"), expected);
}

TEST_F(TokensE2E, RefusalsStopTheRun) {
    DatabaseSpec records;
    records.resource = false;
    records.records = {{pattern(3)}};
    dir.write("rec.vdb", buildDatabaseFile(records));
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {"type word of three characters", create({"-tokStr", "abc", "x"}),
         "\nERROR: Token type 'abc' must have at least 4 characters\nExiting with error 1\n"},
        {"resource not in the file", create({"-tokVrs", "vrs1", "res.vrs", "tAIB", "1001"}),
         "\nERROR: Resource tAIB, id 1001 not found\nERROR: Could not read in resource tAIB from file 'res.vrs'"
         "\nExiting with error 1\n"},
        {"record database as resource file", create({"-tokVrs", "vrs1", "rec.vdb", "tAIB", "1000"}),
         "\nERROR: rec.vdb not a resource database\nERROR: Could not read in resource tAIB from file 'rec.vdb'"
         "\nExiting with error 1\n"},
        // The record (6 + 6), the pad byte that brings the terminator from
        // the area's odd start to an even position, and the terminator (4).
        {"token area one byte too small",
         {"-op", "create", "-chZCrDate", "-chRomTokens", "0x10DFFFF1", "15", "-tokStr", "abcd", "hello!"},
         "\nERROR: Size of read only ROM Token area not large enough for given ROM tokens"
         "\n  (the tokens need 17 bytes, the token area holds 15: remove tokens with -tokDel <type>, or create the "
         "image with a larger area, by -chRomTokens or -autoSize)\nExiting with error 1\n"},
        {"a token type given twice",
         {"-op", "create", "-chZCrDate", "-chRomTokens", "0x10DFFFF0", "16", "-tokStr", "abcd", "hello!", "-tokStr",
          "abcd", "hi"},
         "\nERROR: Size of read only ROM Token area not large enough for given ROM tokens"
         "\n  (the tokens need 24 bytes, the token area holds 16: a token of type abcd stands already; -tokDel abcd "
         "in front of the new one replaces it)\nExiting with error 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = runTool(dir, c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.files.count("out.bin"), 0u);  // refused while scanning, or while writing
    }
}

TEST_F(TokensE2E, AnImageWith31TokensTakesNoMore) {
    std::vector<std::string> args = create({});
    for (int i = 0; i < 31; ++i) {
        args.insert(args.end(), {"-tokStr", "tok" + std::string(1, char('A' + i)), std::string(size_t(i % 4), 'x')});
    }
    ASSERT_EQ(runTool(dir, args).status, 0);

    RunResult r = runTool(dir, {"-op", "info", "out.bin"});
    EXPECT_EQ(r.status, 0);

    r = runTool(dir, {"-tokStr", "more", "x", "-op", "patch", "out.bin", "-o", "p.bin"});
    EXPECT_EQ(r.out, "\nERROR: out.bin: Too many ROM Tokens\n\nExiting with error 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files.count("p.bin"), 0u);
}

// ---- -tokDel: replacing and removing tokens ---------------------------------

// Images of 16 KiB, whose token area takes the last 0x2000 bytes.
class TokenDelete : public TokensE2E {
protected:
    static constexpr uint32_t kBlockSize = 0x4000;
    static constexpr size_t kAreaPos = kBlockSize - 0x2000;
    static constexpr size_t kAreaEnd = kBlockSize;

    const Bytes logo = pattern(6, 0x61);
    const Bytes icon = pattern(3, 0x30);
    const Bytes fresh = pattern(5, 0xC0);  // as long as t.bin

    void SetUp() override {
        TokensE2E::SetUp();
        dir.write("logo.bin", logo);
        dir.write("icon.bin", icon);
        dir.write("fresh.bin", fresh);
    }
    std::vector<std::string> create(std::vector<std::string> more) {
        std::vector<std::string> args = {"-op", "create", "-chZCrDate", "-romBlock", "0x10C00000", "0x4000",
                                         "-chRomTokens", "0x10C02000", "0x2000"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    static Bytes expectedImage(uint32_t cardBase, const std::vector<ComposerToken>& tokens) {
        return ::expectedImage(cardBase, tokens, kBlockSize);
    }
};

// A token replaced by -tokDel and a token option after -op patch. The image
// differs from the original only where `edit` says and in its checksum; the
// dates are 0 in both.
TEST_F(TokenDelete, ReplacesATokenWhereItStood) {
    struct Case {
        const char* name;
        std::vector<std::string> tokens;  // of the original image
        std::vector<std::string> patch;
        std::function<void(Bytes&)> edit;
    };
    // Pointer data lies at the top of the area, the first pointer token's
    // highest: logo (6 bytes), then t.bin (5), then icon (3) below it.
    const Case cases[] = {
        {"inline token, the last record",
         {"-tokBin", "logo", "logo.bin", "-tokStr", "snum", "1BX2NFP"},
         {"-tokDel", "snum", "-tokStr", "snum", "9ZZ9ABC"},
         [](Bytes& image) { place(image, kAreaPos + 10 + 6, text("9ZZ9ABC")); }},
        {"pointer token whose data lies at the top",
         {"-tokStr", "snum", "1BX2NFP", "-tokBin", "cert", "t.bin"},
         {"-tokDel", "cert", "-tokBin", "cert", "fresh.bin"},
         [&](Bytes& image) {
             place(image, kAreaPos + 14, pointerRecord(fcc("cert"), kAreaEnd - 5));
             place(image, kAreaEnd - 5, fresh);
         }},
        {"pointer token whose data lies at the bottom",
         {"-tokBin", "logo", "logo.bin", "-tokBin", "cert", "t.bin"},
         {"-tokDel", "cert", "-tokBin", "cert", "fresh.bin"},
         [&](Bytes& image) {
             place(image, kAreaPos + 10, pointerRecord(fcc("cert"), kAreaEnd - 11));
             place(image, kAreaEnd - 11, fresh);
         }},
        // The new record goes last, so icon's moves up; the new data takes
        // the room between logo's and icon's.
        {"pointer token whose data lies between two others",
         {"-tokBin", "logo", "logo.bin", "-tokBin", "cert", "t.bin", "-tokBin", "icon", "icon.bin"},
         {"-tokDel", "cert", "-tokBin", "cert", "fresh.bin"},
         [&](Bytes& image) {
             place(image, kAreaPos + 10, piece(image, kAreaPos + 20, kAreaPos + 30));
             place(image, kAreaPos + 20, pointerRecord(fcc("cert"), kAreaEnd - 11));
             place(image, kAreaEnd - 11, fresh);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = create({"-chChecksum"});
        args.insert(args.end(), c.tokens.begin(), c.tokens.end());
        ASSERT_EQ(runTool(dir, args).status, 0);
        const Bytes original = dir.read("out.bin");

        args = {"-op", "patch", "out.bin", "-chZCrDate"};
        args.insert(args.end(), c.patch.begin(), c.patch.end());
        args.insert(args.end(), {"-o", "p.bin"});
        const RunResult r = runTool(dir, args);
        EXPECT_EQ(r.out, "\n");
        EXPECT_EQ(r.status, 0);
        Bytes expected = original;
        c.edit(expected);
        stampChecksum(expected);
        ASSERT_EQ(r.files.count("p.bin"), 1u);
        EXPECT_EQ(r.files.at("p.bin"), expected);
    }
}

// The recipe of the README on an image whose token area is exactly as large
// as its tokens: the serial, or a pointer token, replaced by one of the same
// length, onto the image's own name.
TEST_F(TokenDelete, ReplacingATokenFitsAnAutoSizedImage) {
    ASSERT_EQ(runTool(dir, {"-op", "create", "-chZCrDate", "-chChecksum", "-autoSize", "-tokStr", "snum", "1BX2NFP",
                            "-tokBin", "cert", "t.bin", "-tokHex", "hwid", "0000002A", "-o", "card.bin"})
                  .status,
              0);
    const Bytes original = dir.read("card.bin");
    // Records: snum (14 bytes), cert (10), hwid (10), the terminator (4), one
    // spare byte for cert's odd length, then cert's data: 44 bytes.
    const size_t area = get32(original, kReadOnlyParmsField) - kRom;
    const size_t end = area + 44;
    ASSERT_EQ(end, original.size());
    const std::string tooSmall = "\nERROR: Size of read only ROM Token area not large enough for given ROM tokens";

    struct Case {
        const char* name;
        std::vector<std::string> patch;
        std::function<void(Bytes&)> edit;  // none: refused, the image stays as it was
        std::string reason = "";           // the line that follows the refusal
    };
    const Case cases[] = {
        {"serial of the same length",
         {"-tokDel", "snum", "-tokStr", "snum", "9ZZ9ABC"},
         [&](Bytes& image) {
             place(image, area, piece(image, area + 14, area + 34));
             place(image, area + 20, inlineRecord(fcc("snum"), text("9ZZ9ABC")));
         }},
        {"serial of one character less",
         {"-tokDel", "snum", "-tokStr", "snum", "9ZZ9AB"},
         [&](Bytes& image) {
             place(image, area, piece(image, area + 14, area + 34));
             place(image, area + 20, inlineRecord(fcc("snum"), text("9ZZ9AB")));
             place(image, area + 32, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
         }},
        {"pointer token of the same length",
         {"-tokDel", "cert", "-tokBin", "cert", "fresh.bin"},
         [&](Bytes& image) {
             place(image, area + 14, piece(image, area + 24, area + 34));
             place(image, area + 24, pointerRecord(fcc("cert"), end - 5));
             place(image, end - 5, fresh);
         }},
        // The records of cert and hwid (20), the new serial's (16), the
        // terminator (4) and cert's data, which stays (5).
        {"serial two characters longer",
         {"-tokDel", "snum", "-tokStr", "snum", "9ZZ9ABCDE"},
         nullptr,
         "\n  (the tokens need 45 bytes, the token area holds 44: remove tokens with -tokDel <type>, or create the "
         "image with a larger area, by -chRomTokens or -autoSize)"},
        {"serial added without -tokDel",
         {"-tokStr", "snum", "9ZZ9ABC"},
         nullptr,
         "\n  (the tokens need 57 bytes, the token area holds 44: a token of type snum stands already; -tokDel snum "
         "in front of the new one replaces it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("card.bin", original);
        std::vector<std::string> args = {"-op", "patch", "card.bin", "-chZCrDate"};
        args.insert(args.end(), c.patch.begin(), c.patch.end());
        args.insert(args.end(), {"-o", "card.bin"});
        const RunResult r = runTool(dir, args);
        Bytes expected = original;
        if (c.edit) {
            c.edit(expected);
            stampChecksum(expected);
        }
        EXPECT_EQ(r.out, c.edit ? "\n" : tooSmall + c.reason + "\n\nExiting with error 1\n");
        EXPECT_EQ(r.status, c.edit ? 0 : 1);
        EXPECT_EQ(r.files.at("card.bin"), expected);
        EXPECT_EQ(r.files.size(), 6u);  // the fixture's five files and card.bin: no temporary file is left
    }
}

// -tokDel removes every token of its type that stands in the table where it
// stands on the line, and only those; the others keep their order.
TEST_F(TokenDelete, RemovesEveryTokenOfItsTypeAndNothingElse) {
    const std::vector<std::string> made = {"-tokStr", "note", "a",    "-tokBin", "logo", "logo.bin",
                                           "-tokStr", "note", "bb",   "-tokStr", "snum", "1BX2NFP",
                                           "-tokStr", "note", "ccc"};
    ASSERT_EQ(runTool(dir, create(made)).status, 0);
    const ComposerToken noteA{fcc("note"), text("a"), false}, noteB{fcc("note"), text("bb"), false},
        noteC{fcc("note"), text("ccc"), false}, logoToken{fcc("logo"), logo, true},
        snum{fcc("snum"), text("1BX2NFP"), false};
    const Bytes original = expectedImage(0x10000000, {noteA, logoToken, noteB, snum, noteC});
    ASSERT_EQ(dir.read("out.bin"), original);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<ComposerToken> tokens;  // of the image written
    };
    const auto patch = [](std::vector<std::string> more) {
        std::vector<std::string> args = {"-op", "patch", "out.bin", "-chZCrDate"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    // The image's pointer record keeps the address it was made with (card
    // base 0x10000000), so every image here is composed with that base.
    const Case cases[] = {
        {"all three inline tokens of a type", patch({"-tokDel", "note"}), {logoToken, snum}},
        {"a pointer token: its data is freed", patch({"-tokDel", "logo"}), {noteA, noteB, snum, noteC}},
        {"every type", patch({"-tokDel", "note", "-tokDel", "logoXX", "-tokDel", "snum"}), {}},
        {"a type the image does not hold", patch({"-tokDel", "zzzz"}), {noteA, logoToken, noteB, snum, noteC}},
        {"before -op patch: the image's tokens come later",
         {"-tokDel", "note", "-op", "patch", "out.bin", "-chZCrDate"},
         {noteA, logoToken, noteB, snum, noteC}},
        {"tokens of earlier options, in a create",
         create({"-tokStr", "note", "a", "-tokStr", "snum", "1BX2NFP", "-tokDel", "note", "-tokStr", "note", "bb"}),
         {snum, noteB}},
        {"a create left with no tokens", create({"-tokStr", "note", "a", "-tokDel", "note"}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", "p.bin"});
        const RunResult r = runTool(dir, args);
        EXPECT_EQ(r.out, "\n");
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.files.count("p.bin"), 1u);
        EXPECT_EQ(r.files.at("p.bin"), expectedImage(0x10000000, c.tokens));
        EXPECT_EQ(r.files.at("out.bin"), original);
    }
}

// Tokens for an image without a token area are refused when the image is
// written, in a create as in a patch: an output file that stood there keeps
// its bytes, and a new name stays free. An area of size 0 behind an offset
// keeps its own message.
TEST_F(TokenDelete, TokensWithoutATokenAreaAreRefused) {
    ASSERT_EQ(runTool(dir, {"-op", "create", "-chZCrDate", "-autoSize", "-o", "bare.bin"}).status, 0);
    const Bytes bare = dir.read("bare.bin");
    ASSERT_EQ(get32(bare, kReadOnlyParmsField), 0u);
    const Bytes before = text("an image that stood here");
    const std::string noArea =
        "\nERROR: ROM tokens given, but the image has no ROM token area: create the image with -chRomTokens "
        "<offset> <size> or with -autoSize";
    const std::string exit1 = "\nExiting with error 1\n";

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<std::string> snum = {"-tokStr", "snum", "1BX2NFP"};
    const auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const Case cases[] = {
        {"create without -chRomTokens", with({"-op", "create", "-chZCrDate"}, snum), noArea + exit1},
        {"create with an area of offset 0",
         with({"-op", "create", "-chZCrDate", "-chRomTokens", "0", "0"}, snum),
         noArea + exit1},
        {"patch of an -autoSize image made without tokens", with({"-op", "patch", "bare.bin"}, snum),
         noArea + "\n" + exit1},
        {"create with an area of size 0",
         with({"-op", "create", "-chZCrDate", "-chRomTokens", "0x10DFE000", "0"}, snum),
         "\nERROR: Can not add ROM Tokens to this ROM image. Most likely \n this is a big ROM where the read-ony "
         "area is before the card\n header. Add the ROM tokens to the small ROM instead." + exit1},
    };
    for (const Case& c : cases) {
        for (const bool existing : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (existing ? ", onto an existing file" : ", onto a new name"));
            std::filesystem::remove(dir.file("o.bin"));
            if (existing) dir.write("o.bin", before);
            const RunResult r = runTool(dir, with(c.args, {"-o", "o.bin"}));
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.status, 1);
            ASSERT_EQ(r.files.count("o.bin"), existing ? 1u : 0u);
            if (existing) {
                EXPECT_EQ(r.files.at("o.bin"), before);
            }
            EXPECT_EQ(r.files.at("bare.bin"), bare);
            EXPECT_EQ(r.files.size(), existing ? 7u : 6u);  // the fixture's five files, bare.bin, o.bin
        }
    }

    // With the token removed again, nothing is refused.
    const RunResult r = runTool(dir, with(with({"-op", "patch", "bare.bin", "-chZCrDate"}, snum),
                                          {"-tokDel", "snum", "-o", "o.bin"}));
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files.at("o.bin"), bare);
}

}  // namespace
