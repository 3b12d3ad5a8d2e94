// CRC-16 of polynomial 0x1021, most significant bit first (CRC-16/XMODEM):
// a slicing-by-16 table walk everywhere, and on x86-64 processors with a
// carry-less multiply a folding walk over long inputs, 16 bytes at a time,
// or 32 or 64 where the processor multiplies 256- or 512-bit vectors; chosen
// at run time.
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

// The 16-byte blocks from `data` folded into `r` (whose block lies just in
// front), then the last bytes and the folded block by the table walk.
GLIMBER_FOLDING_TARGET uint16_t finishFolding(__m128i r, const uint8_t* data, size_t length) {
    const __m128i by128 = _mm_set_epi64x(int64_t(xPowerMod(128 + 64)), int64_t(xPowerMod(128)));
    for (; length >= 16; data += 16, length -= 16) r = _mm_xor_si128(carry(r, by128), load(data));
    uint8_t folded[16];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), r);
    std::reverse(folded, folded + sizeof folded);
    return crc16Table(data, length, crc16Table(folded, sizeof folded, 0));
}

// A seed is the same as a start of 0 with the seed added to the first
// sixteen bits of the message.
GLIMBER_FOLDING_TARGET inline __m128i seedBlock(uint16_t seed) {
    return _mm_set_epi64x(int64_t(uint64_t(seed) << 48), 0);
}

// Needs at least 64 bytes.
GLIMBER_FOLDING_TARGET uint16_t crc16Folded(const uint8_t* data, size_t length, uint16_t seed) {
    const __m128i by512 = _mm_set_epi64x(int64_t(xPowerMod(512 + 64)), int64_t(xPowerMod(512)));
    const __m128i by128 = _mm_set_epi64x(int64_t(xPowerMod(128 + 64)), int64_t(xPowerMod(128)));

    __m128i a0 = _mm_xor_si128(load(data), seedBlock(seed));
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
    return finishFolding(_mm_xor_si128(carry(a2, by128), a3), data, length);
}

// The same folding over 512-bit vectors: each holds four 16-byte blocks side
// by side, each block carried by its own pair of factors (one multiply
// instruction does all four), and four vectors are carried at once, 256
// bytes a step. At the end the vectors fold into one, its four blocks into
// one, and the 16-byte walk finishes.
#define GLIMBER_WIDE_FOLDING_TARGET __attribute__((target("pclmul,ssse3,avx512f,avx512bw,vpclmulqdq")))

// The intrinsics that broadcast or extract a 128-bit lane are avoided: the
// headers of g++ 12 build them on an undefined value that -Wuninitialized
// reports.
GLIMBER_WIDE_FOLDING_TARGET inline __m512i everyLane(uint64_t high, uint64_t low) {
    return _mm512_set4_epi64(int64_t(high), int64_t(low), int64_t(high), int64_t(low));
}

GLIMBER_WIDE_FOLDING_TARGET inline __m512i loadWide(const uint8_t* p) {
    const __m512i reverse = everyLane(0x0001020304050607, 0x08090A0B0C0D0E0F);
    return _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse);
}

GLIMBER_WIDE_FOLDING_TARGET inline __m512i carryWide(__m512i a, __m512i by) {
    return _mm512_xor_si512(_mm512_clmulepi64_epi128(a, by, 0x11), _mm512_clmulepi64_epi128(a, by, 0x00));
}

// Needs at least 256 bytes.
GLIMBER_WIDE_FOLDING_TARGET uint16_t crc16WideFolded(const uint8_t* data, size_t length, uint16_t seed) {
    const __m512i by2048 = everyLane(xPowerMod(2048 + 64), xPowerMod(2048));
    const __m512i by512 = everyLane(xPowerMod(512 + 64), xPowerMod(512));
    const __m128i by128 = _mm_set_epi64x(int64_t(xPowerMod(128 + 64)), int64_t(xPowerMod(128)));

    __m512i a0 = _mm512_xor_si512(loadWide(data), _mm512_set_epi64(0, 0, 0, 0, 0, 0, int64_t(uint64_t(seed) << 48), 0));
    __m512i a1 = loadWide(data + 64), a2 = loadWide(data + 128), a3 = loadWide(data + 192);
    data += 256;
    length -= 256;
    for (; length >= 256; data += 256, length -= 256) {
        a0 = _mm512_xor_si512(carryWide(a0, by2048), loadWide(data));
        a1 = _mm512_xor_si512(carryWide(a1, by2048), loadWide(data + 64));
        a2 = _mm512_xor_si512(carryWide(a2, by2048), loadWide(data + 128));
        a3 = _mm512_xor_si512(carryWide(a3, by2048), loadWide(data + 192));
    }
    a1 = _mm512_xor_si512(carryWide(a0, by512), a1);
    a2 = _mm512_xor_si512(carryWide(a1, by512), a2);
    __m512i w = _mm512_xor_si512(carryWide(a2, by512), a3);
    for (; length >= 64; data += 64, length -= 64) w = _mm512_xor_si512(carryWide(w, by512), loadWide(data));
    __m128i lanes[4];
    _mm512_storeu_si512(lanes, w);
    __m128i r = lanes[0];
    for (int lane = 1; lane < 4; ++lane) r = _mm_xor_si128(carry(r, by128), lanes[lane]);
    return finishFolding(r, data, length);
}

// The same over 256-bit vectors, for processors that multiply them but not
// 512-bit ones: two 16-byte blocks a vector, 128 bytes a step.
#define GLIMBER_DOUBLE_FOLDING_TARGET __attribute__((target("pclmul,ssse3,avx2,vpclmulqdq")))

GLIMBER_DOUBLE_FOLDING_TARGET inline __m256i bothLanes(uint64_t high, uint64_t low) {
    return _mm256_set_epi64x(int64_t(high), int64_t(low), int64_t(high), int64_t(low));
}

GLIMBER_DOUBLE_FOLDING_TARGET inline __m256i loadDouble(const uint8_t* p) {
    const __m256i reverse = bothLanes(0x0001020304050607, 0x08090A0B0C0D0E0F);
    return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse);
}

GLIMBER_DOUBLE_FOLDING_TARGET inline __m256i carryDouble(__m256i a, __m256i by) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(a, by, 0x11), _mm256_clmulepi64_epi128(a, by, 0x00));
}

// Needs at least 128 bytes.
GLIMBER_DOUBLE_FOLDING_TARGET uint16_t crc16DoubleFolded(const uint8_t* data, size_t length, uint16_t seed) {
    const __m256i by1024 = bothLanes(xPowerMod(1024 + 64), xPowerMod(1024));
    const __m256i by256 = bothLanes(xPowerMod(256 + 64), xPowerMod(256));
    const __m128i by128 = _mm_set_epi64x(int64_t(xPowerMod(128 + 64)), int64_t(xPowerMod(128)));

    __m256i a0 = _mm256_xor_si256(loadDouble(data), _mm256_set_epi64x(0, 0, int64_t(uint64_t(seed) << 48), 0));
    __m256i a1 = loadDouble(data + 32), a2 = loadDouble(data + 64), a3 = loadDouble(data + 96);
    data += 128;
    length -= 128;
    for (; length >= 128; data += 128, length -= 128) {
        a0 = _mm256_xor_si256(carryDouble(a0, by1024), loadDouble(data));
        a1 = _mm256_xor_si256(carryDouble(a1, by1024), loadDouble(data + 32));
        a2 = _mm256_xor_si256(carryDouble(a2, by1024), loadDouble(data + 64));
        a3 = _mm256_xor_si256(carryDouble(a3, by1024), loadDouble(data + 96));
    }
    a1 = _mm256_xor_si256(carryDouble(a0, by256), a1);
    a2 = _mm256_xor_si256(carryDouble(a1, by256), a2);
    __m256i w = _mm256_xor_si256(carryDouble(a2, by256), a3);
    for (; length >= 32; data += 32, length -= 32) w = _mm256_xor_si256(carryDouble(w, by256), loadDouble(data));
    __m128i lanes[2];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), w);
    return finishFolding(_mm_xor_si128(carry(lanes[0], by128), lanes[1]), data, length);
}

// The walks this processor has, the fastest last.
struct Walks {
    CrcWalk walks[4] = {CrcWalk::table};
    size_t count = 1;
};

Walks findWalks() {
    Walks found;
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("pclmul") || !__builtin_cpu_supports("ssse3")) return found;
    found.walks[found.count++] = CrcWalk::folding;
    if (!__builtin_cpu_supports("vpclmulqdq")) return found;
    if (__builtin_cpu_supports("avx2")) found.walks[found.count++] = CrcWalk::doubleFolding;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw"))
        found.walks[found.count++] = CrcWalk::wideFolding;
    return found;
}

#else

struct Walks {
    CrcWalk walks[1] = {CrcWalk::table};
    size_t count = 1;
};

Walks findWalks() { return {}; }

#endif

const Walks& walksHere() {
    static const Walks walks = findWalks();
    return walks;
}

}  // namespace

std::span<const CrcWalk> crcWalks() { return {walksHere().walks, walksHere().count}; }

uint16_t crc16By(CrcWalk walk, const uint8_t* data, size_t length, uint16_t seed) {
#ifdef GLIMBER_CRC_FOLDING
    if (walk == CrcWalk::wideFolding && length >= 256) return crc16WideFolded(data, length, seed);
    if (walk == CrcWalk::doubleFolding && length >= 128) return crc16DoubleFolded(data, length, seed);
    if (walk != CrcWalk::table && length >= 64) return crc16Folded(data, length, seed);
#else
    (void)walk;
#endif
    return crc16Table(data, length, seed);
}

uint16_t crc16(const uint8_t* data, size_t length, uint16_t seed) {
    // Below a few blocks the table walk is as fast and needs no setup.
    if (length < 256) return crc16Table(data, length, seed);
    return crc16By(crcWalks().back(), data, length, seed);
}

uint16_t imageChecksum(const uint8_t* image, uint32_t checksumBytes) { return ImageChecksum(image, checksumBytes).value(); }

ImageChecksum::ImageChecksum(const uint8_t* image, uint32_t checksumBytes)
    : image_(image), end_(checksumBytes), done_(kChecksumRangeMin), crc_(crc16(image, kChecksumValuePos, 0)) {}

void ImageChecksum::takeIn(uint64_t to) {
    const uint32_t until = uint32_t(std::min<uint64_t>(to, end_));
    if (until <= done_) return;
    crc_ = crc16(image_ + done_, until - done_, crc_);
    done_ = until;
}
