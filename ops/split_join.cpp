// Split and join: image files handled as plain bytes, cut in two at an offset
// or glued together with a 0xFF fill between the pieces.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "format/byte_buffer.h"
#include "format/file.h"
#include "format/output_file.h"
#include "format/text.h"
#include "ops/operations.h"

namespace {

constexpr size_t kFillBlock = size_t(1) << 16;

// Writes one block with one write. A block of zero bytes writes nothing and
// succeeds, so an empty piece becomes an empty file.
int writeBlock(std::FILE* out, const uint8_t* data, size_t length, const char* name, Diagnostics& diag) {
    if (length != 0 && std::fwrite(data, length, 1, out) != 1) {
        const int errnum = errno;
        diag.report("\nERROR: while writing to output file '%s'", escapedText(name).c_str());
        diag.reason(errnum);
        return 1;
    }
    return 0;
}

// Writes `length` bytes as the file `name`, which takes its name only once
// it is whole; a link under the name is replaced, never written through.
int writePiece(const std::string& name, const uint8_t* data, size_t length, Diagnostics& diag) {
    OutputFile out;
    if (out.open(name.c_str(), diag, LinkPolicy::replaceName)) return 1;
    return out.finish(writeBlock(out.stream(), data, length, name.c_str(), diag), diag);
}

int split(const char* romName, uint32_t offset, const char* outFile, Diagnostics& diag) {
    ByteBuffer input;
    if (int status = readWholeFile(romName, input, diag)) return status;
    if (input.size() < offset) {
        diag.report("\nERROR: offset for split operation is greater than size of input file");
        return 1;
    }
    if (int status = writePiece(std::string(outFile) + "1.bin", input.data(), offset, diag)) return status;
    return writePiece(std::string(outFile) + "2.bin", input.data() + offset, input.size() - offset, diag);
}

int join(const char* smallROM, const char* bigROM, uint32_t offset, std::FILE* out, const char* outFile,
         Diagnostics& diag) {
    size_t smallSize = 0;
    {
        ByteBuffer small;
        if (int status = readWholeFile(smallROM, small, diag)) return status;
        if (small.size() > offset) {
            diag.report("\nERROR:Join: size of small ROM is bigger than offset for big ROM");
            return 1;
        }
        if (!out) {
            diag.report("\nERROR: Could not create output file '%s'", escapedText(outFile).c_str());
            return 1;
        }
        if (int status = writeBlock(out, small.data(), small.size(), outFile, diag)) return status;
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
            diag.report("\nERROR: out of memory");
            return 1;
        }
        for (; gap != 0; gap -= std::min(gap, kFillBlock))
            if (int status = writeBlock(out, fill.data(), std::min(gap, kFillBlock), outFile, diag)) return status;
    }
    // The big ROM is read only now, so a failure here leaves the small ROM
    // and its fill written.
    ByteBuffer big;
    if (int status = readWholeFile(bigROM, big, diag)) return status;
    return writeBlock(out, big.data(), big.size(), outFile, diag);
}

}  // namespace

int splitImage(const char* romName, uint32_t offset, const char* outFile, Diagnostics& diag) {
    const int status = split(romName, offset, outFile, diag);
    if (status) diag.report("\nERROR: %ld while performing split operation", long(status));
    return status;
}

int joinImages(const char* smallROM, const char* bigROM, uint32_t offset, std::FILE* out, const char* outFile,
               Diagnostics& diag) {
    const int status = join(smallROM, bigROM, offset, out, outFile, diag);
    if (status) diag.report("\nERROR: %ld while performing join operation", long(status));
    return status;
}
