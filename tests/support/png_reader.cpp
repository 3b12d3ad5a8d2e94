// PNG decoding for tests: chunks, zlib's deflate format, scanline filters.
#include "support/png_reader.h"

#include <array>
#include <cstdlib>
#include <stdexcept>

namespace {

// Turns the bytes of a PNG file into rows of RGB pixels. readPng walks the chunks, joins the image
// data and hands it to inflateZlib, which rebuilds the filtered scanlines block by block; readPng
// then undoes each row's filter with the help of the row above. One BitReader is passed by
// reference through all the decoding steps, so its position is shared state and the order of reads
// matters. Bad input is reported by throwing from any depth, and readPng alone catches it and
// turns it into false and a message.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads the bits of a deflate stream, least significant first.
class BitReader {
public:
    explicit BitReader(const Bytes& bytes, size_t start) : bytes_(bytes), pos_(start) {}

    // A byte is fetched only when bit_ is back at 0, so nothing is read ahead and byte() can
    // follow align() directly. A count of 0 returns 0 without touching the input, which length and
    // distance symbols without extra bits rely on.
    uint32_t bits(unsigned count) {
        uint32_t value = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (bit_ == 0) {
                if (pos_ >= bytes_.size()) throw Malformed("deflate data ends early");
                current_ = bytes_[pos_++];
            }
            value |= uint32_t((current_ >> bit_) & 1) << i;
            bit_ = (bit_ + 1) & 7;
        }
        return value;
    }
    // Stored blocks start at a byte boundary.
    void align() { bit_ = 0; }
    uint8_t byte() {
        if (pos_ >= bytes_.size()) throw Malformed("deflate data ends early");
        return bytes_[pos_++];
    }

private:
    const Bytes& bytes_;
    size_t pos_;
    unsigned bit_ = 0;
    uint8_t current_ = 0;
};

// A canonical Huffman code given by the code length of each symbol.
class Huffman {
public:
    explicit Huffman(const std::vector<uint8_t>& lengths) {
        for (uint8_t length : lengths) ++count_[length];
        // Length 0 marks an unused symbol, which must not take up a code. Lengths have to stay
        // below 16, the size of count_.
        count_[0] = 0;
        std::array<uint16_t, 16> offset{};
        // offset[n] is where the symbols of length n start in symbols_. Lengths {2, 1, 2} give
        // offsets 0 for length 1 and 1 for length 2, and symbols_ becomes {1, 0, 2}.
        for (int length = 1; length < 16; ++length) offset[length] = uint16_t(offset[length - 1] + count_[length - 1]);
        symbols_.resize(lengths.size());
        for (size_t symbol = 0; symbol < lengths.size(); ++symbol)
            if (lengths[symbol] != 0) symbols_[offset[lengths[symbol]]++] = uint16_t(symbol);
    }

    // Codes of one length are consecutive numbers: `first` is the smallest of the current length
    // and `index` the place of its symbol. With lengths {2, 1, 2} the bits 1, 1 fail at length 1
    // (1 - 0 is not below 1); then first is 2, code is 3, and symbols_[1 + 3 - 2] is symbol 2.
    uint16_t decode(BitReader& in) const {
        int code = 0, first = 0, index = 0;
        for (int length = 1; length < 16; ++length) {
            code |= int(in.bits(1));
            const int count = count_[length];
            if (code - first < count) return symbols_.at(size_t(index + code - first));
            index += count;
            first = (first + count) << 1;
            code <<= 1;
        }
        throw Malformed("bad Huffman code");
    }

private:
    std::array<uint16_t, 16> count_{};
    std::vector<uint16_t> symbols_;
};

// Entry l belongs to symbol 257 + l. Symbol 266 has base 13 and one extra bit, so it means a
// length of 13 or 14.
constexpr uint16_t kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Indexed by the distance symbol itself: symbol 4 has base 5 and one extra bit, so a distance of 5
// or 6.
constexpr uint16_t kDistanceBase[] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                      193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

void inflateBlock(BitReader& in, const Huffman& literals, const Huffman& distances, Bytes& out) {
    for (;;) {
        const uint16_t symbol = literals.decode(in);
        if (symbol < 256) {
            out.push_back(uint8_t(symbol));
        } else if (symbol == 256) {
            return;
        } else {
            const size_t l = symbol - 257;
            // The fixed code also has symbols 286 and 287, which have no entry in the tables.
            if (l >= std::size(kLengthBase)) throw Malformed("bad length symbol");
            const size_t length = kLengthBase[l] + in.bits(kLengthExtra[l]);
            const size_t d = distances.decode(in);
            if (d >= std::size(kDistanceBase)) throw Malformed("bad distance symbol");
            const size_t distance = kDistanceBase[d] + in.bits(kDistanceExtra[d]);
            if (distance > out.size()) throw Malformed("distance before the start");
            // Copied byte by byte because the source may overlap what is being written: after
            // "ab", distance 2 and length 5 append "ababa".
            for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
        }
    }
}

void dynamicCodes(BitReader& in, std::vector<uint8_t>& literalLengths, std::vector<uint8_t>& distanceLengths) {
    // Each declarator is finished before the next begins, so the three counts are read in stream
    // order.
    const size_t literals = in.bits(5) + 257, distances = in.bits(5) + 1, codeLengths = in.bits(4) + 4;
    // The lengths arrive in this order and those not sent stay 0; with a count of 4 only symbols
    // 16, 17, 18 and 0 get one.
    static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::vector<uint8_t> lengthOfLength(19, 0);
    for (size_t i = 0; i < codeLengths; ++i) lengthOfLength[kOrder[i]] = uint8_t(in.bits(3));
    const Huffman lengthCode(lengthOfLength);
    std::vector<uint8_t> lengths;
    // Both tables are read as one sequence, since a repeat may run from the literal lengths into
    // the distance lengths.
    while (lengths.size() < literals + distances) {
        const uint16_t symbol = lengthCode.decode(in);
        if (symbol < 16) {
            lengths.push_back(uint8_t(symbol));
            continue;
        }
        uint8_t value = 0;
        size_t repeat = 0;
        // 16 repeats the last length 3 to 6 times, 17 gives 3 to 10 zeros, and 18 gives 11 to 138
        // zeros.
        if (symbol == 16) {
            if (lengths.empty()) throw Malformed("repeat with nothing before it");
            value = lengths.back();
            repeat = 3 + in.bits(2);
        } else {
            repeat = symbol == 17 ? 3 + in.bits(3) : 11 + in.bits(7);
        }
        lengths.insert(lengths.end(), repeat, value);
    }
    if (lengths.size() != literals + distances) throw Malformed("code lengths overrun");
    literalLengths.assign(lengths.begin(), lengths.begin() + long(literals));
    distanceLengths.assign(lengths.begin() + long(literals), lengths.end());
}

// The zlib stream of the image data: a two-byte header, deflate blocks.
Bytes inflateZlib(const Bytes& data) {
    // The low four bits name the deflate method, and the two bytes read as a big-endian number
    // must divide by 31: 0x78 0x9C is 30876, or 31 * 996.
    if (data.size() < 2 || (data[0] & 0x0F) != 8 || (data[0] << 8 | data[1]) % 31 != 0)
        throw Malformed("not a zlib stream");
    BitReader in(data, 2);
    Bytes out;
    for (bool last = false; !last;) {
        last = in.bits(1) != 0;
        const uint32_t type = in.bits(2);
        if (type == 0) {
            in.align();
            const uint8_t low = in.byte(), high = in.byte();
            const uint16_t length = uint16_t(low | high << 8);
            in.byte();  // its complement
            in.byte();
            for (uint16_t i = 0; i < length; ++i) out.push_back(in.byte());
        } else if (type == 1) {
            std::vector<uint8_t> literals(288, 8), distances(30, 5);
            // With the initial 8s this gives the fixed code of the format: 8 bits for 0 to 143, 9
            // up to 255, 7 up to 279, and 8 again up to 287.
            for (size_t i = 144; i < 256; ++i) literals[i] = 9;
            for (size_t i = 256; i < 280; ++i) literals[i] = 7;
            inflateBlock(in, Huffman(literals), Huffman(distances), out);
        } else if (type == 2) {
            std::vector<uint8_t> literals, distances;
            dynamicCodes(in, literals, distances);
            inflateBlock(in, Huffman(literals), Huffman(distances), out);
        } else {
            throw Malformed("reserved block type");
        }
    }
    return out;
}

uint8_t paeth(int a, int b, int c) {
    // Picks the neighbour nearest to a + b - c, with ties going to a, then b. For a = 10, b = 20,
    // c = 15 the estimate is 15, so c wins.
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

}  // namespace

// When this returns false, `picture` may already hold the new size and some of the rows.
bool readPng(const Bytes& file, Picture& picture, std::string& error) {
    try {
        static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        if (file.size() < 8 || !std::equal(kSignature, kSignature + 8, file.begin())) throw Malformed("no signature");
        Bytes data;
        unsigned channels = 0;
        for (size_t pos = 8; pos + 12 <= file.size();) {
            const uint32_t length = get32(file, pos);
            const std::string type(file.begin() + long(pos) + 4, file.begin() + long(pos) + 8);
            // The 12 bytes are the length, the type and the trailing checksum. The loop condition
            // keeps this subtraction from wrapping, and no sum with `length` is formed before it
            // has passed.
            if (length > file.size() - pos - 12) throw Malformed("chunk runs past the end");
            const size_t at = pos + 8;
            if (type == "IHDR") {
                picture.width = get32(file, at);
                picture.height = get32(file, at + 4);
                const uint8_t depth = file.at(at + 8), colour = file.at(at + 9), interlace = file.at(at + 12);
                if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0)
                    throw Malformed("only 8-bit RGB or RGBA without interlace");
                channels = colour == 6 ? 4 : 3;
            } else if (type == "IDAT") {
                // The chunks cut one zlib stream at arbitrary points, so they are joined before
                // inflating.
                data.insert(data.end(), file.begin() + long(at), file.begin() + long(at + length));
            } else if (type == "IEND") {
                break;
            }
            pos += 12 + size_t(length);
        }
        if (channels == 0) throw Malformed("no header chunk");
        const Bytes raw = inflateZlib(data);
        const size_t stride = size_t(picture.width) * channels;
        // Each row has one filter byte before its samples: a 2 by 2 RGB image needs (6 + 1) * 2 =
        // 14 bytes.
        if (raw.size() != (stride + 1) * picture.height) throw Malformed("image data of the wrong size");
        // The row above the first one counts as all zeros.
        Bytes previous(stride, 0), row(stride);
        picture.pixels.resize(size_t(picture.width) * picture.height);
        for (uint32_t y = 0; y < picture.height; ++y) {
            const uint8_t* line = raw.data() + y * (stride + 1);
            const uint8_t filter = line[0];
            for (size_t i = 0; i < stride; ++i) {
                const int a = i >= channels ? row[i - channels] : 0, b = previous[i],
                          c = i >= channels ? previous[i - channels] : 0;
                const uint8_t x = line[1 + i];
                switch (filter) {
                case 0: row[i] = x; break;
                case 1: row[i] = uint8_t(x + a); break;
                case 2: row[i] = uint8_t(x + b); break;
                // The sum is formed in int, so 200 and 100 average to 150 instead of wrapping at
                // 256 first.
                case 3: row[i] = uint8_t(x + (a + b) / 2); break;
                case 4: row[i] = uint8_t(x + paeth(a, b, c)); break;
                default: throw Malformed("unknown filter");
                }
            }
            for (uint32_t x = 0; x < picture.width; ++x) {
                const uint8_t* p = row.data() + size_t(x) * channels;
                picture.pixels[size_t(y) * picture.width + x] = {p[0], p[1], p[2]};
            }
            // The finished row becomes the one above. The old bytes now in `row` do no harm, as
            // each is overwritten before it is read.
            previous.swap(row);
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}
