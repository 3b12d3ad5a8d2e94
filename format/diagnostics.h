// How the library reports: messages through one small interface, failure as
// a status.
//
// Status: every function that can fail returns an int, 0 for success and
// otherwise the status the run ends with (1 almost everywhere; a failed file
// read passes on the status of its read step). A function that also finds a
// value (a position, an offset) returns it through a reference parameter.
// A function that fails has reported its own message first.
//
// Messages: text, in order, exactly as the user sees it. A failure of the
// system (an open, a read, a write) adds the system's reason on a line of
// its own after the message. The front end prints
// it to standard output; tests collect it; fuzzers drop it.
#pragma once

#include <string>
#include <string_view>

class Diagnostics {
public:
    virtual ~Diagnostics() = default;
    // Takes `text` as it is: it may hold any byte, a zero byte too.
    virtual void text(std::string_view text) = 0;
    // Formats as the C library's printf does, then passes the result to text().
    void report(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The line that follows the message of a failed system call: a line end,
    // two spaces and the system's reason for `errnum` in parentheses.
    void reason(int errnum);
};

// Keeps every message, for tests.
class CollectedDiagnostics : public Diagnostics {
public:
    void text(std::string_view text) override { collected.append(text); }
    std::string collected;
};

// Drops every message.
class SilentDiagnostics : public Diagnostics {
public:
    void text(std::string_view) override {}
};
