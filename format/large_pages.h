// Memory in large pages for a run's large tables: the image's bytes and the
// reader's tables of chunks and entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// Anonymous memory is handed out in 4 KiB pages, and on a virtual machine
// the first touch of each costs microseconds: 16 MiB of image take 4096 such
// faults. Large pages of 2 MiB cut that to eight. A block of `kLargeBlock`
// bytes or more therefore gets a mapping of its own, placed on a large-page
// boundary and advised to use large pages; the advice only changes how
// memory is backed, never its bytes, and a system that ignores it gives the
// same result.
constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kLargeBlock = 2 * kLargePage;

// Fresh zeroed memory of `length` bytes (a multiple of kLargePage) in a
// mapping of its own, or null where the system has none to give or no such
// mappings.
uint8_t* mapLargePages(size_t length);
void unmapLargePages(uint8_t* bytes, size_t length);

// Memory of `bytes` bytes: mapped in large pages from kLargeBlock on, else
// from the heap; released by the same size. Throws std::bad_alloc.
void* allocateTable(size_t bytes);
void releaseTable(void* memory, size_t bytes);

// An allocator for tables that may grow large, so that a table reserved
// for its largest size costs only the pages it touches, in large pages.
template <typename T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) {}
    T* allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocateTable(count * sizeof(T)));
    }
    void deallocate(T* memory, size_t count) { releaseTable(memory, count * sizeof(T)); }
    friend bool operator==(const LargePageAllocator&, const LargePageAllocator&) { return true; }
};

template <typename T>
using LargeTable = std::vector<T, LargePageAllocator<T>>;

// The room to reserve for a LargeTable of `count` elements that is filled
// once. Past a few small pages a table gets room for a mapping of its own:
// one large page costs less to fault in than the small pages it replaces,
// and the room beyond what is filled is never touched. A smaller table takes
// what it needs from the heap.
constexpr size_t kSmallTableBytes = size_t(64) << 10;
template <typename T>
constexpr size_t largeTableRoom(size_t count) {
    if (count > kSmallTableBytes / sizeof(T)) return count > kLargeBlock / sizeof(T) ? count : kLargeBlock / sizeof(T);
    return count;
}
