// The database file that a database of an image becomes: its name, its
// bytes measured and checked before the file is made, and their writing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/diagnostics.h"
#include "format/image.h"

// The file name of the database whose header starts at `header`.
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
// `headerPos` of an image at CardOffset `romBlockOffset`, in the form of its
// file: read-only bit cleared, every ID a file offset, the entries of all its
// record lists in one. Reports what is wrong and returns 1 when it lies
// outside the image or does not fit a file.
int databaseFileImage(uint32_t romBlockOffset, const RomImage& image, uint32_t headerPos, DatabaseImage& out,
                      Diagnostics& diag);
// Writes a measured database to an open stream; false when a write fails.
bool writeDatabaseImage(std::FILE* file, const RomImage& image, const DatabaseImage& database);
