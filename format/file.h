// Whole-file reading: the one reader of every input file.
#pragma once

#include <cstdint>
#include <vector>

#include "format/byte_buffer.h"
#include "format/diagnostics.h"

// Reads a whole file into `out`, in the memory `out` already holds when it
// is large enough. On failure reports its message and a line end, leaves
// `out` empty and returns non-zero. An empty file reads as an empty buffer
// with status 0.
int readWholeFile(const char* path, ByteBuffer& out, Diagnostics& diag);
// The same, for small files held as plain bytes.
int readWholeFile(const char* path, std::vector<uint8_t>& out, Diagnostics& diag);
// Reads a whole file and appends its bytes to `out`, growing it
// geometrically, with the messages and statuses of readWholeFile. On failure
// `out` keeps its former bytes.
int appendWholeFile(const char* path, ByteBuffer& out, Diagnostics& diag);

