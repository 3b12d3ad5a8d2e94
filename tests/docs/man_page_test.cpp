// The manual page against the built tool and the option table: every option
// and operation has a described entry, every default of the usage text is
// given there, and the page is clean for mandoc, groff and man.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "cli/options.h"
#include "ops/verify.h"
#include "docs/run_program.h"
#include "support/run_tool.h"

namespace fs = std::filesystem;

namespace {

// Parses the manual page's source into a title, section names and tagged entries, and compares
// these with the tool's usage text, its tables and its version. readPage turns lines into plain
// text through plainText and macroArguments; tagWords then cuts option words out of page tags and
// usage lines alike, so both sides are split by the same rule. The ManPage fixture parses the page
// anew for each test. The remaining tests use no parsed data: they run external programs on the
// page and skip when the program is not installed.
const fs::path kPage = fs::path(GLIMBER_SOURCE_DIR) / "doc" / "glimber.1";

// The arguments of a macro line: words split at blanks, a quoted argument one
// word with its quotes removed.
std::vector<std::string> macroArguments(const std::string& text) {
    std::vector<std::string> args;
    size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        std::string arg;
        if (text[at] == '"') {
            // Starts behind the opening quote, and the step after the loop passes the closing one,
            // so "a b" c gives the two arguments a b and c. An unclosed quote runs to the end of
            // the text; the position then lies one past the size, which the outer comparison still
            // ends on.
            for (++at; at < text.size() && text[at] != '"'; ++at) arg += text[at];
            ++at;
        } else {
            for (; at < text.size() && text[at] != ' '; ++at) arg += text[at];
        }
        args.push_back(arg);
    }
    return args;
}

// The text a reader sees for one line of the page: macro names dropped, the
// arguments of the alternating font macros run together, escapes resolved.
std::string plainText(const std::string& line) {
    std::string text = line;
    if (!text.empty() && text[0] == '.') {
        const size_t blank = text.find(' ');
        const std::string macro = text.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
        const std::vector<std::string> args =
            macroArguments(blank == std::string::npos ? std::string() : text.substr(blank + 1));
        const bool alternating = macro.size() == 2 && std::string("BIR").find(macro[0]) != std::string::npos &&
                                 std::string("BIR").find(macro[1]) != std::string::npos;
        text.clear();
        // For example, .BR \-h ", " \-\-help joins to \-h, \-\-help, its only blank coming from
        // the quoted argument, while .SH EXIT STATUS gives EXIT STATUS. The test for empty text
        // prevents a leading blank.
        for (const auto& arg : args) text += (alternating || text.empty() ? "" : " ") + arg;
    }
    // No sequence here is the beginning of another, so their order does not matter. One that is
    // not listed stays in the text as written, and would then make comparisons with the tool's
    // words fail.
    static const std::vector<std::pair<std::string, std::string>> escapes = {
        {"\\-", "-"}, {"\\(dq", "\""}, {"\\(bu", ""}, {"\\e", "\\"}, {"\\fB", ""}, {"\\fI", ""},
        {"\\fR", ""}, {"\\fP", ""}, {"\\%", ""}, {"\\&", ""}, {"\\ ", " "}};
    std::string out;
    // A single pass from left to right never looks at its own output again: \efB becomes \fB and
    // stays so, where repeated replacement would take it for a font change and drop it.
    for (size_t at = 0; at < text.size();) {
        bool replaced = false;
        for (const auto& [from, to] : escapes) {
            if (text.compare(at, from.size(), from) == 0) {
                out += to;
                at += from.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[at++];
    }
    return out;
}

struct Entry {
    std::string tag;   // the tag line of a .TP paragraph, as plain text
    std::string body;  // the paragraph's text, lines joined with blanks
};

struct Page {
    std::string title;                                   // the .TH line
    std::vector<std::string> sections;                   // .SH names in order
    std::map<std::string, std::vector<Entry>> entries;   // by section
};

Page readPage(const std::string& source) {
    Page page;
    std::istringstream lines(source);
    std::string line, section;
    // Points at the entry being filled, inside a vector of page.entries. A later push_back may
    // move that vector's elements, so the pointer is set again right after each one. Null means
    // that text lines belong to no entry and are dropped.
    Entry* entry = nullptr;
    bool tagNext = false;
    while (std::getline(lines, line)) {
        // Comes before everything else so that a comment line between .TP and its tag is not taken
        // for the tag.
        if (line.rfind(".\\\"", 0) == 0) continue;
        const std::string macro = line.substr(0, line.find(' '));
        if (macro == ".TH") {
            page.title = line;
        } else if (macro == ".SH") {
            section = plainText(line);
            page.sections.push_back(section);
            // Without this, text under the new heading would be added to the last entry of the
            // section before.
            entry = nullptr;
        } else if (macro == ".TP") {
            page.entries[section].push_back({});
            entry = &page.entries[section].back();
            // The next line that is neither a comment nor one of the macros handled above becomes
            // the tag, even if it is a font macro line; lines after it go to the body.
            tagNext = true;
        } else if (macro == ".SS" || macro == ".PP" || macro == ".IP") {
            entry = nullptr;
        } else if (entry && tagNext) {
            entry->tag = plainText(line);
            tagNext = false;
        } else if (entry) {
            // Each line adds a blank, so a non-empty body ends in one. The VERIFY comparison
            // counts on that.
            entry->body += plainText(line) + " ";
        }
    }
    return page;
}

// The option words that a tag names: "-h, --help" names two, "-o outFile"
// one, "-op info romName" the operation "-op info".
std::vector<std::string> tagWords(const std::string& tag) {
    std::vector<std::string> words;
    std::istringstream in(tag);
    std::string word;
    while (in >> word) {
        if (!word.empty() && word.back() == ',') word.pop_back();
        // The first word without a dash ends the list, so argument names such as outFile are left
        // out, and so is anything after them.
        if (word.rfind("-", 0) != 0) break;
        // Joins the operation's name to -op, giving one word with a blank inside, which the tests
        // use to choose the OPERATIONS section. If nothing follows -op, the read fails and the
        // word stays -op.
        if (word == "-op" && in >> word) word = "-op " + word;
        words.push_back(word);
    }
    return words;
}

// Returns the first entry in the section whose tag names the word, or null if the section or the
// word is absent. The pointer leads into page and holds only while page lives and its entries are
// unchanged.
const Entry* findEntry(const Page& page, const std::string& section, const std::string& word) {
    auto it = page.entries.find(section);
    if (it == page.entries.end()) return nullptr;
    for (const auto& entry : it->second) {
        const auto words = tagWords(entry.tag);
        if (std::find(words.begin(), words.end(), word) != words.end()) return &entry;
    }
    return nullptr;
}

// True when `value` stands in `text` as a whole word or words.
bool containsWord(const std::string& text, const std::string& value) {
    // The cast is needed because isalnum is undefined for negative char values, which UTF-8 bytes
    // can be.
    auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    // Goes on one character after a failed hit, so an early partial match hides nothing: 16 in
    // "160 or 16" fails at 0, where a digit follows, and succeeds at 7.
    for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + 1)) {
        const bool startOk = at == 0 || !isWordChar(text[at - 1]);
        const size_t end = at + value.size();
        const bool endOk = end == text.size() || !isWordChar(text[end]);
        if (startOk && endOk) return true;
    }
    return false;
}

// One option line of the usage text: its option words and the values in
// the square brackets of its comment.
struct UsageOption {
    std::vector<std::string> words;
    std::vector<std::string> defaults;
};

std::vector<UsageOption> usageOptions(const std::string& usage) {
    std::vector<UsageOption> options;
    std::istringstream lines(usage);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t first = line.find_first_not_of(' ');
        // Only lines whose first character after the blanks is a dash count as options; headings
        // and continuation lines are passed over.
        if (first == std::string::npos || line[first] != '-') continue;
        const size_t comment = line.find('#');
        UsageOption option;
        // Cuts the line at the # first, so a dash word in the comment cannot be read as an option
        // word.
        option.words = tagWords(line.substr(first, comment == std::string::npos ? std::string::npos : comment - first));
        if (comment != std::string::npos && line.compare(comment, 3, "# [") == 0) {
            const size_t close = line.find(']', comment);
            // The 3 skips "# [", so a comment "# [16 K]" leaves 16 K, later split into two values.
            // If the closing bracket is missing, the rest of the line is taken.
            std::istringstream values(line.substr(comment + 3, close - comment - 3));
            std::string value, all;
            // Quoted values ("Vorn Computing") are one value with their quotes removed.
            std::getline(values, all);
            if (!all.empty() && all.front() == '"') {
                // For "Vorn Computing" the quotes stand at 0 and 15, so 14 characters from 1 are
                // kept, inner blank included.
                option.defaults.push_back(all.substr(1, all.rfind('"') - 1));
            } else {
                std::istringstream split(all);
                while (split >> value) option.defaults.push_back(value);
            }
        }
        options.push_back(option);
    }
    return options;
}

class ManPage : public ::testing::Test {
protected:
    void SetUp() override {
        source_ = readText(kPage);
        // A fatal failure in SetUp keeps the test body from running, so an unreadable page is
        // reported once and not as many missing entries.
        ASSERT_FALSE(source_.empty()) << "cannot read " << kPage;
        page_ = readPage(source_);
    }
    std::string source_;
    Page page_;
};

TEST_F(ManPage, EveryWordOfTheUsageTextHasAnEntryWithItsDefault) {
    ScratchDir dir;
    const std::vector<std::string> argv = {GLIMBER_EXE, "-h"};
    const ProgramRun help = runProgram(argv, dir.path(), {}, {std::chrono::seconds(10), 64 * 1024});
    // The tool ends with status 1 after printing its help, so 1 is the expected result here.
    ASSERT_EQ(help.status, 1) << describe(argv, help);
    ASSERT_NE(help.output.find("Usage: Glimber [options]\n"), std::string::npos) << help.output;

    const std::vector<UsageOption> options = usageOptions(help.output);
    // Guards against an empty pass: if the usage layout changed and no lines were recognised, the
    // loop below would check nothing and still succeed.
    ASSERT_GE(options.size(), 40u) << "too few option lines read from the usage text:\n" << help.output;
    for (const auto& option : options) {
        ASSERT_FALSE(option.words.empty());
        for (const auto& word : option.words) {
            const bool isOperation = word.rfind("-op ", 0) == 0;
            const Entry* entry = findEntry(page_, isOperation ? "OPERATIONS" : "OPTIONS", word);
            ASSERT_NE(entry, nullptr) << "no entry for " << word << (isOperation ? " under OPERATIONS" : " under OPTIONS");
            if (option.defaults.empty()) continue;
            // Values are searched only from this word on, so a number mentioned earlier in the
            // description does not count as the documented default.
            const size_t defaultAt = entry->body.find("Default:");
            ASSERT_NE(defaultAt, std::string::npos) << word << " has a default in the usage text, none in the page";
            for (const auto& value : option.defaults)
                EXPECT_TRUE(containsWord(entry->body.substr(defaultAt), value))
                    << word << ": the usage text's default " << value << " is not in \"" << entry->body << "\"";
        }
    }
}

TEST_F(ManPage, EveryWordOfTheOptionTableHasADescribedEntry) {
    std::vector<std::pair<std::string, std::string>> words;
    // -op is left out because its entries are looked up per operation, in a section of their own
    // and with the operation's name attached.
    for (const OptionSpec& option : optionTable())
        if (std::string(option.word) != "-op") words.push_back({"OPTIONS", option.word});
    for (const OperationSpec& operation : operationTable())
        words.push_back({"OPERATIONS", std::string("-op ") + operation.word});
    for (const auto& [section, word] : words) {
        const Entry* entry = findEntry(page_, section, word);
        ASSERT_NE(entry, nullptr) << "no entry for " << word << " under " << section;
        EXPECT_GT(entry->body.size(), 20u) << word << " is hardly described: " << entry->body;
    }
}

// The VERIFY section lists verify's checks as the tool's table has them: each
// identifier, in order, with its rule.
TEST_F(ManPage, VerifyListsTheToolsChecks) {
    std::vector<std::string> listed, expected;
    // Indexing adds an empty section if VERIFY is absent, so the lists then differ instead of the
    // test crashing. The change stays in this test's own page_.
    for (const Entry& entry : page_.entries["VERIFY"]) listed.push_back(entry.tag + ": " + entry.body);
    // The full stop is the page's own, and the blank is the one readPage puts after a line: a
    // check x with rule r must read "x: r. ".
    for (const VerifyCheckSpec& check : verifyChecks())
        expected.push_back(std::string(check.id) + ": " + check.rule + ". ");
    EXPECT_EQ(listed, expected);
}

TEST_F(ManPage, HasItsSectionsInOrderAndTheVersionOfTheTool) {
    const std::vector<std::string> expected = {"NAME",        "SYNOPSIS",   "DESCRIPTION", "OPERATIONS", "OPTIONS",
                                               "FILES",       "EXIT STATUS", "SAFETY",     "REBUILDING", "VERIFY",
                                               "DIFF",
                                               "JSON OUTPUT",
                                               "EXAMPLES", "SEE ALSO"};
    // Compares the whole list, so adding, renaming or moving a section in the page needs the same
    // change above.
    EXPECT_EQ(page_.sections, expected);
    // The title is kept as the raw .TH line, so the quotes around the version argument are still
    // there to be matched.
    EXPECT_NE(page_.title.find("\"Glimber " GLIMBER_VERSION "\""), std::string::npos) << page_.title;

    ScratchDir dir;
    const std::vector<std::string> argv = {GLIMBER_EXE, "--version"};
    const ProgramRun version = runProgram(argv, dir.path(), {}, {std::chrono::seconds(10), 4096});
    ASSERT_EQ(version.status, 0) << describe(argv, version);
    ASSERT_EQ(version.output, "glimber " GLIMBER_VERSION "\n") << describe(argv, version);
    const Entry* entry = findEntry(page_, "OPTIONS", "--version");
    ASSERT_NE(entry, nullptr);
    // Drops the final newline, which the exact comparison above has proved to be there, and adds
    // the quotes that the page must show around the text.
    const std::string shown = "\"" + version.output.substr(0, version.output.size() - 1) + "\"";
    EXPECT_NE(entry->body.find(shown), std::string::npos) << "the page does not show " << shown << ": " << entry->body;
}

// A checker that the page must pass without a word of complaint.
struct Checker {
    const char* name;
    std::vector<std::string> argv;  // the page's path is appended
};

// Names the case in the test list rather than dumping its bytes.
void PrintTo(const Checker& value, std::ostream* out) { *out << value.name; }

class ManPageChecker : public ::testing::TestWithParam<Checker> {};

TEST_P(ManPageChecker, FindsNothingToSay) {
    const Checker& checker = GetParam();
    if (findInPath(checker.argv[0]).empty()) GTEST_SKIP() << checker.argv[0] << " is not installed";
    std::vector<std::string> argv = checker.argv;
    argv.push_back(kPage.string());
    const ProgramRun run = runProgram(argv, fs::temp_directory_path(), {}, {std::chrono::seconds(30), 64 * 1024});
    EXPECT_EQ(run.status, 0) << describe(argv, run);
    // A clean exit alone is not enough, since groff can print warnings and still return 0.
    EXPECT_EQ(run.output, "") << describe(argv, run);
}

// Both commands are chosen to print messages only: mandoc's lint output has no rendered page, and
// groff's -z suppresses it. Otherwise the comparison with empty output could not hold. The
// checker's name becomes part of the test name, so it may contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Lint, ManPageChecker,
                         ::testing::Values(Checker{"mandoc", {"mandoc", "-T", "lint", "-W", "all"}},
                                           Checker{"groff", {"groff", "-man", "-ww", "-z"}}),
                         [](const ::testing::TestParamInfo<Checker>& info) { return std::string(info.param.name); });

TEST(ManPageRendering, ManShowsItWithinEightyColumns) {
    if (findInPath("man").empty()) GTEST_SKIP() << "man is not installed";
    const std::vector<std::string> argv = {"man", "-l", kPage.string()};
    // cat as pager keeps man from waiting for a key, and MANWIDTH fixes the width whatever
    // terminal the test runs in.
    const ProgramRun run =
        runProgram(argv, fs::temp_directory_path(),
                   {{"MANPAGER", "cat"}, {"PAGER", "cat"}, {"MANWIDTH", "80"}, {"LC_ALL", "C.UTF-8"}},
                   {std::chrono::seconds(30), 256 * 1024});
    ASSERT_EQ(run.status, 0) << describe(argv, run);
    // The newlines on both sides demand that a heading fills its line from the first column, so
    // the same words inside a paragraph do not count.
    for (const char* heading : {"\nNAME\n", "\nEXIT STATUS\n", "\nREBUILDING\n", "\nSEE ALSO\n"})
        EXPECT_NE(run.output.find(heading), std::string::npos) << heading << "\n" << run.output;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        // Count characters, not bytes: the rendering may hold UTF-8 hyphens.
        size_t columns = 0;
        // Skips UTF-8 continuation bytes, whose top two bits are 10. A hyphen stored as E2 80 90
        // thus counts once, for E2.
        for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
        EXPECT_LE(columns, 80u) << "line too wide for a terminal: " << line;
    }
}

}  // namespace
