// Patch: the settings applied to a loaded image, which is written out again,
// once its token area is known to stay clear of every heap the reader finds.
#include "format/reader.h"
#include "ops/build.h"
#include "ops/load.h"
#include "ops/operations.h"

int checkTokenAreaPlacement(const BuildSettings& settings, const RomImage& image, Diagnostics& diag) {
    const CardHeader& card = settings.cardHeader;
    const uint32_t areaStart = card.readOnlyParmsOffset;
    // An area in front of the image is refused as not within the image when
    // the token area is written; only areas inside it can meet the heap.
    if (areaStart == 0 || settings.tokenAreaMaxSize == 0 || areaStart < settings.romBlockOffset) return 0;

    ReadScope scope;
    scope.chunks = false;
    scope.romBlockOffset = settings.romBlockOffset;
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
    return 0;
}

int patchImage(BuildSettings& settings, RomImage& image, std::FILE* out, Diagnostics& diag) {
    if (int status = checkTokenAreaPlacement(settings, image, diag)) return status;
    return writeImage(settings, image, out, diag);
}
