// The checksum routine and the finishing and writing of an image.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>

#include "format/crc16.h"
#include "ops/build.h"
#include "fixtures/fixtures.h"

namespace {

// CRC-16/XMODEM one bit at a time, straight from its definition.
uint16_t bitwiseCrc(const uint8_t* p, size_t n, uint16_t c = 0) {
    // Each byte enters at the top of the 16-bit register and eight shifts follow; a set top bit is
    // shifted out and the polynomial 0x1021 folded in. The single byte 0x01 gives 0x0100, seven
    // shifts take that to 0x8000, and the eighth yields 0x1021.
    for (size_t i = 0; i < n; ++i) {
        c = uint16_t(c ^ (p[i] << 8));
        // The shift is done in int, so the cast is what drops the bit that leaves the register.
        for (int b = 0; b < 8; ++b) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
    }
    return c;
}

// The stored checksum must be the CRC of bytes 0-111 followed by 114..n-1.
uint16_t referenceChecksum(const Bytes& image, uint32_t checksumBytes) {
    // Needs checksumBytes between 114 and the image size, or the second range would run backwards
    // or past the end. At 114 that range is empty and 112 bytes are covered; at 0x800 it adds
    // 1934, for 2046 in all.
    Bytes covered(image.begin(), image.begin() + 112);
    covered.insert(covered.end(), image.begin() + 114, image.begin() + checksumBytes);
    return bitwiseCrc(covered.data(), covered.size());
}

// Repeatable filler: the same seed gives the same bytes, so a failure recurs and two images made
// alike can be compared. The state wraps modulo 2^32, and the top byte is used because the low
// bits of such a generator repeat after short periods.
Bytes noise(size_t n, uint32_t seed) {
    Bytes b(n);
    for (auto& v : b) {
        seed = seed * 1664525u + 1013904223u;
        v = uint8_t(seed >> 24);
    }
    return b;
}

TEST(Crc16, MatchesTheCheckValueAndTheBitwiseDefinition) {
    const char* check = "123456789";
    EXPECT_EQ(crc16(reinterpret_cast<const uint8_t*>(check), 9, 0), 0x31C3);
    // Empty input must hand back the seed unchanged, and its pointer may then be null.
    EXPECT_EQ(crc16(nullptr, 0, 0xBEEF), 0xBEEF);

    // Every length up to 700 at every alignment within 16 bytes, from two
    // seeds: short inputs take the table walk, long ones may take the folding
    // walk with its whole blocks, its single blocks and its tail.
    const Bytes data = noise(16 + 700, 7);
    // The furthest read ends at 15 + 700 = 715, inside the 716 bytes of noise. ASSERT stops at the
    // first mismatch, where EXPECT could print tens of thousands of them.
    for (size_t align = 0; align < 16; ++align)
        for (size_t length = 0; length <= 700; ++length)
            for (uint16_t seed : {uint16_t(0), uint16_t(0xA5C3)})
                for (auto crc : {crc16, crc16Table})
                    ASSERT_EQ(crc(data.data() + align, length, seed), bitwiseCrc(data.data() + align, length, seed))
                        << "align " << align << " length " << length << " seed " << seed;
}

// Each walk this processor has, not only the one crc16 takes: lengths up to
// two steps of the widest walk (512 bytes) and every remainder behind them,
// so that every loop of each walk runs zero, one and more times.
TEST(Crc16, EveryWalkMatchesTheBitwiseDefinition) {
    // Pins the table walk to the front of the list, which also proves that the loop over the walks
    // below has something to run.
    ASSERT_EQ(crcWalks().front(), CrcWalk::table);
    const Bytes data = noise(64 + 1100, 5);
    for (size_t align : {size_t(0), size_t(1), size_t(7), size_t(16), size_t(63)})
        for (size_t length = 0; length <= 1100; ++length)
            for (uint16_t seed : {uint16_t(0), uint16_t(0xFFFF)}) {
                // Computed once for each input, outside the walk loop, since the bitwise reference
                // is slow and the same for every walk.
                const uint16_t expected = bitwiseCrc(data.data() + align, length, seed);
                for (CrcWalk walk : crcWalks())
                    ASSERT_EQ(crc16By(walk, data.data() + align, length, seed), expected)
                        << "walk " << int(walk) << " align " << align << " length " << length << " seed " << seed;
            }
}

// Over a mebibyte, with a length that is no multiple of 16 and a start moved by 3 bytes, so that
// an error building up over many blocks would show.
TEST(Crc16, LongInputsMatchTheBitwiseDefinition) {
    const Bytes data = noise((1 << 20) + 77, 11);
    EXPECT_EQ(crc16(data.data(), data.size(), 0x1D0F), bitwiseCrc(data.data(), data.size(), 0x1D0F));
    EXPECT_EQ(crc16(data.data() + 3, data.size() - 3, 0), bitwiseCrc(data.data() + 3, data.size() - 3, 0));
    EXPECT_EQ(crc16Table(data.data() + 3, data.size() - 3, 0), bitwiseCrc(data.data() + 3, data.size() - 3, 0));
}

// The CRC of a front part, given as seed for the rest, must equal the CRC of the whole. Splits at
// 0 and at the full size leave one part empty, which works only because empty input returns its
// seed.
TEST(Crc16, ChainsThroughItsSeed) {
    const Bytes data = noise(4096 + 37, 3);
    const uint16_t whole = crc16(data.data(), data.size(), 0);
    for (size_t split : {size_t(0), size_t(1), size_t(15), size_t(16), size_t(17), size_t(2000), data.size()})
        EXPECT_EQ(crc16(data.data() + split, data.size() - split, crc16(data.data(), split, 0)), whole) << split;
}

// A 4 KiB image with recognisable bytes behind the headers, written to a
// temporary stream.
class WriteImage : public testing::Test {
protected:
    // Used for both the image and romBlockSize: a requested checksum range of 0xFFFFFFFF resolves
    // to romBlockSize, so the two must agree for that range to fit.
    static constexpr uint32_t kSize = 0x1000;
    BuildRequest s;
    RomImage image;
    std::optional<BuildState> state;  // of the last run()

    // Tests with case loops also call this directly to start afresh, because run() changes the
    // image and cases change the request. Zeroed dates and fixed noise keep checksums comparable
    // from one run to the next.
    void SetUp() override {
        s = BuildRequest{};
        s.romBlockSize = kSize;
        s.chZCrDate = true;
        image.data = noise(kSize, 11);
    }

    // Appends to the request's table, so a second call without SetUp() in between adds a second
    // token. The length has to match the size of the data.
    void addTokenForTest() {
        TokenEntry& e = s.tokenTable.entries[s.tokenTable.tokenCount++];
        e.type = fcc("chk1");
        e.length = 5;
        e.data = pattern(5);
    }

    // Finishes the image in a state of its own and writes it, as writeImage
    // does; returns what reached the stream and keeps the state.
    int run(Bytes& written, std::string& out) {
        std::FILE* f = std::tmpfile();
        EXPECT_NE(f, nullptr);
        CollectedDiagnostics diag;
        state.emplace(s, image);
        int status = finishImage(s, *state, diag);
        // Writing is tried only once finishing has succeeded, so a refused image leaves the stream
        // empty and written comes back with size 0.
        if (status == 0) status = writeFinishedImage(s, image, f, diag);
        out = diag.collected;
        // Seeking to the end gives the size; C also requires a repositioning such as this between
        // writing and reading the same stream.
        std::fseek(f, 0, SEEK_END);
        written.resize(size_t(std::ftell(f)));
        std::rewind(f);
        if (!written.empty()) {
            EXPECT_EQ(std::fread(written.data(), 1, written.size(), f), written.size());
        }
        std::fclose(f);
        return status;
    }
};

TEST_F(WriteImage, WritesHeadersBigEndianAndTheWholeImageOnce) {
    s.cardHeader.checksumValue = 0xBEEF;  // kept when there is no checksum
    // Copied before run(), which puts the headers into the first 512 bytes of the same image in
    // memory; everything behind them must come through unchanged.
    const Bytes body(image.data.begin() + 512, image.data.end());
    Bytes written;
    std::string out;
    ASSERT_EQ(run(written, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(written, image.data);
    ASSERT_EQ(written.size(), kSize);
    EXPECT_EQ(Bytes(written.begin() + 512, written.end()), body);

    // The expected header is assembled field by field: 12 + 4 + 64 + 2 + 4 = 86 bytes, which is
    // the 0x56 compared below.
    Bytes card;
    put32(card, 0x00003000);
    put32(card, 0);
    put32(card, 0xFEEDBEEF);
    put16(card, 5);
    put16(card, 0x0020);
    putText(card, "VornCard", 32);
    putText(card, "Vorn Computing", 32);
    put16(card, 1);
    put32(card, 0);  // creationDate under -chZCrDate
    EXPECT_EQ(Bytes(written.begin(), written.begin() + 0x56), card);
    // A range of zero means no checksum is made, so the field at 0x70 still holds the requested
    // 0xBEEF.
    EXPECT_EQ(get32(written, 0x6C), 0u);
    EXPECT_EQ(get16(written, 0x70), 0xBEEF);
    EXPECT_EQ(get32(written, 256), 0xFEEDFACE);
    EXPECT_EQ(get32(written, 256 + 0x28), 0u);
    EXPECT_EQ(get16(written, 256 + 0x60), 23);
}

TEST_F(WriteImage, StampsBothCreationDatesFromTheClock) {
    s.chZCrDate = false;
    // The clock is read on both sides of the run, so the stamp must fall between the readings even
    // if a second ticks over. Subtracting before from both sides keeps this true across a wrap:
    // before 0xFFFFFFFF, date 0 and after 1 compare as 1 <= 2.
    const uint32_t before = uint32_t(uint64_t(std::time(nullptr))) + 2082815970u;
    Bytes written;
    std::string out;
    ASSERT_EQ(run(written, out), 0);
    const uint32_t after = uint32_t(uint64_t(std::time(nullptr))) + 2082815970u;
    const uint32_t date = get32(written, 0x52);
    EXPECT_LE(uint32_t(date - before), uint32_t(after - before));  // modulo 2^32
    EXPECT_EQ(get32(written, 256 + 0x28), date);
    EXPECT_EQ(uint32_t(state->values.cardHeader.creationDate), date);
    EXPECT_EQ(uint32_t(state->values.storeHeader.creationDate), date);
    EXPECT_EQ(uint32_t(s.cardHeader.creationDate), 0u) << "the request stays as it was asked";
}

TEST_F(WriteImage, TheChecksumCoversExactlyItsRangeAroundItsOwnField) {
    struct Case {
        uint32_t requested;
        uint32_t covered;
    };
    // 0xFFFFFFFF asks for the whole block and must be stored as the resolved size. 114 is the
    // smallest range accepted, ending right behind the checksum field; 513 is odd and takes in one
    // byte past the headers.
    const Case cases[] = {{0xFFFFFFFF, kSize}, {kSize, kSize}, {0x800, 0x800}, {114, 114}, {513, 513}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requested);
        SetUp();
        s.cardHeader.checksumBytes = c.requested;
        // The area starts at offset 0xF00 and its 0x100 bytes end exactly at the image's end, so
        // only the ranges that reach kSize include it.
        s.cardHeader.readOnlyParmsOffset = 0x10C00F00;  // the token area takes part too
        s.tokenAreaMaxSize = 0x100;
        addTokenForTest();
        Bytes written;
        std::string out;
        ASSERT_EQ(run(written, out), 0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(uint32_t(state->values.cardHeader.checksumBytes), c.covered);
        EXPECT_EQ(uint32_t(s.cardHeader.checksumBytes), c.requested) << "the request stays as it was asked";
        EXPECT_EQ(get32(written, 0x6C), c.covered);
        // Recomputed from the bytes that reached the stream, so it matches only if headers, tokens
        // and the resolved range at 0x6C were in place before the checksum was taken.
        EXPECT_EQ(get16(written, 112), referenceChecksum(written, c.covered));
        EXPECT_EQ(uint16_t(state->values.cardHeader.checksumValue), 0);  // the template keeps its own value
    }
}

TEST_F(WriteImage, OnlyBytesInsideTheRangeChangeTheChecksum) {
    using Change = std::function<void(BuildRequest&, RomImage&)>;
    struct Case {
        const char* name;
        Change change;
        bool differs;
    };
    const Case cases[] = {
        {"checksum field (bytes 112-113)", [](BuildRequest& b, RomImage&) { b.cardHeader.checksumValue = 0x1234; },
         false},
        {"card name (byte 0x10)", [](BuildRequest& b, RomImage&) { b.cardHeader.name[0] = 'X'; }, true},
        {"byte 111", [](BuildRequest& b, RomImage&) { b.cardHeader.bigROMOffset ^= 0x1; }, true},
        {"byte 114", [](BuildRequest& b, RomImage&) { b.cardHeader.readWriteWorkingOffset ^= 0x01000000; }, true},
        {"byte 512", [](BuildRequest&, RomImage& i) { i.data[512] ^= 1; }, true},
        {"last byte of the range", [](BuildRequest&, RomImage& i) { i.data[0x7FF] ^= 1; }, true},
        {"first byte past the range", [](BuildRequest&, RomImage& i) { i.data[0x800] ^= 1; }, false},
        {"last byte of the image", [](BuildRequest&, RomImage& i) { i.data[kSize - 1] ^= 1; }, false},
    };
    // With this range 0x7FF is the last byte covered and 0x800 the first one left out.
    s.cardHeader.checksumBytes = 0x800;
    Bytes base;
    std::string out;
    ASSERT_EQ(run(base, out), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the same noise and request as the base run had, so the case's own change is the
        // only difference. Each change stays within one byte, and a CRC-16 detects every error
        // burst that short, so a covered change cannot go unnoticed by chance.
        SetUp();
        s.cardHeader.checksumBytes = 0x800;
        c.change(s, image);
        Bytes written;
        ASSERT_EQ(run(written, out), 0);
        EXPECT_EQ(get16(written, 112) != get16(base, 112), c.differs);
    }
}

TEST_F(WriteImage, RefusesBeforeWritingAnything) {
    char range[160];
    // Returns a string of its own, since all the cases share one buffer and the next call
    // overwrites it.
    auto rangeMessage = [&](uint32_t bytes) {
        std::snprintf(range, sizeof range,
                      "\nERROR: Checksum range 0x%08X is outside the ROM image (it must lie between 0x72 and the "
                      "image size 0x00001000)",
                      bytes);
        return std::string(range);
    };
    using Setup = std::function<void(BuildRequest&, RomImage&)>;
    struct Case {
        const char* name;
        Setup setup;
        std::string out;
    };
    const Case cases[] = {
        {"range of one byte", [](BuildRequest& b, RomImage&) { b.cardHeader.checksumBytes = 1; }, rangeMessage(1)},
        {"range ending inside the checksum field", [](BuildRequest& b, RomImage&) { b.cardHeader.checksumBytes = 113; },
         rangeMessage(113)},
        {"range one byte past the image", [](BuildRequest& b, RomImage&) { b.cardHeader.checksumBytes = kSize + 1; },
         rangeMessage(kSize + 1)},
        {"whole block larger than the image",
         [](BuildRequest& b, RomImage&) {
             // The range resolves to the block size, 0x2000, which lies past the 0x1000 bytes of
             // the image; the message names the resolved value and not 0xFFFFFFFF.
             b.cardHeader.checksumBytes = 0xFFFFFFFF;
             b.romBlockSize = kSize * 2;
         },
         rangeMessage(kSize * 2)},
        {"token area too small",
         [](BuildRequest& b, RomImage&) {
             // Offset 0xFF8 plus 8 bytes ends exactly at 0x1000, so the area itself lies inside
             // the image and only its capacity is at fault.
             b.cardHeader.readOnlyParmsOffset = 0x10C00FF8;
             b.tokenAreaMaxSize = 8;
             TokenEntry& e = b.tokenTable.entries[b.tokenTable.tokenCount++];
             e.type = fcc("abcd");
             e.length = 3;
             e.data = pattern(3);
         },
         "\nERROR: Size of read only ROM Token area not large enough for given ROM tokens"
         "\n  (the tokens need 14 bytes, the token area holds 8: remove tokens with -tokDel <type>, or create the "
         "image with a larger area, by -chRomTokens or -autoSize)"},
        {"image smaller than its headers", [](BuildRequest&, RomImage& i) { i.data.resize(511); },
         "\nERROR: The ROM image (0x000001FF bytes) is too small for its card and ROM store headers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.setup(s, image);
        Bytes written;
        std::string out;
        EXPECT_EQ(run(written, out), 1);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(written.empty());
    }
}

TEST_F(WriteImage, ReportsAShortWrite) {
    // On Linux this device opens normally but fails every write with "no space left", which gives
    // a write error without filling a disk.
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (!full) GTEST_SKIP() << "no /dev/full";
    s.outFile = "card.rom";
    CollectedDiagnostics diag;
    // The status is taken before the stream is closed: stdio may hold bytes back in its buffer,
    // and an error that surfaced only in fclose would not be reported here.
    const int status = writeImage(s, image, full, diag);
    const std::string& out = diag.collected;
    std::fclose(full);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "\nERROR: while writing to output file 'card.rom'\n  (No space left on device)");
}

}  // namespace
