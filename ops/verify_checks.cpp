// The table of verify's checks: each kind of judgement with its stable
// identifier and the rule it holds an image to.
#include <array>
#include <cstddef>

#include "ops/verify.h"

namespace {

using enum VerifyCheck;

// Each row ties an enumerator to the identifier that scripts match on and to its rule, and the
// row's position is the enumerator's value. The enumeration gives no explicit values, so it counts
// from 0: imageTooSmall is row 0, heapFlags row 10. A new check therefore needs its enumerator and
// its row at the same position. Moving both together is harmless to scripts, since they see the
// identifier and not the number.
constexpr VerifyCheckSpec kVerifyChecks[] = {
    {imageTooSmall, "image-too-small", "the image holds the card and ROM store headers"},
    {cardSignature, "card-signature", "the card header's signature is 0xFEEDBEEF"},
    {headerVersion, "header-version", "hdrVersion is 1 to 5"},
    {ramBlockListOutside, "ram-block-list-outside", "the RAM block list lies inside the image"},
    {tokenAreaOutside, "token-area-outside", "the token area lies inside the image"},
    {checksumRange, "checksum-range", "checksumBytes is 0 or between 0x72 and the image size"},
    {checksumValue, "checksum-value", "checksumValue is the checksum of the first checksumBytes bytes"},
    {storeSignature, "store-signature", "the ROM store header's signature is 0xFEEDFACE"},
    {heapListOutside, "heap-list-outside", "the heap list lies inside the image"},
    {heapOutside, "heap-outside", "every heap of the heap list lies inside the image"},
    {heapFlags, "heap-flags", "heapFlags are 0x4001"},
    {heapTooSmall, "heap-too-small", "heapSize is at least the size of an empty heap"},
    {heapPastImageEnd, "heap-past-image-end", "a heap ends inside the image"},
    {heapTerminator, "heap-terminator", "a heap ends in its terminator, 4 zero bytes"},
    {heapNoFreeChunk, "heap-no-free-chunk", "a heap has a free chunk"},
    {heapFirstFree, "heap-first-free", "firstFree names the heap's free chunk"},
    {overlap, "overlap", "no two of the headers, lists, heaps and token area share a byte"},
    {chunkMark, "chunk-mark", "a chunk header's byte 0 is a sizeAdjust of 0 or 1, or the free mark 0x80"},
    {chunkOddSize, "chunk-odd-size", "a chunk in use has an even size"},
    {chunkOwnerMark, "chunk-owner-mark", "a chunk header's byte 4 is 0xF1 or 0xF2"},
    {chunkLowBytes, "chunk-low-bytes", "a chunk header's bytes 5 to 7 are zero"},
    {chunkHeaderCut, "chunk-header-cut", "a chunk header ends before the heap terminator"},
    {chunkTooSmall, "chunk-too-small", "chunkSize is at least 8, the size of a chunk header"},
    {chunkPastTerminator, "chunk-past-terminator", "a chunk ends at or before the heap terminator"},
    {chunkNoDataByte, "chunk-no-data-byte", "a chunk with a sizeAdjust of 1 has a data byte"},
    {chunkPadByte, "chunk-pad-byte", "the pad byte of a chunk with a sizeAdjust of 1 is zero"},
    {freeChunkSecond, "free-chunk-second", "a heap has one free chunk"},
    {freeChunkTerminatorOffset, "free-chunk-terminator-offset", "terminatorOffset names the heap terminator"},
    {freeChunkWritten, "free-chunk-written", "every data byte of the free chunk is zero"},
    {nameInNoChunk, "name-in-no-chunk", "a field that names a block names a place in a chunk in use"},
    {nameInFreeChunk, "name-in-free-chunk", "a field that names a block does not name the free chunk"},
    {nameNotDataStart, "name-not-data-start", "a field that names a block names the start of a chunk's data"},
    {nameWrongOwner, "name-wrong-owner", "a named chunk has the owner its block takes (1 headers, 2 data)"},
    {nameTwice, "name-twice", "no two fields name the same chunk"},
    {listChunkSize, "list-chunk-size", "a first list's chunk holds exactly its header and entries"},
    {listPastChunkData, "list-past-chunk-data", "a list's entries end inside its chunk's data"},
    {chainLoop, "chain-loop", "a chain of lists reaches no list twice"},
    {chainOutside, "chain-outside", "every list of a chain lies inside the image"},
    {databaseOutside, "database-outside", "a directory entry names a database header inside the image"},
    {databaseNameTwice, "database-name-twice", "no two databases have one name"},
    {directoryOrder, "directory-order", "the directory lists databases by type, creator and descending version"},
    {unnamedChunk, "unnamed-chunk", "every chunk in use is named by some field"},
    {tokenPadByte, "token-pad-byte", "the pad byte behind a token's data is 0xFF"},
    {tokenTerminator, "token-terminator", "the token records end in the terminator FF FF FF FF"},
    {tokenAddress, "token-address", "a pointer token names data behind the token records"},
};

// The table is in the order of the enumeration, so a check finds its row by
// its value.
constexpr bool inOrder() {
    // Compares each row's own enumerator with its index. If the row for headerVersion were left
    // out, index 2 would hold ramBlockListOutside, whose value is 3, and the result would be
    // false.
    for (size_t i = 0; i < std::size(kVerifyChecks); ++i)
        if (size_t(kVerifyChecks[i].check) != i) return false;
    // Reached also when rows are missing only at the end, since the rows that are there still
    // match; the length check below covers that case.
    return true;
}
// Evaluated at compile time, so a misplaced, repeated or skipped row stops the build rather than
// giving a problem the wrong identifier.
static_assert(inOrder());
// Values start at 0, so the last one plus 1 is the number of rows: tokenAddress is 44 and the
// table has 45. This relies on tokenAddress being the last enumerator; a check added behind it has
// to take its place here.
static_assert(std::size(kVerifyChecks) == size_t(tokenAddress) + 1);

}  // namespace

// The span views the table itself, which has static storage, so it stays valid for the whole run
// and nothing is copied.
std::span<const VerifyCheckSpec> verifyChecks() { return kVerifyChecks; }

// A direct index with no search and no range check: storeSignature is 7 and yields
// "store-signature". The argument must be one of the declared enumerators. The pointer is to a
// string literal, so callers may keep it and must not free it.
const char* checkId(VerifyCheck check) { return kVerifyChecks[size_t(check)].id; }
