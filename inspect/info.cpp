// The info report: layout values, both headers, the RAM block and heap lists,
// the tokens and the command-line options that rebuild the image.
#include <cstdio>

#include "inspect/heap_list.h"
#include "inspect/inspect.h"
#include "tools/tools.h"

namespace {

// Prints a loaded image as a readable report, followed by the options to build it again. Header
// values come from the host-order copies in the settings, while the RAM block and heap lists are
// read from the big-endian image bytes, so both must describe the same image, as they do after
// loadImage. The card header version decides which fields appear. Output starts each line with its
// own line break, and a list that fails its range check ends the report early with status 1, after
// the earlier sections have been printed.
void hex32(const char* label, uint32_t value) { std::printf("\n  %-20s: 0x%08lX", label, (unsigned long)value); }
void hex16(const char* label, uint16_t value) { std::printf("\n  %-20s: 0x%04lX", label, (unsigned long)value); }
void decimal(const char* label, unsigned value) { std::printf("\n  %-20s: %d", label, int(value)); }
// The precision stops printf at 32 characters, because a field taken from an image may have no
// terminating zero.
void text(const char* label, const char (&field)[32]) {
    std::printf("\n  %-20s: %.*s", label, int(textFieldLength(field)), field);
}
void fourChars(const char* label, FourCharCode code) {
    std::printf("\n  %-20s: ", label);
    printFourCharCode(code);
}
void quotedOption(const char* option, const char (&field)[32]) {
    std::printf("\n  %s \"%.*s\"", option, int(textFieldLength(field)), field);
}

// The RAM block entries: each 8 bytes in the image at blockListOffset. The
// last one printed is kept for the -ramBlock option.
int printRamBlocks(const BuildSettings& settings, const RomImage& image, uint32_t& lastOffset,
                   uint32_t& lastSize) {
    const CardHeader& card = settings.cardHeader;
    // Set before the early return, so an image without RAM blocks yields 0 and 0 for the -ramBlock
    // option.
    lastOffset = lastSize = 0;
    if (card.numRAMBlocks == 0) return 0;
    uint32_t pos = 0;
    // One check covers the whole list, so the loop can load without further tests. The count is 16
    // bits wide, so the product is at most 65535 * 8 = 524280 and can't overflow.
    if (!imageRange(image, settings.romBlockOffset, card.blockListOffset, uint32_t(card.numRAMBlocks) * 8, pos)) {
        std::printf("\nERROR: RAM block list at 0x%08lX lies outside the image", (unsigned long)card.blockListOffset);
        return 1;
    }
    for (uint32_t i = 0; i < card.numRAMBlocks; ++i) {
        lastOffset = load32(image.data.data() + pos + 8 * i);
        lastSize = load32(image.data.data() + pos + 8 * i + 4);
        std::printf("\n    %-20s: 0x%08lX", "offset", (unsigned long)lastOffset);
        std::printf("\n    %-20s: 0x%08lX", "size", (unsigned long)lastSize);
    }
    return 0;
}

int printHeapList(const BuildSettings& settings, const RomImage& image) {
    uint32_t entries = 0, count = 0;
    // locateHeapList prints its own error and has already checked that all entries lie inside the
    // image. Entries follow the 2-byte count: a list at buffer position 0x208 has its first offset
    // at 0x20A.
    if (locateHeapList(settings, image, entries, count)) return 1;
    for (uint32_t i = 0; i < count; ++i)
        std::printf("\n    %s %d offset     : 0x%08lX", "heap", int(i),
                    (unsigned long)load32(image.data.data() + entries + 4 * i));
    return 0;
}

void printTokens(const TokenTable& table) {
    // Without tokens even the heading is left out.
    if (table.tokenCount == 0) return;
    std::printf("\n\nROM Token info: ");
    for (int i = 0; i < table.tokenCount; ++i) {
        const TokenEntry& token = table.entries[size_t(i)];
        // The empty string padded to 11 places brings "token 0" to 18 characters; with the
        // four-space indent the colon lands after 22, in line with the two-space, 20-wide labels
        // of the header fields.
        std::printf("\n    %s %d%-11s: ", "token", i, "");
        printFourCharCode(token.type);
        std::printf(", %d %s", int(token.length), "bytes");
    }
}

}  // namespace

int printInfo(const BuildSettings& settings, const RomImage& image) {
    const CardHeader& card = settings.cardHeader;
    const RomStoreHeader& store = settings.storeHeader;
    // The version gates below build up: version 3 shows the parameter and working-area fields but
    // no halCodeOffset, and version 5 shows everything.
    const unsigned v = card.hdrVersion;

    std::printf("\nGeneral Info: ");
    if (v <= 3) hex32("cardBase", settings.cardBase);
    hex32("cardHdrOffset", settings.cardHdrOffset);
    hex32("romBlockOffset", settings.romBlockOffset);
    hex32("romBlockSize", settings.romBlockSize);

    std::printf("\n\nCardHeader Info: ");
    // One header field with two meanings: a stack value up to version 3, a ROM boot offset from
    // version 4 on.
    hex32(v <= 3 ? "initStack" : "romBootOffset", card.initStack);
    hex32("resetVector", card.resetVector);
    decimal("hdrVersion", card.hdrVersion);
    std::printf("\n  %-20s: 0x%04X", "flags", unsigned(card.flags));
    text("name", card.name);
    text("manuf", card.manuf);
    hex16("version", card.version);
    hex32("creationDate", card.creationDate);
    decimal("numRAMBlocks", card.numRAMBlocks);
    hex32("blockListOffset", card.blockListOffset);
    uint32_t ramOffset = 0, ramSize = 0;
    // Lists the entries directly under blockListOffset, and keeps the last one for the -ramBlock
    // option near the end.
    if (printRamBlocks(settings, image, ramOffset, ramSize) != 0) return 1;
    if (v > 1) {
        hex32("readWriteParmsOffset", card.readWriteParmsOffset);
        hex32("readWriteParmsSize", card.readWriteParmsSize);
        hex32("readOnlyParmsOffset", card.readOnlyParmsOffset);
        hex32("bigROMOffset", card.bigROMOffset);
        hex32("checksumBytes", card.checksumBytes);
        hex16("checksumvalue", card.checksumValue);
    }
    if (v > 2) {
        hex32("readWriteWorkingOff", card.readWriteWorkingOffset);
        hex32("readWriteWorkingSize", card.readWriteWorkingSize);
    }
    if (v > 3) hex32("halCodeOffset", card.halCodeOffset);
    if (v > 4) {
        hex32("halCodeOffset2", card.halCodeOffset2);
        fourChars("companyID", card.companyID);
        fourChars("halID", card.halID);
        hex32("romVersion", card.romVersion);
        text("romVersionString", card.romVersionString);
    }
    // Shown only when set, so a zero testFixture leaves no line even in versions that have the
    // field.
    if (v > 3 && card.testFixture != 0) hex32("testFixture", card.testFixture);

    std::printf("\n\nROMStore Info: ");
    decimal("version", store.version);
    hex16("flags", store.flags);
    text("name", store.name);
    hex32("creationDate", store.creationDate);
    hex32("backupDate", store.backupDate);
    hex32("heapListOffset", store.heapListOffset);
    if (printHeapList(settings, image) != 0) return 1;
    hex32("initCodeOffset1", store.initCodeOffset1);
    hex32("initCodeOffset2", store.initCodeOffset2);
    hex32("initCodeOffset3", store.initCodeOffset3);
    hex32("databaseDirID", store.databaseDirID);
    hex32("splashScreenPtr", store.splashScreenPtr);
    hex32("hardResetScreenPtr", store.hardResetScreenPtr);
    hex16("localeLanguage", store.localeLanguage);
    hex16("localeCountry", store.localeCountry);

    printTokens(settings.tokenTable);

    std::printf("\n\nCommand line options to build:");
    if (v <= 3) std::printf("\n  -base 0x%08lX", (unsigned long)settings.cardBase);
    std::printf("\n  -hdr 0x%08lX", (unsigned long)settings.cardHdrOffset);
    std::printf("\n  -chFlags 0x%04X", unsigned(card.flags));
    quotedOption("-chName", card.name);
    std::printf("\n  -chBigRomOffset 0x%08lX", (unsigned long)card.bigROMOffset);
    std::printf("\n  -chChecksum 0x%08lX", (unsigned long)card.checksumBytes);
    quotedOption("-chManuf", card.manuf);
    std::printf("\n  -chHdrVersion 0x%04X", unsigned(card.hdrVersion));
    std::printf("\n  -chVersion 0x%04X", unsigned(card.version));
    // From version 4 on this field holds romBootOffset, so it must not be offered as a stack
    // value.
    if (v <= 3) std::printf("\n  -chStack 0x%08lX", (unsigned long)card.initStack);
    // The size is not stored in the image. loadImage takes it as the distance from
    // readOnlyParmsOffset to the image end, for example 0x10C18000 - 0x10C17000 = 0x1000. It is 0
    // when the area starts at or before the card header, though the stored offset is still
    // printed.
    std::printf("\n  -chRomTokens 0x%08lX 0x%08lX", (unsigned long)card.readOnlyParmsOffset,
                (unsigned long)settings.tokenAreaMaxSize);
    if (v > 4) {
        // Both IDs appear here as numbers, unlike the four raw characters shown above.
        std::printf("\n  -chCID 0x%08lX", (unsigned long)card.companyID);
        std::printf("\n  -chHID 0x%08lX", (unsigned long)card.halID);
        // An empty version string gets no option at all, rather than an empty pair of quotes.
        if (card.romVersionString[0] != 0) quotedOption("-chVersionString", card.romVersionString);
    }
    quotedOption("-romName", store.name);
    std::printf("\n  -romLanguage 0x%04X", unsigned(store.localeLanguage));
    std::printf("\n  -romCountry 0x%04X", unsigned(store.localeCountry));
    std::printf("\n  -romBlock 0x%08lX 0x%08lX", (unsigned long)settings.romBlockOffset,
                (unsigned long)settings.romBlockSize);
    // Both values are 0 when the card has no RAM blocks. With several, only the last would appear,
    // but loadImage refuses more than one.
    std::printf("\n  -ramBlock 0x%08lX 0x%08lX", (unsigned long)ramOffset, (unsigned long)ramSize);
    // A failure here returns before the closing line end is printed.
    if (walkDirectory(settings, image, true) != 0) return 1;
    // Ends the last line, since the lines above only begin with a line break.
    std::printf("\n");
    return 0;
}
