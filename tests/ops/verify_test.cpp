// Verify on bytes the loader would refuse: the checks of the fields that the
// loader checks first, still made and reported in their own words when an
// image is verified without being loaded (as the fuzz harness does).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/image.h"
#include "ops/operations.h"
#include "support/image_composer.h"

namespace {

std::string verify(const Bytes& bytes) {
    RomImage image;
    EXPECT_TRUE(image.data.assign(bytes.data(), bytes.data() + bytes.size()));
    CollectedDiagnostics diag;
    const int status = verifyImage(image, "x.bin", diag);
    EXPECT_EQ(status, diag.collected.ends_with(": sound") ? 0 : 1);
    return diag.collected;
}

Bytes image() {
    DatabaseSpec db;
    db.resources = {{fcc("code"), 1, pattern(5)}};
    return composeImage(standardCardHeader(), standardStoreHeader(), ImageLayout{}, {db}).bytes;
}

TEST(VerifyUnloaded, ReportsWhatTheLoaderRefuses) {
    EXPECT_EQ(verify(image()), "\nx.bin: sound");

    Bytes bytes = image();
    set32(bytes, 0x08, 0xEFBEEDFE);
    set16(bytes, 0x0C, 0);
    set32(bytes, 0x100, 0);
    EXPECT_EQ(verify(bytes), "\nx.bin: 0x10C00008: card header signature is 0xEFBEEDFE, not 0xFEEDBEEF"
                             "\nx.bin: 0x10C0000C: hdrVersion is 0, not 1 to 5"
                             "\nx.bin: 0x10C00100: ROM store header signature is 0x00000000, not 0xFEEDFACE"
                             "\nx.bin: 3 problems");

    // Two RAM block entries do not fit in front of the heap list: the list is
    // taken with the count it has.
    bytes = image();
    set16(bytes, 0x56, 2);
    EXPECT_EQ(verify(bytes), "\nx.bin: 0x10C00208: heap list overlaps the RAM block list at 0x10C00200"
                             "\nx.bin: 1 problem");

    EXPECT_EQ(verify(Bytes(511, 0)),
              "\nx.bin: 0x00000000: image of 0x1FF bytes is too small for the card and ROM store headers"
              "\nx.bin: 1 problem");
}

// Databases whose records continue in a second record list, and a directory
// continued in a second list: shapes Glimber never builds but a sound image
// may have. Each list is checked with its own count, and the chunk of each
// second list is named by the list before it.
TEST(VerifyChains, SecondListsAreFollowedWithTheirOwnCounts) {
    const struct {
        const char* name;
        int directorySplitAt;
        std::vector<int> secondListFrom;
    } cases[] = {
        {"second list longer than the first", -1, {1}},
        {"second list shorter than the first", -1, {2}},
        {"first list empty", -1, {0}},
        {"directory in two lists, each database in two", 1, {1, 2}},
    };
    std::vector<DatabaseSpec> databases(2);
    databases[0].name = "A";
    databases[1].name = "B";
    for (DatabaseSpec& db : databases)
        db.resources = {{fcc("code"), 1, pattern(5)}, {fcc("code"), 2, pattern(7)}, {fcc("data"), 0, pattern(9)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImageLayout layout;
        layout.directorySplitAt = c.directorySplitAt;
        layout.secondListFrom = c.secondListFrom;
        const std::vector<DatabaseSpec> these(databases.begin(), databases.begin() + long(c.secondListFrom.size()));
        const ComposedImage composed = composeImage(standardCardHeader(), standardStoreHeader(), layout, these);
        ASSERT_NE(composed.databases[0].secondListPos, 0u);
        EXPECT_EQ(verify(composed.bytes), "\nx.bin: sound");
    }
}

}  // namespace
