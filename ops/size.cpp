// Size: where the bytes of an image go, one row per region of the
// attribution, as a table or as CSV; and what changed between two images.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "format/attribution.h"
#include "format/text.h"
#include "ops/operations.h"

namespace {

// One region as the reports name it.
struct Row {
    bool database = false;
    std::string name;  // a database's name, or the name of the kind of region
    std::string type, creator;
    uint64_t bytes = 0;
    uint32_t entries = 0;
    uint64_t overhead = 0;
};

Row rowOf(const Region& region) {
    Row row;
    row.bytes = region.bytes;
    if (region.kind != RegionKind::database) {
        row.name = regionKindName(region.kind);
        return row;
    }
    row.database = true;
    row.name = region.name;
    row.type = fourCharString(region.type);
    row.creator = fourCharString(region.creator);
    row.entries = region.entries;
    row.overhead = region.overhead;
    return row;
}

// Every database, and every other region that holds bytes, largest first;
// equal ones in the order of the attribution's regions.
std::vector<Row> rowsOf(const Attribution& attribution) {
    std::vector<Row> rows;
    for (const Region& region : attribution.regions)
        if (region.kind == RegionKind::database || region.bytes != 0) rows.push_back(rowOf(region));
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
    RowKey key;
    uint64_t oldBytes = 0, newBytes = 0;
    bool inOld = false, inNew = false;
    int64_t change() const { return int64_t(newBytes) - int64_t(oldBytes); }
};

void addRows(std::map<RowKey, Change>& changes, const std::vector<Row>& rows, bool isNew) {
    std::map<RowKey, uint32_t> seen;
    for (const Row& row : rows) {
        RowKey key{!row.database, row.name, row.type, row.creator, 0};
        std::get<4>(key) = seen[key]++;
        Change& change = changes[key];
        change.key = key;
        (isNew ? change.newBytes : change.oldBytes) = row.bytes;
        (isNew ? change.inNew : change.inOld) = true;
    }
}

const char* const kDiffLine = "%-32s %-4s %-7s %10s %10s %10s %s";

std::string signedNumber(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%+" PRId64, value);
    return text;
}

void printDiff(const Attribution& now, uint64_t newSize, const Attribution& before, uint64_t oldSize, bool csv,
               Diagnostics& diag) {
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

    if (csv)
        csvLine(diag, {"kind", "region", "type", "creator", "old", "new", "change", "status"});
    else
        tableLine(diag, kDiffLine, "Region", "Type", "Creator", "Old", "New", "Change", "");
    for (const Change& change : changes) {
        const auto& [structure, name, type, creator, occurrence] = change.key;
        const char* status = structure ? "" : !change.inOld ? "added" : !change.inNew ? "removed" : "";
        if (csv)
            csvLine(diag, {structure ? "structure" : "database", name, type, creator, number(change.oldBytes),
                           number(change.newBytes), signedNumber(change.change()), status});
        else
            tableLine(diag, kDiffLine, plain(name).c_str(), plain(type).c_str(), plain(creator).c_str(),
                      number(change.oldBytes).c_str(), number(change.newBytes).c_str(),
                      signedNumber(change.change()).c_str(), status);
    }
    const std::string total = signedNumber(int64_t(newSize) - int64_t(oldSize));
    if (csv)
        csvLine(diag, {"total", "total", "", "", number(oldSize), number(newSize), total, ""});
    else
        tableLine(diag, kDiffLine, "total", "", "", number(oldSize).c_str(), number(newSize).c_str(), total.c_str(),
                  "");
}

}  // namespace

int printSizes(const RomImage& image, const Rom& rom, bool csv, const char* oldPath, Diagnostics& diag) {
    const Attribution now = attributeImage(rom);
    if (oldPath == nullptr) {
        printTable(rowsOf(now), rom.bytes.size(), csv, diag);
        return 0;
    }
    BuildSettings oldSettings;
    RomImage oldImage;
    std::span<const uint8_t> oldBytes;
    if (int status = loadOtherImage(oldSettings, oldImage, oldPath, image, oldBytes, diag)) return status;
    const Rom oldRom = readPlacedImage(oldSettings, oldBytes);
    const Attribution before = attributeImage(oldRom);
    printDiff(now, rom.bytes.size(), before, oldRom.bytes.size(), csv, diag);
    return 0;
}
