// Card offsets, whole-file reading and four-character codes.
#include <gtest/gtest.h>

#include "image/image.h"
#include "support/fixtures.h"

namespace {

// An image position is the card address minus the base in 32-bit arithmetic: 0x10C00200 -
// 0x10C00000 = 512. An address one below the base wraps to 0xFFFFFFFF, so callers have to check
// the range before indexing with it.
TEST(CardOffsets, MapBothWaysAndWrap) {
    EXPECT_EQ(imagePtr(0x10C00000, 0x10C00200), 512u);
    EXPECT_EQ(cardOffsetOf(0x10C00000, 512), 0x10C00200u);
    EXPECT_EQ(cardOffsetOf(0x10C00000, 0x200000), 0x10E00000u);
    EXPECT_EQ(imagePtr(0x10C00000, 0x10BFFFFF), 0xFFFFFFFFu);

    RomImage image;
    // With 0x1000 bytes, an 8-byte range may start at 0xFF8 at the latest, since 0xFF8 + 8 =
    // 0x1000. The last check takes 0xFFFFFFFF bytes from 0x10: added in 32 bits, that would wrap
    // to 0xF and look as if it fitted.
    image.data.resize(0x1000);
    uint32_t pos = 0;
    EXPECT_TRUE(imageRange(image, 0x10C00000, 0x10C00FF8, 8, pos));
    EXPECT_EQ(pos, 0xFF8u);
    EXPECT_FALSE(imageRange(image, 0x10C00000, 0x10C00FF9, 8, pos));
    EXPECT_FALSE(imageRange(image, 0x10C00000, 0x10BFFFFF, 1, pos));
    EXPECT_FALSE(imageRange(image, 0x10C00000, 0x10C00010, 0xFFFFFFFF, pos));
}

// An empty range may start at the end of the buffer but not behind it. For the huge length, 2 +
// UINT64_MAX would wrap to 1, so a plain sum compared with 10 would wrongly accept it.
TEST(Contains, NeverOverflows) {
    EXPECT_TRUE(contains(10, 10, 0));
    EXPECT_FALSE(contains(10, 11, 0));
    EXPECT_FALSE(contains(10, 2, UINT64_MAX));
    EXPECT_TRUE(contains(10, 0, 10));
}

struct ReadCase {
    const char* name;
    bool makeDir;
    bool makeFile;
    std::string expectedOut;  // with %s standing for the path
    int status;
};

class ReadWholeFile : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadWholeFile, ReportsFailuresWithTheirExactLines) {
    const ReadCase& c = GetParam();
    ScratchDir dir;
    std::string path = dir.file("input");
    if (c.makeDir) std::filesystem::create_directory(path);
    if (c.makeFile) dir.write("input", Bytes{});
    // The three old bytes show that the buffer is emptied even when the read fails.
    std::vector<uint8_t> out{1, 2, 3};
    testing::internal::CaptureStdout();
    int status = readWholeFile(path.c_str(), out);
    std::string printed = testing::internal::GetCapturedStdout();
    std::string expected = c.expectedOut;
    // The "empty" case expects no output and has no placeholder, so its text stays as it is.
    if (auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(out.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadWholeFile,
                         ::testing::Values(ReadCase{"missing", false, false, "\nERROR: Could not find file: '%s'\n", 1},
                                           ReadCase{"directory", true, false, "ERROR: %s: while reading file\n", 1},
                                           ReadCase{"empty", false, true, "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadWholeFileContent, ReturnsEveryByte) {
    ScratchDir dir;
    // 70000 bytes do not fit a 16-bit count, so a length cut to 16 bits would show here.
    Bytes content = pattern(70000);
    dir.write("f", content);
    std::vector<uint8_t> out;
    ASSERT_EQ(readWholeFile(dir.file("f").c_str(), out), 0);
    EXPECT_EQ(out, content);
}

// Appending keeps the bytes already held, on success and on failure; a
// buffer of several megabytes (which is reserved in a special way) reads the
// same as a small one.
TEST(AppendWholeFile, KeepsWhatWasThere) {
    ScratchDir dir;
    const Bytes big = pattern(5u << 20, 3);
    dir.write("big", big);
    dir.write("small", pattern(7));
    // The two leading bytes stand for data already held; after both appends they must still come
    // before the 7 small and the 5 MiB of big bytes.
    std::vector<uint8_t> out{9, 8};
    ASSERT_EQ(appendWholeFile(dir.file("small").c_str(), out), 0);
    ASSERT_EQ(appendWholeFile(dir.file("big").c_str(), out), 0);
    Bytes expected{9, 8};
    const Bytes small = pattern(7);
    expected.insert(expected.end(), small.begin(), small.end());
    expected.insert(expected.end(), big.begin(), big.end());
    EXPECT_EQ(out, expected);

    // The message for the missing file is captured just to keep it out of the test log; what
    // counts is status 1 and an unchanged buffer.
    testing::internal::CaptureStdout();
    EXPECT_EQ(appendWholeFile(dir.file("missing").c_str(), out), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, expected);

    std::vector<uint8_t> whole;
    ASSERT_EQ(readWholeFile(dir.file("big").c_str(), whole), 0);
    EXPECT_EQ(whole, big);
}

TEST(FourCharCode, PrintsTheBytesUnchanged) {
    testing::internal::CaptureStdout();
    // The most significant byte comes first: 0x73 is s and 0x6D is m. A zero code still prints
    // four zero bytes, hence the explicit length of 8.
    printFourCharCode(0x736E756D);
    printFourCharCode(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("snum\0\0\0\0", 8));
}

}  // namespace
