// CRC-16 of polynomial 0x1021, most significant bit first (CRC-16/XMODEM).
#include <array>

#include "output/output.h"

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

uint16_t crc16(const uint8_t* data, size_t length, uint16_t seed) {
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
