// Card offsets, whole-file reading and four-character codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

#include "format/byte_buffer.h"
#include "format/file.h"
#include "format/headers.h"
#include "format/image.h"
#include "support/quiet.h"
#include "fixtures/fixtures.h"
#include "support/run_tool.h"

namespace {

TEST(CardOffsets, MapBothWaysAndWrap) {
    EXPECT_EQ(imagePtr(0x10C00000, 0x10C00200), 512u);
    EXPECT_EQ(cardOffsetOf(0x10C00000, 512), 0x10C00200u);
    EXPECT_EQ(cardOffsetOf(0x10C00000, 0x200000), 0x10E00000u);
    EXPECT_EQ(imagePtr(0x10C00000, 0x10BFFFFF), 0xFFFFFFFFu);

    RomImage image;
    image.data.resize(0x1000);
    uint32_t pos = 0;
    EXPECT_TRUE(imageRange(image, 0x10C00000, 0x10C00FF8, 8, pos));
    EXPECT_EQ(pos, 0xFF8u);
    EXPECT_FALSE(imageRange(image, 0x10C00000, 0x10C00FF9, 8, pos));
    EXPECT_FALSE(imageRange(image, 0x10C00000, 0x10BFFFFF, 1, pos));
    EXPECT_FALSE(imageRange(image, 0x10C00000, 0x10C00010, 0xFFFFFFFF, pos));
}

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
    std::vector<uint8_t> out{1, 2, 3};
    CollectedDiagnostics diag;
    int status = readWholeFile(path.c_str(), out, diag);
    const std::string& printed = diag.collected;
    std::string expected = c.expectedOut;
    if (auto at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, path);
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(status, c.status);
    EXPECT_TRUE(out.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadWholeFile,
                         ::testing::Values(ReadCase{"missing", false, false, "\nERROR: Could not find file: '%s'\n  (No such file or directory)\n", 1},
                                           ReadCase{"directory", true, false, "ERROR: %s: while reading file\n  (Is a directory)\n", 1},
                                           ReadCase{"empty", false, true, "", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReadWholeFileContent, ReturnsEveryByte) {
    ScratchDir dir;
    Bytes content = pattern(70000);
    dir.write("f", content);
    std::vector<uint8_t> out;
    ASSERT_EQ(readWholeFile(dir.file("f").c_str(), out, quiet()), 0);
    EXPECT_EQ(out, content);
}

// A large file reads whole into a buffer of its own: writing to the buffer
// never reaches the file.
TEST(ReadWholeFileContent, BytesAreACopy) {
    ScratchDir dir;
    const Bytes big = pattern(5u << 20, 3);
    dir.write("big", big);
    ByteBuffer buffer;
    ASSERT_EQ(readWholeFile(dir.file("big").c_str(), buffer, quiet()), 0);
    ASSERT_TRUE(buffer == big);
    buffer[0] ^= 0xFF;
    buffer[buffer.size() - 1] ^= 0xFF;
    EXPECT_EQ(dir.read("big"), big);

    // A failed read leaves the buffer empty, whatever it held.
    SilentDiagnostics diag;
    EXPECT_EQ(readWholeFile(dir.file("missing").c_str(), buffer, diag), 1);
    EXPECT_TRUE(buffer.empty());
}

// Mapping an image gives what reading it gives, for every kind of input:
// the same status, messages, bytes and identity. An image head the limit
// turns down is held alone, also when the file is large.
bool headStartsWithV(const uint8_t* head) { return head[0] == 'V'; }

TEST(MapWholeFile, GivesWhatReadingGives) {
    ScratchDir dir;
    Bytes imageLike = pattern(3u << 20, 9);
    imageLike[0] = 'V';
    Bytes notImage = imageLike;
    notImage[0] = 'X';
    dir.write("small", pattern(5000, 2));
    dir.write("image", imageLike);
    dir.write("other", notImage);
    dir.write("short", Bytes{'V', 1});
    dir.write("empty", Bytes{});
    std::filesystem::create_directory(dir.file("directory"));
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const InputLimit headed{0xFFFFFFFFu, "\nERROR: %s: too large", 16, headStartsWithV};
    const InputLimit small{4096, "\nERROR: %s: too large"};
    struct Case {
        const char* name;
        const InputLimit& limit;
        size_t held;  // the bytes the buffer holds afterwards
    };
    const Case cases[] = {
        {"small", kImageBytesInput, 5000}, {"image", headed, 3u << 20}, {"other", headed, 16},
        {"short", headed, 2},              {"empty", headed, 0},        {"directory", headed, 0},
        {"fifo", headed, 0},               {"missing", headed, 0},      {"small", small, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        CollectedDiagnostics readDiag, mapDiag;
        ByteBuffer read, mapped;
        mapped = pattern(10);
        FileIdentity readIdentity, mapIdentity;
        const int readStatus = readWholeFile(path.c_str(), read, readDiag, c.limit, &readIdentity);
        const int mapStatus = mapWholeFile(path.c_str(), mapped, mapDiag, c.limit, &mapIdentity);
        EXPECT_EQ(mapStatus, readStatus);
        EXPECT_EQ(mapDiag.collected, readDiag.collected);
        EXPECT_EQ(mapped.size(), c.held);
        EXPECT_TRUE(std::equal(mapped.begin(), mapped.end(), read.begin(), read.end()));
        EXPECT_TRUE(mapIdentity == readIdentity);
    }
}

// A mapped image is the run's own copy: writes, and growing it, never reach
// the file, and the bytes before stay as they were.
TEST(MapWholeFile, WritesStayInTheRun) {
    ScratchDir dir;
    const Bytes big = pattern(5u << 20, 4);
    dir.write("big", big);
    ByteBuffer buffer;
    ASSERT_EQ(mapWholeFile(dir.file("big").c_str(), buffer, quiet()), 0);
    ASSERT_TRUE(buffer == big);
    buffer[0] ^= 0xFF;
    buffer[buffer.size() - 1] ^= 0xFF;
    Bytes expected = big;
    expected[0] ^= 0xFF;
    expected[expected.size() - 1] ^= 0xFF;
    EXPECT_TRUE(buffer == expected);
    ASSERT_TRUE(buffer.resize(buffer.size() + 3));
    expected.resize(expected.size() + 3, 0);
    EXPECT_TRUE(buffer == expected);
    EXPECT_EQ(dir.read("big"), big);
}

// Appending keeps the bytes already held, on success and on failure, also
// when the buffer has to move to grow.
TEST(AppendWholeFile, KeepsWhatWasThere) {
    ScratchDir dir;
    const Bytes big = pattern(5u << 20, 3);
    dir.write("big", big);
    dir.write("small", pattern(7));
    ByteBuffer out;
    out = Bytes{9, 8};
    ASSERT_EQ(appendWholeFile(dir.file("small").c_str(), out, quiet()), 0);
    ASSERT_EQ(appendWholeFile(dir.file("big").c_str(), out, quiet()), 0);
    Bytes expected{9, 8};
    const Bytes small = pattern(7);
    expected.insert(expected.end(), small.begin(), small.end());
    expected.insert(expected.end(), big.begin(), big.end());
    EXPECT_TRUE(out == expected);

    SilentDiagnostics diag;
    EXPECT_EQ(appendWholeFile(dir.file("missing").c_str(), out, diag), 1);
    EXPECT_EQ(appendWholeFile(dir.path().c_str(), out, diag), 1);
    EXPECT_TRUE(out == expected);
}

// Extending keeps what is there, moving it when the room runs out.
TEST(ByteBufferSizes, ExtendKeepsTheBytesBefore) {
    ByteBuffer buffer;
    buffer = pattern(100, 4);
    for (size_t count : {size_t(10), size_t(5u << 20), size_t(0)}) {
        const size_t before = buffer.size();
        uint8_t* at = buffer.extend(count);
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at, buffer.data() + before);
        EXPECT_EQ(buffer.size(), before + count);
        std::fill(at, at + count, 0xEE);
    }
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 100, pattern(100, 4).begin()));
    EXPECT_EQ(std::count(buffer.begin() + 100, buffer.end(), 0xEE), std::ptrdiff_t(10 + (5u << 20)));
    EXPECT_EQ(buffer.extend(SIZE_MAX), nullptr);
}

// The buffer behaves like plain bytes through every change of size, large
// or small, read from a file or not: new bytes are zero, kept bytes kept.
TEST(ByteBufferSizes, NewBytesAreZeroAndKeptBytesKept) {
    for (size_t size : {size_t(100), size_t(5u << 20)}) {
        SCOPED_TRACE(size);
        ByteBuffer buffer;
        ASSERT_TRUE(buffer.assign(size, 0));
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), std::ptrdiff_t(size));

        // Memory kept by clear() and filled again reads as the new value.
        std::fill(buffer.begin(), buffer.end(), 0xAB);
        buffer.clear();
        ASSERT_TRUE(buffer.assign(size / 2, 0));
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0), std::ptrdiff_t(size / 2));

        // Shrinking then growing again zeroes the regrown bytes.
        std::fill(buffer.begin(), buffer.end(), 0xCD);
        ASSERT_TRUE(buffer.resize(10));
        ASSERT_TRUE(buffer.resize(size * 2));
        EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + 10, 0xCD), 10);
        EXPECT_EQ(std::count(buffer.begin() + 10, buffer.end(), 0), std::ptrdiff_t(size * 2 - 10));
    }

    ScratchDir dir;
    dir.write("f", pattern(9000, 5));
    ByteBuffer read;
    ASSERT_EQ(readWholeFile(dir.file("f").c_str(), read, quiet()), 0);
    ASSERT_TRUE(read.resize(20000));
    Bytes expected = pattern(9000, 5);
    expected.resize(20000, 0);
    EXPECT_TRUE(read == expected);
}

TEST(ByteBufferOwnership, CopiesAreDeepAndMovesKeepTheBytesInPlace) {
    ByteBuffer a;
    a = pattern(3u << 20, 7);
    const uint8_t* where = a.data();

    ByteBuffer copy(a);
    copy[0] ^= 1;
    EXPECT_TRUE(a == pattern(3u << 20, 7));

    ByteBuffer moved(std::move(a));
    EXPECT_EQ(moved.data(), where);
    EXPECT_TRUE(a.empty());

    // Assigning a buffer's own bytes to itself, shorter or longer.
    ASSERT_TRUE(moved.assign(moved.begin() + 1, moved.begin() + 5));
    const Bytes all = pattern(3u << 20, 7);
    EXPECT_TRUE(moved == Bytes(all.begin() + 1, all.begin() + 5));
    ByteBuffer small;
    small = Bytes{1, 2, 3};
    ASSERT_TRUE(small.assign(small.begin(), small.end()));
    EXPECT_TRUE(small == (Bytes{1, 2, 3}));
}

}  // namespace
