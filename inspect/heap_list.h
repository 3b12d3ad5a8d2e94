// The heap list of a loaded image, checked once for the report and for the
// token area placement.
#pragma once

#include "cli/settings.h"
#include "image/image.h"

// Finds the heap list at heapListOffset: its count and, at buffer position
// `entries`, that many 4-byte heap CardOffsets, all inside the image. Prints
// "\nERROR: heap list at ... lies outside the image" and returns 1 otherwise.
int locateHeapList(const BuildSettings& settings, const RomImage& image, uint32_t& entries, uint32_t& count);
