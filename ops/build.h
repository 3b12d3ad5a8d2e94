// A build's working state, BuildState, and the build steps that create and
// patch share over it: the import of every database file into a new image's
// heap, its layout and sorted database directory, the shrinking of a new
// image to fit its contents (-autoSize), and the finishing and writing of an
// image. Files: build_import.cpp, build_layout.cpp, build_finish.cpp,
// build_image.cpp; each calls only the ones listed before it.
//
// The steps read what the command line asked for (BuildRequest,
// ops/settings.h), which stays as the command line left it, and work on the
// state: the values the image gets as the build computes them (they start as
// the request's: -autoSize resizes the ROM block and the token area, the
// layout gives the lists and the directory their offsets, the import of boot
// databases sets the header fields they name, the finishing stamps the dates
// and the checksum range), the tokens as they are written, the image's bytes,
// its heap and the import cache.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/byte_buffer.h"
#include "format/database.h"
#include "format/diagnostics.h"
#include "format/heap.h"
#include "format/image.h"
#include "ops/settings.h"

// ---- Database import -------------------------------------------------------

// What the second build of -autoSize needs of one database file, kept by
// the first: the file's description, its header and entry list as the file
// holds them, and where the first build placed each block it copied.
struct KeptFile {
    DatabaseFile parsed;          // `bytes` points at the kept header and entry list
    size_t headStart = 0;         // where those begin in ImportCache::heads
    std::vector<uint32_t> placed; // image position of the app info, sort info and each entry's data
};

// The database files of a run, each read and checked once. A file is read
// into the room of the one before, since it is needed only while it is
// imported. Under -autoSize the first build also keeps what the second needs
// (a few bytes per file), and the second takes every block from the first
// build's image, so it neither reads nor checks a file again. Owned by the
// build for the run; empty at start.
struct ImportCache {
    ByteBuffer bytes;                 // the file being imported
    DatabaseFile current;             // its description
    ByteBuffer heads;                 // every kept header and entry list
    std::vector<KeptFile> kept;       // one per import of the first build, in order
    ByteBuffer firstImage;            // the first build's image, during the second build
    std::vector<uint32_t> keepFrom;   // first position of `firstImage` each next import still reads
    bool secondBuild = false;
    size_t next = 0;                  // index of the next import of the second build
    // The name of every database the build imported so far (its name field
    // up to the zero byte), with the file it came from; filled by the first
    // build, which starts it afresh.
    std::unordered_map<std::string, std::string> names;
};

// A build's working state: one for the whole build of a new image (both
// builds of -autoSize) or for the finishing of a loaded one. `image` is the
// caller's, which keeps the image the build leaves.
struct BuildState {
    BuildState(const BuildRequest& request, RomImage& image)
        : values(request), tokens(request.tokenTable), image(image) {}

    ImageValues values;  // the image's values as the build computes them
    TokenTable tokens;   // the writer of the token area gives each token's data back
    RomImage& image;
    RomHeap heap;
    ImportCache cache;
};

// After heapAlloc's "No more space in ROM heap!" for a chunk of `length`
// data bytes for `what`: the line that gives the chunk's size, the heap's
// free bytes and what to do, then "out of memory in ROM image".
void reportHeapFull(const BuildRequest& request, const BuildState& state, uint32_t length, std::string_view what,
                    Diagnostics& diag);

// Starts the second build of -autoSize: the first build's image becomes the
// source of every block, and `image` is left empty for the new one.
void beginSecondBuild(ImportCache& cache, RomImage& image);
// Ends it: the first build's image is given back.
void endSecondBuild(ImportCache& cache);

// Copies the database file at `path` into the heap and gives the CardOffset
// of its header chunk's data.
int importDatabase(const BuildRequest& request, BuildState& state, const char* path, bool bootHooks,
                   CardOffset& databaseID, Diagnostics& diag);

// ---- The layout --------------------------------------------------------------

// Builds the body of a new image from the request: buffer, lists, heap,
// directory and every database.
int createImage(const BuildRequest& request, BuildState& state, Diagnostics& diag);
// Step A of -autoSize, run by createImage before the layout is made: gives the
// token area exactly the room the tokens need at the end of the ROM block and
// moves the difference to or from the block. Refuses, with an error line and
// status 1, sizes that do not fit in 32 bits.
int sizeTokenArea(BuildState& state, Diagnostics& diag);

// ---- The whole build ---------------------------------------------------------

// After a successful createImage under autoSize: shrinks the ROM block by the
// heap's free space and builds again.
int shrinkToFit(const BuildRequest& request, BuildState& state, Diagnostics& diag);
// buildImage, the whole build in memory, is declared with the operations.

// ---- Finishing and writing ---------------------------------------------------

// Finishes an image in memory: stamps the dates, copies the headers in,
// writes the token area and the checksum.
int finishImage(const BuildRequest& request, BuildState& state, Diagnostics& diag);
// Writes a finished image whole to `out` (the request's output file) with
// one write.
int writeFinishedImage(const BuildRequest& request, const RomImage& image, std::FILE* out, Diagnostics& diag);
// Finishes the image in a state of its own, then writes it.
int writeImage(const BuildRequest& request, RomImage& image, std::FILE* out, Diagnostics& diag);
