// The card header and ROM store header: templates, byte-order conversion and
// the placement of an image that a card header implies.
#include <cstring>

#include "format/headers.h"

namespace {

uint8_t* bytesOf(void* record) { return static_cast<uint8_t*>(record); }

// Swaps count adjacent 4-byte fields in place, starting at byte offset from. The fields must
// follow each other without a gap or a field of another size.
void swap32Run(uint8_t* base, size_t from, size_t count) {
    for (size_t i = 0; i < count; ++i) swap32(base + from + 4 * i);
}

}  // namespace

CardHeader defaultCardHeader() {
    CardHeader h;
    // Every field not set below stays zero, and so do the bytes behind the text that strcpy puts
    // into name and manuf.
    std::memset(&h, 0, sizeof h);
    h.initStack = 0x00003000;
    h.signature = kCardSignature;
    h.hdrVersion = 5;
    h.flags = 0x0020;
    std::strcpy(h.name, "VornCard");
    std::strcpy(h.manuf, "Vorn Computing");
    h.version = 1;
    h.bigROMOffset = 0x10C08000;
    return h;
}

RomStoreHeader defaultStoreHeader() {
    RomStoreHeader h;
    std::memset(&h, 0, sizeof h);
    h.signature = kStoreSignature;
    h.version = 1;
    std::strcpy(h.name, "ROM Store");
    h.localeCountry = 23;
    return h;
}

// Converts in place, in either direction: a second call undoes the first, so putCardHeader and
// getCardHeader share it. Text fields are bytes and stay as they are. A new multi-byte field needs
// its own swap here, or it is stored in the wrong order.
void swapCardHeader(CardHeader& header) {
    uint8_t* p = bytesOf(&header);
    swap32Run(p, offsetof(CardHeader, initStack), 3);  // initStack, resetVector, signature
    swap16(p + offsetof(CardHeader, hdrVersion));
    swap16(p + offsetof(CardHeader, flags));
    swap16(p + offsetof(CardHeader, version));
    swap32(p + offsetof(CardHeader, creationDate));
    swap16(p + offsetof(CardHeader, numRAMBlocks));
    // The run ends at checksumValue because that field has 2 bytes; a 4-byte swap across it would
    // mix it with its neighbour.
    swap32Run(p, offsetof(CardHeader, blockListOffset), 6);  // blockListOffset .. checksumBytes
    swap16(p + offsetof(CardHeader, checksumValue));
    swap32Run(p, offsetof(CardHeader, readWriteWorkingOffset), 6);  // .. romVersion
    swap32(p + offsetof(CardHeader, halCodeOffset2));
    swap32(p + offsetof(CardHeader, testFixture));
}

void swapStoreHeader(RomStoreHeader& header) {
    uint8_t* p = bytesOf(&header);
    swap32(p + offsetof(RomStoreHeader, signature));
    swap16(p + offsetof(RomStoreHeader, version));
    swap16(p + offsetof(RomStoreHeader, flags));
    swap32Run(p, offsetof(RomStoreHeader, creationDate), 9);  // creationDate .. reserved1
    swap32(p + offsetof(RomStoreHeader, splashScreenPtr));
    swap32(p + offsetof(RomStoreHeader, hardResetScreenPtr));
    swap16(p + offsetof(RomStoreHeader, localeLanguage));
    swap16(p + offsetof(RomStoreHeader, localeCountry));
    swap32(p + offsetof(RomStoreHeader, initCodeOffset3));
    swap32(p + offsetof(RomStoreHeader, reserved4));
}

// Swaps a copy, so the caller's header keeps its host order. dest needs room for a whole
// CardHeader but no alignment.
void putCardHeader(uint8_t* dest, const CardHeader& header) {
    CardHeader copy = header;
    swapCardHeader(copy);
    std::memcpy(dest, &copy, sizeof copy);
}

void putStoreHeader(uint8_t* dest, const RomStoreHeader& header) {
    RomStoreHeader copy = header;
    swapStoreHeader(copy);
    std::memcpy(dest, &copy, sizeof copy);
}

// Checks nothing: src must hold a whole header, and its signature and version are taken as they
// come.
void getCardHeader(const uint8_t* src, CardHeader& header) {
    std::memcpy(&header, src, sizeof header);
    swapCardHeader(header);
}

void getStoreHeader(const uint8_t* src, RomStoreHeader& header) {
    std::memcpy(&header, src, sizeof header);
    swapStoreHeader(header);
}

// Takes at most 31 bytes, so a terminating zero always remains; a word of 32 is refused and the
// field keeps its old text. Clearing first removes the tail of a longer former text.
bool setTextField(char (&field)[32], const char* word) {
    size_t n = std::strlen(word);
    if (n >= sizeof field) return false;
    std::memset(field, 0, sizeof field);
    std::memcpy(field, word, n);
    return true;
}

// A field filled to its last byte has no terminating zero and gives 32, so strlen would not do
// here.
size_t textFieldLength(const uint8_t* field) {
    constexpr size_t kFieldSize = 32;
    const void* zero = std::memchr(field, 0, kFieldSize);
    return zero ? size_t(static_cast<const uint8_t*>(zero) - field) : kFieldSize;
}

// A new image's RAM block list lies at image offset 0x200 and its card header
// starts a 4096-byte page, so the list's page is the card header's.
CardPlacement placementOf(const CardHeader& card) {
    constexpr uint32_t kPageMask = 0xFFFFF000;
    CardPlacement placement;
    placement.cardHdrOffset = card.blockListOffset & kPageMask;
    // The reset vector is an address in the card's header page, so its page less the header's
    // offset gives the base: 0x10008ABC with a block list at 0x8200 gives 0x10008000 - 0x8000 =
    // 0x10000000. Without a vector, the top four bits of the header offset decide.
    if (card.resetVector != 0)
        placement.cardBase = (card.resetVector & kPageMask) - placement.cardHdrOffset;
    else if ((placement.cardHdrOffset & 0xF0000000) == 0)
        placement.cardBase = 0x10000000;
    else
        placement.cardBase = 0;
    return placement;
}

// Reads the head in its stored byte order, before any swap. The caller must supply bytes up to the
// end of the store signature; the file readers call it only when the file holds headLength bytes.
bool isImageHead(const uint8_t* head) {
    const uint16_t version = load16(head + kHdrVersionPos);
    return load32(head + kCardSignaturePos) == kCardSignature && version >= kMinHdrVersion &&
           version <= kMaxHdrVersion && load32(head + kStoreSignaturePos) == kStoreSignature;
}
