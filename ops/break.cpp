// Break: walks the database directory of a loaded image and writes every
// database back out as a database file in the current directory.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "format/database.h"
#include "format/heap.h"
#include "format/lists.h"
#include "format/output_file.h"
#include "format/text.h"
#include "ops/break.h"
#include "ops/operations.h"

namespace {

using Block = DatabaseImage::Block;

// The data of the heap chunk whose data starts at CardOffset `offset`: its
// chunk header and all the data bytes its size names must lie in the image.
int chunkBlock(const BuildSettings& settings, const RomImage& image, CardOffset offset, Block& block,
               Diagnostics& diag) {
    uint32_t pos = 0;
    const bool headerInside = imageRange(image, settings.romBlockOffset, offset, 0, pos) && pos >= kChunkHeaderSize;
    if (headerInside) {
        block.pos = pos;
        block.length = chunkDataSize(image, pos);
        if (contains(image.data.size(), pos, block.length)) return 0;
    }
    diag.report("\nERROR: data chunk at 0x%08lX lies outside the image", (unsigned long)offset);
    return 1;
}

// The buffer positions of every entry of the database's record lists.
int collectEntries(const BuildSettings& settings, const RomImage& image, uint32_t headerPos, uint32_t entrySize,
                   std::vector<uint32_t>& entryPositions, Diagnostics& diag) {
    const CardOffset headerOffset = cardOffsetOf(settings.romBlockOffset, headerPos);
    const CardOffset firstList = cardOffsetOf(settings.romBlockOffset, headerPos + kDatabaseHeaderSize);
    return walkChain(image, settings.romBlockOffset, firstList, entrySize, "record list", diag,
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
int measureDatabase(const BuildSettings& settings, const RomImage& image, uint32_t headerPos, DatabaseImage& out,
                    Diagnostics& diag) {
    const uint8_t* bytes = image.data.data();
    const CardOffset headerOffset = cardOffsetOf(settings.romBlockOffset, headerPos);
    if (!contains(image.data.size(), headerPos, kDatabaseFileHeaderSize)) {
        diag.report("\nERROR: database header at 0x%08lX lies outside the image", (unsigned long)headerOffset);
        return 1;
    }
    const uint8_t* header = bytes + headerPos;
    const bool isResource = isResourceDatabase(header);
    const uint32_t entrySize = entrySizeOf(isResource);
    const uint32_t idField = dataIDField(isResource);
    std::vector<uint32_t> entryPositions;
    if (collectEntries(settings, image, headerPos, entrySize, entryPositions, diag)) return 1;

    const uint32_t count = uint32_t(entryPositions.size());
    uint64_t fileOffset = kDatabaseFileHeaderSize + uint64_t(count) * entrySize + kEntryListPad;
    out.head.assign(fileOffset, 0);
    uint8_t* head = out.head.data();
    // Gives the file offset of the chunk's data, which follows the blocks before it.
    auto takeChunk = [&](CardOffset offset, uint8_t* idAt) {
        Block block;
        if (chunkBlock(settings, image, offset, block, diag) != 0) return 1;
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

// The device and inode number of the file under `fileName`, when a regular
// file is there.
bool fileIdentity(const std::string& fileName, std::pair<uint64_t, uint64_t>& identity) {
    struct stat status;
    if (lstat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    identity = {uint64_t(status.st_dev), uint64_t(status.st_ino)};
    return true;
}

// Refuses a name that holds what is not a file nor a link (a directory, a
// pipe, a device) and a name under which this break has written a file
// already.
int checkName(const BuildSettings& settings, const RomImage& image, uint32_t headerPos, const std::string& fileName,
              const WrittenFiles& written, Diagnostics& diag) {
    struct stat status;
    if (lstat(fileName.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode)) {
        diag.report("\nERROR: while writing to output file '%s'", escapedText(fileName).c_str());
        return 1;
    }
    std::pair<uint64_t, uint64_t> identity;
    if (!fileIdentity(fileName, identity)) return 0;
    const auto earlier = written.find(identity);
    if (earlier == written.end()) return 0;
    const uint8_t* name = image.data.data() + headerPos + kDbName;
    const uint8_t* earlierName = image.data.data() + earlier->second + kDbName;
    const auto shown = [](const uint8_t* field) {
        return escapedText(std::string_view(reinterpret_cast<const char*>(field), textFieldLength(field)));
    };
    diag.report("\nERROR: database \"%s\" at 0x%08lX would overwrite '%s', written for database \"%s\" at 0x%08lX",
                shown(name).c_str(), (unsigned long)cardOffsetOf(settings.romBlockOffset, headerPos),
                escapedText(fileName).c_str(), shown(earlierName).c_str(),
                (unsigned long)cardOffsetOf(settings.romBlockOffset, earlier->second));
    return 1;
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

int databaseFileImage(const BuildSettings& settings, const RomImage& image, uint32_t headerPos, DatabaseImage& out,
                      Diagnostics& diag) {
    out.head.clear();
    out.blocks.clear();
    return measureDatabase(settings, image, headerPos, out, diag);
}

bool writeDatabaseImage(std::FILE* file, const RomImage& image, const DatabaseImage& database) {
    const std::vector<uint8_t>& head = database.head;
    bool written = writeAll(file, head.data(), kDatabaseHeaderSize) &&
                   writeAll(file, head.data() + kDatabaseHeaderSize, head.size() - kDatabaseHeaderSize);
    for (size_t i = 0; written && i < database.blocks.size(); ++i)
        written = writeAll(file, image.data.data() + database.blocks[i].pos, database.blocks[i].length);
    return written;
}

int writeDatabaseFile(const BuildSettings& settings, const RomImage& image, uint32_t headerPos, WrittenFiles& written,
                      Diagnostics& diag) {
    // Everything the file will hold is checked and measured before the file
    // is created, so a malformed database leaves no partial file behind.
    DatabaseImage database;
    if (measureDatabase(settings, image, headerPos, database, diag)) return 1;

    const std::string fileName = databaseFileName(image.data.data() + headerPos, settings.noSpaces);
    if (checkName(settings, image, headerPos, fileName, written, diag)) return 1;
    OutputFile file;
    if (file.open(fileName.c_str(), diag, LinkPolicy::replaceName)) return 1;
    diag.report("\nWriting out database: \"%s\"...", escapedText(fileName).c_str());
    const int status = writeDatabaseImage(file.stream(), image, database) ? 0 : 1;
    if (status != 0) {
        const int errnum = errno;
        diag.report("\nERROR: while writing to output file '%s'", escapedText(fileName).c_str());
        diag.reason(errnum);
    }
    if (int failed = file.finish(status, diag)) return failed;
    std::pair<uint64_t, uint64_t> identity;
    if (fileIdentity(fileName, identity)) written.try_emplace(identity, headerPos);
    return 0;
}

int breakImage(const BuildSettings& settings, const RomImage& image, Diagnostics& diag) {
    int status = 0;
    if (!image.held()) {
        diag.text("\nERROR: No image specified to break apart");
        status = 1;
    } else {
        WrittenFiles written;
        status = walkChain(image, settings.romBlockOffset, settings.storeHeader.databaseDirID, kDirectoryEntrySize,
                           "database directory", diag, [&](const ListEntries& list) {
                               for (uint32_t i = 0; i < list.count; ++i) {
                                   const CardOffset databaseID =
                                       load32(image.data.data() + list.pos + i * kDirectoryEntrySize);
                                   uint32_t headerPos = 0;
                                   imageRange(image, settings.romBlockOffset, databaseID, 0, headerPos);
                                   if (int failed = writeDatabaseFile(settings, image, headerPos, written, diag))
                                       return failed;
                               }
                               return 0;
                           });
    }
    if (status != 0) diag.report("\nERROR: %ld while performing break operation", long(status));
    return status;
}
