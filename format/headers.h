// The two 256-byte image headers: the card header and the ROM store header,
// their layouts, template values and byte-order conversion.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/bytes.h"

// Both are packed: several 32-bit fields start at odd or unaligned offsets.
// Inside the image they are big-endian; the templates in the settings record
// are in host order. A header is always converted whole, in place, by its one
// swap routine, which serves both directions.

// CardHeader, image offset 0:
//   OFFSET SIZE FIELD                    OFFSET SIZE FIELD
//   0x00   4    initStack/romBootOffset  0x64   4    readOnlyParmsOffset
//   0x04   4    resetVector              0x68   4    bigROMOffset
//   0x08   4    signature 0xFEEDBEEF     0x6C   4    checksumBytes
//   0x0C   2    hdrVersion               0x70   2    checksumValue
//   0x0E   2    flags                    0x72   4    readWriteWorkingOffset
//   0x10   32   name                     0x76   4    readWriteWorkingSize
//   0x30   32   manuf                    0x7A   4    halCodeOffset
//   0x50   2    version                  0x7E   4    companyID
//   0x52   4    creationDate             0x82   4    halID
//   0x56   2    numRAMBlocks             0x86   4    romVersion
//   0x58   4    blockListOffset          0x8A   32   romVersionString
//   0x5C   4    readWriteParmsOffset     0xAA   4    halCodeOffset2
//   0x60   4    readWriteParmsSize       0xAE   78   reserved
//                                        0xFC   4    testFixture
struct __attribute__((packed)) CardHeader {
    uint32_t initStack;  // romBootOffset from hdrVersion 4 on
    uint32_t resetVector;
    uint32_t signature;
    uint16_t hdrVersion;
    uint16_t flags;
    char name[32];
    char manuf[32];
    uint16_t version;
    uint32_t creationDate;
    uint16_t numRAMBlocks;
    uint32_t blockListOffset;
    uint32_t readWriteParmsOffset;
    uint32_t readWriteParmsSize;
    uint32_t readOnlyParmsOffset;
    uint32_t bigROMOffset;
    uint32_t checksumBytes;
    uint16_t checksumValue;
    uint32_t readWriteWorkingOffset;
    uint32_t readWriteWorkingSize;
    uint32_t halCodeOffset;
    uint32_t companyID;
    uint32_t halID;
    uint32_t romVersion;
    char romVersionString[32];
    uint32_t halCodeOffset2;
    uint8_t reserved[78];
    uint32_t testFixture;
};
static_assert(sizeof(CardHeader) == 256);
// The header versions there are; the layout is the same for all of them.
constexpr int kMinHdrVersion = 1, kMaxHdrVersion = 5;
static_assert(offsetof(CardHeader, signature) == 0x08);
static_assert(offsetof(CardHeader, hdrVersion) == 0x0C);
static_assert(offsetof(CardHeader, version) == 0x50);
static_assert(offsetof(CardHeader, creationDate) == 0x52);
static_assert(offsetof(CardHeader, numRAMBlocks) == 0x56);
static_assert(offsetof(CardHeader, blockListOffset) == 0x58);
static_assert(offsetof(CardHeader, blockListOffset) + 6 * 4 == offsetof(CardHeader, checksumValue));
static_assert(offsetof(CardHeader, checksumValue) == 0x70);
static_assert(offsetof(CardHeader, readWriteWorkingOffset) == 0x72);
static_assert(offsetof(CardHeader, readWriteWorkingSize) == 0x76);
static_assert(offsetof(CardHeader, halCodeOffset) == 0x7A);
static_assert(offsetof(CardHeader, companyID) == 0x7E);
static_assert(offsetof(CardHeader, halID) == 0x82);
static_assert(offsetof(CardHeader, romVersion) == 0x86);
static_assert(offsetof(CardHeader, romVersionString) == 0x8A);
static_assert(offsetof(CardHeader, readWriteWorkingOffset) + 6 * 4 == offsetof(CardHeader, romVersionString));
static_assert(offsetof(CardHeader, halCodeOffset2) == 0xAA);
static_assert(offsetof(CardHeader, testFixture) == 0xFC);

// RomStoreHeader, image offset 256:
//   OFFSET SIZE FIELD               OFFSET SIZE FIELD
//   0x00   4    signature 0xFEEDFACE 0x40  12   three reserved u32
//   0x04   2    version             0x4C   10   reserved bytes
//   0x06   2    flags               0x56   4    splashScreenPtr
//   0x08   32   name                0x5A   4    hardResetScreenPtr
//   0x28   4    creationDate        0x5E   2    localeLanguage
//   0x2C   4    backupDate          0x60   2    localeCountry
//   0x30   4    heapListOffset      0x62   150  reserved bytes
//   0x34   4    initCodeOffset1     0xF8   4    initCodeOffset3
//   0x38   4    initCodeOffset2     0xFC   4    reserved u32
//   0x3C   4    databaseDirID
struct __attribute__((packed)) RomStoreHeader {
    uint32_t signature;
    uint16_t version;
    uint16_t flags;
    char name[32];
    uint32_t creationDate;
    uint32_t backupDate;
    uint32_t heapListOffset;
    uint32_t initCodeOffset1;
    uint32_t initCodeOffset2;
    uint32_t databaseDirID;
    uint32_t reserved1[3];
    uint8_t reserved2[10];
    uint32_t splashScreenPtr;
    uint32_t hardResetScreenPtr;
    uint16_t localeLanguage;
    uint16_t localeCountry;
    uint8_t reserved3[150];
    uint32_t initCodeOffset3;
    uint32_t reserved4;
};
static_assert(sizeof(RomStoreHeader) == 256);
static_assert(offsetof(RomStoreHeader, creationDate) == 0x28);
static_assert(offsetof(RomStoreHeader, databaseDirID) == 0x3C);
static_assert(offsetof(RomStoreHeader, splashScreenPtr) == 0x56);
static_assert(offsetof(RomStoreHeader, hardResetScreenPtr) == 0x5A);
static_assert(offsetof(RomStoreHeader, localeLanguage) == 0x5E);
static_assert(offsetof(RomStoreHeader, localeCountry) == 0x60);
static_assert(offsetof(RomStoreHeader, initCodeOffset3) == 0xF8);

static_assert(offsetof(RomStoreHeader, reserved1) == 0x40);
static_assert(offsetof(RomStoreHeader, reserved4) == 0xFC);

constexpr uint32_t kCardSignature = 0xFEEDBEEF;
constexpr uint32_t kStoreSignature = 0xFEEDFACE;
constexpr uint32_t kCardHeaderSize = 256;
constexpr uint32_t kHeadersSize = 512;
// Image offsets of the card header fields that a loaded image is checked by
// before its headers are taken, and of the stored checksum.
constexpr uint32_t kCardSignaturePos = offsetof(CardHeader, signature);
constexpr uint32_t kHdrVersionPos = offsetof(CardHeader, hdrVersion);
constexpr uint32_t kChecksumValuePos = offsetof(CardHeader, checksumValue);
// The least checksumBytes: the checksum range always covers its own field.
constexpr uint32_t kChecksumRangeMin = kChecksumValuePos + 2;  // 0x72
constexpr uint32_t kStoreSignaturePos = kCardHeaderSize + offsetof(RomStoreHeader, signature);

// The lists the headers name. The RAM block list (at blockListOffset) holds
// numRAMBlocks entries of 4 bytes offset and 4 bytes size; the heap list (at
// heapListOffset) a 2-byte count and that many 4-byte heap CardOffsets.
constexpr uint32_t kRamBlockEntrySize = 8, kRamBlockSizeField = 4;
constexpr uint32_t kHeapListCountSize = 2, kHeapListEntrySize = 4;

// The fixed layout of a new image, in front of its heap:
//   IMAGE OFFSET SIZE FIELD
//   0x000        256  card header
//   0x100        256  ROM store header
//   0x200        8    RAM block list, one entry (written even without a RAM block)
//   0x208        6    heap list: the count 1 and the heap's CardOffset
//   0x20E        4    zero
//   0x212        rest ROM heap, then the token area when it takes the block's end
constexpr uint32_t kBlockListPos = 0x200;
constexpr uint32_t kHeapListPos = 0x208;
constexpr uint32_t kHeapPos = 0x212;
static_assert(kBlockListPos == kHeadersSize);
static_assert(kHeapListPos == kBlockListPos + kRamBlockEntrySize);
static_assert(kHeapPos == kHeapListPos + kHeapListCountSize + kHeapListEntrySize + 4);

// Where an image's card header places the image, by the loader's rules: the
// CardOffset of the card header (the start of the 4096-byte page that holds
// the RAM block list) and the card base, from the reset vector.
struct CardPlacement {
    uint32_t cardHdrOffset = 0;
    uint32_t cardBase = 0;
};
CardPlacement placementOf(const CardHeader& card);

// The header templates as a new run starts with them.
CardHeader defaultCardHeader();
RomStoreHeader defaultStoreHeader();

void swapCardHeader(CardHeader& header);
void swapStoreHeader(RomStoreHeader& header);

// Copy a host-order template into the image at `dest` (256 bytes) and convert
// the copy to big-endian; and the reverse, image bytes into a template.
void putCardHeader(uint8_t* dest, const CardHeader& header);
void putStoreHeader(uint8_t* dest, const RomStoreHeader& header);
void getCardHeader(const uint8_t* src, CardHeader& header);
void getStoreHeader(const uint8_t* src, RomStoreHeader& header);

// Copy `word` into a 32-byte text field, cleared first. Returns false when the
// word does not fit with its terminating zero (nothing is copied then).
bool setTextField(char (&field)[32], const char* word);
// Length of a 32-byte text field up to its first zero byte, at most 32; the
// field given by its first byte, or as a header member.
size_t textFieldLength(const uint8_t* field);
inline size_t textFieldLength(const char (&field)[32]) {
    return textFieldLength(reinterpret_cast<const uint8_t*>(field));
}

// True when the first kHeadersSize bytes of a file carry both headers'
// signatures and a header version the tool reads: the file may be an image.
bool isImageHead(const uint8_t* head);
