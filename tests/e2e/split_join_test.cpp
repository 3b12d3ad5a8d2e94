// Split and join end to end: the files they write, byte for byte, and their
// failure messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"

namespace {

using Files = std::map<std::string, Bytes>;

// Ends the output of every failed run below. Being a std::string, it also lets the adjacent
// literals before it be joined with +.
const std::string kExit1 = "\nExiting with error 1\n";

// Copies the half-open range from..to; equal bounds give an empty result. Needs from <= to <=
// b.size(), which is not checked.
Bytes slice(const Bytes& b, size_t from, size_t to) { return Bytes(b.begin() + long(from), b.begin() + long(to)); }

// The joined layout: the small ROM, 0xFF up to the offset, then the big ROM.
Bytes joined(const Bytes& small, uint32_t offset, const Bytes& big) {
    Bytes out = small;
    // Pads up to the offset: 0x6000 bytes with offset 0x10000 get 0xA000 bytes of 0xFF. A small
    // ROM longer than the offset would be cut here, so callers must keep its size at or below the
    // offset.
    out.resize(offset, 0xFF);
    putBytes(out, big);
    return out;
}

// ---- split -----------------------------------------------------------------

struct SplitCase {
    // An offset and the two files it should give. The offset must not exceed size, since the
    // expected pieces are cut with slice().
    const char* name;
    size_t size;
    std::vector<std::string> extra;  // words after the offset
    uint32_t offset;
    std::string first;  // names of the two pieces
    std::string second;
};

// Test names carry the case name, not its bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

// Without -o the pieces are named after out.bin, with the number and another .bin appended; with
// -o rom they are rom1.bin and rom2.bin. The offsets include both ends of the input, where one
// piece is empty but must still be created.
const SplitCase kSplitCases[] = {
    {"InTheMiddle", 0x30000, {}, 0x10000, "out.bin1.bin", "out.bin2.bin"},
    {"NamedAfterOutFile", 0x3000, {"-o", "rom"}, 0x1000, "rom1.bin", "rom2.bin"},
    {"AtZeroGivesEmptyFirstPiece", 0x1000, {}, 0, "out.bin1.bin", "out.bin2.bin"},
    {"AtTheEndGivesEmptySecondPiece", 0x1001, {}, 0x1001, "out.bin1.bin", "out.bin2.bin"},
    {"EmptyInput", 0, {}, 0, "out.bin1.bin", "out.bin2.bin"},
};

class Split : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Split, WritesBothPieces) {
    const SplitCase& c = GetParam();
    ScratchDir dir;
    const Bytes input = pattern(c.size, 7);
    dir.write("in.bin", input);
    // The offset is passed in decimal, so 0x10000 is typed as 65536; the failure tests below type
    // it in hex.
    std::vector<std::string> args = {"-op", "split", "in.bin", std::to_string(c.offset)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = runTool(dir, args);
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    // Comparing the whole map also shows that the input is unchanged and that no other file is
    // left behind.
    EXPECT_EQ(r.files, (Files{{"in.bin", input},
                              {c.first, slice(input, 0, c.offset)},
                              {c.second, slice(input, c.offset, input.size())}}));
}

INSTANTIATE_TEST_SUITE_P(SplitJoin, Split, ::testing::ValuesIn(kSplitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 0x101 is the first offset refused for 0x100 bytes; an offset equal to the size is accepted, as
// AtTheEndGivesEmptySecondPiece shows.
TEST(SplitFailure, OffsetPastTheEndCreatesNothing) {
    ScratchDir dir;
    dir.write("in.bin", pattern(0x100));
    const RunResult r = runTool(dir, {"-op", "split", "in.bin", "0x101"});
    EXPECT_EQ(r.out,
              "\nERROR: offset for split operation is greater than size of input file"
              "\nERROR: 1 while performing split operation\n" +
                  kExit1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, (Files{{"in.bin", pattern(0x100)}}));
}

TEST(SplitFailure, MissingInput) {
    ScratchDir dir;
    const RunResult r = runTool(dir, {"-op", "split", "none.bin", "0"});
    EXPECT_EQ(r.out,
              "\nERROR: Could not find file: 'none.bin'\n  (No such file or directory)\n"
              "\nERROR: 1 while performing split operation\n" +
                  kExit1);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.files.empty());
}

TEST(SplitFailure, SecondPieceNotCreatableLeavesTheFirst) {
    ScratchDir dir;
    const Bytes input = pattern(0x200);
    dir.write("in.bin", input);
    // A directory under the second piece's name makes creating that file fail whatever the user's
    // permissions are.
    std::filesystem::create_directory(dir.file("out.bin2.bin"));
    const RunResult r = runTool(dir, {"-op", "split", "in.bin", "0x80"});
    EXPECT_EQ(r.out,
              "\nERROR: Could not create output file 'out.bin2.bin'\n  (Is a directory)"
              "\nERROR: 1 while performing split operation\n" +
                  kExit1);
    EXPECT_EQ(r.status, 1);
    // The first piece is complete and stays, unlike the output of a failed join. The directory
    // itself does not appear in r.files.
    EXPECT_EQ(r.files, (Files{{"in.bin", input}, {"out.bin1.bin", slice(input, 0, 0x80)}}));
}

// ---- join ------------------------------------------------------------------

struct JoinCase {
    // The offset is kept twice: as the text handed to the tool and as the number it must be read
    // as, so the parsing of the text is tested too.
    const char* name;
    size_t small;
    size_t big;
    const char* offset;  // as typed
    uint32_t value;
};

// Test names carry the case name, not its bytes.
void PrintTo(const JoinCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

// Every small size is at most its offset, as joined() needs. The offsets are typed in hex, decimal
// and octal: "0100" must be read as 0x40, not 100. In the second case the fill is 0x100000 -
// 0x60000 = 0xA0000 bytes.
const JoinCase kJoinCases[] = {
    {"FillsTheGap", 0x6000, 0x9000, "0x10000", 0x10000},
    {"FillOfSeveralBlocksAndAPart", 0x60000, 0x100, "0x100000", 0x100000},
    {"SmallRomAsLongAsOffsetGetsNoFill", 0x800, 0x100, "2048", 0x800},
    {"OctalOffset", 0x10, 0x10, "0100", 0x40},
    {"EmptySmallRom", 0, 0x20, "0x40", 0x40},
    {"EmptyBigRom", 0x20, 0, "0x40", 0x40},
    {"BothEmptyAtZero", 0, 0, "0", 0},
};

class Join : public ::testing::TestWithParam<JoinCase> {};

TEST_P(Join, WritesSmallFillAndBig) {
    const JoinCase& c = GetParam();
    ScratchDir dir;
    const Bytes small = pattern(c.small, 1);
    const Bytes big = pattern(c.big, 0x90);
    dir.write("small.bin", small);
    dir.write("big.bin", big);
    const RunResult r = runTool(dir, {"-op", "join", "small.bin", "big.bin", c.offset, "-o", "card.bin"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    const Bytes expected = joined(small, c.value, big);
    // The big ROM starts at the offset whatever the small ROM's length: FillsTheGap gives 0x10000
    // + 0x9000 = 0x19000 bytes.
    EXPECT_EQ(expected.size(), c.value + c.big);
    EXPECT_EQ(r.files, (Files{{"small.bin", small}, {"big.bin", big}, {"card.bin", expected}}));
}

INSTANTIATE_TEST_SUITE_P(SplitJoin, Join, ::testing::ValuesIn(kJoinCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed join leaves nothing under the output name, even after it has
// written part of the output.
TEST(JoinFailure, SmallRomLongerThanOffsetLeavesNoOutFile) {
    ScratchDir dir;
    // One byte more than the offset 0x40; a small ROM of exactly the offset's length is accepted,
    // as in SmallRomAsLongAsOffsetGetsNoFill.
    dir.write("small.bin", pattern(0x41));
    dir.write("big.bin", pattern(4));
    const RunResult r = runTool(dir, {"-op", "join", "small.bin", "big.bin", "0x40"});
    EXPECT_EQ(r.out,
              "\nERROR:Join: size of small ROM is bigger than offset for big ROM"
              "\nERROR: 1 while performing join operation\n" +
                  kExit1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, (Files{{"small.bin", pattern(0x41)}, {"big.bin", pattern(4)}}));
}

TEST(JoinFailure, MissingSmallRom) {
    ScratchDir dir;
    // Neither input exists, yet the message names just small.bin: the run ends at the first
    // missing file.
    const RunResult r = runTool(dir, {"-op", "join", "small.bin", "big.bin", "0x40"});
    EXPECT_EQ(r.out,
              "\nERROR: Could not find file: 'small.bin'\n  (No such file or directory)\n"
              "\nERROR: 1 while performing join operation\n" +
                  kExit1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, Files{});
}

// The small ROM and its fill are written before the big ROM is read.
TEST(JoinFailure, MissingBigRomLeavesNoOutFile) {
    ScratchDir dir;
    // Leaves 0x10 bytes of fill before the offset, so both the small ROM and some fill go out
    // before big.bin is found missing.
    dir.write("small.bin", pattern(0x30));
    const RunResult r = runTool(dir, {"-op", "join", "small.bin", "big.bin", "0x40"});
    EXPECT_EQ(r.out,
              "\nERROR: Could not find file: 'big.bin'\n  (No such file or directory)\n"
              "\nERROR: 1 while performing join operation\n" +
                  kExit1);
    EXPECT_EQ(r.status, 1);
    // An exact match of the map, so a partial output under any name would fail the test.
    EXPECT_EQ(r.files, (Files{{"small.bin", pattern(0x30)}}));
}

}  // namespace
