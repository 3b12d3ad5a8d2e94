// The info report: layout values, both headers, the RAM block and heap lists,
// the tokens and the command-line options that rebuild the image.
#include <span>
#include <string>
#include <string_view>

#include "format/lists.h"
#include "format/reader.h"
#include "format/text.h"
#include "ops/operations.h"

namespace {

// The report's line shapes, written through the run's diagnostics.
struct Report {
    // Held by reference, so a Report must not outlive the diagnostics it was built from; printInfo
    // makes both live for the whole run of the report.
    Diagnostics& diag;

    // Lines here begin with their line break instead of ending with one. That leaves a line open,
    // so fourChars and printTokens can append to it, and printInfo writes the closing break. The
    // cast is needed because %lX takes an unsigned long, which uint32_t need not be. 0x1234 prints
    // as 0x00001234.
    void hex32(const char* label, uint32_t value) { diag.report("\n  %-20s: 0x%08lX", label, (unsigned long)value); }
    void hex16(const char* label, uint16_t value) { diag.report("\n  %-20s: 0x%04lX", label, (unsigned long)value); }
    void decimal(const char* label, unsigned value) { diag.report("\n  %-20s: %d", label, int(value)); }
    // The view carries its own length, so nothing here depends on a terminating zero within the 32
    // bytes. It points into the header and is valid only while the header is. The parameter type
    // takes arrays of exactly 32 chars, so a field of another size does not compile.
    static std::string_view name(const char (&field)[32]) { return std::string_view(field, textFieldLength(field)); }
    void text(const char* label, const char (&field)[32]) {
        diag.report("\n  %-20s: %s", label, escapedText(name(field)).c_str());
    }
    // The four bytes of the code, most significant first; a control byte
    // (a zero byte too) escaped.
    void fourChars(FourCharCode code) {
        // Shifting, not copying memory, keeps the order the same on hosts of either byte order:
        // 0x41424344 gives A, B, C, D.
        const char bytes[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
        // The explicit length of 4 keeps zero bytes in the text; without it the code 0x41000000
        // would shrink to a single A.
        diag.text(escapedText(std::string_view(bytes, 4)));
    }
    void fourChars(const char* label, FourCharCode code) {
        // Writes the label and leaves the line open for the overload above to finish.
        diag.report("\n  %-20s: ", label);
        fourChars(code);
    }
    // An option line meant to be pasted into a shell: the name in double
    // quotes, or shell-quoted when the shell would act on any of its bytes.
    void quotedOption(const char* option, std::string_view value) {
        diag.report("\n  %s %s", option, shellWord(value).c_str());
    }
    // Chosen over the string_view overload for header fields, because an array reference matches
    // exactly. Without it the field would convert to a view by searching for a zero, which may lie
    // past its 32 bytes.
    void quotedOption(const char* option, const char (&field)[32]) { quotedOption(option, name(field)); }
};

// The RAM block entries where the request's card header puts them. The last one printed is
// kept for the -ramBlock option.
int printRamBlocks(const BuildRequest& request, const Rom& rom, Report& out, uint32_t& lastOffset,
                   uint32_t& lastSize) {
    const CardHeader& card = request.cardHeader;
    // Cleared before the early return, so a card without RAM blocks still gives printOptions
    // defined values: -ramBlock 0x00000000 0x00000000.
    lastOffset = lastSize = 0;
    if (card.numRAMBlocks == 0) return 0;
    std::vector<RamBlock> blocks;
    // Both the ROM block offset and the list offset come from the request, so an option that
    // changes them also changes where the list is looked for.
    if (!readRamBlockList(rom.bytes, request.romBlockOffset, card.blockListOffset, card.numRAMBlocks, blocks)) {
        out.diag.report("\nERROR: RAM block list at 0x%08lX lies outside the image",
                        (unsigned long)card.blockListOffset);
        return 1;
    }
    // Relies on a successful read leaving numRAMBlocks entries in the vector.
    for (uint32_t i = 0; i < card.numRAMBlocks; ++i) {
        // Overwritten on each pass: with two blocks, the second one's offset and size reach the
        // -ramBlock option.
        lastOffset = blocks[i].offset;
        lastSize = blocks[i].size;
        out.diag.report("\n    %-20s: 0x%08lX", "offset", (unsigned long)lastOffset);
        out.diag.report("\n    %-20s: 0x%08lX", "size", (unsigned long)lastSize);
    }
    return 0;
}

// Prints where each heap lies, from what readRom found in the image. A list that lies inside the
// image but holds no heap prints nothing and still returns 0; a list outside it returns 1, which
// ends the report.
int printHeapList(const Rom& rom, Report& out) {
    if (!rom.heapListInside) {
        out.diag.report("\nERROR: heap list at 0x%08lX lies outside the image", (unsigned long)rom.store.heapListOffset);
        return 1;
    }
    for (size_t i = 0; i < rom.heaps.size(); ++i)
        out.diag.report("\n    %s %d offset     : 0x%08lX", "heap", int(i), (unsigned long)rom.heaps[i].at.at);
    return 0;
}

// Prints the type and length of each token in the request's table, not its value. Without tokens
// even the heading is left out.
void printTokens(const TokenTable& table, Report& out) {
    if (table.tokenCount == 0) return;
    out.diag.text("\n\nROM Token info: ");
    for (int i = 0; i < table.tokenCount; ++i) {
        const TokenEntry& token = table.entries[size_t(i)];
        // The empty string padded to 11 lines the colon up with the other lines: 4 spaces, 7
        // characters of "token 0" and 11 of padding make 22, the same as 2 spaces and a 20-wide
        // label. An index of two digits shifts it by one.
        out.diag.report("\n    %s %d%-11s: ", "token", i, "");
        out.fourChars(token.type);
        out.diag.report(", %d %s", int(token.length), "bytes");
    }
}

// The card header's fields as its version has them, with the RAM blocks.
int printCardHeader(const BuildRequest& request, const Rom& rom, Report& out, uint32_t& ramOffset,
                    uint32_t& ramSize) {
    // The checks on the header version below add up: version 3 prints everything up to
    // readWriteWorkingSize, version 4 adds halCodeOffset, and version 5 the second HAL offset, the
    // IDs and the version string.
    const CardHeader& card = request.cardHeader;
    const unsigned v = card.hdrVersion;
    out.diag.text("\n\nCardHeader Info: ");
    // One stored field with two meanings: only the label depends on the version, the value is read
    // from initStack either way.
    out.hex32(v <= 3 ? "initStack" : "romBootOffset", card.initStack);
    out.hex32("resetVector", card.resetVector);
    out.decimal("hdrVersion", card.hdrVersion);
    out.diag.report("\n  %-20s: 0x%04X", "flags", unsigned(card.flags));
    out.text("name", card.name);
    out.text("manuf", card.manuf);
    out.hex16("version", card.version);
    out.hex32("creationDate", card.creationDate);
    out.decimal("numRAMBlocks", card.numRAMBlocks);
    out.hex32("blockListOffset", card.blockListOffset);
    // Called here so that the blocks appear indented below the offset of their list. It also fills
    // ramOffset and ramSize, which printOptions needs later.
    if (printRamBlocks(request, rom, out, ramOffset, ramSize) != 0) return 1;
    if (v > 1) {
        out.hex32("readWriteParmsOffset", card.readWriteParmsOffset);
        out.hex32("readWriteParmsSize", card.readWriteParmsSize);
        out.hex32("readOnlyParmsOffset", card.readOnlyParmsOffset);
        out.hex32("bigROMOffset", card.bigROMOffset);
        out.hex32("checksumBytes", card.checksumBytes);
        out.hex16("checksumvalue", card.checksumValue);
    }
    if (v > 2) {
        out.hex32("readWriteWorkingOff", card.readWriteWorkingOffset);
        out.hex32("readWriteWorkingSize", card.readWriteWorkingSize);
    }
    if (v > 3) out.hex32("halCodeOffset", card.halCodeOffset);
    if (v > 4) {
        out.hex32("halCodeOffset2", card.halCodeOffset2);
        out.fourChars("companyID", card.companyID);
        out.fourChars("halID", card.halID);
        out.hex32("romVersion", card.romVersion);
        out.text("romVersionString", card.romVersionString);
    }
    // Left out when zero, so a header of version 4 or later without a test fixture shows no such
    // line.
    if (v > 3 && card.testFixture != 0) out.hex32("testFixture", card.testFixture);
    return 0;
}

// Prints the store header's fields whatever its version is. The heap list comes in the middle,
// below its offset, so a list outside the image stops the report before the init code offsets.
int printStoreHeader(const BuildRequest& request, const Rom& rom, Report& out) {
    const RomStoreHeader& store = request.storeHeader;
    out.diag.text("\n\nROMStore Info: ");
    out.decimal("version", store.version);
    out.hex16("flags", store.flags);
    out.text("name", store.name);
    out.hex32("creationDate", store.creationDate);
    out.hex32("backupDate", store.backupDate);
    out.hex32("heapListOffset", store.heapListOffset);
    if (printHeapList(rom, out) != 0) return 1;
    out.hex32("initCodeOffset1", store.initCodeOffset1);
    out.hex32("initCodeOffset2", store.initCodeOffset2);
    out.hex32("initCodeOffset3", store.initCodeOffset3);
    out.hex32("databaseDirID", store.databaseDirID);
    out.hex32("splashScreenPtr", store.splashScreenPtr);
    out.hex32("hardResetScreenPtr", store.hardResetScreenPtr);
    out.hex16("localeLanguage", store.localeLanguage);
    out.hex16("localeCountry", store.localeCountry);
    return 0;
}

// One -romDB line per entry of the directory, in directory order, up to
// the first that cannot be followed.
int printDatabaseOptions(const Rom& rom, Report& out) {
    Diagnostics& diag = out.diag;
    for (const DirectoryEntry& entry : rom.directoryEntries) {
        // The database member is an index into rom.databases, negative when the header could not
        // be read; this check must come before the lookup below.
        if (entry.database < 0) {
            diag.report("\nERROR: database header at 0x%08lX lies outside the image", (unsigned long)entry.databaseID);
            return 1;
        }
        const Database& database = rom.databases[size_t(entry.database)];
        // The suffix follows the kind of database: a resource database named Clock gives
        // Clock.vrs, a record database Clock.vdb. It is added before quoting, so the whole file
        // name becomes one shell word.
        out.quotedOption("-romDB", std::string(database.name) + (database.isResource() ? ".vrs" : ".vdb"));
    }
    // Checked after the loop, so the databases reached before the chain broke are still listed.
    // Other kinds of end count as success.
    const ChainEnd& end = rom.directory.end;
    if (end.kind == ChainEnd::outside || end.kind == ChainEnd::loop)
        return reportListFault(end.kind == ChainEnd::loop ? ListFault::loop : ListFault::outside,
                               "database directory", end.at, diag);
    return 0;
}

// The options that rebuild the image, as far as its headers tell them.
int printOptions(const BuildRequest& request, const Rom& rom, Report& out, uint32_t ramOffset,
                 uint32_t ramSize) {
    const CardHeader& card = request.cardHeader;
    const RomStoreHeader& store = request.storeHeader;
    const unsigned v = card.hdrVersion;
    Diagnostics& diag = out.diag;
    diag.text("\n\nCommand line options to build:");
    // Written only up to header version 3, like the cardBase line in printInfo.
    if (v <= 3) diag.report("\n  -base 0x%08lX", (unsigned long)request.cardBase);
    diag.report("\n  -hdr 0x%08lX", (unsigned long)request.cardHdrOffset);
    diag.report("\n  -chFlags 0x%04X", unsigned(card.flags));
    out.quotedOption("-chName", card.name);
    diag.report("\n  -chBigRomOffset 0x%08lX", (unsigned long)card.bigROMOffset);
    diag.report("\n  -chChecksum 0x%08lX", (unsigned long)card.checksumBytes);
    out.quotedOption("-chManuf", card.manuf);
    diag.report("\n  -chHdrVersion 0x%04X", unsigned(card.hdrVersion));
    diag.report("\n  -chVersion 0x%04X", unsigned(card.version));
    // From version 4 on the same field holds romBootOffset, so it is not offered as a stack.
    if (v <= 3) diag.report("\n  -chStack 0x%08lX", (unsigned long)card.initStack);
    diag.report("\n  -chRomTokens 0x%08lX 0x%08lX", (unsigned long)card.readOnlyParmsOffset,
                (unsigned long)request.tokenAreaMaxSize);
    if (v > 4) {
        diag.report("\n  -chCID 0x%08lX", (unsigned long)card.companyID);
        diag.report("\n  -chHID 0x%08lX", (unsigned long)card.halID);
        // An empty version string gives no option at all, not an option with an empty word.
        if (card.romVersionString[0] != 0) out.quotedOption("-chVersionString", card.romVersionString);
    }
    out.quotedOption("-romName", store.name);
    diag.report("\n  -romLanguage 0x%04X", unsigned(store.localeLanguage));
    diag.report("\n  -romCountry 0x%04X", unsigned(store.localeCountry));
    diag.report("\n  -romBlock 0x%08lX 0x%08lX", (unsigned long)request.romBlockOffset,
                (unsigned long)request.romBlockSize);
    diag.report("\n  -ramBlock 0x%08lX 0x%08lX", (unsigned long)ramOffset, (unsigned long)ramSize);
    // Last because it can fail partway; the options above are already written by then.
    return printDatabaseOptions(rom, out);
}

}  // namespace

// Writes as it goes: when a section fails, the text before it stays in the output and the result
// is 1. The card header must be printed before the options, since it finds the RAM block they
// name.
int printInfo(const BuildRequest& request, const RomImage& image, Diagnostics& diag) {
    Report out{diag};
    diag.text("\nGeneral Info: ");
    if (request.cardHeader.hdrVersion <= 3) out.hex32("cardBase", request.cardBase);
    out.hex32("cardHdrOffset", request.cardHdrOffset);
    out.hex32("romBlockOffset", request.romBlockOffset);
    out.hex32("romBlockSize", request.romBlockSize);

    ReadScope scope;
    // This report needs only the offsets of the heaps, not their chunks. The JSON report leaves
    // this setting at its default because it counts chunks and adds up the free ones.
    scope.chunks = false;
    scope.romBlockOffset = request.romBlockOffset;
    const Rom rom = readRom(std::span<const uint8_t>(image.data.data(), image.data.size()), scope);
    uint32_t ramOffset = 0, ramSize = 0;
    if (printCardHeader(request, rom, out, ramOffset, ramSize) != 0) return 1;
    if (printStoreHeader(request, rom, out) != 0) return 1;
    printTokens(request.tokenTable, out);
    if (printOptions(request, rom, out, ramOffset, ramSize) != 0) return 1;
    // Ends the last line, since every line so far only started with a break.
    diag.text("\n");
    return 0;
}
