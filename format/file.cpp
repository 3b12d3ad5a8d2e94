// Whole-file reading, the one reader of every input file.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#if defined(__linux__) && __has_include(<sys/stat.h>) && __has_include(<unistd.h>)
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#define GLIMBER_POSIX_FILES 1
#endif

#include "format/file.h"

namespace {

// Reports the failure's line and gives the file back.
int fail(Diagnostics& diag, std::FILE* file, const char* format, const char* path, int status) {
    diag.report(format, path);
    diag.text("\n");
    if (file) std::fclose(file);
    return status;
}

// An input file opened for reading whole. A regular file's size comes from
// the system in one call, and its bytes are read straight into place,
// without the stream's own buffer; anything else is read through the
// stream.
struct InputFile {
    std::FILE* file = nullptr;
    size_t size = 0;
    bool regular = false;
};

int openInput(const char* path, InputFile& in, Diagnostics& diag) {
    in.file = std::fopen(path, "rb");
    if (!in.file) return fail(diag, nullptr, "\nERROR: Could not find file: '%s'", path, 1);
#ifdef GLIMBER_POSIX_FILES
    struct stat status;
    if (fstat(fileno(in.file), &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
        if (S_ISDIR(status.st_mode)) return fail(diag, in.file, "ERROR: %s: while reading file", path, 1);
        // Every length inside the tool is a 32-bit value.
        if (uint64_t(status.st_size) > UINT32_MAX) return fail(diag, in.file, "ERROR: Out of memory%s", "", 1);
        in.size = size_t(status.st_size);
        in.regular = true;
        return 0;
    }
#endif
    // A directory opens like a file on some systems but has no bytes to give.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return fail(diag, in.file, "ERROR: %s: while reading file", path, 1);

    std::FILE* file = in.file;
    if (int rc = std::fseek(file, 0, SEEK_END); rc != 0) return fail(diag, file, "ERROR: %s: while reading file", path, rc);
    const long end = std::ftell(file);
    if (end < 0) return fail(diag, file, "ERROR: %s: while reading file", path, 1);
    if (int rc = std::fseek(file, 0, SEEK_SET); rc != 0) return fail(diag, file, "ERROR: %s: while reading file", path, rc);
    if (uint64_t(end) > UINT32_MAX) return fail(diag, file, "ERROR: Out of memory%s", "", 1);
    in.size = size_t(end);
    return 0;
}

// Reads the file's `size` bytes into `at` and closes it. A file that ends
// early is a failure.
int readAndClose(InputFile& in, const char* path, uint8_t* at, Diagnostics& diag) {
#ifdef GLIMBER_POSIX_FILES
    if (in.regular) {
        for (size_t done = 0; done < in.size;) {
            const ssize_t got = read(fileno(in.file), at + done, in.size - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return fail(diag, in.file, "ERROR: %s: while reading file", path, 1);
            done += size_t(got);
        }
        std::fclose(in.file);
        return 0;
    }
#endif
    if (in.size > 0 && std::fread(at, 1, in.size, in.file) != in.size)
        return fail(diag, in.file, "ERROR: %s: while reading file", path, 1);
    std::fclose(in.file);
    return 0;
}

}  // namespace

int readWholeFile(const char* path, ByteBuffer& out, Diagnostics& diag) {
    out.clear();
    return appendWholeFile(path, out, diag);
}

int appendWholeFile(const char* path, ByteBuffer& out, Diagnostics& diag) {
    InputFile in;
    if (int status = openInput(path, in, diag)) return status;
    if (in.size == 0) return readAndClose(in, path, nullptr, diag);
    const size_t before = out.size();
    uint8_t* const at = out.extend(in.size);
    if (!at) return fail(diag, in.file, "ERROR: Out of memory%s", "", 1);
    if (int status = readAndClose(in, path, at, diag)) {
        out.resize(before);
        return status;
    }
    return 0;
}

int readWholeFile(const char* path, std::vector<uint8_t>& out, Diagnostics& diag) {
    std::vector<uint8_t>().swap(out);
    InputFile in;
    if (int status = openInput(path, in, diag)) return status;
    try {
        out.resize(in.size);
    } catch (const std::bad_alloc&) {
        return fail(diag, in.file, "ERROR: Out of memory%s", "", 1);
    }
    if (int status = readAndClose(in, path, out.data(), diag)) {
        std::vector<uint8_t>().swap(out);
        return status;
    }
    return 0;
}
