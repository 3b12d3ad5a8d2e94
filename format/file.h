// Whole-file reading: the one reader of every input file.
#pragma once

#include <cstdint>
#include <vector>

#include "format/byte_buffer.h"
#include "format/diagnostics.h"

// The most bytes an input of one kind may hold, and the error line (a printf
// format with one %s for the file's name) that refuses a larger one. The
// size is checked before anything is read: a regular file by its size, a
// pipe by reading at most one byte more than the limit.
struct InputLimit {
    uint64_t bytes;
    const char* tooLarge;
};

// An image file: every length inside the tool is a 32-bit value, and a card
// addresses no more.
inline constexpr InputLimit kImageInput{0xFFFFFFFFu, "\nERROR: %s: File too large to be a ROM image"};
// A database file: its blocks must fit into one heap.
inline constexpr InputLimit kDatabaseInput{0x1000000u, "\nERROR: %s: File too large for a ROM heap"};

// Reads a whole file into `out`, in the memory `out` already holds when it
// is large enough. Regular files and pipes are read (a pipe to its end);
// a directory, a device or a socket is refused, and opening never waits (a
// named pipe without a writer reads as empty). On failure reports its message
// and a line end (for a system failure, the reason line between them; for a
// file above `limit`, the limit's line alone), leaves `out` empty and returns
// non-zero. An empty file reads as an empty buffer with status 0.
int readWholeFile(const char* path, ByteBuffer& out, Diagnostics& diag, const InputLimit& limit = kImageInput);
// The same, for small files held as plain bytes.
int readWholeFile(const char* path, std::vector<uint8_t>& out, Diagnostics& diag,
                  const InputLimit& limit = kImageInput);
// Reads a whole file and appends its bytes to `out`, growing it
// geometrically, with the messages and statuses of readWholeFile. On failure
// `out` keeps its former bytes.
int appendWholeFile(const char* path, ByteBuffer& out, Diagnostics& diag, const InputLimit& limit = kImageInput);
