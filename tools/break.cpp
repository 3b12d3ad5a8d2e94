// Break: walks the database directory of a loaded image and writes every
// database back out as a database file, or prints its -romDB line.
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "store/store.h"
#include "tools/tools.h"

namespace {

constexpr uint32_t kListHeaderSize = kRecordListHeaderSize;
constexpr uint32_t kDirectoryEntrySize = 4;

size_t nameLength(const uint8_t* header) { return textFieldLength(header + kDbName); }

// One block of the database file to be written: where its bytes lie in the
// image buffer and how many there are.
struct Block {
    uint32_t pos = 0;
    uint32_t length = 0;
};

// The list that starts at CardOffset `offset` with `entrySize`-byte entries:
// checks that its header and entries lie inside the image and that it was not
// met before on the same chain. Gives its buffer position and count.
int followList(const BuildSettings& settings, const RomImage& image, CardOffset offset, uint32_t entrySize,
               std::unordered_set<uint32_t>& visited, const char* what, uint32_t& pos, uint32_t& count) {
    if (!imageRange(image, settings.romBlockOffset, offset, kListHeaderSize, pos)) {
        std::printf("\nERROR: %s at 0x%08lX lies outside the image", what, (unsigned long)offset);
        return 1;
    }
    if (!visited.insert(pos).second) {
        std::printf("\nERROR: %s at 0x%08lX is reached twice: its chain loops", what, (unsigned long)offset);
        return 1;
    }
    count = load16(image.data.data() + pos + 4);
    if (!contains(image.data.size(), uint64_t(pos) + kListHeaderSize, uint64_t(count) * entrySize)) {
        std::printf("\nERROR: %s at 0x%08lX lies outside the image", what, (unsigned long)offset);
        return 1;
    }
    return 0;
}

// The data of the heap chunk whose data starts at CardOffset `offset`: its
// chunk header and all the data bytes its size names must lie in the image.
int chunkBlock(const BuildSettings& settings, const RomImage& image, CardOffset offset, Block& block) {
    uint32_t pos = 0;
    const bool headerInside = imageRange(image, settings.romBlockOffset, offset, 0, pos) &&
                              pos >= kChunkHeaderSize;
    if (headerInside) {
        block.pos = pos;
        block.length = chunkDataSize(image, pos);
        if (contains(image.data.size(), pos, block.length)) return 0;
    }
    std::printf("\nERROR: data chunk at 0x%08lX lies outside the image", (unsigned long)offset);
    return 1;
}

// The file name of a database: its name made safe to stand in the current
// directory, then its extension. Path separators and control characters
// become "_", as does a leading "." (so no name can reach a parent or hide).
std::string fileNameOf(const uint8_t* header, bool isResource, bool noSpaces) {
    std::string name(reinterpret_cast<const char*>(header + kDbName), nameLength(header));
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) c = '_';
        if (noSpaces && c == ' ') c = '_';
    }
    if (name.empty()) name.push_back('_');
    if (name[0] == '.') name[0] = '_';
    return name + (isResource ? ".vrs" : ".vdb");
}

bool writeAll(std::FILE* file, const uint8_t* bytes, size_t length) {
    return length == 0 || std::fwrite(bytes, length, 1, file) == 1;
}

}  // namespace

int writeDatabaseFile(const BuildSettings& settings, const RomImage& image, uint32_t headerPos) {
    const uint8_t* bytes = image.data.data();
    const CardOffset headerOffset = cardOffsetOf(settings.romBlockOffset, headerPos);
    if (!contains(image.data.size(), headerPos, kDatabaseFileHeaderSize)) {
        std::printf("\nERROR: database header at 0x%08lX lies outside the image", (unsigned long)headerOffset);
        return 1;
    }
    const uint8_t* header = bytes + headerPos;
    const bool isResource = (load16(header + kDbAttributes) & kAttrResource) != 0;
    const uint32_t entrySize = isResource ? kResourceEntrySize : kRecordEntrySize;
    const uint32_t dataIDAt = isResource ? 6 : 0;

    // Everything the file will hold is checked and measured before the file
    // is created, so a malformed database leaves no partial file behind. A
    // file counts its entries in 16 bits and places its blocks with 32-bit
    // offsets: a database beyond either is refused, never written with a
    // cut count or wrapped offsets.
    std::vector<uint32_t> entryPositions;
    std::unordered_set<uint32_t> visited;
    uint32_t listPos = 0, count = 0;
    CardOffset listOffset = cardOffsetOf(settings.romBlockOffset, headerPos + kDatabaseHeaderSize);
    for (;;) {
        if (followList(settings, image, listOffset, entrySize, visited, "record list", listPos, count) != 0) return 1;
        if (entryPositions.size() + count > 0xFFFF) {
            std::printf("\nERROR: database at 0x%08lX holds more than 65535 entries", (unsigned long)headerOffset);
            return 1;
        }
        for (uint32_t i = 0; i < count; ++i) entryPositions.push_back(listPos + kListHeaderSize + i * entrySize);
        listOffset = load32(bytes + listPos);
        if (listOffset == 0) break;
    }

    std::vector<Block> blocks;
    uint64_t fileOffset = kDatabaseFileHeaderSize + uint64_t(entryPositions.size()) * entrySize + 2;
    uint32_t appInfoAt = 0, sortInfoAt = 0;
    std::vector<uint32_t> entryOffsets(entryPositions.size());
    auto takeChunk = [&](CardOffset offset, uint32_t& at) {
        Block block;
        if (chunkBlock(settings, image, offset, block) != 0) return 1;
        at = uint32_t(fileOffset);
        fileOffset += block.length;
        blocks.push_back(block);
        return 0;
    };
    const CardOffset appInfoID = load32(header + kDbAppInfoID);
    const CardOffset sortInfoID = load32(header + kDbSortInfoID);
    if (appInfoID != 0 && takeChunk(appInfoID, appInfoAt) != 0) return 1;
    if (sortInfoID != 0 && takeChunk(sortInfoID, sortInfoAt) != 0) return 1;
    for (size_t i = 0; i < entryPositions.size(); ++i) {
        const CardOffset dataID = load32(bytes + entryPositions[i] + dataIDAt);
        entryOffsets[i] = uint32_t(fileOffset);
        if (dataID != 0 && takeChunk(dataID, entryOffsets[i]) != 0) return 1;
    }
    if (fileOffset > UINT32_MAX) {
        std::printf("\nERROR: database at 0x%08lX is too large for a database file", (unsigned long)headerOffset);
        return 1;
    }

    // The header and entry block, with file offsets in place of CardOffsets.
    const uint32_t entryBlockSize = kRecordListHeaderSize + uint32_t(entryPositions.size()) * entrySize + 2;
    std::vector<uint8_t> head(kDatabaseHeaderSize + entryBlockSize, 0);
    std::memcpy(head.data(), header, kDatabaseHeaderSize);
    store16(head.data() + kDbAttributes, uint16_t(load16(header + kDbAttributes) & ~kAttrReadOnly));
    store32(head.data() + kDbAppInfoID, appInfoAt);
    store32(head.data() + kDbSortInfoID, sortInfoAt);
    store16(head.data() + kDatabaseHeaderSize + 4, uint16_t(entryPositions.size()));
    for (size_t i = 0; i < entryPositions.size(); ++i) {
        uint8_t* slot = head.data() + kDatabaseFileHeaderSize + i * entrySize;
        std::memcpy(slot, bytes + entryPositions[i], entrySize);
        store32(slot + dataIDAt, entryOffsets[i]);
    }

    const std::string fileName = fileNameOf(header, isResource, settings.noSpaces);
    std::FILE* file = std::fopen(fileName.c_str(), "wb");
    if (file == nullptr) {
        std::printf("\nERROR: while writing to output file '%s'", fileName.c_str());
        return 1;
    }
    std::printf("\nWriting out database: \"%s\"...", fileName.c_str());
    bool written = writeAll(file, head.data(), kDatabaseHeaderSize) &&
                   writeAll(file, head.data() + kDatabaseHeaderSize, entryBlockSize);
    for (size_t i = 0; written && i < blocks.size(); ++i)
        written = writeAll(file, bytes + blocks[i].pos, blocks[i].length);
    if (std::fclose(file) != 0) written = false;
    if (!written) {
        std::printf("\nERROR: while writing to output file '%s'", fileName.c_str());
        return 1;
    }
    return 0;
}

int walkDirectory(const BuildSettings& settings, const RomImage& image, bool printMode) {
    int status = 0;
    if (!image.held()) {
        std::printf("\nERROR: No image specified to break apart");
        status = 1;
    }
    std::unordered_set<uint32_t> visited;
    CardOffset listOffset = settings.storeHeader.databaseDirID;
    bool more = status == 0;
    while (more) {
        uint32_t listPos = 0, count = 0;
        status = followList(settings, image, listOffset, kDirectoryEntrySize, visited, "database directory",
                            listPos, count);
        for (uint32_t i = 0; status == 0 && i < count; ++i) {
            const CardOffset databaseID = load32(image.data.data() + listPos + kListHeaderSize + 4 * i);
            uint32_t headerPos = 0;
            if (!printMode) {
                imageRange(image, settings.romBlockOffset, databaseID, 0, headerPos);
                status = writeDatabaseFile(settings, image, headerPos);
            } else if (imageRange(image, settings.romBlockOffset, databaseID, kDatabaseHeaderSize, headerPos)) {
                const uint8_t* header = image.data.data() + headerPos;
                const bool isResource = (load16(header + kDbAttributes) & kAttrResource) != 0;
                std::printf("\n  -romDB \"%.*s.%s\"", int(nameLength(header)), reinterpret_cast<const char*>(header + kDbName),
                            isResource ? "vrs" : "vdb");
            } else {
                std::printf("\nERROR: database header at 0x%08lX lies outside the image", (unsigned long)databaseID);
                status = 1;
            }
        }
        if (status == 0) listOffset = load32(image.data.data() + listPos);
        more = status == 0 && listOffset != 0;
    }
    if (status != 0 && !printMode) std::printf("\nERROR: %ld while performing break operation", long(status));
    return status;
}
