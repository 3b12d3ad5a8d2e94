// Formatting of reported messages.
#include "format/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void Diagnostics::report(const char* format, ...) {
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first formatting pass uses up args, so a second pass needs its own copy, which every
    // path out must end with va_end.
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    // The length leaves out the terminating zero: 255 characters still fit here, 256 take the
    // allocated path.
    if (size_t(length) < sizeof small) {
        va_end(again);
        text(std::string_view(small, size_t(length)));
        return;
    }
    std::string large(size_t(length) + 1, '\0');
    std::vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    // Drops the terminating zero that vsnprintf wrote.
    large.pop_back();
    text(large);
}

void Diagnostics::reason(int errnum) { report("\n  (%s)", std::strerror(errnum)); }
