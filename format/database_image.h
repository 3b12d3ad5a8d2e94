// The database file that a database of an image becomes: its name, its
// bytes measured and checked before the file is made, and their writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "format/diagnostics.h"
#include "format/reader.h"

// The file name of a database.
std::string databaseFileName(const Database& database, bool noSpaces);

// The database that a directory entry names, when its header and first
// record list header lie in the image as a file's header needs them;
// otherwise null, with "database header at ... lies outside the image"
// reported.
const Database* databaseOfEntry(const Rom& rom, const DirectoryEntry& entry, Diagnostics& diag);

// A database measured whole before its file is made: the file's header and
// entry block, with file offsets in place of CardOffsets, and its blocks.
struct DatabaseImage {
    // One block of the file: where its bytes lie in the image and how many
    // there are.
    struct Block {
        uint32_t pos = 0;
        uint32_t length = 0;
    };
    std::vector<uint8_t> head;  // header, record list header, entries, two zero bytes
    std::vector<Block> blocks;  // application info, sort info, entry data, in file order
};

// Checks and measures a database of the image in the form of its file:
// read-only bit cleared, every ID a file offset, the entries of all its
// record lists in one. Reports what is wrong and returns 1 when it lies
// outside the image or does not fit a file.
int databaseFileImage(const Rom& rom, const Database& database, DatabaseImage& out, Diagnostics& diag);
// Writes a measured database of `image` to an open stream; false when a
// write fails.
bool writeDatabaseImage(std::FILE* file, std::span<const uint8_t> image, const DatabaseImage& database);
