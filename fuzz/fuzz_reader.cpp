// Fuzz harness: the reader and info, on an arbitrary image. Every fact the
// reader gives must lie inside the image (the sanitizers catch a read outside
// it), every index must name an element that exists, and a fault must name no
// file. The image is then loaded as the tool loads a file and reported on:
// info fails only with an error line, and its JSON document fails where the
// text report fails, with the same line, or is one document that begins with
// its header members and (for one input in eight) reads back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include <string>

#include "documents.h"
#include "format/diagnostics.h"
#include "format/image.h"
#include "format/reader.h"
#include "image_steps.h"
#include "format/json_writer.h"
#include "ops/operations.h"
#include "ops/settings.h"
#include "scratch.h"

namespace {

// The share of inputs whose document is read back: one in kDocumentWays, by
// the input's bytes. Reading it back costs more than the work it describes;
// every document is still written and must end as the text report ends.
constexpr unsigned kDocumentWays = 8;

void require(bool holds) {
    if (!holds) std::abort();
}

bool inside(const Rom& rom, uint64_t pos, uint64_t length) { return contains(rom.bytes.size(), pos, length); }

void checkHeaps(const Rom& rom) {
    for (const Heap& heap : rom.heaps) {
        require(inside(rom, heap.listEntryPos, kHeapListEntrySize));
        if (heap.state != HeapState::found) continue;
        require(inside(rom, heap.at.pos, heap.size) && heap.terminatorPos + kHeapTerminatorSize == heap.at.pos + heap.size);
        uint64_t next = heap.at.pos + kHeapHeaderSize;
        for (const Chunk& chunk : heap.chunks) {
            require(chunk.pos == next && chunk.size >= kChunkHeaderSize && chunk.end() <= heap.terminatorPos);
            next = chunk.end();
        }
        if (heap.walkEnd != WalkEnd::notWalked) require(heap.walkStop == next);
    }
}

void checkDatabases(const Rom& rom) {
    for (const RecordList& list : rom.lists) {
        require(inside(rom, list.header.pos, kRecordListHeaderSize));
        require(inside(rom, list.entriesPos, uint64_t(list.count) * list.entrySize));
        const size_t entries = list.directory ? rom.directoryEntriesOf(list).size() : rom.entriesOf(list).size();
        require(entries == list.count);
    }
    for (const DirectoryEntry& entry : rom.directoryEntries)
        require(entry.database < int32_t(rom.databases.size()) && inside(rom, entry.pos, kDirectoryEntrySize));
    for (const Database& database : rom.databases) {
        require(inside(rom, database.header.pos, kDatabaseHeaderSize));
        for (uint32_t list : database.records.lists) require(list < rom.lists.size());
        for (CardOffset id : {database.appInfoID, database.sortInfoID}) {
            const Block block = rom.block(id);
            require(block.fault != Block::none || rom.bytesOf(block).size() == block.length);
        }
    }
    for (const Entry& entry : rom.entries) {
        const Block block = rom.block(entry.dataID);
        require(block.fault != Block::none || inside(rom, block.data.pos, block.length));
    }
}

void checkTokens(const Rom& rom) {
    for (const Token& token : rom.tokens.tokens) require(inside(rom, token.dataPos, token.length));
    if (rom.tokens.end == TokenRecord::terminator) require(rom.tokens.fillEnd <= rom.bytes.size());
}

void checkInfo(const BuildRequest& loaded, const RomImage& image, bool readBack) {
    CollectedDiagnostics text;
    const int textStatus = printInfo(loaded, image, text);
    expectErrorLine(textStatus, text.collected, "info");
    // The document, written as the image is visited: nothing when it fails,
    // else exactly the library's dump of what it wrote.
    CollectedDiagnostics diag, written;
    JsonWriter json(written);
    const int status = writeInfoDocument(loaded, image, kImageFile, json, diag);
    json.finish();
    if (status != textStatus) invariantBroken("info's document and text report end differently", diag.collected);
    if (status != 0) {
        if (!written.collected.empty()) invariantBroken("a failed info document was written in part", written.collected);
        if (!text.collected.ends_with(diag.collected)) invariantBroken("info's document fails with another line");
        return;
    }
    // The header members come first, as written.
    const std::string header =
        "{\n  \"glimberJson\": " + std::to_string(kDocumentVersion) + ",\n  \"document\": \"info\",";
    if (!written.collected.starts_with(header))
        invariantBroken("info's document lacks its header members", written.collected);
    if (readBack && !readsBackAsWritten(written.collected))
        invariantBroken("info's document is not the library's dump of itself", written.collected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Rom rom = readRom(std::span<const uint8_t>(data, size));
    require(rom.headersRead == (size >= kHeadersSize));
    require(rom.headersRead || rom.refusal() != nullptr);
    for (const Fault& fault : rom.faults) {
        const std::string_view what = rom.what(fault);
        require(!what.empty() && what.find('\n') == std::string_view::npos);
    }
    checkHeaps(rom);
    checkDatabases(rom);
    checkTokens(rom);

    BuildRequest loaded;
    RomImage image;
    if (loadInput(data, size, loaded, image)) checkInfo(loaded, image, inputWay(data, size, kDocumentWays) == 0);
    return 0;
}
