// A new image's body: the token area sized under -autoSize, the fixed
// layout, its lists and heap, the import of every database and the sorted
// database directory.
#include <algorithm>
#include <vector>

#include "ops/build.h"

namespace {

constexpr uint32_t kDirectoryHeaderSize = kRecordListHeaderSize;

int failure(Diagnostics& diag) {
    diag.report("\nERROR: %ld while creating ROM image", 1L);
    return 1;
}

// A directory entry with the key it is sorted by.
struct DirectoryEntry {
    DirectoryKey key;
    CardOffset databaseID;
};

// Each header is read once for its key; the sort then moves keys only. The
// sort is stable, so databases that compare equal keep their import order.
void sortDirectory(uint32_t romBlockOffset, RomImage& image, uint32_t directory, uint32_t count) {
    std::vector<DirectoryEntry> sorted;
    sorted.reserve(count);
    uint8_t* entries = &image.data[directory + kDirectoryHeaderSize];
    for (uint32_t i = 0; i < count; ++i) {
        const CardOffset id = load32(entries + i * kDirectoryEntrySize);
        sorted.push_back({directoryKeyOf(&image.data[imagePtr(romBlockOffset, id)]), id});
    }
    std::stable_sort(sorted.begin(), sorted.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) {
        return compareDirectoryKeys(a.key, b.key) < 0;
    });
    for (uint32_t i = 0; i < count; ++i) store32(entries + i * kDirectoryEntrySize, sorted[i].databaseID);
}

// A token area is laid out only as the last tokenAreaMaxSize bytes of the ROM
// block, behind the smallest heap. One that starts inside the block anywhere
// else would be written over the headers, the lists or the heap, so it is
// refused; one that starts outside the block or runs past its end is reported
// by the token writer. An area of no bytes gets no end marker, so the header
// would name heap bytes (or the bytes after the image) as the token list,
// and the image could not be read back: refused too, unless it lies below
// the block (a large image whose token area is in the small one) or tokens
// are given, which the token writer refuses with its own message.
int checkTokenArea(const BuildState& state, Diagnostics& diag) {
    const ImageValues& values = state.values;
    const uint32_t start = values.cardHeader.readOnlyParmsOffset;
    const uint32_t size = values.tokenAreaMaxSize;
    if (start == 0 || start < values.romBlockOffset) return 0;
    if (size == 0 && state.tokens.tokenCount == 0) {
        diag.report("\nERROR: token area at 0x%08lX of 0 bytes has no room for its end marker; give its size with"
                    " -chRomTokens <offset> <size>, or -chRomTokens 0 0 for no token area",
                    static_cast<unsigned long>(start));
        return 1;
    }
    if (size == 0) return 0;
    const uint64_t position = start - values.romBlockOffset;
    if (position + size > values.romBlockSize) return 0;
    if (position + size != values.romBlockSize || position < kHeapPos + kMinHeapSize) {
        diag.report("\nERROR: token area at 0x%08lX of 0x%lX bytes would overlap the headers, lists or ROM heap;"
                    " it must take the last bytes of the ROM block",
                    static_cast<unsigned long>(start), static_cast<unsigned long>(size));
        return 1;
    }
    return 0;
}

// The heap takes everything between the lists and the end of the block, less
// the token area when one is reserved there. A block too small to hold the
// fixed layout with an empty heap is refused.
int heapSizeFor(const ImageValues& values, uint32_t& heapSize, Diagnostics& diag) {
    const uint32_t readOnlyParms = values.cardHeader.readOnlyParmsOffset;
    const bool tokenRoom = readOnlyParms != 0 && readOnlyParms > values.cardHdrOffset;
    const uint64_t needed = uint64_t(kHeapPos) + kMinHeapSize + (tokenRoom ? values.tokenAreaMaxSize : 0);
    if (values.romBlockSize < needed) {
        diag.report("\nERROR: ROM block of 0x%lX bytes is too small for the image layout (0x%llX bytes needed)",
                    static_cast<unsigned long>(values.romBlockSize), static_cast<unsigned long long>(needed));
        return 1;
    }
    heapSize = values.romBlockSize - kHeapPos - (tokenRoom ? values.tokenAreaMaxSize : 0);
    if (heapSize >= kMaxHeapSize) {
        diag.report("\nERROR: ROM heap of %lu bytes is too large (the limit is 16 MiB)",
                    static_cast<unsigned long>(heapSize));
        return 1;
    }
    return 0;
}

// A new buffer comes zeroed from the system, so it is not filled at all.
int allocateImage(RomImage& image, uint32_t size, Diagnostics& diag) {
    if (!image.data.assign(size, 0)) {
        image.release();
        diag.text("\nERROR: out of memory");
        return 1;
    }
    return 0;
}

// The headers as the request gives them, then the RAM block list and the
// heap list of one heap behind them, whose offsets the headers get.
void layOutLists(ImageValues& values, RomImage& image) {
    putCardHeader(&image.data[0], values.cardHeader);
    putStoreHeader(&image.data[kCardHeaderSize], values.storeHeader);

    const uint32_t base = values.romBlockOffset;
    values.cardHeader.blockListOffset = cardOffsetOf(base, kBlockListPos);
    store32(&image.data[kBlockListPos], values.ramBlockOffset);
    store32(&image.data[kBlockListPos + kRamBlockSizeField], values.ramBlockSize);

    values.storeHeader.heapListOffset = cardOffsetOf(base, kHeapListPos);
    store16(&image.data[kHeapListPos], 1);
    store32(&image.data[kHeapListPos + kHeapListCountSize], cardOffsetOf(base, kHeapPos));
}

// Gives the database directory its chunk, imports every database file (the
// boot databases first) and sorts the directory.
int importAll(const BuildRequest& request, BuildState& state, Diagnostics& diag) {
    ImageValues& values = state.values;
    RomImage& image = state.image;
    std::vector<std::pair<const char*, bool>> imports;
    imports.reserve(request.romDBNames.size() + 3);
    for (const char* boot : {request.romBootDB, request.romHalDB, request.romVornHalDB})
        if (boot) imports.emplace_back(boot, true);
    for (const char* name : request.romDBNames) imports.emplace_back(name, false);
    const uint32_t count = uint32_t(imports.size());

    uint32_t directory = 0;
    const uint32_t directoryLength = kDirectoryHeaderSize + kDirectoryEntrySize * count;
    if (heapAlloc(image, state.heap, directoryLength, kOwnerHeader, request.romAtEnd, directory, diag)) {
        reportHeapFull(request, state, directoryLength, "the database directory", diag);
        return failure(diag);
    }
    values.storeHeader.databaseDirID = cardOffsetOf(values.romBlockOffset, directory);
    store32(&image.data[directory + kNextListField], 0);
    store16(&image.data[directory + kListCountField], uint16_t(count));

    for (uint32_t i = 0; i < count; ++i) {
        CardOffset id = 0;
        if (importDatabase(request, state, imports[i].first, imports[i].second, id, diag)) return failure(diag);
        store32(&image.data[directory + kDirectoryHeaderSize + i * kDirectoryEntrySize], id);
        // With a HAL database the boot database's reset code becomes the
        // first card header word, as an offset from the card header.
        if (i == 0 && request.romBootDB && request.romHalDB)
            values.cardHeader.initStack = values.cardHeader.resetVector - values.cardBase - values.cardHdrOffset;
    }
    sortDirectory(values.romBlockOffset, image, directory, count);
    return 0;
}

}  // namespace

int sizeTokenArea(BuildState& state, Diagnostics& diag) {
    ImageValues& values = state.values;
    const uint32_t old = values.tokenAreaMaxSize;
    const uint32_t needed = tokenAreaSize(state.tokens);
    const uint64_t blockSize = uint64_t(values.romBlockSize) + old - needed;
    const uint64_t blockEnd = uint64_t(values.romBlockOffset) + blockSize;
    if (uint64_t(values.romBlockSize) + old < needed || blockSize > UINT32_MAX || blockEnd > UINT32_MAX) {
        diag.report("\nERROR: -autoSize: a ROM block of 0x%lX bytes at 0x%08lX, resized for a token area of 0x%lX"
                    " bytes instead of 0x%lX, does not fit in 32 bits",
                    static_cast<unsigned long>(values.romBlockSize),
                    static_cast<unsigned long>(values.romBlockOffset), static_cast<unsigned long>(needed),
                    static_cast<unsigned long>(old));
        return 1;
    }
    values.tokenAreaMaxSize = needed;
    values.romBlockSize = uint32_t(blockSize);
    values.cardHeader.readOnlyParmsOffset = needed != 0 ? uint32_t(blockEnd - needed) : 0;
    return 0;
}

int createImage(const BuildRequest& request, BuildState& state, Diagnostics& diag) {
    if (!state.cache.secondBuild) state.cache.names.clear();
    if (request.autoSize && sizeTokenArea(state, diag)) return failure(diag);
    if (checkTokenArea(state, diag)) return failure(diag);
    uint32_t heapSize = 0;
    if (heapSizeFor(state.values, heapSize, diag)) return failure(diag);
    if (allocateImage(state.image, state.values.romBlockSize, diag)) return failure(diag);
    layOutLists(state.values, state.image);
    if (heapInit(state.image, state.heap, kHeapPos, heapSize, diag)) return failure(diag);
    return importAll(request, state, diag);
}
