// Verify on bytes the loader would refuse: the checks of the fields that the
// loader checks first, still made and reported in their own words when an
// image is verified without being loaded (as the fuzz harness does).
#include <gtest/gtest.h>

#include <string>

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

}  // namespace
