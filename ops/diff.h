// Diff: what differs between two images, in the format's own terms. The
// comparison gives plain values, one per difference, in a fixed order; the
// text report (and any other writer) walks them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/diagnostics.h"
#include "format/image.h"
#include "format/reader.h"

// The part of the image a difference lies in, in the order they are listed.
enum class DiffArea : uint8_t { image, card, store, ramBlock, token, database, heap, layout };

enum class DiffChange : uint8_t {
    changed,  // a field or a value: old and new
    added,    // only the new image has it: its description in newValue
    removed,  // only the old image has it: its description in oldValue
    moved,    // layout: `count` databases whose content is the same lie elsewhere
    bytes,    // nothing above differs, yet `count` bytes do (free space, fill, padding)
};

// One difference. `subject` names the thing ("card", "RAM block 1", "token
// snum", "database Clock"), `item` a part of it ("record 3 uid 0x00A001",
// "resource tAIB 1000", "app info"), `field` the field that differs; the
// values are as the report shows them. Names and values hold the image's
// bytes as they are: a writer escapes them.
struct Difference {
    DiffArea area = DiffArea::image;
    DiffChange change = DiffChange::changed;
    std::string subject;
    std::string item;
    std::string field;
    std::string oldValue;
    std::string newValue;
    uint32_t count = 0;  // moved, bytes
};

// Every difference between two read images. Lines are ordered by keys both
// images share (field tables, token type and position among its type,
// database name, entry key), never by where a thing lies in one of them, so
// that comparing the images the other way round gives the same list with
// added and removed, old and new swapped. The list is empty only when the
// images are the same byte for byte.
std::vector<Difference> compareRoms(const Rom& oldRom, const Rom& newRom);

// The report's line for one difference, without its line end, its names and
// values escaped.
std::string differenceLine(const Difference& difference);

// Loads the image at `newPath` and lists what differs between the loaded
// image (the old one) and it: 0, or kDiffCannotLoad (its message reported)
// when the image at `newPath` cannot be loaded.
int differencesOf(const RomImage& oldImage, const char* newPath, std::vector<Difference>& differences,
                  Diagnostics& diag);
