// The two headers: byte layout of the templates and the conversion both ways.
#include <gtest/gtest.h>

#include <cstring>

#include "format/headers.h"
#include "fixtures/fixtures.h"

namespace {

// Copies the header's memory as it stands, in host byte order, so a comparison covers all 256
// bytes and not just named fields.
Bytes bytesOfCard(const CardHeader& h) {
    Bytes b(256);
    std::memcpy(b.data(), &h, 256);
    return b;
}

TEST(CardHeader, TemplateConvertsToItsBigEndianLayout) {
    Bytes image(256);
    putCardHeader(image.data(), defaultCardHeader());

    Bytes expected;
    put32(expected, 0x00003000);  // initStack
    put32(expected, 0);           // resetVector
    put32(expected, 0xFEEDBEEF);
    put16(expected, 5);
    put16(expected, 0x0020);
    putText(expected, "VornCard", 32);
    putText(expected, "Vorn Computing", 32);
    put16(expected, 1);
    // The fields so far take 16 + 32 + 32 + 2 = 0x52 bytes, so this also demands zeros from 0x52
    // up to 0x68.
    expected.resize(0x68, 0);
    put32(expected, 0x10C08000);  // bigROMOffset
    expected.resize(256, 0);
    EXPECT_EQ(image, expected);
}

TEST(CardHeader, UnalignedFieldsLandAtTheirOffsets) {
    CardHeader h = defaultCardHeader();
    // Each value has differing bytes, so a wrong byte order or a shifted field shows. 0x52, 0x7E
    // and 0xAA are two past a multiple of four, where padding added for alignment would move the
    // field.
    h.creationDate = 0x01020304;
    h.companyID = 0x05060708;
    h.halCodeOffset2 = 0x0A0B0C0D;
    h.checksumValue = 0xBEEF;
    h.testFixture = 0x11223344;
    Bytes image(256);
    putCardHeader(image.data(), h);
    EXPECT_EQ(get32(image, 0x52), 0x01020304u);
    EXPECT_EQ(get32(image, 0x7E), 0x05060708u);
    EXPECT_EQ(get32(image, 0xAA), 0x0A0B0C0Du);
    EXPECT_EQ(get16(image, 0x70), 0xBEEFu);
    EXPECT_EQ(get32(image, 0xFC), 0x11223344u);
}

TEST(CardHeader, ConvertingTwiceRestoresEveryByteAndLeavesTextAlone) {
    CardHeader h = defaultCardHeader();
    std::memset(h.name, 'N', 32);  // a full name with no terminating zero
    std::memset(h.reserved, 0x5A, sizeof h.reserved);
    const Bytes before = bytesOfCard(h);
    swapCardHeader(h);
    // Text is a run of bytes, not a number, so the swap must not reorder it. The length is
    // explicit because the name has no terminator.
    EXPECT_EQ(std::memcmp(h.name, "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", 32), 0);
    swapCardHeader(h);
    EXPECT_EQ(bytesOfCard(h), before);
}

TEST(StoreHeader, TemplateConvertsToItsBigEndianLayout) {
    RomStoreHeader s = defaultStoreHeader();
    s.splashScreenPtr = 0xA1A2A3A4;
    s.initCodeOffset3 = 0xB1B2B3B4;
    s.reserved4 = 0xC1C2C3C4;
    Bytes image(256);
    putStoreHeader(image.data(), s);
    EXPECT_EQ(get32(image, 0), 0xFEEDFACEu);
    EXPECT_EQ(get16(image, 4), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[8])), "ROM Store");
    EXPECT_EQ(get32(image, 0x56), 0xA1A2A3A4u);
    EXPECT_EQ(get16(image, 0x60), 23u);
    EXPECT_EQ(get32(image, 0xF8), 0xB1B2B3B4u);
    EXPECT_EQ(get32(image, 0xFC), 0xC1C2C3C4u);

    RomStoreHeader back;
    getStoreHeader(image.data(), back);
    // Reading back must undo the conversion for the whole header, including fields not checked
    // above.
    EXPECT_EQ(std::memcmp(&back, &s, 256), 0);
}

TEST(TextField, KeepsWordsOfUpTo31CharactersAndRefusesLonger) {
    char field[32];
    // Starting without zeros proves that the terminator at index 31 was written by the call.
    std::memset(field, 'x', 32);
    EXPECT_TRUE(setTextField(field, std::string(31, 'a').c_str()));
    EXPECT_EQ(field[30], 'a');
    EXPECT_EQ(field[31], 0);
    EXPECT_EQ(textFieldLength(field), 31u);
    EXPECT_FALSE(setTextField(field, std::string(32, 'b').c_str()));
    EXPECT_EQ(field[0], 'a');  // untouched
    // With no zero to find, the length stops at the field's size.
    std::memset(field, 'c', 32);
    EXPECT_EQ(textFieldLength(field), 32u);
}

}  // namespace
