// Large-page memory: mappings of their own on large-page boundaries where the
// system offers them, the heap elsewhere.
#include "format/large_pages.h"

#if defined(__linux__) && __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define GLIMBER_SYSTEM_MEMORY 1
#endif

namespace {

size_t mappedLength(size_t bytes) { return (bytes + kLargePage - 1) & ~(kLargePage - 1); }
// Whether a block of `bytes` lives in a mapping of its own; decided by its
// size alone, so that it is released the way it was taken.
bool mapped([[maybe_unused]] size_t bytes) {
#ifdef GLIMBER_SYSTEM_MEMORY
    return bytes >= kLargeBlock && bytes <= SIZE_MAX - 2 * kLargePage;
#else
    return false;
#endif
}

}  // namespace

uint8_t* mapLargePages([[maybe_unused]] size_t length) {
#ifdef GLIMBER_SYSTEM_MEMORY
    // Map one large page more than needed and trim both ends, so that the
    // start lies on a large-page boundary whatever the system chose.
    void* raw = mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kLargePage - 1) & ~uintptr_t(kLargePage - 1);
    if (aligned != start) munmap(raw, aligned - start);
    const size_t tail = kLargePage - (aligned - start);
    if (tail != 0) munmap(reinterpret_cast<void*>(aligned + length), tail);
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<uint8_t*>(aligned);
#else
    return nullptr;
#endif
}

void unmapLargePages([[maybe_unused]] uint8_t* bytes, [[maybe_unused]] size_t length) {
#ifdef GLIMBER_SYSTEM_MEMORY
    munmap(bytes, length);
#endif
}

void* allocateTable(size_t bytes) {
    if (!mapped(bytes)) return ::operator new(bytes);
    uint8_t* memory = mapLargePages(mappedLength(bytes));
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

void releaseTable(void* memory, size_t bytes) {
    if (mapped(bytes)) {
        unmapLargePages(static_cast<uint8_t*>(memory), mappedLength(bytes));
        return;
    }
    ::operator delete(memory);
}
