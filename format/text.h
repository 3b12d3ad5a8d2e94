// Text that leaves the tool: a name's bytes made safe to print, and a word
// made safe to paste into a shell.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// True for a byte that a terminal may act on: below 0x20 (the zero byte
// included) or 0x7F.
constexpr bool isControlByte(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The bytes of `name` with each control byte written as \xHH (two upper-case
// hex digits); every other byte as it is. A name without control bytes comes
// back unchanged.
std::string escapedText(std::string_view name);
// The same, appended to `out`.
void appendEscapedText(std::string& out, std::string_view name);

// A word for a line meant to be pasted into a shell. A word without a
// control byte and without any of " $ ` \ ! comes back in double quotes, as
// the report has always shown it; any other word in single quotes, a quote
// written as '\'' and a control byte as \xHH, so that pasting the line runs
// nothing but the tool.
std::string shellWord(std::string_view word);

// The bytes as the text of a JSON string, each byte the code point of its
// value (Latin-1), in UTF-8.
std::string latin1(std::span<const uint8_t> bytes);
// Lower-case hex, two digits a byte.
std::string hexBytes(std::span<const uint8_t> bytes);
// True when no byte is a control character of ASCII or Latin-1.
bool printable(std::span<const uint8_t> bytes);
