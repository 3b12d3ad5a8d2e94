// Escaping of names and shell words.
#include "format/text.h"

#include <algorithm>

namespace {

// Taking `c` unsigned keeps `c >> 4` within 0 to 15, so it indexes kHex in range: 0x1B becomes
// \x1B.
void appendEscaped(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const char escape[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    out.append(escape, sizeof escape);
}

// Bytes that keep their meaning to a shell inside double quotes; `!` is
// among them because an interactive shell expands it there.
bool activeInDoubleQuotes(unsigned char c) {
    return c == '"' || c == '$' || c == '`' || c == '\\' || c == '!' || isControlByte(c);
}

}  // namespace

std::string escapedText(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    appendEscapedText(out, name);
    return out;
}

// Copies each run of plain bytes in one append: for "ab", 0x07, "c" it appends "ab", then \x07,
// then "c".
void appendEscapedText(std::string& out, std::string_view name) {
    size_t plainFrom = 0;
    for (size_t i = 0; i < name.size(); ++i) {
        const auto u = static_cast<unsigned char>(name[i]);
        if (!isControlByte(u)) continue;
        out.append(name, plainFrom, i - plainFrom);
        appendEscaped(out, u);
        plainFrom = i + 1;
    }
    // When the last byte was escaped, plainFrom equals the size, which append accepts and adds
    // nothing.
    out.append(name, plainFrom);
}

std::string shellWord(std::string_view word) {
    const bool plain = std::none_of(word.begin(), word.end(),
                                    [](char c) { return activeInDoubleQuotes(static_cast<unsigned char>(c)); });
    std::string out;
    out.reserve(word.size() + 2);
    if (plain) {
        out.push_back('"');
        out.append(word);
        out.push_back('"');
        return out;
    }
    // Between single quotes a shell takes a backslash literally, so the \xHH of a control byte
    // stays visible text.
    out.push_back('\'');
    for (const char c : word) {
        const unsigned char u = static_cast<unsigned char>(c);
        // No escape works inside single quotes: the quoting is closed, an escaped quote added and
        // the quoting reopened. A word such as it's, with no active byte, has already left in
        // double quotes.
        if (c == '\'')
            out += "'\\''";
        else if (isControlByte(u))
            appendEscaped(out, u);
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

std::string latin1(std::span<const uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        if (byte < 0x80) {
            text += char(byte);
        } else {
            // The top two bits go into the lead byte, the low six into the next: 0xE9 becomes C3
            // A9.
            text += char(0xC0 | byte >> 6);
            text += char(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

std::string hexBytes(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(bytes.size() * 2, '0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return text;
}

bool printable(std::span<const uint8_t> bytes) {
    // Stricter than isControlByte, which lets 0x80 to 0x9F through. An empty span counts as
    // printable.
    for (uint8_t byte : bytes)
        if (byte < 0x20 || (byte >= 0x7F && byte < 0xA0)) return false;
    return true;
}
