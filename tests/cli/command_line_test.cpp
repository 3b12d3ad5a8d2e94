// The command line scan: numbers as a 32-bit strtoul reads them, and what each
// option stores in the settings record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace {

// Checks the command line scan with two parameterized suites. The first hands one word at a time
// to readNumber and compares the 32-bit result. The second takes a row of kStoreCases, builds a
// ScanRun from its words, which runs parseCommandLine once in the constructor, and passes the
// finished run to the row's own check. Each run owns its words, settings and results, so the rows
// share no state and may run in any order.
struct NumberCase {
    const char* word;
    uint32_t value;
};

// Test names carry the case name, not its bytes.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << '"' << c.word << '"'; }

class ReadNumber : public ::testing::TestWithParam<NumberCase> {};

TEST_P(ReadNumber, AsA32BitStrtoulWithBase0) { EXPECT_EQ(readNumber(GetParam().word), GetParam().value); }

// Reading stops at the first character that does not fit the base: "09" is octal and ends after
// its 0, "12abc" gives 12, and "0x" without digits gives 0. A minus wraps within 32 bits, so "-2"
// is 0xFFFFFFFE, but a number too large gives 0xFFFFFFFF even behind a minus. Only one sign may
// stand in front, directly before the digits.
INSTANTIATE_TEST_SUITE_P(CommandLine, ReadNumber,
                         ::testing::Values(NumberCase{"0", 0}, NumberCase{"4096", 4096}, NumberCase{"0x10C0", 0x10C0},
                                           NumberCase{"0XabC", 0xABC}, NumberCase{"010", 8}, NumberCase{"09", 0},
                                           NumberCase{"0x", 0}, NumberCase{"12abc", 12}, NumberCase{"abc", 0},
                                           NumberCase{"", 0}, NumberCase{"  \t7", 7}, NumberCase{"+5", 5},
                                           NumberCase{"-1", 0xFFFFFFFF}, NumberCase{"-2", 0xFFFFFFFE},
                                           NumberCase{"- 2", 0}, NumberCase{"--2", 0}, NumberCase{"+-2", 0},
                                           NumberCase{"0xFFFFFFFF", 0xFFFFFFFF},
                                           NumberCase{"0x100000000", 0xFFFFFFFF},
                                           NumberCase{"-0x100000000", 0xFFFFFFFF},
                                           NumberCase{"99999999999999999999999", 0xFFFFFFFF}));

// Runs the scan over `words` (the program's name is added) on fresh settings.
struct ScanRun {
    // The words move into `storage` before their addresses go into `argv`, because the scan takes
    // mutable char pointers. `argv` has no closing null entry, so the count passed along is the
    // only bound.
    explicit ScanRun(std::vector<std::string> words) : storage(std::move(words)) {
        argv.push_back(program);
        for (std::string& w : storage) argv.push_back(w.data());
        result = parseCommandLine(int(argv.size()), argv.data(), settings, image, line, diag);
    }
    // Must stay unchanged after construction: `argv` points into these strings, and a copied
    // ScanRun would still point into the original's.
    std::vector<std::string> storage;
    char program[8] = "glimber";
    std::vector<char*> argv;
    BuildRequest settings;
    RomImage image;
    CommandLine line;
    CollectedDiagnostics diag;
    ScanResult result;
};

struct StoreCase {
    // Becomes part of the GoogleTest name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* name;
    std::vector<std::string> words;
    std::function<void(const ScanRun&)> check;
};

// Test names carry the case name, not its bytes.
void PrintTo(const StoreCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

// A unary plus in the checks turns a header field into a temporary value, so that EXPECT_EQ binds
// its reference to that and not to the field inside the header.
const StoreCase kStoreCases[] = {
    {"Low16BitsOfVersionFields",
     {"-chVersion", "0x12345", "-chFlags", "0x10001", "-chHdrVersion", "0x20003", "-romLanguage", "0x30004",
      "-romCountry", "0x40005"},
     [](const ScanRun& s) {
         // The upper half is dropped without an error: 0x12345 leaves 0x2345.
         EXPECT_EQ(+s.settings.cardHeader.version, 0x2345);
         EXPECT_EQ(+s.settings.cardHeader.flags, 0x0001);
         EXPECT_EQ(+s.settings.cardHeader.hdrVersion, 0x0003);
         EXPECT_EQ(+s.settings.storeHeader.localeLanguage, 0x0004);
         EXPECT_EQ(+s.settings.storeHeader.localeCountry, 0x0005);
     }},
    {"RamBlockTwiceKeepsTheSecond",
     {"-ramBlock", "1", "2", "-ramBlock", "3", "4"},
     [](const ScanRun& s) {
         EXPECT_EQ(s.settings.ramBlockOffset, 3u);
         EXPECT_EQ(s.settings.ramBlockSize, 4u);
         // The count is set, not added up, so a repeated option still describes one block.
         EXPECT_EQ(+s.settings.cardHeader.numRAMBlocks, 1);
     }},
    {"NameOf31CharactersKeepsItsZero",
     {"-chName", std::string(31, 'a'), "-chManuf", "M", "-romName", "S"},
     [](const ScanRun& s) {
         // Building the string from all 32 bytes also compares what follows the text, where a C
         // string comparison would stop at the first zero.
         EXPECT_EQ(std::string(s.settings.cardHeader.name, 32), std::string(31, 'a') + '\0');
         EXPECT_EQ(std::string(s.settings.cardHeader.manuf, 32), "M" + std::string(31, '\0'));
         EXPECT_EQ(std::string(s.settings.storeHeader.name, 32), "S" + std::string(31, '\0'));
     }},
    {"VersionStringKeepsFirst32WithoutZero",
     {"-chVersionString", std::string(32, 'v') + "12345678"},
     [](const ScanRun& s) {
         // Of the 40 characters given, the last eight are dropped and no zero ends the field, so
         // its readers must stop at 32.
         EXPECT_EQ(std::string(s.settings.cardHeader.romVersionString, 32), std::string(32, 'v'));
         EXPECT_EQ(+s.settings.cardHeader.halCodeOffset2, 0u);  // nothing written past the field
     }},
    {"ShortVersionStringIsZeroFilled",
     {"-chVersionString", std::string(32, 'x'), "-chVersionString", "1.0"},
     [](const ScanRun& s) {
         // The first option fills the whole field, so this fails if the second leaves old
         // characters behind: 3 characters and 29 zeros make 32.
         EXPECT_EQ(std::string(s.settings.cardHeader.romVersionString, 32), "1.0" + std::string(29, '\0'));
     }},
    {"OptionalValues",
     {"-chChecksum", "-autoSize", "-chCID", "0x41", "-chHID"},
     [](const ScanRun& s) {
         // The next word starts with a dash, so it is not taken as the optional value; it stays in
         // the scan and sets autoSize below.
         EXPECT_EQ(+s.settings.cardHeader.checksumBytes, 0xFFFFFFFFu);
         EXPECT_TRUE(s.settings.autoSize);
         EXPECT_EQ(+s.settings.cardHeader.companyID, 0x41u);
         EXPECT_EQ(+s.settings.cardHeader.halID, 0u);
         EXPECT_EQ(s.result.kind, ScanResult::complete);
     }},
    {"ChecksumWithValueAndCompanyIDWithout",
     {"-chCID", "5", "-chChecksum", "0x100", "-chCID", "-chFlags", "1"},
     [](const ScanRun& s) {
         EXPECT_EQ(+s.settings.cardHeader.checksumBytes, 0x100u);
         // Leaving out the value stores 0 over the earlier 5.
         EXPECT_EQ(+s.settings.cardHeader.companyID, 0u);
         EXPECT_EQ(+s.settings.cardHeader.flags, 1);
     }},
    {"Flags",
     {"-noSpaces", "-noForceReadOnly", "-autoSize", "-copyPrevention", "-chReset0", "-chZCrDate", "-romWexaHal",
      "-romAtEnd"},
     [](const ScanRun& s) {
         const BuildRequest& b = s.settings;
         EXPECT_TRUE(b.noSpaces && b.noForceReadOnly && b.autoSize && b.copyPrevention && b.chReset0 &&
                     b.chZCrDate && b.romWexaHal && b.romAtEnd);
     }},
    {"LayoutAndHeaderNumbers",
     {"-base", "-1", "-hdr", "0x10C10000", "-romBlock", "0x10C10000", "0x4000", "-chRomTokens", "0x10C13000",
      "0x1000", "-chBigRomOffset", "0x8000", "-chStack", "017"},
     [](const ScanRun& s) {
         // A required number may start with a dash, unlike an optional one.
         EXPECT_EQ(s.settings.cardBase, 0xFFFFFFFFu);
         EXPECT_EQ(s.settings.cardHdrOffset, 0x10C10000u);
         EXPECT_EQ(s.settings.romBlockOffset, 0x10C10000u);
         EXPECT_EQ(s.settings.romBlockSize, 0x4000u);
         EXPECT_EQ(+s.settings.cardHeader.readOnlyParmsOffset, 0x10C13000u);
         EXPECT_EQ(s.settings.tokenAreaMaxSize, 0x1000u);
         EXPECT_EQ(+s.settings.cardHeader.bigROMOffset, 0x8000u);
         // Octal: 1 * 8 + 7.
         EXPECT_EQ(+s.settings.cardHeader.initStack, 15u);
     }},
    {"CreationDate",
     {"-chCrDate", "0x12345678"},
     [](const ScanRun& s) {
         // ASSERT leaves the lambda here, before an empty optional is dereferenced.
         ASSERT_TRUE(s.settings.chCrDate.has_value());
         EXPECT_EQ(*s.settings.chCrDate, 0x12345678u);
         EXPECT_FALSE(s.settings.chZCrDate);
     }},
    {"CreationDateNeedsItsNumber",
     {"-chCrDate"},
     [](const ScanRun& s) {
         EXPECT_EQ(s.result.kind, ScanResult::rejected);
         // With no value word to blame, the option itself is reported.
         EXPECT_EQ(s.result.badWord, s.argv[1]);
         EXPECT_FALSE(s.settings.chCrDate.has_value());
     }},
    {"UnpackLoadsItsImageAtOnce",
     {"-op", "unpack", "missing.bin", "-o", "parts"},
     [](const ScanRun& s) {
         EXPECT_EQ(s.line.operation, Operation::unpack);
         EXPECT_EQ(s.result.kind, ScanResult::stopped);
         EXPECT_EQ(s.result.status, 1);
         // Loading fails during the scan, before "-o" is reached, so the default name remains.
         EXPECT_STREQ(s.settings.outFile, "out.bin");
     }},
    {"DiffTakesTwoImagesAndCannotLoadWithTwo",
     {"-op", "diff", "missing.bin", "new.bin"},
     [](const ScanRun& s) {
         EXPECT_EQ(s.line.operation, Operation::diff);
         EXPECT_STREQ(s.line.romName, "missing.bin");
         // Both names are stored before the failed load ends the scan.
         EXPECT_STREQ(s.line.newROM, "new.bin");
         EXPECT_EQ(s.result.kind, ScanResult::stopped);
         EXPECT_EQ(s.result.status, 2);
     }},
    {"DiffNeedsBothImages",
     {"-op", "diff", "old.bin"},
     [](const ScanRun& s) { EXPECT_EQ(s.result.kind, ScanResult::rejected); }},
    {"ValueIsNeverAnOption",
     {"-o", "-h"},
     [](const ScanRun& s) {
         EXPECT_STREQ(s.settings.outFile, "-h");
         EXPECT_EQ(s.result.kind, ScanResult::complete);
     }},
    {"CreateThenDatabasesInOrder",
     {"-op", "create", "-romDB", "b.vrs", "-romBootDB", "boot.vrs", "-romDB", "a.vrs", "-romHalDB", "hal.vrs",
      "-romVornHalDB", "vhal.vrs"},
     [](const ScanRun& s) {
         EXPECT_EQ(s.line.operation, Operation::create);
         // Guards the indexing below; repeated databases keep command line order.
         ASSERT_EQ(s.settings.romDBNames.size(), 2u);
         EXPECT_STREQ(s.settings.romDBNames[0], "b.vrs");
         EXPECT_STREQ(s.settings.romDBNames[1], "a.vrs");
         EXPECT_STREQ(s.settings.romBootDB, "boot.vrs");
         EXPECT_STREQ(s.settings.romHalDB, "hal.vrs");
         EXPECT_STREQ(s.settings.romVornHalDB, "vhal.vrs");
     }},
    {"JoinWords",
     {"-op", "join", "s.bin", "b.bin", "0x8000", "-o", "j.bin"},
     [](const ScanRun& s) {
         EXPECT_EQ(s.line.operation, Operation::join);
         EXPECT_STREQ(s.line.smallROM, "s.bin");
         EXPECT_STREQ(s.line.bigROM, "b.bin");
         EXPECT_EQ(s.line.bigROMOffset, 0x8000u);
         EXPECT_STREQ(s.settings.outFile, "j.bin");
     }},
    {"SplitWords",
     {"-op", "split", "r.bin", "010"},
     [](const ScanRun& s) {
         EXPECT_EQ(s.line.operation, Operation::split);
         EXPECT_STREQ(s.line.romName, "r.bin");
         EXPECT_EQ(s.line.bigROMOffset, 8u);
     }},
    {"HelpEndsTheScanAfterEarlierOptions",
     {"-chVersion", "3", "-h", "-chVersion", "4", "-bogus"},
     [](const ScanRun& s) {
         // Nothing after "-h" is read: version 4 is not stored and "-bogus" is not rejected.
         EXPECT_EQ(s.result.kind, ScanResult::help);
         EXPECT_EQ(+s.settings.cardHeader.version, 3);
     }},
    {"RejectedWordIsTheWordItself",
     {"-noSpaces", "-foo", "-autoSize"},
     [](const ScanRun& s) {
         EXPECT_EQ(s.result.kind, ScanResult::rejected);
         // Index 2, since the program's name takes `argv[0]`.
         EXPECT_EQ(s.result.badWord, s.argv[2]);
         EXPECT_FALSE(s.settings.autoSize);
     }},
    {"LongNameStopsWithoutTouchingTheField",
     {"-romName", std::string(32, 'r'), "-autoSize"},
     [](const ScanRun& s) {
         // A name of 32 characters leaves no room for its zero; it is refused, while a long
         // version string is cut.
         EXPECT_EQ(s.result.kind, ScanResult::stopped);
         EXPECT_EQ(s.result.status, 1);
         EXPECT_STREQ(+s.settings.storeHeader.name, "ROM Store");
         EXPECT_FALSE(s.settings.autoSize);
     }},
};

class StoresSettings : public ::testing::TestWithParam<StoreCase> {};

TEST_P(StoresSettings, AsTheOptionsSay) {
    // The words are copied, so the table row stays as it was.
    const ScanRun scan(GetParam().words);
    GetParam().check(scan);
}

// The generator names each test after its row instead of its index.
INSTANTIATE_TEST_SUITE_P(CommandLine, StoresSettings, ::testing::ValuesIn(kStoreCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
