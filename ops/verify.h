// Verify's findings as values: every kind of judgement it makes, named once
// in one table, and each problem it finds with its place, the database it
// concerns and the line the report prints for it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "format/image.h"
#include "format/reader.h"
#include "ops/operations.h"

// One kind of judgement: a rule of the image format that verify checks. The
// order is that of kVerifyChecks.
enum class VerifyCheck : uint8_t {
    imageTooSmall,
    cardSignature,
    headerVersion,
    ramBlockListOutside,
    tokenAreaOutside,
    checksumRange,
    checksumValue,
    storeSignature,
    heapListOutside,
    heapOutside,
    heapFlags,
    heapTooSmall,
    heapPastImageEnd,
    heapTerminator,
    heapNoFreeChunk,
    heapFirstFree,
    overlap,
    chunkMark,
    chunkOddSize,
    chunkOwnerMark,
    chunkLowBytes,
    chunkHeaderCut,
    chunkTooSmall,
    chunkPastTerminator,
    chunkNoDataByte,
    chunkPadByte,
    freeChunkSecond,
    freeChunkTerminatorOffset,
    freeChunkWritten,
    nameInNoChunk,
    nameInFreeChunk,
    nameNotDataStart,
    nameWrongOwner,
    nameTwice,
    listChunkSize,
    listPastChunkData,
    chainLoop,
    chainOutside,
    databaseOutside,
    databaseNameTwice,
    directoryOrder,
    unnamedChunk,
    tokenPadByte,
    tokenTerminator,
    tokenAddress,
};

// A check's stable identifier (lower case, words joined by "-"), which
// scripts match on and which never changes once published, and the rule it
// holds an image to, as the manual page states it.
struct VerifyCheckSpec {
    VerifyCheck check;
    const char* id;
    const char* rule;
};

// Every check, in the order of VerifyCheck. The JSON schema and the manual
// page list the same identifiers; tests hold them to this table.
std::span<const VerifyCheckSpec> verifyChecks();
const char* checkId(VerifyCheck check);

// One problem, where it lies and what the report says of it.
struct Problem {
    VerifyCheck check = VerifyCheck::imageTooSmall;
    CardOffset offset = 0;    // the place, as the report names it
    uint64_t fileOffset = 0;  // the same place as a position in the image file
    bool aboutDatabase = false;
    std::string database;     // the name field's bytes as they are, when aboutDatabase
    std::string what;         // the line's text after its place, not escaped
};

// The reader's facts of an image as verify judges them: all of them, with
// the image checksum taken in step with the walk of the heaps.
Rom readToVerify(std::span<const uint8_t> image);

// Judges every rule the image's facts can be checked against and appends
// each problem found to `problems`, in the order the report lists them.
// What was found before a failure (std::bad_alloc) stays.
void verifyRom(const Rom& rom, std::vector<Problem>& problems);

// The report's line for a problem: "<image>: <CardOffset>: <what>", its
// text escaped, without a line end, appended to `line`; `image` is the
// image's name escaped.
void appendProblemLine(std::string& line, const Problem& problem, std::string_view image);

// The problems of the image at `path` as its document ("verify"): whether it
// is sound, and each problem with its place, database, check and message.
Document verifyDocumentOf(const std::vector<Problem>& problems, const char* path);
