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
// lookups; folding 16-byte blocks with a carry-less multiply; folding 32- or
// 64-byte blocks with the 256- or 512-bit carry-less multiply.
enum class CrcWalk : uint8_t { table, folding, doubleFolding, wideFolding };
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

// The same checksum taken in step with a walk that passes over the image in
// address order, so that the walk finds in the cache the bytes the checksum
// has just brought there, and the image's memory is gone through once.
// ahead(pos) takes in the bytes in front of `pos` and a block beyond it (a
// walk asks for each place before it reads there); value() takes in what is
// left and gives what imageChecksum gives. Same conditions on `checksumBytes`.
class ImageChecksum {
public:
    // Bytes taken in at a time: enough to keep the calls few, little enough
    // to stay in the processor's nearest caches until the walk comes.
    static constexpr uint32_t kBlock = 64 << 10;

    ImageChecksum(const uint8_t* image, uint32_t checksumBytes);
    void ahead(uint64_t pos) {
        if (pos >= done_) takeIn(pos + kBlock);
    }
    uint16_t value() {
        takeIn(end_);
        return crc_;
    }

private:
    void takeIn(uint64_t to);

    const uint8_t* image_;
    uint32_t end_;
    uint32_t done_;
    uint16_t crc_;
};
