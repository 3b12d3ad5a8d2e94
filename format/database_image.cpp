// The database file that a database of an image becomes: its name, its
// measured bytes, and the writing of those bytes to a stream.
#include <cstring>

#include "format/database.h"
#include "format/database_image.h"
#include "format/headers.h"
#include "format/heap.h"
#include "format/lists.h"

namespace {

using Block = DatabaseImage::Block;

// The data of the heap chunk whose data starts at CardOffset `offset`: its
// chunk header and all the data bytes its size names must lie in the image.
int chunkBlock(uint32_t romBlockOffset, const RomImage& image, CardOffset offset, Block& block, Diagnostics& diag) {
    uint32_t pos = 0;
    const bool headerInside = imageRange(image, romBlockOffset, offset, 0, pos) && pos >= kChunkHeaderSize;
    if (headerInside) {
        block.pos = pos;
        block.length = chunkDataSize(image, pos);
        if (contains(image.data.size(), pos, block.length)) return 0;
    }
    diag.report("\nERROR: data chunk at 0x%08lX lies outside the image", (unsigned long)offset);
    return 1;
}

// The buffer positions of every entry of the database's record lists.
int collectEntries(uint32_t romBlockOffset, const RomImage& image, uint32_t headerPos, uint32_t entrySize,
                   std::vector<uint32_t>& entryPositions, Diagnostics& diag) {
    const CardOffset headerOffset = cardOffsetOf(romBlockOffset, headerPos);
    const CardOffset firstList = cardOffsetOf(romBlockOffset, headerPos + kDatabaseHeaderSize);
    return walkChain(image, romBlockOffset, firstList, entrySize, "record list", diag,
                     [&](const ListEntries& list) {
                         if (entryPositions.size() + list.count > 0xFFFF) {
                             diag.report("\nERROR: database at 0x%08lX holds more than 65535 entries",
                                         (unsigned long)headerOffset);
                             return 1;
                         }
                         for (uint32_t i = 0; i < list.count; ++i) entryPositions.push_back(list.pos + i * entrySize);
                         return 0;
                     });
}

// Checks and measures everything the file will hold. A file counts its
// entries in 16 bits and places its blocks with 32-bit offsets: a database
// beyond either is refused, never written with a cut count or wrapped offsets.
int measureDatabase(uint32_t romBlockOffset, const RomImage& image, uint32_t headerPos, DatabaseImage& out,
                    Diagnostics& diag) {
    const uint8_t* bytes = image.data.data();
    const CardOffset headerOffset = cardOffsetOf(romBlockOffset, headerPos);
    if (!contains(image.data.size(), headerPos, kDatabaseFileHeaderSize)) {
        diag.report("\nERROR: database header at 0x%08lX lies outside the image", (unsigned long)headerOffset);
        return 1;
    }
    const uint8_t* header = bytes + headerPos;
    const bool isResource = isResourceDatabase(header);
    const uint32_t entrySize = entrySizeOf(isResource);
    const uint32_t idField = dataIDField(isResource);
    std::vector<uint32_t> entryPositions;
    if (collectEntries(romBlockOffset, image, headerPos, entrySize, entryPositions, diag)) return 1;

    const uint32_t count = uint32_t(entryPositions.size());
    uint64_t fileOffset = kDatabaseFileHeaderSize + uint64_t(count) * entrySize + kEntryListPad;
    out.head.assign(fileOffset, 0);
    uint8_t* head = out.head.data();
    // Gives the file offset of the chunk's data, which follows the blocks before it.
    auto takeChunk = [&](CardOffset offset, uint8_t* idAt) {
        Block block;
        if (chunkBlock(romBlockOffset, image, offset, block, diag) != 0) return 1;
        store32(idAt, uint32_t(fileOffset));
        fileOffset += block.length;
        out.blocks.push_back(block);
        return 0;
    };
    std::memcpy(head, header, kDatabaseHeaderSize);
    store16(head + kDbAttributes, uint16_t(load16(header + kDbAttributes) & ~kAttrReadOnly));
    store32(head + kDbAppInfoID, 0);
    store32(head + kDbSortInfoID, 0);
    store16(head + kDatabaseHeaderSize + kListCountField, uint16_t(count));
    const CardOffset appInfoID = load32(header + kDbAppInfoID);
    const CardOffset sortInfoID = load32(header + kDbSortInfoID);
    if (appInfoID != 0 && takeChunk(appInfoID, head + kDbAppInfoID) != 0) return 1;
    if (sortInfoID != 0 && takeChunk(sortInfoID, head + kDbSortInfoID) != 0) return 1;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* slot = head + kDatabaseFileHeaderSize + i * entrySize;
        std::memcpy(slot, bytes + entryPositions[i], entrySize);
        const CardOffset dataID = load32(slot + idField);
        // An empty record keeps the offset of the block that follows it.
        store32(slot + idField, uint32_t(fileOffset));
        if (dataID != 0 && takeChunk(dataID, slot + idField) != 0) return 1;
    }
    if (fileOffset > UINT32_MAX) {
        diag.report("\nERROR: database at 0x%08lX is too large for a database file", (unsigned long)headerOffset);
        return 1;
    }
    return 0;
}

bool writeAll(std::FILE* file, const uint8_t* bytes, size_t length) {
    return length == 0 || std::fwrite(bytes, length, 1, file) == 1;
}

}  // namespace

// The file name of a database: its name, then its extension. Path
// separators and control characters become "_", so the name is one file of
// the current directory; the extension that always follows means it can
// never be "." or "..". A name that starts with "." gives a hidden file, and
// an empty name the file ".vrs" or ".vdb".
std::string databaseFileName(const uint8_t* header, bool noSpaces) {
    std::string name(reinterpret_cast<const char*>(header + kDbName), textFieldLength(header + kDbName));
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
        if (noSpaces && c == ' ') c = '_';
    }
    return name + (isResourceDatabase(header) ? ".vrs" : ".vdb");
}

int databaseFileImage(uint32_t romBlockOffset, const RomImage& image, uint32_t headerPos, DatabaseImage& out,
                      Diagnostics& diag) {
    out.head.clear();
    out.blocks.clear();
    return measureDatabase(romBlockOffset, image, headerPos, out, diag);
}

bool writeDatabaseImage(std::FILE* file, const RomImage& image, const DatabaseImage& database) {
    const std::vector<uint8_t>& head = database.head;
    bool written = writeAll(file, head.data(), kDatabaseHeaderSize) &&
                   writeAll(file, head.data() + kDatabaseHeaderSize, head.size() - kDatabaseHeaderSize);
    for (size_t i = 0; written && i < database.blocks.size(); ++i)
        written = writeAll(file, image.data.data() + database.blocks[i].pos, database.blocks[i].length);
    return written;
}
