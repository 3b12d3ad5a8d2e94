// Whole-file reading, the one reader of every input file.
#include "format/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <type_traits>

#include "format/text.h"

namespace {

// Bytes asked of a pipe in one read; the buffer grows geometrically beyond.
constexpr size_t kPipeStep = size_t(1) << 16;

// Where the bytes go: a byte buffer or a vector, grown without throwing.
uint8_t* extend(ByteBuffer& out, size_t count) { return out.extend(count); }
void cut(ByteBuffer& out, size_t size) { out.resize(size); }
uint8_t* extend(std::vector<uint8_t>& out, size_t count) {
    const size_t before = out.size();
    try {
        out.resize(before + count);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return out.data() + before;
}
void cut(std::vector<uint8_t>& out, size_t size) { out.resize(size); }

// An open input: its descriptor, name and what the system says it is.
struct Input {
    int fd = -1;
    const char* path = nullptr;
    struct stat status {};
    Input() = default;
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    ~Input() {
        if (fd >= 0) ::close(fd);
    }
};

int failReading(const Input& in, Diagnostics& diag, int errnum) {
    diag.report("ERROR: %s: while reading file", escapedText(in.path).c_str());
    if (errnum != 0) diag.reason(errnum);
    diag.text("\n");
    return 1;
}

int outOfMemory(Diagnostics& diag) {
    diag.text("ERROR: Out of memory\n");
    return 1;
}

int tooLarge(const Input& in, const InputLimit& limit, Diagnostics& diag) {
    diag.report(limit.tooLarge, escapedText(in.path).c_str());
    return 1;
}

// What a file the tool cannot read is, as the reason line says it.
const char* unreadableKind(mode_t mode) {
    if (S_ISDIR(mode)) return "Is a directory";
    if (S_ISCHR(mode)) return "Is a character device";
    if (S_ISBLK(mode)) return "Is a block device";
    if (S_ISSOCK(mode)) return "Is a socket";
    return nullptr;
}

// Opens without waiting: a named pipe without a writer opens at once and
// then reads as empty; a terminal never becomes the run's own.
int openInput(const char* path, Input& in, Diagnostics& diag) {
    in.path = path;
    in.fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (in.fd < 0) {
        const int errnum = errno;
        diag.report("\nERROR: Could not find file: '%s'", escapedText(path).c_str());
        diag.reason(errnum);
        diag.text("\n");
        return 1;
    }
    if (fstat(in.fd, &in.status) != 0) return failReading(in, diag, errno);
    if (const char* kind = unreadableKind(in.status.st_mode)) {
        diag.report("ERROR: %s: while reading file\n  (%s)\n", escapedText(path).c_str(), kind);
        return 1;
    }
    // A pipe's reads wait for its writer from here on; one without a writer
    // still ends at once.
    if (S_ISFIFO(in.status.st_mode) && fcntl(in.fd, F_SETFL, fcntl(in.fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return failReading(in, diag, errno);
    return 0;
}

// Reads exactly `length` bytes to `at`; 0, or the reason of the failure (-1
// when the file ended early).
int readExactly(int fd, uint8_t* at, size_t length) {
    for (size_t done = 0; done < length;) {
        const ssize_t got = ::read(fd, at + done, length - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return -1;
        done += size_t(got);
    }
    return 0;
}

// A regular file of known size: the size is checked, then the bytes are read
// straight into place.
template <class Out>
int readSized(const Input& in, Out& out, const InputLimit& limit, Diagnostics& diag) {
    const uint64_t size = uint64_t(in.status.st_size);
    if (size > limit.bytes) return tooLarge(in, limit, diag);
    const size_t before = out.size();
    size_t head = 0;
    if (limit.headAcceptable && size >= limit.headLength) {
        head = limit.headLength;
        uint8_t* at = extend(out, head);
        if (!at) return outOfMemory(diag);
        if (const int failure = readExactly(in.fd, at, head)) {
            cut(out, before);
            return failReading(in, diag, failure > 0 ? failure : 0);
        }
        if (!limit.headAcceptable(at)) return 0;
    }
    uint8_t* at = extend(out, size_t(size) - head);
    if (!at) {
        cut(out, before);
        return outOfMemory(diag);
    }
    if (const int failure = readExactly(in.fd, at, size_t(size) - head)) {
        cut(out, before);
        return failReading(in, diag, failure > 0 ? failure : 0);
    }
    return 0;
}

// A pipe, or a file that does not tell its size (as the system's own files
// do): read to its end, but never more than one byte past the limit.
template <class Out>
int readToEnd(const Input& in, Out& out, const InputLimit& limit, Diagnostics& diag) {
    const size_t before = out.size();
    uint64_t total = 0;
    for (;;) {
        const uint64_t room = limit.bytes + 1 - total;
        const size_t step = size_t(room < kPipeStep ? room : kPipeStep);
        uint8_t* at = extend(out, step);
        if (!at) {
            cut(out, before);
            return outOfMemory(diag);
        }
        ssize_t got;
        do got = ::read(in.fd, at, step);
        while (got < 0 && errno == EINTR);
        const int errnum = errno;
        cut(out, before + size_t(total) + size_t(got > 0 ? got : 0));
        if (got < 0) {
            cut(out, before);
            return failReading(in, diag, errnum);
        }
        if (got == 0) return 0;
        total += uint64_t(got);
        if (total > limit.bytes) {
            cut(out, before);
            return tooLarge(in, limit, diag);
        }
    }
}

FileIdentity identityOf(const struct stat& status) {
    FileIdentity identity;
    if (!S_ISREG(status.st_mode)) return identity;
    identity.known = true;
    identity.device = uint64_t(status.st_dev);
    identity.inode = uint64_t(status.st_ino);
    identity.size = uint64_t(status.st_size);
    identity.changedSeconds = int64_t(status.st_mtim.tv_sec);
    identity.changedNanoseconds = int64_t(status.st_mtim.tv_nsec);
    return identity;
}

// A regular file of known size, mapped: 0 with `mapped` set, or 0 with it
// clear where the system cannot map the file (the caller reads it then).
int mapSized(const Input& in, ByteBuffer& out, const InputLimit& limit, Diagnostics& diag, bool& mapped) {
    mapped = false;
    const uint64_t size = uint64_t(in.status.st_size);
    if (size > limit.bytes) return tooLarge(in, limit, diag);
    if (size > SIZE_MAX || !out.mapFile(in.fd, size_t(size))) return 0;
    mapped = true;
    if (!limit.headAcceptable || size < limit.headLength || limit.headAcceptable(out.data())) {
        out.readInAhead();
        return 0;
    }
    ByteBuffer head;
    if (!head.assign(out.data(), out.data() + limit.headLength)) {
        out.release();
        return outOfMemory(diag);
    }
    out = std::move(head);
    return 0;
}

template <class Out>
int appendFile(const char* path, Out& out, const InputLimit& limit, Diagnostics& diag,
               FileIdentity* identity = nullptr, bool mapRegular = false) {
    Input in;
    if (int status = openInput(path, in, diag)) return status;
    if (identity) *identity = identityOf(in.status);
    if (S_ISREG(in.status.st_mode) && in.status.st_size > 0) {
        if constexpr (std::is_same_v<Out, ByteBuffer>) {
            bool mapped = false;
            if (mapRegular) {
                if (int status = mapSized(in, out, limit, diag, mapped)) return status;
                if (mapped) return 0;
            }
        }
        return readSized(in, out, limit, diag);
    }
    return readToEnd(in, out, limit, diag);
}

}  // namespace

FileIdentity identifyFile(const char* path) {
    struct stat status;
    if (::stat(path, &status) != 0) return FileIdentity{};
    return identityOf(status);
}

int readWholeFile(const char* path, ByteBuffer& out, Diagnostics& diag, const InputLimit& limit,
                  FileIdentity* identity) {
    out.clear();
    if (identity) *identity = FileIdentity{};
    const int status = appendFile(path, out, limit, diag, identity);
    if (status != 0 && identity) *identity = FileIdentity{};
    return status;
}

int mapWholeFile(const char* path, ByteBuffer& out, Diagnostics& diag, const InputLimit& limit,
                 FileIdentity* identity) {
    out.clear();
    if (identity) *identity = FileIdentity{};
    const int status = appendFile(path, out, limit, diag, identity, true);
    if (status != 0) {
        out.release();
        if (identity) *identity = FileIdentity{};
    }
    return status;
}

int appendWholeFile(const char* path, ByteBuffer& out, Diagnostics& diag, const InputLimit& limit) {
    return appendFile(path, out, limit, diag);
}

int readWholeFile(const char* path, std::vector<uint8_t>& out, Diagnostics& diag, const InputLimit& limit) {
    std::vector<uint8_t>().swap(out);
    const int status = appendFile(path, out, limit, diag);
    if (status != 0) std::vector<uint8_t>().swap(out);
    return status;
}
