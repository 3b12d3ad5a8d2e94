// The layout values of a generated image as a test states them, which may
// differ from what its headers hold, and the attribution of an image under
// such values: the image as a run would see it with the headers' layout
// fields changed and the ROM block and token area placed by the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fixtures/fixtures.h"
#include "format/attribution.h"
#include "format/headers.h"
#include "format/image.h"
#include "format/reader.h"

struct ImageOutline {
    uint32_t romBlockOffset = 0;      // CardOffset of the image's first byte
    CardOffset blockListOffset = 0;   // RAM block list
    uint16_t numRAMBlocks = 0;        // its entries; one is there even when 0
    CardOffset heapListOffset = 0;
    CardOffset databaseDirID = 0;
    CardOffset tokenAreaOffset = 0;   // readOnlyParmsOffset
    uint32_t tokenAreaSize = 0;       // 0: the image has no token area
};

// Attributes a copy of the image whose header fields hold the outline's
// values; the outline's ROM block and token area stand as a run gives them.
inline Attribution attributeImage(const RomImage& image, const ImageOutline& outline) {
    Bytes copy(image.data.begin(), image.data.end());
    if (copy.size() >= kHeadersSize) {
        set32(copy, offsetof(CardHeader, blockListOffset), outline.blockListOffset);
        set16(copy, offsetof(CardHeader, numRAMBlocks), outline.numRAMBlocks);
        set32(copy, kCardHeaderSize + offsetof(RomStoreHeader, heapListOffset), outline.heapListOffset);
        set32(copy, kCardHeaderSize + offsetof(RomStoreHeader, databaseDirID), outline.databaseDirID);
    }
    ReadScope scope;
    scope.romBlockOffset = outline.romBlockOffset;
    scope.tokenArea = TokenPlacement{outline.tokenAreaOffset, outline.tokenAreaSize};
    return attributeImage(readRom(std::span<const uint8_t>(copy), scope));
}
