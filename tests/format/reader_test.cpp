// The reader: one damaged field at a time gives exactly one fault value, at
// the place of the damage, and reading never leaves the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "format/crc16.h"
#include "format/reader.h"
#include "support/image_composer.h"

namespace {

constexpr uint32_t kBlockBase = 0x10C00000;

ComposedImage sampleImage(bool tokens = false) {
    ImageLayout layout;
    CardHeader card = standardCardHeader();
    if (tokens) {
        layout.tokenAreaMaxSize = 0x100;
        card.readOnlyParmsOffset = kBlockBase + layout.romBlockSize - layout.tokenAreaMaxSize;
        layout.writeTokenArea = true;
        layout.tokens = {{fcc("tokn"), pattern(5), false}};
    }
    DatabaseSpec db;
    db.name = "Sample";
    db.resource = false;
    db.records = {{pattern(10)}, {pattern(3)}};
    return composeImage(card, standardStoreHeader(), layout, {db});
}

uint32_t heapListPos(const Bytes& b) {
    return get32(b, kCardHeaderSize + offsetof(RomStoreHeader, heapListOffset)) - kBlockBase;
}

struct FaultCase {
    const char* name;
    std::function<void(ComposedImage&)> damage;
    std::function<uint32_t(const ComposedImage&)> at;  // image position of the fault
    FaultKind kind;
    const char* what;  // empty: not compared
};

const FaultCase kFaultCases[] = {
    {"card signature", [](ComposedImage& c) { set32(c.bytes, 8, 0xFEEDBEEE); }, [](auto&) { return 8u; },
     FaultKind::cardSignature, "Invalid Card header"},
    {"header version", [](ComposedImage& c) { set16(c.bytes, 0x0C, 9); }, [](auto&) { return 0x0Cu; },
     FaultKind::hdrVersion, "Unsupported ROM image version (9)"},
    {"store signature", [](ComposedImage& c) { set32(c.bytes, 0x100, 0); }, [](auto&) { return 0x100u; },
     FaultKind::storeSignature, "Invalid ROM Store header"},
    {"two RAM blocks", [](ComposedImage& c) { set16(c.bytes, 0x56, 2); }, [](auto&) { return 0x56u; },
     FaultKind::tooManyRamBlocks, "Don't support cards with more than 1 RAM Block"},
    {"heap list outside", [](ComposedImage& c) { set32(c.bytes, 0x130, kBlockBase + 0x3FFF); },
     [](auto&) { return 0x130u; }, FaultKind::heapListOutside, "heap list at 0x10C03FFF lies outside the image"},
    {"heap list count one too many",
     [](ComposedImage& c) { set16(c.bytes, heapListPos(c.bytes), uint16_t(get16(c.bytes, heapListPos(c.bytes)) + 0x7FFF)); },
     [](auto&) { return 0x130u; }, FaultKind::heapListOutside, ""},
    {"heap one byte off",
     [](ComposedImage& c) { set32(c.bytes, heapListPos(c.bytes) + 2, c.card(c.heapPos) + 0x4000); },
     [](const ComposedImage& c) { return heapListPos(c.bytes) + 2; }, FaultKind::heapOutside,
     "heap at 0x10C04212 lies outside the image"},
    {"heap flags", [](ComposedImage& c) { set16(c.bytes, c.heapPos, 0x4002); },
     [](const ComposedImage& c) { return c.heapPos; }, FaultKind::heapFlags, "heapFlags are 0x4002, not 0x4001"},
    {"heap size too small", [](ComposedImage& c) { set32(c.bytes, c.heapPos + 2, 27); },
     [](const ComposedImage& c) { return c.heapPos + 2; }, FaultKind::heapSizeTooSmall, ""},
    {"heap size past the image", [](ComposedImage& c) { set32(c.bytes, c.heapPos + 2, 0x4000); },
     [](const ComposedImage& c) { return c.heapPos + 2; }, FaultKind::heapSizePastImage, ""},
    {"heap terminator", [](ComposedImage& c) { set32(c.bytes, c.heapPos + c.heapSize - 4, 1); },
     [](const ComposedImage& c) { return c.heapPos + c.heapSize - 4; }, FaultKind::heapTerminator, ""},
    {"chunk past the terminator", [](ComposedImage& c) { set32(c.bytes, c.heapPos + 16, 0x00FFFFF0); },
     [](const ComposedImage& c) { return c.heapPos + 16; }, FaultKind::chunkPastTerminator, ""},
    {"chunk below a header", [](ComposedImage& c) { set32(c.bytes, c.heapPos + 16, 4); },
     [](const ComposedImage& c) { return c.heapPos + 16; }, FaultKind::chunkBelowHeaderSize,
     "chunkSize 0x4 is below 8, the size of a chunk header"},
    {"chunk owner mark", [](ComposedImage& c) { c.bytes[c.heapPos + 20] = 0xF5; },
     [](const ComposedImage& c) { return c.heapPos + 20; }, FaultKind::chunkOwnerMark,
     "chunk header byte 4 is 0xF5, not 0xF1 or 0xF2"},
    {"chunk low bytes", [](ComposedImage& c) { c.bytes[c.heapPos + 23] = 1; },
     [](const ComposedImage& c) { return c.heapPos + 21; }, FaultKind::chunkLowBytes, ""},
    {"directory outside", [](ComposedImage& c) { set32(c.bytes, 0x13C, kBlockBase + 0x3FFE); },
     [](auto&) { return 0x13Cu; }, FaultKind::listOutside, "database directory at 0x10C03FFE lies outside the image"},
    {"directory loops", [](ComposedImage& c) { set32(c.bytes, c.directoryPos, c.card(c.directoryPos)); },
     [](const ComposedImage& c) { return c.directoryPos; }, FaultKind::listLoop, ""},
    {"database header outside", [](ComposedImage& c) { set32(c.bytes, c.directoryPos + 6, kBlockBase + 0x3FC0); },
     [](const ComposedImage& c) { return c.directoryPos + 6; }, FaultKind::databaseHeaderOutside,
     "database header at 0x10C03FC0 lies outside the image"},
    {"record list count", [](ComposedImage& c) { set16(c.bytes, c.databases[0].headerPos + 72 + 4, 0xFFFF); },
     [](const ComposedImage& c) { return c.databases[0].headerPos + 72; }, FaultKind::listOutside, ""},
    {"token area outside", [](ComposedImage& c) { set32(c.bytes, 0x64, kBlockBase + 0x4001); },
     [](auto&) { return 0x64u; }, FaultKind::tokenAreaOutside, "ROM token area lies outside the image"},
    {"token records cut", [](ComposedImage& c) { set32(c.bytes, 0x64, kBlockBase + 0x4000 - 3); },
     [](auto&) { return 0x4000u - 3; }, FaultKind::tokenNoEndMarker, ""},
};

TEST(Reader, SoundImageHasNoFault) {
    const ComposedImage image = sampleImage(true);
    const Rom rom = readRom(image.bytes);
    EXPECT_TRUE(rom.faults.empty()) << rom.what(rom.faults.front());
    ASSERT_EQ(rom.databases.size(), 1u);
    EXPECT_EQ(rom.databases[0].name, "Sample");
    ASSERT_EQ(rom.tokens.tokens.size(), 1u);
    EXPECT_EQ(rom.tokens.end, TokenRecord::terminator);
}

TEST(Reader, EachDamagedFieldGivesItsFault) {
    for (const FaultCase& c : kFaultCases) {
        SCOPED_TRACE(c.name);
        ComposedImage image = sampleImage();
        c.damage(image);
        const Rom rom = readRom(image.bytes);
        ASSERT_FALSE(rom.faults.empty());
        const Fault& fault = rom.faults.front();
        EXPECT_EQ(fault.kind, c.kind);
        EXPECT_EQ(fault.at, kBlockBase + c.at(image));
        if (*c.what) {
            EXPECT_EQ(rom.what(fault), c.what);
        }
        EXPECT_EQ(rom.faults.size(), 1u) << rom.what(rom.faults.back());
    }
}

// Faults found in one reading each keep their own text, whatever was
// recorded before and after them.
TEST(Reader, FaultsOfOneReadingKeepTheirTexts) {
    const std::string_view damaged[] = {"chunk owner mark", "directory outside", "token area outside"};
    ComposedImage image = sampleImage(true);
    std::vector<const FaultCase*> cases;
    for (const FaultCase& c : kFaultCases)
        if (std::find(std::begin(damaged), std::end(damaged), c.name) != std::end(damaged)) cases.push_back(&c);
    ASSERT_EQ(cases.size(), std::size(damaged));
    for (const FaultCase* c : cases) c->damage(image);
    const Rom rom = readRom(image.bytes);
    for (const FaultCase* c : cases) {
        SCOPED_TRACE(c->name);
        const auto fault = std::find_if(rom.faults.begin(), rom.faults.end(),
                                        [&](const Fault& f) { return f.kind == c->kind; });
        ASSERT_NE(fault, rom.faults.end());
        EXPECT_EQ(rom.what(*fault), c->what);
    }
}

// Every truncation of a sound image reads without leaving the bytes (the
// sanitizer build checks); one shorter than both headers gives one fault.
TEST(Reader, TruncatedImages) {
    const ComposedImage image = sampleImage(true);
    for (size_t length = 0; length <= image.bytes.size(); length += 7) {
        const Rom rom = readRom(std::span<const uint8_t>(image.bytes.data(), length));
        if (length < kHeadersSize) {
            ASSERT_EQ(rom.faults.size(), 1u);
            EXPECT_EQ(rom.faults[0].kind, FaultKind::imageTooSmall);
            EXPECT_EQ(rom.refusal(), &rom.faults[0]);
        }
    }
}

TEST(Reader, BlocksAreCheckedSpans) {
    const ComposedImage image = sampleImage();
    const Rom rom = readRom(image.bytes);
    ASSERT_EQ(rom.entries.size(), 2u);
    const Block block = rom.block(rom.entries[0].dataID);
    EXPECT_EQ(block.fault, Block::none);
    EXPECT_EQ(Bytes(rom.bytesOf(block).begin(), rom.bytesOf(block).end()), pattern(10));
    EXPECT_EQ(rom.block(kBlockBase + 0x4001).fault, Block::outside);
    EXPECT_EQ(rom.block(kBlockBase + 4).fault, Block::outside);
}

// A chain that joins a list another chain read first: the list is looked up
// by its header, and its entries read under the joining chain's entry size.
// A list that no chain reached is read where it is asked for.
TEST(Reader, ListsAreFoundByTheirHeaders) {
    std::vector<DatabaseSpec> databases(2);
    databases[0].name = "A";
    databases[1].name = "B";
    for (DatabaseSpec& db : databases) {
        db.resource = false;
        db.records = {{pattern(4)}};
    }
    ImageLayout layout;
    layout.directorySplitAt = 1;
    ComposedImage image = composeImage(standardCardHeader(), standardStoreHeader(), layout, databases);
    const uint32_t secondDirectory = image.secondDirectoryPos;
    set32(image.bytes, image.databases[0].headerPos + kDatabaseHeaderSize, image.card(secondDirectory));
    const Rom rom = readRom(image.bytes);

    ASSERT_EQ(rom.databases.size(), 2u);
    EXPECT_EQ(rom.databases[0].records.end.kind, ChainEnd::joins);
    const RecordList joined = rom.listAt(image.card(secondDirectory));
    EXPECT_TRUE(joined.directory);
    EXPECT_EQ(joined.header.pos, secondDirectory);
    EXPECT_EQ(joined.count, 1u);
    const CardOffset databaseID = image.card(image.databases[1].headerPos);
    EXPECT_EQ(rom.idAt(joined, 0, kDirectoryEntrySize), databaseID);
    EXPECT_EQ(rom.idAt(joined, 0, kRecordEntrySize), databaseID);  // a record entry's dataID comes first
    EXPECT_EQ(rom.idAt(joined, 0, kResourceEntrySize), get32(image.bytes, joined.entriesPos + 6));

    // The heap's first chunk header, read as a list nobody names.
    const RecordList unread = rom.listAt(image.card(image.heapPos + kHeapHeaderSize));
    EXPECT_TRUE(unread.header.inside);
    EXPECT_EQ(unread.entrySize, 0u);
    EXPECT_EQ(unread.count, get16(image.bytes, image.heapPos + kHeapHeaderSize + kListCountField));
    EXPECT_EQ(unread.next, get32(image.bytes, image.heapPos + kHeapHeaderSize));
    EXPECT_FALSE(rom.listAt(kBlockBase + uint32_t(image.bytes.size()) - 5).header.inside);
}

// Where a heap's walk ends, with the size the header there gives.
TEST(Reader, WalkEndKeepsTheSizeThatStoppedIt) {
    const struct {
        uint32_t size;
        WalkEnd end;
    } cases[] = {{4, WalkEnd::belowHeaderSize}, {0x00FFFFF0, WalkEnd::pastTerminator}};
    for (const auto& c : cases) {
        ComposedImage image = sampleImage();
        set32(image.bytes, image.heapPos + kHeapHeaderSize, c.size);
        const Rom rom = readRom(image.bytes);
        ASSERT_EQ(rom.heaps.size(), 1u);
        EXPECT_EQ(rom.heaps[0].walkEnd, c.end);
        EXPECT_EQ(rom.heaps[0].walkStop, image.heapPos + kHeapHeaderSize);
        EXPECT_EQ(rom.heaps[0].walkStopSize, c.size);
    }
}

// The chunk header that firstFree names is read where it lies, and not at
// all when it would leave the heap.
TEST(Reader, FirstFreeChunk) {
    ComposedImage image = sampleImage();
    const Rom sound = readRom(image.bytes);
    ASSERT_TRUE(sound.heaps.at(0).firstFreeChunk);
    EXPECT_EQ(sound.heaps[0].firstFreeChunk->pos, image.freeChunkPos);
    EXPECT_TRUE(sound.heaps[0].firstFreeChunk->isFree());
    EXPECT_EQ(sound.heaps[0].firstFreeChunk->size, image.heapPos + image.heapSize - 4 - image.freeChunkPos);

    set32(image.bytes, image.heapPos + 6, (image.heapSize - 6) / 2);  // 6 bytes before the heap's end
    EXPECT_FALSE(readRom(image.bytes).heaps.at(0).firstFreeChunk);
}

// Below header version 2 token records are facts only when the scope asks.
TEST(Reader, TokensAtAnyVersion) {
    ComposedImage image = sampleImage(true);
    set16(image.bytes, 0x0C, 1);
    EXPECT_TRUE(readRom(image.bytes).tokens.tokens.empty());
    ReadScope scope;
    scope.tokensAtAnyVersion = true;
    const Rom rom = readRom(image.bytes, scope);
    ASSERT_EQ(rom.tokens.tokens.size(), 1u);
    EXPECT_EQ(rom.tokens.tokens[0].type, fcc("tokn"));
    EXPECT_EQ(rom.tokens.end, TokenRecord::terminator);
}

// A database whose chain joins lists another database read first walks on
// through them with its own entry size, and meets a loop as a walk of its
// chain alone would.
TEST(Reader, DatabaseListsFollowAJoin) {
    ImageLayout layout;
    layout.secondListFrom = {1, -1};
    DatabaseSpec first;
    first.name = "First";
    first.resource = false;
    first.records = {{pattern(4)}, {pattern(6)}};
    DatabaseSpec second = first;
    second.name = "Second";
    second.records = {{pattern(8)}};
    ComposedImage image = composeImage(standardCardHeader(), standardStoreHeader(), layout, {first, second});
    const uint32_t secondList = image.databases[0].secondListPos;
    const uint32_t ownList = image.databases[1].headerPos + kDatabaseHeaderSize;
    set32(image.bytes, ownList, image.card(secondList));

    const Rom joined = readRom(image.bytes);
    ASSERT_EQ(joined.databases.size(), 2u);
    EXPECT_EQ(joined.databases[1].records.end.kind, ChainEnd::joins);
    const DatabaseLists lists = databaseLists(joined, joined.databases[1]);
    EXPECT_EQ(lists.end, ChainEnd::end);
    ASSERT_EQ(lists.lists.size(), 2u);
    EXPECT_EQ(lists.lists[0].header, ownList);
    EXPECT_EQ(lists.lists[1].header, secondList);
    ASSERT_EQ(lists.lists[1].entries.size(), 1u);
    EXPECT_EQ(lists.lists[1].entries[0].dataID, image.card(image.databases[0].entryDataPos[1]));

    // The first database's chain now runs on into the second's list and back.
    set32(image.bytes, secondList, image.card(ownList));
    const Rom looped = readRom(image.bytes);
    const DatabaseLists loop = databaseLists(looped, looped.databases[1]);
    EXPECT_EQ(loop.end, ChainEnd::loop);
    EXPECT_EQ(loop.at, image.card(ownList));
    ASSERT_EQ(loop.lists.size(), 2u);
    EXPECT_EQ(loop.lists[1].header, secondList);
}

// Where the token records end and the pointer data starts is measured in
// every header version; only from version 2 on are the records taken as
// tokens. The sample's area of 0x100 bytes ends the image.
TEST(Reader, TokenRecordsAreMeasuredInEveryVersion) {
    constexpr uint32_t kArea = 0x4000 - 0x100;
    for (const uint16_t version : {1, 2, 5}) {
        SCOPED_TRACE("hdrVersion " + std::to_string(version));
        ComposedImage image = sampleImage(true);
        set16(image.bytes, offsetof(CardHeader, hdrVersion), version);
        const Rom rom = readRom(image.bytes);
        EXPECT_TRUE(rom.faults.empty());
        const TokenFacts& tokens = rom.tokens;
        ASSERT_TRUE(tokens.present);
        EXPECT_EQ(tokens.tokens.size(), version >= 2 ? 1u : 0u);
        // "tokn", its length, 5 bytes and a pad byte, then the terminator;
        // no pointer data, so the fill runs to the end.
        EXPECT_EQ(tokens.recordsEnd(), kArea + 6 + 6 + 4);
        EXPECT_EQ(tokens.dataStart(), 0x4000u);
        EXPECT_EQ(tokens.areaEnd(), 0x4000u);
    }
}

// A token area that the run places is taken as given, cut at the image's
// end, whatever the card header names; its records end inside it.
TEST(Reader, TokenAreaPlacedByTheRun) {
    struct Case {
        const char* name;
        TokenPlacement given;
        bool present, inside;
        uint32_t start, size;
        TokenRecord::Kind end;
    };
    const Case cases[] = {
        {"cut at the image's end", {kBlockBase + 0x3F00, 0x200}, true, true, 0x3F00, 0x100, TokenRecord::terminator},
        {"records cut by the area", {kBlockBase + 0x3F00, 8}, true, true, 0x3F00, 8, TokenRecord::cut},
        {"outside the image", {kBlockBase + 0x4000, 0x10}, true, false, 0x4000, 0, TokenRecord::noType},
        {"size 0", {kBlockBase + 0x3F00, 0}, false, false, 0, 0, TokenRecord::noType},
    };
    const ComposedImage image = sampleImage(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReadScope scope;
        scope.tokenArea = c.given;
        const Rom rom = readRom(image.bytes, scope);
        const TokenFacts& tokens = rom.tokens;
        EXPECT_EQ(tokens.present, c.present);
        EXPECT_EQ(tokens.start.inside, c.inside);
        if (c.inside) {
            EXPECT_EQ(tokens.start.pos, c.start);
        }
        EXPECT_EQ(tokens.size, c.size);
        EXPECT_EQ(tokens.end, c.end);
        if (c.end == TokenRecord::cut) {
            EXPECT_EQ(tokens.recordsEnd(), c.start + c.size);
            ASSERT_FALSE(rom.faults.empty());
            EXPECT_EQ(rom.faults.back().kind, FaultKind::tokenNoEndMarker);
        }
    }
}

}  // namespace

// The image checksum the reader takes in step with the chunk walk, when
// asked, is the one imageChecksum gives, wherever the range ends and however
// far the walk goes; the image spans several of its blocks, and its chunks
// lie in all of them. None when the range is not one the card header can
// name, or when the scope does not ask.
TEST(Reader, ChecksumTakenWithTheWalk) {
    ImageLayout layout;
    layout.romBlockSize = 0x60000;
    DatabaseSpec db;
    db.name = "Wide";
    db.resource = false;
    for (uint8_t i = 0; i < 12; ++i) db.records.push_back({pattern(20001, i)});
    const ComposedImage sound = composeImage(standardCardHeader(), standardStoreHeader(), layout, {db});
    const uint32_t size = uint32_t(sound.bytes.size());
    ASSERT_GT(sound.databases.at(0).entryDataPos.back(), 3 * ImageChecksum::kBlock);
    constexpr uint32_t kChecksumBytesField = offsetof(CardHeader, checksumBytes);

    const struct {
        const char* name;
        std::function<uint32_t(const ComposedImage&)> range;
        std::function<void(ComposedImage&)> damage;
        bool heaps;  // the scope reads heaps and databases
        bool taken;
    } cases[] = {
        {"the whole image", [&](auto&) { return size; }, [](auto&) {}, true, true},
        {"inside a chunk's data", [](const ComposedImage& c) { return c.databases[0].entryDataPos[7] + 11; },
         [](auto&) {}, true, true},
        {"inside the heap header", [](const ComposedImage& c) { return c.heapPos + 5; }, [](auto&) {}, true, true},
        {"the least range", [](auto&) { return kChecksumRangeMin; }, [](auto&) {}, true, true},
        {"the walk stops at the first chunk", [&](auto&) { return size; },
         [](ComposedImage& c) { set32(c.bytes, c.heapPos + kHeapHeaderSize, 4); }, true, true},
        {"the walk stops in the middle", [&](auto&) { return size; },
         [](ComposedImage& c) { set32(c.bytes, c.databases[0].entryDataPos[6] - kChunkHeaderSize, 0x00FFFFF0); },
         true, true},
        {"the heap list outside", [&](auto&) { return size; },
         [](ComposedImage& c) { set32(c.bytes, 0x130, kBlockBase + 0x7FFFF); }, true, true},
        {"no heaps read", [&](auto&) { return size; }, [](auto&) {}, false, true},
        {"no range", [](auto&) { return 0u; }, [](auto&) {}, true, false},
        {"below the least range", [](auto&) { return kChecksumRangeMin - 1; }, [](auto&) {}, true, false},
        {"past the image", [&](auto&) { return size + 1; }, [](auto&) {}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComposedImage image = sound;
        c.damage(image);
        const uint32_t range = c.range(image);
        set32(image.bytes, kChecksumBytesField, range);
        ReadScope scope;
        scope.checksum = true;
        scope.heapsAndDatabases = c.heaps;
        const Rom rom = readRom(image.bytes, scope);
        ASSERT_EQ(rom.checksum.has_value(), c.taken);
        if (c.taken) {
            EXPECT_EQ(*rom.checksum, imageChecksum(image.bytes.data(), range));
        }
        EXPECT_FALSE(readRom(image.bytes).checksum);
    }
}
