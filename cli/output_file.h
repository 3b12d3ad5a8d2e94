// The output file of create, patch and join, written so that a failed run
// never destroys the file that stood under that name before.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "format/diagnostics.h"

// Where `outFile` is a regular file already, the operation writes into a new
// temporary file in the same directory, which replaces `outFile` by rename
// only when the operation succeeds, with the old file's permission bits; on
// failure the old file keeps its content. A name that does not exist yet is
// created directly, so a failure leaves what was written before it. A name
// that is a symbolic link or not a regular file (a device, a pipe) is written
// through directly.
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
    // stream is closed (a failed close is a write error) and a temporary file
    // replaces the old one; otherwise a temporary file is removed. Returns
    // `status`, or 1 after reporting its own error line.
    int finish(int status, Diagnostics& diag);

private:
    void discard();

    std::FILE* stream_ = nullptr;
    std::string name_;
    std::filesystem::path temporary_;  // empty when writing `name_` directly
    std::filesystem::perms perms_ = std::filesystem::perms::none;
};
