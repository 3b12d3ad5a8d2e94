// Whole-file reading, the one reader of every input file, and the printer of
// four-character codes.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "image/image.h"

namespace {

int fail(std::FILE* file, const char* format, const char* path, int status, std::vector<uint8_t>& out) {
    std::printf(format, path);
    std::printf("\n");
    if (file) std::fclose(file);
    std::vector<uint8_t>().swap(out);
    return status;
}

}  // namespace

int readWholeFile(const char* path, std::vector<uint8_t>& out) {
    std::vector<uint8_t>().swap(out);
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return fail(nullptr, "\nERROR: Could not find file: '%s'", path, 1, out);

    // A directory opens like a file on some systems but has no bytes to give.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return fail(file, "ERROR: %s: while reading file", path, 1, out);

    if (int rc = std::fseek(file, 0, SEEK_END); rc != 0)
        return fail(file, "ERROR: %s: while reading file", path, rc, out);
    long size = std::ftell(file);
    if (size < 0) return fail(file, "ERROR: %s: while reading file", path, 1, out);
    if (int rc = std::fseek(file, 0, SEEK_SET); rc != 0)
        return fail(file, "ERROR: %s: while reading file", path, rc, out);
    // Every length inside the tool is a 32-bit value.
    if (uint64_t(size) > UINT32_MAX) return fail(file, "ERROR: Out of memory%s", "", 1, out);

    try {
        out.resize(size_t(size));
    } catch (...) {
        return fail(file, "ERROR: Out of memory%s", "", 1, out);
    }
    if (size > 0 && std::fread(out.data(), 1, size_t(size), file) != size_t(size))
        return fail(file, "ERROR: %s: while reading file", path, 1, out);
    std::fclose(file);
    return 0;
}

void printFourCharCode(FourCharCode code) {
    const unsigned char bytes[4] = {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code)};
    std::fwrite(bytes, 1, 4, stdout);
}
