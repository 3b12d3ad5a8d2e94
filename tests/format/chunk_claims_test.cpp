// The table of claims on heap chunks: every name the directory and the
// databases give to data, in claim order, each pointing back at the field
// that names it; and the names that cannot be followed.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <span>
#include <tuple>
#include <vector>

#include "format/chunk_claims.h"
#include "format/reader.h"
#include "support/image_composer.h"

namespace {

constexpr uint32_t kBase = 0x10C00000;

// Two databases listed in two directory lists; the first with application
// and sort info and its records continued in a second list.
ComposedImage twoDatabases() {
    DatabaseSpec records;
    records.name = "Records";
    records.type = fcc("DATA");
    records.resource = false;
    records.appInfo = pattern(12);
    records.sortInfo = pattern(6);
    records.records = {{pattern(10)}, {pattern(3)}, {pattern(7)}};
    DatabaseSpec resources;
    resources.name = "Resources";
    resources.type = fcc("appl");
    resources.resource = true;
    resources.resources = {{fcc("code"), 1, pattern(20)}};
    ImageLayout layout;
    layout.directorySplitAt = 1;
    layout.secondListFrom = {1, -1};
    return composeImage(standardCardHeader(), standardStoreHeader(), layout, {records, resources});
}

using Expected = std::tuple<uint32_t, int32_t, ChunkClaim::Kind>;  // data, database, kind

TEST(ChunkClaims, EveryNameInClaimOrderPointsBackAtItsField) {
    const ComposedImage image = twoDatabases();
    const auto& [records, resources] = std::tie(image.databases[0], image.databases[1]);
    ASSERT_NE(image.secondDirectoryPos, 0u);
    ASSERT_NE(records.secondListPos, 0u);
    std::vector<Expected> expected = {
        {image.directoryPos, ChunkClaim::kDirectory, ChunkClaim::directoryList},
        {image.secondDirectoryPos, ChunkClaim::kDirectory, ChunkClaim::directoryList},
        {records.headerPos, 0, ChunkClaim::databaseHeader},
        {records.appInfoPos, 0, ChunkClaim::appInfo},
        {records.sortInfoPos, 0, ChunkClaim::sortInfo},
        {records.entryDataPos[0], 0, ChunkClaim::entryData},
        {records.secondListPos, 0, ChunkClaim::recordList},
        {records.entryDataPos[1], 0, ChunkClaim::entryData},
        {records.entryDataPos[2], 0, ChunkClaim::entryData},
        {resources.headerPos, 1, ChunkClaim::databaseHeader},
        {resources.entryDataPos[0], 1, ChunkClaim::entryData},
    };
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Expected& a, const Expected& b) { return std::get<0>(a) < std::get<0>(b); });

    const Rom rom = readRom(image.bytes);
    const ChunkClaims claims(rom);
    EXPECT_TRUE(claims.complete());
    ASSERT_EQ(claims.size(), expected.size());
    for (size_t i = 0; i < claims.size(); ++i) {
        SCOPED_TRACE("claim " + std::to_string(i));
        const ChunkClaim claim = claims[i];
        EXPECT_EQ(Expected(claim.dataPos, claim.database, claim.kind), expected[i]);
        EXPECT_EQ(get32(image.bytes, claim.namedAt), image.card(claim.dataPos));
    }
}

// A name that cannot be followed leaves the table incomplete; the names that
// can are still there, and data two databases name is claimed by the first.
TEST(ChunkClaims, NamesThatCannotBeFollowed) {
    struct Case {
        const char* name;
        std::function<void(ComposedImage&)> damage;
        bool complete;
        size_t claims;  // of the 11 of the sound image
    };
    const Case cases[] = {
        {"entry data outside", [](ComposedImage& c) { set32(c.bytes, c.databases[1].headerPos + 72 + 6 + 6, kBase + 0x4000); },
         false, 10},
        {"database header outside", [](ComposedImage& c) { set32(c.bytes, c.secondDirectoryPos + 6, kBase + 0x4000); },
         false, 9},
        {"record list loops",
         [](ComposedImage& c) { set32(c.bytes, c.databases[0].secondListPos, c.card(c.databases[0].headerPos + 72)); },
         false, 11},
        {"record list joins the directory",
         [](ComposedImage& c) { set32(c.bytes, c.databases[1].headerPos + 72, c.card(c.directoryPos)); }, false, 11},
        {"two databases name the same data",
         [](ComposedImage& c) { set32(c.bytes, c.databases[1].headerPos + 72 + 6 + 6, c.card(c.databases[0].appInfoPos)); },
         true, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposedImage image = twoDatabases();
        c.damage(image);
        const Rom rom = readRom(image.bytes);
        const ChunkClaims claims(rom);
        EXPECT_EQ(claims.complete(), c.complete);
        EXPECT_EQ(claims.size(), c.claims);
        ClaimCursor cursor(claims);
        const size_t first = cursor.claimOn(image.databases[0].appInfoPos);
        ASSERT_NE(first, ClaimCursor::npos);
        EXPECT_EQ(claims[first].database, 0);
        EXPECT_EQ(claims[first].kind, ChunkClaim::appInfo);
    }
}

// The cursor gives the first claim on each chunk's data and tells the claims
// it passed over, which name no chunk's data, and those left behind the last.
TEST(ChunkClaims, CursorPassesOverStrayClaims) {
    const ComposedImage image = twoDatabases();
    const Rom rom = readRom(image.bytes);
    const ChunkClaims claims(rom);
    std::vector<uint32_t> dataStarts;
    for (const Chunk& chunk : rom.heaps.at(0).chunks)
        if (!chunk.isFree()) dataStarts.push_back(chunk.dataPos());
    ClaimCursor every(claims);
    for (const uint32_t data : dataStarts) EXPECT_NE(every.claimOn(data), ClaimCursor::npos);
    EXPECT_FALSE(every.strayClaims());

    ClaimCursor skipping(claims);
    EXPECT_EQ(skipping.claimOn(dataStarts.at(1) + 2), ClaimCursor::npos);
    EXPECT_TRUE(skipping.strayClaims());
    ClaimCursor stopping(claims);
    EXPECT_NE(stopping.claimOn(dataStarts.at(0)), ClaimCursor::npos);
    EXPECT_TRUE(stopping.strayClaims());
}

// The table is sorted a digit of the data position at a time: positions
// that differ only in their low, middle or high digits (past 16 MiB a third
// digit), and equal ones, which stay in claim order. The facts are made by
// hand over an image of 48 MiB whose bytes the table never reads.
TEST(ChunkClaims, SortedByPositionAtEveryDigit) {
    const size_t imageSize = size_t(48) << 20;
    const std::unique_ptr<uint8_t[]> bytes(new uint8_t[imageSize]);
    const uint32_t positions[] = {0x02ABCDEF, 0x01000008, 0x00FFFFF8, 0x02ABCDEF, 0x00000010, 0x02000FFF,
                                  0x00001000, 0x02ABC000, 0x00FFFFF8, 0x02FFFFFE, 0x00000FFF, 0x01000000};
    Rom rom;
    rom.bytes = std::span<const uint8_t>(bytes.get(), imageSize);
    RecordList list;
    list.header = {0x100, 0x100, true};
    list.entrySize = kRecordEntrySize;
    list.count = uint16_t(std::size(positions));
    list.entriesPos = 0x100 + kRecordListHeaderSize;
    rom.lists.push_back(list);
    Database database;
    database.header = {0x100 - kDatabaseHeaderSize, 0x100 - kDatabaseHeaderSize, true};
    database.records.lists = {0};
    rom.databases.push_back(database);
    std::vector<std::pair<uint32_t, uint32_t>> expected = {{database.header.pos, 0}};  // data, naming field
    for (uint32_t i = 0; i < std::size(positions); ++i) {
        Entry entry;
        entry.pos = list.entriesPos + i * kRecordEntrySize;
        entry.dataID = positions[i];
        rom.entries.push_back(entry);
        expected.emplace_back(positions[i], entry.pos + dataIDField(false));
    }
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    const ChunkClaims claims(rom);
    ASSERT_EQ(claims.size(), expected.size());
    for (size_t i = 0; i < claims.size(); ++i) {
        SCOPED_TRACE("claim " + std::to_string(i));
        EXPECT_EQ(claims[i].dataPos, expected[i].first);
        EXPECT_EQ(claims[i].namedAt, expected[i].second);
    }
}

}  // namespace
