// Every image the generator composes reads back with no fault and with the
// facts that built it: databases, their names, kinds and entries, tokens.
#include <gtest/gtest.h>

#include "format/reader.h"
#include "property/image_generator.h"

namespace {

// Seeds run from 1 to this count, so raising it adds new cases and leaves the earlier ones as they
// were.
constexpr int kReaderCases = 200;

TEST(ReaderProperty, ComposedImagesReadBackWhole) {
    for (int seed = 1; seed <= kReaderCases; ++seed) {
        SCOPED_TRACE(seed);
        ComposedImageGenerator g{uint32_t(seed)};
        const ComposedImageGenerator::Case c = g.image();
        const Rom rom = readRom(c.composed.bytes);
        ASSERT_TRUE(rom.faults.empty()) << rom.what(rom.faults.front());
        ASSERT_EQ(rom.heaps.size(), 1u);
        EXPECT_EQ(rom.heaps[0].walkEnd, WalkEnd::terminator);
        ASSERT_EQ(rom.directoryEntries.size(), c.builtFrom.size());
        ASSERT_EQ(rom.databases.size(), c.builtFrom.size());
        for (size_t i = 0; i < c.builtFrom.size(); ++i) {
            const DatabaseSpec& built = c.builtFrom[i];
            const Database& db = rom.databases[size_t(rom.directoryEntries[i].database)];
            EXPECT_EQ(db.header.pos, c.composed.databases[i].headerPos);
            EXPECT_EQ(db.name, built.name);
            EXPECT_EQ(db.isResource(), built.resource);
            EXPECT_EQ(db.type, built.type);
            size_t entries = 0;
            for (uint32_t list : db.records.lists) entries += rom.lists[list].count;
            EXPECT_EQ(entries, built.resource ? built.resources.size() : built.records.size());
            EXPECT_EQ(db.records.end.kind, ChainEnd::end);
        }
        ASSERT_EQ(rom.tokens.tokens.size(), c.tokens.size());
        for (size_t i = 0; i < c.tokens.size(); ++i) {
            EXPECT_EQ(rom.tokens.tokens[i].type, c.tokens[i].type);
            if (!c.tokens[i].pointer) {
                EXPECT_EQ(rom.tokens.tokens[i].length, c.tokens[i].data.size());
            }
        }
    }
}

}  // namespace
