// Over generated images at every header version: info's, size's and
// unpack's JSON documents say every value their text reports print (unpack's
// also the words its script passes), info's is written as the library dumps
// it, and every document validates against the published schema.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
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

constexpr int kJsonCases = 40;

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
    for (int seed = 1; seed <= kJsonCases; ++seed) {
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

// ---- size ----------------------------------------------------------------------

// One line of the size tables, as they pad their columns.
std::string tableLine(const char* format, const std::vector<std::string>& columns) {
    char line[512];
    std::snprintf(line, sizeof line, format, columns[0].c_str(), columns[1].c_str(), columns[2].c_str(),
                  columns[3].c_str(), columns[4].c_str(), columns[5].c_str(), columns[6].c_str());
    std::string text = line;
    text.erase(text.find_last_not_of(' ') + 1);
    return text + "\n";
}

// The bytes of a text member: each code point (all below 0x100) one byte.
std::string bytesOf(const std::string& utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = uint8_t(utf8[i]);
        if (lead < 0x80) {
            bytes += char(lead);
            continue;
        }
        EXPECT_TRUE(lead == 0xC2 || lead == 0xC3) << utf8;
        if (i + 1 < utf8.size()) bytes += char((lead & 0x03) << 6 | (uint8_t(utf8[++i]) & 0x3F));
    }
    return bytes;
}

// A text member as the tables print it; none prints as nothing.
std::string text(const Json& object, const char* key) {
    return object.contains(key) ? escapedText(bytesOf(object[key].get<std::string>())) : "";
}

// The table the text report prints, made from the document's values.
std::string tableOf(const Json& document) {
    const char* const row = "%-32s %-4s %-7s %10s %6s %7s %8s";
    const uint64_t total = document["total"];
    std::string table = tableLine(row, {"Region", "Type", "Creator", "Bytes", "Share", "Entries", "Overhead"});
    uint64_t sum = 0;
    for (const Json& region : document["regions"]) {
        const uint64_t bytes = region["bytes"];
        sum += bytes;
        char share[32];
        std::snprintf(share, sizeof share, "%.1f%%", 100.0 * double(bytes) / double(total));
        const bool database = region["kind"] == "database";
        table += tableLine(row, {text(region, "name"), text(region, "type"), text(region, "creator"),
                                 std::to_string(bytes), share, database ? region["entries"].dump() : "",
                                 database ? region["overhead"].dump() : ""});
        // A region's segments hold its bytes; a segment's CardOffset is its file offset's.
        uint64_t inSegments = 0;
        for (const Json& segment : region["segments"]) {
            inSegments += segment["bytes"].get<uint64_t>();
            EXPECT_EQ(segment["offset"], uint32_t(kComposedBase + segment["fileOffset"].get<uint32_t>()));
        }
        EXPECT_EQ(inSegments, bytes) << region.dump();
    }
    EXPECT_EQ(sum, total);
    return table + tableLine(row, {"total", "", "", std::to_string(total), "100.0%", "", ""});
}

std::string signedNumber(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%+" PRId64, value);
    return text;
}

// The comparison the text report prints, made from the document's values.
std::string changesTableOf(const Json& document) {
    const char* const row = "%-32s %-4s %-7s %10s %10s %10s %s";
    std::string table = tableLine(row, {"Region", "Type", "Creator", "Old", "New", "Change", ""});
    for (const Json& change : document["changes"]) {
        const std::string status = change["status"] == "changed" ? "" : change["status"].get<std::string>();
        EXPECT_EQ(change["change"].get<int64_t>(),
                  change["newBytes"].get<int64_t>() - change["oldBytes"].get<int64_t>());
        table += tableLine(row, {text(change, "name"), text(change, "type"), text(change, "creator"),
                                 change["oldBytes"].dump(), change["newBytes"].dump(),
                                 signedNumber(change["change"].get<int64_t>()), status});
    }
    const Json& total = document["total"];
    return table + tableLine(row, {"total", "", "", total["oldBytes"].dump(), total["newBytes"].dump(),
                                   signedNumber(total["change"].get<int64_t>()), ""});
}

// A generated image; on some seeds the first database's name holds a control
// byte and a Latin-1 letter, and on some one byte about the directory's
// chunk is changed.
Bytes sizeCase(uint32_t seed) {
    ComposedImageGenerator g{seed};
    const ComposedImageGenerator::Case c = g.image();
    Bytes image = c.composed.bytes;
    if (!c.composed.databases.empty() && seed % 3 == 0) {
        image[c.composed.databases[0].headerPos + kDbName + 1] = 0x07;
        image[c.composed.databases[0].headerPos + kDbName + 2] = 0xE9;
    }
    if (seed % 4 == 0) {
        // The directory's chunk may end the image: the changed byte stays inside it.
        const size_t at = std::min<size_t>(c.composed.directoryPos - 8 + g.below(64), image.size() - 1);
        image[at] ^= uint8_t(1 + g.below(255));
    }
    return image;
}

TEST(JsonProperty, SizeDocumentsSayWhatTheTextReportsSayAndValidate) {
    std::vector<std::string> documents;
    int unfollowed = 0;
    for (int seed = 1; seed <= kJsonCases; ++seed) {
        SCOPED_TRACE(seed);
        ScratchDir dir;
        dir.write("x.bin", sizeCase(uint32_t(seed)));
        dir.write("y.bin", sizeCase(uint32_t(seed + 1)));
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"-op", "size", "x.bin"}, {"-op", "size", "x.bin", "y.bin"}}) {
            const RunResult textRun = runTool(dir, args);
            std::vector<std::string> jsonArgs = args;
            jsonArgs.push_back("-json");
            const RunResult json = runTool(dir, jsonArgs);
            documents.push_back(json.out);
            EXPECT_EQ(json.status, textRun.status);
            const Json document = Json::parse(json.out);
            if (textRun.status != 0) {
                EXPECT_EQ(document["document"], "error");
                continue;
            }
            EXPECT_EQ(json.err, "");
            if (args.size() == 3) unfollowed += !document["followed"].get<bool>();
            EXPECT_EQ(textRun.out, args.size() == 3 ? tableOf(document) : changesTableOf(document));
        }
    }
    EXPECT_GT(unfollowed, 0);  // the damaged images were met
    const std::optional<std::string> problems = schemaProblems(documents);
    if (!problems) GTEST_SKIP() << "the schema check needs " << kValidatorPackage;
    EXPECT_EQ(*problems, "");
}

// ---- unpack --------------------------------------------------------------------

// The verdict lines of unpack's text report, made from the document's values.
std::string verdictOf(const Json& rebuild) {
    std::string lines = "\n" + escapedText(bytesOf(rebuild["summary"].get<std::string>()));
    for (const Json& reason : rebuild["reasons"]) lines += "\n  " + escapedText(bytesOf(reason.get<std::string>()));
    return lines + "\n";
}

// Every file of the directory is in the document with its size, and nothing
// else is; a database or token file names what it holds.
void checkFiles(const Json& files, const RunResult& run, const ComposedImageGenerator::Case& c) {
    std::map<std::string, size_t> written;
    for (const auto& [name, bytes] : run.files)
        if (name.starts_with("parts/")) written[name.substr(6)] = bytes.size();
    std::map<std::string, size_t> listed;
    size_t databases = 0, tokens = 0;
    for (const Json& file : files) {
        listed[bytesOf(file["name"].get<std::string>())] = file["bytes"];
        databases += file["kind"] == "database";
        tokens += file["kind"] == "token";
    }
    EXPECT_EQ(listed, written);
    EXPECT_EQ(databases, c.builtFrom.size());
    EXPECT_EQ(tokens, c.tokens.size());
    EXPECT_EQ(files.back()["name"], "rebuild.sh");
}

TEST(JsonProperty, UnpackDocumentSaysWhatTheTextReportSaysAndValidates) {
    std::vector<std::string> documents;
    bool identical = false, differs = false;
    for (int seed = 1; seed <= kJsonCases / 2; ++seed) {
        SCOPED_TRACE(seed);
        ComposedImageGenerator g{uint32_t(seed)};
        const ComposedImageGenerator::Case c = g.image();
        ScratchDir dir;
        dir.write("x.bin", c.composed.bytes);
        const RunResult text = runTool(dir, {"-op", "unpack", "x.bin", "-o", "text"});
        const RunResult json = runTool(dir, {"-op", "unpack", "x.bin", "-o", "parts", "-json"});
        ASSERT_EQ(text.status, 0) << text.out;
        ASSERT_EQ(json.status, 0) << json.out;
        documents.push_back(json.out);
        const Json document = Json::parse(json.out);
        const Json& rebuild = document["rebuild"];
        EXPECT_TRUE(text.out.ends_with(verdictOf(rebuild))) << text.out;
        // The messages are the text report's lines before its verdict.
        EXPECT_EQ(text.out, json.err + verdictOf(rebuild));
        checkFiles(document["files"], json, c);
        // createLine is what the script passes to glimber.
        std::vector<std::string> createLine;
        for (const Json& word : document["createLine"]) createLine.push_back(bytesOf(word.get<std::string>()));
        EXPECT_EQ(createLine, scriptWords(dir, "parts/rebuild.sh"));
        (rebuild["identical"].get<bool>() ? identical : differs) = true;
    }
    EXPECT_TRUE(identical && differs);  // both verdicts were met
    const std::optional<std::string> problems = schemaProblems(documents);
    if (!problems) GTEST_SKIP() << "the schema check needs " << kValidatorPackage;
    EXPECT_EQ(*problems, "");
}

}  // namespace
