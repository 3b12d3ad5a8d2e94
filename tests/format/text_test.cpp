// Escaping of names for the terminal and of words for a shell.
#include <gtest/gtest.h>

#include <string>

#include "format/text.h"

namespace {

// The input holds the 256 byte values in order. Those below 0x20 and 0x7F become a backslash, an x
// and two upper-case hex digits; 0x80 and above pass through unchanged.
TEST(EscapedText, ControlBytesAndOnlyThoseAreEscaped) {
    std::string every;
    for (int c = 0; c < 256; ++c) every.push_back(char(c));
    std::string expected;
    for (int c = 0; c < 256; ++c) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        expected += c < 0x20 || c == 0x7F ? std::string(hex) : std::string(1, char(c));
    }
    EXPECT_EQ(escapedText(every), expected);
    EXPECT_EQ(escapedText("Field Unit"), "Field Unit");
}

struct WordCase {
    std::string word;
    std::string shown;
};

TEST(ShellWord, QuotesWhatAShellWouldActOn) {
    // Plain words get double quotes; words with $, a backquote, a backslash, a double quote or !
    // get single quotes. The length 7 keeps the last word's final zero byte.
    const WordCase cases[] = {
        {"Field Unit", "\"Field Unit\""},
        {"", "\"\""},
        {"it's", "\"it's\""},
        {"$(id)", "'$(id)'"},
        {"`id`", "'`id`'"},
        {"a\\b", "'a\\b'"},
        {"say \"hi\"", "'say \"hi\"'"},
        {"hi!", "'hi!'"},
        {"it's $HOME", "'it'\\''s $HOME'"},
        {std::string("a\x1b[2Jb\0", 7), "'a\\x1B[2Jb\\x00'"},
    };
    for (const WordCase& c : cases) EXPECT_EQ(shellWord(c.word), c.shown) << c.word;
}

}  // namespace
