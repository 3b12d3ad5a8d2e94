// Database import: one database file copied into the ROM heap in its in-ROM
// form, with the header fields that special resources give the image.
#include <cstdio>
#include <cstring>

#include "store/store.h"

namespace {

constexpr FourCharCode kBootType = fourCC("boot");
constexpr FourCharCode kSplashType = fourCC("Tbsb");
constexpr FourCharCode kSystemCreator = fourCC("psys");
constexpr FourCharCode kTestFixture = fourCC("tstf");
constexpr uint32_t kHeaderChunkExtra = 2;  // the two bytes behind the entry list
// Room for reading one file at a time: large enough to come in large pages,
// so that the few faults it takes are paid once.
constexpr size_t kReadRoom = size_t(4) << 20;

struct ImportContext {
    BuildSettings& settings;
    RomImage& image;
    RomHeap& heap;
    const char* path;
    bool copyData;
};

uint32_t summary(long status) {
    std::printf("\nERROR: %ld while performing import operation", status);
    return 0;
}

// Copies one block of the file into a data chunk of its own. Returns the
// chunk's data position, or 0 after the out-of-memory lines.
uint32_t copyBlock(ImportContext& ctx, const DatabaseFile& file, const FileBlock& block) {
    const uint32_t data = heapAlloc(ctx.image, ctx.heap, block.length, kOwnerData, false);
    if (data == 0) {
        std::printf("\nERROR: out of memory in ROM image");
        return 0;
    }
    if (block.length != 0 && ctx.copyData) std::memcpy(&ctx.image.data[data], file.bytes + block.offset, block.length);
    return data;
}

// The reset code starts with a jump relative to the program counter; the
// four bytes just in front of its target receive their own image offset, and
// from header version 4 on the target is the boot entry point. `code` is the
// resource's data as the file holds it.
int resetCodeHook(ImportContext& ctx, uint32_t data, const uint8_t* code, uint32_t length, CardOffset offset) {
    CardHeader& card = ctx.settings.cardHeader;
    card.resetVector = ctx.settings.chReset0 ? offset - ctx.settings.cardBase : offset;
    if (length < 4) {
        std::printf("\nERROR: %s: reset code of %lu bytes is too short to hold its jump", ctx.path,
                    static_cast<unsigned long>(length));
        return 1;
    }
    if (code[0] != 0x4E || code[1] != 0xFA) {
        std::printf("\nERROR: Unexpected start of reset code - should be 0x4EFA...\n");
        return 1;
    }
    const uint32_t target = 2 + uint32_t(load16(code + 2));
    if (target < 4 || target > length) {
        std::printf("\nERROR: %s: reset code jumps to byte %lu, outside its %lu bytes of data", ctx.path,
                    static_cast<unsigned long>(target), static_cast<unsigned long>(length));
        return 1;
    }
    // The patched word must lie behind the jump: written over it, the image
    // would hold a reset code that no longer starts with its jump.
    if (target < 8) {
        std::printf("\nERROR: %s: reset code jumps to byte %lu, so its patch would overwrite the jump", ctx.path,
                    static_cast<unsigned long>(target));
        return 1;
    }
    const uint32_t patch = data + target - 4;
    store32(&ctx.image.data[patch], patch);
    if (card.hdrVersion > 3) card.initStack = data + target;
    return 0;
}

// Records in the header templates where the special resources of the
// image lie. Every hook is an assignment, so a later match replaces an
// earlier one.
int resourceHooks(ImportContext& ctx, bool bootHooks, FourCharCode creator, const uint8_t* entry, uint32_t data,
                  const uint8_t* code, uint32_t length) {
    const FourCharCode type = load32(entry);
    const uint16_t id = load16(entry + 4);
    const CardOffset offset = cardOffsetOf(ctx.settings.romBlockOffset, data);
    CardHeader& card = ctx.settings.cardHeader;
    RomStoreHeader& store = ctx.settings.storeHeader;
    if (bootHooks && type == kBootType) {
        switch (id) {
        case 10000: return resetCodeHook(ctx, data, code, length, offset);
        case 10001: store.initCodeOffset1 = offset; break;
        case 10002: store.initCodeOffset2 = offset; break;
        case 10003: store.initCodeOffset3 = offset; break;
        case 19000: card.halCodeOffset = data; break;
        case 19100:
            if (!ctx.settings.romWexaHal) card.halCodeOffset2 = data;
            break;
        default: break;
        }
    }
    if (creator == kSystemCreator && type == kSplashType) {
        if (id == 19000) store.splashScreenPtr = offset;
        if (id == 19001) store.hardResetScreenPtr = offset;
    }
    if (creator == kTestFixture && type == kTestFixture && id == 0) card.testFixture = data;
    return 0;
}

// The checked description of the next file of this build: read and checked
// on the first build, taken from the cache on the second.
int nextFile(const BuildSettings& settings, ImportCache& cache, const char* path, const DatabaseFile*& file) {
    if (cache.next < cache.parsed.size()) {
        file = &cache.parsed[cache.next++];
        return 0;
    }
    // Without a second build to come, a file is needed only while it is
    // imported, and each one is read into the room of the one before: that
    // room stays in the processor's cache. Otherwise every file is kept;
    // the files of a build that succeeds fit in its ROM block, since each
    // of their bytes is copied into the heap once, so that much room usually
    // means no reallocation. A file that fails leaves the cache as it was.
    if (!settings.autoSize && !cache.parsed.empty()) {
        cache.bytes.clear();
        cache.starts.clear();
        cache.parsed.clear();
        cache.next = 0;
    }
    if (cache.bytes.capacity() == 0) cache.bytes.reserve(settings.autoSize ? settings.romBlockSize : kReadRoom);
    const uint8_t* const oldBase = cache.bytes.data();
    const size_t start = cache.bytes.size();
    const int status = appendWholeFile(path, cache.bytes);
    if (cache.bytes.data() != oldBase)
        for (size_t i = 0; i < cache.parsed.size(); ++i) cache.parsed[i].bytes = cache.bytes.data() + cache.starts[i];
    if (status) return status;
    DatabaseFile parsed;
    if (parseDatabaseFile(cache.bytes.data() + start, uint32_t(cache.bytes.size() - start), path, parsed)) {
        cache.bytes.resize(start);
        return 1;
    }
    cache.starts.push_back(start);
    cache.parsed.push_back(std::move(parsed));
    cache.next = cache.parsed.size();
    file = &cache.parsed.back();
    return 0;
}

}  // namespace

uint32_t importDatabase(BuildSettings& settings, RomImage& image, RomHeap& heap, ImportCache& cache,
                        const char* path, bool bootHooks) {
    const DatabaseFile* found = nullptr;
    if (int status = nextFile(settings, cache, path, found)) return summary(status);
    const DatabaseFile& file = *found;
    ImportContext ctx{settings, image, heap, path, !cache.measureOnly};

    const uint32_t headerLength = kDatabaseFileHeaderSize + file.numRecords * file.entrySize + kHeaderChunkExtra;
    const uint32_t header = heapAlloc(image, heap, headerLength, kOwnerHeader, settings.romAtEnd);
    if (header == 0) {
        std::printf("\nERROR: out of memory in ROM image");
        return summary(1);
    }
    const CardOffset result = cardOffsetOf(settings.romBlockOffset, header);
    uint8_t* copy = &image.data[header];
    std::memcpy(copy, file.bytes, headerLength);

    uint16_t attributes = load16(copy + kDbAttributes);
    if (!settings.noForceReadOnly) attributes |= kAttrReadOnly;
    if (settings.copyPrevention) attributes |= kAttrCopyPrevention;
    store16(copy + kDbAttributes, attributes);

    if (file.hasAppInfo) {
        const uint32_t data = copyBlock(ctx, file, file.appInfo);
        if (data == 0) return summary(1);
        store32(&image.data[header + kDbAppInfoID], cardOffsetOf(settings.romBlockOffset, data));
    }
    if (file.hasSortInfo) {
        const uint32_t data = copyBlock(ctx, file, file.sortInfo);
        if (data == 0) return summary(1);
        store32(&image.data[header + kDbSortInfoID], cardOffsetOf(settings.romBlockOffset, data));
    }

    const FourCharCode creator = load32(file.bytes + kDbCreator);
    const uint32_t dataIDField = file.isResource ? 6 : 0;
    for (uint32_t i = 0; i < file.numRecords; ++i) {
        const FileBlock& block = file.entries[i];
        const uint32_t entry = header + kDatabaseFileHeaderSize + i * file.entrySize;
        if (!file.isResource && block.length == 0) {
            store32(&image.data[entry + dataIDField], 0);
            continue;
        }
        const uint32_t data = copyBlock(ctx, file, block);
        if (data == 0) return summary(1);
        store32(&image.data[entry + dataIDField], cardOffsetOf(settings.romBlockOffset, data));
        if (file.isResource && resourceHooks(ctx, bootHooks, creator, &image.data[entry], data,
                                             file.bytes + block.offset, block.length))
            return summary(1);
    }
    return result;
}
