// Patch: the request applied to a loaded image, which is written out again,
// once its token area is known to stay clear of every heap the reader finds,
// the headers and the lists they name.
#include "format/reader.h"
#include "ops/build.h"
#include "ops/load.h"
#include "ops/operations.h"

namespace {

// Refuses, naming the part, a token area [start, end) that overlaps `length`
// bytes of a part of the image at `at`.
int refuseOverlap(uint64_t start, uint64_t end, CardOffset at, uint64_t length, const char* part,
                  Diagnostics& diag) {
    if (length == 0 || end <= at || start >= uint64_t(at) + length) return 0;
    diag.report("\nERROR: The ROM token area (offset: 0x%08lX) overlaps the %s at 0x%08lX", (unsigned long)start,
                part, (unsigned long)at);
    return 1;
}

// The headers and the two lists they name, which a token area written over
// them would destroy.
int checkHeadersAndLists(const Rom& rom, uint64_t start, uint64_t end, Diagnostics& diag) {
    if (refuseOverlap(start, end, rom.romBlockOffset, kHeadersSize, "card and store headers", diag)) return 1;
    if (rom.ramBlockList.inside &&
        refuseOverlap(start, end, rom.ramBlockList.at, uint64_t(rom.ramBlocks.size()) * kRamBlockEntrySize,
                      "RAM block list", diag))
        return 1;
    return refuseOverlap(start, end, rom.heapList.at,
                         kHeapListCountSize + uint64_t(rom.heaps.size()) * kHeapListEntrySize, "heap list", diag);
}

}  // namespace

int checkTokenAreaPlacement(const ImageValues& values, const RomImage& image, Diagnostics& diag) {
    const CardHeader& card = values.cardHeader;
    const uint32_t areaStart = card.readOnlyParmsOffset;
    // An area in front of the image is refused as not within the image when
    // the token area is written; only areas inside it can meet the heap.
    if (areaStart == 0 || values.tokenAreaMaxSize == 0 || areaStart < values.romBlockOffset) return 0;

    ReadScope scope;
    scope.chunks = false;
    scope.romBlockOffset = values.romBlockOffset;
    const Rom rom = readRom(std::span<const uint8_t>(image.data.data(), image.data.size()), scope);
    if (!rom.heapListInside) {
        diag.report("\nERROR: heap list at 0x%08lX lies outside the image", (unsigned long)rom.store.heapListOffset);
        return 1;
    }
    for (const Heap& heap : rom.heaps) {
        if (heap.state == HeapState::outside) {
            diag.report("\nERROR: heap at 0x%08lX lies outside the image", (unsigned long)heap.at.at);
            return 1;
        }
        if (!contains(rom.bytes.size(), heap.at.pos, heap.size)) {
            diag.report("\nERROR: heap at 0x%08lX (size 0x%08lX) runs past the end of the image",
                        (unsigned long)heap.at.at, (unsigned long)heap.size);
            return 1;
        }
        const CardOffset heapEnd = heap.at.at + heap.size;
        if (areaStart < heapEnd) {
            diag.report("\nERROR: The ROM token area (offset: 0x%08lX) overlaps the ROM heap, which ends at 0x%08lX",
                        (unsigned long)areaStart, (unsigned long)heapEnd);
            return 1;
        }
    }
    return checkHeadersAndLists(rom, areaStart, uint64_t(areaStart) + values.tokenAreaMaxSize, diag);
}

int patchImage(const BuildRequest& request, RomImage& image, std::FILE* out, Diagnostics& diag) {
    if (int status = checkTokenAreaPlacement(request, image, diag)) return status;
    return writeImage(request, image, out, diag);
}
