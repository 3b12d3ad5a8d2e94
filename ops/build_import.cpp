// Database import: one database file copied into the ROM heap in its in-ROM
// form, with the header fields that special resources give the image.
#include <algorithm>
#include <cstring>

#include "format/boot_hooks.h"
#include "format/file.h"
#include "format/text.h"
#include "ops/build.h"

namespace {

constexpr FourCharCode kSplashType = fourCC("Tbsb");
constexpr FourCharCode kSystemCreator = fourCC("psys");
constexpr FourCharCode kTestFixture = fourCC("tstf");
// Room for reading one file at a time: large enough to come in large pages,
// so that the few faults it takes are paid once.
constexpr size_t kReadRoom = size_t(4) << 20;

// The state's image and heap are held as well, which the copy of every
// block reaches without going through the state.
struct ImportContext {
    const BuildRequest& request;
    BuildState& state;
    RomImage& image;
    RomHeap& heap;
    const char* path;
    Diagnostics& diag;
};

int summary(Diagnostics& diag, long status) {
    diag.report("\nERROR: %ld while performing import operation", status);
    return int(status);
}

// Copies `length` bytes of block data into a data chunk of its own and gives
// the chunk's data position.
int copyBlock(ImportContext& ctx, const uint8_t* source, uint32_t length, uint32_t& data) {
    if (heapAlloc(ctx.image, ctx.heap, length, kOwnerData, false, data, ctx.diag)) {
        reportHeapFull(ctx.request, ctx.state, length, ctx.path, ctx.diag);
        return 1;
    }
    if (length != 0) std::memcpy(&ctx.image.data[data], source, length);
    return 0;
}

// The four bytes just in front of the reset code's jump target receive their
// own image offset, and from header version 4 on the target is the boot
// entry point. `code` is the resource's data.
int resetCodeHook(ImportContext& ctx, uint32_t data, const uint8_t* code, uint32_t length, CardOffset offset) {
    CardHeader& card = ctx.state.values.cardHeader;
    card.resetVector = ctx.request.chReset0 ? offset - ctx.state.values.cardBase : offset;
    if (length < kResetJumpSize) {
        ctx.diag.report("\nERROR: %s: reset code of %lu bytes is too short to hold its jump",
                        escapedText(ctx.path).c_str(), static_cast<unsigned long>(length));
        return 1;
    }
    if (!startsWithResetJump(code)) {
        ctx.diag.report("\nERROR: Unexpected start of reset code - should be 0x4EFA...\n");
        return 1;
    }
    const uint32_t target = resetJumpTarget(code);
    if (target < kResetJumpSize || target > length) {
        ctx.diag.report("\nERROR: %s: reset code jumps to byte %lu, outside its %lu bytes of data",
                        escapedText(ctx.path).c_str(), static_cast<unsigned long>(target),
                        static_cast<unsigned long>(length));
        return 1;
    }
    if (target < kMinResetTarget) {
        ctx.diag.report("\nERROR: %s: reset code jumps to byte %lu, so its patch would overwrite the jump",
                        escapedText(ctx.path).c_str(), static_cast<unsigned long>(target));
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
    const FourCharCode type = load32(entry + kResourceTypeField);
    const uint16_t id = load16(entry + kResourceIDField);
    const CardOffset offset = cardOffsetOf(ctx.state.values.romBlockOffset, data);
    CardHeader& card = ctx.state.values.cardHeader;
    RomStoreHeader& store = ctx.state.values.storeHeader;
    if (const std::optional<BootField> field = bootFieldOf(type, id); bootHooks && field) {
        switch (*field) {
        case BootField::resetCode: return resetCodeHook(ctx, data, code, length, offset);
        case BootField::initCode1: store.initCodeOffset1 = offset; break;
        case BootField::initCode2: store.initCodeOffset2 = offset; break;
        case BootField::initCode3: store.initCodeOffset3 = offset; break;
        case BootField::halCode: card.halCodeOffset = data; break;
        case BootField::halCode2:
            if (!ctx.request.romWexaHal) card.halCodeOffset2 = data;
            break;
        }
    }
    if (creator == kSystemCreator && type == kSplashType) {
        if (id == 19000) store.splashScreenPtr = offset;
        if (id == 19001) store.hardResetScreenPtr = offset;
    }
    if (creator == kTestFixture && type == kTestFixture && id == 0) card.testFixture = data;
    return 0;
}

// Where the blocks of the file being imported come from: the file itself,
// or, in the second build of -autoSize, the first build's image. Slots: 0 the
// application info, 1 the sort info, 2 + i the data of entry i.
constexpr uint32_t kNotPlaced = UINT32_MAX;

struct BlockSource {
    const DatabaseFile& file;
    const KeptFile* replay;      // the second build's record of the file
    const ByteBuffer* firstImage;
    KeptFile* record;            // where the first build of -autoSize notes placements

    // The block's bytes, or null when the first build placed no such block
    // where this build expects one (which a second build of the same files
    // never meets).
    const uint8_t* bytes(const FileBlock& block, size_t slot) const {
        if (!replay) return file.bytes + block.offset;
        const uint32_t at = replay->placed[slot];
        if (at == kNotPlaced || !contains(firstImage->size(), at, block.length)) return nullptr;
        return firstImage->data() + at;
    }
    void placed(size_t slot, uint32_t data) const {
        if (record) record->placed[slot] = data;
    }
};

// Reads and checks the next file of a build into the cache's room, which
// the file before it held.
int readNextFile(ImportCache& cache, const char* path, Diagnostics& diag) {
    if (cache.bytes.capacity() == 0) cache.bytes.reserve(kReadRoom);
    if (int status = readWholeFile(path, cache.bytes, diag, kDatabaseInput)) return status;
    return parseDatabaseFile(cache.bytes.data(), uint32_t(cache.bytes.size()), path, cache.current, diag);
}

// Notes what the second build will need of the file just read; null when
// memory is short.
KeptFile* keepFile(ImportCache& cache, uint32_t headLength) {
    // Room in large pages from the start: growing from small steps would
    // fault in every small page twice.
    if (cache.heads.capacity() == 0) cache.heads.reserve(kReadRoom);
    const size_t headStart = cache.heads.size();
    uint8_t* head = cache.heads.extend(headLength);
    if (!head) return nullptr;
    std::memcpy(head, cache.current.bytes, headLength);
    KeptFile& kept = cache.kept.emplace_back();
    kept.parsed = cache.current;
    kept.parsed.bytes = nullptr;  // set when the second build takes it: `heads` may still move
    kept.headStart = headStart;
    kept.placed.assign(2 + size_t(cache.current.numRecords), kNotPlaced);
    return &kept;
}

// The device finds a database by its name, so a second database of a name
// would never be found: refused, naming both files. The name is compared as
// the device compares it, the name field up to its zero byte.
int checkNameUnique(ImportCache& cache, const char* path, Diagnostics& diag) {
    const uint8_t* field = cache.current.bytes + kDbName;
    std::string name(reinterpret_cast<const char*>(field), textFieldLength(field));
    const auto [earlier, isNew] = cache.names.try_emplace(std::move(name), path);
    if (isNew) return 0;
    diag.report("\nERROR: %s: database '%s' has the name of the database from %s; the device finds a database by"
                " its name, so an image holds one database of each name",
                escapedText(path).c_str(), escapedText(earlier->first).c_str(), escapedText(earlier->second).c_str());
    return 1;
}

uint32_t headLengthOf(const DatabaseFile& file) {
    return kDatabaseFileHeaderSize + file.numRecords * file.entrySize + kEntryListPad;
}

// The attributes of a database's copy in the image: read-only unless
// -noForceReadOnly, copy prevention under -copyPrevention.
void forceAttributes(const BuildRequest& request, uint8_t* header) {
    uint16_t attributes = load16(header + kDbAttributes);
    if (!request.noForceReadOnly) attributes |= kAttrReadOnly;
    if (request.copyPrevention) attributes |= kAttrCopyPrevention;
    store16(header + kDbAttributes, attributes);
}

// Copies one checked file into the heap, its blocks taken from `source`, and
// gives the CardOffset of its header chunk's data.
int importFile(ImportContext& ctx, const DatabaseFile& file, const BlockSource& source, bool bootHooks,
               CardOffset& databaseID) {
    const uint32_t romBlockOffset = ctx.state.values.romBlockOffset;
    RomImage& image = ctx.image;
    Diagnostics& diag = ctx.diag;
    const uint32_t headerLength = headLengthOf(file);
    uint32_t header = 0;
    if (heapAlloc(image, ctx.heap, headerLength, kOwnerHeader, ctx.request.romAtEnd, header, diag)) {
        reportHeapFull(ctx.request, ctx.state, headerLength, ctx.path, diag);
        return summary(diag, 1);
    }
    databaseID = cardOffsetOf(romBlockOffset, header);
    std::memcpy(&image.data[header], file.bytes, headerLength);
    forceAttributes(ctx.request, &image.data[header]);

    // Copies the block in `slot` into a chunk of its own.
    auto place = [&](const FileBlock& block, size_t slot, uint32_t& data) -> int {
        const uint8_t* bytes = source.bytes(block, slot);
        if (!bytes) {
            diag.report("\nERROR: %s: the first build placed no block %lu of this file",
                        escapedText(ctx.path).c_str(),
                        static_cast<unsigned long>(slot));
            return 1;
        }
        if (copyBlock(ctx, bytes, block.length, data)) return 1;
        source.placed(slot, data);
        return 0;
    };
    uint32_t data = 0;
    if (file.hasAppInfo) {
        if (place(file.appInfo, 0, data)) return summary(diag, 1);
        store32(&image.data[header + kDbAppInfoID], cardOffsetOf(romBlockOffset, data));
    }
    if (file.hasSortInfo) {
        if (place(file.sortInfo, 1, data)) return summary(diag, 1);
        store32(&image.data[header + kDbSortInfoID], cardOffsetOf(romBlockOffset, data));
    }

    const FourCharCode creator = load32(file.bytes + kDbCreator);
    const uint32_t idField = dataIDField(file.isResource);
    for (uint32_t i = 0; i < file.numRecords; ++i) {
        const FileBlock& block = file.entries[i];
        const uint32_t entry = header + kDatabaseFileHeaderSize + i * file.entrySize;
        if (!file.isResource && block.length == 0) {
            store32(&image.data[entry + idField], 0);
            continue;
        }
        if (place(block, 2 + size_t(i), data)) return summary(diag, 1);
        store32(&image.data[entry + idField], cardOffsetOf(romBlockOffset, data));
        // The block's bytes are those just copied into the image.
        if (file.isResource &&
            resourceHooks(ctx, bootHooks, creator, &image.data[entry], data, &image.data[data], block.length))
            return summary(diag, 1);
    }
    return 0;
}

}  // namespace

int importDatabase(const BuildRequest& request, BuildState& state, const char* path, bool bootHooks,
                   CardOffset& databaseID, Diagnostics& diag) {
    ImportContext ctx{request, state, state.image, state.heap, path, diag};
    ImportCache& cache = state.cache;
    if (cache.secondBuild) {
        if (cache.next >= cache.kept.size()) {
            diag.report("\nERROR: %s: was not imported by the first build", escapedText(path).c_str());
            return summary(diag, 1);
        }
        KeptFile& kept = cache.kept[cache.next++];
        kept.parsed.bytes = cache.heads.data() + kept.headStart;
        const int status = importFile(ctx, kept.parsed, BlockSource{kept.parsed, &kept, &cache.firstImage, nullptr},
                                      bootHooks, databaseID);
        // What lies below every block still to be copied is read no more.
        cache.firstImage.discardBelow(cache.keepFrom[cache.next]);
        return status;
    }
    if (int status = readNextFile(cache, path, diag)) return summary(diag, status);
    if (checkNameUnique(cache, path, diag)) return summary(diag, 1);
    KeptFile* record = nullptr;
    if (request.autoSize && !(record = keepFile(cache, headLengthOf(cache.current)))) {
        diag.text("\nERROR: out of memory");
        return summary(diag, 1);
    }
    return importFile(ctx, cache.current, BlockSource{cache.current, nullptr, nullptr, record}, bootHooks, databaseID);
}

// The size is the one the failed chunk needed, header and pad byte included,
// and the free bytes the largest chunk the heap could still give; a larger
// ROM block adds its bytes to the heap.
void reportHeapFull(const BuildRequest& request, const BuildState& state, uint32_t length, std::string_view what,
                    Diagnostics& diag) {
    diag.report("\n  (%s needs a chunk of %llu bytes, %lu free in a ROM block of 0x%lX bytes: give -romBlock a"
                " larger size%s)",
                escapedText(what).c_str(), static_cast<unsigned long long>(heapChunkSize(length)),
                static_cast<unsigned long>(heapFreeBytes(state.image, state.heap)),
                static_cast<unsigned long>(state.values.romBlockSize),
                request.autoSize ? "; -autoSize builds in it first, then shrinks the image to fit"
                                  : "; with -autoSize the image then shrinks to fit its contents");
    diag.text("\nERROR: out of memory in ROM image");
}

void beginSecondBuild(ImportCache& cache, RomImage& image) {
    cache.firstImage = std::move(image.data);
    cache.bytes.release();
    cache.secondBuild = true;
    cache.next = 0;
    // keepFrom[i]: the lowest position the imports from the i-th on read.
    cache.keepFrom.assign(cache.kept.size() + 1, uint32_t(cache.firstImage.size()));
    for (size_t i = cache.kept.size(); i-- > 0;) {
        uint32_t lowest = cache.keepFrom[i + 1];
        for (uint32_t at : cache.kept[i].placed) lowest = std::min(lowest, at);
        cache.keepFrom[i] = lowest;
    }
}

void endSecondBuild(ImportCache& cache) {
    cache.firstImage.release();
    cache.secondBuild = false;
}
