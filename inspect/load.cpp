// Loading an existing image: the checks it must pass, the layout values it
// does not store, its tokens; and the placement check before a patch.
#include <cstdio>

#include "inspect/heap_list.h"
#include "inspect/inspect.h"
#include "output/output.h"
#include "store/store.h"

namespace {

constexpr uint32_t kPageMask = 0xFFFFF000;
constexpr uint32_t kRamBlockEntrySize = 8;

// Every check of a loaded image after the file has been read. Prints the
// failing check's message (without the closing line end) and returns 1.
int validateAndTake(BuildSettings& settings, const RomImage& image, const char* path) {
    const uint8_t* bytes = image.data.data();
    if (image.data.size() < kHeadersSize) {
        std::printf("\nERROR: %s: File too small to be a ROM image", path);
        return 1;
    }
    if (load32(bytes + 8) != kCardSignature) {
        std::printf("\nERROR: %s: Invalid Card header", path);
        return 1;
    }
    const uint16_t hdrVersion = load16(bytes + 12);
    if (hdrVersion < 1 || hdrVersion > 5) {
        std::printf("\nERROR: %s: Unsupported ROM image version (%ld)", path, long(hdrVersion));
        return 1;
    }
    if (load32(bytes + kCardHeaderSize) != kStoreSignature) {
        std::printf("\nERROR: %s: Invalid ROM Store header", path);
        return 1;
    }

    getCardHeader(bytes, settings.cardHeader);
    getStoreHeader(bytes + kCardHeaderSize, settings.storeHeader);
    const CardHeader& card = settings.cardHeader;

    // The RAM block list lies at image offset 0x200 of an image whose card
    // header starts a 4096-byte page, so its page is the card header's.
    settings.cardHdrOffset = card.blockListOffset & kPageMask;
    if (card.resetVector != 0)
        settings.cardBase = (card.resetVector & kPageMask) - settings.cardHdrOffset;
    else if ((settings.cardHdrOffset & 0xF0000000) == 0)
        settings.cardBase = 0x10000000;
    else
        settings.cardBase = 0;
    settings.romBlockOffset = settings.cardHdrOffset;
    settings.romBlockSize = image.length();

    if (card.numRAMBlocks > 1) {
        std::printf("\nERROR: %s: Don't support cards with more than 1 RAM Block", path);
        return 1;
    }
    uint32_t listPos = 0;
    if (!imageRange(image, settings.romBlockOffset, card.blockListOffset, kRamBlockEntrySize, listPos)) {
        std::printf("\nERROR: %s: RAM block list lies outside the image", path);
        return 1;
    }
    settings.ramBlockOffset = load32(bytes + listPos);
    settings.ramBlockSize = load32(bytes + listPos + 4);

    // A token area in front of the card header (a big ROM whose read-only
    // area precedes it) counts as none.
    const uint64_t imageEnd = uint64_t(settings.romBlockOffset) + image.data.size();
    settings.tokenAreaMaxSize = 0;
    if (card.readOnlyParmsOffset != 0 && card.readOnlyParmsOffset > settings.cardHdrOffset) {
        if (card.readOnlyParmsOffset > imageEnd) {
            std::printf("\nERROR: %s: ROM token area lies outside the image", path);
            return 1;
        }
        settings.tokenAreaMaxSize = uint32_t(imageEnd - card.readOnlyParmsOffset);
    }

    if (hdrVersion > 1 && settings.tokenAreaMaxSize != 0) return readTokenArea(settings, image, path);
    return 0;
}

}  // namespace

int loadImage(BuildSettings& settings, RomImage& image, const char* path) {
    int status = readWholeFile(path, image.data);
    if (status == 0) status = validateAndTake(settings, image, path);
    if (status != 0) std::printf("\n");
    return status;
}

int locateHeapList(const BuildSettings& settings, const RomImage& image, uint32_t& entries, uint32_t& count) {
    const CardOffset listOffset = settings.storeHeader.heapListOffset;
    uint32_t pos = 0;
    if (!imageRange(image, settings.romBlockOffset, listOffset, 2, pos) ||
        !contains(image.data.size(), uint64_t(pos) + 2, uint64_t(load16(image.data.data() + pos)) * 4)) {
        std::printf("\nERROR: heap list at 0x%08lX lies outside the image", (unsigned long)listOffset);
        return 1;
    }
    count = load16(image.data.data() + pos);
    entries = pos + 2;
    return 0;
}

int checkTokenAreaPlacement(const BuildSettings& settings, const RomImage& image) {
    const CardHeader& card = settings.cardHeader;
    const uint32_t areaStart = card.readOnlyParmsOffset;
    // An area in front of the image is refused as not within the image when
    // the token area is written; only areas inside it can meet the heap.
    if (areaStart == 0 || settings.tokenAreaMaxSize == 0 || areaStart < settings.romBlockOffset) return 0;

    const uint8_t* bytes = image.data.data();
    uint32_t entries = 0, numHeaps = 0;
    if (locateHeapList(settings, image, entries, numHeaps)) return 1;
    for (uint32_t i = 0; i < numHeaps; ++i) {
        const CardOffset heapOffset = load32(bytes + entries + 4 * i);
        uint32_t heapPos = 0;
        if (!imageRange(image, settings.romBlockOffset, heapOffset, kHeapHeaderSize, heapPos)) {
            std::printf("\nERROR: heap at 0x%08lX lies outside the image", (unsigned long)heapOffset);
            return 1;
        }
        const uint32_t heapSize = load32(bytes + heapPos + 2);
        if (!contains(image.data.size(), heapPos, heapSize)) {
            std::printf("\nERROR: heap at 0x%08lX (size 0x%08lX) runs past the end of the image",
                        (unsigned long)heapOffset, (unsigned long)heapSize);
            return 1;
        }
        const CardOffset heapEnd = heapOffset + heapSize;
        if (areaStart < heapEnd) {
            std::printf("\nERROR: The ROM token area (offset: 0x%08lX) overlaps the ROM heap, which ends at 0x%08lX",
                        (unsigned long)areaStart, (unsigned long)heapEnd);
            return 1;
        }
    }
    return 0;
}
