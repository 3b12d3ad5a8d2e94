// Loading an existing image: the checks it must pass, the layout values it
// does not store, its tokens; and its heap list.
#include "format/file.h"
#include "format/token_area.h"
#include "ops/create.h"
#include "ops/load.h"
#include "ops/operations.h"

namespace {

constexpr uint32_t kPageMask = 0xFFFFF000;

// Every check of a loaded image after the file has been read. Prints the
// failing check's message (without the closing line end) and returns 1.
int validateAndTake(BuildSettings& settings, const RomImage& image, const char* path, Diagnostics& diag) {
    const uint8_t* bytes = image.data.data();
    if (image.data.size() < kHeadersSize) {
        diag.report("\nERROR: %s: File too small to be a ROM image", path);
        return 1;
    }
    if (load32(bytes + kCardSignaturePos) != kCardSignature) {
        diag.report("\nERROR: %s: Invalid Card header", path);
        return 1;
    }
    const uint16_t hdrVersion = load16(bytes + kHdrVersionPos);
    if (hdrVersion < kMinHdrVersion || hdrVersion > kMaxHdrVersion) {
        diag.report("\nERROR: %s: Unsupported ROM image version (%ld)", path, long(hdrVersion));
        return 1;
    }
    if (load32(bytes + kStoreSignaturePos) != kStoreSignature) {
        diag.report("\nERROR: %s: Invalid ROM Store header", path);
        return 1;
    }

    getCardHeader(bytes, settings.cardHeader);
    getStoreHeader(bytes + kCardHeaderSize, settings.storeHeader);
    const CardHeader& card = settings.cardHeader;

    const CardPlacement placement = placementOf(card);
    settings.cardHdrOffset = placement.cardHdrOffset;
    settings.cardBase = placement.cardBase;
    settings.romBlockOffset = settings.cardHdrOffset;
    settings.romBlockSize = image.length();

    if (card.numRAMBlocks > 1) {
        diag.report("\nERROR: %s: Don't support cards with more than 1 RAM Block", path);
        return 1;
    }
    uint32_t listPos = 0;
    if (!imageRange(image, settings.romBlockOffset, card.blockListOffset, kRamBlockEntrySize, listPos)) {
        diag.report("\nERROR: %s: RAM block list lies outside the image", path);
        return 1;
    }
    settings.ramBlockOffset = load32(bytes + listPos);
    settings.ramBlockSize = load32(bytes + listPos + kRamBlockSizeField);

    // A token area in front of the card header (a big ROM whose read-only
    // area precedes it) counts as none.
    const uint64_t imageEnd = uint64_t(settings.romBlockOffset) + image.data.size();
    settings.tokenAreaMaxSize = 0;
    if (card.readOnlyParmsOffset != 0 && card.readOnlyParmsOffset > settings.cardHdrOffset) {
        if (card.readOnlyParmsOffset > imageEnd) {
            diag.report("\nERROR: %s: ROM token area lies outside the image", path);
            return 1;
        }
        settings.tokenAreaMaxSize = uint32_t(imageEnd - card.readOnlyParmsOffset);
    }

    if (hdrVersion > 1 && settings.tokenAreaMaxSize != 0) return readTokenArea(image, tokenAreaOf(settings), settings.tokenTable, path, diag);
    return 0;
}

}  // namespace

// The RAM block list lies at image offset 0x200 of an image whose card header
// starts a 4096-byte page, so its page is the card header's.
CardPlacement placementOf(const CardHeader& card) {
    CardPlacement placement;
    placement.cardHdrOffset = card.blockListOffset & kPageMask;
    if (card.resetVector != 0)
        placement.cardBase = (card.resetVector & kPageMask) - placement.cardHdrOffset;
    else if ((placement.cardHdrOffset & 0xF0000000) == 0)
        placement.cardBase = 0x10000000;
    else
        placement.cardBase = 0;
    return placement;
}

int loadImage(BuildSettings& settings, RomImage& image, const char* path, Diagnostics& diag) {
    int status = readWholeFile(path, image.data, diag, kImageInput);
    if (status == 0) status = validateAndTake(settings, image, path, diag);
    if (status != 0) diag.text("\n");
    return status;
}

int locateHeapList(const BuildSettings& settings, const RomImage& image, uint32_t& entries, uint32_t& count,
                   Diagnostics& diag) {
    const CardOffset listOffset = settings.storeHeader.heapListOffset;
    uint32_t pos = 0;
    if (!imageRange(image, settings.romBlockOffset, listOffset, 2, pos) ||
        !contains(image.data.size(), uint64_t(pos) + kHeapListCountSize,
                  uint64_t(load16(image.data.data() + pos)) * kHeapListEntrySize)) {
        diag.report("\nERROR: heap list at 0x%08lX lies outside the image", (unsigned long)listOffset);
        return 1;
    }
    count = load16(image.data.data() + pos);
    entries = pos + kHeapListCountSize;
    return 0;
}


ImageOutline outlineOf(const BuildSettings& settings) {
    ImageOutline outline;
    outline.romBlockOffset = settings.romBlockOffset;
    outline.blockListOffset = settings.cardHeader.blockListOffset;
    outline.numRAMBlocks = settings.cardHeader.numRAMBlocks;
    outline.heapListOffset = settings.storeHeader.heapListOffset;
    outline.databaseDirID = settings.storeHeader.databaseDirID;
    outline.tokenAreaOffset = settings.cardHeader.readOnlyParmsOffset;
    outline.tokenAreaSize = settings.tokenAreaMaxSize;
    return outline;
}
