// Diff's report as a JSON document: every difference between two images as
// a value, in the order of the text report, and their count.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ops/diff.h"
#include "ops/operations.h"

namespace {

const char* areaName(DiffArea area) {
    switch (area) {
    case DiffArea::image: return "image";
    case DiffArea::card: return "card";
    case DiffArea::store: return "store";
    case DiffArea::ramBlock: return "ramBlock";
    case DiffArea::token: return "token";
    case DiffArea::database: return "database";
    case DiffArea::heap: return "heap";
    case DiffArea::layout: return "layout";
    }
    return "";
}

const char* changeName(DiffChange change) {
    switch (change) {
    case DiffChange::changed: return "changed";
    case DiffChange::added: return "added";
    case DiffChange::removed: return "removed";
    case DiffChange::moved: return "moved";
    case DiffChange::bytes: return "bytes";
    }
    return "";
}

// The members that a difference of its kind has: old and new values as the
// report shows them, or the count.
Document differenceOf(const Difference& d) {
    Document entry = Document::object();
    entry["area"] = areaName(d.area);
    entry["change"] = changeName(d.change);
    putText(entry, "subject", d.subject);
    if (!d.item.empty()) putText(entry, "item", d.item);
    if (!d.field.empty()) putText(entry, "field", d.field);
    if (d.change == DiffChange::changed || d.change == DiffChange::removed) putText(entry, "old", d.oldValue);
    if (d.change == DiffChange::changed || d.change == DiffChange::added) putText(entry, "new", d.newValue);
    if (d.change == DiffChange::moved || d.change == DiffChange::bytes) entry["count"] = d.count;
    // The report's line, control bytes as \xHH.
    const std::string line = differenceLine(d);
    entry["line"] = latin1(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size()));
    return entry;
}

}  // namespace

int diffDocument(const RomImage& oldImage, const char* oldPath, const char* newPath, Document& document,
                 Diagnostics& diag) {
    std::vector<Difference> differences;
    if (int status = differencesOf(oldImage, newPath, differences, diag)) return status;
    Document diff = newDocument("diff");
    putText(diff, "oldImage", std::string_view(oldPath));
    putText(diff, "newImage", std::string_view(newPath));
    diff["count"] = differences.size();
    Document list = Document::array();
    for (const Difference& difference : differences) list.push_back(differenceOf(difference));
    diff["differences"] = std::move(list);
    document = std::move(diff);
    return differences.empty() ? 0 : kDiffFound;
}
