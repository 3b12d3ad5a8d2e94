// The output file of create, patch, join and map, written so that the output
// name only ever holds a whole file: the one before the run, or the new one.
#pragma once

#include <cstdio>
#include <string>

#include "format/diagnostics.h"

// A name that holds a regular file, or nothing yet, is written through a
// temporary file in the same directory, which takes the name only when the
// operation succeeds; a failed or killed run leaves the name as it was and
// no temporary file behind (on Linux, where the file system offers a file
// without a name, save a kill in the instant between the two system calls
// that put a replacement in place; elsewhere a killed run leaves a hidden
// `.glimber-XXXXXXXX.tmp` beside the output). A new file gets the permission
// bits that creating it directly would give; a replacement gets the old
// file's, and is flushed to disk before it takes the name, with the
// directory flushed after, so that even a power cut leaves one of the two.
// A symbolic link to a regular file is treated as that file: the file is
// replaced where it stands and the link is left as it was. Any other name
// that is not a regular file (a device, a pipe, a link to one or to nothing)
// is written through directly, as an ordinary open for writing would.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Discards a temporary file that was never committed.
    ~OutputFile();

    // Opens the stream for `name`; on failure reports the could-not-create
    // line and returns 1.
    int open(const char* name, Diagnostics& diag);
    std::FILE* stream() const { return stream_; }

    // Ends the write once the operation has run with `status`. On success the
    // stream is flushed and closed (a failure there is a write error) and a
    // temporary file takes the output's name; otherwise a temporary file is
    // discarded. Returns `status`, or 1 after reporting its own error line.
    int finish(int status, Diagnostics& diag);

private:
    int openTemporary();
    bool linkUnnamed(const char* as);
    bool linkUnnamedAsNew();
    bool linkUnnamedUnderTemporaryName();
    bool commit();
    bool closeStream();
    void discard();

    std::FILE* stream_ = nullptr;
    std::string name_;
    int directory_ = -1;      // the directory of `name_`; -1 when writing `name_` directly
    std::string base_;        // the last component of `name_`
    std::string temporary_;   // a temporary file's name in `directory_`, while one has a name
    bool unnamed_ = false;    // the stream writes a file that has no name yet
    bool replacing_ = false;  // `name_` held a regular file when the run began
    unsigned permissions_ = 0;
};
