// The seeded generator of composed images: every shape the test-side
// composer lays out (-romAtEnd, a token area, the directory and databases'
// entries continued in second lists), with random databases in directory
// order, and the outline of each image as the tool would read it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <tuple>
#include <vector>

#include "fixtures/fixtures.h"
#include "format/attribution.h"
#include "format/headers.h"
#include "property/generator.h"
#include "property/image_outline.h"
#include "support/image_composer.h"

inline constexpr uint32_t kComposedBase = 0x10C00000;

class ComposedImageGenerator : public RandomSource {
public:
    using RandomSource::RandomSource;

    DatabaseSpec database() {
        DatabaseSpec d;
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
        std::vector<DatabaseSpec> builtFrom;  // the databases, in directory order
        std::vector<ComposerToken> tokens;   // as the token area holds them
    };
    Case image() {
        ImageLayout layout;
        layout.romBlockSize = 0x4000;
        layout.romAtEnd = coin();
        CardHeader card = standardCardHeader();
        if (coin()) {
            layout.tokenAreaMaxSize = 0x100;
            card.readOnlyParmsOffset = kComposedBase + layout.romBlockSize - layout.tokenAreaMaxSize;
            layout.writeTokenArea = true;
            for (uint32_t i = below(4); i > 0; --i) layout.tokens.push_back({fcc("tokn"), bytes(20), coin()});
        }
        const int count = int(below(12));
        std::vector<DatabaseSpec> databases;
        for (int i = 0; i < count; ++i) databases.push_back(database());
        // Listed in directory order, and named in it.
        std::stable_sort(databases.begin(), databases.end(), [](const DatabaseSpec& a, const DatabaseSpec& b) {
            return std::tuple(a.type, a.creator, -int(a.version)) < std::tuple(b.type, b.creator, -int(b.version));
        });
        for (int i = 0; i < count; ++i) databases[size_t(i)].name = "DB " + std::to_string(i);
        if (count > 1 && coin()) layout.directorySplitAt = int(below(uint32_t(count)));
        for (int i = 0; i < count; ++i) layout.secondListFrom.push_back(coin() ? int(below(5)) : -1);

        Case c;
        c.composed = composeImage(card, standardStoreHeader(), layout, databases);
        const Bytes& b = c.composed.bytes;
        c.outline.romBlockOffset = kComposedBase;
        c.outline.blockListOffset = get32(b, offsetof(CardHeader, blockListOffset));
        c.outline.numRAMBlocks = get16(b, offsetof(CardHeader, numRAMBlocks));
        c.outline.heapListOffset = get32(b, kCardHeaderSize + offsetof(RomStoreHeader, heapListOffset));
        c.outline.databaseDirID = get32(b, kCardHeaderSize + offsetof(RomStoreHeader, databaseDirID));
        if (layout.tokenAreaMaxSize) {
            c.outline.tokenAreaOffset = card.readOnlyParmsOffset;
            c.outline.tokenAreaSize = layout.tokenAreaMaxSize;
        }
        c.databases = databases.size();
        c.builtFrom = databases;
        c.tokens = layout.tokens;
        return c;
    }
};
