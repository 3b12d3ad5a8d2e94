// The byte buffer that holds a run's large bytes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

// A run's large bytes: the image, and every database file and image read
// whole. Where the system allows, a large buffer comes from fresh memory of
// its own in large pages, which the system hands out zeroed, so that it is
// never filled twice; elsewhere the bytes live on the heap. The bytes are
// the same either way. An image that is only read may instead hold a private
// mapping of its file (mapFile): no fresh memory, no copy, and only the pages
// the run looks at are read; a write goes to the run's own copy of the page,
// never to the file.
// Moving a buffer keeps its bytes where they are, so pointers into it stay
// valid. Every size change that needs memory reports failure by its result
// instead of throwing.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer& other);
    ByteBuffer(ByteBuffer&& other) noexcept;
    ByteBuffer& operator=(const ByteBuffer& other);
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    // Takes a copy of plain bytes (gives an empty buffer when memory is short).
    ByteBuffer& operator=(const std::vector<uint8_t>& bytes);
    ~ByteBuffer();

    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }
    size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    uint8_t& operator[](size_t i) { return bytes_[i]; }
    const uint8_t& operator[](size_t i) const { return bytes_[i]; }
    uint8_t* begin() { return bytes_; }
    uint8_t* end() { return bytes_ + size_; }
    const uint8_t* begin() const { return bytes_; }
    const uint8_t* end() const { return bytes_ + size_; }

    // `count` bytes of `value`. Memory already held is reused when it is
    // large enough; new memory is zero to begin with, so zeros cost no fill.
    bool assign(size_t count, uint8_t value);
    bool assign(const uint8_t* first, const uint8_t* last);
    // Keeps the first bytes; bytes added are zero.
    bool resize(size_t count);
    // Makes the buffer `count` bytes longer without filling the new bytes,
    // for a caller that overwrites them at once: they hold what the memory
    // held (zeros when it is fresh). Returns where they start, or null with
    // the buffer unchanged when memory is short.
    uint8_t* extend(size_t count);
    // Room for `count` bytes without moving them again; the room is not
    // touched, so unused room costs no memory.
    bool reserve(size_t count) { return count <= capacity_ || reallocate(count, size_); }
    // Gives back the memory of whole large pages before `position`, for a
    // reader that will not look at those bytes again; they read as zero
    // afterwards. Does nothing where the buffer is not in pages of its own.
    void discardBelow(size_t position);
    // Holds the `size` bytes of the regular file open as `fd` (size > 0) in a
    // private mapping, in place of what the buffer held: the bytes are the
    // file's, each page read when it is first touched; a write changes the
    // buffer's copy of its page alone. False, with the buffer empty, where
    // the system cannot map the file. The file must keep its size while the
    // buffer holds it: touching a page that another program has cut from it
    // ends the process with SIGBUS, which the front end turns into an error
    // line.
    bool mapFile(int fd, size_t size);
    // For a buffer that holds a mapped file: asks the system to read in
    // every page now, in a few large steps instead of one fault per page
    // touched later. The bytes are the same either way; a system that cannot
    // is left to fault the pages in as they are touched.
    void readInAhead();
    // Size 0, memory kept for the next assign.
    void clear() { size_ = 0; }
    // Size 0, memory given back.
    void release();

private:
    bool reallocate(size_t capacity, size_t keep);

    uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    size_t mapped_ = 0;  // length of the system mapping that holds the bytes, 0 when on the heap
    bool fileMapped_ = false;  // the mapping is a file's (mapFile), not fresh memory
};

inline bool operator==(const ByteBuffer& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

