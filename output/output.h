// ROM tokens (the table, the token options' helpers, the token area) and the
// finishing and writing of an image with its checksum.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "cli/settings.h"
#include "image/image.h"

// The FourCharCode made of the first four characters of a word. A word of
// fewer than four characters is refused with an error line and status 1.
int typeFromWord(const char* word, FourCharCode& type);
// Turns pairs of hex digits into bytes; `out` has room for strlen(text)/2.
// 0 on success, -1 on a non-hex character or an odd count.
int parseHexString(const char* text, uint8_t* out);
// Copies resource (type, id) out of a resource database file.
int readResource(const char* path, FourCharCode type, uint16_t id, std::vector<uint8_t>& data);

// Bytes the current table needs in a token area; 0 for an empty table.
uint32_t tokenAreaSize(const TokenTable& table);
// Appends the tokens stored at readOnlyParmsOffset to the table.
int readTokenArea(BuildSettings& settings, const RomImage& image, const char* path);
// Lays the table out in the image's token area.
int writeTokenArea(BuildSettings& settings, RomImage& image);

// CRC-16/XMODEM, continued from `seed`.
uint16_t crc16(const uint8_t* data, size_t length, uint16_t seed);
// The same by table lookups alone: what crc16 does on processors without a
// carry-less multiply, and for short inputs everywhere.
uint16_t crc16Table(const uint8_t* data, size_t length, uint16_t seed);

// Stamps dates, copies the headers, writes the token area and checksum, then
// writes the whole image to `out` with one write.
int writeImage(BuildSettings& settings, RomImage& image, std::FILE* out);
