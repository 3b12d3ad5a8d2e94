// Whole-file reading: the one reader of every input file.
#pragma once

#include <cstdint>
#include <vector>

#include "format/byte_buffer.h"
#include "format/diagnostics.h"
#include "format/headers.h"

// The most bytes an input of one kind may hold, and the error line (a printf
// format with one %s for the file's name) that refuses a larger one. The
// size is checked before anything is read: a regular file by its size, a
// pipe by reading at most one byte more than the limit.
// When `headAcceptable` is given, a regular file's first `headLength` bytes
// are read first, and when they are turned down the rest is not read: the
// buffer holds the head alone, for the caller's own checks to refuse.
struct InputLimit {
    uint64_t bytes;
    const char* tooLarge;
    uint32_t headLength = 0;
    bool (*headAcceptable)(const uint8_t* head) = nullptr;
};

// An image file as plain bytes (split, join): every length inside the tool
// is a 32-bit value, and a card addresses no more.
inline constexpr InputLimit kImageBytesInput{0xFFFFFFFFu, "\nERROR: %s: File too large to be a ROM image"};
// An image file to be loaded: a file whose headers show it is no image is
// not read past them.
inline constexpr InputLimit kImageInput{kImageBytesInput.bytes, kImageBytesInput.tooLarge, kHeadersSize,
                                        isImageHead};
// A database file: its blocks must fit into one heap.
inline constexpr InputLimit kDatabaseInput{0x1000000u, "\nERROR: %s: File too large for a ROM heap"};

// Which file, in which state: the file system's device and inode numbers,
// the size and the time of the last change. Two equal identities name one
// file that has not changed between them; a file that is not a regular one
// has no identity.
struct FileIdentity {
    bool known = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t changedSeconds = 0, changedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` now, or an unknown one.
FileIdentity identifyFile(const char* path);

// Reads a whole file into `out`, in the memory `out` already holds when it
// is large enough. Regular files and pipes are read (a pipe to its end);
// a directory, a device or a socket is refused, and opening never waits (a
// named pipe without a writer reads as empty). On failure reports its message
// and a line end (for a system failure, the reason line between them; for a
// file above `limit`, the limit's line alone), leaves `out` empty and returns
// non-zero. An empty file reads as an empty buffer with status 0. When
// `identity` is given it receives the identity of the file as it was opened.
int readWholeFile(const char* path, ByteBuffer& out, Diagnostics& diag, const InputLimit& limit = kImageBytesInput,
                  FileIdentity* identity = nullptr);
// The same for an image that the run only reads or changes in memory: a
// regular file is mapped (ByteBuffer::mapFile) rather than read, with the
// same checks, messages and statuses; a file whose head `limit` turns down
// is held as its head alone, as readWholeFile holds it. Pipes, files the
// system cannot map and empty files are read as readWholeFile reads them.
int mapWholeFile(const char* path, ByteBuffer& out, Diagnostics& diag, const InputLimit& limit = kImageBytesInput,
                 FileIdentity* identity = nullptr);
// The same, for small files held as plain bytes.
int readWholeFile(const char* path, std::vector<uint8_t>& out, Diagnostics& diag,
                  const InputLimit& limit = kImageBytesInput);
// Reads a whole file and appends its bytes to `out`, growing it
// geometrically, with the messages and statuses of readWholeFile. On failure
// `out` keeps its former bytes.
int appendWholeFile(const char* path, ByteBuffer& out, Diagnostics& diag, const InputLimit& limit = kImageBytesInput);
