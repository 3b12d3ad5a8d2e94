// -op info end to end: the whole report, byte for byte, of images made by
// -op create and of composed images at every header version, options around
// -op info, and refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"
#include "support/image_composer.h"

namespace {

using Files = std::map<std::string, Bytes>;

// A database with a single 'code' resource, number 1, holding five bytes. It leaves the type and
// the resource flag at the DatabaseSpec defaults, which betaRecs() overrides. The report names it
// "Alpha Res.vrs", so a changed name here must also be changed in kDatabases and in the tail
// expected by ADirectoryThatLoops.
DatabaseSpec alphaRes() {
    DatabaseSpec s;
    s.name = "Alpha Res";
    s.resources = {{fcc("code"), 1, pattern(5)}};
    return s;
}

DatabaseSpec betaRecs() {
    DatabaseSpec s;
    s.name = "Beta Recs";
    s.resource = false;
    s.type = fcc("data");
    s.records = {{pattern(3)}};
    return s;
}

// Writes x.bin into the directory and gives every file it left there.
using ImageMaker = std::function<Files(const ScratchDir&)>;

// x.bin built by -op create from the two databases, given in the order
// opposite to the directory's, with these options.
ImageMaker created(std::vector<std::string> options) {
    // The options are captured by value because the maker outlives this call: kReportCases stores
    // it while static data is being set up, and the test body runs it much later. A reference
    // capture would dangle by then.
    return [options](const ScratchDir& dir) {
        dir.write("b.vdb", buildDatabaseFile(betaRecs()));
        dir.write("a.vrs", buildDatabaseFile(alphaRes()));
        // The block at 0x10C00000 with size 0x4000 fixes the addresses in the expected reports:
        // file position 0x200 appears as 0x10C00200, for example. With no -chHdrVersion among the
        // options the build is version 5, as the first report case shows.
        std::vector<std::string> args = {"-op", "create", "-romDB", "b.vdb", "-romDB", "a.vrs", "-chZCrDate",
                                         "-romBlock", "0x10C00000", "0x4000", "-o", "x.bin"};
        // The case's options go behind the fixed ones, so the databases and the ROM block have
        // been given by the time they are processed.
        args.insert(args.end(), options.begin(), options.end());
        RunResult r = runTool(dir, args);
        // EXPECT is used here, not ASSERT, because ASSERT returns from the function without a
        // value and would not compile in a lambda that returns Files. After a failed build the
        // maker carries on, and the test reports that failure along with those that follow from
        // it.
        EXPECT_EQ(r.out, "\n");
        EXPECT_EQ(r.status, 0);
        // This map holds the two source databases as well as x.bin, so the later comparison also
        // notices a change to a.vrs or b.vdb.
        return r.files;
    };
}

// A composed image of the given header version with every versioned field
// set, a RAM block, a token area holding one token, and the two databases.
// `change` adjusts the headers before the image is laid out.
ImageMaker composed(uint16_t hdrVersion, void (*change)(CardHeader&, RomStoreHeader&) = nullptr) {
    // Both captures are plain values, so the maker can be stored and run later. As `change` is a
    // function pointer, the lambda passed for it must not capture anything.
    return [hdrVersion, change](const ScratchDir& dir) {
        CardHeader card = standardCardHeader();
        card.hdrVersion = hdrVersion;
        // The count in the header and the block entry in the layout are set separately. The report
        // goes by the count: with 0 it prints no offset and size lines and gives -ramBlock as two
        // zeros, even if the entry is in the image.
        card.numRAMBlocks = 1;
        // Position 0x3F00 plus the area's maximum size of 0x100 is 0x4000, so the token area ends
        // exactly where the 0x4000-byte ROM block ends. Moving one of the three values means
        // checking the others.
        card.readOnlyParmsOffset = 0x10C03F00;
        // The report shows this value in two forms: as the characters VORN in the companyID line
        // and as 0x564F524E behind -chCID. halID is shown the same two ways.
        card.companyID = fcc("VORN");
        card.halID = fcc("hal1");
        card.romVersion = 0x00020001;
        std::strcpy(card.romVersionString, "2.0 beta");
        // Nonzero and different from halCodeOffset, so that a report which mixed up the two fields
        // or read them from the wrong place would not match.
        card.testFixture = 0x00000400;
        card.halCodeOffset = 0x00000300;
        RomStoreHeader store = standardStoreHeader();
        store.localeLanguage = 2;
        // Runs after the defaults above so that its values win, and before composeImage() so that
        // they reach the bytes. It sees the two headers but not the layout, which is why the
        // version 1 case can drop the RAM block count and still keep the entry.
        if (change) change(card, store);
        ImageLayout layout;
        layout.ramBlockOffset = 0x20000000;
        layout.ramBlockSize = 0x8000;
        layout.tokenAreaMaxSize = 0x100;
        // The maximum size alone describes the area; this flag and the token list supply its
        // content. The report shows the size in -chRomTokens and the content in the ROM Token
        // section.
        layout.writeTokenArea = true;
        layout.tokens = {{fcc("snum"), pattern(7), false}};
        // The databases are passed in the order the report is expected to list them, so this path
        // does not depend on sorting. The sorting is exercised by created(), which names them in
        // reverse.
        const Bytes bytes = composeImage(card, store, layout, {alphaRes(), betaRecs()}).bytes;
        dir.write("x.bin", bytes);
        // The composed image is the one file in the directory, and its bytes come from memory, not
        // from reading the file back.
        return Files{{"x.bin", bytes}};
    };
}

// Builds the expected store section from the two values that differ between cases; `language` is
// the printed text, such as "0x0002", not a number. The addresses are shared by all cases: the RAM
// block entry at 0x10C00200 takes eight bytes, offset and size, so the heap list follows at
// 0x10C00208. That holds with a block count of 0 too, so the entry keeps its room.
std::string storeInfo(const std::string& name, const char* language) {
    return "\n\nROMStore Info: "
           "\n  version             : 1"
           "\n  flags               : 0x0000"
           "\n  name                : " +
           name +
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
           "\n  localeLanguage      : " +
           language + "\n  localeCountry       : 0x0017";
}

// Directory order: "appl" before "data", whatever the command-line order;
// then the report's closing line end and the run's.
const char* const kDatabases =
    "\n  -romDB \"Alpha Res.vrs\""
    "\n  -romDB \"Beta Recs.vdb\""
    "\n"
    "\n";

// This string and the next must be defined above kReportCases. They are built at run time, and
// within one source file such objects are initialized in the order of their definitions; placed
// below the table, they would be read before they exist.
const std::string kCardName32(32, 'N');
const std::string kStoreName32(32, 'S');

// The name becomes part of the test name, so it must be unique and consist of letters, digits or
// underscores. makeImage runs inside the test, once a directory exists. `out` is the complete
// standard output, including the line ends that close the run.
struct ReportCase {
    const char* name;
    ImageMaker makeImage;
    std::string out;
};

// Test names carry the case name, not its bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

// Versions 1 to 3 print cardBase, initStack, -base and -chStack; versions 4 and 5 print
// romBootOffset in place of initStack and omit the other three. The composed images show the same
// 0x00003000 under either label. testFixture does not depend on the version alone: the composed
// version 5 image, which sets it to 0x400, has the line and the created one has not. The options
// section is wider than the header section: version 1 lists -chBigRomOffset although its header
// section has no bigROMOffset.
const ReportCase kReportCases[] = {
    // The options of a version-5 build land where the report reads them; the
    // tokens are those the build wrote.
    {"CreatedVersion5WithTokensAndRamBlock",
     created({"-ramBlock", "0x20000000", "0x8000", "-chRomTokens", "0x10C03F00", "0x100", "-tokStr", "snum", "1234567",
              "-tokHex", "ab12", "0aFF", "-chCID", "0x564F524E", "-chHID", "0x68616C31", "-chVersionString",
              "2.0 beta", "-romLanguage", "2"}),
     "\nGeneral Info: "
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
     "\n  readOnlyParmsOffset : 0x10C03F00"
     "\n  bigROMOffset        : 0x10C08000"
     "\n  checksumBytes       : 0x00000000"
     "\n  checksumvalue       : 0x0000"
     "\n  readWriteWorkingOff : 0x00000000"
     "\n  readWriteWorkingSize: 0x00000000"
     "\n  halCodeOffset       : 0x00000000"
     "\n  halCodeOffset2      : 0x00000000"
     "\n  companyID           : VORN"
     "\n  halID               : hal1"
     "\n  romVersion          : 0x00000000"
     "\n  romVersionString    : 2.0 beta" +
         storeInfo("ROM Store", "0x0002") +
         "\n\nROM Token info: "
         "\n    token 0           : snum, 7 bytes"
         "\n    token 1           : ab12, 2 bytes"
         "\n\nCommand line options to build:"
         "\n  -hdr 0x10C00000"
         "\n  -chFlags 0x0020"
         "\n  -chName \"VornCard\""
         "\n  -chBigRomOffset 0x10C08000"
         "\n  -chChecksum 0x00000000"
         "\n  -chManuf \"Vorn Computing\""
         "\n  -chHdrVersion 0x0005"
         "\n  -chVersion 0x0001"
         "\n  -chRomTokens 0x10C03F00 0x00000100"
         "\n  -chCID 0x564F524E"
         "\n  -chHID 0x68616C31"
         "\n  -chVersionString \"2.0 beta\""
         "\n  -romName \"ROM Store\""
         "\n  -romLanguage 0x0002"
         "\n  -romCountry 0x0017"
         "\n  -romBlock 0x10C00000 0x00004000"
         "\n  -ramBlock 0x20000000 0x00008000" +
         kDatabases},
    // The stack and name of a version-3 build; no RAM block, no tokens.
    {"CreatedVersion3WithStackAndNoRamBlock",
     created({"-chHdrVersion", "3", "-chStack", "0x4000", "-chName", "Card Three"}),
     "\nGeneral Info: "
     "\n  cardBase            : 0x00000000"
     "\n  cardHdrOffset       : 0x10C00000"
     "\n  romBlockOffset      : 0x10C00000"
     "\n  romBlockSize        : 0x00004000"
     "\n\nCardHeader Info: "
     "\n  initStack           : 0x00004000"
     "\n  resetVector         : 0x00000000"
     "\n  hdrVersion          : 3"
     "\n  flags               : 0x0020"
     "\n  name                : Card Three"
     "\n  manuf               : Vorn Computing"
     "\n  version             : 0x0001"
     "\n  creationDate        : 0x00000000"
     "\n  numRAMBlocks        : 0"
     "\n  blockListOffset     : 0x10C00200"
     "\n  readWriteParmsOffset: 0x00000000"
     "\n  readWriteParmsSize  : 0x00000000"
     "\n  readOnlyParmsOffset : 0x00000000"
     "\n  bigROMOffset        : 0x10C08000"
     "\n  checksumBytes       : 0x00000000"
     "\n  checksumvalue       : 0x0000"
     "\n  readWriteWorkingOff : 0x00000000"
     "\n  readWriteWorkingSize: 0x00000000" +
         storeInfo("ROM Store", "0x0000") +
         "\n\nCommand line options to build:"
         "\n  -base 0x00000000"
         "\n  -hdr 0x10C00000"
         "\n  -chFlags 0x0020"
         "\n  -chName \"Card Three\""
         "\n  -chBigRomOffset 0x10C08000"
         "\n  -chChecksum 0x00000000"
         "\n  -chManuf \"Vorn Computing\""
         "\n  -chHdrVersion 0x0003"
         "\n  -chVersion 0x0001"
         "\n  -chStack 0x00004000"
         "\n  -chRomTokens 0x00000000 0x00000000"
         "\n  -romName \"ROM Store\""
         "\n  -romLanguage 0x0000"
         "\n  -romCountry 0x0017"
         "\n  -romBlock 0x10C00000 0x00004000"
         "\n  -ramBlock 0x00000000 0x00000000" +
         kDatabases},
    // Every field set, at each version: a version shows exactly the fields it
    // has. Version 1 reads no tokens though its area holds one; its names fill
    // all 32 bytes without a zero; its RAM block entry is there but not counted.
    {"ComposedVersion1",
     composed(1,
              [](CardHeader& c, RomStoreHeader& s) {
                  // Undoes the count set by composed(), while the layout still writes the entry
                  // 0x20000000, 0x8000. The expected -ramBlock line of two zeros shows that the
                  // entry is then ignored.
                  c.numRAMBlocks = 0;
                  // memset over the whole array leaves no room for a terminator, which strcpy
                  // would insist on writing. The report must therefore stop at the field's size:
                  // reading on to the next zero would print bytes of the following field behind
                  // the 32 letters.
                  std::memset(c.name, 'N', sizeof c.name);
                  // The size of the field must stay equal to the length of kStoreName32, since the
                  // expected text carries that many letters in both the name line and -romName.
                  std::memset(s.name, 'S', sizeof s.name);
              }),
     "\nGeneral Info: "
     "\n  cardBase            : 0x00000000"
     "\n  cardHdrOffset       : 0x10C00000"
     "\n  romBlockOffset      : 0x10C00000"
     "\n  romBlockSize        : 0x00004000"
     "\n\nCardHeader Info: "
     "\n  initStack           : 0x00003000"
     "\n  resetVector         : 0x00000000"
     "\n  hdrVersion          : 1"
     "\n  flags               : 0x0020"
     "\n  name                : " +
         kCardName32 +
         "\n  manuf               : Vorn Computing"
         "\n  version             : 0x0001"
         "\n  creationDate        : 0x00000000"
         "\n  numRAMBlocks        : 0"
         "\n  blockListOffset     : 0x10C00200" +
         storeInfo(kStoreName32, "0x0002") +
         "\n\nCommand line options to build:"
         "\n  -base 0x00000000"
         "\n  -hdr 0x10C00000"
         "\n  -chFlags 0x0020"
         "\n  -chName \"" +
         kCardName32 +
         "\""
         "\n  -chBigRomOffset 0x10C08000"
         "\n  -chChecksum 0x00000000"
         "\n  -chManuf \"Vorn Computing\""
         "\n  -chHdrVersion 0x0001"
         "\n  -chVersion 0x0001"
         "\n  -chStack 0x00003000"
         "\n  -chRomTokens 0x10C03F00 0x00000100"
         "\n  -romName \"" +
         kStoreName32 +
         "\""
         "\n  -romLanguage 0x0002"
         "\n  -romCountry 0x0017"
         "\n  -romBlock 0x10C00000 0x00004000"
         "\n  -ramBlock 0x00000000 0x00000000" +
         kDatabases},
    {"ComposedVersion2",
     composed(2),
     "\nGeneral Info: "
     "\n  cardBase            : 0x00000000"
     "\n  cardHdrOffset       : 0x10C00000"
     "\n  romBlockOffset      : 0x10C00000"
     "\n  romBlockSize        : 0x00004000"
     "\n\nCardHeader Info: "
     "\n  initStack           : 0x00003000"
     "\n  resetVector         : 0x00000000"
     "\n  hdrVersion          : 2"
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
     "\n  readOnlyParmsOffset : 0x10C03F00"
     "\n  bigROMOffset        : 0x10C08000"
     "\n  checksumBytes       : 0x00000000"
     "\n  checksumvalue       : 0x0000" +
         storeInfo("ROM Store", "0x0002") +
         "\n\nROM Token info: "
         "\n    token 0           : snum, 7 bytes"
         "\n\nCommand line options to build:"
         "\n  -base 0x00000000"
         "\n  -hdr 0x10C00000"
         "\n  -chFlags 0x0020"
         "\n  -chName \"VornCard\""
         "\n  -chBigRomOffset 0x10C08000"
         "\n  -chChecksum 0x00000000"
         "\n  -chManuf \"Vorn Computing\""
         "\n  -chHdrVersion 0x0002"
         "\n  -chVersion 0x0001"
         "\n  -chStack 0x00003000"
         "\n  -chRomTokens 0x10C03F00 0x00000100"
         "\n  -romName \"ROM Store\""
         "\n  -romLanguage 0x0002"
         "\n  -romCountry 0x0017"
         "\n  -romBlock 0x10C00000 0x00004000"
         "\n  -ramBlock 0x20000000 0x00008000" +
         kDatabases},
    {"ComposedVersion3",
     composed(3),
     "\nGeneral Info: "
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
     "\n  readOnlyParmsOffset : 0x10C03F00"
     "\n  bigROMOffset        : 0x10C08000"
     "\n  checksumBytes       : 0x00000000"
     "\n  checksumvalue       : 0x0000"
     "\n  readWriteWorkingOff : 0x00000000"
     "\n  readWriteWorkingSize: 0x00000000" +
         storeInfo("ROM Store", "0x0002") +
         "\n\nROM Token info: "
         "\n    token 0           : snum, 7 bytes"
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
         "\n  -chRomTokens 0x10C03F00 0x00000100"
         "\n  -romName \"ROM Store\""
         "\n  -romLanguage 0x0002"
         "\n  -romCountry 0x0017"
         "\n  -romBlock 0x10C00000 0x00004000"
         "\n  -ramBlock 0x20000000 0x00008000" +
         kDatabases},
    {"ComposedVersion4",
     composed(4),
     "\nGeneral Info: "
     "\n  cardHdrOffset       : 0x10C00000"
     "\n  romBlockOffset      : 0x10C00000"
     "\n  romBlockSize        : 0x00004000"
     "\n\nCardHeader Info: "
     "\n  romBootOffset       : 0x00003000"
     "\n  resetVector         : 0x00000000"
     "\n  hdrVersion          : 4"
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
     "\n  readOnlyParmsOffset : 0x10C03F00"
     "\n  bigROMOffset        : 0x10C08000"
     "\n  checksumBytes       : 0x00000000"
     "\n  checksumvalue       : 0x0000"
     "\n  readWriteWorkingOff : 0x00000000"
     "\n  readWriteWorkingSize: 0x00000000"
     "\n  halCodeOffset       : 0x00000300"
     "\n  testFixture         : 0x00000400" +
         storeInfo("ROM Store", "0x0002") +
         "\n\nROM Token info: "
         "\n    token 0           : snum, 7 bytes"
         "\n\nCommand line options to build:"
         "\n  -hdr 0x10C00000"
         "\n  -chFlags 0x0020"
         "\n  -chName \"VornCard\""
         "\n  -chBigRomOffset 0x10C08000"
         "\n  -chChecksum 0x00000000"
         "\n  -chManuf \"Vorn Computing\""
         "\n  -chHdrVersion 0x0004"
         "\n  -chVersion 0x0001"
         "\n  -chRomTokens 0x10C03F00 0x00000100"
         "\n  -romName \"ROM Store\""
         "\n  -romLanguage 0x0002"
         "\n  -romCountry 0x0017"
         "\n  -romBlock 0x10C00000 0x00004000"
         "\n  -ramBlock 0x20000000 0x00008000" +
         kDatabases},
    {"ComposedVersion5",
     composed(5),
     "\nGeneral Info: "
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
     "\n  readOnlyParmsOffset : 0x10C03F00"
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
     "\n  testFixture         : 0x00000400" +
         storeInfo("ROM Store", "0x0002") +
         "\n\nROM Token info: "
         "\n    token 0           : snum, 7 bytes"
         "\n\nCommand line options to build:"
         "\n  -hdr 0x10C00000"
         "\n  -chFlags 0x0020"
         "\n  -chName \"VornCard\""
         "\n  -chBigRomOffset 0x10C08000"
         "\n  -chChecksum 0x00000000"
         "\n  -chManuf \"Vorn Computing\""
         "\n  -chHdrVersion 0x0005"
         "\n  -chVersion 0x0001"
         "\n  -chRomTokens 0x10C03F00 0x00000100"
         "\n  -chCID 0x564F524E"
         "\n  -chHID 0x68616C31"
         "\n  -chVersionString \"2.0 beta\""
         "\n  -romName \"ROM Store\""
         "\n  -romLanguage 0x0002"
         "\n  -romCountry 0x0017"
         "\n  -romBlock 0x10C00000 0x00004000"
         "\n  -ramBlock 0x20000000 0x00008000" +
         kDatabases},
};

// The fixture holds no state. Each case gets its own ScratchDir in the test body, so cases can run
// alone or in another order.
class InfoReport : public ::testing::TestWithParam<ReportCase> {};

// The maker must run first, since it supplies both the input and the snapshot of the directory.
// Comparing the snapshot with the files after the run, names and bytes alike, catches a new file,
// a removed one and a rewritten x.bin.
TEST_P(InfoReport, IsPrintedByteForByteAndWritesNothing) {
    const ReportCase& c = GetParam();
    ScratchDir dir;
    const Files before = c.makeImage(dir);
    RunResult r = runTool(dir, {"-op", "info", "x.bin"});
    // The whole output is compared, so an extra line, a missing space or a different field order
    // fails the case.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files, before);
}

// The generator turns the case name into the last part of the test name, so a failing case reads
// as Cases/InfoReport.IsPrintedByteForByteAndWritesNothing/ComposedVersion1 and can be picked with
// a filter. Without it the cases would be numbered.
INSTANTIATE_TEST_SUITE_P(Cases, InfoReport, ::testing::ValuesIn(kReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Options after -op info override what the image holds; before it, they are
// replaced by the image's values.
TEST(InfoOptions, AfterTheLoadOverrideAndBeforeAreLost) {
    ScratchDir dir;
    // The maker is called at once for its effect on the directory, and the returned file map is
    // dropped. "Built" is the name stored in the image, against which both runs are measured.
    created({"-chName", "Built"})(dir);
    // These options follow the image name and still show up in the report, so printing has to wait
    // until the whole command line has been read. The image itself is version 5, so -chHdrVersion
    // 3 changes which fields are printed.
    RunResult after = runTool(dir, {"-op", "info", "x.bin", "-chName", "Later", "-chHdrVersion", "3"});
    EXPECT_EQ(after.status, 0);
    // The line ends on both sides make this a match of the whole line. The next check looks for
    // the same name in the options section, as the two sections print it separately.
    EXPECT_NE(after.out.find("\n  name                : Later\n"), std::string::npos);
    EXPECT_NE(after.out.find("\n  -chName \"Later\"\n"), std::string::npos);
    // cardBase is printed for versions 1 to 3 and not for 5, so its presence proves that the
    // version override took effect. Its value is left open.
    EXPECT_NE(after.out.find("\n  cardBase            : "), std::string::npos);
    RunResult before = runTool(dir, {"-chName", "Earlier", "-op", "info", "x.bin"});
    EXPECT_EQ(before.status, 0);
    EXPECT_NE(before.out.find("\n  name                : Built\n"), std::string::npos);
    // Searching the whole output covers the name line and the -chName line together.
    EXPECT_EQ(before.out.find("Earlier"), std::string::npos);
}

// ---- Refusals --------------------------------------------------------------

TEST(InfoRefuses, AMissingImageWithTheLoadersLinesOnly) {
    ScratchDir dir;
    // The trailing -chName would be valid after a successful load. The exact output below shows
    // that it adds nothing here and that no part of the report is started.
    RunResult r = runTool(dir, {"-op", "info", "absent.bin", "-chName", "X"});
    // The text in parentheses is the system's message for a missing file, so this expectation is
    // tied to that wording.
    EXPECT_EQ(r.out, "\nERROR: Could not find file: 'absent.bin'\n  (No such file or directory)\n\n\nExiting with error 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.files.empty());
}

TEST(InfoRefuses, AnImageWithAWrongVersion) {
    ScratchDir dir;
    ComposedImage img = composeImage(standardCardHeader(), standardStoreHeader(), {}, {alphaRes()});
    // Byte 12 of the image is where the card header keeps its version. The value is patched in
    // after composing, so the rest of the image is an ordinary layout, and 6 is one above the
    // highest version the report cases use.
    set16(img.bytes, 12, 6);
    dir.write("x.bin", img.bytes);
    RunResult r = runTool(dir, {"-op", "info", "x.bin"});
    EXPECT_EQ(r.out, "\nERROR: x.bin: Unsupported ROM image version (6)\n\nExiting with error 1\n");
    EXPECT_EQ(r.status, 1);
}

// A token area without a terminator before the image end fails the load.
TEST(InfoRefuses, ATokenAreaRunningPastTheImageEnd) {
    ScratchDir dir;
    CardHeader card = standardCardHeader();
    // Eight bytes before the end of the 0x4000-byte image. The four-byte token type goes to 0x3FF8
    // and the two-byte length to 0x3FFC, which leaves just 0x3FFE and 0x3FFF for data. The layout
    // stays empty because the test writes the token by hand.
    card.readOnlyParmsOffset = 0x10C03FF8;
    ComposedImage img = composeImage(card, standardStoreHeader(), {}, {alphaRes()});
    set32(img.bytes, 0x3FF8, fcc("snum"));
    set16(img.bytes, 0x3FFC, 0x0100);  // 256 bytes of data in a 2-byte rest
    dir.write("x.bin", img.bytes);
    RunResult r = runTool(dir, {"-op", "info", "x.bin"});
    EXPECT_EQ(r.status, 1);
    // rfind with position 0 can match at the very start and nowhere else, so this asks whether the
    // output begins with the error line. The wording of the error is left open, and the output is
    // printed on failure.
    EXPECT_EQ(r.out.rfind("\nERROR: ", 0), 0u) << r.out;
    // 23 is the length of the expected ending: two line ends, the 20 characters of "Exiting with
    // error 1" and a last line end.
    EXPECT_EQ(r.out.substr(r.out.size() - 23), "\n\nExiting with error 1\n");
    // The tokens are read as part of the load, so the failure must come before the first section
    // of the report is printed.
    EXPECT_EQ(r.out.find("General Info"), std::string::npos);
}

// The image's tokens join the table behind those given before -op info: 31
// load, one more is too many.
TEST(InfoRefuses, ThirtyOneImageTokensBehindOneFromTheCommandLine) {
    ScratchDir dir;
    CardHeader card = standardCardHeader();
    card.readOnlyParmsOffset = 0x10C03F00;
    ImageLayout layout;
    layout.tokenAreaMaxSize = 0x100;
    layout.writeTokenArea = true;
    // All 31 tokens share one type, so the table must accept repeated types and count entries, not
    // distinct names. A token takes six bytes of type and length plus one of data, 7 in all or 8
    // if padded to an even size, so at most 248 of the 256 bytes are used.
    for (int i = 0; i < 31; ++i) layout.tokens.push_back({fcc("tokn"), Bytes{uint8_t(i)}, false});
    dir.write("x.bin", composeImage(card, standardStoreHeader(), layout, {alphaRes()}).bytes);

    RunResult all = runTool(dir, {"-op", "info", "x.bin"});
    EXPECT_EQ(all.status, 0);
    // Tokens are numbered from 0, so the 31st is token 30. Including the start of the next section
    // in the match proves that no further token follows. The spaces after the number do not shrink
    // for two digits, so the colon moves one column to the right.
    EXPECT_NE(all.out.find("\n    token 30           : tokn, 1 bytes\n\nCommand line"), std::string::npos) << all.out;

    // -tokStr has to come before -op info: its token then already fills one place when the image
    // is loaded, and 1 + 31 = 32 exceeds the limit of 31. The exact output shows that the load
    // fails before anything is reported.
    RunResult tooMany = runTool(dir, {"-tokStr", "abcd", "x", "-op", "info", "x.bin"});
    EXPECT_EQ(tooMany.out, "\nERROR: x.bin: Too many ROM Tokens\n\nExiting with error 1\n");
    EXPECT_EQ(tooMany.status, 1);
}

// A report that stops part way through: the front end adds the exit line to
// the report's one error line. The other refusals of the report are listed
// with the info operation's own tests.
TEST(InfoRefuses, ADirectoryThatLoops) {
    ScratchDir dir;
    ComposedImage img = composeImage(standardCardHeader(), standardStoreHeader(), {}, {alphaRes()});
    // Overwrites the first four bytes of the directory, its link to the next one, with the
    // directory's own card address. card() turns the file position 0x22A into 0x10C0022A, the
    // address named in the error message.
    set32(img.bytes, img.directoryPos, img.card(img.directoryPos));
    dir.write("x.bin", img.bytes);
    RunResult r = runTool(dir, {"-op", "info", "x.bin"});
    // The Alpha Res line comes before the error because a directory's entries are listed before
    // its link is followed. The loop is detected on the second arrival, so the database is not
    // listed twice.
    const std::string tail =
        "\n  -romDB \"Alpha Res.vrs\""
        "\nERROR: database directory at 0x10C0022A is reached twice: its chain loops"
        "\n"
        "\nExiting with error 1\n";
    // ASSERT stops the test if the output is too short. The subtraction in the next line is
    // unsigned and would wrap to a huge position, for which substr throws.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.status, 1);
}

}  // namespace
