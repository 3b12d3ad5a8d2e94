// Split and join: image files handled as plain bytes, cut in two at an offset
// or glued together with a 0xFF fill between the pieces.
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "tools/tools.h"

namespace {

constexpr size_t kFillBlock = size_t(1) << 16;

// Writes one block with one write. A block of zero bytes writes nothing and
// succeeds, so an empty piece becomes an empty file.
int writeBlock(std::FILE* out, const uint8_t* data, size_t length, const char* name) {
    if (length != 0 && std::fwrite(data, length, 1, out) != 1) {
        std::printf("\nERROR: while writing to output file '%s'", name);
        return 1;
    }
    return 0;
}

// Creates `name`, writes `length` bytes to it and closes it; a close that
// fails to flush the data counts as a failed write.
int writePiece(const std::string& name, const uint8_t* data, size_t length) {
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (!out) {
        std::printf("\nERROR: Could not create output file '%s'", name.c_str());
        return 1;
    }
    int status = writeBlock(out, data, length, name.c_str());
    if (std::fclose(out) != 0 && status == 0) {
        std::printf("\nERROR: while writing to output file '%s'", name.c_str());
        status = 1;
    }
    return status;
}

int split(const char* romName, uint32_t offset, const char* outFile) {
    ByteBuffer input;
    if (int status = readWholeFile(romName, input)) return status;
    if (input.size() < offset) {
        std::printf("\nERROR: offset for split operation is greater than size of input file");
        return 1;
    }
    if (int status = writePiece(std::string(outFile) + "1.bin", input.data(), offset)) return status;
    return writePiece(std::string(outFile) + "2.bin", input.data() + offset, input.size() - offset);
}

int join(const char* smallROM, const char* bigROM, uint32_t offset, std::FILE* out, const char* outFile) {
    size_t smallSize = 0;
    {
        ByteBuffer small;
        if (int status = readWholeFile(smallROM, small)) return status;
        if (small.size() > offset) {
            std::printf("\nERROR:Join: size of small ROM is bigger than offset for big ROM");
            return 1;
        }
        if (!out) {
            std::printf("\nERROR: Could not create output file '%s'", outFile);
            return 1;
        }
        if (int status = writeBlock(out, small.data(), small.size(), outFile)) return status;
        smallSize = small.size();
    }
    if (offset > smallSize) {
        // The fill is written from one block used over and over, so a gap of
        // any size costs a fixed, small amount of memory.
        size_t gap = offset - smallSize;
        std::vector<uint8_t> fill;
        try {
            fill.assign(std::min(gap, kFillBlock), 0xFF);
        } catch (const std::bad_alloc&) {
            std::printf("\nERROR: out of memory");
            return 1;
        }
        for (; gap != 0; gap -= std::min(gap, kFillBlock))
            if (int status = writeBlock(out, fill.data(), std::min(gap, kFillBlock), outFile)) return status;
    }
    // The big ROM is read only now, so a failure here leaves the small ROM
    // and its fill written.
    ByteBuffer big;
    if (int status = readWholeFile(bigROM, big)) return status;
    return writeBlock(out, big.data(), big.size(), outFile);
}

}  // namespace

int splitImage(const char* romName, uint32_t offset, const char* outFile) {
    const int status = split(romName, offset, outFile);
    if (status) std::printf("\nERROR: %ld while performing split operation", long(status));
    return status;
}

int joinImages(const char* smallROM, const char* bigROM, uint32_t offset, std::FILE* out, const char* outFile) {
    const int status = join(smallROM, bigROM, offset, out, outFile);
    if (status) std::printf("\nERROR: %ld while performing join operation", long(status));
    return status;
}
