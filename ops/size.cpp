// Size: where the bytes of an image go, one row per region of the
// attribution, as a table, as CSV or as a JSON document; and what changed
// between two images.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/attribution.h"
#include "format/text.h"
#include "format/json_writer.h"
#include "ops/operations.h"

namespace {

// One region as the reports name it.
struct Row {
    bool database = false;
    RegionKind kind = RegionKind::unclaimed;
    uint32_t region = 0;  // index into Attribution::regions
    std::string name;  // a database's name, or the name of the kind of region
    std::string type, creator;
    FourCharCode typeCode = 0, creatorCode = 0;
    uint64_t bytes = 0;
    uint32_t entries = 0;
    uint64_t overhead = 0;
};

Row rowOf(const Region& region, uint32_t index) {
    Row row;
    row.kind = region.kind;
    row.region = index;
    row.bytes = region.bytes;
    if (region.kind != RegionKind::database) {
        row.name = regionKindName(region.kind);
        return row;
    }
    row.database = true;
    row.name = region.name;
    row.type = fourCharString(region.type);
    row.creator = fourCharString(region.creator);
    row.typeCode = region.type;
    row.creatorCode = region.creator;
    row.entries = region.entries;
    row.overhead = region.overhead;
    return row;
}

// Every database, and every other region that holds bytes, largest first;
// equal ones in the order of the attribution's regions.
std::vector<Row> rowsOf(const Attribution& attribution) {
    std::vector<Row> rows;
    rows.reserve(attribution.regions.size());
    for (uint32_t index = 0; index < attribution.regions.size(); ++index) {
        const Region& region = attribution.regions[index];
        if (region.kind == RegionKind::database || region.bytes != 0) rows.push_back(rowOf(region, index));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.bytes > b.bytes; });
    return rows;
}

// Text for the table: control bytes, which would break its lines or drive a
// terminal, are escaped.
std::string plain(const std::string& text) { return escapedText(text); }

// A CSV field: quoted, with its quotes doubled, when it holds a comma, a
// quote or a line break.
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

std::string number(uint64_t value) { return std::to_string(value); }

std::string share(uint64_t bytes, uint64_t total) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", total ? 100.0 * double(bytes) / double(total) : 0.0);
    return text;
}

// One table line: the columns padded to their widths, no blanks at its end.
void tableLine(Diagnostics& diag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void tableLine(Diagnostics& diag, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::string text = line;
    text.erase(text.find_last_not_of(' ') + 1);
    text += '\n';
    diag.text(text);
}

void csvLine(Diagnostics& diag, const std::vector<std::string>& fields) {
    std::string line;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (i) line += ',';
        line += csvField(escapedText(fields[i]));
    }
    line += "\r\n";
    diag.text(line);
}

const char* const kSizeLine = "%-32s %-4s %-7s %10s %6s %7s %8s";

void printTable(const std::vector<Row>& rows, uint64_t total, bool csv, Diagnostics& diag) {
    if (csv)
        csvLine(diag, {"kind", "region", "type", "creator", "bytes", "share", "entries", "overhead"});
    else
        tableLine(diag, kSizeLine, "Region", "Type", "Creator", "Bytes", "Share", "Entries", "Overhead");
    for (const Row& row : rows) {
        const std::string entries = row.database ? number(row.entries) : "";
        const std::string overhead = row.database ? number(row.overhead) : "";
        if (csv)
            csvLine(diag, {row.database ? "database" : "structure", row.name, row.type, row.creator,
                           number(row.bytes), share(row.bytes, total), entries, overhead});
        else
            tableLine(diag, kSizeLine, plain(row.name).c_str(), plain(row.type).c_str(), plain(row.creator).c_str(),
                      number(row.bytes).c_str(), (share(row.bytes, total) + "%").c_str(), entries.c_str(),
                      overhead.c_str());
    }
    if (csv)
        csvLine(diag, {"total", "total", "", "", number(total), "100.0", "", ""});
    else
        tableLine(diag, kSizeLine, "total", "", "", number(total).c_str(), "100.0%", "", "");
}

// Where a region's row is matched between two images: databases by name,
// type and creator, and among equal ones by their place in the directory;
// every other region by its kind.
using RowKey = std::tuple<bool, std::string, std::string, std::string, uint32_t>;

struct Change {
    Row row;  // the region's row in the new image, or in the old one when it is gone
    uint64_t oldBytes = 0, newBytes = 0;
    bool inOld = false, inNew = false;
    int64_t change() const { return int64_t(newBytes) - int64_t(oldBytes); }
    // "added" or "removed" for a database in one image only, else "".
    const char* status() const { return !row.database ? "" : !inOld ? "added" : !inNew ? "removed" : ""; }
};

void addRows(std::map<RowKey, Change>& changes, const std::vector<Row>& rows, bool isNew) {
    std::map<RowKey, uint32_t> seen;
    for (const Row& row : rows) {
        RowKey key{!row.database, row.name, row.type, row.creator, 0};
        std::get<4>(key) = seen[key]++;
        Change& change = changes[key];
        if (isNew || !change.inNew) change.row = row;
        (isNew ? change.newBytes : change.oldBytes) = row.bytes;
        (isNew ? change.inNew : change.inOld) = true;
    }
}

// The regions whose bytes differ and the databases in one image only,
// largest change first.
std::vector<Change> changesOf(const Attribution& now, const Attribution& before) {
    std::map<RowKey, Change> byKey;
    addRows(byKey, rowsOf(before), false);
    addRows(byKey, rowsOf(now), true);
    std::vector<Change> changes;
    for (const auto& [key, change] : byKey) {
        const bool database = !std::get<0>(key);
        if (change.oldBytes != change.newBytes || (database && change.inOld != change.inNew))
            changes.push_back(change);
    }
    auto magnitude = [](const Change& c) { return c.newBytes > c.oldBytes ? c.newBytes - c.oldBytes : c.oldBytes - c.newBytes; };
    std::stable_sort(changes.begin(), changes.end(),
                     [&](const Change& a, const Change& b) { return magnitude(a) > magnitude(b); });
    return changes;
}

const char* const kDiffLine = "%-32s %-4s %-7s %10s %10s %10s %s";

std::string signedNumber(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%+" PRId64, value);
    return text;
}

void printDiff(const std::vector<Change>& changes, uint64_t newSize, uint64_t oldSize, bool csv, Diagnostics& diag) {
    if (csv)
        csvLine(diag, {"kind", "region", "type", "creator", "old", "new", "change", "status"});
    else
        tableLine(diag, kDiffLine, "Region", "Type", "Creator", "Old", "New", "Change", "");
    for (const Change& change : changes) {
        const Row& row = change.row;
        if (csv)
            csvLine(diag, {row.database ? "database" : "structure", row.name, row.type, row.creator,
                           number(change.oldBytes), number(change.newBytes), signedNumber(change.change()),
                           change.status()});
        else
            tableLine(diag, kDiffLine, plain(row.name).c_str(), plain(row.type).c_str(), plain(row.creator).c_str(),
                      number(change.oldBytes).c_str(), number(change.newBytes).c_str(),
                      signedNumber(change.change()).c_str(), change.status());
    }
    const std::string total = signedNumber(int64_t(newSize) - int64_t(oldSize));
    if (csv)
        csvLine(diag, {"total", "total", "", "", number(oldSize), number(newSize), total, ""});
    else
        tableLine(diag, kDiffLine, "total", "", "", number(oldSize).c_str(), number(newSize).c_str(), total.c_str(),
                  "");
}

// ---- The documents ------------------------------------------------------------

// The stable name of a kind of region in the documents.
const char* regionKindKey(RegionKind kind) {
    switch (kind) {
    case RegionKind::cardHeader: return "cardHeader";
    case RegionKind::storeHeader: return "storeHeader";
    case RegionKind::ramBlockList: return "ramBlockList";
    case RegionKind::heapList: return "heapList";
    case RegionKind::heapHeader: return "heapHeader";
    case RegionKind::directory: return "directory";
    case RegionKind::freeSpace: return "freeSpace";
    case RegionKind::heapTerminator: return "heapTerminator";
    case RegionKind::tokens: return "tokens";
    case RegionKind::tokenFree: return "tokenFree";
    case RegionKind::unclaimed: return "unclaimed";
    case RegionKind::unattributable: return "unattributable";
    case RegionKind::database: return "database";
    }
    return "unclaimed";
}

// What names a region: its kind and name, and a database's codes.
Document regionOf(const Row& row) {
    Document out = Document::object();
    out["kind"] = regionKindKey(row.kind);
    putText(out, "name", row.name);
    if (!row.database) return out;
    putCode(out, "type", row.typeCode);
    putCode(out, "creator", row.creatorCode);
    return out;
}

std::span<const uint8_t> bytesOfText(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Each region's segments, in address order: the index of its first in
// `order`, which lists the attribution's segments region by region.
struct SegmentsByRegion {
    std::vector<uint32_t> first;  // per region, and one more: the end
    std::vector<uint32_t> order;
};

SegmentsByRegion segmentsByRegion(const Attribution& attribution) {
    SegmentsByRegion by;
    by.first.assign(attribution.regions.size() + 1, 0);
    for (const Segment& segment : attribution.segments) ++by.first[segment.region + 1];
    for (size_t region = 1; region < by.first.size(); ++region) by.first[region] += by.first[region - 1];
    by.order.resize(attribution.segments.size());
    std::vector<uint32_t> next(by.first.begin(), by.first.end() - 1);
    for (uint32_t i = 0; i < attribution.segments.size(); ++i)
        by.order[next[attribution.segments[i].region]++] = i;
    return by;
}

// A region as the document ("size") lists it: what names it, its bytes and
// where they lie, as the CardOffset and image position of each segment's
// first byte and its length. Written member by member: the document has a
// few small members for each of hundreds of regions, which as a tree would
// cost more to allocate than to write.
void writeRegion(const Row& row, const Attribution& attribution, const SegmentsByRegion& by,
                 uint32_t romBlockOffset, JsonWriter& json) {
    json.beginObject();
    json.member("kind", regionKindKey(row.kind));
    json.text("name", bytesOfText(row.name));
    if (row.database) {
        json.code("type", row.typeCode);
        json.code("creator", row.creatorCode);
        json.member("entries", row.entries);
        json.member("overhead", row.overhead);
    }
    json.member("bytes", row.bytes);
    json.key("segments");
    json.beginArray();
    for (uint32_t k = by.first[row.region]; k < by.first[row.region + 1]; ++k) {
        const Segment& segment = attribution.segments[by.order[k]];
        json.beginObject();
        json.member("offset", uint32_t(romBlockOffset + segment.start));
        json.member("fileOffset", segment.start);
        json.member("bytes", segment.length);
        json.endObject();
    }
    json.endArray();
    json.endObject();
}

void writeSizes(const Rom& rom, const Attribution& attribution, const char* path, JsonWriter& json) {
    json.beginObject();
    json.member("glimberJson", kDocumentVersion);
    json.member("document", "size");
    json.text("image", bytesOfText(path));
    json.member("followed", attribution.followed);
    json.key("regions");
    json.beginArray();
    const SegmentsByRegion by = segmentsByRegion(attribution);
    for (const Row& row : rowsOf(attribution)) writeRegion(row, attribution, by, rom.romBlockOffset, json);
    json.endArray();
    json.member("total", uint64_t(rom.bytes.size()));
    json.endObject();
}

Document changesDocument(const std::vector<Change>& changes, uint64_t newSize, uint64_t oldSize, const char* path,
                         const char* oldPath) {
    Document document = newDocument("sizeChanges");
    putText(document, "image", std::string_view(path));
    putText(document, "oldImage", std::string_view(oldPath));
    Document& list = document["changes"] = Document::array();
    for (const Change& change : changes) {
        Document item = regionOf(change.row);
        item["oldBytes"] = change.oldBytes;
        item["newBytes"] = change.newBytes;
        item["change"] = change.change();
        item["status"] = *change.status() ? change.status() : "changed";
        list.push_back(std::move(item));
    }
    document["total"] = {{"oldBytes", oldSize}, {"newBytes", newSize}, {"change", int64_t(newSize) - int64_t(oldSize)}};
    return document;
}

// The image at `oldPath`, loaded and attributed as size reads the first;
// the run's own image when `oldPath` names its file.
int attributeOld(const RomImage& image, const char* oldPath, uint64_t& oldSize, Attribution& before,
                 Diagnostics& diag) {
    LoadedImage old;
    RomImage oldImage;
    std::span<const uint8_t> oldBytes;
    if (int status = loadOtherImage(old, oldImage, oldPath, image, oldBytes, diag)) return status;
    const Rom oldRom = readPlacedImage(old.values, oldBytes);
    before = attributeImage(oldRom);
    oldSize = oldRom.bytes.size();
    return 0;
}

}  // namespace

int printSizes(const RomImage& image, const Rom& rom, bool csv, const char* oldPath, Diagnostics& diag) {
    const Attribution now = attributeImage(rom);
    if (oldPath == nullptr) {
        printTable(rowsOf(now), rom.bytes.size(), csv, diag);
        return 0;
    }
    uint64_t oldSize = 0;
    Attribution before;
    if (int status = attributeOld(image, oldPath, oldSize, before, diag)) return status;
    printDiff(changesOf(now, before), rom.bytes.size(), oldSize, csv, diag);
    return 0;
}

int writeSizeDocument(const RomImage& image, const Rom& rom, const char* path, const char* oldPath, JsonWriter& json,
                      Diagnostics& diag) {
    const Attribution now = attributeImage(rom);
    if (oldPath == nullptr) {
        writeSizes(rom, now, path, json);
        return 0;
    }
    uint64_t oldSize = 0;
    Attribution before;
    if (int status = attributeOld(image, oldPath, oldSize, before, diag)) return status;
    json.value(changesDocument(changesOf(now, before), rom.bytes.size(), oldSize, path, oldPath));
    return 0;
}

int sizeDocument(const RomImage& image, const Rom& rom, const char* path, const char* oldPath, Document& document,
                 Diagnostics& diag) {
    CollectedDiagnostics text;
    JsonWriter json(text);
    if (int status = writeSizeDocument(image, rom, path, oldPath, json, diag)) return status;
    json.finish();
    document = Document::parse(text.collected);
    return 0;
}
