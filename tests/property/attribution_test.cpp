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
#include "support/image_composer.h"

namespace {

constexpr int kCases = 40;
constexpr uint32_t kBase = 0x10C00000;

uint32_t region(RegionKind kind) { return uint32_t(kind); }

class ImageGenerator : public RandomSource {
public:
    using RandomSource::RandomSource;

    DatabaseSpec database(int index) {
        DatabaseSpec d;
        d.name = "DB " + std::to_string(index);
        d.resource = coin();
        d.type = coin() ? fcc("appl") : fcc("data");
        if (coin()) d.appInfo = bytes(30);
        if (coin()) d.sortInfo = bytes(30);
        const uint32_t entries = below(9);
        for (uint32_t i = 0; i < entries; ++i) {
            if (d.resource)
                d.resources.push_back({fcc("code"), uint16_t(i), bytes(60)});
            else
                d.records.push_back({bytes(60)});
        }
        return d;
    }

    // An image as -op create lays one out, in one of its shapes.
    struct Case {
        ComposedImage composed;
        ImageOutline outline;
        size_t databases = 0;
    };
    Case image() {
        ImageLayout layout;
        layout.romBlockSize = 0x4000;
        layout.romAtEnd = coin();
        CardHeader card = standardCardHeader();
        if (coin()) {
            layout.tokenAreaMaxSize = 0x100;
            card.readOnlyParmsOffset = kBase + layout.romBlockSize - layout.tokenAreaMaxSize;
            layout.writeTokenArea = true;
            for (uint32_t i = below(4); i > 0; --i) layout.tokens.push_back({fcc("tokn"), bytes(20), coin()});
        }
        const int count = int(below(12));
        std::vector<DatabaseSpec> databases;
        for (int i = 0; i < count; ++i) databases.push_back(database(i));
        if (count > 1 && coin()) layout.directorySplitAt = int(below(uint32_t(count)));
        for (int i = 0; i < count; ++i) layout.secondListFrom.push_back(coin() ? int(below(5)) : -1);

        Case c;
        c.composed = composeImage(card, standardStoreHeader(), layout, databases);
        const Bytes& b = c.composed.bytes;
        c.outline.romBlockOffset = kBase;
        c.outline.blockListOffset = get32(b, offsetof(CardHeader, blockListOffset));
        c.outline.numRAMBlocks = get16(b, offsetof(CardHeader, numRAMBlocks));
        c.outline.heapListOffset = get32(b, kCardHeaderSize + offsetof(RomStoreHeader, heapListOffset));
        c.outline.databaseDirID = get32(b, kCardHeaderSize + offsetof(RomStoreHeader, databaseDirID));
        if (layout.tokenAreaMaxSize) {
            c.outline.tokenAreaOffset = card.readOnlyParmsOffset;
            c.outline.tokenAreaSize = layout.tokenAreaMaxSize;
        }
        c.databases = databases.size();
        return c;
    }
};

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
    for (int seed = 0; seed < kCases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ImageGenerator g(static_cast<unsigned>(seed));
        const ImageGenerator::Case c = g.image();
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
    for (int seed = 0; seed < kCases * 10; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ImageGenerator g(static_cast<unsigned>(seed) + 1000);
        ImageGenerator::Case c = g.image();
        Bytes b = c.composed.bytes;
        ImageOutline outline = c.outline;
        switch (seed % 5) {
        case 0:  // bytes of the heap overwritten at random
            for (uint32_t i = g.below(40) + 1; i > 0; --i) b[0x212 + g.below(uint32_t(b.size()) - 0x212)] = uint8_t(g.below(256));
            break;
        case 1:  // a pointer or count of the heap aimed elsewhere
            for (uint32_t i = g.below(6) + 1; i > 0; --i) {
                const uint32_t at = 0x212 + g.below(uint32_t(b.size()) - 0x216);
                set32(b, at, g.coin() ? kBase + g.below(uint32_t(b.size()) + 64) : g.below(0x10000));
            }
            break;
        case 2:  // cut short
            b.resize(512 + g.below(uint32_t(b.size()) - 512));
            break;
        case 3:  // outline values anywhere, areas overlapping
            outline.blockListOffset = kBase + g.below(uint32_t(b.size()) + 16);
            outline.numRAMBlocks = uint16_t(g.below(3));
            outline.heapListOffset = kBase + g.below(uint32_t(b.size()) + 16);
            outline.tokenAreaOffset = kBase + g.below(uint32_t(b.size()) + 16);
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
    outline.romBlockOffset = kBase;
    outline.blockListOffset = kBase + 0x200;
    outline.heapListOffset = kBase + 0x208;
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
