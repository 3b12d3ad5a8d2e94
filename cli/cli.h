// The front end: the command line, the usage text and the running of one
// operation; the one place that writes to standard output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/diagnostics.h"
#include "format/image.h"
#include "ops/settings.h"

// The diagnostics of a run: every message goes to a stream (standard output
// unless told otherwise) as it is. A large piece of text (a document written
// as it is visited comes in pieces of 64 KiB) goes to the stream's file in
// one write, after what the stream holds: the stream would cut it in two.
class StdoutDiagnostics : public Diagnostics {
public:
    explicit StdoutDiagnostics(std::FILE* stream = stdout) : stream_(stream) {}
    void text(std::string_view text) override;

private:
    std::FILE* stream_;
};

// Runs the tool on a command line; the result is the process exit status.
// Every message of the run, the usage text and the closing line included,
// goes to `out`; main passes a StdoutDiagnostics there. Under -json the
// document, ending in a line end, is the only text that goes to `out`, and
// every message goes to `messages` instead (main passes standard error); a
// run that fails then writes the error document. When the output file of the
// run is the very file standard output writes (`-o /dev/stdout`), the
// messages from the opening of that file on go to `messages` as well, so
// that the file holds exactly what the operation wrote.
int runGlimber(int argc, char** argv, Diagnostics& out, Diagnostics& messages);
// The same with one diagnostics for both.
int runGlimber(int argc, char** argv, Diagnostics& diag);

// Makes a run that meets an input file cut short by another program while
// it reads it (SIGBUS on a mapped image) end with an error line on standard
// error and status 1, instead of the signal's default crash. main calls it
// before anything is read.
void handleInputCutShort();

// The usage output; `badWord`, when given, names the rejected word.
void printUsage(const BuildRequest& request, const char* badWord, Diagnostics& diag);

// A numeric word read the way a 32-bit strtoul with base 0 reads it: 0x for
// hexadecimal, a leading 0 for octal, else decimal; leading blanks and a sign
// accepted; the rest of the word after the number ignored; no number gives 0;
// a number too large for 32 bits gives 0xFFFFFFFF.
uint32_t readNumber(const char* word);
// The FourCharCode made of the first four characters of a word. A word of
// fewer than four characters is refused with an error line that calls it
// `what`, and status 1.
int typeFromWord(const char* word, FourCharCode& type, Diagnostics& diag, const char* what = "Token type");
// Turns pairs of hex digits into bytes; `out` has room for strlen(text)/2.
// 0 on success, 1 on a non-hex character or an odd count.
int parseHexString(const char* text, uint8_t* out);

enum class Operation { none, info, patch, join, split, create, breakUp, size, map, verify, unpack, diff };

// The front end's own values from the command line: the operation and its words.
struct CommandLine {
    Operation operation = Operation::none;
    const char* romName = nullptr;   // info, patch, break, verify, unpack, split, size, map; diff's old image
    const char* oldROM = nullptr;    // size, when it compares two images
    const char* newROM = nullptr;    // diff
    const char* smallROM = nullptr;  // join
    const char* bigROM = nullptr;    // join
    uint32_t bigROMOffset = 0;       // join, split
    bool outFileGiven = false;       // -o stands on the line
    bool json = false;               // -json: the report as a JSON document
};

// How the scan of the command line ended.
struct ScanResult {
    enum Kind {
        complete,  // every word read
        help,      // -h or --help: usage without a bad-parameter line
        version,   // --version: the program's name and version
        rejected,  // a word was refused: usage naming `badWord`
        stopped,   // a load, a token, a name or the database limit ended the run
    };
    Kind kind = complete;
    const char* badWord = nullptr;
    int status = 0;  // for `stopped`: the status the run ends with
};

// Reads the words of a create command line into `request` as a run reads
// its command line and checks it as a run does before an operation: the
// reader that unpack checks its rebuild with.
int readCreateLine(std::vector<std::string>& words, BuildRequest& request, Diagnostics& diag);

// Reads the words after the program's name into the request and the command
// line; loads the image of the operations that take one (all but create,
// split and join) at the moment -op is read.
ScanResult parseCommandLine(int argc, char** argv, BuildRequest& request, RomImage& image, CommandLine& line,
                            Diagnostics& diag);
