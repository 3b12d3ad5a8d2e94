// Words of the command line: numbers, token types and hex text.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli/cli.h"
#include "format/text.h"

namespace {

// Value of one hexadecimal digit, or -1. Locale-independent on purpose: a
// token's bytes must not depend on the environment the tool runs in.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int typeFromWord(const char* word, FourCharCode& type, Diagnostics& diag, const char* what) {
    // Only characters of the word may go into a type, so a short word has
    // nothing to fill the missing bytes with.
    if (std::strlen(word) < 4) {
        diag.report("\nERROR: %s '%s' must have at least 4 characters", what, escapedText(word).c_str());
        return 1;
    }
    type = load32(reinterpret_cast<const uint8_t*>(word));
    return 0;
}

int parseHexString(const char* text, uint8_t* out) {
    for (const char* p = text; *p; p += 2) {
        int high = hexValue(p[0]);
        int low = hexValue(p[1]);  // the terminating zero when the count is odd
        if (high < 0 || low < 0) return 1;
        *out++ = uint8_t(high << 4 | low);
    }
    return 0;
}

uint32_t readNumber(const char* word) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(word);
    while (std::isspace(*p)) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // Only a digit may follow the sign, as in strtoul; the library routine is
    // handed the unsigned rest so that its wider type cannot change the result.
    if (!std::isdigit(*p)) return 0;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(reinterpret_cast<const char*>(p), nullptr, 0);
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFF;
    const uint32_t value = uint32_t(magnitude);
    return negative ? uint32_t(0u - value) : value;
}
