// The one reader of an image: decodes, once, everything the format defines
// into facts, and every inconsistency it meets into a fault value.
//
// Contract
// - It reads only the bytes it is given, never outside them, and keeps no
//   copy: the Rom holds a view, valid while the bytes are. Every offset,
//   count and length is checked before it is followed; every chain of lists
//   has a visited check.
// - It is linear in the image's size: each heap's chunks are walked once, each
//   record list is decoded once however many chains reach it, and a heap that
//   overlaps one walked before is not walked again.
// - It prints nothing. A fault is a value: where (a CardOffset), what kind,
//   and a line of text. Faults come in the order the reader meets them.
// - Positions are given as Place: the CardOffset and, for a place inside the
//   image, its image position. Consumers never add offsets to the bytes; the
//   bytes of a block come through the bounds-checked accessors of Rom.
//
// Leniency: how far the reader goes past each kind of fault
// - An image shorter than both headers: nothing more is read.
// - A wrong signature, header version or RAM block count: recorded, and the
//   reading goes on as if it were right.
// - The RAM block list or the heap list outside the image: that list is not
//   read; the rest is.
// - A heap outside the image, below the size of an empty heap or running past
//   the image: that heap is not walked; the heaps behind it in the list are.
//   A heap whose terminator is not four zero bytes is still walked (its size
//   is then in doubt, which a judge of the image may hold against it).
// - A chunk header that does not tile the heap (cut by the terminator, below
//   8 bytes, running past the terminator) ends that heap's walk: the heap
//   records where and why. A chunk that tiles but whose other header fields
//   are malformed is kept with its shape, recorded, and the walk goes on.
// - A chain of lists that leaves the image or loops ends there; a list that
//   another chain reached first ends the chain by joining that list.
// - A database whose header lies outside the image is dropped (its directory
//   entry stays, with no database); the directory goes on.
// - Token records are taken as tokens from header version 2 on (or at any
//   version when the scope asks), to their terminator or to the first record
//   that runs past the area; where they end and where the pointer data
//   starts is measured for every version.
//
// The loader's refusals (faults for which refusesLoad() holds) are checked in
// the order the loader has always checked them; the first one is the message
// the tool prints when it cannot load an image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "format/byte_buffer.h"
#include "format/bytes.h"
#include "format/database.h"
#include "format/headers.h"
#include "format/heap.h"
#include "format/large_pages.h"
#include "format/lists.h"
#include "format/token_area.h"

// A place in the image: its CardOffset, and its position in the image's
// bytes. `inside` says whether the position may be used.
struct Place {
    CardOffset at = 0;
    uint32_t pos = 0;
    bool inside = false;
};

enum class FaultKind : uint8_t {
    // The loader's refusals, in the order it checks them.
    imageTooSmall,
    cardSignature,
    hdrVersion,
    storeSignature,
    tooManyRamBlocks,
    ramBlockListOutside,
    tokenAreaOutside,
    tooManyTokens,
    tokenNoEndMarker,
    // Faults of the structures inside the image.
    heapListOutside,
    heapOutside,
    heapSizeTooSmall,
    heapSizePastImage,
    heapFlags,
    heapTerminator,
    chunkHeaderCut,
    chunkBelowHeaderSize,
    chunkPastTerminator,
    chunkSizeAdjust,
    chunkOddSize,
    chunkOwnerMark,
    chunkLowBytes,
    listOutside,
    listLoop,
    databaseHeaderOutside,
};

// True for the faults that keep the image from being loaded at all.
constexpr bool refusesLoad(FaultKind kind) { return kind <= FaultKind::tokenNoEndMarker; }

// Its text is held by the Rom (Rom::what), with the texts of all its faults.
struct Fault {
    CardOffset at = 0;
    FaultKind kind = FaultKind::imageTooSmall;
    uint32_t textAt = 0;      // where its text starts in Rom::faultTexts
    uint32_t textLength = 0;
};

struct RamBlock {
    uint32_t offset = 0;
    uint32_t size = 0;
};

// How a chunk header reads, beyond the size that tiles the heap.
enum class ChunkShape : uint8_t {
    free,           // byte 0 is the free mark 0x80
    inUse,          // sizeAdjust 0 or 1, even size, owner mark 0xF1/0xF2, bytes 5-7 zero
    badSizeAdjust,  // byte 0 neither 0, 1 nor 0x80
    oddSize,        // in use, with an odd size
    badOwnerMark,   // byte 4 neither 0xF1 nor 0xF2
    lowBytes,       // bytes 5-7 not zero
};

// One chunk as its header reads: image position, size (header included),
// byte 0 and bytes 4-7 as stored.
struct Chunk {
    uint32_t pos = 0;
    uint32_t size = 0;
    uint32_t tail = 0;  // bytes 4-7: owner mark and zeros, or the free chunk's terminatorOffset
    uint8_t mark = 0;   // byte 0: sizeAdjust, or 0x80 for the free chunk
    ChunkShape shape = ChunkShape::inUse;
    // The chunk's last byte (its pad byte under a sizeAdjust of 1), for a
    // chunk of a heap's walk, which reads it beside the next header: whoever
    // judges it need not touch that memory again.
    uint8_t lastByte = 0;

    bool isFree() const { return mark == kFreeMark; }
    uint8_t owner() const { return uint8_t(tail >> 24 & 0x0F); }
    uint32_t dataPos() const { return pos + kChunkHeaderSize; }
    uint32_t end() const { return pos + size; }
};

// Why a heap's chunk walk ended.
enum class WalkEnd : uint8_t {
    notWalked,           // the heap is not where it can be walked, or overlaps one walked before
    terminator,          // the chunks tile the heap up to its terminator
    headerCut,           // a chunk header runs into the terminator
    belowHeaderSize,     // a chunk size below 8
    pastTerminator,      // a chunk runs past the terminator
};

enum class HeapState : uint8_t { found, outside, sizeTooSmall, sizePastImage };

struct Heap {
    Place at;                  // as the heap list names it
    uint32_t listEntryPos = 0; // image position of that heap list entry
    HeapState state = HeapState::outside;
    uint16_t flags = 0;
    uint32_t size = 0;
    uint32_t firstFree = 0;        // in 16-bit words from the heap's start
    uint32_t terminatorPos = 0;    // image position of the terminator (state found)
    uint32_t terminatorValue = 0;  // what the 4 bytes there hold
    WalkEnd walkEnd = WalkEnd::notWalked;
    uint32_t walkStop = 0;         // image position where the walk ended
    uint32_t walkStopSize = 0;     // the size the chunk header there gives (belowHeaderSize, pastTerminator)
    LargeTable<Chunk> chunks;      // in address order, as far as the walk went
    // The chunk header that firstFree names, when its 8 bytes lie in the heap
    // (state found), read where it is whether or not the walk reached it.
    std::optional<Chunk> firstFreeChunk;
};

// One record list of a chain, decoded once: its entries lie in the
// directory's table or in the databases' table, by what first reached it.
struct RecordList {
    Place header;
    bool directory = false;      // entries of 4 bytes, in Rom::directoryEntries
    uint8_t entrySize = 0;
    uint16_t count = 0;
    uint32_t entriesPos = 0;     // image position of its first entry
    CardOffset next = 0;         // nextRecordListID
    uint32_t firstEntry = 0;     // index of its first entry in the table of its kind
};

// How a chain of lists ends.
struct ChainEnd {
    enum Kind : uint8_t { end, outside, loop, joins } kind = end;
    CardOffset at = 0;           // the list that could not be followed or was joined
    uint32_t namedAtPos = 0;     // image position of the field that named it
    uint32_t joinedList = 0;     // for joins: the index of the list in Rom::lists
};

struct Chain {
    std::vector<uint32_t> lists;  // indices into Rom::lists, in chain order
    ChainEnd end;
};

struct DirectoryEntry {
    uint32_t pos = 0;           // image position of the entry
    CardOffset databaseID = 0;
    int32_t database = -1;      // index into Rom::databases; -1: header outside the image
};

// A record or a resource of a database: where its entry lies and what it holds.
struct Entry {
    uint32_t pos = 0;          // image position of the entry
    FourCharCode type = 0;     // resources
    uint16_t id = 0;           // resources
    uint32_t recordInfo = 0;   // records: attributes byte and 24-bit uniqueID
    CardOffset dataID = 0;     // 0: no data
};

struct Database {
    Place header;
    uint32_t namedAtPos = 0;   // image position of the first directory entry naming it
    std::string_view name;     // the name field up to its first zero byte
    uint16_t attributes = 0, version = 0;
    uint32_t creationDate = 0, modificationDate = 0, lastBackupDate = 0, modificationNumber = 0;
    CardOffset appInfoID = 0, sortInfoID = 0;
    FourCharCode type = 0, creator = 0;
    uint32_t uniqueIDSeed = 0;
    Chain records;             // its record lists, the first behind the header

    bool isResource() const { return (attributes & kAttrResource) != 0; }
};

// What lies at the data a dataID names, by the chunk header in front of it.
struct Block {
    enum Fault : uint8_t { none, outside, lengthPastImage } fault = outside;
    Place data;
    uint32_t length = 0;       // the chunk's size less its header and sizeAdjust
};

struct Token {
    FourCharCode type = 0;
    uint16_t length = 0;
    uint32_t recordPos = 0;    // image position of the record
    uint32_t dataPos = 0;      // image position of its data
    uint32_t next = 0;         // image position of the next record, behind the pad byte
    uint32_t address = 0;      // for a record of 4 bytes: those bytes, which may address pointer data
    // The token's value: its data, or for a pointer token the pointer data its
    // address names. A record of 4 bytes is a pointer token when its address,
    // under the card base of the placement (or, when that finds none, under
    // kUsualCardBase), names the next place down at the top of the area where
    // pointer data can start: the first pointer token's data ends at the
    // image's end, each further one's where the one before begins. Pointers
    // are looked for only when the records end in their terminator.
    bool pointer = false;
    uint32_t valuePos = 0;     // image position of the value
    uint32_t valueLength = 0;
};

// The card base a run gives the addresses of pointer tokens unless told
// otherwise.
constexpr uint32_t kUsualCardBase = 0x10000000;

// The token area and its records. The records' layout (end, endPos,
// fillEnd) is measured in every header version; they are taken as tokens,
// and their faults recorded, from version 2 on.
struct TokenFacts {
    bool present = false;      // readOnlyParmsOffset names an area behind the card header
    Place start;               // `inside` false only for an area a run places outside the image
    uint32_t size = 0;         // up to the image's end, or as a run places the area
    bool recordsRead = false;  // header version 2 on
    std::vector<Token> tokens;
    TokenRecord::Kind end = TokenRecord::noType;  // terminator, or why the records stopped
    uint32_t endPos = 0;       // image position of the terminator or of the record that stopped them
    uint32_t fillEnd = 0;      // behind the terminator: the first byte that is not 0xFF fill

    // The first byte behind the records' terminator, or the area's end when
    // none comes; and the first byte of the pointer data at the area's top.
    uint32_t recordsEnd() const { return end == TokenRecord::terminator ? endPos + kTokenTerminatorSize : areaEnd(); }
    uint32_t dataStart() const { return end == TokenRecord::terminator ? fillEnd : areaEnd(); }
    uint32_t areaEnd() const { return start.pos + size; }
};

// A token area as a run places it: CardOffset and size; size 0 for none.
struct TokenPlacement {
    CardOffset offset = 0;
    uint32_t size = 0;
};

// What to decode beyond the headers, the RAM block list and the token area.
// Chunk tables cost memory in proportion to the heap; an operation that needs
// no chunks, or no heaps and databases at all, leaves them out (and meets no
// fault of theirs).
// A run may also place the image under another CardOffset than its card
// header gives (a ROM block given after the image on the command line), and
// its token area elsewhere (-chRomTokens given after the image): such an area
// is taken as given, cut at the image's end, and none when its size is 0.
// Token records are taken as tokens at any header version when asked: what
// an area holds, for an operation that takes the image apart.
// The image checksum is computed when asked, in step with the walk of the
// heaps' chunks, so that the bytes are brought into the cache once for both.
struct ReadScope {
    bool heapsAndDatabases = true;
    bool chunks = true;
    bool tokensAtAnyVersion = false;
    bool checksum = false;
    std::optional<uint32_t> romBlockOffset;
    std::optional<TokenPlacement> tokenArea;
};

struct Rom {
    std::span<const uint8_t> bytes;
    bool headersRead = false;          // false only for an image shorter than both headers
    CardHeader card{};                 // host order
    RomStoreHeader store{};            // host order
    CardPlacement placement;
    uint32_t romBlockOffset = 0;       // CardOffset of the image's first byte
    Place ramBlockList;
    std::vector<RamBlock> ramBlocks;   // numRAMBlocks entries (the first is read even when 0)
    Place heapList;
    bool heapListInside = false;
    std::vector<Heap> heaps;           // every entry of the heap list
    Chain directory;
    std::vector<DirectoryEntry> directoryEntries;
    std::vector<Database> databases;   // one per header, in the order the directory first names them;
                                       // read after the directory's whole chain
    std::vector<RecordList> lists;     // every list of every chain, each once
    std::unordered_map<uint32_t, uint32_t> listIndex;  // image position of a list header -> index in lists
    LargeTable<Entry> entries;         // of every database's lists, list by list
    TokenFacts tokens;
    std::vector<Fault> faults;
    // The texts of the faults, one after another: one buffer for them all,
    // since an image may have a fault for every chunk.
    std::string faultTexts;
    // The CRC over the first card.checksumBytes bytes as imageChecksum takes
    // it, when the scope asks and that range lies between kChecksumRangeMin
    // and the image's size (in any header version).
    std::optional<uint16_t> checksum;

    // The first fault that keeps the image from loading, or null.
    const Fault* refusal() const;
    // A fault's text: one line, no line end; names no file.
    std::string_view what(const Fault& fault) const {
        return std::string_view(faultTexts).substr(fault.textAt, fault.textLength);
    }
    // The image position of a CardOffset when `length` bytes there lie in the image.
    Place place(CardOffset at, uint64_t length = 0) const;
    // The bytes [pos, pos + length), or an empty span when they leave the image.
    std::span<const uint8_t> range(uint64_t pos, uint64_t length) const;
    // The entries of one list of a database; of one list of the directory.
    std::span<const Entry> entriesOf(const RecordList& list) const;
    std::span<const DirectoryEntry> directoryEntriesOf(const RecordList& list) const;
    // The list whose header lies at `offset`, as the table holds it; a list
    // that no chain of the reader's reached (one behind a list that did not
    // fit the entries of the chain that met it) is read here, its header
    // only (entrySize 0). header.inside is false when the header leaves the image.
    RecordList listAt(CardOffset offset) const;
    // The ID that entry `i` of a list names (a databaseID in the directory, a
    // dataID in a database's list) when its entries are `entrySize` bytes:
    // as decoded when the list was decoded with entries of that size, else
    // read here. 0 when the entry leaves the image.
    CardOffset idAt(const RecordList& list, uint32_t i, uint32_t entrySize) const;
    // The data block that a dataID (or appInfoID, sortInfoID) names.
    Block block(CardOffset dataID) const;
    // A block's bytes, empty unless its fault is none.
    std::span<const uint8_t> bytesOf(const Block& block) const;
};

inline Place Rom::place(CardOffset at, uint64_t length) const {
    const uint32_t pos = imagePtr(romBlockOffset, at);
    return {at, pos, contains(bytes.size(), pos, length)};
}

Rom readRom(std::span<const uint8_t> image, ReadScope scope = {});

// One list of a database's chain and its entries.
struct ListView {
    uint32_t header = 0;                // image position of the list header
    std::span<const Entry> entries;
};

// Every list of a database's chain as a walk from its first list meets
// them: its own lists, then, where it joins another chain, the lists that
// follow from there, each checked with this database's entry size and
// against a loop as though no other chain existed. `end` is end, outside or
// loop; `at` names the list that could not be followed. The views point into
// the Rom and into this value, which is moved, never copied.
struct DatabaseLists {
    std::vector<ListView> lists;
    ChainEnd::Kind end = ChainEnd::end;
    CardOffset at = 0;
    std::vector<Entry> joinedEntries;  // decoded here: the entries of lists past a join

    DatabaseLists() = default;
    DatabaseLists(DatabaseLists&&) = default;
    DatabaseLists& operator=(DatabaseLists&&) = default;
    DatabaseLists(const DatabaseLists&) = delete;
    DatabaseLists& operator=(const DatabaseLists&) = delete;
};
DatabaseLists databaseLists(const Rom& rom, const Database& database);

// The `count` entries of a RAM block list at CardOffset `listOffset` of an
// image whose first byte is at `romBlockOffset`; false, with nothing read,
// when they do not all lie in the image. The reader reads the list the card
// header names with it; a report of headers that a run has changed reads
// the list those name.
bool readRamBlockList(std::span<const uint8_t> image, uint32_t romBlockOffset, CardOffset listOffset,
                      uint32_t count, std::vector<RamBlock>& blocks);
