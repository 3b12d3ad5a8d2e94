// ROM tokens end to end: the token options laid out in a new image, the
// tokens of an image kept through a patch, and the refusals.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/image_composer.h"
#include "support/run_tool.h"

namespace {

constexpr uint32_t kRom = 0x10C00000;
constexpr uint32_t kArea = 0x10DFE000;

// The whole image that -op create -chZCrDate makes with no databases and a
// token area of 0x2000 bytes at the end of the default 2 MiB block.
Bytes expectedImage(uint32_t cardBase, const std::vector<ComposerToken>& tokens) {
    CardHeader card = standardCardHeader();
    card.readOnlyParmsOffset = kArea;
    ImageLayout layout;
    layout.cardBase = cardBase;
    layout.romBlockOffset = kRom;
    layout.romBlockSize = 0x200000;
    layout.tokenAreaMaxSize = 0x2000;
    layout.writeTokenArea = true;
    layout.tokens = tokens;
    return composeImage(card, standardStoreHeader(), layout, {}).bytes;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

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
        {"token area one byte too small",
         {"-op", "create", "-chZCrDate", "-chRomTokens", "0x10DFFFF1", "15", "-tokStr", "abcd", "hello!"},
         "\nERROR: Size of read only ROM Token area not large enough for given ROM tokens\nExiting with error 1\n"},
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

}  // namespace
