// The command line's one list of words: every option and every operation,
// with what the scan, the usage text, the bash completion and the manual
// page need to know of each. Nothing else names an option.
#pragma once

#include <span>
#include <string>

#include "cli/cli.h"

struct Scan;  // the scan of a command line in progress (command_line.cpp)

// The blocks of the usage text, in the order they are printed.
enum class HelpBlock { general, operations, cardHeader, romStore, ramStore, tokens };

// The words that follow an option or an operation's name are described by
// one letter each: n a number, a name, a type or a text; f any file; d a
// database file (.vrs or .vdb). An upper-case letter is a word that may be
// left out: it is taken when it does not begin with "-".
struct OptionSpec {
    const char* word;
    int words;           // words that must follow, counted before `set` runs
    const char* values;  // the letters of the words that follow
    bool createOnly;     // valid only after -op create
    // Reads the option's words from the scan; false ends the scan with the
    // verdict it left there.
    bool (*set)(Scan&);
    HelpBlock block;
    // The option's lines of the usage text, each ending in "\n"; "{}" stands
    // for `shown`. None for -op, whose lines are the operations', and for a
    // word that another option's lines name (--help on the line of -h).
    const char* help = nullptr;
    // The current value(s) of what the option sets, for the square brackets.
    std::string (*shown)(const BuildRequest&) = nullptr;
};

struct OperationSpec {
    const char* word;  // the word after -op
    Operation operation;
    int words;           // words that must follow the operation's name
    const char* values;  // the letters of those words and of an optional one
    const char* help;    // its lines in the block of the operations
};

// In the order of the usage text within each block.
std::span<const OptionSpec> optionTable();
std::span<const OperationSpec> operationTable();
