// CRC-16 of polynomial 0x1021, most significant bit first (CRC-16/XMODEM):
// a slicing-by-16 table walk everywhere, and on x86-64 processors with a
// carry-less multiply a folding walk over long inputs, chosen at run time.
#include <algorithm>
#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define GLIMBER_CRC_FOLDING 1
#endif

#include "format/crc16.h"
#include "format/headers.h"

namespace {

constexpr int kSlices = 16;
using CrcTables = std::array<std::array<uint16_t, 256>, kSlices>;

// tables[0] is the plain byte table; tables[k][x] is the running value that
// byte x followed by k zero bytes leaves behind from a start of 0. The CRC is
// linear, so sixteen bytes fold into one value with one lookup each.
constexpr CrcTables makeTables() {
    CrcTables tables{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint16_t c = uint16_t(i << 8);
        for (int bit = 0; bit < 8; ++bit) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        tables[0][i] = c;
    }
    for (int k = 1; k < kSlices; ++k)
        for (uint32_t i = 0; i < 256; ++i) {
            const uint16_t prev = tables[k - 1][i];
            tables[k][i] = uint16_t(prev << 8 ^ tables[0][prev >> 8]);
        }
    return tables;
}

constexpr CrcTables kTables = makeTables();
static_assert(kTables[0][1] == 0x1021 && kTables[0][2] == 0x2042 && kTables[0][3] == 0x3063);

}  // namespace

uint16_t crc16Table(const uint8_t* data, size_t length, uint16_t seed) {
    const auto& t = kTables;
    uint32_t c = seed;
    // The running value folds into the first two bytes of each block. The
    // other fourteen lookups do not depend on it and are combined first, so
    // that only two lookups lie on the chain from one block to the next.
    for (; length >= kSlices; data += kSlices, length -= kSlices) {
        const uint32_t rest = (t[13][data[2]] ^ t[12][data[3]] ^ t[11][data[4]] ^ t[10][data[5]]) ^
                              (t[9][data[6]] ^ t[8][data[7]] ^ t[7][data[8]] ^ t[6][data[9]]) ^
                              (t[5][data[10]] ^ t[4][data[11]] ^ t[3][data[12]] ^ t[2][data[13]]) ^
                              (t[1][data[14]] ^ t[0][data[15]]);
        c = t[15][(c >> 8) ^ data[0]] ^ t[14][(c & 0xFF) ^ data[1]] ^ rest;
    }
    for (; length > 0; ++data, --length) c = ((c << 8) ^ t[0][((c >> 8) ^ *data) & 0xFF]) & 0xFFFF;
    return uint16_t(c);
}

namespace {

#ifdef GLIMBER_CRC_FOLDING

// x^n mod P for the generator P = x^16 + 0x1021: the factor by which a block
// that lies n bits ahead of the end is carried into the remainder.
constexpr uint64_t xPowerMod(int n) {
    uint32_t r = 1;
    for (int i = 0; i < n; ++i) {
        r <<= 1;
        if (r & 0x10000) r ^= 0x11021;
    }
    return r;
}

// The message as a polynomial, 128 bits at a time, first bit most
// significant. A 128-bit block A followed by n more bits contributes
// A * x^n, that is A_high * x^(n+64) + A_low * x^n; taken modulo P each
// factor has 16 bits, so two carry-less products of 64 by 16 bits (under 80
// bits) carry A forward without changing the remainder. Four blocks are
// carried side by side to keep the multiplier busy, then folded into one,
// whose 16 bytes the table walk finishes together with the tail.
#define GLIMBER_FOLDING_TARGET __attribute__((target("pclmul,ssse3")))

// Sixteen message bytes as a 128-bit polynomial, the first byte highest.
GLIMBER_FOLDING_TARGET inline __m128i load(const uint8_t* p) {
    const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// A carried forward by the distance whose two factors `by` holds.
GLIMBER_FOLDING_TARGET inline __m128i carry(__m128i a, __m128i by) {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, by, 0x11), _mm_clmulepi64_si128(a, by, 0x00));
}

GLIMBER_FOLDING_TARGET uint16_t crc16Folded(const uint8_t* data, size_t length, uint16_t seed) {
    const __m128i by512 = _mm_set_epi64x(int64_t(xPowerMod(512 + 64)), int64_t(xPowerMod(512)));
    const __m128i by128 = _mm_set_epi64x(int64_t(xPowerMod(128 + 64)), int64_t(xPowerMod(128)));

    // A seed is the same as a start of 0 with the seed added to the first
    // sixteen bits of the message.
    __m128i a0 = _mm_xor_si128(load(data), _mm_set_epi64x(int64_t(uint64_t(seed) << 48), 0));
    __m128i a1 = load(data + 16), a2 = load(data + 32), a3 = load(data + 48);
    data += 64;
    length -= 64;
    for (; length >= 64; data += 64, length -= 64) {
        a0 = _mm_xor_si128(carry(a0, by512), load(data));
        a1 = _mm_xor_si128(carry(a1, by512), load(data + 16));
        a2 = _mm_xor_si128(carry(a2, by512), load(data + 32));
        a3 = _mm_xor_si128(carry(a3, by512), load(data + 48));
    }
    a1 = _mm_xor_si128(carry(a0, by128), a1);
    a2 = _mm_xor_si128(carry(a1, by128), a2);
    __m128i r = _mm_xor_si128(carry(a2, by128), a3);
    for (; length >= 16; data += 16, length -= 16) r = _mm_xor_si128(carry(r, by128), load(data));

    uint8_t folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), r);
    std::reverse(folded, folded + sizeof folded);
    return crc16Table(data, length, crc16Table(folded, sizeof folded, 0));
}

bool canFold() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}

#endif

}  // namespace

uint16_t crc16(const uint8_t* data, size_t length, uint16_t seed) {
#ifdef GLIMBER_CRC_FOLDING
    // Below a few blocks the table walk is as fast and needs no setup.
    static const bool folding = canFold();
    if (folding && length >= 256) return crc16Folded(data, length, seed);
#endif
    return crc16Table(data, length, seed);
}

uint16_t imageChecksum(const uint8_t* image, uint32_t checksumBytes) {
    const uint16_t front = crc16(image, kChecksumValuePos, 0);
    return crc16(image + kChecksumRangeMin, checksumBytes - kChecksumRangeMin, front);
}
