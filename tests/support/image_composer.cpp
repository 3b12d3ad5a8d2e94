// Test-side image composer: every byte placed from the layout rules of a new
// image, with its own small bottom/top heap allocator.
#include "support/image_composer.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Composes an image in a zeroed buffer of romBlockSize bytes; positions are buffer offsets, and
// out.card() turns them into the offsets stored in the image. Allocator hands out chunks in a
// fixed order: the directory, each database's header and data, then the second lists. Entries and
// directory slots are filled in once the chunks they point to have positions. The free chunk is
// described after the last allocation, because it is whatever lies between the allocator's two
// ends. The card and store headers are written last, when the offsets they carry are known.
constexpr uint32_t kBlockList = 0x200, kHeapList = 0x208, kHeap = 0x212;

void putAt(Bytes& b, uint32_t pos, const Bytes& data) {
    if (!data.empty()) std::memcpy(b.data() + pos, data.data(), data.size());
}

// The heap being filled: chunks are carved from the bottom or the top of the
// one free region, as the tool's heap does.
struct Allocator {
    Bytes& image;
    // The free region is [bottom, top); both ends move inward and no chunk is given back.
    uint32_t bottom, top;

    uint32_t alloc(uint32_t length, uint8_t owner, bool fromTop) {
        // The 8-byte chunk header is added and odd data padded to keep chunk sizes even: 5 bytes
        // take 5 + 8 + 1 = 14.
        const uint32_t size = length + 8 + (length & 1);
        // The extra 8 bytes keep room for the free chunk's own header, which is written at
        // `bottom` in the end.
        if (top - bottom < size + 8) throw std::runtime_error("composed image: heap too small");
        uint32_t pos;
        if (fromTop) {
            top -= size;
            pos = top;
        } else {
            pos = bottom;
            bottom += size;
        }
        composeChunkHeader(image, pos, length, owner);
        // Callers get the position of the data; the chunk header lies 8 bytes before it.
        return pos + 8;
    }
};

}  // namespace

CardHeader standardCardHeader() {
    CardHeader h;
    // Fields not set below stay zero, among them readOnlyParmsOffset, so an image gets no token
    // room until the caller sets that.
    std::memset(&h, 0, sizeof h);
    h.initStack = 0x00003000;
    h.signature = 0xFEEDBEEF;
    h.hdrVersion = 5;
    h.flags = 0x0020;
    std::memcpy(h.name, "VornCard", 8);
    std::memcpy(h.manuf, "Vorn Computing", 14);
    h.version = 1;
    h.bigROMOffset = 0x10C08000;
    return h;
}

RomStoreHeader standardStoreHeader() {
    RomStoreHeader h;
    std::memset(&h, 0, sizeof h);
    h.signature = 0xFEEDFACE;
    h.version = 1;
    std::memcpy(h.name, "ROM Store", 9);
    h.localeCountry = 23;
    return h;
}

void composeChunkHeader(Bytes& image, uint32_t pos, uint32_t dataLength, uint8_t owner) {
    const uint32_t size = dataLength + 8 + (dataLength & 1);
    // The size fills the low three bytes and the pad count replaces the top one, so the byte must
    // be stored second. Five data bytes give 01 00 00 0E.
    set32(image, pos, size & 0xFFFFFF);
    image.at(pos) = uint8_t(dataLength & 1);
    set32(image, pos + 4, 0);
    // The owner goes into the low four bits under four set bits: owner 2 gives 0xF2.
    image.at(pos + 4) = uint8_t(0xF0 | owner);
}

ComposedImage composeImage(const CardHeader& cardTemplate, const RomStoreHeader& storeTemplate,
                           const ImageLayout& layout, const std::vector<DatabaseSpec>& databases) {
    ComposedImage out;
    out.romBlockOffset = layout.romBlockOffset;
    Bytes& b = out.bytes;
    b.assign(layout.romBlockSize, 0);

    CardHeader card = cardTemplate;
    RomStoreHeader store = storeTemplate;
    const uint32_t rop = card.readOnlyParmsOffset;
    const bool tokenRoom = rop != 0 && rop > layout.romBlockOffset;
    // With a 0x4000 block the heap gets 0x4000 - 0x212 = 0x3DEE bytes, or 0x39EE when 0x400 are
    // kept for tokens.
    out.heapSize = layout.romBlockSize - kHeap - (tokenRoom ? layout.tokenAreaMaxSize : 0);

    // RAM block list and heap list.
    set32(b, kBlockList, layout.ramBlockOffset);
    set32(b, kBlockList + 4, layout.ramBlockSize);
    set16(b, kHeapList, 1);
    set32(b, kHeapList + 2, out.card(kHeap));

    // Chunks start behind 16 bytes of heap header and end before the 4-byte terminator.
    Allocator heap{b, kHeap + 16, kHeap + out.heapSize - 4};
    const size_t count = databases.size();
    const size_t dirFirst =
        layout.directorySplitAt >= 0 && size_t(layout.directorySplitAt) < count ? size_t(layout.directorySplitAt) : count;

    // A list is a 4-byte link to the next list, a 2-byte count and 4 bytes per database. The link
    // stays zero unless a second list is made below.
    out.directoryPos = heap.alloc(uint32_t(6 + 4 * dirFirst), 1, layout.romAtEnd);
    set16(b, out.directoryPos + 4, uint16_t(dirFirst));

    // Gives how many of n entries stay in the header chunk; a missing, negative or too large split
    // means all n, and 0 moves them all to the second list. Both loops over the databases call it
    // and must get the same answer.
    auto splitOf = [&](size_t i, size_t n) {
        if (i < layout.secondListFrom.size() && layout.secondListFrom[i] >= 0 &&
            size_t(layout.secondListFrom[i]) < n)
            return size_t(layout.secondListFrom[i]);
        return n;
    };

    std::vector<Bytes> files;
    for (size_t i = 0; i < count; ++i) {
        const DatabaseSpec& desc = databases[i];
        const Bytes file = buildDatabaseFile(desc);
        const uint32_t entrySize = desc.resource ? 10 : 8;
        const size_t n = desc.resource ? desc.resources.size() : desc.records.size();
        const size_t first = splitOf(i, n);

        ComposedImage::Database db;
        db.headerPos = heap.alloc(uint32_t(80 + entrySize * first), 1, layout.romAtEnd);
        const uint32_t h = db.headerPos;
        // The first 72 bytes are taken from the file. Its info offsets count from the start of the
        // file, so they are cleared below and set again as card offsets; the list link and count
        // follow the split instead.
        std::memcpy(b.data() + h, file.data(), 72);
        uint16_t attributes = get16(file, 32);
        if (layout.forceReadOnly) attributes |= 0x0002;
        if (layout.copyPrevention) attributes |= 0x0040;
        set16(b, h + 32, attributes);
        set32(b, h + 52, 0);
        set32(b, h + 56, 0);
        set32(b, h + 72, 0);
        set16(b, h + 76, uint16_t(first));

        if (desc.appInfo) {
            db.appInfoPos = heap.alloc(uint32_t(desc.appInfo->size()), 2, false);
            putAt(b, db.appInfoPos, *desc.appInfo);
            set32(b, h + 52, out.card(db.appInfoPos));
        }
        if (desc.sortInfo) {
            db.sortInfoPos = heap.alloc(uint32_t(desc.sortInfo->size()), 2, false);
            putAt(b, db.sortInfoPos, *desc.sortInfo);
            set32(b, h + 56, out.card(db.sortInfoPos));
        }
        for (size_t e = 0; e < n; ++e) {
            const Bytes& data = desc.resource ? desc.resources[e].data : desc.records[e].data;
            uint32_t pos = 0;
            // An empty resource still gets a chunk, but an empty record gets none. Position 0 can
            // mark that, since chunks lie above kHeap.
            if (desc.resource || !data.empty()) {
                pos = heap.alloc(uint32_t(data.size()), 2, false);
                putAt(b, pos, data);
            }
            db.entryDataPos.push_back(pos);
        }
        out.databases.push_back(db);
        files.push_back(file);
    }

    // Entries go into the header chunk, or the second list for those from the split on.
    for (size_t i = 0; i < count; ++i) {
        const DatabaseSpec& desc = databases[i];
        ComposedImage::Database& db = out.databases[i];
        const uint32_t entrySize = desc.resource ? 10 : 8;
        const size_t n = db.entryDataPos.size();
        const size_t first = splitOf(i, n);
        if (first < n) {
            // Second lists are allocated only after every database's data, so a split does not
            // move the chunks of the first loop.
            db.secondListPos = heap.alloc(uint32_t(6 + entrySize * (n - first) + 2), 1, false);
            set32(b, db.headerPos + 72, out.card(db.secondListPos));
            set32(b, db.secondListPos, 0);
            set16(b, db.secondListPos + 4, uint16_t(n - first));
        }
        for (size_t e = 0; e < n; ++e) {
            const uint32_t slot = e < first ? db.headerPos + 78 + entrySize * uint32_t(e)
                                            : db.secondListPos + 6 + entrySize * uint32_t(e - first);
            // The type and ID, or the record info, come from the file's entry; its data offset is
            // then overwritten, at byte 6 for a resource and byte 0 for a record.
            std::memcpy(b.data() + slot, files[i].data() + 78 + entrySize * e, entrySize);
            const uint32_t dataID = db.entryDataPos[e] ? out.card(db.entryDataPos[e]) : 0;
            set32(b, slot + (desc.resource ? 6 : 0), dataID);
        }
    }

    // The directory, continued in a second list when asked.
    for (size_t i = 0; i < dirFirst; ++i)
        set32(b, out.directoryPos + 6 + 4 * uint32_t(i), out.card(out.databases[i].headerPos));
    if (dirFirst < count) {
        out.secondDirectoryPos = heap.alloc(uint32_t(6 + 4 * (count - dirFirst)), 1, false);
        set32(b, out.directoryPos, out.card(out.secondDirectoryPos));
        set16(b, out.secondDirectoryPos + 4, uint16_t(count - dirFirst));
        for (size_t i = dirFirst; i < count; ++i)
            set32(b, out.secondDirectoryPos + 6 + 4 * uint32_t(i - dirFirst),
                  out.card(out.databases[i].headerPos));
    }

    // Heap header, the one free chunk and the terminator.
    const uint32_t heapEnd = kHeap + out.heapSize;
    set16(b, kHeap, 0x4001);
    set32(b, kHeap + 2, out.heapSize);
    // Offsets to free chunks count 2-byte units from the heap start: with `bottom` at 0x230 this
    // is 0x1E / 2 = 15.
    set32(b, kHeap + 6, (heap.bottom - kHeap) / 2);
    out.freeChunkPos = heap.bottom;
    // The size ends at `top`, where chunks taken from the top begin. The flag byte goes in second,
    // over the size's top byte.
    set32(b, heap.bottom, (heap.top - heap.bottom) & 0xFFFFFF);
    b.at(heap.bottom) = 0x80;
    // This offset leads from the free chunk to the terminator, past any chunks at the top.
    set32(b, heap.bottom + 4, (heapEnd - 4 - heap.bottom) / 2);
    set32(b, heapEnd - 4, 0);

    // Token area, as a written image holds it.
    if (layout.writeTokenArea && rop != 0 && layout.tokenAreaMaxSize != 0) {
        const uint32_t start = rop - layout.romBlockOffset;
        if (start > b.size() || layout.tokenAreaMaxSize > b.size() - start)
            throw std::runtime_error("composed image: token area outside the image");
        std::memset(b.data() + start, 0xFF, layout.tokenAreaMaxSize);
        // Token records grow up from `r` while pointer data grows down from `d`, so the first
        // pointer token's data ends the area.
        uint32_t r = start, d = start + layout.tokenAreaMaxSize;
        for (const ComposerToken& t : layout.tokens) {
            const uint32_t len = uint32_t(t.data.size());
            set32(b, r, t.type);
            if (t.pointer) {
                d -= len;
                set16(b, r + 4, 4);
                // A pointer token's value is the full address of its data, card base included, so
                // its record takes 10 bytes whatever the data's length.
                set32(b, r + 6, layout.cardBase + out.card(d));
                putAt(b, d, t.data);
                r += 10;
            } else {
                set16(b, r + 4, uint16_t(len));
                putAt(b, r + 6, t.data);
                r += 6 + len;
                // The next record starts on an even position: 3 data bytes make 9, rounded to 10,
                // and the skipped byte keeps its 0xFF.
                if (r & 1) ++r;
            }
            // Four bytes must remain between records and data for the terminator.
            if (r + 4 > d) throw std::runtime_error("composed image: token area too small");
        }
        set32(b, r, 0xFFFFFFFF);
    }

    // These three offsets replace whatever the templates hold.
    card.blockListOffset = out.card(kBlockList);
    store.heapListOffset = out.card(kHeapList);
    store.databaseDirID = out.card(out.directoryPos);
    putCardHeader(b.data(), card);
    putStoreHeader(b.data() + 256, store);
    return out;
}
