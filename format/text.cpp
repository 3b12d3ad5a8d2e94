// Escaping of names and shell words.
#include "format/text.h"

#include <algorithm>

namespace {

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
    for (const char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (isControlByte(u))
            appendEscaped(out, u);
        else
            out.push_back(c);
    }
    return out;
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
    out.push_back('\'');
    for (const char c : word) {
        const unsigned char u = static_cast<unsigned char>(c);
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
