// The document writer that works as it visits: for any document, the text it
// writes is the library's own dump(2) of that document, whole or in pieces.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/json_writer.h"
#include "ops/operations.h"

namespace {

// Writes `value` through the writer as a writer of a document would: objects
// and arrays opened and closed, integers as numbers, other values as they
// are; where `whole` says so, a container goes as one value.
void replayThroughWriter(const Document& value, JsonWriter& json, const std::function<bool()>& whole) {
    if (value.is_structured() && whole()) return json.value(value);
    if (value.is_object()) {
        json.beginObject();
        for (const auto& [name, member] : value.items()) {
            if (member.is_number_unsigned()) {
                json.member(name, member.get<uint64_t>());
                continue;
            }
            json.key(name);
            replayThroughWriter(member, json, whole);
        }
        json.endObject();
    } else if (value.is_array()) {
        json.beginArray();
        for (const Document& element : value) replayThroughWriter(element, json, whole);
        json.endArray();
    } else if (value.is_number_unsigned()) {
        json.value(value.get<uint64_t>());
    } else if (value.is_number_integer()) {
        json.value(value.get<int64_t>());
    } else {
        json.value(value);
    }
}

std::string streamedText(const Document& document, const std::function<bool()>& whole = [] { return false; }) {
    CollectedDiagnostics sink;
    JsonWriter json(sink);
    replayThroughWriter(document, json, whole);
    json.finish();
    return sink.collected;
}

// Nested `depth` levels deep, alternately in objects and arrays: past eight
// levels the indentation is wider than the block the writer copies.
Document nestedDocument(int depth) {
    Document inner = {{"leaf", 1}, {"empty", Document::object()}, {"none", Document::array()}};
    for (int level = 0; level < depth; ++level)
        inner = level % 2 ? Document(Document::object({{"level", level}, {"inner", inner}}))
                          : Document(Document::array({level, inner, "text"}));
    return inner;
}

struct WriterCase {
    const char* name;
    Document document;
};

void PrintTo(const WriterCase& c, std::ostream* os) { *os << c.name; }

class JsonWriterWrites : public ::testing::TestWithParam<WriterCase> {};

TEST_P(JsonWriterWrites, WhatTheLibraryDumps) {
    const Document& document = GetParam().document;
    EXPECT_EQ(streamedText(document), document.dump(2));
    // Every container given whole, at whatever depth it stands.
    EXPECT_EQ(streamedText(document, [] { return true; }), document.dump(2));
}

const std::string kEveryByteText = [] {
    std::vector<uint8_t> bytes(256);
    for (unsigned i = 0; i < 256; ++i) bytes[i] = uint8_t(i);
    return latin1(bytes);
}();

INSTANTIATE_TEST_SUITE_P(
    Documents, JsonWriterWrites,
    ::testing::Values(
        WriterCase{"EmptyObject", Document::object()}, WriterCase{"EmptyArray", Document::array()},
        WriterCase{"Zero", 0}, WriterCase{"Null", nullptr}, WriterCase{"Text", "glimber"},
        WriterCase{"EmptiesInside",
                     Document::object({{"object", Document::object()},
                                       {"array", Document::array()},
                                       {"arrays", Document::array({Document::array(), Document::object()})}})},
        WriterCase{"IntegerLimits",
                     Document::array({std::numeric_limits<uint64_t>::max(), std::numeric_limits<int64_t>::min(),
                                      std::numeric_limits<int64_t>::max(), -1, 0, 9, 10, 99, 100, 4294967295u})},
        WriterCase{"OtherValues", Document::array({true, false, nullptr, 1.5, -0.25})},
        WriterCase{"EveryByteAsText", Document::object({{"name", kEveryByteText}, {"quote", "\"\\/"}})},
        WriterCase{"DeeperThanTheIndentBlock", nestedDocument(12)}),
    [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

// Random documents, each container either walked or given whole.
Document randomDocument(std::mt19937& random, int depth) {
    const unsigned kind = random() % (depth < 10 ? 8 : 5);
    switch (kind) {
    case 0: return uint64_t(random()) << (random() % 33);
    case 1: return -int64_t(random() % 100000);
    case 2: return nullptr;
    case 3: {
        std::vector<uint8_t> bytes(random() % 12);
        for (uint8_t& byte : bytes) byte = uint8_t(random());
        return latin1(bytes);
    }
    case 4: return random() % 2 == 0;
    case 5:
    case 6: {
        Document object = Document::object();
        const unsigned count = random() % 5;
        for (unsigned i = 0; i < count; ++i) object["m" + std::to_string(random() % 8)] = randomDocument(random, depth + 1);
        return object;
    }
    default: {
        Document array = Document::array();
        const unsigned count = random() % 5;
        for (unsigned i = 0; i < count; ++i) array.push_back(randomDocument(random, depth + 1));
        return array;
    }
    }
}

TEST(JsonWriter, RandomDocumentsAsTheLibraryDumpsThem) {
    for (uint32_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        const Document document = randomDocument(random, 0);
        EXPECT_EQ(streamedText(document, [&] { return random() % 4 == 0; }), document.dump(2));
    }
}

// A text and a code as members are what putText and putCode set in a tree.
TEST(JsonWriter, TextsAndCodesAsTheTreeHasThem) {
    const std::vector<std::vector<uint8_t>> texts = {{}, {'A', 'b'}, {0x00, 'x'}, {0x7F}, {0x9F, 0xA0}, {0xFF}};
    const std::vector<FourCharCode> codes = {0, 0x61707049, 0x00010203, 0xFFFFFFFF, 0x9F7FA020};
    Document tree = Document::object();
    CollectedDiagnostics sink;
    JsonWriter json(sink);
    json.beginObject();
    for (size_t i = 0; i < texts.size(); ++i) {
        putText(tree, "text" + std::to_string(i), texts[i]);
        json.text("text" + std::to_string(i), texts[i]);
    }
    for (size_t i = 0; i < codes.size(); ++i) {
        putCode(tree, "code" + std::to_string(i), codes[i]);
        json.code("code" + std::to_string(i), codes[i]);
    }
    json.endObject();
    json.finish();
    EXPECT_EQ(sink.collected, tree.dump(2));
}

// A large document reaches the sink in pieces, in order; a text larger than
// a piece goes whole; nothing is held back after finish().
class PieceSink : public Diagnostics {
public:
    void text(std::string_view text) override {
        pieces.emplace_back(text);
        whole.append(text);
    }
    std::vector<std::string> pieces;
    std::string whole;
};

TEST(JsonWriter, ALargeDocumentInPieces) {
    Document document = Document::array();
    for (uint32_t i = 0; i < 60000; ++i) document.push_back(Document::object({{"offset", i * 977u}}));
    document.push_back(std::string(300000, 'x'));
    PieceSink sink;
    JsonWriter json(sink);
    EXPECT_FALSE(json.started());
    replayThroughWriter(document, json, [] { return false; });
    EXPECT_TRUE(json.started());
    const size_t before = sink.whole.size();
    json.finish();
    EXPECT_LT(before, sink.whole.size());
    EXPECT_EQ(sink.whole, document.dump(2));
    EXPECT_GT(sink.pieces.size(), 10u);
    for (const std::string& piece : sink.pieces) EXPECT_FALSE(piece.empty());
}

}  // namespace
