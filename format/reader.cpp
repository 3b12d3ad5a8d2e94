// The one reader of an image: the headers, the RAM block list and the token
// area here; heaps and databases in reader_heaps.cpp and reader_databases.cpp.
#include "format/reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "format/reader_parts.h"

namespace {

constexpr uint32_t kNumRamBlocksField = offsetof(CardHeader, numRAMBlocks);
constexpr uint32_t kBlockListField = offsetof(CardHeader, blockListOffset);
constexpr uint32_t kReadOnlyParmsField = offsetof(CardHeader, readOnlyParmsOffset);
constexpr uint32_t kMaxTokenValue = 0xFFFF;  // a record's length field holds 16 bits

// The checks the loader makes of the headers, in its order.
void readHeaders(RomReading& reading) {
    Rom& rom = reading.rom;
    const uint8_t* bytes = reading.bytes();
    getCardHeader(bytes, rom.card);
    getStoreHeader(bytes + kCardHeaderSize, rom.store);
    rom.placement = placementOf(rom.card);
    rom.romBlockOffset = reading.scope.romBlockOffset.value_or(rom.placement.cardHdrOffset);
    if (rom.card.signature != kCardSignature)
        reading.fault(kCardSignaturePos, FaultKind::cardSignature, "Invalid Card header");
    if (rom.card.hdrVersion < kMinHdrVersion || rom.card.hdrVersion > kMaxHdrVersion)
        reading.fault(kHdrVersionPos, FaultKind::hdrVersion, "Unsupported ROM image version (%ld)",
                      long(rom.card.hdrVersion));
    if (rom.store.signature != kStoreSignature)
        reading.fault(kStoreSignaturePos, FaultKind::storeSignature, "Invalid ROM Store header");
    if (rom.card.numRAMBlocks > 1)
        reading.fault(kNumRamBlocksField, FaultKind::tooManyRamBlocks,
                      "Don't support cards with more than 1 RAM Block");
}

// The RAM block list; its first entry is read even when numRAMBlocks is 0.
void readRamBlocks(RomReading& reading) {
    Rom& rom = reading.rom;
    const uint32_t count = std::max<uint32_t>(rom.card.numRAMBlocks, 1);
    rom.ramBlockList = rom.place(rom.card.blockListOffset, uint64_t(count) * kRamBlockEntrySize);
    if (!readRamBlockList(rom.bytes, rom.romBlockOffset, rom.card.blockListOffset, count, rom.ramBlocks))
        reading.fault(kBlockListField, FaultKind::ramBlockListOutside, "RAM block list lies outside the image");
}

// The token area runs from readOnlyParmsOffset to the image's end. An area
// in front of the card header (a big ROM whose read-only area precedes it)
// counts as none.
void placeTokenArea(RomReading& reading) {
    Rom& rom = reading.rom;
    const CardOffset area = rom.card.readOnlyParmsOffset;
    if (area == 0 || area <= rom.placement.cardHdrOffset) return;
    const uint64_t imageEnd = uint64_t(rom.romBlockOffset) + reading.size();
    if (area > imageEnd) {
        reading.fault(kReadOnlyParmsField, FaultKind::tokenAreaOutside, "ROM token area lies outside the image");
        return;
    }
    TokenFacts& tokens = rom.tokens;
    tokens.present = true;
    tokens.size = uint32_t(imageEnd - area);
    tokens.start = rom.place(area, tokens.size);
    tokens.recordsRead = (rom.card.hdrVersion >= 2 || reading.scope.tokensAtAnyVersion) && tokens.size != 0;
}

// The token area where the run places it, whatever the card header says.
void placeTokenAreaAsGiven(RomReading& reading, const TokenPlacement& given) {
    Rom& rom = reading.rom;
    if (given.size == 0) return;
    TokenFacts& tokens = rom.tokens;
    tokens.present = true;
    tokens.start = rom.place(given.offset, 1);
    if (!tokens.start.inside) return;
    tokens.size = uint32_t(std::min<uint64_t>(given.size, reading.size() - tokens.start.pos));
    tokens.recordsRead = rom.card.hdrVersion >= 2;
}

// A record taken as a token: the table holds 31, and records must end with
// a terminator inside the area.
void takeRecord(RomReading& reading, const TokenRecord& record, uint64_t pos) {
    TokenFacts& tokens = reading.rom.tokens;
    if (record.kind != TokenRecord::noType && tokens.tokens.size() == size_t(TokenTable::kCapacity))
        reading.fault(pos, FaultKind::tooManyTokens, "Too many ROM Tokens");
    if (record.kind != TokenRecord::record) {
        reading.fault(pos, FaultKind::tokenNoEndMarker, "ROM Token area has no end marker before the end of the image");
        return;
    }
    Token token{record.type, record.length, uint32_t(pos), uint32_t(record.data), uint32_t(record.next), 0};
    token.valuePos = token.dataPos;
    token.valueLength = token.length;
    if (record.length == kTokenAddressSize) token.address = load32(reading.bytes() + record.data);
    tokens.tokens.push_back(token);
}

// The records from the area's start to their terminator, taken as tokens
// from header version 2 on. Every record moves on by at least six bytes, so
// the walk ends.
void readTokenRecords(RomReading& reading) {
    TokenFacts& tokens = reading.rom.tokens;
    if (!tokens.present || !tokens.start.inside) return;
    const uint64_t end = tokens.areaEnd();
    uint64_t pos = tokens.start.pos;
    for (;;) {
        const TokenRecord record = readTokenRecord(reading.bytes(), pos, end);
        tokens.end = record.kind;
        tokens.endPos = uint32_t(pos);
        if (record.kind == TokenRecord::terminator) break;
        if (tokens.recordsRead) takeRecord(reading, record, pos);
        if (record.kind != TokenRecord::record) return;
        pos = record.next;
    }
    const uint8_t* from = reading.bytes() + pos + kTokenTerminatorSize;
    const uint8_t* fill = std::find_if(from, reading.bytes() + end, [](uint8_t b) { return b != 0xFF; });
    tokens.fillEnd = uint32_t(fill - reading.bytes());
}

// Pointer data lies at the top of the area, behind the terminator: the
// first pointer token's at the image's very end, each further one's just
// below the one before; a value holds at most 0xFFFF bytes.
// True when some token is a pointer under card base `cardBase`.
bool findPointerTokens(RomReading& reading, uint32_t cardBase) {
    TokenFacts& tokens = reading.rom.tokens;
    const uint32_t recordsEnd = tokens.endPos + kTokenTerminatorSize;
    uint32_t top = uint32_t(reading.size());
    bool found = false;
    for (Token& token : tokens.tokens) {
        token.pointer = false;
        token.valuePos = token.dataPos;
        token.valueLength = token.length;
        if (token.length != kTokenAddressSize) continue;
        const uint32_t data = token.address - cardBase - reading.rom.romBlockOffset;
        if (data < recordsEnd || data > top || top - data > kMaxTokenValue) continue;
        token.pointer = found = true;
        token.valuePos = data;
        token.valueLength = top - data;
        top = data;
    }
    return found;
}

// The addresses of pointer tokens are made with the card base of the run
// that made them, which the image need not record: the placement's, else the
// usual one.
void findPointerTokens(RomReading& reading) {
    if (reading.rom.tokens.end != TokenRecord::terminator) return;
    if (!findPointerTokens(reading, reading.rom.placement.cardBase)) findPointerTokens(reading, kUsualCardBase);
}

}  // namespace

void RomReading::fault(uint64_t pos, FaultKind kind, const char* format, ...) {
    // Written straight into the buffer of texts, then cut to its length.
    constexpr size_t kLongest = 320;
    std::string& texts = rom.faultTexts;
    const size_t at = texts.size();
    texts.resize(at + kLongest);
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(texts.data() + at, kLongest, format, args);
    va_end(args);
    const size_t length = std::min(size_t(std::max(written, 0)), kLongest - 1);
    texts.resize(at + length);
    rom.faults.push_back({offsetOf(pos), kind, uint32_t(at), uint32_t(length)});
}

Rom readRom(std::span<const uint8_t> image, ReadScope scope) {
    Rom rom;
    rom.bytes = image;
    RomReading reading{rom, scope, std::nullopt};
    if (image.size() < kHeadersSize) {
        reading.fault(0, FaultKind::imageTooSmall, "File too small to be a ROM image");
        return rom;
    }
    rom.headersRead = true;
    readHeaders(reading);
    readRamBlocks(reading);
    if (scope.tokenArea)
        placeTokenAreaAsGiven(reading, *scope.tokenArea);
    else
        placeTokenArea(reading);
    readTokenRecords(reading);
    findPointerTokens(reading);
    const uint32_t checksumBytes = rom.card.checksumBytes;
    if (scope.checksum && checksumBytes >= kChecksumRangeMin && checksumBytes <= image.size())
        reading.checksum.emplace(image.data(), checksumBytes);
    if (scope.heapsAndDatabases) readHeaps(reading);
    if (reading.checksum) rom.checksum = reading.checksum->value();
    if (scope.heapsAndDatabases) readDatabases(reading);
    return rom;
}

bool readRamBlockList(std::span<const uint8_t> image, uint32_t romBlockOffset, CardOffset listOffset,
                      uint32_t count, std::vector<RamBlock>& blocks) {
    const uint32_t pos = imagePtr(romBlockOffset, listOffset);
    if (!contains(image.size(), pos, uint64_t(count) * kRamBlockEntrySize)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* entry = image.data() + pos + i * kRamBlockEntrySize;
        blocks.push_back({load32(entry), load32(entry + kRamBlockSizeField)});
    }
    return true;
}

const Fault* Rom::refusal() const {
    for (const Fault& fault : faults)
        if (refusesLoad(fault.kind)) return &fault;
    return nullptr;
}

std::span<const uint8_t> Rom::range(uint64_t pos, uint64_t length) const {
    if (!contains(bytes.size(), pos, length)) return {};
    return bytes.subspan(size_t(pos), size_t(length));
}

std::span<const Entry> Rom::entriesOf(const RecordList& list) const {
    if (list.directory) return {};
    return std::span<const Entry>(entries).subspan(list.firstEntry, list.count);
}

std::span<const DirectoryEntry> Rom::directoryEntriesOf(const RecordList& list) const {
    if (!list.directory) return {};
    return std::span<const DirectoryEntry>(directoryEntries).subspan(list.firstEntry, list.count);
}

RecordList Rom::listAt(CardOffset offset) const {
    RecordList list;
    list.header = place(offset, kRecordListHeaderSize);
    if (!list.header.inside) return list;
    if (const auto known = listIndex.find(list.header.pos); known != listIndex.end()) return lists[known->second];
    const uint8_t* header = bytes.data() + list.header.pos;
    list.count = load16(header + kListCountField);
    list.entriesPos = list.header.pos + kRecordListHeaderSize;
    list.next = load32(header + kNextListField);
    return list;
}

CardOffset Rom::idAt(const RecordList& list, uint32_t i, uint32_t entrySize) const {
    if (i < list.count && list.entrySize == entrySize)
        return list.directory ? directoryEntries[list.firstEntry + i].databaseID : entries[list.firstEntry + i].dataID;
    const uint64_t pos = list.entriesPos + uint64_t(i) * entrySize + dataIDField(entrySize == kResourceEntrySize);
    if (!contains(bytes.size(), pos, sizeof(CardOffset))) return 0;
    return load32(bytes.data() + pos);
}

// The chunk header lies in front of the data; the length is its size less
// the header and the sizeAdjust in the low bits of byte 0. A damaged header
// may give a size below 8: the length then wraps to one no image holds.
Block Rom::block(CardOffset dataID) const {
    Block block;
    block.data = place(dataID);
    if (block.data.pos < kChunkHeaderSize || block.data.pos > bytes.size()) {
        block.data.inside = false;
        return block;
    }
    const uint32_t chunk = block.data.pos - kChunkHeaderSize;
    block.length = (load32(bytes.data() + chunk) & kChunkSizeMask) - kChunkHeaderSize - (bytes[chunk] & 0x0F);
    block.fault = contains(bytes.size(), block.data.pos, block.length) ? Block::none : Block::lengthPastImage;
    return block;
}

std::span<const uint8_t> Rom::bytesOf(const Block& block) const {
    if (block.fault != Block::none) return {};
    return range(block.data.pos, block.length);
}
