// Big-endian values at any byte position, the checked range test every
// reader of untrusted bytes uses, and the two value types of the format.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

// An unsigned 32-bit offset from the card base: every pointer stored inside
// an image, except four header fields that hold image offsets.
using CardOffset = uint32_t;
// Four characters packed into 32 bits, the first one most significant.
using FourCharCode = uint32_t;

constexpr FourCharCode fourCC(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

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
