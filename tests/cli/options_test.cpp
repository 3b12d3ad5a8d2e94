// The table of options and operations against what is made from it or must
// agree with it: the help text lists exactly its words, and every line of an
// unpacked image's create command is one of its options with that option's
// words.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>

#include "cli/options.h"
#include "fixtures/fixtures.h"
#include "support/run_tool.h"

namespace {

// Every word the table accepts where an option may stand, and "-op <name>"
// for each operation.
std::set<std::string> tableWords() {
    std::set<std::string> words;
    for (const OptionSpec& option : optionTable())
        if (std::string(option.word) != "-op") words.insert(option.word);
    for (const OperationSpec& operation : operationTable()) words.insert(std::string("-op ") + operation.word);
    return words;
}

// The words a help line begins with: "-h, --help" gives two, "-op map
// <romName>" gives "-op map"; a continuation line or a heading gives none.
std::vector<std::string> helpLineWords(const std::string& line) {
    std::vector<std::string> words;
    if (line.rfind("   -", 0) != 0) return words;
    std::istringstream in(line.substr(0, line.find('#')));
    std::string word;
    while (in >> word && word[0] == '-') {
        if (word.back() == ',') word.pop_back();
        if (word == "-op" && in >> word) word = "-op " + word;
        words.push_back(word);
    }
    return words;
}

TEST(OptionTable, TheHelpTextListsEveryWordOfTheTableOnce) {
    CollectedDiagnostics diag;
    printUsage(BuildRequest{}, nullptr, diag);
    std::multiset<std::string> listed;
    std::istringstream lines(diag.collected);
    std::string line;
    while (std::getline(lines, line))
        for (const std::string& word : helpLineWords(line)) listed.insert(word);
    const std::set<std::string> words = tableWords();
    EXPECT_EQ(std::multiset<std::string>(words.begin(), words.end()), listed) << diag.collected;
}

// The words of one line of a script, quoted as the script quotes them:
// each word in single quotes, a quote itself as '\''.
std::vector<std::string> shellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (size_t at = 0; at < line.size(); ++at) {
        const char c = line[at];
        if (c == '\'') {
            const size_t close = line.find('\'', at + 1);
            word += line.substr(at + 1, close - at - 1);
            at = close;
            inWord = true;
        } else if (c == '\\' && at + 1 < line.size()) {
            word += line[++at];
            inWord = true;
        } else if (c == ' ') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

const OptionSpec* findOption(const std::string& word) {
    for (const OptionSpec& option : optionTable())
        if (word == option.word) return &option;
    return nullptr;
}

// An image that needs many kinds of line: tokens of every kind, a RAM block,
// a checksum, a boot database and flags that only options give.
TEST(OptionTable, EveryLineUnpackWritesIsAnOptionWithItsWords) {
    ScratchDir dir;
    DatabaseSpec boot, app;
    boot.name = "Boot";
    boot.resources = {{fcc("boot"), 10000, resetCode(0x0A, 16)}};
    app.name = "Notes";
    app.resource = false;
    app.records = {{pattern(40, 3)}};
    dir.write("boot.vrs", buildDatabaseFile(boot));
    dir.write("notes.vdb", buildDatabaseFile(app));
    dir.write("hwid.bin", pattern(24, 9));
    const RunResult made = runTool(
        dir, {"-op", "create", "-romBootDB", "boot.vrs", "-romDB", "notes.vdb", "-romBlock", "0x10C00000", "0x8000",
              "-chRomTokens", "0x10C07C00", "0x400", "-ramBlock", "0x11000000", "0x4000", "-chChecksum", "-chReset0",
              "-noForceReadOnly", "-copyPrevention", "-romAtEnd", "-tokStr", "snum", "it's 1",
              "-tokHex", "mac ", "00FF10", "-tokBin", "hwid", "hwid.bin", "-chCrDate", "0x12345678", "-o", "card.bin"});
    ASSERT_EQ(made.status, 0) << made.out;
    const RunResult unpacked = runTool(dir, {"-op", "unpack", "card.bin", "-o", "parts"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.out;
    const Bytes& script = unpacked.files.at("parts/rebuild.sh");

    std::set<std::string> seen;
    std::istringstream lines(std::string(script.begin(), script.end()));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("    '", 0) != 0) continue;
        if (line.ends_with(" \\")) line.resize(line.size() - 2);
        const std::vector<std::string> words = shellWords(line);
        ASSERT_FALSE(words.empty()) << line;
        const OptionSpec* option = findOption(words[0]);
        ASSERT_NE(option, nullptr) << "not an option of the table: " << line;
        seen.insert(words[0]);
        const std::string values = option->values;
        if (words[0] == "-op") {
            EXPECT_EQ(words, (std::vector<std::string>{"-op", "create"})) << line;
            continue;
        }
        // Optional values are written out too, so the line holds every word.
        EXPECT_EQ(words.size() - 1, values.size()) << line;
        for (size_t i = 1; i < words.size(); ++i) {
            if (std::isupper(static_cast<unsigned char>(values[i - 1]))) {
                EXPECT_NE(words[i][0], '-') << line;
            }
        }
    }
    for (const char* expected : {"-op", "-base", "-romBlock", "-chRomTokens", "-ramBlock", "-chChecksum", "-chReset0",
                                 "-chCrDate", "-noForceReadOnly", "-copyPrevention", "-romAtEnd",
                                 "-romBootDB", "-romDB", "-tokStr", "-tokHex", "-tokBin", "-o"})
        EXPECT_EQ(seen.count(expected), 1u) << expected << " is not in the script";
}

}  // namespace
