// The image checksum: CRC-16 of polynomial 0x1021, most significant bit first.
#pragma once

#include <cstddef>
#include <cstdint>

#include <span>

// CRC-16/XMODEM, continued from `seed`.
uint16_t crc16(const uint8_t* data, size_t length, uint16_t seed);
// The same by table lookups alone: what crc16 does on processors without a
// carry-less multiply, and for short inputs everywhere.
uint16_t crc16Table(const uint8_t* data, size_t length, uint16_t seed);

// The ways crc16 can walk its input, each giving the same value: table
// lookups; folding 16-byte blocks with a carry-less multiply; folding
// 64-byte blocks with the 512-bit carry-less multiply.
enum class CrcWalk : uint8_t { table, folding, wideFolding };
// The walks this processor can take, the fastest last: the one crc16 takes
// for long inputs.
std::span<const CrcWalk> crcWalks();
// CRC-16/XMODEM by the given walk, which must be one of crcWalks(). An input
// too short for its blocks is finished by the narrower walks.
uint16_t crc16By(CrcWalk walk, const uint8_t* data, size_t length, uint16_t seed);
// The checksum of an image as its card header keeps it: over bytes 0-111 and
// 114 up to `checksumBytes`, so that the stored value never takes part in its
// own computation. `checksumBytes` lies between 114 and the image's size.
uint16_t imageChecksum(const uint8_t* image, uint32_t checksumBytes);
