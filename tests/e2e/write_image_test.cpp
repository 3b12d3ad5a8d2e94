// Writing an image end to end: creation dates, the checksum over the written
// bytes, deterministic output and the refused checksum ranges.
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/image_composer.h"
#include "support/run_tool.h"

namespace {

constexpr uint32_t kDateOffset = 2082815970u;

uint16_t bitwiseCrc(const Bytes& b) {
    uint16_t c = 0;
    for (uint8_t v : b) {
        c = uint16_t(c ^ (v << 8));
        for (int i = 0; i < 8; ++i) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    }
    return c;
}

// CRC-16/XMODEM of bytes 0-111 followed by bytes 114 up to `bytes`.
uint16_t referenceChecksum(const Bytes& image, uint32_t bytes) {
    Bytes covered(image.begin(), image.begin() + 112);
    covered.insert(covered.end(), image.begin() + 114, image.begin() + bytes);
    return bitwiseCrc(covered);
}

// The image -op create makes with no databases and no tokens, checksum
// settings as given, dates zero, checksum not yet filled in.
Bytes emptyImage(uint32_t checksumBytes) {
    CardHeader card = standardCardHeader();
    card.checksumBytes = checksumBytes;
    ImageLayout layout;
    layout.romBlockSize = 0x200000;
    return composeImage(card, standardStoreHeader(), layout, {}).bytes;
}

uint32_t clockDate() { return uint32_t(uint64_t(std::time(nullptr))) + kDateOffset; }

TEST(WriteImageE2E, WholeBlockChecksumIsDeterministicAndSkipsOnlyItsField) {
    ScratchDir dir;
    const std::vector<std::string> args = {"-op", "create", "-chZCrDate", "-chChecksum"};
    RunResult a = runTool(dir, args);
    EXPECT_EQ(a.out, "\n");
    EXPECT_EQ(a.status, 0);
    RunResult b = runTool(dir, args);
    EXPECT_EQ(b.status, 0);
    ASSERT_EQ(a.files.size(), 1u);
    EXPECT_EQ(a.files, b.files);

    Bytes expected = emptyImage(0x200000);
    set16(expected, 112, referenceChecksum(expected, 0x200000));
    EXPECT_EQ(a.files.at("out.bin"), expected);
}

TEST(WriteImageE2E, PartialChecksumRange) {
    ScratchDir dir;
    const RunResult r = runTool(dir, {"-op", "create", "-chZCrDate", "-chChecksum", "0x300"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    Bytes expected = emptyImage(0x300);
    set16(expected, 112, referenceChecksum(expected, 0x300));
    EXPECT_EQ(r.files.at("out.bin"), expected);
}

TEST(WriteImageE2E, CreateAndPatchStampTheClockIntoBothDates) {
    ScratchDir dir;
    const uint32_t before = clockDate();
    RunResult r = runTool(dir, {"-op", "create"});
    ASSERT_EQ(r.status, 0);
    uint32_t after = clockDate();
    const Bytes& created = r.files.at("out.bin");
    const uint32_t date = get32(created, 0x52);
    EXPECT_LE(uint32_t(date - before), uint32_t(after - before));
    EXPECT_EQ(get32(created, 256 + 0x28), date);
    Bytes expected = emptyImage(0);
    set32(expected, 0x52, date);
    set32(expected, 256 + 0x28, date);
    EXPECT_EQ(created, expected);

    // A patch of an image with zero dates refreshes both; nothing else moves.
    ASSERT_EQ(runTool(dir, {"-op", "create", "-chZCrDate", "-o", "zero.bin"}).status, 0);
    const uint32_t beforePatch = clockDate();
    r = runTool(dir, {"-op", "patch", "zero.bin", "-o", "patched.bin"});
    after = clockDate();
    EXPECT_EQ(r.out, "\n");
    ASSERT_EQ(r.status, 0);
    const Bytes& patched = r.files.at("patched.bin");
    const uint32_t patchDate = get32(patched, 0x52);
    EXPECT_LE(uint32_t(patchDate - beforePatch), uint32_t(after - beforePatch));
    expected = emptyImage(0);
    set32(expected, 0x52, patchDate);
    set32(expected, 256 + 0x28, patchDate);
    EXPECT_EQ(patched, expected);
}

// -chCrDate gives both dates the number as the image stores it, in create
// and in patch; -chZCrDate wins over it wherever either stands.
TEST(WriteImageE2E, CreationDateOption) {
    struct Case {
        std::vector<std::string> options;
        uint32_t date;
    };
    const Case cases[] = {
        {{"-chCrDate", "0x0BADCAFE"}, 0x0BADCAFE},
        {{"-chCrDate", "0"}, 0},
        {{"-chCrDate", "4294967295"}, 0xFFFFFFFF},
        {{"-chCrDate", "1", "-chCrDate", "2"}, 2},
        {{"-chZCrDate", "-chCrDate", "7"}, 0},
        {{"-chCrDate", "7", "-chZCrDate"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        Bytes expected = emptyImage(0);
        set32(expected, 0x52, c.date);
        set32(expected, 256 + 0x28, c.date);
        ScratchDir dir;
        std::vector<std::string> args = {"-op", "create"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult r = runTool(dir, args);
        EXPECT_EQ(r.out, "\n");
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.files.at("out.bin"), expected);

        args = {"-op", "patch", "out.bin", "-chCrDate", "0x01020304", "-o", "patched.bin"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        r = runTool(dir, args);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.files.at("patched.bin"), expected);
    }
}

TEST(WriteImageE2E, ChecksumRangesOutsideTheImageAreRefused) {
    struct Case {
        const char* bytes;
        std::string out;
    };
    const Case cases[] = {
        {"0x71", "\nERROR: Checksum range 0x00000071 is outside the ROM image (it must lie between 0x72 and the "
                 "image size 0x00200000)\nExiting with error 1\n"},
        {"0x200001", "\nERROR: Checksum range 0x00200001 is outside the ROM image (it must lie between 0x72 and "
                     "the image size 0x00200000)\nExiting with error 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ScratchDir dir;
        const RunResult r = runTool(dir, {"-op", "create", "-chChecksum", c.bytes});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.files, (std::map<std::string, Bytes>{}));  // no output file
    }
}

// Only versions the loader reads are written: a create or a patch that sets
// another refuses, and an existing output keeps its bytes.
TEST(WriteImageE2E, HeaderVersionsThatCannotBeReadBackAreRefused) {
    ScratchDir dir;
    ASSERT_EQ(runTool(dir, {"-op", "create", "-chZCrDate", "-o", "good.bin"}).status, 0);
    const Bytes good = dir.read("good.bin");
    for (const char* version : {"0", "6", "0xFFFF"}) {
        for (const char* op : {"create", "patch"}) {
            SCOPED_TRACE(std::string(op) + " with version " + version);
            std::vector<std::string> args = {"-op", op};
            if (std::string(op) == "patch") args.push_back("good.bin");
            args.insert(args.end(), {"-chHdrVersion", version, "-o", "good.bin"});
            const RunResult r = runTool(dir, args);
            // A failed patch ends its report with a line end of its own.
            EXPECT_EQ(r.out, "\nERROR: Unsupported ROM image version (" +
                                 std::to_string(std::strtol(version, nullptr, 0)) + "): -chHdrVersion takes 1 to 5" +
                                 (std::string(op) == "patch" ? "\n" : "") + "\nExiting with error 1\n");
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.files, (std::map<std::string, Bytes>{{"good.bin", good}}));
        }
    }
}

}  // namespace
