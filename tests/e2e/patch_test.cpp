// -op patch end to end: header options and tokens applied to an image made
// by -op create, compared byte for byte, and the refusal of a token area
// that would overwrite the heap.
#include <gtest/gtest.h>

#include <cstring>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"
#include "support/image_composer.h"

namespace {

constexpr uint32_t kAreaPos = 0x3F00;  // image offset of the token area

DatabaseSpec db() {
    DatabaseSpec s;
    s.name = "Patched";
    s.resources = {{fcc("code"), 1, pattern(9)}};
    return s;
}

// x.bin: one database in a 16 KiB block, optionally with a token area.
Bytes createImage(const ScratchDir& dir, bool tokenArea) {
    dir.write("db.vrs", buildDatabaseFile(db()));
    std::vector<std::string> args = {"-op", "create", "-romDB", "db.vrs", "-romBlock", "0x10C00000", "0x4000",
                                     "-chZCrDate", "-o", "x.bin"};
    if (tokenArea) args.insert(args.end(), {"-chRomTokens", "0x10C03F00", "0x100", "-tokStr", "snum", "1234567"});
    RunResult r = runTool(dir, args);
    EXPECT_EQ(r.status, 0) << r.out;
    return dir.read("x.bin");
}

void putText(Bytes& image, size_t at, const char* text) {
    std::memset(image.data() + at, 0, 32);
    std::memcpy(image.data() + at, text, std::strlen(text));
}

TEST(Patch, ChangesTheCardNameGivenAfterTheImageAndNothingElse) {
    ScratchDir dir;
    const Bytes original = createImage(dir, false);
    RunResult r = runTool(dir, {"-chManuf", "Lost", "-op", "patch", "x.bin", "-chName", "New Name", "-chZCrDate",
                                "-o", "p.bin"});
    Bytes expected = original;
    putText(expected, 0x10, "New Name");
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.files.size(), 3u);
    EXPECT_EQ(r.files.at("x.bin"), original);
    EXPECT_EQ(r.files.at("p.bin"), expected);
}

// The image's own token comes back as an inline token and the new ones
// follow it; the rest of the area, to the image end, is 0xFF.
TEST(Patch, AddsTokensBehindTheImagesOwn) {
    ScratchDir dir;
    const Bytes original = createImage(dir, true);
    RunResult r = runTool(dir, {"-op", "patch", "x.bin", "-tokStr", "ab12", "xy", "-tokHex", "hexx", "0102",
                                "-chZCrDate", "-o", "p.bin"});
    Bytes expected = original;
    std::memset(expected.data() + kAreaPos, 0xFF, expected.size() - kAreaPos);
    Bytes area;
    put32(area, fcc("snum"));
    put16(area, 7);
    putBytes(area, Bytes{'1', '2', '3', '4', '5', '6', '7'});
    put8(area, 0xFF);  // the record ended at an odd position
    put32(area, fcc("ab12"));
    put16(area, 2);
    putBytes(area, Bytes{'x', 'y'});
    put32(area, fcc("hexx"));
    put16(area, 2);
    putBytes(area, Bytes{0x01, 0x02});
    put32(area, 0xFFFFFFFF);
    std::memcpy(expected.data() + kAreaPos, area.data(), area.size());
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files.at("x.bin"), original);
    EXPECT_EQ(r.files.at("p.bin"), expected);

    // Reported back, the three tokens stand in table order.
    RunResult info = runTool(dir, {"-op", "info", "p.bin"});
    EXPECT_NE(info.out.find("\n\nROM Token info: "
                            "\n    token 0           : snum, 7 bytes"
                            "\n    token 1           : ab12, 2 bytes"
                            "\n    token 2           : hexx, 2 bytes"
                            "\n\nCommand line options to build:"),
              std::string::npos)
        << info.out;
}

struct OverlapCase {
    const char* name;
    bool tokenArea;
    std::vector<std::string> options;
    std::string message;
};

class PatchRefuses : public ::testing::TestWithParam<OverlapCase> {};

// No output file is left behind.
TEST_P(PatchRefuses, ATokenAreaOverTheHeap) {
    const OverlapCase& c = GetParam();
    ScratchDir dir;
    const Bytes original = createImage(dir, c.tokenArea);
    std::vector<std::string> args = {"-op", "patch", "x.bin"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"-o", "p.bin"});
    RunResult r = runTool(dir, args);
    EXPECT_EQ(r.out, c.message + "\n\nExiting with error 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files.at("x.bin"), original);
    EXPECT_EQ(r.files.count("p.bin"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchRefuses,
    ::testing::Values(
        OverlapCase{"anAreaAddedToAFullImage", false, {"-chRomTokens", "0x10C03F00", "0x100", "-tokStr", "snum", "1"},
                    "\nERROR: The ROM token area (offset: 0x10C03F00) overlaps the ROM heap, which ends at 0x10C04000"},
        OverlapCase{"anAreaMovedDown", true, {"-chRomTokens", "0x10C00300", "0x1000"},
                    "\nERROR: The ROM token area (offset: 0x10C00300) overlaps the ROM heap, which ends at 0x10C03F00"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
