// The in-memory image and its card offsets.
#pragma once

#include <cstdint>

#include "format/byte_buffer.h"
#include "format/bytes.h"
#include "format/file.h"

// The bytes of one ROM block, big-endian throughout; byte 0 is the first byte
// of the card header. Its CardOffset base is the setting romBlockOffset.
struct RomImage {
    ByteBuffer data;
    // The file the bytes were read from, as it was then; unknown for an image
    // built in memory. Kept as read: a change in memory does not clear it.
    FileIdentity origin;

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

