// Unpack's comparison of a rebuild with the image it came from: how many
// bytes differ, the first, and in which parts of the image they lie.
#include <algorithm>
#include <cstring>
#include <set>

#include "format/headers.h"
#include "format/heap.h"
#include "format/reader.h"
#include "ops/unpack.h"

namespace {

constexpr size_t kMaxPlaces = 8;

// A header field, and whether an option states it; the others come from
// the layout, the imports' hooks, the date or the checksum, or from nothing
// a create run sets.
struct Field {
    uint32_t offset;
    uint32_t size;
    const char* name;
    const char* source;  // null: an option states it
};

constexpr const char* kNoOption = "no option sets it";
constexpr const char* kLayout = "the image layout sets it";
constexpr const char* kHooks = "the boot resources of the databases set it";

// clang-format off
constexpr Field kCardFields[] = {
    {0x00, 4, "initStack/romBootOffset", nullptr},  {0x04, 4, "resetVector", kHooks},
    {0x08, 4, "signature", kLayout},                {0x0C, 2, "hdrVersion", nullptr},
    {0x0E, 2, "flags", nullptr},                    {0x10, 32, "name", nullptr},
    {0x30, 32, "manuf", nullptr},                   {0x50, 2, "version", nullptr},
    {0x52, 4, "creationDate", nullptr},             {0x56, 2, "numRAMBlocks", nullptr},
    {0x58, 4, "blockListOffset", kLayout},          {0x5C, 4, "readWriteParmsOffset", kNoOption},
    {0x60, 4, "readWriteParmsSize", kNoOption},     {0x64, 4, "readOnlyParmsOffset", nullptr},
    {0x68, 4, "bigROMOffset", nullptr},             {0x6C, 4, "checksumBytes", nullptr},
    {0x70, 2, "checksumValue", "the checksum over its range sets it"},
    {0x72, 4, "readWriteWorkingOffset", kNoOption}, {0x76, 4, "readWriteWorkingSize", kNoOption},
    {0x7A, 4, "halCodeOffset", kHooks},             {0x7E, 4, "companyID", nullptr},
    {0x82, 4, "halID", nullptr},                    {0x86, 4, "romVersion", kNoOption},
    {0x8A, 32, "romVersionString", nullptr},        {0xAA, 4, "halCodeOffset2", kHooks},
    {0xAE, 78, "reserved bytes", kNoOption},        {0xFC, 4, "testFixture", "a test fixture resource sets it"},
};
constexpr Field kStoreFields[] = {
    {0x00, 4, "signature", kLayout},             {0x04, 2, "version", kNoOption},
    {0x06, 2, "flags", kNoOption},               {0x08, 32, "name", nullptr},
    {0x28, 4, "creationDate", nullptr},          {0x2C, 4, "backupDate", kNoOption},
    {0x30, 4, "heapListOffset", kLayout},        {0x34, 4, "initCodeOffset1", kHooks},
    {0x38, 4, "initCodeOffset2", kHooks},        {0x3C, 4, "databaseDirID", kLayout},
    {0x40, 22, "reserved bytes", kNoOption},     {0x56, 4, "splashScreenPtr", "a splash screen resource sets it"},
    {0x5A, 4, "hardResetScreenPtr", "a splash screen resource sets it"},
    {0x5E, 2, "localeLanguage", nullptr},        {0x60, 2, "localeCountry", nullptr},
    {0x62, 150, "reserved bytes", kNoOption},    {0xF8, 4, "initCodeOffset3", kHooks},
    {0xFC, 4, "reserved bytes", kNoOption},
};
// clang-format on

struct Part {
    std::string name;
    uint32_t end;  // first byte behind the place
};

Part headerPlace(const char* header, const Field* fields, size_t count, uint32_t base, uint32_t pos) {
    const Field* field = std::find_if(fields, fields + count,
                                      [&](const Field& f) { return pos - base < f.offset + f.size; });
    std::string name = std::string(header) + " field " + field->name;
    if (field->source) name += std::string(" (") + field->source + ")";
    return {name, base + field->offset + field->size};
}

// What a chunk in use holds, known by the position of its data; of two
// claims on one chunk the first kind named here wins.
struct ChunkUse {
    uint32_t dataPos = 0;
    enum Kind { directory, header, list, data } kind = data;
    size_t database = 0;

    bool operator<(const ChunkUse& other) const {
        return dataPos != other.dataPos ? dataPos < other.dataPos : kind < other.kind;
    }
};

// The parts of an image, to name where a difference lies.
struct PlaceMap {
    const RebuildPlan& plan;
    const std::vector<std::string>& names;
    std::vector<ChunkUse> uses;     // by position
    std::span<const Chunk> chunks;  // by position; empty when they do not tile the heap
    uint32_t length;

    // What the chunk holding `pos` is: the directory, a database's header
    // and entry list, a database's data, free space, or a chunk no database
    // uses.
    Part chunkPlace(uint32_t pos) const {
        const auto after = std::upper_bound(chunks.begin(), chunks.end(), pos,
                                            [](uint32_t p, const Chunk& c) { return p < c.pos; });
        if (after == chunks.begin()) return {"the ROM heap", pos + 1};
        const Chunk& chunk = *(after - 1);
        const uint32_t end = chunk.end();
        const uint32_t data = chunk.dataPos();
        if (chunk.isFree()) return {"free space of the ROM heap", end};
        const auto use = std::lower_bound(uses.begin(), uses.end(), data,
                                          [](const ChunkUse& u, uint32_t p) { return u.dataPos < p; });
        if (use == uses.end() || use->dataPos != data) return {"a ROM heap chunk that no database uses", end};
        switch (use->kind) {
        case ChunkUse::directory: return {"the database directory", end};
        case ChunkUse::header: return {"header and entries of database " + names[use->database], end};
        case ChunkUse::list: return {"a record list of database " + names[use->database], end};
        case ChunkUse::data: break;
        }
        return {"data of database " + names[use->database], end};
    }

    // The part of the image that holds `pos`, and where that part ends.
    Part placeOf(uint32_t pos) const {
        if (pos < kCardHeaderSize) return headerPlace("card header", kCardFields, std::size(kCardFields), 0, pos);
        if (pos < kHeadersSize)
            return headerPlace("ROM store header", kStoreFields, std::size(kStoreFields), kCardHeaderSize, pos);
        if (pos < kHeapListPos) return {"the RAM block list", kHeapListPos};
        if (pos < kHeapListPos + kHeapListCountSize + kHeapListEntrySize)
            return {"the heap list", kHeapListPos + kHeapListCountSize + kHeapListEntrySize};
        if (plan.tokenAreaPos != 0 && pos >= plan.tokenAreaPos) return {"the token area", length};
        if (plan.heapSize != 0 && pos >= plan.heapPos && pos - plan.heapPos < plan.heapSize) {
            const uint32_t heapEnd = plan.heapPos + plan.heapSize;
            if (pos < plan.heapPos + kHeapHeaderSize) return {"the ROM heap's header", plan.heapPos + kHeapHeaderSize};
            if (pos >= heapEnd - kHeapTerminatorSize) return {"the ROM heap's terminator", heapEnd};
            if (chunks.empty()) return {"the ROM heap, whose chunks do not hold together", heapEnd};
            return chunkPlace(pos);
        }
        const uint32_t next = plan.heapSize != 0 && pos < plan.heapPos ? plan.heapPos
                              : plan.tokenAreaPos != 0                 ? plan.tokenAreaPos
                                                                       : length;
        return {"bytes outside the lists, the ROM heap and the token area", std::max(next, pos + 1)};
    }
};

// The first differing position at or behind `from`, or `length`.
uint32_t nextDifference(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t length) {
    constexpr uint32_t kStride = 4096;
    uint32_t pos = from;
    while (pos < length) {
        const uint32_t n = std::min(kStride, length - pos);
        if (std::memcmp(a + pos, b + pos, n) != 0) break;
        pos += n;
    }
    while (pos < length && a[pos] == b[pos]) ++pos;
    return pos;
}

}  // namespace

Comparison compareImages(std::span<const uint8_t> image, std::span<const uint8_t> rebuilt) {
    Comparison result;
    const uint8_t* a = image.data();
    const uint8_t* b = rebuilt.data();
    const uint32_t length = uint32_t(std::min(image.size(), rebuilt.size()));
    result.differing = image.size() > rebuilt.size() ? image.size() - rebuilt.size() : rebuilt.size() - image.size();
    result.first = nextDifference(a, b, 0, length);
    for (uint32_t pos = result.first; pos < length; pos = nextDifference(a, b, pos + 1, length)) ++result.differing;
    return result;
}

// The chunks are the reader's walk of the first heap, taken only when they
// tile it up to its terminator.
std::vector<std::string> differingPlaces(const Rom& rom, const RebuildPlan& plan,
                                         const std::vector<std::string>& names, const std::vector<DataOwner>& owners,
                                         std::span<const uint8_t> rebuilt) {
    const uint32_t length = uint32_t(std::min(rom.bytes.size(), rebuilt.size()));
    std::vector<ChunkUse> uses;
    uses.reserve(1 + plan.moreDirectoryLists.size() + plan.databases.size() + owners.size());
    uses.push_back({plan.directoryPos, ChunkUse::directory, 0});
    for (uint32_t list : plan.moreDirectoryLists) uses.push_back({list, ChunkUse::directory, 0});
    for (size_t i = 0; i < plan.databases.size(); ++i) uses.push_back({plan.databases[i].headerPos, ChunkUse::header, i});
    for (const DataOwner& owner : owners)
        uses.push_back({owner.dataPos, owner.list ? ChunkUse::list : ChunkUse::data, owner.database});
    std::sort(uses.begin(), uses.end());
    PlaceMap map{plan, names, std::move(uses), {}, length};
    if (plan.heapSize != 0 && rom.heaps.front().walkEnd == WalkEnd::terminator) map.chunks = rom.heaps.front().chunks;

    std::vector<std::string> places;
    std::set<std::string> named;
    const uint8_t* a = rom.bytes.data();
    const uint8_t* b = rebuilt.data();
    for (uint32_t pos = nextDifference(a, b, 0, length); pos < length;) {
        Part place = map.placeOf(pos);
        if (named.insert(place.name).second) {
            if (places.size() == kMaxPlaces) {
                places.push_back("further places");
                break;
            }
            places.push_back(std::move(place.name));
        }
        pos = nextDifference(a, b, std::max(place.end, pos + 1), length);
    }
    return places;
}
