// The card header and ROM store header: templates and byte-order conversion.
#include <cstring>

#include "image/image.h"

namespace {

// Builds the default headers and moves headers between host-order structs and big-endian image
// bytes. Both directions share one swap routine per header, which addresses fields by byte offset.
// Storing swaps a private copy, so the caller's template stays in host order; loading copies the
// bytes first and then swaps them where they land.
uint8_t* bytesOf(void* record) { return static_cast<uint8_t*>(record); }

void swap32Run(uint8_t* base, size_t from, size_t count) {
    for (size_t i = 0; i < count; ++i) swap32(base + from + 4 * i);
}

}  // namespace

CardHeader defaultCardHeader() {
    CardHeader h;
    // Zeroes every field not set below, and pads both names with zeros to their full 32 bytes.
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

void swapCardHeader(CardHeader& header) {
    uint8_t* p = bytesOf(&header);
    swap32Run(p, 0x00, 3);
    swap16(p + 0x0C);
    swap16(p + 0x0E);
    swap16(p + 0x50);
    swap32(p + 0x52);
    swap16(p + 0x56);
    swap32Run(p, 0x58, 6);
    swap16(p + 0x70);
    // Six words from 0x72 end at 0x8A, where romVersionString starts; text and reserved bytes have
    // no byte order and are skipped.
    swap32Run(p, 0x72, 6);
    swap32(p + 0xAA);
    swap32(p + 0xFC);
}

void swapStoreHeader(RomStoreHeader& header) {
    uint8_t* p = bytesOf(&header);
    swap32(p + 0x00);
    swap16(p + 0x04);
    swap16(p + 0x06);
    // Nine words cover 0x28 to 0x4B: creationDate through databaseDirID, then the three reserved
    // words.
    swap32Run(p, 0x28, 9);
    swap32(p + 0x56);
    swap32(p + 0x5A);
    swap16(p + 0x5E);
    swap16(p + 0x60);
    swap32(p + 0xF8);
    swap32(p + 0xFC);
}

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

void getCardHeader(const uint8_t* src, CardHeader& header) {
    std::memcpy(&header, src, sizeof header);
    swapCardHeader(header);
}

void getStoreHeader(const uint8_t* src, RomStoreHeader& header) {
    std::memcpy(&header, src, sizeof header);
    swapStoreHeader(header);
}

bool setTextField(char (&field)[32], const char* word) {
    size_t n = std::strlen(word);
    // A 31-character word fits with its zero; 32 characters are refused before the field is
    // touched.
    if (n >= sizeof field) return false;
    std::memset(field, 0, sizeof field);
    std::memcpy(field, word, n);
    return true;
}

size_t textFieldLength(const uint8_t* field) {
    constexpr size_t kFieldSize = 32;
    const void* zero = std::memchr(field, 0, kFieldSize);
    // A field filled to the last byte has no terminator and counts as 32.
    return zero ? size_t(static_cast<const uint8_t*>(zero) - field) : kFieldSize;
}
