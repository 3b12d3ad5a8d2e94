// Every file the tool writes, written so that its name only ever holds a
// whole file: the one before the run, or the new one.
#pragma once

#include <cstdio>
#include <string>

#include <sys/stat.h>

#include "format/diagnostics.h"

// What a link under the output's name stands for.
enum class LinkPolicy {
    // The output file of create, patch, join and map: a symbolic link to a
    // regular file stands for that file, which is replaced where it stands
    // while the link is left as it was; any other name that is not a regular
    // file (a device, a pipe, a link to one or to nothing) is written
    // through directly, as an ordinary open for writing would.
    followToFile,
    // The files of break, split and unpack: a link under the name, symbolic
    // or hard, is replaced as a name and its target never written; a
    // directory, a device, a pipe or a socket under the name is refused.
    replaceName,
};

// A name that holds a regular file, or nothing yet, is written through a
// temporary file in the same directory, which takes the name only when the
// operation succeeds; a failed or killed run leaves the name as it was and
// no temporary file behind (on Linux, where the file system offers a file
// without a name, save a kill in the short window between linking the
// finished file under a hidden temporary name and renaming it over the old
// one; elsewhere a killed run leaves a hidden `.glimber-XXXXXXXX.tmp` beside
// the output). A new file gets the permission bits that creating it directly
// would give; a replacement gets the old file's owner and group (where the
// run may give them) and its permission bits, less a setuid or setgid bit
// whose owner or group could not be kept, and is flushed to disk before it
// takes the name, with the directory flushed after, so that even a power cut
// leaves one of the two.
// A failure reports its error line followed by the system's reason line.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Discards a temporary file that was never committed.
    ~OutputFile();

    // Opens the stream for `name`; on failure reports the could-not-create
    // line and returns 1.
    int open(const char* name, Diagnostics& diag, LinkPolicy links = LinkPolicy::followToFile);
    // The same for the name `base` (one component) in the open directory
    // `directoryFd`, which stays the caller's, by the replaceName policy;
    // messages call the file `shownName`.
    int openIn(int directoryFd, const std::string& base, const std::string& shownName, Diagnostics& diag);
    std::FILE* stream() const { return stream_; }

    // Ends the write once the operation has run with `status`. On success the
    // stream is flushed and closed (a failure there is a write error) and a
    // temporary file takes the output's name; otherwise a temporary file is
    // discarded. Returns `status`, or 1 after reporting its own error line.
    int finish(int status, Diagnostics& diag);

private:
    int openReplacing(const std::string& directory, Diagnostics& diag);
    bool takeOldFile(int directoryFd, const char* path, const struct stat& status);
    int openTemporary();
    int openStream(Diagnostics& diag);
    bool linkUnnamed(const char* as);
    bool linkUnnamedAsNew();
    bool linkUnnamedUnderTemporaryName();
    bool keepOwnerAndMode(int fd);
    bool commit();
    bool closeStream();
    void discard();
    int couldNotCreate(Diagnostics& diag, int errnum);

    std::FILE* stream_ = nullptr;
    std::string name_;        // the name messages give
    int directory_ = -1;      // the directory of the output; -1 when writing `name_` directly
    bool ownsDirectory_ = false;
    std::string base_;        // the last component of the output's name
    std::string temporary_;   // a temporary file's name in `directory_`, while one has a name
    bool unnamed_ = false;    // the stream writes a file that has no name yet
    bool replacing_ = false;  // the name held a regular file when the run began
    unsigned permissions_ = 0;
    unsigned owner_ = 0, group_ = 0;
};
