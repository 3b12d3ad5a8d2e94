// The large byte buffer: fresh zeroed memory in large pages where the system
// offers it, the heap elsewhere.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__linux__) && __has_include(<sys/mman.h>)
#include <sys/mman.h>
#define GLIMBER_SYSTEM_MEMORY 1
#endif

#include "format/byte_buffer.h"

namespace {

#ifdef GLIMBER_SYSTEM_MEMORY
// Anonymous memory is handed out in 4 KiB pages, and on a virtual machine
// the first touch of each costs microseconds: 16 MiB of image take 4096 such
// faults. Large pages of 2 MiB cut that to eight. A buffer of a few
// megabytes or more therefore gets a mapping of its own, placed on a
// large-page boundary and advised to use large pages; the advice only
// changes how memory is backed, never its bytes, and a system that ignores
// it gives the same result.
constexpr size_t kLargePage = size_t(2) << 20;
constexpr size_t kLargeBuffer = 2 * kLargePage;

uint8_t* mapZeroed(size_t length) {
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
}
#endif

}  // namespace

ByteBuffer::ByteBuffer(const ByteBuffer& other) { assign(other.begin(), other.end()); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : bytes_(other.bytes_), size_(other.size_), capacity_(other.capacity_), mapped_(other.mapped_) {
    other.bytes_ = nullptr;
    other.size_ = other.capacity_ = other.mapped_ = 0;
}

ByteBuffer& ByteBuffer::operator=(const ByteBuffer& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        release();
        bytes_ = other.bytes_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        mapped_ = other.mapped_;
        other.bytes_ = nullptr;
        other.size_ = other.capacity_ = other.mapped_ = 0;
    }
    return *this;
}

ByteBuffer& ByteBuffer::operator=(const std::vector<uint8_t>& bytes) {
    if (!assign(bytes.data(), bytes.data() + bytes.size())) release();
    return *this;
}

ByteBuffer::~ByteBuffer() { release(); }

void ByteBuffer::release() {
#ifdef GLIMBER_SYSTEM_MEMORY
    if (mapped_ != 0) munmap(bytes_, mapped_);
    else
#endif
        std::free(bytes_);
    bytes_ = nullptr;
    size_ = capacity_ = mapped_ = 0;
}

void* allocateTable(size_t bytes) {
#ifdef GLIMBER_SYSTEM_MEMORY
    if (bytes >= kLargeBuffer) {
        if (bytes > SIZE_MAX - 2 * kLargePage) return nullptr;
        return mapZeroed((bytes + kLargePage - 1) & ~(kLargePage - 1));
    }
#endif
    return std::malloc(bytes == 0 ? 1 : bytes);
}

void releaseTable(void* table, size_t bytes) {
#ifdef GLIMBER_SYSTEM_MEMORY
    if (bytes >= kLargeBuffer) {
        if (table) munmap(table, (bytes + kLargePage - 1) & ~(kLargePage - 1));
        return;
    }
#endif
    std::free(table);
}

// Moves the first `keep` bytes into new, zeroed memory of `capacity` bytes.
bool ByteBuffer::reallocate(size_t capacity, size_t keep) {
    uint8_t* fresh = nullptr;
    size_t mapped = 0;
#ifdef GLIMBER_SYSTEM_MEMORY
    if (capacity >= kLargeBuffer && capacity <= SIZE_MAX - 2 * kLargePage) {
        mapped = (capacity + kLargePage - 1) & ~(kLargePage - 1);
        fresh = mapZeroed(mapped);
        if (!fresh) mapped = 0;
    }
#endif
    if (!fresh) fresh = static_cast<uint8_t*>(std::calloc(capacity == 0 ? 1 : capacity, 1));
    if (!fresh) return false;
    if (keep != 0) std::memcpy(fresh, bytes_, keep);
    release();
    bytes_ = fresh;
    size_ = keep;
    capacity_ = capacity;
    mapped_ = mapped;
    return true;
}

bool ByteBuffer::assign(size_t count, uint8_t value) {
    if (count <= capacity_) {
        if (count != 0) std::memset(bytes_, value, count);
    } else {
        release();
        if (!reallocate(count, 0)) return false;
        if (value != 0) std::memset(bytes_, value, count);
    }
    size_ = count;
    return true;
}

bool ByteBuffer::assign(const uint8_t* first, const uint8_t* last) {
    const size_t count = size_t(last - first);
    if (count <= capacity_) {
        if (count != 0) std::memmove(bytes_, first, count);
        size_ = count;
        return true;
    }
    // `first` may point into this buffer, so the new memory is filled
    // before the old is given back.
    ByteBuffer fresh;
    if (!fresh.reallocate(count, 0)) return false;
    std::memcpy(fresh.bytes_, first, count);
    fresh.size_ = count;
    *this = std::move(fresh);
    return true;
}

uint8_t* ByteBuffer::extend(size_t count) {
    if (count > SIZE_MAX - size_) return nullptr;
    const size_t before = size_;
    if (before + count > capacity_ && !reallocate(std::max(before + count, 2 * capacity_), before)) return nullptr;
    size_ = before + count;
    return bytes_ + before;
}

bool ByteBuffer::resize(size_t count) {
    if (count <= size_) {
        size_ = count;
        return true;
    }
    if (count <= capacity_) {
        std::memset(bytes_ + size_, 0, count - size_);
        size_ = count;
        return true;
    }
    if (!reallocate(count, size_)) return false;
    size_ = count;
    return true;
}

void ByteBuffer::discardBelow([[maybe_unused]] size_t position) {
#ifdef GLIMBER_SYSTEM_MEMORY
    if (mapped_ == 0) return;
    const size_t end = std::min(position, mapped_) & ~(kLargePage - 1);
    if (end != 0) madvise(bytes_, end, MADV_DONTNEED);
#endif
}
