// Over generated images at every header version: info's JSON document says
// every value its text report prints, is written as the library dumps it,
// and every document validates against the published schema.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/headers.h"
#include "format/text.h"
#include "property/image_generator.h"
#include "support/json_schema.h"
#include "support/run_tool.h"

namespace {

using Json = nlohmann::json;

constexpr int kCases = 40;

// The text report's labels whose JSON member has another name.
const std::map<std::string, std::string> kRenamed = {
    {"checksumvalue", "checksumValue"}, {"readWriteWorkingOff", "readWriteWorkingOffset"}};

// A printed value: "0x" hex or decimal read back as a number; text, whose
// control bytes the report prints as \xHH, as the document's text.
Json printedValue(const std::string& value, const Json& like) {
    if (like.is_number()) return Json(std::strtoull(value.c_str(), nullptr, 0));
    if (like.is_string() && escapedText(like.get<std::string>()) == value) return like;
    return Json(value);
}

// Checks one "  label: value" line of a section against the object; false
// when the line has no such shape.
void checkField(const std::string& line, const Json& object, const std::string& where) {
    const size_t colon = line.find(": ");
    ASSERT_NE(colon, std::string::npos) << line;
    std::string label = line.substr(0, colon);
    label.erase(0, label.find_first_not_of(' '));
    label.erase(label.find_last_not_of(' ') + 1);
    if (kRenamed.count(label)) label = kRenamed.at(label);
    ASSERT_TRUE(object.contains(label)) << where << ": " << line;
    EXPECT_EQ(printedValue(line.substr(colon + 2), object[label]), object[label]) << where << ": " << line;
}

// Walks the text report line by line and finds each value in the document.
void compareReport(const std::string& report, const Json& document) {
    std::istringstream in(report);
    std::string section;
    size_t ramBlock = 0, heap = 0, token = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line.back() == ' ' && line.find(':') == line.size() - 2) {  // a heading
            section = line;
            continue;
        }
        if (line == "Command line options to build:") break;
        if (section == "General Info: ") {
            checkField(line, document["layout"], section);
        } else if (section == "CardHeader Info: " && line.starts_with("    ")) {
            // The RAM blocks, an offset line and a size line each.
            const Json& block = document["ramBlocks"].at(ramBlock / 2);
            checkField(line, block, "RAM block");
            ++ramBlock;
        } else if (section == "CardHeader Info: ") {
            checkField(line, document["cardHeader"], section);
        } else if (section == "ROMStore Info: " && line.starts_with("    heap ")) {
            EXPECT_EQ(printedValue(line.substr(line.find(": ") + 2), 0), document["heaps"].at(heap++)["offset"]);
        } else if (section == "ROMStore Info: ") {
            checkField(line, document["storeHeader"], section);
        } else if (section == "ROM Token info: ") {
            const Json& entry = document["tokens"].at(token++);
            const std::string value = line.substr(line.find(": ") + 2);
            EXPECT_EQ(value, entry["type"].get<std::string>() + ", " + std::to_string(entry["length"].get<int>()) +
                                 " bytes");
        } else {
            ADD_FAILURE() << "a line outside the known sections: " << line;
        }
    }
    EXPECT_EQ(ramBlock, 2 * document["ramBlocks"].size());
    EXPECT_EQ(heap, document["heaps"].size());
    EXPECT_EQ(token, document["tokens"].size());
    EXPECT_EQ(Json(optionsFromReport(report)), document["options"]);
}

TEST(JsonProperty, InfoDocumentSaysWhatTheTextReportSaysAndValidates) {
    std::vector<std::string> documents;
    for (int seed = 1; seed <= kCases; ++seed) {
        SCOPED_TRACE(seed);
        ComposedImageGenerator g{uint32_t(seed)};
        const ComposedImageGenerator::Case c = g.image();
        Bytes image = c.composed.bytes;
        const uint16_t hdrVersion = uint16_t(1 + seed % 5);
        store16(&image[offsetof(CardHeader, hdrVersion)], hdrVersion);
        ScratchDir dir;
        dir.write("x.bin", image);
        const RunResult text = runTool(dir, {"-op", "info", "x.bin"});
        const RunResult json = runTool(dir, {"-op", "info", "x.bin", "-json"});
        ASSERT_EQ(text.status, 0) << text.out;
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.err, "");
        documents.push_back(json.out);
        // The document is written as the image is visited; its text is the
        // library's own dump of the same document.
        EXPECT_EQ(json.out, nlohmann::ordered_json::parse(json.out).dump(2) + "\n");
        const Json document = Json::parse(json.out);
        EXPECT_EQ(document["cardHeader"]["hdrVersion"], hdrVersion);
        compareReport(text.out, document);
        // The facts that built the image, where the text report does not show them.
        ASSERT_EQ(document["databases"].size(), c.builtFrom.size());
        for (size_t i = 0; i < c.builtFrom.size(); ++i) {
            const Json& database = document["databases"][i];
            EXPECT_EQ(database["name"], c.builtFrom[i].name);
            EXPECT_EQ(database["kind"], c.builtFrom[i].resource ? "resource" : "record");
            EXPECT_EQ(database["typeNumber"], c.builtFrom[i].type);
            EXPECT_EQ(database["entryCount"],
                      c.builtFrom[i].resource ? c.builtFrom[i].resources.size() : c.builtFrom[i].records.size());
        }
        if (hdrVersion >= 2) {
            ASSERT_EQ(document["tokens"].size(), c.tokens.size());
            for (size_t i = 0; i < c.tokens.size(); ++i) {
                EXPECT_EQ(document["tokens"][i]["kind"], c.tokens[i].pointer ? "pointer" : "inline");
                const Bytes& data = c.tokens[i].data;
                std::string hex;
                for (uint8_t byte : data) hex += "0123456789abcdef"[byte >> 4], hex += "0123456789abcdef"[byte & 15];
                EXPECT_EQ(document["tokens"][i]["value"], hex);
            }
        }
    }
    const std::optional<std::string> problems = schemaProblems(documents);
    if (!problems) GTEST_SKIP() << "the schema check needs " << kValidatorPackage;
    EXPECT_EQ(*problems, "");
}

}  // namespace
