// Whole-file reading, the one reader of every input file, and the printer
// of four-character codes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#if defined(__linux__) && __has_include(<sys/stat.h>)
#include <sys/stat.h>
#define GLIMBER_MAPPED_FILES 1
#endif

#include "image/image.h"

namespace {

// Prints the failure's line and gives the file back.
int fail(std::FILE* file, const char* format, const char* path, int status) {
    std::printf(format, path);
    std::printf("\n");
    if (file) std::fclose(file);
    return status;
}

// The file's size when it is a regular file that size can be trusted for;
// 0 otherwise.
size_t regularFileSize([[maybe_unused]] std::FILE* file) {
#ifdef GLIMBER_MAPPED_FILES
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        return size_t(status.st_size);
#endif
    return 0;
}

}  // namespace

namespace {

// Opens `path` and finds its size, printing the failure's line.
int openSized(const char* path, std::FILE*& file, size_t& size) {
    file = std::fopen(path, "rb");
    if (!file) return fail(nullptr, "\nERROR: Could not find file: '%s'", path, 1);

    // A directory opens like a file on some systems but has no bytes to give.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return fail(file, "ERROR: %s: while reading file", path, 1);

    if (int rc = std::fseek(file, 0, SEEK_END); rc != 0) return fail(file, "ERROR: %s: while reading file", path, rc);
    const long end = std::ftell(file);
    if (end < 0) return fail(file, "ERROR: %s: while reading file", path, 1);
    if (int rc = std::fseek(file, 0, SEEK_SET); rc != 0) return fail(file, "ERROR: %s: while reading file", path, rc);
    // Every length inside the tool is a 32-bit value.
    if (uint64_t(end) > UINT32_MAX) return fail(file, "ERROR: Out of memory%s", "", 1);
    size = size_t(end);
    return 0;
}

// Reads `size` bytes into `at` and closes the file.
int readAndClose(std::FILE* file, const char* path, uint8_t* at, size_t size) {
    if (size > 0 && std::fread(at, 1, size, file) != size) return fail(file, "ERROR: %s: while reading file", path, 1);
    std::fclose(file);
    return 0;
}

}  // namespace

int readWholeFile(const char* path, ByteBuffer& out) {
    out.release();
    std::FILE* file = nullptr;
    size_t size = 0;
    if (int status = openSized(path, file, size)) return status;

    // Mapping a file costs no copy and no fresh memory; a file that cannot
    // be mapped is read.
    if (size > 0 && regularFileSize(file) == size && out.mapFile(fileno(file), size)) {
        std::fclose(file);
        return 0;
    }
    if (!out.assign(size, 0)) return fail(file, "ERROR: Out of memory%s", "", 1);
    if (int status = readAndClose(file, path, out.data(), size)) {
        out.release();
        return status;
    }
    return 0;
}

int appendWholeFile(const char* path, ByteBuffer& out) {
    std::FILE* file = nullptr;
    size_t size = 0;
    if (int status = openSized(path, file, size)) return status;
    const size_t before = out.size();
    if (before + size > out.capacity() && !out.reserve(std::max(before + size, 2 * out.capacity())))
        return fail(file, "ERROR: Out of memory%s", "", 1);
    out.resize(before + size);
    if (int status = readAndClose(file, path, out.data() + before, size)) {
        out.resize(before);
        return status;
    }
    return 0;
}

int readWholeFile(const char* path, std::vector<uint8_t>& out) {
    std::vector<uint8_t>().swap(out);
    ByteBuffer bytes;
    if (int status = readWholeFile(path, bytes)) return status;
    try {
        out.assign(bytes.begin(), bytes.end());
    } catch (const std::bad_alloc&) {
        return fail(nullptr, "ERROR: Out of memory%s", "", 1);
    }
    return 0;
}

void printFourCharCode(FourCharCode code) {
    const unsigned char bytes[4] = {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code)};
    std::fwrite(bytes, 1, 4, stdout);
}
