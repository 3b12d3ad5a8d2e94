// Fuzz harness: a pair of images, one mutated from the other, compared both
// ways. The input is an image followed by byte edits and their count: the
// last two bytes give the count n, the 4n bytes in front of them the edits
// (a 24-bit position, taken modulo the image's size, and a byte to XOR in),
// and the rest is the old image; the new one is it with the edits applied.
// Both are read by the reader with all it decodes. The comparison must end,
// read nothing outside either image, find nothing for equal bytes and
// something for unequal ones, mirror itself when the images swap, and print
// no control byte. Its JSON document (for one input in sixteen, chosen by the
// input's bytes) must be written (valid UTF-8), parse, count the differences
// and hold each one's line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "documents.h"
#include "image_steps.h"
#include "format/reader.h"
#include "ops/diff.h"
#include "ops/operations.h"
#include "scratch.h"

namespace {

// The share of inputs whose document is checked: one in kDocumentWays, by the
// input's bytes. The document costs more than the work it describes: an
// edit that cuts a list of entries gives a difference for each entry, and at
// one in eight the document took a sixth of the harness's time over a grown
// corpus.
constexpr unsigned kDocumentWays = 16;

constexpr size_t kCountSize = 2, kEditSize = 4;

void check(bool holds) {
    if (!holds) std::abort();
}

DiffChange mirrored(DiffChange change) {
    if (change == DiffChange::added) return DiffChange::removed;
    if (change == DiffChange::removed) return DiffChange::added;
    return change;
}

// Whether `back`, found comparing the images the other way round, is `forth`
// with added and removed, old and new swapped. A record's item names its
// place in both images, old first, so it may differ.
bool mirrorsExceptRecordPlace(const Difference& forth, const Difference& back) {
    return forth.area == back.area && mirrored(forth.change) == back.change && forth.subject == back.subject &&
           forth.field == back.field && forth.oldValue == back.newValue && forth.newValue == back.oldValue &&
           forth.count == back.count &&
           (forth.item == back.item || (forth.item.starts_with("record ") && back.item.starts_with("record ")));
}

// Each difference's line as the text report prints it; none holds a control
// byte.
std::vector<std::string> checkLines(const std::vector<Difference>& differences) {
    std::vector<std::string> lines;
    lines.reserve(differences.size());
    for (const Difference& difference : differences) {
        lines.push_back(differenceLine(difference));
        const std::string& line = lines.back();
        check(std::none_of(line.begin(), line.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; }));
    }
    return lines;
}

// The document, written as the tool prints it, parses, and its tree says
// what the list says: the count, and each line as the text report prints
// it, its bytes as the characters of their values.
void checkDocument(const std::vector<Difference>& differences, const std::vector<std::string>& lines) {
    Document document = diffDocumentOf(differences, "old.bin", "new.bin");
    check(isDocument(documentText(document)));
    const auto count = document.find("count");
    const auto listed = document.find("differences");
    check(count != document.end() && *count == differences.size() && listed != document.end() &&
          listed->is_array() && listed->size() == differences.size());
    for (size_t i = 0; i < differences.size(); ++i) {
        const Document& difference = (*listed)[i];
        const auto text = difference.find("line");
        check(text != difference.end() && text->is_string() &&
              sameTextBytes(text->get_ref<const std::string&>(), lines[i]));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kCountSize) return 0;
    const size_t edits = size_t(data[size - 2]) << 8 | data[size - 1];
    if (edits > (size - kCountSize) / kEditSize) return 0;
    const size_t imageSize = size - kCountSize - edits * kEditSize;
    const std::span<const uint8_t> before(data, imageSize);
    std::vector<uint8_t> after(before.begin(), before.end());
    for (size_t i = 0; i < edits && imageSize != 0; ++i) {
        const uint8_t* edit = data + imageSize + i * kEditSize;
        const size_t pos = (size_t(edit[0]) << 16 | size_t(edit[1]) << 8 | edit[2]) % imageSize;
        after[pos] ^= edit[3];
    }
    const Rom oldRom = readRom(before);
    const Rom newRom = readRom(std::span<const uint8_t>(after));
    const std::vector<Difference> forth = compareRoms(oldRom, newRom);
    const std::vector<Difference> back = compareRoms(newRom, oldRom);
    check(forth.empty() == std::equal(before.begin(), before.end(), after.begin()));
    check(forth.size() == back.size());
    for (size_t i = 0; i < forth.size(); ++i) check(mirrorsExceptRecordPlace(forth[i], back[i]));
    const std::vector<std::string> lines = checkLines(forth);
    if (inputWay(data, size, kDocumentWays) == 0) checkDocument(forth, lines);
    return 0;
}
