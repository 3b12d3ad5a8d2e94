// Which structure claims which heap chunk: every name that the database
// directory and the databases give to data in the heap, as one table sorted
// by the data's position, built from the reader's facts.
//
// A chunk in use is claimed by the names of its data. The names are taken in
// one fixed order, so that the first name of a chunk says whose it is even in
// a damaged image where several structures name the same data:
//   1. the lists of the database directory, in chain order;
//   2. each database, in the order the directory first names them: its
//      header, its application info, its sort info, then its record lists in
//      chain order, each list beyond the first (which lies in the header's
//      chunk) followed by the data of its entries in order.
// A database that the directory names twice is taken once; a list that a
// chain reaches after another chain read it is taken once, by the first.
//
// The table holds only names of data inside the image. A name that cannot be
// followed (a chain that leaves the image, loops or joins another, a database
// header outside the image, data outside it) makes the table incomplete: the
// data that name was meant for is then not known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/byte_buffer.h"
#include "format/reader.h"

// One name of the data of a chunk.
struct ChunkClaim {
    enum Kind : uint8_t { directoryList, databaseHeader, appInfo, sortInfo, recordList, entryData };
    static constexpr int32_t kDirectory = -1;

    uint32_t dataPos = 0;   // image position of the data named
    uint32_t namedAt = 0;   // image position of the field that names it
    int32_t database = kDirectory;  // index into Rom::databases, or kDirectory
    Kind kind = directoryList;
};

class ChunkClaims {
public:
    // Every claim of `rom`'s directory and databases (read with its heaps
    // and databases), sorted by data position, equal ones in claim order.
    // Linear in the number of claims.
    explicit ChunkClaims(const Rom& rom);

    size_t size() const { return records_.size() / kRecordSize; }
    ChunkClaim operator[](size_t i) const;
    // The claimant alone: an index into Rom::databases, or kDirectory.
    int32_t database(size_t i) const {
        uint32_t claimant;
        std::memcpy(&claimant, records_.data() + i * kRecordSize + 8, sizeof claimant);
        return int32_t(claimant & kDatabaseMask) - 1;
    }
    uint32_t dataPos(size_t i) const {
        uint32_t pos;
        std::memcpy(&pos, records_.data() + i * kRecordSize, sizeof pos);
        return pos;
    }
    // True when every name was followed and kept (a claim that finds no
    // memory is dropped, and the table is then incomplete too).
    bool complete() const { return complete_; }

private:
    class Builder;
    // A record: data position, position of the naming field, and the
    // claimant (database + 1) with the kind in its top bits.
    static constexpr size_t kRecordSize = 12;
    static constexpr unsigned kKindShift = 29;
    static constexpr uint32_t kDatabaseMask = (1u << kKindShift) - 1;
    void add(const ChunkClaim& claim);
    void sort();

    ByteBuffer records_;
    bool complete_ = true;
};

// Goes through the claims alongside a walk of the chunks in address order:
// the first claim on each chunk's data, passing over the claims before it,
// which name no chunk's data.
class ClaimCursor {
public:
    explicit ClaimCursor(const ChunkClaims& claims) : claims_(claims) {}

    // The index of the first claim on the data at `dataPos`, or npos; every
    // claim up to and including those on `dataPos` is then behind the cursor.
    static constexpr size_t npos = SIZE_MAX;
    size_t claimOn(uint32_t dataPos) {
        const size_t count = claims_.size();
        while (next_ < count && claims_.dataPos(next_) < dataPos) {
            passedOver_ = true;
            ++next_;
        }
        if (next_ == count || claims_.dataPos(next_) != dataPos) return npos;
        const size_t first = next_;
        while (next_ < count && claims_.dataPos(next_) == dataPos) ++next_;
        return first;
    }
    // True once a claim was passed over, or while claims are left behind the
    // last chunk asked for: names that found no chunk's data.
    bool strayClaims() const { return passedOver_ || next_ < claims_.size(); }

private:
    const ChunkClaims& claims_;
    size_t next_ = 0;
    bool passedOver_ = false;
};
