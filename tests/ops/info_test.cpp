// The info report of a loaded image, byte for byte, for each header version
// gate, and its refusal of lists that lead outside the image.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "ops/operations.h"
#include "support/image_composer.h"
#include "support/run_tool.h"

namespace {

// A card with a RAM block and every versioned field set, two databases.
ComposedImage reportImage(uint16_t hdrVersion) {
    CardHeader card = standardCardHeader();
    card.hdrVersion = hdrVersion;
    card.numRAMBlocks = 1;
    card.companyID = fcc("VORN");
    card.halID = fcc("hal1");
    card.romVersion = 0x00020001;
    std::strcpy(card.romVersionString, "2.0 beta");
    card.testFixture = 0x00000400;
    card.halCodeOffset = 0x00000300;
    RomStoreHeader store = standardStoreHeader();
    store.localeLanguage = 2;
    ImageLayout layout;
    layout.ramBlockOffset = 0x20000000;
    layout.ramBlockSize = 0x8000;
    DatabaseSpec alpha;
    alpha.name = "Alpha Res";
    alpha.resources = {{fcc("code"), 1, pattern(4)}};
    DatabaseSpec beta;
    beta.name = "Beta Recs";
    beta.resource = false;
    beta.type = fcc("data");
    beta.records = {{pattern(3)}};
    return composeImage(card, store, layout, {alpha, beta});
}

struct Report {
    int status;
    std::string out;
};

Report report(const Bytes& bytes, const std::function<void(BuildSettings&)>& afterLoad = nullptr) {
    ScratchDir dir;
    dir.write("rom.bin", bytes);
    BuildSettings settings;
    RomImage image;
    CollectedDiagnostics loadDiag;
    int status = loadImage(settings, image, dir.file("rom.bin").c_str(), loadDiag);
    const std::string& loadOut = loadDiag.collected;
    EXPECT_EQ(status, 0) << loadOut;
    if (afterLoad) afterLoad(settings);
    CollectedDiagnostics diag;
    status = printInfo(settings, image, diag);
    return {status, diag.collected};
}

void addToken(BuildSettings& settings, uint32_t type, uint16_t length) {
    TokenEntry& t = settings.tokenTable.entries[size_t(settings.tokenTable.tokenCount++)];
    t.type = type;
    t.length = length;
    t.data.assign(length, 0xAB);
}

const char* const kStoreAndDirectory =
    "\n\nROMStore Info: "
    "\n  version             : 1"
    "\n  flags               : 0x0000"
    "\n  name                : ROM Store"
    "\n  creationDate        : 0x00000000"
    "\n  backupDate          : 0x00000000"
    "\n  heapListOffset      : 0x10C00208"
    "\n    heap 0 offset     : 0x10C00212"
    "\n  initCodeOffset1     : 0x00000000"
    "\n  initCodeOffset2     : 0x00000000"
    "\n  initCodeOffset3     : 0x00000000"
    "\n  databaseDirID       : 0x10C0022A"
    "\n  splashScreenPtr     : 0x00000000"
    "\n  hardResetScreenPtr  : 0x00000000"
    "\n  localeLanguage      : 0x0002"
    "\n  localeCountry       : 0x0017";

const char* const kDatabaseLines =
    "\n  -romDB \"Alpha Res.vrs\""
    "\n  -romDB \"Beta Recs.vdb\""
    "\n";

TEST(InfoReport, Version5WithTokensAndRamBlock) {
    Report r = report(reportImage(5).bytes, [](BuildSettings& s) {
        addToken(s, fcc("snum"), 7);
        addToken(s, fcc("ptr1"), 4);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("\nGeneral Info: "
                                 "\n  cardHdrOffset       : 0x10C00000"
                                 "\n  romBlockOffset      : 0x10C00000"
                                 "\n  romBlockSize        : 0x00004000"
                                 "\n\nCardHeader Info: "
                                 "\n  romBootOffset       : 0x00003000"
                                 "\n  resetVector         : 0x00000000"
                                 "\n  hdrVersion          : 5"
                                 "\n  flags               : 0x0020"
                                 "\n  name                : VornCard"
                                 "\n  manuf               : Vorn Computing"
                                 "\n  version             : 0x0001"
                                 "\n  creationDate        : 0x00000000"
                                 "\n  numRAMBlocks        : 1"
                                 "\n  blockListOffset     : 0x10C00200"
                                 "\n    offset              : 0x20000000"
                                 "\n    size                : 0x00008000"
                                 "\n  readWriteParmsOffset: 0x00000000"
                                 "\n  readWriteParmsSize  : 0x00000000"
                                 "\n  readOnlyParmsOffset : 0x00000000"
                                 "\n  bigROMOffset        : 0x10C08000"
                                 "\n  checksumBytes       : 0x00000000"
                                 "\n  checksumvalue       : 0x0000"
                                 "\n  readWriteWorkingOff : 0x00000000"
                                 "\n  readWriteWorkingSize: 0x00000000"
                                 "\n  halCodeOffset       : 0x00000300"
                                 "\n  halCodeOffset2      : 0x00000000"
                                 "\n  companyID           : VORN"
                                 "\n  halID               : hal1"
                                 "\n  romVersion          : 0x00020001"
                                 "\n  romVersionString    : 2.0 beta"
                                 "\n  testFixture         : 0x00000400") +
                         kStoreAndDirectory +
                         "\n\nROM Token info: "
                         "\n    token 0           : snum, 7 bytes"
                         "\n    token 1           : ptr1, 4 bytes"
                         "\n\nCommand line options to build:"
                         "\n  -hdr 0x10C00000"
                         "\n  -chFlags 0x0020"
                         "\n  -chName \"VornCard\""
                         "\n  -chBigRomOffset 0x10C08000"
                         "\n  -chChecksum 0x00000000"
                         "\n  -chManuf \"Vorn Computing\""
                         "\n  -chHdrVersion 0x0005"
                         "\n  -chVersion 0x0001"
                         "\n  -chRomTokens 0x00000000 0x00000000"
                         "\n  -chCID 0x564F524E"
                         "\n  -chHID 0x68616C31"
                         "\n  -chVersionString \"2.0 beta\""
                         "\n  -romName \"ROM Store\""
                         "\n  -romLanguage 0x0002"
                         "\n  -romCountry 0x0017"
                         "\n  -romBlock 0x10C00000 0x00004000"
                         "\n  -ramBlock 0x20000000 0x00008000" +
                         kDatabaseLines);
}

TEST(InfoReport, Version3ShowsBaseAndStackButNoLaterFields) {
    Report r = report(reportImage(3).bytes);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string("\nGeneral Info: "
                                 "\n  cardBase            : 0x00000000"
                                 "\n  cardHdrOffset       : 0x10C00000"
                                 "\n  romBlockOffset      : 0x10C00000"
                                 "\n  romBlockSize        : 0x00004000"
                                 "\n\nCardHeader Info: "
                                 "\n  initStack           : 0x00003000"
                                 "\n  resetVector         : 0x00000000"
                                 "\n  hdrVersion          : 3"
                                 "\n  flags               : 0x0020"
                                 "\n  name                : VornCard"
                                 "\n  manuf               : Vorn Computing"
                                 "\n  version             : 0x0001"
                                 "\n  creationDate        : 0x00000000"
                                 "\n  numRAMBlocks        : 1"
                                 "\n  blockListOffset     : 0x10C00200"
                                 "\n    offset              : 0x20000000"
                                 "\n    size                : 0x00008000"
                                 "\n  readWriteParmsOffset: 0x00000000"
                                 "\n  readWriteParmsSize  : 0x00000000"
                                 "\n  readOnlyParmsOffset : 0x00000000"
                                 "\n  bigROMOffset        : 0x10C08000"
                                 "\n  checksumBytes       : 0x00000000"
                                 "\n  checksumvalue       : 0x0000"
                                 "\n  readWriteWorkingOff : 0x00000000"
                                 "\n  readWriteWorkingSize: 0x00000000") +
                         kStoreAndDirectory +
                         "\n\nCommand line options to build:"
                         "\n  -base 0x00000000"
                         "\n  -hdr 0x10C00000"
                         "\n  -chFlags 0x0020"
                         "\n  -chName \"VornCard\""
                         "\n  -chBigRomOffset 0x10C08000"
                         "\n  -chChecksum 0x00000000"
                         "\n  -chManuf \"Vorn Computing\""
                         "\n  -chHdrVersion 0x0003"
                         "\n  -chVersion 0x0001"
                         "\n  -chStack 0x00003000"
                         "\n  -chRomTokens 0x00000000 0x00000000"
                         "\n  -romName \"ROM Store\""
                         "\n  -romLanguage 0x0002"
                         "\n  -romCountry 0x0017"
                         "\n  -romBlock 0x10C00000 0x00004000"
                         "\n  -ramBlock 0x20000000 0x00008000" +
                         kDatabaseLines);
}

TEST(InfoReport, Version1WithoutRamBlockAndFullLengthNames) {
    ComposedImage img = reportImage(1);
    set16(img.bytes, 0x56, 0);  // numRAMBlocks; the list entry itself stays
    std::memset(img.bytes.data() + 0x10, 'N', 32);        // card name without a zero byte
    std::memset(img.bytes.data() + 256 + 8, 'S', 32);     // store name likewise
    const std::string n32(32, 'N'), s32(32, 'S');
    Report r = report(img.bytes);
    EXPECT_EQ(r.status, 0);
    std::string store = kStoreAndDirectory;
    store.replace(store.find("ROM Store"), 9, s32);
    EXPECT_EQ(r.out, "\nGeneral Info: "
                     "\n  cardBase            : 0x00000000"
                     "\n  cardHdrOffset       : 0x10C00000"
                     "\n  romBlockOffset      : 0x10C00000"
                     "\n  romBlockSize        : 0x00004000"
                     "\n\nCardHeader Info: "
                     "\n  initStack           : 0x00003000"
                     "\n  resetVector         : 0x00000000"
                     "\n  hdrVersion          : 1"
                     "\n  flags               : 0x0020"
                     "\n  name                : " + n32 +
                         "\n  manuf               : Vorn Computing"
                         "\n  version             : 0x0001"
                         "\n  creationDate        : 0x00000000"
                         "\n  numRAMBlocks        : 0"
                         "\n  blockListOffset     : 0x10C00200" +
                         store +
                         "\n\nCommand line options to build:"
                         "\n  -base 0x00000000"
                         "\n  -hdr 0x10C00000"
                         "\n  -chFlags 0x0020"
                         "\n  -chName \"" + n32 + "\""
                         "\n  -chBigRomOffset 0x10C08000"
                         "\n  -chChecksum 0x00000000"
                         "\n  -chManuf \"Vorn Computing\""
                         "\n  -chHdrVersion 0x0001"
                         "\n  -chVersion 0x0001"
                         "\n  -chStack 0x00003000"
                         "\n  -chRomTokens 0x00000000 0x00000000"
                         "\n  -romName \"" + s32 + "\""
                         "\n  -romLanguage 0x0002"
                         "\n  -romCountry 0x0017"
                         "\n  -romBlock 0x10C00000 0x00004000"
                         "\n  -ramBlock 0x00000000 0x00000000" +
                         kDatabaseLines);
}

TEST(InfoReport, FollowsADirectoryOverTwoListsAndPrintsNamesUnchanged) {
    ImageLayout layout;
    layout.directorySplitAt = 1;
    DatabaseSpec a, b, c;
    a.name = "A b/c";
    b.name = "..";
    b.resource = false;
    c.name = "Third";
    ComposedImage img = composeImage(standardCardHeader(), standardStoreHeader(), layout, {a, b, c});
    ASSERT_NE(img.secondDirectoryPos, 0u);
    Report r = report(img.bytes);
    EXPECT_EQ(r.status, 0);
    const std::string tail = "\n  -romDB \"A b/c.vrs\"\n  -romDB \"...vdb\"\n  -romDB \"Third.vrs\"\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// The loader has checked the first RAM block entry; the report checks again
// what the settings name when it prints them.
TEST(InfoReportRefuses, ARamBlockListPastTheEnd) {
    Report r = report(reportImage(5).bytes, [](BuildSettings& s) { s.cardHeader.blockListOffset = 0x10C03FFC; });
    EXPECT_EQ(r.status, 1);
    const std::string last = "\n  blockListOffset     : 0x10C03FFC\nERROR: RAM block list at 0x10C03FFC lies outside the image";
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last);
}

// Lists that lead outside the image end the report with a line naming them.
struct MalformedCase {
    const char* name;
    std::function<void(ComposedImage&)> corrupt;
    std::string lastLine;
};

class InfoReportRefuses : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(InfoReportRefuses, WithAnErrorLineAndStatusOne) {
    const MalformedCase& c = GetParam();
    ComposedImage img = reportImage(5);
    c.corrupt(img);
    Report r = report(img.bytes);
    EXPECT_EQ(r.status, 1);
    ASSERT_GE(r.out.size(), c.lastLine.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.lastLine.size()), c.lastLine);
    EXPECT_EQ(r.out.find("ERROR"), r.out.rfind("ERROR"));  // one error line, no summary
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InfoReportRefuses,
    ::testing::Values(
        MalformedCase{"heapListOutside", [](ComposedImage& i) { set32(i.bytes, 256 + 0x30, 0x00000010); },
                      "\n  heapListOffset      : 0x00000010\nERROR: heap list at 0x00000010 lies outside the image"},
        MalformedCase{"heapCountLargerThanTheImage", [](ComposedImage& i) { set16(i.bytes, 0x208, 0x2000); },
                      "\nERROR: heap list at 0x10C00208 lies outside the image"},
        MalformedCase{"directoryOutside", [](ComposedImage& i) { set32(i.bytes, 256 + 0x3C, 0x10C04000); },
                      "\n  -ramBlock 0x20000000 0x00008000\nERROR: database directory at 0x10C04000 lies outside the "
                      "image"},
        MalformedCase{"directoryCountLargerThanTheImage",
                      [](ComposedImage& i) { set16(i.bytes, i.directoryPos + 4, 0xFFFF); },
                      "\nERROR: database directory at 0x10C0022A lies outside the image"},
        MalformedCase{"directoryLoopsBackToItself",
                      [](ComposedImage& i) { set32(i.bytes, i.directoryPos, i.card(i.directoryPos)); },
                      "\n  -romDB \"Alpha Res.vrs\"\n  -romDB \"Beta Recs.vdb\"\nERROR: database directory at "
                      "0x10C0022A is reached twice: its chain loops"},
        MalformedCase{"databaseHeaderOutside",
                      [](ComposedImage& i) { set32(i.bytes, i.directoryPos + 10, 0x10C03FD0); },
                      "\n  -romDB \"Alpha Res.vrs\"\nERROR: database header at 0x10C03FD0 lies outside the image"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
