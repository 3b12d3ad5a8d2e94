// The info report as a JSON document: the layout values and both headers as
// the run has them (the image's, changed by any option that follows -op
// info, as the text report shows them), and from the image itself its RAM
// blocks, heaps, databases with their entries, and tokens; the options that
// rebuild the image as words.
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/database.h"
#include "format/lists.h"
#include "format/reader.h"
#include "format/json_writer.h"
#include "ops/operations.h"

namespace {

// A header field's value: the headers are packed, and a reference to one of
// their fields may be misaligned, so every field is copied out first.
template <typename Value>
Value fieldValue(Value value) {
    return value;
}

// The bytes of a header's text field up to the length textFieldLength gives. The span points into
// the header, so it must be used while the header lives; the callers pass it straight to putText.
std::span<const uint8_t> fieldBytes(const char (&field)[32]) {
    return {reinterpret_cast<const uint8_t*>(field), textFieldLength(field)};
}

std::span<const uint8_t> textBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Gives cardBase for any header version, while the text report shows it only up to version 3.
Document layoutOf(const BuildRequest& request) {
    Document layout = Document::object();
    layout["cardBase"] = request.cardBase;
    layout["cardHdrOffset"] = request.cardHdrOffset;
    layout["romBlockOffset"] = request.romBlockOffset;
    layout["romBlockSize"] = request.romBlockSize;
    return layout;
}

// Every field of the card header; the first is initStack up to header
// version 3 and romBootOffset from version 4 on.
Document cardHeaderOf(const CardHeader& card) {
    // Document is an ordered JSON type, so the members come out in the order they are assigned
    // here; moving a line changes the document. Unlike the text report, no field is left out for
    // an older header version.
    Document out = Document::object();
    out[card.hdrVersion <= 3 ? "initStack" : "romBootOffset"] = fieldValue(card.initStack);
    out["resetVector"] = fieldValue(card.resetVector);
    out["signature"] = fieldValue(card.signature);
    out["hdrVersion"] = fieldValue(card.hdrVersion);
    out["flags"] = fieldValue(card.flags);
    // A name with a control byte in it also gets a nameHex member with the raw bytes.
    putText(out, "name", fieldBytes(card.name));
    putText(out, "manuf", fieldBytes(card.manuf));
    out["version"] = fieldValue(card.version);
    out["creationDate"] = fieldValue(card.creationDate);
    out["numRAMBlocks"] = fieldValue(card.numRAMBlocks);
    out["blockListOffset"] = fieldValue(card.blockListOffset);
    out["readWriteParmsOffset"] = fieldValue(card.readWriteParmsOffset);
    out["readWriteParmsSize"] = fieldValue(card.readWriteParmsSize);
    out["readOnlyParmsOffset"] = fieldValue(card.readOnlyParmsOffset);
    out["bigROMOffset"] = fieldValue(card.bigROMOffset);
    out["checksumBytes"] = fieldValue(card.checksumBytes);
    out["checksumValue"] = fieldValue(card.checksumValue);
    out["readWriteWorkingOffset"] = fieldValue(card.readWriteWorkingOffset);
    out["readWriteWorkingSize"] = fieldValue(card.readWriteWorkingSize);
    out["halCodeOffset"] = fieldValue(card.halCodeOffset);
    // Gives companyID as text and companyIDNumber as its value. putCode takes the code by value,
    // so the packed field is copied without fieldValue; the text fields need none either, since
    // char has no alignment to miss.
    putCode(out, "companyID", card.companyID);
    putCode(out, "halID", card.halID);
    out["romVersion"] = fieldValue(card.romVersion);
    putText(out, "romVersionString", fieldBytes(card.romVersionString));
    out["halCodeOffset2"] = fieldValue(card.halCodeOffset2);
    out["testFixture"] = fieldValue(card.testFixture);
    return out;
}

// The store header's fields in a fixed order, whatever its version; numbers are copied out by
// fieldValue as for the card header.
Document storeHeaderOf(const RomStoreHeader& store) {
    Document out = Document::object();
    out["signature"] = fieldValue(store.signature);
    out["version"] = fieldValue(store.version);
    out["flags"] = fieldValue(store.flags);
    putText(out, "name", fieldBytes(store.name));
    out["creationDate"] = fieldValue(store.creationDate);
    out["backupDate"] = fieldValue(store.backupDate);
    out["heapListOffset"] = fieldValue(store.heapListOffset);
    out["initCodeOffset1"] = fieldValue(store.initCodeOffset1);
    out["initCodeOffset2"] = fieldValue(store.initCodeOffset2);
    out["initCodeOffset3"] = fieldValue(store.initCodeOffset3);
    out["databaseDirID"] = fieldValue(store.databaseDirID);
    out["splashScreenPtr"] = fieldValue(store.splashScreenPtr);
    out["hardResetScreenPtr"] = fieldValue(store.hardResetScreenPtr);
    out["localeLanguage"] = fieldValue(store.localeLanguage);
    out["localeCountry"] = fieldValue(store.localeCountry);
    return out;
}

// The RAM blocks where the run's card header puts their list; the text
// report refuses a list outside the image with the same line.
int ramBlocksOf(const BuildRequest& request, const Rom& rom, Document& out, Diagnostics& diag) {
    const CardHeader& card = request.cardHeader;
    // Made an array before the early return, so a card without RAM blocks gives [] and not null.
    out = Document::array();
    if (card.numRAMBlocks == 0) return 0;
    std::vector<RamBlock> blocks;
    if (!readRamBlockList(rom.bytes, request.romBlockOffset, card.blockListOffset, card.numRAMBlocks, blocks)) {
        diag.report("\nERROR: RAM block list at 0x%08lX lies outside the image", (unsigned long)card.blockListOffset);
        return 1;
    }
    // Each inner pair starts with a string, so the library builds an object with offset and size
    // and not an array of pairs. Order matters: optionsOf takes the last block for -ramBlock.
    for (const RamBlock& block : blocks) out.push_back({{"offset", block.offset}, {"size", block.size}});
    return 0;
}

// These words are part of the document's format, so renaming one changes what its readers see. The
// switch has no default, which lets a compiler warn about a state without a name; the return after
// it serves values outside the enumeration.
const char* heapStateName(HeapState state) {
    switch (state) {
    case HeapState::found: return "found";
    case HeapState::outside: return "outside";
    case HeapState::sizeTooSmall: return "sizeTooSmall";
    case HeapState::sizePastImage: return "sizePastImage";
    }
    return "outside";
}

// Each heap of the heap list; its free bytes are those of the free chunks its
// walk found, headers included.
int heapsOf(const BuildRequest& request, const Rom& rom, Document& out, Diagnostics& diag) {
    // Fails before anything is written to the document, since writeInfoDocument calls this ahead
    // of its first member.
    if (!rom.heapListInside) {
        diag.report("\nERROR: heap list at 0x%08lX lies outside the image",
                    (unsigned long)request.storeHeader.heapListOffset);
        return 1;
    }
    out = Document::array();
    // A heap that could not be read properly is listed too, with its state telling why; only a
    // list outside the image is an error.
    for (const Heap& heap : rom.heaps) {
        // 64 bits wide, so adding up many 32-bit chunk sizes does not wrap.
        uint64_t freeBytes = 0;
        for (const Chunk& chunk : heap.chunks)
            if (chunk.isFree()) freeBytes += chunk.size;
        Document entry = Document::object();
        entry["offset"] = heap.at.at;
        entry["state"] = heapStateName(heap.state);
        entry["flags"] = heap.flags;
        entry["size"] = heap.size;
        entry["firstFree"] = heap.firstFree;
        entry["chunks"] = heap.chunks.size();
        entry["freeBytes"] = freeBytes;
        // False means that the walk stopped early, and that the chunk count and free bytes above
        // cover only the chunks found until then.
        entry["walkedToTerminator"] = heap.walkEnd == WalkEnd::terminator;
        out.push_back(std::move(entry));
    }
    return 0;
}

// Works on the tokens readRom found in the image, whereas the text report prints the request's
// token table.
Document tokensOf(const Rom& rom) {
    Document out = Document::array();
    for (const Token& token : rom.tokens.tokens) {
        Document entry = Document::object();
        putCode(entry, "type", token.type);
        entry["kind"] = token.pointer ? "pointer" : "inline";
        entry["length"] = token.length;
        // An inline token has no address member at all, so a reader must look at kind first.
        if (token.pointer) entry["address"] = token.address;
        const std::span<const uint8_t> value = rom.range(token.valuePos, token.valueLength);
        // Counts the bytes actually obtained, so it agrees with value: 4 bytes here mean 8 hex
        // digits there. The token's own length is given separately above.
        entry["valueLength"] = value.size();
        entry["value"] = hexBytes(value);
        // Present only when no byte is a control character; an empty value passes that test and
        // gives an empty text.
        if (printable(value)) entry["text"] = latin1(value);
        out.push_back(std::move(entry));
    }
    return out;
}

// The names of the attribute bits set; a bit without a name as its value.
Document attributeNames(uint16_t attributes) {
    Document names = Document::array();
    // Visits the 16 bits from the lowest up, which fixes the order of the names. The counter must
    // be wider than 16 bits: after 0x8000 it becomes 0x10000 and ends the loop, where a uint16_t
    // would wrap to 0 and never end it.
    for (unsigned bit = 1; bit <= 0x8000; bit <<= 1) {
        if ((attributes & bit) == 0) continue;
        if (bit == kAttrResource) names.push_back("resource");
        else if (bit == kAttrReadOnly) names.push_back("readOnly");
        else if (bit == kAttrCopyPrevention) names.push_back("copyPrevention");
        else {
            // Room for the six characters of 0x and four digits, and the closing zero.
            char text[8];
            std::snprintf(text, sizeof text, "0x%04X", bit);
            names.push_back(text);
        }
    }
    return names;
}

// The bytes of the block that a dataID names: 0 for none, and no value where
// it does not lie whole in the image.
std::optional<uint32_t> blockLength(const Rom& rom, CardOffset dataID) {
    // Keeps two cases apart: an ID of 0 means there is no block, which is a length of 0, while a
    // block that cannot be read whole has no length. The first is written as 0, the second as
    // null.
    if (dataID == 0) return 0;
    const Block block = rom.block(dataID);
    if (block.fault != Block::none) return std::nullopt;
    return block.length;
}

// Both branches are made a Document because a number and a null have no common type for the
// conditional.
Document sizeValue(std::optional<uint32_t> length) { return length ? Document(*length) : Document(nullptr); }

// The lengths of the blocks the database's entries name, in list order, and
// the bytes of the database: its header, its app and sort info, its record
// lists and those blocks.
uint64_t totalBytes(const Rom& rom, const Database& database, std::vector<std::optional<uint32_t>>& lengths) {
    // Counts in 64 bits. Blocks without a known length add 0, so the total is then a lower figure
    // and not an error.
    uint64_t total = kDatabaseHeaderSize;
    total += blockLength(rom, database.appInfoID).value_or(0);
    total += blockLength(rom, database.sortInfoID).value_or(0);
    for (uint32_t index : database.records.lists) {
        const RecordList& list = rom.lists[index];
        // The count is widened before multiplying, so the product is not cut to 32 bits. A list of
        // 10 entries of 8 bytes adds its header and 80 bytes.
        total += kRecordListHeaderSize + uint64_t(list.count) * list.entrySize;
        for (const Entry& entry : rom.entriesOf(list)) {
            // Appends one element for each entry, a missing length included; writeEntries depends
            // on having one for each, in this same order.
            lengths.push_back(blockLength(rom, entry.dataID));
            total += lengths.back().value_or(0);
        }
    }
    return total;
}

// Every entry of the database's lists, in list order, with the lengths of
// their blocks.
void writeEntries(const Rom& rom, const Database& database, const std::vector<std::optional<uint32_t>>& lengths,
                  JsonWriter& json) {
    json.beginArray();
    // Runs on across the lists instead of starting again at each: with lists of 3 and 2 entries,
    // the second list uses lengths 3 and 4.
    size_t index = 0;
    for (uint32_t list : database.records.lists) {
        for (const Entry& entry : rom.entriesOf(rom.lists[list])) {
            json.beginObject();
            // Resources are identified by type and ID, records by the two parts of recordInfo, so
            // the members of an entry depend on the kind of database.
            if (database.isResource()) {
                json.code("type", entry.type);
                json.member("id", entry.id);
            } else {
                // The top byte holds the attributes and the lower three the unique ID: 0x4000A001
                // gives attributes 64 and uniqueID 40961.
                json.member("attributes", entry.recordInfo >> 24);
                json.member("uniqueID", entry.recordInfo & 0x00FFFFFF);
            }
            // Advances once for each entry, whatever the length is; skipping it for a missing one
            // would give later entries the wrong sizes.
            const std::optional<uint32_t> length = lengths[index++];
            if (length) json.member("size", *length);
            else json.key("size").value(nullptr);
            json.member("offset", entry.dataID);
            json.endObject();
        }
    }
    json.endArray();
}

// Writes one database straight to the writer, so its entries are never gathered in a Document of
// their own here. An ID of 0 for app or sort info gives a size of 0, and one whose block is not
// whole in the image gives null.
void writeDatabase(const Rom& rom, const Database& database, JsonWriter& json) {
    json.beginObject();
    json.text("name", textBytes(database.name));
    json.member("kind", database.isResource() ? "resource" : "record");
    json.code("type", database.type);
    json.code("creator", database.creator);
    json.member("attributes", database.attributes);
    json.key("attributeNames").value(attributeNames(database.attributes));
    json.member("version", database.version);
    json.member("creationDate", database.creationDate);
    json.member("modificationDate", database.modificationDate);
    json.member("lastBackupDate", database.lastBackupDate);
    json.member("modificationNumber", database.modificationNumber);
    json.member("uniqueIDSeed", database.uniqueIDSeed);
    json.member("headerOffset", database.header.at);
    json.member("appInfoID", database.appInfoID);
    json.member("sortInfoID", database.sortInfoID);
    json.key("appInfoSize").value(sizeValue(blockLength(rom, database.appInfoID)));
    json.key("sortInfoSize").value(sizeValue(blockLength(rom, database.sortInfoID)));
    std::vector<std::optional<uint32_t>> lengths;
    // Must come before the next lines: besides the sum it fills lengths, from which both the entry
    // count and the sizes in writeEntries are taken.
    const uint64_t total = totalBytes(rom, database, lengths);
    json.member("entryCount", lengths.size());
    json.member("totalBytes", total);
    // A key alone leaves the member unfinished; writeEntries has to follow at once with the array
    // that is its value.
    json.key("entries");
    writeEntries(rom, database, lengths, json);
    json.endObject();
}

// Where the text report fails on the database directory: at a directory
// entry whose header lies outside the image and at a directory chain that
// leaves the image or loops.
int directoryRefusal(const Rom& rom, Diagnostics& diag) {
    // Besides refusing the document, this protects the code after it: writeDatabases and optionsOf
    // use entry.database as an index without a check, and a negative one converted to size_t would
    // lie far outside the vector.
    for (const DirectoryEntry& entry : rom.directoryEntries) {
        if (entry.database < 0) {
            diag.report("\nERROR: database header at 0x%08lX lies outside the image", (unsigned long)entry.databaseID);
            return 1;
        }
    }
    const ChainEnd& end = rom.directory.end;
    if (end.kind == ChainEnd::outside || end.kind == ChainEnd::loop)
        return reportListFault(end.kind == ChainEnd::loop ? ListFault::loop : ListFault::outside,
                               "database directory", end.at, diag);
    return 0;
}

// The databases in directory order.
void writeDatabases(const Rom& rom, JsonWriter& json) {
    // Needs directoryRefusal to have returned 0 for the same Rom. An empty directory gives an
    // empty array.
    json.beginArray();
    for (const DirectoryEntry& entry : rom.directoryEntries) writeDatabase(rom, rom.databases[size_t(entry.database)], json);
    json.endArray();
}

// The digits are a minimum width, with zeros in front: 0x12 with 4 digits gives 0x0012, and a
// larger value is not cut. The longest result, 0x and 8 digits, fits the buffer with its zero.
std::string hexWord(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*lX", digits, (unsigned long)value);
    return text;
}

void addWords(Document& words, std::initializer_list<std::string> more) {
    // Names may hold any byte, and a lone 0xE9 is not valid UTF-8, which JSON text needs; latin1
    // turns it into the code point U+00E9. The words are not quoted for a shell as in the text
    // report, because each array element already is one argument.
    for (const std::string& word : more) words.push_back(latin1(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(word.data()), word.size())));
}

std::string fieldText(const char (&field)[32]) { return std::string(field, textFieldLength(field)); }

// The words of the text report's "Command line options to build", in its order.
Document optionsOf(const BuildRequest& request, const Rom& rom, const Document& ramBlocks) {
    // Follows printOptions step by step, including which options depend on the header version, so
    // a change to one of the two must be made in the other.
    const CardHeader& card = request.cardHeader;
    const RomStoreHeader& store = request.storeHeader;
    const unsigned v = card.hdrVersion;
    Document words = Document::array();
    if (v <= 3) addWords(words, {"-base", hexWord(request.cardBase, 8)});
    addWords(words, {"-hdr", hexWord(request.cardHdrOffset, 8), "-chFlags", hexWord(card.flags, 4), "-chName",
                     fieldText(card.name), "-chBigRomOffset", hexWord(card.bigROMOffset, 8), "-chChecksum",
                     hexWord(card.checksumBytes, 8), "-chManuf", fieldText(card.manuf), "-chHdrVersion",
                     hexWord(card.hdrVersion, 4), "-chVersion", hexWord(card.version, 4)});
    if (v <= 3) addWords(words, {"-chStack", hexWord(card.initStack, 8)});
    addWords(words, {"-chRomTokens", hexWord(card.readOnlyParmsOffset, 8), hexWord(request.tokenAreaMaxSize, 8)});
    if (v > 4) {
        addWords(words, {"-chCID", hexWord(card.companyID, 8), "-chHID", hexWord(card.halID, 8)});
        if (card.romVersionString[0] != 0) addWords(words, {"-chVersionString", fieldText(card.romVersionString)});
    }
    // The last block, or zeros when there is none, which is the choice printRamBlocks makes for
    // the text report.
    const uint32_t ramOffset = ramBlocks.empty() ? 0 : ramBlocks.back()["offset"].get<uint32_t>();
    const uint32_t ramSize = ramBlocks.empty() ? 0 : ramBlocks.back()["size"].get<uint32_t>();
    addWords(words, {"-romName", fieldText(store.name), "-romLanguage", hexWord(store.localeLanguage, 4),
                     "-romCountry", hexWord(store.localeCountry, 4), "-romBlock", hexWord(request.romBlockOffset, 8),
                     hexWord(request.romBlockSize, 8), "-ramBlock", hexWord(ramOffset, 8), hexWord(ramSize, 8)});
    // Indexes without a check, as writeDatabases does, and so also needs directoryRefusal to have
    // succeeded first.
    for (const DirectoryEntry& entry : rom.directoryEntries) {
        const Database& database = rom.databases[size_t(entry.database)];
        addWords(words, {"-romDB", std::string(database.name) + (database.isResource() ? ".vrs" : ".vdb")});
    }
    return words;
}

}  // namespace

// Does everything that can be refused before beginObject, so on a nonzero status the writer has
// received nothing and only diag has a message. Once writing has started, this function has no
// more failing returns.
int writeInfoDocument(const BuildRequest& request, const RomImage& image, const char* path, JsonWriter& json,
                      Diagnostics& diag) {
    ReadScope scope;
    scope.romBlockOffset = request.romBlockOffset;
    const Rom rom = readRom(std::span<const uint8_t>(image.data.data(), image.data.size()), scope);
    Document ramBlocks, heaps;
    // The checks run in the text report's order, RAM blocks, heap list, directory, so an image
    // with several faults is refused for the same one in both.
    if (int status = ramBlocksOf(request, rom, ramBlocks, diag)) return status;
    if (int status = heapsOf(request, rom, heaps, diag)) return status;
    if (int status = directoryRefusal(rom, diag)) return status;
    json.beginObject();
    // These two members have to come first, as in the documents made by newDocument, which this
    // function does not use because it writes to a JsonWriter.
    json.member("glimberJson", kDocumentVersion);
    json.member("document", "info");
    json.text("image", textBytes(path));
    json.key("layout").value(layoutOf(request));
    json.key("cardHeader").value(cardHeaderOf(request.cardHeader));
    json.key("ramBlocks").value(ramBlocks);
    json.key("storeHeader").value(storeHeaderOf(request.storeHeader));
    json.key("heaps").value(heaps);
    json.key("tokens").value(tokensOf(rom));
    json.key("databases");
    // Supplies the value for the key just written; nothing else may be written between the two.
    writeDatabases(rom, json);
    // Reuses the RAM blocks read above, so the -ramBlock option matches the ramBlocks member.
    json.key("options").value(optionsOf(request, rom, ramBlocks));
    json.endObject();
    return 0;
}

// Runs the streaming writer into a text held in memory and parses that into a value, so both forms
// come from the same code. The JSON goes to a collector of its own, while error messages still
// reach the caller's diag.
int infoDocument(const BuildRequest& request, const RomImage& image, const char* path, Document& document,
                 Diagnostics& diag) {
    CollectedDiagnostics text;
    JsonWriter json(text);
    // Returns before document is assigned, which keeps the caller's value unchanged on failure.
    if (int status = writeInfoDocument(request, image, path, json, diag)) return status;
    // Called before the collected text is read, so that the parser gets the whole document.
    json.finish();
    document = Document::parse(text.collected);
    return 0;
}
