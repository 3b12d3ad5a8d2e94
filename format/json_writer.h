// A JSON document written as it is visited, into the run's output, for the
// documents too large to hold as a tree (info's every entry of every
// database) and those whose small parts would cost more to allocate than to
// write (size's regions): the text is exactly what Document::dump(2) gives
// for the same document. Shared by the operations that write documents; it
// knows nothing of images, only of JSON and of where the run's output goes.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/bytes.h"
#include "format/diagnostics.h"

// The operations name the same type Document (ops/operations.h).
using Document = nlohmann::ordered_json;

// Objects and arrays are opened and closed here, and the lines, commas and
// indentation between their members are written here in the library's
// pretty form (two spaces a level, "{}" and "[]" when empty). Every text
// and every other value (a whole small tree too) is written by the
// library's own serializer, the one dump() uses, at the depth it stands at;
// integers, the bulk of a large document, are written here as the library
// writes them, in plain decimal with a leading '-' when negative. A member's
// name is the tool's own word, letters and digits, and is written as it is
// (the library would write it unchanged).
//
// The text goes to `sink` in pieces of some tens of KiB and in order; the
// last piece on finish(). A document is written whole or not at all: the
// writer of a document checks what could make it fail before it begins.
//
// The writing of names and integers is in this header, so that a writer of
// many small members compiles each into a few stores.
class JsonWriter {
public:
    explicit JsonWriter(Diagnostics& sink);
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;
    ~JsonWriter();

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    // The name of the next member of the open object; its value follows.
    JsonWriter& key(std::string_view name) {
        taken(putKey(startElement(name.size() + kKeyPunctuation), name));
        afterKey_ = true;
        return *this;
    }
    // A value of the open array, of the member just named, or the document.
    void value(const Document& value);
    void value(std::integral auto number) {
        if constexpr (std::same_as<decltype(number), bool>) {
            value(Document(number));
        } else {
            char* at = startElement(kIntegerLength);
            taken(std::to_chars(at, at + kIntegerLength, number).ptr);
        }
    }
    template <typename Value>
    void member(std::string_view name, const Value& v) {
        if constexpr (std::integral<Value> && !std::same_as<Value, bool>) {
            char* at = putKey(startElement(name.size() + kKeyPunctuation + kIntegerLength), name);
            taken(std::to_chars(at, at + kIntegerLength, v).ptr);
        } else {
            key(name);
            value(Document(v));
        }
    }

    // The text as a member (and "<key>Hex" beside it where it is not
    // printable), as putText sets it in a tree.
    void text(std::string_view name, std::span<const uint8_t> bytes);
    // The code as a member, and "<key>Number", as putCode sets them in a tree.
    void code(std::string_view name, FourCharCode code);

    // Whether any of the document has been written.
    bool started() const { return started_; }
    // Passes on what is still held; the document must be closed.
    void finish() { passOn(); }

private:
    class Adapter;
    // The text is held in a buffer of this size and passed on when it is
    // full: large enough that passing on costs nothing beside the writing,
    // small enough to stay in cache.
    static constexpr size_t kPiece = 64 * 1024;
    // The indentation of one level, as dump(2) writes it; it is copied in a
    // block of kIndentBlock spaces (the room taken for it), of which a
    // level's depth is kept.
    static constexpr size_t kIndentStep = 2, kIndentBlock = 16;
    static constexpr size_t kKeyPunctuation = 4;  // "name":<space>
    static constexpr size_t kIntegerLength = 20;  // the longest, with its sign

    // Room for `length` more bytes (far less than a piece), written from the
    // position returned and taken with taken().
    char* room(size_t length) {
        if (length > kPiece - used_) passOn();
        return data_.get() + used_;
    }
    void taken(const char* end) { used_ = size_t(end - data_.get()); }
    void append(const char* text, size_t length);
    void passOn();

    // What comes before a member or an element: the line end (after a comma
    // when one came before it) and the indentation of its level; a member's
    // value follows its name on the same line. Returns where the element's
    // text goes, with room for `length` bytes of it.
    char* startElement(size_t length) {
        started_ = true;
        const size_t depth = levels_.size();
        char* at = room(2 + depth * kIndentStep + kIndentBlock + length);
        if (afterKey_) {
            afterKey_ = false;
            return at;
        }
        if (depth == 0) return at;
        if (levels_.back()++) *at++ = ',';
        *at++ = '\n';
        return putIndent(at, depth);
    }
    static char* putIndent(char* at, size_t depth) {
        const size_t length = depth * kIndentStep;
        if (length <= kIndentBlock) std::memset(at, ' ', kIndentBlock);
        else std::memset(at, ' ', length);
        return at + length;
    }
    static char* putKey(char* at, std::string_view name) {
        *at++ = '"';
        std::memcpy(at, name.data(), name.size());
        at += name.size();
        std::memcpy(at, "\": ", 3);
        return at + 3;
    }
    void open(char bracket) {
        char* at = startElement(1);
        *at++ = bracket;
        taken(at);
        levels_.push_back(0);
    }
    void close(char bracket) {
        const bool empty = levels_.back() == 0;
        levels_.pop_back();
        char* at = room(2 + levels_.size() * kIndentStep + kIndentBlock);
        if (!empty) {
            *at++ = '\n';
            at = putIndent(at, levels_.size());
        }
        *at++ = bracket;
        taken(at);
    }

    Diagnostics& sink_;
    std::unique_ptr<char[]> data_;
    size_t used_ = 0;
    nlohmann::detail::serializer<Document> serializer_;
    std::vector<uint64_t> levels_;  // the members or elements so far of each open level
    bool afterKey_ = false;
    bool started_ = false;
};
