// What a loaded image says: LoadedImage, the record the loader fills from
// the reader's facts (the command line's record is ops/settings.h, a build's
// ops/build.h). Also what the operations on a loaded image share: the check
// of the token area's placement before a patch.
#pragma once

#include <cstdint>

#include "format/diagnostics.h"
#include "format/image.h"
#include "format/reader.h"
#include "ops/settings.h"

// What a loaded image says, as the reader found it; filled by loadImage and
// read by whoever takes its values (the front end, for the request; size and
// diff, for their other image). `values` are its headers and layout:
// romBlockSize is the file's length and tokenAreaMaxSize the bytes from the
// token area's start to the image's end (0 for none). `rom` holds the
// reader's facts of the headers, RAM block list and token area (no heaps or
// databases); it views the image's bytes, so it is valid while they are.
struct LoadedImage {
    ImageValues values;
    Rom rom;
};

// The loaded image's values become those the request starts from, which
// the options after it then change: its headers and layout replace the
// request's, its tokens join the request's table behind those given before.
// Refuses, with an error line, one more line end and status 1, tokens that
// do not fit the table and token records with no end marker.
int takeLoadedImage(const LoadedImage& loaded, BuildRequest& request, const char* path, Diagnostics& diag);

// Before a loaded image is patched: refuses, with an error line and status 1,
// a token area that would overlap the headers, lists or heap of the image.
int checkTokenAreaPlacement(const ImageValues& values, const RomImage& image, Diagnostics& diag);
