// The output file of create, patch, join and map: direct writes, or a
// temporary file that takes the output's name only on success.
//
// How a temporary file takes the name, and what a run killed at any moment
// leaves:
// - Linux, a file system that offers files without a name (O_TMPFILE): the
//   output is written into such a file. A new output name is given to it by
//   one link, which fails rather than replace anything, so there is no moment
//   at which a partial file or a stray name exists. A link cannot replace an
//   existing name, so a replacement is linked under a hidden temporary name
//   first and renamed over the output; a kill between those two system calls
//   (after the whole new file is on disk) leaves that complete temporary
//   file beside the untouched old output. That is the only window.
// - Elsewhere: the output is written into a hidden named file created
//   exclusively beside the output and renamed over it on success; a kill
//   before the rename leaves that file.
#include "format/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "format/text.h"

namespace {

// A hidden name beside the output that is unlikely to be taken; whoever
// creates it checks that it was not.
std::string temporaryName() {
    static_assert(sizeof(unsigned) >= 4);
    char name[32];
    std::snprintf(name, sizeof name, ".glimber-%08x.tmp", unsigned(std::random_device()()) & 0xFFFFFFFFu);
    return name;
}

// Splits `name` into the directory that holds it and its last component;
// false when there is no last component that a file could have.
bool splitName(const std::string& name, std::string& directory, std::string& base) {
    const size_t slash = name.rfind('/');
    directory = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    base = slash == std::string::npos ? name : name.substr(slash + 1);
    return !base.empty() && base != "." && base != "..";
}

// The directory is opened for reading so that it can be flushed; one that
// may be written but not read still serves as the place of the new name.
int openDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    if (fd < 0 && errno == EACCES) return ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    return fd;
}

// Brings the file's data and size to the disk itself, not only to its cache.
bool flushToDisk(int fd) {
#ifdef F_FULLFSYNC
    if (fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
    return fsync(fd) == 0;
}

// A directory that the system cannot flush, or that could only be opened as
// a place, has nothing this run can do more.
bool flushDirectory(int fd) { return fsync(fd) == 0 || errno == EINVAL || errno == EBADF; }

#ifdef O_TMPFILE
// The name through which an unprivileged process links a file it holds
// open; /proc may be missing (a chroot, a bare container), and then the
// named temporary file serves instead.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool linkableThroughProc(int fd) {
    struct stat held, seen;
    return fstat(fd, &held) == 0 && stat(procPath(fd).c_str(), &seen) == 0 && held.st_dev == seen.st_dev &&
           held.st_ino == seen.st_ino;
}
#endif

}  // namespace

OutputFile::~OutputFile() { discard(); }

int OutputFile::couldNotCreate(Diagnostics& diag, int errnum) {
    diag.report("\nERROR: Could not create output file '%s'", escapedText(name_).c_str());
    if (errnum != 0) diag.reason(errnum);
    return 1;
}

int OutputFile::open(const char* name, Diagnostics& diag, LinkPolicy links) {
    name_ = name;
    std::string path = name_;
    struct stat status;
    bool exists = lstat(name, &status) == 0;
    const int lookError = exists ? 0 : errno;
    bool fresh = !exists && errno == ENOENT;
    if (links == LinkPolicy::replaceName) {
        std::string directory;
        if (!splitName(path, directory, base_)) return couldNotCreate(diag, EISDIR);
        if (exists && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
            return couldNotCreate(diag, S_ISDIR(status.st_mode) ? EISDIR : EEXIST);
        if (!exists && !fresh) return couldNotCreate(diag, lookError);
        if (exists && S_ISREG(status.st_mode) && !takeOldFile(AT_FDCWD, name, status))
            return couldNotCreate(diag, errno);
        return openReplacing(directory, diag);
    }
    // A symbolic link to a regular file stands for that file: the file is
    // replaced where it is and the link keeps pointing at it. Writing through
    // the link instead would empty the file before an operation that reads it
    // (a join whose big image is the output) had read it.
    if (exists && S_ISLNK(status.st_mode) && stat(name, &status) == 0 && S_ISREG(status.st_mode)) {
        if (char* target = realpath(name, nullptr)) {
            path = target;
            std::free(target);
        } else {
            exists = fresh = false;
        }
    }
    std::string directory;
    if (!(fresh || (exists && S_ISREG(status.st_mode))) || !splitName(path, directory, base_)) {
        // A dangling link, a device, a pipe, or a name that cannot be looked at.
        stream_ = std::fopen(name, "wb");
        return stream_ ? 0 : couldNotCreate(diag, errno);
    }
    if (exists && !takeOldFile(AT_FDCWD, path.c_str(), status)) return couldNotCreate(diag, errno);
    return openReplacing(directory, diag);
}

int OutputFile::openIn(int directoryFd, const std::string& base, const std::string& shownName, Diagnostics& diag) {
    name_ = shownName;
    base_ = base;
    struct stat status;
    const bool exists = fstatat(directoryFd, base.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT) return couldNotCreate(diag, errno);
    if (exists && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
        return couldNotCreate(diag, S_ISDIR(status.st_mode) ? EISDIR : EEXIST);
    if (exists && S_ISREG(status.st_mode) && !takeOldFile(directoryFd, base.c_str(), status))
        return couldNotCreate(diag, errno);
    directory_ = directoryFd;
    return openStream(diag);
}

// The old file must be one this run could have overwritten; its owner,
// group and permission bits pass to the file that replaces it.
bool OutputFile::takeOldFile(int directoryFd, const char* path, const struct stat& status) {
    const int probe = openat(directoryFd, path, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (probe < 0) return false;
    ::close(probe);
    replacing_ = true;
    permissions_ = status.st_mode & 07777;
    owner_ = status.st_uid;
    group_ = status.st_gid;
    return true;
}

int OutputFile::openReplacing(const std::string& directory, Diagnostics& diag) {
    directory_ = openDirectory(directory);
    ownsDirectory_ = directory_ >= 0;
    if (directory_ < 0) {
        const int errnum = errno;
        discard();
        return couldNotCreate(diag, errnum);
    }
    return openStream(diag);
}

// The temporary file in directory_ and its stream; on failure nothing is
// left and the line that says so is reported.
int OutputFile::openStream(Diagnostics& diag) {
    const int fd = openTemporary();
    stream_ = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!stream_) {
        const int errnum = errno;
        if (fd >= 0) ::close(fd);
        discard();
        return couldNotCreate(diag, errnum);
    }
    return 0;
}

int OutputFile::openTemporary() {
#ifdef O_TMPFILE
    const int unnamed = openat(directory_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (unnamed >= 0 && linkableThroughProc(unnamed)) {
        unnamed_ = true;
        return unnamed;
    }
    if (unnamed >= 0) ::close(unnamed);
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporaryName();
        const int fd = openat(directory_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temporary_ = std::move(candidate);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

bool OutputFile::linkUnnamed([[maybe_unused]] const char* as) {
#ifdef O_TMPFILE
    return linkat(AT_FDCWD, procPath(fileno(stream_)).c_str(), directory_, as, AT_SYMLINK_FOLLOW) == 0;
#else
    errno = ENOTSUP;
    return false;
#endif
}

// A new name is taken by the link itself. A name that has come to hold a
// file since the run began is replaced, as a rename does.
bool OutputFile::linkUnnamedAsNew() {
    return linkUnnamed(base_.c_str()) || (errno == EEXIST && linkUnnamedUnderTemporaryName());
}

bool OutputFile::linkUnnamedUnderTemporaryName() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = temporaryName();
        if (linkUnnamed(candidate.c_str())) {
            temporary_ = std::move(candidate);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// The steps in their order: everything written reaches the file (and, for a
// replacement, the disk) before the file takes the name, and the directory
// that holds the new name is flushed after. A named temporary file is closed
// before it takes the name, since a close may still report a failed write
// (on a network file system); an unnamed one (only local file systems offer
// them) after, so that nothing stands between its link and its rename.
bool OutputFile::commit() {
    const int fd = fileno(stream_);
    bool ok = std::fflush(stream_) == 0;
    if (ok && replacing_) ok = keepOwnerAndMode(fd) && flushToDisk(fd);
    if (ok && unnamed_) ok = replacing_ ? linkUnnamedUnderTemporaryName() : linkUnnamedAsNew();
    if (!unnamed_) ok = closeStream() && ok;
    if (ok && !temporary_.empty()) {
        ok = renameat(directory_, temporary_.c_str(), directory_, base_.c_str()) == 0;
        if (ok) temporary_.clear();
    }
    if (unnamed_) ok = closeStream() && ok;
    if (ok && replacing_) ok = flushDirectory(directory_);
    return ok;
}

// The owner and group are given first, since giving them may clear the
// setuid and setgid bits; a bit whose owner or group the run could not give
// (only a privileged run may give a file away) is dropped, so that no
// replacement runs with the rights of someone who did not write it.
bool OutputFile::keepOwnerAndMode(int fd) {
    struct stat now;
    if (fchown(fd, owner_, group_) != 0 && errno != EPERM) return false;
    if (fstat(fd, &now) != 0) return false;
    unsigned mode = permissions_;
    if (now.st_uid != owner_) mode &= ~unsigned(S_ISUID);
    if (now.st_gid != group_) mode &= ~unsigned(S_ISGID);
    return fchmod(fd, mode) == 0;
}

bool OutputFile::closeStream() {
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    return closed;
}

int OutputFile::finish(int status, Diagnostics& diag) {
    if (!stream_) return status;
    if (status != 0) {
        discard();
        return status;
    }
    const bool written = directory_ < 0 ? closeStream() : commit();
    const int errnum = errno;
    discard();
    if (!written) {
        diag.report("\nERROR: while writing to output file '%s'", escapedText(name_).c_str());
        diag.reason(errnum);
        return 1;
    }
    return 0;
}

void OutputFile::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) unlinkat(directory_, temporary_.c_str(), 0);
    temporary_.clear();
    if (ownsDirectory_) ::close(directory_);
    ownsDirectory_ = false;
    directory_ = -1;
}
