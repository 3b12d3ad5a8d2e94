// The image format: big-endian byte helpers, the card header and ROM store
// header, the in-memory image with its card offsets, and whole-file reading.
// Depends on nothing but the standard library.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

// An unsigned 32-bit offset from the card base: every pointer stored inside
// an image, except four header fields that hold image offsets.
using CardOffset = uint32_t;
// Four characters packed into 32 bits, the first one most significant.
using FourCharCode = uint32_t;

constexpr FourCharCode fourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

// ---- Big-endian values at any byte position -------------------------------

inline uint16_t load16(const uint8_t* p) { return uint16_t(uint16_t(p[0]) << 8 | p[1]); }
inline uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void store16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
inline void store32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

// True when [offset, offset + length) lies inside a buffer of `size` bytes.
// Written so that no sum can overflow.
constexpr bool contains(uint64_t size, uint64_t offset, uint64_t length) {
    return offset <= size && length <= size - offset;
}

// Convert one 16- or 32-bit value in place between big-endian (image) order
// and host order. The value may lie at any byte address; applying a swap twice
// restores it. On a big-endian host both are no-ops.
inline void swap16(uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint8_t t = p[0];
        p[0] = p[1];
        p[1] = t;
    }
}
inline void swap32(uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint8_t t = p[0];
        p[0] = p[3];
        p[3] = t;
        t = p[1];
        p[1] = p[2];
        p[2] = t;
    }
}

// ---- The two 256-byte image headers ---------------------------------------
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
static_assert(offsetof(CardHeader, version) == 0x50);
static_assert(offsetof(CardHeader, creationDate) == 0x52);
static_assert(offsetof(CardHeader, numRAMBlocks) == 0x56);
static_assert(offsetof(CardHeader, blockListOffset) == 0x58);
static_assert(offsetof(CardHeader, checksumValue) == 0x70);
static_assert(offsetof(CardHeader, readWriteWorkingOffset) == 0x72);
static_assert(offsetof(CardHeader, readWriteWorkingSize) == 0x76);
static_assert(offsetof(CardHeader, halCodeOffset) == 0x7A);
static_assert(offsetof(CardHeader, companyID) == 0x7E);
static_assert(offsetof(CardHeader, halID) == 0x82);
static_assert(offsetof(CardHeader, romVersion) == 0x86);
static_assert(offsetof(CardHeader, romVersionString) == 0x8A);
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
static_assert(offsetof(RomStoreHeader, databaseDirID) == 0x3C);
static_assert(offsetof(RomStoreHeader, splashScreenPtr) == 0x56);
static_assert(offsetof(RomStoreHeader, hardResetScreenPtr) == 0x5A);
static_assert(offsetof(RomStoreHeader, localeLanguage) == 0x5E);
static_assert(offsetof(RomStoreHeader, localeCountry) == 0x60);
static_assert(offsetof(RomStoreHeader, initCodeOffset3) == 0xF8);

constexpr uint32_t kCardSignature = 0xFEEDBEEF;
constexpr uint32_t kStoreSignature = 0xFEEDFACE;
constexpr uint32_t kCardHeaderSize = 256;
constexpr uint32_t kHeadersSize = 512;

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

// ---- Large byte buffers ----------------------------------------------------

// A run's large bytes: the image, and every database file and image read
// whole. Where the system allows, a large buffer comes from fresh memory of
// its own in large pages, which the system hands out zeroed, so that it is
// never filled twice; elsewhere the bytes live on the heap. The bytes are
// the same either way. Files are read, not mapped: the bytes a run works on
// are a copy that no other writer of the file can change or cut short.
// Moving a buffer keeps its bytes where they are, so pointers into it stay
// valid. Every size change that needs memory reports failure by its result
// instead of throwing.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(const ByteBuffer& other);
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    // Takes a copy of plain bytes (gives an empty buffer when memory is short).
    ByteBuffer& operator=(const std::vector<uint8_t>& bytes);
    ~ByteBuffer();

    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t i) { return bytes_[i]; }
    const uint8_t& operator[](size_t i) const { return bytes_[i]; }
    uint8_t* begin() { return bytes_; }
    uint8_t* end() { return bytes_ + size_; }
    const uint8_t* begin() const { return bytes_; }
    const uint8_t* end() const { return bytes_ + size_; }

    // `count` bytes of `value`. Memory already held is reused when it is
    // large enough; new memory is zero to begin with, so zeros cost no fill.
    bool assign(size_t count, uint8_t value);
    bool assign(const uint8_t* first, const uint8_t* last);
    // Keeps the first bytes; bytes added are zero.
    bool resize(size_t count);
    // Makes the buffer `count` bytes longer without filling the new bytes,
    // for a caller that overwrites them at once: they hold what the memory
    // held (zeros when it is fresh). Returns where they start, or null with
    // the buffer unchanged when memory is short.
    uint8_t* extend(size_t count);
    // Room for `count` bytes without moving them again; the room is not
    // touched, so unused room costs no memory.
    bool reserve(size_t count) { return count <= capacity_ || reallocate(count, size_); }
    // Gives back the memory of whole large pages before `position`, for a
    // reader that will not look at those bytes again; they read as zero
    // afterwards. Does nothing where the buffer is not in pages of its own.
    void discardBelow(size_t position);
    // Size 0, memory kept for the next assign.
    void clear() { size_ = 0; }
    // Size 0, memory given back.
    void release();

private:
    bool reallocate(size_t capacity, size_t keep);

    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t mapped_ = 0;  // length of the system mapping that holds the bytes, 0 when on the heap
};

inline bool operator==(const ByteBuffer& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// ---- The image buffer and card offsets ------------------------------------

// The bytes of one ROM block, big-endian throughout; byte 0 is the first byte
// of the card header. Its CardOffset base is the setting romBlockOffset.
struct RomImage {
    ByteBuffer data;

    uint32_t length() const { return uint32_t(data.size()); }
    bool held() const { return !data.empty(); }
    void release() { data.release(); }
};

// Position in the image buffer of a CardOffset, and the reverse, both in
// unsigned 32-bit arithmetic. Neither checks anything.
inline uint32_t imagePtr(uint32_t romBlockOffset, CardOffset offset) { return offset - romBlockOffset; }
inline CardOffset cardOffsetOf(uint32_t romBlockOffset, uint32_t position) { return position + romBlockOffset; }

// The checked form: true, with the buffer position, when `length` bytes at
// CardOffset `offset` lie wholly inside the image.
inline bool imageRange(const RomImage& image, uint32_t romBlockOffset, CardOffset offset, uint32_t length,
                       uint32_t& position) {
    position = imagePtr(romBlockOffset, offset);
    return contains(image.data.size(), position, length);
}

// Reads a whole file into `out`, in the memory `out` already holds when it
// is large enough. On failure prints its message and a line end, leaves
// `out` empty and returns non-zero. An empty file reads as an empty buffer
// with status 0.
int readWholeFile(const char* path, ByteBuffer& out);
// The same, for small files held as plain bytes.
int readWholeFile(const char* path, std::vector<uint8_t>& out);
// Reads a whole file and appends its bytes to `out`, growing it
// geometrically, with the messages and statuses of readWholeFile. On failure
// `out` keeps its former bytes.
int appendWholeFile(const char* path, ByteBuffer& out);

// Writes the four bytes of `code` to standard output, most significant first,
// unchanged.
void printFourCharCode(FourCharCode code);
