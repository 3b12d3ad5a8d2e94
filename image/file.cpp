// Whole-file reading, the one reader of every input file, large buffers, and
// the printer of four-character codes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#if defined(__linux__) && __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define GLIMBER_LARGE_PAGES 1
#endif

#include "image/image.h"

namespace {

// Reading fails without touching the bytes `out` held before the call.
int fail(std::FILE* file, const char* format, const char* path, int status) {
    std::printf(format, path);
    std::printf("\n");
    if (file) std::fclose(file);
    return status;
}

// Anonymous memory is handed out in 4 KiB pages, and on a virtual machine
// the first touch of each costs microseconds: 16 MiB of image take 4096 such
// faults. Large pages of 2 MiB cut that to eight. The advice only changes how
// memory is backed, never its bytes, and a system that ignores it (or
// refuses a range) gives the same result. It starts at the page that holds
// the buffer's first byte: the allocator places a large buffer a few bytes
// into a fresh mapping whose start the system aligns to a large page, and
// leaving that first page out would leave the first 2 MiB in small pages.
constexpr uintptr_t kSmallPage = 4096;
constexpr uintptr_t kLargePage = uintptr_t(2) << 20;
constexpr size_t kLargeBuffer = 2 * kLargePage;
constexpr size_t kAllocatorOverhead = 64;

void adviseLargePages([[maybe_unused]] uint8_t* data, [[maybe_unused]] size_t size) {
#ifdef GLIMBER_LARGE_PAGES
    if (size < kLargeBuffer) return;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data) & ~(kSmallPage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size + kSmallPage - 1) & ~(kSmallPage - 1);
    madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
}

}  // namespace

bool reserveBuffer(std::vector<uint8_t>& buffer, size_t size) {
    if (buffer.capacity() >= size) return true;
    // A large buffer is sized so that, with the allocator's few bytes of
    // bookkeeping in front of it, its mapping is a whole number of large
    // pages, which the system then places on a large-page boundary: every
    // page of it can be large. The few bytes more are never touched.
    const size_t room = size >= kLargeBuffer && size <= SIZE_MAX - 2 * kLargePage
                            ? ((size + kAllocatorOverhead + kLargePage - 1) & ~size_t(kLargePage - 1)) -
                                  kAllocatorOverhead
                            : size;
    try {
        buffer.reserve(room);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    adviseLargePages(buffer.data(), buffer.capacity());
    return true;
}

int appendWholeFile(const char* path, std::vector<uint8_t>& out) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return fail(nullptr, "\nERROR: Could not find file: '%s'", path, 1);

    // A directory opens like a file on some systems but has no bytes to give.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return fail(file, "ERROR: %s: while reading file", path, 1);

    if (int rc = std::fseek(file, 0, SEEK_END); rc != 0) return fail(file, "ERROR: %s: while reading file", path, rc);
    long size = std::ftell(file);
    if (size < 0) return fail(file, "ERROR: %s: while reading file", path, 1);
    if (int rc = std::fseek(file, 0, SEEK_SET); rc != 0) return fail(file, "ERROR: %s: while reading file", path, rc);
    // Every length inside the tool is a 32-bit value.
    if (uint64_t(size) > UINT32_MAX) return fail(file, "ERROR: Out of memory%s", "", 1);

    const size_t before = out.size();
    // Appends grow the buffer geometrically, so that many of them copy each
    // byte a bounded number of times.
    const size_t wanted = before + size_t(size);
    const size_t room = before != 0 && wanted > out.capacity() ? std::max(wanted, 2 * out.capacity()) : wanted;
    if (!reserveBuffer(out, room)) return fail(file, "ERROR: Out of memory%s", "", 1);
    out.resize(before + size_t(size));
    if (size > 0 && std::fread(out.data() + before, 1, size_t(size), file) != size_t(size)) {
        out.resize(before);
        return fail(file, "ERROR: %s: while reading file", path, 1);
    }
    std::fclose(file);
    return 0;
}

int readWholeFile(const char* path, std::vector<uint8_t>& out) {
    std::vector<uint8_t>().swap(out);
    return appendWholeFile(path, out);
}

void printFourCharCode(FourCharCode code) {
    const unsigned char bytes[4] = {uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8), uint8_t(code)};
    std::fwrite(bytes, 1, 4, stdout);
}
