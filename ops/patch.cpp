// Patch: the settings applied to a loaded image, which is written out again,
// once its token area is known to stay clear of everything else.
#include "format/heap.h"
#include "ops/build.h"
#include "ops/load.h"
#include "ops/operations.h"

int checkTokenAreaPlacement(const BuildSettings& settings, const RomImage& image, Diagnostics& diag) {
    const CardHeader& card = settings.cardHeader;
    const uint32_t areaStart = card.readOnlyParmsOffset;
    // An area in front of the image is refused as not within the image when
    // the token area is written; only areas inside it can meet the heap.
    if (areaStart == 0 || settings.tokenAreaMaxSize == 0 || areaStart < settings.romBlockOffset) return 0;

    const uint8_t* bytes = image.data.data();
    uint32_t entries = 0, numHeaps = 0;
    if (locateHeapList(settings, image, entries, numHeaps, diag)) return 1;
    for (uint32_t i = 0; i < numHeaps; ++i) {
        const CardOffset heapOffset = load32(bytes + entries + kHeapListEntrySize * i);
        uint32_t heapPos = 0;
        if (!imageRange(image, settings.romBlockOffset, heapOffset, kHeapHeaderSize, heapPos)) {
            diag.report("\nERROR: heap at 0x%08lX lies outside the image", (unsigned long)heapOffset);
            return 1;
        }
        const uint32_t heapSize = load32(bytes + heapPos + kHeapSizeField);
        if (!contains(image.data.size(), heapPos, heapSize)) {
            diag.report("\nERROR: heap at 0x%08lX (size 0x%08lX) runs past the end of the image",
                        (unsigned long)heapOffset, (unsigned long)heapSize);
            return 1;
        }
        const CardOffset heapEnd = heapOffset + heapSize;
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
