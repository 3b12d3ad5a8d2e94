// Fuzz harness: a pair of images, one mutated from the other, compared both
// ways. The input is an image followed by byte edits and their count: the
// last two bytes give the count n, the 4n bytes in front of them the edits
// (a 24-bit position, taken modulo the image's size, and a byte to XOR in),
// and the rest is the old image; the new one is it with the edits applied.
// Both are read by the reader with all it decodes. The comparison must end,
// read nothing outside either image, find nothing for equal bytes and
// something for unequal ones, mirror itself when the images swap, and print
// no control byte. Its JSON document must be written (valid UTF-8), parse,
// count the differences and hold each one's line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "documents.h"
#include "format/reader.h"
#include "ops/diff.h"
#include "ops/operations.h"
#include "scratch.h"

namespace {

constexpr size_t kCountSize = 2, kEditSize = 4;

void check(bool holds) {
    if (!holds) std::abort();
}

Difference mirrored(Difference d) {
    if (d.change == DiffChange::added) d.change = DiffChange::removed;
    else if (d.change == DiffChange::removed) d.change = DiffChange::added;
    std::swap(d.oldValue, d.newValue);
    return d;
}

bool sameExceptRecordPlace(const Difference& a, const Difference& b) {
    // A record's item names its place in both images, old first.
    return a.area == b.area && a.change == b.change && a.subject == b.subject && a.field == b.field &&
           a.oldValue == b.oldValue && a.newValue == b.newValue && a.count == b.count &&
           (a.item == b.item || (a.item.rfind("record ", 0) == 0 && b.item.rfind("record ", 0) == 0));
}

// The document, written as the tool prints it, parses, and its tree says
// what the list says: the count, and each line as the text report prints
// it, its bytes as the characters of their values. No line holds a control
// byte.
void checkDocument(const std::vector<Difference>& differences) {
    Document document = diffDocumentOf(differences, "old.bin", "new.bin");
    check(isDocument(documentText(document)));
    check(document["count"] == differences.size() && document["differences"].size() == differences.size());
    for (size_t i = 0; i < differences.size(); ++i) {
        const std::string line = differenceLine(differences[i]);
        check(std::none_of(line.begin(), line.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7F; }));
        const Document& text = document["differences"][i]["line"];
        check(text.is_string() && textBytes(text.get<std::string>()) == line);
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
    const std::vector<uint8_t> before(data, data + imageSize);
    std::vector<uint8_t> after = before;
    for (size_t i = 0; i < edits && imageSize != 0; ++i) {
        const uint8_t* edit = data + imageSize + i * kEditSize;
        const size_t pos = (size_t(edit[0]) << 16 | size_t(edit[1]) << 8 | edit[2]) % imageSize;
        after[pos] ^= edit[3];
    }
    const Rom oldRom = readRom(std::span<const uint8_t>(before));
    const Rom newRom = readRom(std::span<const uint8_t>(after));
    const std::vector<Difference> forth = compareRoms(oldRom, newRom);
    const std::vector<Difference> back = compareRoms(newRom, oldRom);
    check(forth.empty() == (before == after));
    check(forth.size() == back.size());
    for (size_t i = 0; i < forth.size(); ++i) check(sameExceptRecordPlace(mirrored(forth[i]), back[i]));
    checkDocument(forth);
    return 0;
}
