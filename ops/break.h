// Break's parts that tests and other operations use: database file names,
// the bytes of one database's file and the writing of one database.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "format/diagnostics.h"
#include "format/image.h"
#include "ops/settings.h"

// The files one break has written so far: the buffer position of the
// database header each was written for, by the file's device and inode
// number. A file is known by what it is, not by its name, so that two names
// of one file (on a file system that ignores case, say) count as one.
using WrittenFiles = std::map<std::pair<uint64_t, uint64_t>, uint32_t>;

// The file name break gives the database whose header starts at `header`.
std::string databaseFileName(const uint8_t* header, bool noSpaces);
// A database measured whole before its file is made: the file's header and
// entry block, with file offsets in place of CardOffsets, and its blocks.
struct DatabaseImage {
    // One block of the file: where its bytes lie in the image buffer and how
    // many there are.
    struct Block {
        uint32_t pos = 0;
        uint32_t length = 0;
    };
    std::vector<uint8_t> head;  // header, record list header, entries, two zero bytes
    std::vector<Block> blocks;  // application info, sort info, entry data, in file order
};

// Checks and measures the database whose header lies at buffer position
// `headerPos` as break writes it: read-only bit cleared, every ID a file
// offset. Reports what is wrong and returns 1 when it lies outside the image.
int databaseFileImage(const BuildSettings& settings, const RomImage& image, uint32_t headerPos, DatabaseImage& out,
                      Diagnostics& diag);
// Writes a measured database to an open stream; false when a write fails.
bool writeDatabaseImage(std::FILE* file, const RomImage& image, const DatabaseImage& database);
// Writes the database whose header lies at buffer position `headerPos` into
// a file of the current directory, and records that file in `written`. A
// link under its name is replaced as a name, its target left untouched; a
// directory, a device or a pipe under the name is refused, and so is a file
// that `written` holds already.
int writeDatabaseFile(const BuildSettings& settings, const RomImage& image, uint32_t headerPos, WrittenFiles& written,
                      Diagnostics& diag);
