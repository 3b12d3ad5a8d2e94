// Image creation: the layout of a new image, its sorted database directory,
// and the shrinking of a new image to fit its contents.
#pragma once

#include "cli/settings.h"
#include "image/image.h"
#include "store/store.h"

// Image offsets of the fixed layout of a new image.
constexpr uint32_t kBlockListPos = 0x200;
constexpr uint32_t kHeapListPos = 0x208;
constexpr uint32_t kHeapPos = 0x212;

// Builds the body of a new image from the settings: buffer, lists, heap,
// directory and every database. 0 on success, 1 after printing its lines.
int createImage(BuildSettings& settings, RomImage& image, RomHeap& heap, ImportCache& cache);
// Step A of -autoSize, run by createImage before the layout is made: gives the
// token area exactly the room the tokens need at the end of the ROM block and
// moves the difference to or from the block. Refuses, with an error line and
// status 1, sizes that do not fit in 32 bits.
int sizeTokenArea(BuildSettings& settings);
// After a successful createImage under autoSize: shrinks the ROM block by the
// heap's free space and builds again.
int shrinkToFit(BuildSettings& settings, RomImage& image, RomHeap& heap, ImportCache& cache);
// Directory order of two databases given by their header positions: type
// ascending, creator ascending, version descending.
int compareDirectoryEntries(const RomImage& image, uint32_t headerPosA, uint32_t headerPosB);
