// Diff: compares two images fact by fact through the reader and reports one
// line per difference: headers, RAM blocks, tokens, databases, then layout.
#include "ops/diff.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "format/attribution.h"
#include "format/crc16.h"
#include "format/text.h"
#include "ops/load.h"
#include "ops/operations.h"

namespace {

// ---- Values as the report shows them ----------------------------------------

std::string hex8(uint32_t value) {
    // Masking to one byte caps the text at four characters, "0x" and two digits, so with its end
    // mark it fits the eight of the buffer. hex16 keeps the same bound with six characters.
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", unsigned(value & 0xFF));
    return text;
}
std::string hex16(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(value & 0xFFFF));
    return text;
}
std::string hex32(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}
std::string quoted(std::string_view text) {
    // The text goes in as it stands, control bytes and quotes included; differenceLine looks for
    // control bytes once the whole line is built.
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    out.append(text);
    out.push_back('\'');
    return out;
}
std::string textField(const char (&field)[32]) { return quoted(std::string_view(field, textFieldLength(field))); }
std::string fourChars(FourCharCode code) { return fourCharString(code); }

// Bytes whose worth lies in their content: their size and CRC-16, which
// differ when the bytes do (but for one pair in 65536 of equal size).
std::string sizeAndCrc(std::span<const uint8_t> bytes) {
    // Room for the longest case: 20 digits of a 64-bit size, 13 characters of fixed text, four hex
    // digits and the end mark make 38.
    char text[48];
    std::snprintf(text, sizeof text, "%zu bytes crc 0x%04X", bytes.size(),
                  unsigned(crc16(bytes.data(), bytes.size(), 0)));
    return text;
}

// A value of a few bytes: as text when every byte is printable, else in hex
// when it is short, else by its size and CRC.
std::string bytesValue(std::span<const uint8_t> bytes) {
    constexpr size_t kTextMax = 64, kHexMax = 32;
    // An empty value passes this test, as all_of holds for no bytes, and is shown as '' instead of
    // a bare 0x.
    const bool printable = std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b >= 0x20 && b < 0x7F; });
    if (printable && bytes.size() <= kTextMax)
        return quoted(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Printable text of more than 64 bytes also arrives here and is over this limit too, so only
    // values of 1 to 32 bytes with an unprintable byte among them go on to hex.
    if (bytes.size() > kHexMax) return sizeAndCrc(bytes);
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    // High half first, so the bytes 00 1F A0 read 0x001FA0, in the order they have in the image.
    for (const uint8_t b : bytes) text += {kDigits[b >> 4], kDigits[b & 15]};
    return text;
}

// Lets the header tables pass a fixed array, such as a reserved field, without naming its length;
// the span it makes selects the overload above, so this does not call itself.
template <size_t N>
std::string bytesValue(const uint8_t (&field)[N]) {
    return bytesValue(std::span<const uint8_t>(field, N));
}

// " #2" for the second thing of one key, none for the first.
std::string nth(uint32_t occurrence) { return occurrence ? " #" + std::to_string(occurrence + 1) : ""; }

// ---- The list of differences ------------------------------------------------

struct Differences {
    // Lines are only ever appended, in the order the comparisons run. compareDatabase relies on
    // this: it compares the size before and after its work to learn whether it wrote a line.
    std::vector<Difference> list;

    // Compares the values as formatted, not as stored, so a caller must pass text that shows each
    // difference it wants reported. Equal texts add nothing, which lets callers pass every field
    // without a test of their own.
    void field(DiffArea area, const std::string& subject, const std::string& item, const char* field,
               std::string oldValue, std::string newValue) {
        if (oldValue != newValue)
            list.push_back({area, DiffChange::changed, subject, item, field, std::move(oldValue), std::move(newValue)});
    }
    void added(DiffArea area, const std::string& subject, const std::string& item, std::string value) {
        list.push_back({area, DiffChange::added, subject, item, "", "", std::move(value)});
    }
    void removed(DiffArea area, const std::string& subject, const std::string& item, std::string value) {
        list.push_back({area, DiffChange::removed, subject, item, "", std::move(value), ""});
    }
    // One side only: added when the new image has it.
    void oneSide(bool inNew, DiffArea area, const std::string& subject, const std::string& item,
                 std::string value) {
        if (inNew) added(area, subject, item, std::move(value));
        else removed(area, subject, item, std::move(value));
    }
};

// Things of one kind matched between the images by a key and their
// occurrence among things of that key (the first, the second, ...), in key
// order. `visit(oldIndex, newIndex)` gets -1 for the side that lacks it.
template <class Key>
struct Keyed {
    // What two things must share to be matched. Only operator< is used on it, so a key type needs
    // no operator==.
    Key key;
    // Counts from 0 within one key; numberOccurrences fills it in, and nth shows 1 as " #2".
    uint32_t occurrence = 0;
    // The place in the image's own list before sorting, by which the visitor finds the thing
    // again.
    uint32_t index = 0;
};

// Sorts by key and numbers the repeats. Keys B, A, A at indexes 0, 1, 2 become A (index 1,
// occurrence 0), A (index 2, occurrence 1), B (index 0, occurrence 0).
template <class Key>
void numberOccurrences(std::vector<Keyed<Key>>& items) {
    // The sort must be stable: things with equal keys have to keep their list order, or the second
    // one of the old image could be paired with the first one of the new.
    std::stable_sort(items.begin(), items.end(),
                     [](const Keyed<Key>& a, const Keyed<Key>& b) { return a.key < b.key; });
    // After the sort a key is never less than the one ahead of it, so "not greater" means equal
    // here. The first item of each key keeps its occurrence of 0.
    for (size_t i = 1; i < items.size(); ++i)
        if (!(items[i - 1].key < items[i].key)) items[i].occurrence = items[i - 1].occurrence + 1;
}

// Merges the two sorted lists in one pass. With old keys A, A, B and new keys A, B, the visits are
// the pair of first As, the second old A alone, then the pair of Bs. The lists are taken by value
// because they are sorted in place. The visitor also gets the occurrence as a third argument.
template <class Key, class Visit>
void matchKeyed(std::vector<Keyed<Key>> olds, std::vector<Keyed<Key>> news, Visit visit) {
    numberOccurrences(olds);
    numberOccurrences(news);
    // The order of the merge, by key and then by occurrence. It must agree with the order
    // numberOccurrences leaves behind, or equal things would pass each other unmatched.
    const auto before = [](const Keyed<Key>& a, const Keyed<Key>& b) {
        return a.key < b.key || (!(b.key < a.key) && a.occurrence < b.occurrence);
    };
    size_t o = 0, n = 0;
    while (o < olds.size() || n < news.size()) {
        // The size tests come first so that no list is read past its end: with the new list used
        // up, the loop condition already promises an old item, and `before` is called only when
        // both sides have one.
        if (n == news.size() || (o < olds.size() && before(olds[o], news[n]))) {
            visit(int64_t(olds[o].index), int64_t(-1), olds[o].occurrence);
            ++o;
        } else if (o == olds.size() || before(news[n], olds[o])) {
            visit(int64_t(-1), int64_t(news[n].index), news[n].occurrence);
            ++n;
        } else {
            // Neither item comes before the other, so key and occurrence are both equal and either
            // side's occurrence will do.
            visit(int64_t(olds[o].index), int64_t(news[n].index), olds[o].occurrence);
            ++o, ++n;
        }
    }
}

// ---- Headers and RAM blocks -------------------------------------------------

template <class Header>
struct HeaderField {
    // The name as it stands in the report line, after the subject.
    const char* name;
    // A plain function pointer: the lambdas in the tables capture nothing and convert to it, which
    // lets the tables be constexpr.
    std::string (*value)(const Header&);
};

// clang-format off
constexpr HeaderField<CardHeader> kCardFields[] = {
    {"initStack", [](const CardHeader& h) { return hex32(h.initStack); }},
    {"resetVector", [](const CardHeader& h) { return hex32(h.resetVector); }},
    {"signature", [](const CardHeader& h) { return hex32(h.signature); }},
    {"hdrVersion", [](const CardHeader& h) { return hex16(h.hdrVersion); }},
    {"flags", [](const CardHeader& h) { return hex16(h.flags); }},
    {"name", [](const CardHeader& h) { return textField(h.name); }},
    {"manuf", [](const CardHeader& h) { return textField(h.manuf); }},
    {"version", [](const CardHeader& h) { return hex16(h.version); }},
    {"creationDate", [](const CardHeader& h) { return hex32(h.creationDate); }},
    {"numRAMBlocks", [](const CardHeader& h) { return hex16(h.numRAMBlocks); }},
    {"blockListOffset", [](const CardHeader& h) { return hex32(h.blockListOffset); }},
    {"readWriteParmsOffset", [](const CardHeader& h) { return hex32(h.readWriteParmsOffset); }},
    {"readWriteParmsSize", [](const CardHeader& h) { return hex32(h.readWriteParmsSize); }},
    {"readOnlyParmsOffset", [](const CardHeader& h) { return hex32(h.readOnlyParmsOffset); }},
    {"bigROMOffset", [](const CardHeader& h) { return hex32(h.bigROMOffset); }},
    {"checksumBytes", [](const CardHeader& h) { return hex32(h.checksumBytes); }},
    {"checksumValue", [](const CardHeader& h) { return hex16(h.checksumValue); }},
    {"readWriteWorkingOffset", [](const CardHeader& h) { return hex32(h.readWriteWorkingOffset); }},
    {"readWriteWorkingSize", [](const CardHeader& h) { return hex32(h.readWriteWorkingSize); }},
    {"halCodeOffset", [](const CardHeader& h) { return hex32(h.halCodeOffset); }},
    {"companyID", [](const CardHeader& h) { return hex32(h.companyID); }},
    {"halID", [](const CardHeader& h) { return hex32(h.halID); }},
    {"romVersion", [](const CardHeader& h) { return hex32(h.romVersion); }},
    {"romVersionString", [](const CardHeader& h) { return textField(h.romVersionString); }},
    {"halCodeOffset2", [](const CardHeader& h) { return hex32(h.halCodeOffset2); }},
    {"reserved", [](const CardHeader& h) { return bytesValue(h.reserved); }},
    {"testFixture", [](const CardHeader& h) { return hex32(h.testFixture); }},
};

// The order of the rows is the order of the lines in the report. A header field without a row gets
// no line of its own when it differs.
constexpr HeaderField<RomStoreHeader> kStoreFields[] = {
    {"signature", [](const RomStoreHeader& h) { return hex32(h.signature); }},
    {"version", [](const RomStoreHeader& h) { return hex16(h.version); }},
    {"flags", [](const RomStoreHeader& h) { return hex16(h.flags); }},
    {"name", [](const RomStoreHeader& h) { return textField(h.name); }},
    {"creationDate", [](const RomStoreHeader& h) { return hex32(h.creationDate); }},
    {"backupDate", [](const RomStoreHeader& h) { return hex32(h.backupDate); }},
    {"heapListOffset", [](const RomStoreHeader& h) { return hex32(h.heapListOffset); }},
    {"initCodeOffset1", [](const RomStoreHeader& h) { return hex32(h.initCodeOffset1); }},
    {"initCodeOffset2", [](const RomStoreHeader& h) { return hex32(h.initCodeOffset2); }},
    {"databaseDirID", [](const RomStoreHeader& h) { return hex32(h.databaseDirID); }},
    {"reserved1", [](const RomStoreHeader& h) {
         // The three words form one value, so a change in any of them shows all three on both
         // sides.
         return hex32(h.reserved1[0]) + " " + hex32(h.reserved1[1]) + " " + hex32(h.reserved1[2]); }},
    {"reserved2", [](const RomStoreHeader& h) { return bytesValue(h.reserved2); }},
    {"splashScreenPtr", [](const RomStoreHeader& h) { return hex32(h.splashScreenPtr); }},
    {"hardResetScreenPtr", [](const RomStoreHeader& h) { return hex32(h.hardResetScreenPtr); }},
    {"localeLanguage", [](const RomStoreHeader& h) { return hex16(h.localeLanguage); }},
    {"localeCountry", [](const RomStoreHeader& h) { return hex16(h.localeCountry); }},
    {"reserved3", [](const RomStoreHeader& h) { return bytesValue(h.reserved3); }},
    {"initCodeOffset3", [](const RomStoreHeader& h) { return hex32(h.initCodeOffset3); }},
    {"reserved4", [](const RomStoreHeader& h) { return hex32(h.reserved4); }},
};
// clang-format on

template <class Header, size_t N>
void compareHeader(Differences& out, DiffArea area, const char* subject, const HeaderField<Header> (&fields)[N],
                   const Header& oldHeader, const Header& newHeader) {
    for (const HeaderField<Header>& field : fields)
        out.field(area, subject, "", field.name, field.value(oldHeader), field.value(newHeader));
}

// RAM blocks have no key and are paired by position. A block inserted at the front therefore shows
// as changes to the blocks after it and one added block at the end.
void compareRamBlocks(Differences& out, const Rom& oldRom, const Rom& newRom) {
    const size_t common = std::min(oldRom.ramBlocks.size(), newRom.ramBlocks.size());
    const auto subject = [](size_t i) { return "RAM block " + std::to_string(i); };
    for (size_t i = 0; i < common; ++i) {
        const RamBlock &before = oldRom.ramBlocks[i], &after = newRom.ramBlocks[i];
        out.field(DiffArea::ramBlock, subject(i), "", "offset", hex32(before.offset), hex32(after.offset));
        out.field(DiffArea::ramBlock, subject(i), "", "size", hex32(before.size), hex32(after.size));
    }
    // With equal counts this is false and `longer` is the old list, but the loop below then starts
    // at its end and does nothing.
    const bool inNew = newRom.ramBlocks.size() > common;
    const std::vector<RamBlock>& longer = inNew ? newRom.ramBlocks : oldRom.ramBlocks;
    for (size_t i = common; i < longer.size(); ++i)
        out.oneSide(inNew, DiffArea::ramBlock, subject(i), "",
                    "offset " + hex32(longer[i].offset) + " size " + hex32(longer[i].size));
}

// ---- Tokens -----------------------------------------------------------------

std::span<const uint8_t> valueOf(const Rom& rom, const Token& token) {
    return rom.range(token.valuePos, token.valueLength);
}
const char* kindOf(const Token& token) { return token.pointer ? "pointer" : "inline"; }

std::vector<Keyed<FourCharCode>> tokenKeys(const Rom& rom) {
    // The keys are the token types in list order with occurrence 0; matchKeyed does the sorting
    // and numbering on its own copies.
    std::vector<Keyed<FourCharCode>> keys;
    keys.reserve(rom.tokens.tokens.size());
    for (uint32_t i = 0; i < rom.tokens.tokens.size(); ++i) keys.push_back({rom.tokens.tokens[i].type, 0, i});
    return keys;
}

void compareTokens(Differences& out, const Rom& oldRom, const Rom& newRom) {
    matchKeyed(tokenKeys(oldRom), tokenKeys(newRom), [&](int64_t o, int64_t n, uint32_t occurrence) {
        // An index of -1 becomes a null pointer. matchKeyed never gives -1 for both sides, so one
        // of the two pointers can always be used for the type.
        const Token* before = o < 0 ? nullptr : &oldRom.tokens.tokens[size_t(o)];
        const Token* after = n < 0 ? nullptr : &newRom.tokens.tokens[size_t(n)];
        const std::string subject = "token " + fourChars((before ? before : after)->type) + nth(occurrence);
        if (!before || !after) {
            const Rom& rom = before ? oldRom : newRom;
            const Token& token = before ? *before : *after;
            out.oneSide(after != nullptr, DiffArea::token, subject, "",
                        bytesValue(valueOf(rom, token)) + " (" + kindOf(token) + ")");
            return;
        }
        // The raw bytes are compared first, so that values are formatted only for a token that
        // changed. Item and field stay empty, which gives a line of the form "token X: old ->
        // new".
        const std::span<const uint8_t> oldValue = valueOf(oldRom, *before), newValue = valueOf(newRom, *after);
        if (!std::ranges::equal(oldValue, newValue))
            out.field(DiffArea::token, subject, "", "", bytesValue(oldValue), bytesValue(newValue));
        // Checked apart from the value: a token with the same bytes that went from inline to
        // pointer still gets a line.
        out.field(DiffArea::token, subject, "", "kind", kindOf(*before), kindOf(*after));
    });
}

// ---- Databases --------------------------------------------------------------

// What a data block holds, compared by content and never by place.
struct Data {
    bool present = false;   // a dataID other than 0
    bool readable = false;  // its chunk lies whole in the image
    std::span<const uint8_t> bytes;

    // Past the first test the sizes are equal, so one length serves both sides of memcmp. Two
    // absent blocks have default spans whose null pointers compare equal, so memcmp is not reached
    // for them.
    bool operator==(const Data& other) const {
        if (present != other.present || readable != other.readable || bytes.size() != other.bytes.size()) return false;
        // One file named twice is held once: its spans are the very same bytes.
        return bytes.data() == other.bytes.data() || std::memcmp(bytes.data(), other.bytes.data(), bytes.size()) == 0;
    }
    // Absence is tested before readability because `readable` is false for an absent block too;
    // the other order would call a missing block unreadable.
    std::string value() const { return !present ? "no data" : !readable ? "unreadable data" : sizeAndCrc(bytes); }
};

Data dataOf(const Rom& rom, CardOffset dataID) {
    Data data;
    // A dataID of 0 stands for no data at all, which is told apart from a block that is there but
    // faulty, and from one that is there with no bytes.
    if (dataID == 0) return data;
    data.present = true;
    const Block block = rom.block(dataID);
    data.readable = block.fault == Block::none;
    data.bytes = rom.bytesOf(block);
    return data;
}

// A database as the comparison sees it: its entries in list order.
struct DatabaseView {
    // The view holds references and pointers, not copies, so the Rom and the Database must outlive
    // it.
    const Rom& rom;
    const Database& database;
    std::vector<const Entry*> entries;
};

DatabaseView viewOf(const Rom& rom, const Database& database) {
    DatabaseView view{rom, database, {}};
    // The entries of all the lists are joined into one sequence, so an index into the view counts
    // across lists, and that index is the place entryItem reports.
    for (const uint32_t list : database.records.lists)
        for (const Entry& entry : rom.entriesOf(rom.lists[list])) view.entries.push_back(&entry);
    return view;
}

// Records are matched by unique ID, resources by type and ID; a database
// that changes its kind has no entry in common with its old self.
struct EntryKey {
    // `resource` is 1 or 0 and comes first, which keeps the two kinds apart: a record with unique
    // ID 5 is {0, 5, 0}, and no resource key starts with 0.
    uint32_t resource = 0, first = 0, second = 0;
    // Compares the members in the order they are declared; this supplies the operator< that
    // matchKeyed needs.
    auto operator<=>(const EntryKey&) const = default;
};

std::vector<Keyed<EntryKey>> entryKeys(const DatabaseView& view) {
    std::vector<Keyed<EntryKey>> keys;
    keys.reserve(view.entries.size());
    const bool resource = view.database.isResource();
    for (uint32_t i = 0; i < view.entries.size(); ++i) {
        const Entry& e = *view.entries[i];
        // The mask drops the top byte, which holds the attributes, so a record whose attributes
        // change keeps its key: 0x40000123 and 0x60000123 both give unique ID 0x000123.
        keys.push_back({resource ? EntryKey{1, e.type, e.id} : EntryKey{0, e.recordInfo & 0xFFFFFF, 0}, 0, i});
    }
    return keys;
}

uint64_t dataBytes(const DatabaseView& view) {
    // Summed in 64 bits. Absent blocks add 0, and a block named by several entries is counted once
    // for each of them.
    uint64_t bytes = dataOf(view.rom, view.database.appInfoID).bytes.size() +
                     dataOf(view.rom, view.database.sortInfoID).bytes.size();
    for (const Entry* entry : view.entries) bytes += dataOf(view.rom, entry->dataID).bytes.size();
    return bytes;
}

std::string summaryOf(const DatabaseView& view) {
    const Database& d = view.database;
    const char* kind = d.isResource() ? (view.entries.size() == 1 ? "resource" : "resources")
                                      : (view.entries.size() == 1 ? "record" : "records");
    return fourChars(d.type) + " " + fourChars(d.creator) + ", " + std::to_string(view.entries.size()) + " " + kind +
           ", " + std::to_string(dataBytes(view)) + " bytes";
}

// The entry's name in the report: a resource by type and ID, a record by its
// place in the list of each image and its unique ID.
std::string entryItem(const DatabaseView& view, uint32_t index, int64_t otherIndex, uint32_t occurrence) {
    const Entry& entry = *view.entries[index];
    // A resource is named without its place, so a resource that only changed position is not
    // described as moved within the list.
    if (view.database.isResource())
        return "resource " + fourChars(entry.type) + " " + std::to_string(entry.id) + nth(occurrence);
    std::string place = std::to_string(index);
    // `index` is the place in the new image and `otherIndex` the one in the old when both exist,
    // so a record that went from place 3 to 5 reads "3->5". An entry on one side only is passed -1
    // and shows its single place.
    if (otherIndex >= 0 && otherIndex != int64_t(index)) place = std::to_string(otherIndex) + "->" + place;
    char uid[24];
    std::snprintf(uid, sizeof uid, " uid 0x%06lX", static_cast<unsigned long>(entry.recordInfo & 0xFFFFFF));
    return "record " + place + uid + nth(occurrence);
}

// A database found in both images, and its name in the report.
struct DatabasePair {
    // The pair borrows its views and subject from locals of compareDatabases and is used only
    // during that call.
    const DatabaseView& before;
    const DatabaseView& after;
    const std::string& subject;
};

void compareInfoBlock(Differences& out, const DatabasePair& pair, const char* item, CardOffset oldID,
                      CardOffset newID) {
    const Data before = dataOf(pair.before.rom, oldID), after = dataOf(pair.after.rom, newID);
    // Equality is by content, so a block that merely lies elsewhere gives no line here;
    // compareDatabase looks at the offsets itself.
    if (before == after) return;
    // A block that appears or vanishes is reported as added or removed with the value of the side
    // that has it, not as a change to or from "no data".
    if (before.present != after.present)
        out.oneSide(after.present, DiffArea::database, pair.subject, item, (after.present ? after : before).value());
    else
        out.field(DiffArea::database, pair.subject, item, "data", before.value(), after.value());
}

// The common case of a database a change left alone, settled without
// sorting keys: the same entries under the same keys in the same order on
// both sides pair up by place, and when no pair differs in attributes or
// data there is nothing to report. True when that holds, with `moved` telling
// whether a pair's data lies elsewhere; false sends the database to the full
// comparison.
bool entriesUnchanged(const DatabasePair& pair, bool& moved) {
    const std::vector<const Entry*>&olds = pair.before.entries, &news = pair.after.entries;
    const bool resource = pair.before.database.isResource();
    // With another count or another kind the entries cannot pair up one to one by place.
    if (olds.size() != news.size() || resource != pair.after.database.isResource()) return false;
    // Kept in a local so that `moved` is written only on success; after a false return
    // compareEntries goes on with its own initial value.
    bool anyMoved = false;
    for (size_t i = 0; i < olds.size(); ++i) {
        const Entry &before = *olds[i], &after = *news[i];
        // For a record the whole word: its unique ID (the key) and attributes.
        if (resource ? before.type != after.type || before.id != after.id : before.recordInfo != after.recordInfo)
            return false;
        anyMoved |= before.dataID != after.dataID;
        // Nothing has been written to the report yet, so giving up at any entry loses no line and
        // repeats none. Where the keys agree all the way, pairing by place also gives what
        // matchKeyed would for repeated keys.
        if (!(dataOf(pair.before.rom, before.dataID) == dataOf(pair.after.rom, after.dataID))) return false;
    }
    moved = anyMoved;
    return true;
}

// Every record or resource added, removed or changed; true when a matched
// one's data lies elsewhere.
bool compareEntries(Differences& out, const DatabasePair& pair) {
    bool moved = false;
    if (entriesUnchanged(pair, moved)) return moved;
    // The full comparison, reached when the shortcut found a difference in count, kind, key,
    // order, attributes or data.
    matchKeyed(entryKeys(pair.before), entryKeys(pair.after), [&](int64_t o, int64_t n, uint32_t occurrence) {
        if (o < 0 || n < 0) {
            const DatabaseView& view = o < 0 ? pair.after : pair.before;
            // The index belongs to the view chosen above; the two must be picked by the same test,
            // since a place in one image means nothing in the other.
            const uint32_t index = uint32_t(o < 0 ? n : o);
            out.oneSide(o < 0, DiffArea::database, pair.subject, entryItem(view, index, -1, occurrence),
                        dataOf(view.rom, view.entries[index]->dataID).value());
            return;
        }
        const Entry &before = *pair.before.entries[size_t(o)], &after = *pair.after.entries[size_t(n)];
        // Noted before the early return below, because an entry with equal content may still have
        // moved.
        moved |= before.dataID != after.dataID;
        const Data oldData = dataOf(pair.before.rom, before.dataID), newData = dataOf(pair.after.rom, after.dataID);
        // XOR leaves a bit set where the two words differ and the shift keeps the attribute byte:
        // 0x40000123 ^ 0x60000123 is 0x20000000, which shifts to 0x20, so the attributes differ.
        // Resources are matched by type and ID and have no such word compared.
        const bool attributesDiffer =
            !pair.after.database.isResource() && (before.recordInfo ^ after.recordInfo) >> 24 != 0;
        // An entry that only changed its place in the list ends here without a line; its new place
        // is seen only in the name of a line written for another reason.
        if (oldData == newData && !attributesDiffer) return;
        const std::string item = entryItem(pair.after, uint32_t(n), o, occurrence);
        if (attributesDiffer)
            out.field(DiffArea::database, pair.subject, item, "attributes", hex8(before.recordInfo >> 24),
                      hex8(after.recordInfo >> 24));
        if (!(oldData == newData))
            out.field(DiffArea::database, pair.subject, item, "data", oldData.value(), newData.value());
    });
    return moved;
}

// clang-format off
constexpr HeaderField<Database> kDatabaseFields[] = {
    {"attributes", [](const Database& d) { return hex16(d.attributes); }},
    {"version", [](const Database& d) { return hex16(d.version); }},
    {"creationDate", [](const Database& d) { return hex32(d.creationDate); }},
    {"modificationDate", [](const Database& d) { return hex32(d.modificationDate); }},
    {"lastBackupDate", [](const Database& d) { return hex32(d.lastBackupDate); }},
    {"modificationNumber", [](const Database& d) { return hex32(d.modificationNumber); }},
    {"type", [](const Database& d) { return quoted(fourChars(d.type)); }},
    {"creator", [](const Database& d) { return quoted(fourChars(d.creator)); }},
    {"uniqueIDSeed", [](const Database& d) { return hex32(d.uniqueIDSeed); }},
};
// clang-format on

// Whether every field of kDatabaseFields holds the same value in both: the
// fields are then not formatted to be compared.
bool sameHeaderFields(const Database& a, const Database& b) {
    // This list must be kept in step with kDatabaseFields: a field added to the table alone would
    // go unreported whenever it is the only one that differs. The name is in neither, as databases
    // are matched by it.
    return a.attributes == b.attributes && a.version == b.version && a.creationDate == b.creationDate &&
           a.modificationDate == b.modificationDate && a.lastBackupDate == b.lastBackupDate &&
           a.modificationNumber == b.modificationNumber && a.type == b.type && a.creator == b.creator &&
           a.uniqueIDSeed == b.uniqueIDSeed;
}

// The lines of a database both images hold; true when its content is the
// same but its place is not.
bool compareDatabase(Differences& out, const DatabasePair& pair) {
    // Remembered so that the end of the function can tell whether this database added a line of
    // its own.
    const size_t linesBefore = out.list.size();
    const Database &before = pair.before.database, &after = pair.after.database;
    if (!sameHeaderFields(before, after))
        for (const HeaderField<Database>& field : kDatabaseFields)
            out.field(DiffArea::database, pair.subject, "", field.name, field.value(before), field.value(after));
    compareInfoBlock(out, pair, "app info", before.appInfoID, after.appInfoID);
    compareInfoBlock(out, pair, "sort info", before.sortInfoID, after.sortInfoID);
    bool moved = compareEntries(out, pair);
    // The entries have been checked for moves by compareEntries; this adds the header and the two
    // info blocks, so a move of any part counts.
    moved |= before.header.at != after.header.at || before.appInfoID != after.appInfoID ||
             before.sortInfoID != after.sortInfoID;
    // A database that has a line of its own is not counted as moved as well, even if its data lies
    // elsewhere.
    return moved && out.list.size() == linesBefore;
}

std::vector<Keyed<std::string_view>> databaseKeys(const Rom& rom) {
    std::vector<Keyed<std::string_view>> keys;
    keys.reserve(rom.databases.size());
    // The key is a view of the name inside the Rom, so the list of databases must stay unchanged
    // while the keys are in use.
    for (uint32_t i = 0; i < rom.databases.size(); ++i) keys.push_back({rom.databases[i].name, 0, i});
    return keys;
}

// Databases matched by name; returns how many lie elsewhere with the same content.
uint32_t compareDatabases(Differences& out, const Rom& oldRom, const Rom& newRom) {
    uint32_t moved = 0;
    matchKeyed(databaseKeys(oldRom), databaseKeys(newRom), [&](int64_t o, int64_t n, uint32_t occurrence) {
        // Either side will do for the name when both exist, since they were matched by it; with
        // one side only, `any` is the database that exists.
        const Database& any = o < 0 ? newRom.databases[size_t(n)] : oldRom.databases[size_t(o)];
        const std::string subject = "database " + quoted(any.name) + nth(occurrence);
        if (o < 0 || n < 0) {
            const DatabaseView view = viewOf(o < 0 ? newRom : oldRom, any);
            out.oneSide(o < 0, DiffArea::database, subject, "", summaryOf(view));
            // A database on one side gets a single summary line, with no lines for its entries.
            return;
        }
        const DatabaseView before = viewOf(oldRom, oldRom.databases[size_t(o)]);
        const DatabaseView after = viewOf(newRom, newRom.databases[size_t(n)]);
        // The result is a bool, so each database adds 0 or 1 to the count.
        moved += compareDatabase(out, {before, after, subject});
    });
    return moved;
}

// ---- Heaps and layout -------------------------------------------------------

// A heap's free space: the free chunk its firstFree names, header included
// (a heap holds one). Read through the chunk's header alone, so that no
// table of the heap's chunks is needed.
uint64_t freeBytes(const Rom& rom, const Heap& heap) {
    // A heap that was not found has no chunk to read and counts as 0 bytes free.
    if (heap.state != HeapState::found) return 0;
    // firstFree counts two-byte units from the start of the heap, and rom.block is given the
    // position behind the chunk header. For a heap at 0x1000 with firstFree 0x80, that is 0x1000 +
    // 0x100 plus the header size.
    const Block block = rom.block(heap.at.at + heap.firstFree * 2 + kChunkHeaderSize);
    // The block's length leaves out the header, which is added back here. A chunk that cannot be
    // read counts as 0, so a damaged one does not stop the comparison.
    return block.fault == Block::none ? uint64_t(block.length) + kChunkHeaderSize : 0;
}

void compareHeaps(Differences& out, const Rom& oldRom, const Rom& newRom) {
    // Heaps are paired by position like RAM blocks; those beyond the shorter list are reported as
    // added or removed.
    const size_t common = std::min(oldRom.heaps.size(), newRom.heaps.size());
    const auto subject = [](size_t i) { return "heap " + std::to_string(i); };
    for (size_t i = 0; i < common; ++i) {
        const Heap &before = oldRom.heaps[i], &after = newRom.heaps[i];
        out.field(DiffArea::heap, subject(i), "", "offset", hex32(before.at.at), hex32(after.at.at));
        out.field(DiffArea::heap, subject(i), "", "size", hex32(before.size), hex32(after.size));
        out.field(DiffArea::heap, subject(i), "", "flags", hex16(before.flags), hex16(after.flags));
        out.field(DiffArea::heap, subject(i), "", "free bytes", std::to_string(freeBytes(oldRom, before)),
                  std::to_string(freeBytes(newRom, after)));
    }
    const bool inNew = newRom.heaps.size() > common;
    const std::vector<Heap>& longer = inNew ? newRom.heaps : oldRom.heaps;
    for (size_t i = common; i < longer.size(); ++i)
        out.oneSide(inNew, DiffArea::heap, subject(i), "",
                    "offset " + hex32(longer[i].at.at) + " size " + hex32(longer[i].size));
}

}  // namespace

namespace {

// The order of these calls is the order of the report. The count of moved databases is known only
// after all of them were compared, and it becomes one line at the very end instead of one per
// database.
void compareStructures(Differences& out, const Rom& oldRom, const Rom& newRom) {
    compareHeader(out, DiffArea::card, "card", kCardFields, oldRom.card, newRom.card);
    compareHeader(out, DiffArea::store, "store", kStoreFields, oldRom.store, newRom.store);
    compareRamBlocks(out, oldRom, newRom);
    compareTokens(out, oldRom, newRom);
    const uint32_t moved = compareDatabases(out, oldRom, newRom);
    compareHeaps(out, oldRom, newRom);
    if (moved) out.list.push_back({DiffArea::layout, DiffChange::moved, "layout", "", "", "", "", moved});
}

}  // namespace

std::vector<Difference> compareRoms(const Rom& oldRom, const Rom& newRom) {
    Differences out;
    out.field(DiffArea::image, "image", "", "size", std::to_string(oldRom.bytes.size()) + " bytes",
              std::to_string(newRom.bytes.size()) + " bytes");
    // When the headers of either image could not be read there is nothing to compare by structure,
    // and the size and the byte count below are all that is reported.
    if (oldRom.headersRead && newRom.headersRead) compareStructures(out, oldRom, newRom);
    // The byte count is the last resort, made only when no other line was written, so that two
    // images which differ somewhere are not reported as equal.
    if (out.list.empty()) {
        // Equal sizes here: the size line would stand above otherwise.
        uint32_t differing = 0;
        for (size_t i = 0; i < oldRom.bytes.size(); ++i) differing += oldRom.bytes[i] != newRom.bytes[i];
        if (differing) out.list.push_back({DiffArea::image, DiffChange::bytes, "image", "", "", "", "", differing});
    }
    // The list is a member of `out`, not a local variable, so without the move it would be copied
    // on return.
    return std::move(out.list);
}

std::string differenceLine(const Difference& d) {
    // Builds for example "database 'X' record 3 uid 0x000123 attributes: 0x40 -> 0x60" from
    // subject, item, field and the two values.
    std::string line = d.subject;
    // Empty parts are skipped together with their space, so a line without item and field goes
    // straight from the subject to the colon.
    for (const std::string* part : {&d.item, &d.field})
        if (!part->empty()) line.append(" ").append(*part);
    line += ": ";
    switch (d.change) {
    case DiffChange::changed:
        line.append(d.oldValue).append(" -> ").append(d.newValue);
        break;
    case DiffChange::added:
        line.append("added ").append(d.newValue);
        break;
    case DiffChange::removed:
        line.append("removed ").append(d.oldValue);
        break;
    case DiffChange::bytes:
        line.append(std::to_string(d.count))
            .append(d.count == 1 ? " byte differs" : " bytes differ")
            .append(" outside every field, token and database");
        break;
    case DiffChange::moved:
        line.append(std::to_string(d.count))
            .append(d.count == 1 ? " database" : " databases")
            .append(" moved, content unchanged");
        break;
    }
    // Most lines hold no control byte: they are the line as built.
    if (std::none_of(line.begin(), line.end(), [](char c) { return isControlByte(static_cast<unsigned char>(c)); }))
        return line;
    // Names and texts come from the images and may hold control bytes. Escaping is done on the
    // finished line, so it covers every part of it at once.
    return escapedText(line);
}

int differencesOf(const RomImage& oldImage, const char* newPath, std::vector<Difference>& differences,
                  Diagnostics& diag) {
    // These two are declared ahead of the bytes and the Rom read from them and live to the end of
    // the function, so that what loadOtherImage provides is still there while compareRoms reads
    // it.
    LoadedImage loaded;
    RomImage newImage;
    std::span<const uint8_t> newBytes;
    // On failure `differences` is left as the caller passed it. The caller gets the one code
    // whatever status the load returned.
    if (loadOtherImage(loaded, newImage, newPath, oldImage, newBytes, diag) != 0) return kDiffCannotLoad;
    // Diff needs no table of chunks: they cost memory in proportion to the heap.
    ReadScope scope;
    scope.chunks = false;
    // Both images are read with the same scope, so that a difference in the result comes from the
    // images and not from how they were read.
    const Rom oldRom = readRom(std::span<const uint8_t>(oldImage.data.data(), oldImage.data.size()), scope);
    const Rom newRom = readRom(newBytes, scope);
    differences = compareRoms(oldRom, newRom);
    return 0;
}

int diffImages(const RomImage& oldImage, const char* newPath, Diagnostics& diag) {
    std::vector<Difference> differences;
    // differencesOf returns 0 on success only, so a status here means that no comparison took
    // place, and no report is written.
    if (int status = differencesOf(oldImage, newPath, differences, diag)) return status;
    std::string report;
    for (const Difference& difference : differences) report += differenceLine(difference) + "\n";
    const size_t count = differences.size();
    report += count == 0   ? "no differences\n"
              : count == 1 ? "1 difference\n"
                           : std::to_string(count) + " differences\n";
    // The report goes out as one text, the differences first and their count as the last line.
    diag.text(report);
    // The result tells three cases apart: 0 for equal images, kDiffFound for differences, and the
    // status returned above when the new image could not be loaded.
    return count == 0 ? 0 : kDiffFound;
}
