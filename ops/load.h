// What the operations on a loaded image share: the checked heap list, and the
// check of the token area's placement before a patch.
#pragma once

#include <cstdint>

#include "format/diagnostics.h"
#include "format/image.h"
#include "ops/settings.h"

#include "format/reader.h"

// Finds the heap list at heapListOffset: its count and, at buffer position
// `entries`, that many 4-byte heap CardOffsets, all inside the image. Reports
// "\nERROR: heap list at ... lies outside the image" and returns 1 otherwise.
int locateHeapList(const BuildSettings& settings, const RomImage& image, uint32_t& entries, uint32_t& count,
                   Diagnostics& diag);
// Before a loaded image is patched: refuses, with an error line and status 1,
// a token area that would overlap the headers, lists or heap of the image.
int checkTokenAreaPlacement(const BuildSettings& settings, const RomImage& image, Diagnostics& diag);
