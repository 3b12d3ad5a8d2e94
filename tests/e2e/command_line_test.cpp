// The command line end to end: the usage output byte for byte once, then for
// every kind of rejected word its bad-parameter line and bracketed values; the
// checks after the scan and the rules for the output file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"

namespace fs = std::filesystem;

namespace {

// The usage output of a run with the starting settings, byte for byte as the
// tool prints it. Fourteen of its lines end in a blank: the four separators
// and ten text lines.
const std::string kUsage = R"USAGE(VornOS ROM image file generator
Usage: Glimber [options]
 #==== General  Options ===============================
   -h, --help                    # print this help message
   --version                     # print the program's name and version
   -o <outFile>                  # [out.bin] output file name
   -noSpaces                     # replace spaces by underscores in
                                 #  VRS filenames when doing '-op break'
   -noForceReadOnly              # do not force each VRS to be marked
                                 #  read-only. otherwise, Glimber will set each
                                 #  database to be read-only.
   -copyPrevention               # force each VRS to be marked with
                                 #  copy prevention
   -autoSize                     # use size parameter to -romBlock as
                                 #  optional maximum size and shrink ROM
                                 #  to fit input data.
                                 #  '-chRomTokens' parameter not needed.
   -csv                          # print the table of '-op size' as CSV
   -json                         # print the report of info, verify,
                                 #  size, unpack or diff as one JSON
                                 #  document; messages go to stderr
 
 #==== Modes of operation (only 1 can be specified) =======
   -op info <romName>            # print info on existing ROM image
   -op patch <romName>           # name of existing ROM image file to patch.
                                 #  MUST BE FIRST OPTION IF PRESENT!
   -op join <smallROM> <bigROM> <bigROMOffset> 
                                 # join small and big ROMs into 1 image
   -op split <romName> <bigROMOffset>      
                                 # split <romName> into small and big ROMs
                                 #  with names of <outFile>1.bin and 
                                 #  <outFile>2.bin 
   -op create                    # create new ROM from set of VRS files
                                 #  using -romDB, -romBootDB options
   -op break <romName>           # write out set of VRS files within ROM 
                                 #  image into current directory
   -op verify <romName>          # check everything in a ROM image, report
                                 #  every problem; status 0 if it is sound
   -op size <romName> [<oldROM>] # print where the bytes of a ROM image go;
                                 #  with <oldROM>, what changed since it
   -op map <romName>             # draw where the bytes of a ROM image go
                                 #  as an SVG picture (default output: the
                                 #  image's base name with .svg at its end)
   -op unpack <romName>          # write the VRS files, tokens and a script
                                 #  that builds the image again into a new
                                 #  or empty directory (default: the image's
                                 #  base name with .d at its end)
   -op diff <oldROM> <newROM>    # print what changed from one ROM image to
                                 #  another: status 0 if nothing, 1 if some
 
 #==== Card Header Parameters ========================
   -base <start>                 # [0x10000000] base address of card
   -hdr  <cardHdrOffset>         # [0x10C00000] offset to card header
   -chRomTokens <offset> <size>  # [0x00000000 0x00002000] offset to and max size
                                 #  for ROM Tokens area
   -chBigRomOffset <offset>      # [0x10C08000] offset to Big ROM from card base
   -chName <name>                # ["VornCard"] card name
   -chManuf <name>               # ["Vorn Computing"] manufacturer name
   -chHdrVersion <version>       # [5] card header version
   -chVersion <version>          # [1] card version
   -chFlags <flags>              # [0x0020] card header flags
   -chStack <initStack>          # [0x00003000] initial stack pointer
   -chChecksum [<bytes>]         # [0x00000000] # of bytes to checksum (if you specify
                                 #    no parameter, checksums the whole ROM.
   -chReset0                     # Reset vector should point to alias of card
                                 #    header at 0x00000000
   -chZCrDate                    # set creation date to 0 (for testing)
   -chCrDate <date>              # set creation date to <date>, the number
                                 #  the headers store (default: the clock)
   -chCID <companyID>            # [0x00000000] company ID
   -chHID <HAL ID>               # [0x00000000] HAL ID
   -chVersionString <Version>    # ROM Version String
 
 #==== ROM Store Options =============================
   -romName <name>               # ["ROM Store"] name of ROM store
   -romBootDB <filename>         # name of boot code VRS file
                                 #  (boot=10000 becomes reset vector)
                                 #  (boot=10001 becomes initCodeOffset1)
                                 #  (boot=10002 becomes initCodeOffset2)
                                 #  (boot=10003 becomes initCodeOffset3)
   -romHalDB <filename>          # name of HAL VRS file
                                 #  (boot=10000 becomes reset vector)
                                 #  and -romBootDB's reset vector gets moved into
                                 #  initStack field of card header
   -romVornHalDB <filename>      # replaces -romHalDB option for VornOS 3.5
                                 #  (boot=19000 becomes halCodeOffset in CardHeader)
                                 #  (boot=19100 becomes halCodeOffset2 in CardHeader)
   -romWexaHal                   # ignore boot=19100 (WEXA devices)
   -romDB <fileName> ...         # name of VRS file to put in ROM store
   -romBlock <offset> <size>     # [0x10C00000 0x200000] offset and 
                                 #   size of ROM block on card
   -romLanguage <language>       # [0] locale language
   -romCountry <country>         # [23] locale country
   -romAtEnd                     # allocate DB directory at the end of ROM
 
 #==== RAM Store Options =============================
   -ramBlock <offset> <size> ... # [0x0 0x0] offset and size of RAM
                                 #   block on card
 #==== ROM Token Options =============================
   -tokStr <type> <str>          # include string data as inline token
                                 #   ex: -tokStr "snum" "1BX2NFP" 
   -tokHex <type> <str>          # include hex data as inline token
                                 #   ex: -tokHex "snum" "FFAABBCC" 
   -tokBin <type> <filename>     # include binary file as pointer token
   -tokVrs <type> <filename> <resType <resID> 
                                 # include resource from VRS file as 
                                 #   pointer token
   -tokDel <type>                # remove every token of <type> given so far
                                 #   (by options or by a loaded image)

)USAGE";

// Starts with a newline, so it closes an unfinished line, or leaves a blank line when the text
// before it is already ended.
const std::string kExit1 = "\nExiting with error 1\n";

// The one comparison of the whole usage output.
TEST(UsageOutput, HelpPrintsTheUsageTextByteForByte) {
    ScratchDir dir;
    const RunResult r = runTool(dir, {"-h"});
    // Asking for help still ends with the error line and status 1, the same ending as a rejected
    // word, which is why the usage cases below can share one check.
    EXPECT_EQ(r.out, kUsage + kExit1);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.files.empty());
}

// ---- The usage output: help words, no operation, rejected words ----------
// Each run is checked for what it changes: the lines ahead of the title (the
// bad-parameter line and any error before it), the bracketed values, the
// exit line and the status.

using Brackets = std::map<std::string, std::string>;

// The bracketed values of a usage output, by the option whose line shows them.
Brackets bracketsOf(const std::string& out) {
    // Turns the usage text into a map that can be compared with another run's. The line for
    // -chName gives the key -chName and the value "VornCard" with its quotes kept; the line for
    // -romBlock gives one value holding both numbers, "0x10C00000 0x200000".
    Brackets values;
    size_t start = 0;
    // Walks complete lines: text after the last newline would not be looked at, which loses
    // nothing here because the usage output and the exit line both end in one.
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = out.substr(start, end - start);
        // Looking for the bracket together with its # skips brackets in the argument part, such as
        // [<bytes>] of -chChecksum and [<oldROM>] of -op size.
        const size_t open = line.find("# [");
        if (open == std::string::npos) continue;
        const size_t close = line.find(']', open);
        // Cannot fail to find a word, because the line is known to contain a #.
        const size_t word = line.find_first_not_of(' ');
        // The key runs from the first word to the next space. For "# [5]" the value starts 3
        // characters after the # and is close - open - 3 = 1 character long. Without a closing
        // bracket the rest of the line is kept from the # on, so a cut-off value shows up as a
        // difference instead of vanishing.
        values[line.substr(word, line.find(' ', word) - word)] =
            close == std::string::npos ? line.substr(open) : line.substr(open + 3, close - open - 3);
    }
    return values;
}

// One run that must end in usage output. A case lists just what departs from the starting
// settings; the check fills in the rest from kUsage, so options the case does not mention are held
// to their defaults too.
struct UsageCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from the other names of its table.
    const char* name;
    std::vector<std::string> args;
    // Keyed like the result of bracketsOf, with values exactly as printed: numbers in the format
    // of their line, names with their quotes.
    Brackets changed;         // bracketed values that differ from the usage text's
    std::string badWord;      // empty: no bad-parameter line
    std::string before = "";  // printed ahead of the usage output
};

// Test names carry the case name, not its bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

// 31 characters is the longest name accepted; the stopped runs below show that 32 are refused.
const std::string k31(31, 'n');

// EveryBracket also pins how numbers are read. "-1" shows as 0xFFFFFFFF and 0x100000000 is held at
// 0xFFFFFFFF; "010" is octal, giving 8; "0x2000x" stops at the stray letter, giving 0x2000; "
// +4096" gives 0x1000 and "abc" gives 0. The 16-bit fields keep the low half: 0x12345 becomes
// 0x2345, printed as 9029, and 65536 becomes 0. Of two -ramBlock options the last is shown. The
// unknown word at its end goes unreported because --help comes before it.
const UsageCase kUsageCases[] = {
    {"NoWords", {}, {}, ""},
    {"LongHelpIgnoresTheRest", {"--help", "-bogus", "-op"}, {}, ""},
    {"OptionsWithoutOperation", {"-noSpaces", "-autoSize"}, {}, ""},
    {"ValueNamedLikeHelp", {"-o", "-h"}, {}, ""},
    {"BaseBeforeHelp", {"-base", "0x20000000", "-h"}, {{"-base", "0x20000000"}}, ""},
    {"ChecksumWithoutValue", {"-chChecksum", "-h"}, {{"-chChecksum", "0xFFFFFFFF"}}, ""},
    {"CompanyID", {"-chCID", "7", "-h"}, {{"-chCID", "0x00000007"}}, ""},
    {"SmallRomBlock", {"-romBlock", "0x10C00000", "0x10000", "-h"}, {{"-romBlock", "0x10C00000 0x10000"}}, ""},
    {"CountryKeepsLow16Bits", {"-romCountry", "0x1FFFF", "-h"}, {{"-romCountry", "65535"}}, ""},
    {"EveryBracket",
     {"-base", "-1", "-hdr", "0x10C10000", "-chRomTokens", "0x10C1E000", "0x2000x", "-chBigRomOffset", "010",
      "-chName", k31, "-chManuf", "", "-chHdrVersion", "0x12345", "-chVersion", "65536", "-chStack", "0x100000000",
      "-chChecksum", "0x40", "-chCID", "0x41424344", "-chHID", "99", "-romName", "Store", "-romBlock",
      "0x10C10000", " +4096", "-romLanguage", "3", "-romCountry", "abc", "-ramBlock", "0x11000000", "0x8000",
      "-ramBlock", "0x12000000", "0x4000", "-chVersionString", std::string(40, 'v'), "--help", "-noSuchWord"},
     {{"-base", "0xFFFFFFFF"},
      {"-hdr", "0x10C10000"},
      {"-chRomTokens", "0x10C1E000 0x00002000"},
      {"-chBigRomOffset", "0x00000008"},
      {"-chName", "\"" + k31 + "\""},
      {"-chManuf", "\"\""},
      {"-chHdrVersion", "9029"},
      {"-chVersion", "0"},
      {"-chStack", "0xFFFFFFFF"},
      {"-chChecksum", "0x00000040"},
      {"-chCID", "0x41424344"},
      {"-chHID", "0x00000063"},
      {"-romName", "\"Store\""},
      {"-romBlock", "0x10C10000 0x1000"},
      {"-romLanguage", "3"},
      {"-romCountry", "0"},
      {"-ramBlock", "0x12000000 0x4000"}},
     ""},
    // Rejected words: the bad-parameter line names the word at the scan position.
    {"UnknownWord", {"-foo"}, {}, "-foo"},
    {"UnknownWordInTheMiddle", {"-noSpaces", "-foo", "-op", "create"}, {}, "-foo"},
    {"CaseMatters", {"-H"}, {}, "-H"},
    {"MissingOutFile", {"-o"}, {}, "-o"},
    {"MissingRomBlockSize", {"-romBlock", "0x10C00000"}, {}, "-romBlock"},
    {"MissingRamBlockSize", {"-ramBlock", "0"}, {}, "-ramBlock"},
    {"MissingName", {"-chName"}, {}, "-chName"},
    {"TokVrsShortOfWords", {"-tokVrs", "type", "file.vrs", "rsrc"}, {}, "-tokVrs"},
    {"TokStrShortOfWords", {"-tokStr", "type"}, {}, "-tokStr"},
    {"TokDelWithoutType", {"-op", "create", "-tokDel"}, {}, "-tokDel"},
    {"ValueWithDashIsAWord", {"-chCID", "-5"}, {}, "-5"},
    {"RomTokensOneValue",
     {"-chRomTokens", "0x10C10000"},
     {{"-chRomTokens", "0x10C10000 0x00002000"}},
     "0x10C10000"},
    {"RomTokensNoValue", {"-chRomTokens"}, {}, "-chRomTokens"},
    {"OptionsBeforeTheRejectedWordShow",
     {"-base", "0x20000000", "-bogus", "-chVersion", "9"},
     {{"-base", "0x20000000"}},
     "-bogus"},
    // -op problems; past the end of the line the last word is named.
    {"OpAsLastWord", {"-noSpaces", "-op"}, {}, "-op"},
    {"UnknownOperation", {"-op", "fetch"}, {}, "fetch"},
    {"SecondOperation", {"-op", "create", "-op", "info", "x"}, {}, "info"},
    {"SplitWithoutOffset", {"-op", "split", "rom.bin"}, {}, "rom.bin"},
    {"SplitWithoutWords", {"-op", "split"}, {}, "split"},
    {"JoinShortOfOffset", {"-op", "join", "a.bin", "b.bin"}, {}, "a.bin"},
    {"InfoWithoutImage", {"-op", "info"}, {}, "info"},
    {"PatchWithoutImage", {"-op", "patch"}, {}, "patch"},
    {"BreakWithoutImage", {"-op", "break"}, {}, "break"},
    {"VerifyWithoutImage", {"-op", "verify"}, {}, "verify"},
    {"CreateThenRomDBWithoutFile", {"-op", "create", "-romDB"}, {}, "-romDB"},
    // Create-only options before -op create.
    {"RomDBBeforeCreate",
     {"-romDB", "a.vrs", "-op", "create"},
     {},
     "-romDB",
     "\nERROR: -romDB is only valid with the -op create option"},
    {"RomBootDBBeforeCreate",
     {"-romBootDB", "boot.vrs"},
     {},
     "-romBootDB",
     "\nERROR: -romBootDB is only valid with the -op create option"},
    {"RomHalDBWithSplit",
     {"-op", "split", "r.bin", "0", "-romHalDB"},
     {},
     "-romHalDB",
     "\nERROR: -romHalDB is only valid with the -op create option"},
    {"RomVornHalDBBeforeCreate",
     {"-romVornHalDB", "hal.vrs", "-op", "create"},
     {},
     "-romVornHalDB",
     "\nERROR: -romVornHalDB is only valid with the -op create option"},
};

// Carries no state; it binds the table's cases to the test below.
class UsageOutput : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageOutput, ShowsTheBadWordTheBracketsAndStatus1) {
    // What a case expects depends on where the scan stops. In "-base 0x20000000 -bogus -chVersion
    // 9" the base is already stored and shows in its bracket, while -chVersion is not reached and
    // keeps its default.
    const UsageCase& c = GetParam();
    ScratchDir dir;
    const RunResult r = runTool(dir, c.args);
    // A rejected word adds its line and a blank one; help and a missing operation add nothing, so
    // there the title comes first, or follows the case's own error text.
    const std::string badLine = c.badWord.empty() ? "" : "ERROR: Bad Parameter: " + c.badWord + "\n\n";
    const std::string head = c.before + badLine + "VornOS ROM image file generator\n";
    // Comparing from the first byte also proves that nothing else was printed ahead of the
    // expected lines. An output shorter than head fails the comparison without throwing.
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    Brackets expected = bracketsOf(kUsage);
    // The case's values replace the defaults taken from kUsage. ValueNamedLikeHelp changes none:
    // its "-h" is consumed as the output name, yet the bracket of -o still reads out.bin.
    for (const auto& [option, value] : c.changed) expected[option] = value;
    EXPECT_EQ(bracketsOf(r.out), expected);
    EXPECT_TRUE(r.out.ends_with(kExit1)) << r.out;
    EXPECT_EQ(r.status, 1);
    // Several cases give -op create before or after the rejected word; none of them may leave an
    // output file.
    EXPECT_TRUE(r.files.empty());
}

// The lambda names each test after its case, so a failure reads as UnknownWord and not as an
// index.
INSTANTIATE_TEST_SUITE_P(CommandLine, UsageOutput, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Runs that end without usage output ------------------------------------

struct StopCase {
    // Used as the test's name, under the same limits as the name of a UsageCase.
    const char* name;
    std::vector<std::string> args;
    // The entire output, not a prefix, so usage text printed by mistake would fail the case.
    std::string out;
};

// Test names carry the case name, not its bytes.
void PrintTo(const StopCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

std::vector<std::string> manyDatabases(int count) {
    // The operation has to come first, because -romDB is rejected until -op create has been seen.
    std::vector<std::string> args = {"-op", "create"};
    for (int i = 0; i < count; ++i) {
        args.push_back("-romDB");
        // The files db0.vrs, db1.vrs and so on are not created. A run that tried to open one would
        // print a missing-file error, so the expected text shows that it stopped before any
        // import.
        args.push_back("db" + std::to_string(i) + ".vrs");
    }
    return args;
}

// Works on its own copy of args and returns it, so a table entry can extend a generated command
// line in place.
std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Compared byte for byte, including the two spaces before "must".
const std::string kFrontOfRom =
    "\nERROR: This implementation of Glimber requires that the Card Header is at the front of the ROM, i.e. the "
    "-hdr value  must be the same as the -romBlock value";

// The order of the checks is part of what is tested. With 201 databases followed by -bogus, the
// count is reported and the bad word is not, so the limit acts during the scan. A name that is too
// long likewise wins over a later -bogus or a missing operation. The front-of-ROM cases pass the
// scan and stop after it: the block at 0x10C00001 is one byte away from the default header offset
// 0x10C00000. Their input files do not exist, and no message mentions them.
const StopCase kStopCases[] = {
    {"CardNameTooLong",
     {"-chName", std::string(32, 'x'), "-op", "create"},
     "\nERROR: -chName name longer than 31 characters: " + std::string(32, 'x') + kExit1},
    {"ManufacturerTooLong",
     {"-chManuf", std::string(40, 'm')},
     "\nERROR: -chManuf name longer than 31 characters: " + std::string(40, 'm') + kExit1},
    {"StoreNameTooLong",
     {"-op", "create", "-romName", std::string(32, 'r'), "-bogus"},
     "\nERROR: -romName name longer than 31 characters: " + std::string(32, 'r') + kExit1},
    {"Database201",
     plus(manyDatabases(201), {"-bogus"}),
     "\nERROR: Max number of databases (200) exceeded" + kExit1},
    // 200 databases pass the scan; the check after it stops the run before any build.
    {"Database200ThenHeaderNotAtFront", plus(manyDatabases(200), {"-hdr", "0"}), kFrontOfRom + kExit1},
    {"HeaderNotAtFrontOfCreate", {"-hdr", "0x10000000", "-op", "create"}, kFrontOfRom + kExit1},
    {"RomBlockNotAtHeaderOfJoin",
     {"-op", "join", "a.bin", "b.bin", "0", "-romBlock", "0x10C00001", "0x1000"},
     kFrontOfRom + kExit1},
    {"HeaderNotAtFrontOfSplit", {"-op", "split", "a.bin", "0", "-hdr", "1"}, kFrontOfRom + kExit1},
};

// Carries no state; it binds kStopCases to the test below.
class StoppedRun : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedRun, PrintsItsLineAndCreatesNothing) {
    const StopCase& c = GetParam();
    ScratchDir dir;
    const RunResult r = runTool(dir, c.args);
    // Equality of the whole text is what separates these runs from the usage cases, which compare
    // the head, the brackets and the ending.
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.files.empty());
}

INSTANTIATE_TEST_SUITE_P(CommandLine, StoppedRun, ::testing::ValuesIn(kStopCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The output file of create, patch and join -----------------------------
// Join stands in for all three: its messages and output are fully known here.

const std::string kJoinTooBig =
    "\nERROR:Join: size of small ROM is bigger than offset for big ROM\nERROR: 1 while performing join operation\n" +
    kExit1;

// The expected result of a join, worked out apart from the tool: the small ROM, 0xFF up to the
// offset, then the big ROM. For the fixture's files and offset 0x40 that is 0x30 bytes, 0x10 bytes
// of 0xFF and 0x50 bytes, 0x90 in all. The offset must not be below the small ROM's size, since
// resize would then cut it; the tool refuses such a join.
Bytes joined(const Bytes& small, uint32_t offset, const Bytes& big) {
    Bytes out = small;
    out.resize(offset, 0xFF);
    putBytes(out, big);
    return out;
}

// Puts a valid pair of join inputs into a fresh run directory. GoogleTest builds a new fixture for
// each test, so modes, links and files changed by one do not reach the next.
class OutputFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir.write("small.bin", small);
        dir.write("big.bin", big);
    }
    // The files expected after a run: both inputs unchanged plus one more. The name must differ
    // from the two inputs, because a map keeps one entry per key.
    std::map<std::string, Bytes> inputsAnd(const std::string& name, const Bytes& bytes) const {
        return {{"small.bin", small}, {"big.bin", big}, {name, bytes}};
    }

    ScratchDir dir;
    // The offsets in the tests are chosen around this size of 0x30: 0x20 would overlap it and is
    // refused, 0x30 meets it exactly, and 0x40 leaves a gap of 16 bytes to fill.
    const Bytes small = pattern(0x30, 1);
    const Bytes big = pattern(0x50, 0x80);
    // Stands under the output name before a run, so that a kept file can be told from a replaced
    // one.
    const Bytes old = pattern(0x10, 0xE0);
};

TEST_F(OutputFile, ExistingFileKeptWhenTheOperationFails) {
    dir.write("out.bin", old);
    // No -o is given, so the output name is the default out.bin, the file just written. The offset
    // 0x20 lies inside the small ROM of 0x30 bytes.
    const RunResult r = runTool(dir, {"-op", "join", "small.bin", "big.bin", "0x20"});
    EXPECT_EQ(r.out, kJoinTooBig);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, inputsAnd("out.bin", old));  // and no temporary file left behind
}

TEST_F(OutputFile, ExistingFileKeptWhenTheLastInputIsMissing) {
    dir.write("rom.bin", old);
    // The offset is valid and small.bin exists, which leaves the missing second input as the sole
    // reason to fail.
    const RunResult r = runTool(dir, {"-o", "rom.bin", "-op", "join", "small.bin", "gone.bin", "0x40"});
    EXPECT_EQ(r.out, "\nERROR: Could not find file: 'gone.bin'\n  (No such file or directory)\n\nERROR: 1 while performing join operation\n" + kExit1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, inputsAnd("rom.bin", old));
}

// A failed run leaves nothing under an output name that did not exist before
// it: a build tool would take any file there for an output made. (Join, which
// fails after part of its output is written, is tested with its messages.)
struct NewNameCase {
    // Used as the test's name, so letters, digits and underscores only.
    const char* name;
    std::vector<std::string> args;  // -o new.bin is added
    std::string out;
};

class NewOutputName : public ::testing::TestWithParam<NewNameCase> {};

TEST_P(NewOutputName, LeftAbsentAfterAFailure) {
    const NewNameCase& c = GetParam();
    ScratchDir dir;
    // Gives the patch case an image to load. The default ROM block makes it 0x200000 bytes, the
    // image size quoted in that case's message; the checksum range 0x10 is refused for lying below
    // 0x72.
    ASSERT_EQ(runTool(dir, {"-op", "create", "-o", "img.bin"}).status, 0);
    const std::map<std::string, Bytes> before = {{"img.bin", dir.read("img.bin")}};

    std::vector<std::string> args = c.args;
    // Added at the end so that -op patch stays the first option, as the usage text demands.
    args.insert(args.end(), {"-o", "new.bin"});
    const RunResult r = runTool(dir, args);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, before);
    // The file map leaves out directories, pipes and links, so the name itself is tested as well.
    EXPECT_FALSE(dir.exists("new.bin"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewOutputName,
    ::testing::Values(
        NewNameCase{"createWithAMissingDatabase",
                    {"-op", "create", "-romDB", "missing.vrs"},
                    "\nERROR: Could not find file: 'missing.vrs'\n  (No such file or directory)\n\nERROR: 1 while performing import operation"
                    "\nERROR: 1 while creating ROM image" + kExit1},
        NewNameCase{"patchRefusedBeforeWriting",
                    {"-op", "patch", "img.bin", "-chChecksum", "0x10"},
                    "\nERROR: Checksum range 0x00000010 is outside the ROM image (it must lie between 0x72 and the "
                    "image size 0x00200000)\n" + kExit1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputFile, ExistingFileReplacedWithItsPermissionBits) {
    dir.write("out.bin", old);
    // A new file would commonly get 0644 or 0600; 0604 is unusual enough to show that the bits
    // were taken over from the old file.
    fs::permissions(dir.file("out.bin"), fs::perms(0604));
    const RunResult r = runTool(dir, {"-op", "join", "small.bin", "big.bin", "0x40"});
    // A successful join prints nothing but this newline.
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files, inputsAnd("out.bin", joined(small, 0x40, big)));
    EXPECT_EQ(fs::status(dir.file("out.bin")).permissions(), fs::perms(0604));
}

TEST_F(OutputFile, FailingCreateKeepsTheExistingImage) {
    dir.write("rom.bin", old);
    const RunResult r = runTool(dir, {"-op", "create", "-romDB", "missing.vrs", "-o", "rom.bin"});
    EXPECT_NE(r.status, 0);
    // The text is built from the status returned, so the number printed and the number given to
    // the caller must agree, whatever the value.
    EXPECT_TRUE(r.out.ends_with("\nExiting with error " + std::to_string(r.status) + "\n")) << r.out;
    EXPECT_EQ(r.files, (std::map<std::string, Bytes>{{"small.bin", small}, {"big.bin", big}, {"rom.bin", old}}));
}

TEST_F(OutputFile, FailingPatchLoadTouchesNothing) {
    dir.write("rom.bin", old);
    const RunResult r = runTool(dir, {"-op", "patch", "missing.bin", "-o", "rom.bin"});
    EXPECT_NE(r.status, 0);
    // A failed load is an error of the operation, not of the command line, so the usage text must
    // not appear.
    EXPECT_EQ(r.out.find("VornOS ROM image file generator"), std::string::npos);
    EXPECT_EQ(r.files, inputsAnd("rom.bin", old));
}

// A symbolic link to a regular file stands for that file: the file is
// replaced where it is, only when the run succeeds, and never before join has
// read it; the link stays a link.
struct LinkedOutput {
    const char* name;
    // Relative, and resolved from the directory that holds the link, which is the run directory.
    std::string target;  // where the link points, from the run directory
    std::vector<std::string> join;  // small, big, offset
    bool succeeds;
};

void PrintTo(const LinkedOutput& c, std::ostream* os) { *os << c.name; }

// OutputFile derives from the plain Test class, so the parameter has to come in through the
// interface; the inputs and helpers are inherited.
class OutputFileThroughALink : public OutputFile, public ::testing::WithParamInterface<LinkedOutput> {};

TEST_P(OutputFileThroughALink, ReplacesTheLinkedFile) {
    const LinkedOutput& c = GetParam();
    // An input that is also the target must keep its own bytes, as the join reads them; writing
    // the old contents there would change what is being joined.
    const bool targetIsInput = c.target == "big.bin" || c.target == "small.bin";
    if (!targetIsInput) {
        // Needed for sub/dir/target.bin. For a target in the run directory the parent exists
        // already and the call does nothing.
        fs::create_directories(fs::path(dir.file(c.target)).parent_path());
        dir.write(c.target, old);
        fs::permissions(dir.file(c.target), fs::perms(0640));
    }
    fs::create_symlink(c.target, dir.file("link.bin"));
    std::vector<std::string> args = {"-o", "link.bin", "-op", "join"};
    args.insert(args.end(), c.join.begin(), c.join.end());
    const RunResult r = runTool(dir, args);

    // What the link reads as before the run, and what the target must still hold if the join
    // fails.
    const Bytes before = targetIsInput ? (c.target == "big.bin" ? big : small) : old;
    // Maps a word of the join to the bytes the tool should have read for it, taken before the run;
    // link.bin yields the target's earlier contents.
    auto input = [&](const std::string& name) { return name == "link.bin" ? before : name == "big.bin" ? big : small; };
    // For ToTheBigInput the result is small.bin, 0xFF up to 0x200, then the former big.bin, 0x250
    // bytes in all. Had the tool emptied the output before reading, the last part would be
    // missing. Base 0 lets stoul accept the 0x prefix.
    const Bytes after =
        c.succeeds ? joined(input(c.join[0]), uint32_t(std::stoul(c.join[2], nullptr, 0)), input(c.join[1])) : before;
    EXPECT_EQ(r.status, c.succeeds ? 0 : 1) << r.out;
    std::map<std::string, Bytes> expected = {{"small.bin", small}, {"big.bin", big}};
    // Replaces the entry when the target is an input and adds one otherwise. The link has no entry
    // of its own, because the collected files do not include links.
    expected[c.target] = after;
    EXPECT_EQ(r.files, expected);  // nothing else left in either directory
    // Renaming a finished file over the link's name would leave the right bytes under link.bin but
    // turn the link into a regular file.
    EXPECT_TRUE(fs::is_symlink(dir.file("link.bin")));
    if (!targetIsInput) {
        EXPECT_EQ(fs::status(dir.file(c.target)).permissions(), fs::perms(0640));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Join, OutputFileThroughALink,
    ::testing::Values(LinkedOutput{"Beside", "target.bin", {"small.bin", "big.bin", "0x30"}, true},
                      LinkedOutput{"InAnotherDirectory", "sub/dir/target.bin", {"small.bin", "big.bin", "0x30"}, true},
                      LinkedOutput{"ToTheBigInput", "big.bin", {"small.bin", "link.bin", "0x200"}, true},
                      LinkedOutput{"ToTheSmallInput", "small.bin", {"link.bin", "big.bin", "0x40"}, true},
                      LinkedOutput{"FailingJoin", "target.bin", {"small.bin", "big.bin", "0x20"}, false},
                      LinkedOutput{"FailingJoinOfItsInput", "big.bin", {"small.bin", "link.bin", "0x20"}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OutputFile, PipeIsWrittenThrough) {
    // The pipe must receive the bytes itself; replacing it by a finished file, as is done for a
    // regular file, would leave its reader with nothing.
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Held open for reading and writing, the pipe neither blocks the tool's
    // open nor loses what it wrote.
    std::FILE* reader = std::fopen(fifo.c_str(), "r+b");
    ASSERT_NE(reader, nullptr);
    // The output is 0x90 bytes, which fits into the pipe's buffer, so the tool can finish although
    // nobody reads until it has returned.
    const RunResult r = runTool(dir, {"-o", "pipe", "-op", "join", "small.bin", "big.bin", "0x40"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    const Bytes expected = joined(small, 0x40, big);
    Bytes got(expected.size());
    // Asks for exactly the expected number of bytes. The stream also holds the pipe open for
    // writing, so there is no end of file, and asking for more would wait forever.
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), reader), expected.size());
    std::fclose(reader);
    EXPECT_EQ(got, expected);
    // A regular file under the name pipe would be listed here; its absence shows the pipe was not
    // replaced.
    EXPECT_EQ(r.files, (std::map<std::string, Bytes>{{"small.bin", small}, {"big.bin", big}}));
}

TEST_F(OutputFile, DirectoryCannotBeCreated) {
    fs::create_directory(dir.file("outdir"));
    const RunResult r = runTool(dir, {"-o", "outdir", "-op", "join", "small.bin", "big.bin", "0x40"});
    // There is no line about performing the join, so the run was refused on account of its output
    // before the operation began.
    EXPECT_EQ(r.out, "\nERROR: Could not create output file 'outdir'\n  (Is a directory)" + kExit1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, (std::map<std::string, Bytes>{{"small.bin", small}, {"big.bin", big}}));
}

TEST_F(OutputFile, MissingDirectoryCannotBeCreated) {
    // This one uses create with no databases, so there is no input that could fail first.
    const RunResult r = runTool(dir, {"-o", "nowhere/out.bin", "-op", "create"});
    EXPECT_EQ(r.out, "\nERROR: Could not create output file 'nowhere/out.bin'\n  (No such file or directory)" + kExit1);
    EXPECT_EQ(r.status, 1);
}

TEST_F(OutputFile, ReadOnlyFileIsRefusedAndKept) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
    dir.write("out.bin", old);
    // Replacing a file by renaming needs write permission on its directory alone, and that is
    // granted here. The test requires the file's own mode to be respected all the same.
    fs::permissions(dir.file("out.bin"), fs::perms(0444));
    const RunResult r = runTool(dir, {"-op", "join", "small.bin", "big.bin", "0x40"});
    EXPECT_EQ(r.out, "\nERROR: Could not create output file 'out.bin'\n  (Permission denied)" + kExit1);
    EXPECT_EQ(r.files, inputsAnd("out.bin", old));
}

TEST_F(OutputFile, ExistingFileInReadOnlyDirectoryIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write any directory";
    dir.write("out.bin", old);
    // The reverse of the read-only file: out.bin may be written, but no new file can be made
    // beside it. The run must refuse and not fall back to writing over the old bytes directly.
    fs::permissions(dir.file(""), fs::perms(0555));
    const RunResult r = runTool(dir, {"-op", "join", "small.bin", "big.bin", "0x40"});
    // Restored right after the run, ahead of the checks, because entries cannot be removed from a
    // directory without write permission.
    fs::permissions(dir.file(""), fs::perms(0755));
    EXPECT_EQ(r.out, "\nERROR: Could not create output file 'out.bin'\n  (Permission denied)" + kExit1);
    EXPECT_EQ(r.files, inputsAnd("out.bin", old));
}

// A device that refuses every byte: the failed write is reported, whether the
// join notices it or only the close of the output file does.
TEST_F(OutputFile, WriteFailureIsReported) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // These 0x90 bytes are few enough to stay buffered until the output is closed, so the join
    // itself reports no failure and its summary line is absent.
    RunResult r = runTool(dir, {"-o", "/dev/full", "-op", "join", "small.bin", "big.bin", "0x40"});
    EXPECT_EQ(r.out, "\nERROR: while writing to output file '/dev/full'\n  (No space left on device)\n" + kExit1);
    EXPECT_EQ(r.status, 1);

    // With 0x10000 bytes the data no longer waits for the close, so the write fails while the join
    // is running and the summary line appears. The offset grows along with the file, since 0x40
    // would now lie inside the small ROM.
    dir.write("small.bin", pattern(0x10000));
    r = runTool(dir, {"-o", "/dev/full", "-op", "join", "small.bin", "big.bin", "0x10000"});
    EXPECT_EQ(r.out,
              "\nERROR: while writing to output file '/dev/full'\n  (No space left on device)\nERROR: 1 while performing join operation\n" + kExit1);
    EXPECT_EQ(r.status, 1);
}

// Operations that write no output file of their own leave none behind.
TEST(NoOutputFile, SplitNeverCreatesOutFile) {
    ScratchDir dir;
    dir.write("rom.bin", pattern(8));
    // The image has 8 bytes, so a split at 9 lies beyond its end and fails. No -o is given, and
    // the file map would show an out.bin made under the default name.
    const RunResult r = runTool(dir, {"-op", "split", "rom.bin", "9"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files, (std::map<std::string, Bytes>{{"rom.bin", pattern(8)}}));
}

// ---- The output names of map and unpack ---------------------------------------
// Without -o each writes into the current directory under the image's base
// name with its own extension; the bytes are those of a run that names the
// same output with -o.

struct DefaultNameCase {
    // Used as the test's name, so letters, digits and underscores only.
    const char* name;
    const char* operation;
    std::string image;   // where the image lies, relative to the run directory
    // Also passed with -o to the run that serves as the comparison.
    std::string output;  // the name the run gives its output
};

void PrintTo(const DefaultNameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

// The cases fix what counts as an extension. In card.v2.bin just the part from the last dot goes,
// giving card.v2.svg; the leading dot of .card belongs to the name, giving .card.svg; the dot in
// v1.0/card is in the directory and plays no part. The directory is dropped, so the output lands
// in the run directory and not beside the image.
const DefaultNameCase kDefaultNameCases[] = {
    {"MapOfBin", "map", "card.bin", "card.svg"},
    {"MapWithoutExtension", "map", "card", "card.svg"},
    {"MapLastDotOnly", "map", "card.v2.bin", "card.v2.svg"},
    {"MapDotFileKeepsItsName", "map", ".card", ".card.svg"},
    {"MapInADirectoryWritesHere", "map", "images/card.bin", "card.svg"},
    {"MapDotInTheDirectoryOnly", "map", "v1.0/card", "card.svg"},
    {"UnpackOfBin", "unpack", "card.bin", "card.d"},
    {"UnpackWithoutExtension", "unpack", "card", "card.d"},
    {"UnpackInADirectoryWritesHere", "unpack", "images/card.rom", "card.d"},
};

class DefaultOutputName : public ::testing::TestWithParam<DefaultNameCase> {
protected:
    // A small image made by the tool itself.
    static const Bytes& image() {
        // Built on first use and shared by the cases that follow in the same process. The scratch
        // directory goes away when the lambda ends; the bytes remain.
        static const Bytes bytes = [] {
            ScratchDir dir;
            DatabaseSpec clock;
            clock.name = "Clock";
            clock.resources = {{fcc("code"), 1, pattern(300, 7)}};
            dir.write("clock.vrs", buildDatabaseFile(clock));
            const RunResult r = runTool(dir, {"-op", "create", "-romDB", "clock.vrs", "-romBlock", "0x10C00000",
                                              "0x4000", "-chZCrDate", "-o", "card.bin"});
            // ASSERT_EQ cannot be used here, since it returns without a value and this lambda
            // returns bytes. If no image was made, at() throws on the next line.
            EXPECT_EQ(r.status, 0) << r.out;
            return r.files.at("card.bin");
        }();
        return bytes;
    }
};

TEST_P(DefaultOutputName, IsTheImagesBaseNameWithTheOperationsExtension) {
    const DefaultNameCase& c = GetParam();
    ScratchDir dir, named;
    // Both directories hold the image at the same relative path, so file names printed by the two
    // runs are the same and their texts can be compared.
    for (const ScratchDir* d : {&dir, &named}) {
        fs::create_directories(fs::path(d->file(c.image)).parent_path());
        d->write(c.image, image());
    }
    const RunResult r = runTool(dir, {"-op", c.operation, c.image});
    const RunResult expected = runTool(named, {"-op", c.operation, c.image, "-o", c.output});
    // Checked first, because two runs failing in the same way would otherwise agree in everything
    // compared below.
    ASSERT_EQ(expected.status, 0) << expected.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
    // Compares names as well as contents, so a default name other than c.output fails here, as
    // does a difference within the directory that unpack writes.
    EXPECT_EQ(r.files, expected.files);
    // The image is one of the files; a second one proves that the operation wrote something.
    EXPECT_GT(r.files.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, DefaultOutputName, ::testing::ValuesIn(kDefaultNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An image whose name is already the output name would be replaced by its
// own map; the run refuses and leaves it.
TEST(DefaultOutputNameOfMap, ThatIsTheImageItselfIsRefused) {
    ScratchDir dir;
    DatabaseSpec clock;
    clock.name = "Clock";
    clock.resources = {{fcc("code"), 1, pattern(300, 7)}};
    dir.write("clock.vrs", buildDatabaseFile(clock));
    // The image is deliberately named card.svg, so that swapping its extension for map's gives the
    // same name back.
    ASSERT_EQ(runTool(dir, {"-op", "create", "-romDB", "clock.vrs", "-chZCrDate", "-o", "card.svg"}).status, 0);
    const Bytes made = dir.read("card.svg");
    // The leading ./ makes the image's path differ as text from the output name card.svg, so
    // comparing the two strings would not reveal that they are one file.
    const RunResult r = runTool(dir, {"-op", "map", "./card.svg"});
    EXPECT_EQ(r.out, "\nERROR: The output 'card.svg' would replace the image; name another with -o" + kExit1);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files.at("card.svg"), made);
    // The database and the image, with nothing added by the refused run.
    EXPECT_EQ(r.files.size(), 2u);
}

}  // namespace
