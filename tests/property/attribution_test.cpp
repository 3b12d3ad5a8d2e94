// The attribution of every image byte to one region, over generated images:
// composed ones, where every database's share is known from where the
// composer put its chunks, and the same images damaged or cut short, or
// plain random bytes, where the regions must still add up to the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "format/attribution.h"
#include "format/headers.h"
#include "property/generator.h"
#include "property/image_generator.h"
#include "support/image_composer.h"

namespace {

constexpr int kAttributionCases = 40;

uint32_t region(RegionKind kind) { return uint32_t(kind); }

RomImage imageOf(const Bytes& bytes) {
    RomImage image;
    image.data = bytes;
    return image;
}

// The segments run from the first byte to the last without gap or overlap,
// each region's bytes are the sum of its segments, and the rest region
// matches whether everything was followed.
void expectPartition(const Attribution& a, size_t size) {
    uint64_t cursor = 0;
    std::vector<uint64_t> sums(a.regions.size(), 0);
    for (size_t i = 0; i < a.segments.size(); ++i) {
        const Segment& s = a.segments[i];
        ASSERT_EQ(s.start, cursor) << "segment " << i;
        ASSERT_GT(s.length, 0u) << "segment " << i;
        ASSERT_LT(s.region, a.regions.size()) << "segment " << i;
        if (i > 0) {
            EXPECT_NE(s.region, a.segments[i - 1].region) << "segment " << i;
        }
        cursor += s.length;
        sums[s.region] += s.length;
    }
    EXPECT_EQ(cursor, size);
    uint64_t total = 0;
    for (size_t r = 0; r < a.regions.size(); ++r) {
        EXPECT_EQ(a.regions[r].bytes, sums[r]) << "region " << r;
        EXPECT_EQ(a.regions[r].kind == RegionKind::database, r >= kFirstDatabaseRegion) << "region " << r;
        total += a.regions[r].bytes;
    }
    EXPECT_EQ(total, size);
    EXPECT_EQ(a.regions[region(a.followed ? RegionKind::unattributable : RegionKind::unclaimed)].bytes, 0u);
}

// What a chunk holds, read from its header as the composer wrote it.
uint32_t chunkSize(const Bytes& b, uint32_t dataPos) { return get32(b, dataPos - 8) & 0xFFFFFF; }
uint32_t padOf(const Bytes& b, uint32_t dataPos) { return b.at(dataPos - 8) & 0x0F; }

TEST(Attribution, EveryChunkOfAComposedImageGoesToItsOwner) {
    for (int seed = 0; seed < kAttributionCases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ComposedImageGenerator g(static_cast<unsigned>(seed));
        const ComposedImageGenerator::Case c = g.image();
        const Bytes& b = c.composed.bytes;
        const Attribution a = attributeImage(imageOf(b), c.outline);
        expectPartition(a, b.size());
        ASSERT_TRUE(a.followed);
        ASSERT_EQ(a.regions.size(), kFirstDatabaseRegion + c.databases);

        for (size_t i = 0; i < c.databases; ++i) {
            const ComposedImage::Database& db = c.composed.databases[i];
            std::vector<uint32_t> chunks = {db.headerPos};
            for (uint32_t pos : {db.secondListPos, db.appInfoPos, db.sortInfoPos})
                if (pos) chunks.push_back(pos);
            for (uint32_t pos : db.entryDataPos)
                if (pos) chunks.push_back(pos);
            uint64_t bytes = 0, overhead = 0;
            for (uint32_t pos : chunks) {
                bytes += chunkSize(b, pos);
                overhead += 8 + padOf(b, pos);
            }
            const Region& r = a.regions[kFirstDatabaseRegion + i];
            EXPECT_EQ(r.name, "DB " + std::to_string(i));
            EXPECT_EQ(r.bytes, bytes) << r.name;
            EXPECT_EQ(r.overhead, overhead) << r.name;
            EXPECT_EQ(r.entries, db.entryDataPos.size()) << r.name;
        }
        uint64_t directory = chunkSize(b, c.composed.directoryPos);
        if (c.composed.secondDirectoryPos) directory += chunkSize(b, c.composed.secondDirectoryPos);
        EXPECT_EQ(a.regions[region(RegionKind::directory)].bytes, directory);
        EXPECT_EQ(a.regions[region(RegionKind::freeSpace)].bytes, chunkSize(b, c.composed.freeChunkPos + 8));
        EXPECT_EQ(a.regions[region(RegionKind::cardHeader)].bytes, 256u);
        EXPECT_EQ(a.regions[region(RegionKind::storeHeader)].bytes, 256u);
        EXPECT_EQ(a.regions[region(RegionKind::ramBlockList)].bytes, 8u);
        EXPECT_EQ(a.regions[region(RegionKind::heapList)].bytes, 6u);
        EXPECT_EQ(a.regions[region(RegionKind::heapHeader)].bytes, 16u);
        EXPECT_EQ(a.regions[region(RegionKind::heapTerminator)].bytes, 4u);
        // The four zero bytes between the heap list and the heap.
        EXPECT_EQ(a.regions[region(RegionKind::unclaimed)].bytes, 4u);
        EXPECT_EQ(a.regions[region(RegionKind::tokens)].bytes + a.regions[region(RegionKind::tokenFree)].bytes,
                  c.outline.tokenAreaSize);
    }
}

// Whatever the bytes, the regions add up: damaged lists and chunks, images
// cut short, outlines that point anywhere, and plain random bytes.
TEST(Attribution, RegionsAddUpWhateverTheBytes) {
    for (int seed = 0; seed < kAttributionCases * 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ComposedImageGenerator g(static_cast<unsigned>(seed) + 1000);
        ComposedImageGenerator::Case c = g.image();
        Bytes b = c.composed.bytes;
        ImageOutline outline = c.outline;
        switch (seed % 5) {
        case 0:  // bytes of the heap overwritten at random
            for (uint32_t i = g.below(40) + 1; i > 0; --i) b[0x212 + g.below(uint32_t(b.size()) - 0x212)] = uint8_t(g.below(256));
            break;
        case 1:  // a pointer or count of the heap aimed elsewhere
            for (uint32_t i = g.below(6) + 1; i > 0; --i) {
                const uint32_t at = 0x212 + g.below(uint32_t(b.size()) - 0x216);
                set32(b, at, g.coin() ? kComposedBase + g.below(uint32_t(b.size()) + 64) : g.below(0x10000));
            }
            break;
        case 2:  // cut short
            b.resize(512 + g.below(uint32_t(b.size()) - 512));
            break;
        case 3:  // outline values anywhere, areas overlapping
            outline.blockListOffset = kComposedBase + g.below(uint32_t(b.size()) + 16);
            outline.numRAMBlocks = uint16_t(g.below(3));
            outline.heapListOffset = kComposedBase + g.below(uint32_t(b.size()) + 16);
            outline.tokenAreaOffset = kComposedBase + g.below(uint32_t(b.size()) + 16);
            outline.tokenAreaSize = g.below(uint32_t(b.size()));
            set16(b, 0x208, uint16_t(g.below(5)));  // heaps listed
            break;
        case 4:  // random bytes
            for (uint8_t& v : b) v = uint8_t(g.below(256));
            break;
        }
        const Attribution a = attributeImage(imageOf(b), outline);
        expectPartition(a, b.size());
    }
}

// Chains that loop are read once; a chunk two lists name goes to the first
// of them; a database that the directory names twice counts once.
TEST(Attribution, SharedAndLoopingListsAreReadOnce) {
    std::vector<DatabaseSpec> databases(3);
    for (int i = 0; i < 3; ++i) {
        databases[size_t(i)].name = "DB " + std::to_string(i);
        databases[size_t(i)].resources = {{fcc("code"), 1, pattern(size_t(10 + 10 * i))}};
    }
    ComposedImage composed = composeImage(standardCardHeader(), standardStoreHeader(), ImageLayout{}, databases);
    Bytes& bytes = composed.bytes;
    ImageOutline outline;
    outline.romBlockOffset = kComposedBase;
    outline.blockListOffset = kComposedBase + 0x200;
    outline.heapListOffset = kComposedBase + 0x208;
    outline.databaseDirID = composed.card(composed.directoryPos);
    const ComposedImage::Database &a = composed.databases[0], &b = composed.databases[1], &c = composed.databases[2];

    // a's record list continues into itself; b's resource names a's data;
    // the directory's third entry names a again instead of c.
    set32(bytes, a.headerPos + 72, composed.card(a.headerPos + 72));
    set32(bytes, b.headerPos + 78 + 6, composed.card(a.entryDataPos[0]));
    set32(bytes, composed.directoryPos + 6 + 8, composed.card(a.headerPos));
    const Attribution result = attributeImage(imageOf(bytes), outline);
    expectPartition(result, bytes.size());
    EXPECT_FALSE(result.followed);  // the loop
    ASSERT_EQ(result.regions.size(), kFirstDatabaseRegion + 2);
    const Region &first = result.regions[kFirstDatabaseRegion], &second = result.regions[kFirstDatabaseRegion + 1];
    EXPECT_EQ(first.name, "DB 0");
    EXPECT_EQ(first.bytes, chunkSize(bytes, a.headerPos) + chunkSize(bytes, a.entryDataPos[0]));
    EXPECT_EQ(first.entries, 1u);
    EXPECT_EQ(second.name, "DB 1");
    EXPECT_EQ(second.bytes, chunkSize(bytes, b.headerPos));
    // b's own data and all of c are named by nothing.
    EXPECT_EQ(result.regions[region(RegionKind::unattributable)].bytes,
              4 + chunkSize(bytes, b.entryDataPos[0]) + chunkSize(bytes, c.headerPos) +
                  chunkSize(bytes, c.entryDataPos[0]));
}

}  // namespace
