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
#include "format/large_pages.h"

ByteBuffer::ByteBuffer(const ByteBuffer& other) { assign(other.begin(), other.end()); }

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : bytes_(other.bytes_),
      size_(other.size_),
      capacity_(other.capacity_),
      mapped_(other.mapped_),
      fileMapped_(other.fileMapped_) {
    other.bytes_ = nullptr;
    other.size_ = other.capacity_ = other.mapped_ = 0;
    other.fileMapped_ = false;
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
        fileMapped_ = other.fileMapped_;
        other.bytes_ = nullptr;
        other.size_ = other.capacity_ = other.mapped_ = 0;
        other.fileMapped_ = false;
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
    if (mapped_ != 0) unmapLargePages(bytes_, mapped_);
    else
#endif
        std::free(bytes_);
    bytes_ = nullptr;
    size_ = capacity_ = mapped_ = 0;
    fileMapped_ = false;
}

bool ByteBuffer::mapFile([[maybe_unused]] int fd, [[maybe_unused]] size_t size) {
    release();
#ifdef GLIMBER_SYSTEM_MEMORY
    if (size == 0) return false;
    // Private and writable: patch changes its own copy of the image, and no
    // write can reach the file.
    void* mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (mapping == MAP_FAILED) return false;
    bytes_ = static_cast<uint8_t*>(mapping);
    size_ = capacity_ = mapped_ = size;
    fileMapped_ = true;
    return true;
#else
    return false;
#endif
}

void ByteBuffer::readInAhead() {
#if defined(GLIMBER_SYSTEM_MEMORY) && defined(MADV_POPULATE_READ)
    // Page tables filled in one call cost a fraction of the faults that
    // touching every page would take; the pages are mapped, not copied, so
    // the private mapping shares the file's cache until a page is written.
    if (fileMapped_) madvise(bytes_, size_, MADV_POPULATE_READ);
#endif
}

// Moves the first `keep` bytes into new, zeroed memory of `capacity` bytes.
bool ByteBuffer::reallocate(size_t capacity, size_t keep) {
    uint8_t* fresh = nullptr;
    size_t mapped = 0;
#ifdef GLIMBER_SYSTEM_MEMORY
    if (capacity >= kLargeBlock && capacity <= SIZE_MAX - 2 * kLargePage) {
        mapped = (capacity + kLargePage - 1) & ~(kLargePage - 1);
        fresh = mapLargePages(mapped);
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
    if (mapped_ == 0 || fileMapped_) return;
    const size_t end = std::min(position, mapped_) & ~(kLargePage - 1);
    if (end != 0) madvise(bytes_, end, MADV_DONTNEED);
#endif
}
