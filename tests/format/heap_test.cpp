// The ROM heap: exact bytes of the header, chunks and terminator, and
// allocation from both ends of the free chunk.
#include <gtest/gtest.h>

#include "format/heap.h"
#include "support/quiet.h"
#include "fixtures/fixtures.h"

namespace {

// A 1000-byte heap at image offset 0 of a buffer with room to spare behind
// it, so that a write past the heap's end would show.
class HeapTest : public ::testing::Test {
protected:
    static constexpr uint32_t kSize = 1000;
    RomImage image;
    RomHeap heap;

    void SetUp() override {
        image.data.assign(kSize + 16, 0xAA);
        ASSERT_EQ(heapInit(image, heap, 0, kSize, quiet()), 0);
    }
    // The data position of a new chunk, or 0 when it was refused.
    uint32_t alloc(uint32_t length, uint8_t owner, bool fromTop, Diagnostics& diag = quiet()) {
        uint32_t data = 0;
        return heapAlloc(image, heap, length, owner, fromTop, data, diag) == 0 ? data : 0;
    }
    Bytes at(uint32_t pos, uint32_t n) const { return Bytes(image.data.begin() + pos, image.data.begin() + pos + n); }
    static Bytes freeHeader(uint32_t size, uint32_t termOffset) {
        Bytes b;
        put32(b, size);
        b[0] = 0x80;
        put32(b, termOffset);
        return b;
    }
    static Bytes usedHeader(uint32_t size, uint8_t adjust, uint8_t owner) {
        Bytes b;
        put32(b, size);
        b[0] = adjust;
        put8(b, uint8_t(0xF0 | owner));
        put8(b, 0), put8(b, 0), put8(b, 0);
        return b;
    }
    static Bytes heapHeader(uint32_t size, uint32_t firstFree) {
        Bytes b;
        put16(b, 0x4001);
        put32(b, size);
        put32(b, firstFree);
        putBytes(b, Bytes(6, 0));
        return b;
    }
};

TEST_F(HeapTest, EmptyHeapLayout) {
    EXPECT_EQ(at(0, 16), heapHeader(1000, 8));
    EXPECT_EQ(at(16, 8), freeHeader(1000 - 20, (1000 - 4 - 16) / 2));
    EXPECT_EQ(at(996, 4), Bytes(4, 0));
    EXPECT_EQ(at(1000, 16), Bytes(16, 0xAA));
    EXPECT_EQ(heap.freeChunk, 16u);
}

TEST_F(HeapTest, AllocateOddLengthFromBottom) {
    const uint32_t data = alloc(5, kOwnerData, false);
    EXPECT_EQ(data, 24u);
    EXPECT_EQ(at(16, 8), usedHeader(14, 1, 2));
    EXPECT_EQ(chunkDataSize(image, data), 5u);
    EXPECT_EQ(at(0, 16), heapHeader(1000, 15));
    EXPECT_EQ(at(30, 8), freeHeader(966, 483));
    EXPECT_EQ(heap.freeChunk, 30u);
}

TEST_F(HeapTest, AllocateFromTopLeavesFreeChunkInPlace) {
    const uint32_t data = alloc(6, kOwnerHeader, true);
    EXPECT_EQ(data, 990u);
    EXPECT_EQ(at(982, 8), usedHeader(14, 0, 1));
    EXPECT_EQ(at(0, 16), heapHeader(1000, 8));
    EXPECT_EQ(at(16, 8), freeHeader(966, 490));
    EXPECT_EQ(at(996, 4), Bytes(4, 0));
    EXPECT_EQ(chunkDataSize(image, data), 6u);
}

TEST_F(HeapTest, ZeroLengthChunkHoldsNoData) {
    const uint32_t data = alloc(0, kOwnerData, false);
    EXPECT_EQ(at(16, 8), usedHeader(8, 0, 2));
    EXPECT_EQ(chunkDataSize(image, data), 0u);
}

// Mixed allocations from both ends tile the heap without gaps: walking the
// chunks by their sizes from offset 16 reaches the terminator exactly.
TEST_F(HeapTest, ChunksTileTheHeap) {
    const uint32_t lengths[] = {7, 0, 12, 33, 1, 100};
    bool top = false;
    for (uint32_t n : lengths) {
        ASSERT_NE(alloc(n, kOwnerData, top), 0u);
        top = !top;
    }
    uint32_t pos = 16, chunks = 0, freeChunks = 0;
    while (pos < 996) {
        const uint32_t size = get32(image.data, pos) & 0xFFFFFF;
        ASSERT_GE(size, 8u);
        if (image.data[pos] == 0x80) {
            ++freeChunks;
            EXPECT_EQ(pos, 2 * get32(image.data, 6));
            EXPECT_EQ(get32(image.data, pos + 4), (996 - pos) / 2);
        }
        pos += size;
        ++chunks;
    }
    EXPECT_EQ(pos, 996u);
    EXPECT_EQ(chunks, 7u);
    EXPECT_EQ(freeChunks, 1u);
}

// The last fitting allocation leaves an 8-byte free chunk; then nothing fits.
// Lengths near 4 GiB must not wrap into a small chunk.
TEST_F(HeapTest, FullHeapAndHugeLengthsAreRefused) {
    const uint32_t available = 980 - 8;
    ASSERT_NE(alloc(available - 8, kOwnerData, false), 0u);
    EXPECT_EQ(at(heap.freeChunk, 8), freeHeader(8, 4));
    const Bytes before(image.data.begin(), image.data.end());
    for (uint32_t length : {0u, 1u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
        CollectedDiagnostics diag;
        EXPECT_EQ(alloc(length, kOwnerData, length & 1, diag), 0u) << length;
        EXPECT_EQ(diag.collected, "\nNo more space in ROM heap!");
    }
    EXPECT_EQ(image.data, before);
}

TEST(HeapInit, RefusesSizesItCannotDescribe) {
    struct Case {
        uint32_t imageSize, start, size;
        const char* out;
    } cases[] = {
        {0x1000100, 0, 0x1000000, "\nERROR: ROM heap of 16777216 bytes is too large (the limit is 16 MiB)"},
        {100, 0, 27, "\nERROR: ROM heap of 27 bytes is too small (at least 28 bytes are needed)"},
        {100, 80, 28, "\nERROR: ROM heap of 28 bytes at image offset 0x50 does not fit in the image (100 bytes)"},
    };
    for (const Case& c : cases) {
        RomImage image;
        image.data.assign(c.imageSize, 0);
        RomHeap heap;
        CollectedDiagnostics diag;
        EXPECT_EQ(heapInit(image, heap, c.start, c.size, diag), 1);
        EXPECT_EQ(diag.collected, c.out);
        EXPECT_FALSE(heap.active);
    }
    RomImage image;
    image.data.assign(0x1000000, 0);
    RomHeap heap;
    EXPECT_EQ(heapInit(image, heap, 0, 0xFFFFFF, quiet()), 0);
    EXPECT_EQ(get32(image.data, 16) & 0xFFFFFF, 0xFFFFFFu - 20);
}

}  // namespace
