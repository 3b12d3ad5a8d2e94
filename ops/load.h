// What the operations on a loaded image share: the checked heap list, and the
// check of the token area's placement before a patch.
#pragma once

#include <cstdint>

#include "format/attribution.h"
#include "format/diagnostics.h"
#include "format/image.h"
#include "ops/settings.h"

// Where an image's card header places the image, by the loader's rules: the
// CardOffset of the card header (the start of the 4096-byte page that holds
// the RAM block list) and the card base, from the reset vector.
struct CardPlacement {
    uint32_t cardHdrOffset = 0;
    uint32_t cardBase = 0;
};
CardPlacement placementOf(const CardHeader& card);

// Finds the heap list at heapListOffset: its count and, at buffer position
// `entries`, that many 4-byte heap CardOffsets, all inside the image. Reports
// "\nERROR: heap list at ... lies outside the image" and returns 1 otherwise.
int locateHeapList(const BuildSettings& settings, const RomImage& image, uint32_t& entries, uint32_t& count,
                   Diagnostics& diag);
// Before a loaded image is patched: refuses, with an error line and status 1,
// a token area that would overlap the headers, lists or heap of the image.
int checkTokenAreaPlacement(const BuildSettings& settings, const RomImage& image, Diagnostics& diag);
// What the attribution of a loaded image is told: the headers and layout
// values as the settings hold them.
ImageOutline outlineOf(const BuildSettings& settings);
