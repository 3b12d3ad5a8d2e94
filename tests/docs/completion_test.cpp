// The bash completion script, run by a real non-interactive bash: it is
// sourced, the completion function it registers for glimber is called with
// COMP_WORDS and COMP_CWORD set as bash sets them, and COMPREPLY is compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cli/options.h"
#include "docs/run_program.h"
#include "support/run_tool.h"

namespace fs = std::filesystem;

namespace {

const fs::path kScript = fs::path(GLIMBER_SOURCE_DIR) / "completion" / "glimber";

// $1 is the script, $2 COMP_CWORD, the rest the words of the command line.
// Each entry of COMPREPLY is printed on a line of its own.
const char* kDriver = R"(
source "$1" || exit 90
registration=$(complete -p glimber) || exit 91
function=${registration##*-F }
function=${function%% *}
COMP_CWORD=$2
shift 2
COMP_WORDS=("$@")
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=(unset)
"$function" glimber "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
for reply in "${COMPREPLY[@]}"; do printf '%s\n' "$reply"; done
)";

struct CompletionCase {
    std::vector<std::string> words;     // the last one is under the cursor
    std::vector<std::string> expected;  // in any order
};

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        if (findInPath("bash").empty()) GTEST_SKIP() << "bash is not installed";
        for (const char* name : {"a.vrs", "b.vdb", "Alarm Times.vdb", "card.bin", "notes.txt"}) dir_.write(name, "");
        fs::create_directory(dir_.path() / "run" / "sub");
    }

    std::vector<std::string> complete(const std::vector<std::string>& words) {
        std::vector<std::string> argv = {"bash", "--norc", "--noprofile", "-c", kDriver, "driver",
                                         kScript.string(), std::to_string(words.size() - 1)};
        argv.insert(argv.end(), words.begin(), words.end());
        const ProgramRun run = runProgram(argv, dir_.path() / "run", {}, {std::chrono::seconds(10), 64 * 1024});
        EXPECT_EQ(run.status, 0) << describe(argv, run);
        std::vector<std::string> replies;
        std::istringstream lines(run.output);
        std::string line;
        while (std::getline(lines, line)) replies.push_back(line);
        std::sort(replies.begin(), replies.end());
        return replies;
    }

    ScratchDir dir_;
};

const std::vector<std::string> kAllFiles = {"Alarm Times.vdb", "a.vrs", "b.vdb", "card.bin", "notes.txt", "sub"};
const std::vector<std::string> kDatabases = {"Alarm Times.vdb", "a.vrs", "b.vdb", "sub"};

TEST_F(Completion, OffersWhatTheWordUnderTheCursorCanBe) {
    const std::vector<CompletionCase> cases = {
        // option names
        {{"glimber", "-chN"}, {"-chName"}},
        {{"glimber", "-romB"}, {"-romBlock", "-romBootDB"}},
        {{"glimber", "-op", "patch", "card.bin", "-tokD"}, {"-tokDel"}},
        {{"glimber", "-op", "size", "card.bin", "-c"},
         {"-chBigRomOffset", "-chCID", "-chChecksum", "-chCrDate", "-chFlags", "-chHID", "-chHdrVersion",
          "-chManuf", "-chName", "-chReset0", "-chRomTokens", "-chStack", "-chVersion", "-chVersionString",
          "-chZCrDate", "-copyPrevention", "-csv"}},
        {{"glimber", "--v"}, {"--version"}},
        // operations
        {{"glimber", "-op", ""},
         {"break", "create", "diff", "info", "join", "map", "patch", "size", "split", "unpack", "verify"}},
        {{"glimber", "-op", "s"}, {"size", "split"}},
        // database files, whole names with their blanks, and directories
        {{"glimber", "-op", "create", "-romDB", ""}, kDatabases},
        {{"glimber", "-op", "create", "-romBootDB", "A"}, {"Alarm Times.vdb"}},
        {{"glimber", "-op", "create", "-tokVrs", "snum", ""}, kDatabases},
        // image files and other files
        {{"glimber", "-op", "info", ""}, kAllFiles},
        {{"glimber", "-op", "verify", "c"}, {"card.bin"}},
        {{"glimber", "-op", "size", "card.bin", ""}, kAllFiles},
        {{"glimber", "-op", "join", "card.bin", ""}, kAllFiles},
        {{"glimber", "-op", "diff", "card.bin", ""}, kAllFiles},
        {{"glimber", "-op", "create", "-o", "n"}, {"notes.txt"}},
        {{"glimber", "-op", "create", "-tokBin", "hwid", "n"}, {"notes.txt"}},
        // numbers, names, token types and texts: nothing
        {{"glimber", "-base", ""}, {}},
        {{"glimber", "-chRomTokens", "0x10C00F00", ""}, {}},
        {{"glimber", "-op", "split", "card.bin", ""}, {}},
        {{"glimber", "-op", "join", "card.bin", "card.bin", ""}, {}},
        {{"glimber", "-op", "diff", "card.bin", "card.bin", "-c"}, {"-chBigRomOffset", "-chCID", "-chChecksum",
          "-chCrDate", "-chFlags", "-chHID", "-chHdrVersion", "-chManuf", "-chName", "-chReset0", "-chRomTokens",
          "-chStack", "-chVersion", "-chVersionString", "-chZCrDate", "-copyPrevention", "-csv"}},
        {{"glimber", "-op", "patch", "card.bin", "-chName", ""}, {}},
        {{"glimber", "-op", "create", "-tokVrs", ""}, {}},
        {{"glimber", "-op", "create", "-tokVrs", "snum", "a.vrs", "tbsb", ""}, {}},
        {{"glimber", "-chChecksum", ""}, {}},
        // an optional number left out: the next word is an option again
        {{"glimber", "-chChecksum", "-au"}, {"-autoSize"}},
        {{"glimber", "-chChecksum", "0x1000", "-au"}, {"-autoSize"}},
        // the words of earlier options are skipped, whatever they look like
        {{"glimber", "-op", "create", "-chName", "-romDB", "-romD"}, {"-romDB"}},
        {{"glimber", "-o", "-romDB", "c"}, {}},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& word : c.words) line += "[" + word + "]";
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(complete(c.words), expected) << "completing " << line;
    }
}

// What the completion offers for the words of each option and operation of
// the table, given by their letters: nothing for a number or text, any file,
// or database files; and option names again after the last of them (for an
// optional word, also in its place).
std::vector<std::string> offeredFor(char letter) {
    switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'f': return kAllFiles;
    case 'd': return kDatabases;
    default: return {};
    }
}

TEST_F(Completion, FollowsTheOptionTable) {
    std::vector<std::string> options, operations;
    for (const OptionSpec& option : optionTable()) options.push_back(option.word);
    for (const OperationSpec& operation : operationTable()) operations.push_back(operation.word);
    std::sort(options.begin(), options.end());
    std::sort(operations.begin(), operations.end());
    EXPECT_EQ(complete({"glimber", "-"}), options);
    EXPECT_EQ(complete({"glimber", "-op", ""}), operations);

    const std::vector<std::string> optionAgain = {"-noSpaces"};
    auto walk = [&](std::vector<std::string> line, const std::string& values) {
        for (const char letter : values) {
            line.push_back("");
            EXPECT_EQ(complete(line), offeredFor(letter)) << "after " << testing::PrintToString(line);
            if (std::isupper(static_cast<unsigned char>(letter))) {
                line.back() = "-noS";
                EXPECT_EQ(complete(line), optionAgain) << "in place of " << testing::PrintToString(line);
            }
            line.back() = letter == 'n' || letter == 'N' ? "1" : letter == 'd' ? "a.vrs" : "card.bin";
        }
        line.push_back("-noS");
        EXPECT_EQ(complete(line), optionAgain) << "after " << testing::PrintToString(line);
    };
    for (const OptionSpec& option : optionTable())
        if (std::string(option.word) != "-op") walk({"glimber", option.word}, option.values);
    for (const OperationSpec& operation : operationTable()) walk({"glimber", "-op", operation.word}, operation.values);
}

}  // namespace
