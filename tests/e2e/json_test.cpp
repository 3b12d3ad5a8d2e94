// -json end to end: one document on standard output with its line end and
// messages on standard error; a failed run's error document with the status
// and messages of the same run without -json; where -json may stand on the
// line; operations without a document refuse it. Every document these
// tests produce is checked against the published schema.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "format/bytes.h"
#include "support/image_composer.h"
#include "support/json_schema.h"
#include "support/run_tool.h"

namespace {

using Json = nlohmann::json;

DatabaseSpec tools() {
    DatabaseSpec s;
    s.name = "Tools";
    s.resources = {{fcc("code"), 1, pattern(5)}, {fcc("tSTR"), 7, pattern(12)}};
    return s;
}

// A 16 KiB image of `databases` with a token area at its end holding one token.
Bytes composedOf(const std::vector<DatabaseSpec>& databases) {
    ImageLayout layout;
    layout.tokenAreaMaxSize = 0x100;
    layout.writeTokenArea = true;
    layout.tokens = {{fcc("snum"), {'1', '2', '3'}, false}};
    CardHeader card = standardCardHeader();
    card.readOnlyParmsOffset = 0x10C03F00;
    return composeImage(card, standardStoreHeader(), layout, databases).bytes;
}

Bytes composed() { return composedOf({tools()}); }

// Standard output of a -json run: exactly one document and its line end.
Json documentOf(const RunResult& run) {
    EXPECT_TRUE(run.out.ends_with("}\n")) << run.out;
    Json document = Json::parse(run.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << run.out;
    return document;
}

class JsonRuns : public ::testing::Test {
protected:
    void TearDown() override {
        if (documents_.empty()) return;
        const std::optional<std::string> problems = schemaProblems(documents_);
        if (!problems) GTEST_SKIP() << "the schema check needs " << kValidatorPackage;
        EXPECT_EQ(*problems, "");
    }
    RunResult run(const std::vector<std::string>& args) {
        RunResult result = runTool(dir_, args);
        documents_.push_back(result.out);
        return result;
    }
    ScratchDir dir_;
    std::vector<std::string> documents_;
};

TEST_F(JsonRuns, InfoDocumentAloneOnStandardOutputWhereverJsonStands) {
    dir_.write("x.bin", composed());
    const RunResult after = run({"-op", "info", "x.bin", "-json"});
    const RunResult before = run({"-json", "-op", "info", "x.bin"});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.err, "");
    EXPECT_EQ(after.out, before.out);
    const Json document = documentOf(after);
    EXPECT_EQ(document["glimberJson"], 1);
    EXPECT_EQ(document["document"], "info");
    ASSERT_EQ(document["databases"].size(), 1u);
    EXPECT_EQ(document["databases"][0]["name"], "Tools");
    EXPECT_EQ(document["databases"][0]["entries"][1]["type"], "tSTR");
    EXPECT_EQ(document["databases"][0]["entries"][1]["size"], 12);
    EXPECT_EQ(document["tokens"][0]["text"], "123");
    EXPECT_EQ(document["tokens"][0]["value"], "313233");
    // The report's options change the headers it shows, as the text report's do.
    const RunResult renamed = run({"-op", "info", "x.bin", "-chName", "Other", "-json"});
    EXPECT_EQ(documentOf(renamed)["cardHeader"]["name"], "Other");
}

DatabaseSpec notes() {
    DatabaseSpec s;
    s.name = "Notes\x01";
    s.resource = false;
    s.type = fcc("DATA");
    s.creator = fcc("note");
    s.records = {{pattern(6)}};
    return s;
}

// The image of composed() with a second database, a record database whose
// name holds a control byte.
Bytes composedWithNotes() { return composedOf({tools(), notes()}); }

// A document as the tool prints it: members in the order given, indented by two.
std::string printed(const char* compact) { return nlohmann::ordered_json::parse(compact).dump(2) + "\n"; }

// The regions of the text table, largest first; each region's bytes where
// they lie, as CardOffset and file offset.
TEST_F(JsonRuns, SizeDocumentListsTheRegionsOfTheTableWithTheirPlaces) {
    dir_.write("x.bin", composed());
    const RunResult result = run({"-op", "size", "x.bin", "-json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // 0x4000 bytes at 0x10C00000: the headers, the RAM block list and the
    // heap list, 4 bytes no structure claims, the heap at 0x212 (header,
    // directory list of 18 bytes, Tools, free space, terminator) and the
    // token area at 0x3F00 (one inline token of 3 bytes, the terminator, fill).
    EXPECT_EQ(result.out, printed(R"({"glimberJson": 1, "document": "size", "image": "x.bin", "followed": true,
        "regions": [
          {"kind": "freeSpace", "name": "free heap space", "bytes": 15418,
           "segments": [{"offset": 281019074, "fileOffset": 706, "bytes": 15418}]},
          {"kind": "cardHeader", "name": "card header", "bytes": 256,
           "segments": [{"offset": 281018368, "fileOffset": 0, "bytes": 256}]},
          {"kind": "storeHeader", "name": "store header", "bytes": 256,
           "segments": [{"offset": 281018624, "fileOffset": 256, "bytes": 256}]},
          {"kind": "tokenFree", "name": "token area free", "bytes": 242,
           "segments": [{"offset": 281034510, "fileOffset": 16142, "bytes": 242}]},
          {"kind": "database", "name": "Tools", "type": "appl", "typeNumber": 1634758764, "creator": "test",
           "creatorNumber": 1952805748, "entries": 2, "overhead": 25, "bytes": 142,
           "segments": [{"offset": 281018932, "fileOffset": 564, "bytes": 142}]},
          {"kind": "directory", "name": "database directory", "bytes": 18,
           "segments": [{"offset": 281018914, "fileOffset": 546, "bytes": 18}]},
          {"kind": "heapHeader", "name": "heap header", "bytes": 16,
           "segments": [{"offset": 281018898, "fileOffset": 530, "bytes": 16}]},
          {"kind": "tokens", "name": "ROM tokens", "bytes": 14,
           "segments": [{"offset": 281034496, "fileOffset": 16128, "bytes": 14}]},
          {"kind": "ramBlockList", "name": "RAM block list", "bytes": 8,
           "segments": [{"offset": 281018880, "fileOffset": 512, "bytes": 8}]},
          {"kind": "heapList", "name": "heap list", "bytes": 6,
           "segments": [{"offset": 281018888, "fileOffset": 520, "bytes": 6}]},
          {"kind": "heapTerminator", "name": "heap terminator", "bytes": 4,
           "segments": [{"offset": 281034492, "fileOffset": 16124, "bytes": 4}]},
          {"kind": "unclaimed", "name": "unclaimed", "bytes": 4,
           "segments": [{"offset": 281018894, "fileOffset": 526, "bytes": 4}]}
        ],
        "total": 16384})"));
    // The refusal of -csv comes as an error document.
    const RunResult csv = run({"-op", "size", "x.bin", "-csv", "-json"});
    EXPECT_EQ(csv.status, 1);
    EXPECT_EQ(documentOf(csv)["error"]["message"], "-csv and -json ask for two forms of one report; give one of them");
}

// With two images, the changes of the text table: a database added, the
// space it took, and a name with a control byte kept whole.
TEST_F(JsonRuns, SizeChangesDocumentListsWhatGrewAndWhatCame) {
    dir_.write("old.bin", composed());
    dir_.write("new.bin", composedWithNotes());
    const RunResult result = run({"-op", "size", "new.bin", "old.bin", "-json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // Notes: a header chunk of 8 + 80 + 8 bytes and a record chunk of 8 + 6;
    // one more directory entry of 4 bytes.
    EXPECT_EQ(result.out, printed(R"({"glimberJson": 1, "document": "sizeChanges", "image": "new.bin",
        "oldImage": "old.bin", "changes": [
          {"kind": "freeSpace", "name": "free heap space", "oldBytes": 15418, "newBytes": 15304, "change": -114,
           "status": "changed"},
          {"kind": "database", "name": "Notes\u0001", "nameHex": "4e6f74657301", "type": "DATA",
           "typeNumber": 1145132097, "creator": "note", "creatorNumber": 1852798053, "oldBytes": 0,
           "newBytes": 110, "change": 110, "status": "added"},
          {"kind": "directory", "name": "database directory", "oldBytes": 18, "newBytes": 22, "change": 4,
           "status": "changed"}],
        "total": {"oldBytes": 16384, "newBytes": 16384, "change": 0}})"));
    // Mirrored: the database is removed.
    const RunResult mirrored = run({"-op", "size", "old.bin", "new.bin", "-json"});
    EXPECT_EQ(documentOf(mirrored)["changes"][1]["status"], "removed");
    EXPECT_EQ(documentOf(mirrored)["changes"][1]["change"], -110);
    const RunResult missing = run({"-op", "size", "new.bin", "gone.bin", "-json"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(documentOf(missing)["error"]["message"], "Could not find file: 'gone.bin'");
}

// Every file of the directory, each with its size as written, in the order
// written; the words of the script's command line; the rebuild's verdict.
// The messages go to standard error.
TEST_F(JsonRuns, UnpackDocumentListsTheFilesWrittenAndTheVerdict) {
    dir_.write("x.bin", composed());
    const RunResult text = runTool(dir_, {"-op", "unpack", "x.bin", "-o", "text"});
    const RunResult result = run({"-op", "unpack", "x.bin", "-o", "parts", "-json"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "\nWriting out database: \"Tools.vrs\"...\nWriting out token: \"token00.bin\"..."
                          "\nWriting out script: \"rebuild.sh\"...");
    // Tools.vrs: a header of 78 bytes, 2 entries of 10, 2 zero bytes, data of 5 and 12.
    const size_t script = result.files.at("parts/rebuild.sh").size();
    EXPECT_EQ(result.out, printed((R"({"glimberJson": 1, "document": "unpack", "image": "x.bin", "directory": "parts",
        "files": [
          {"name": "Tools.vrs", "kind": "database", "bytes": 117, "database": "Tools", "option": "-romDB"},
          {"name": "token00.bin", "kind": "token", "bytes": 3, "type": "snum", "typeNumber": 1936618861,
           "tokenKind": "inline"},
          {"name": "rebuild.sh", "kind": "script", "bytes": )" + std::to_string(script) + R"(}],
        "createLine": ["-op", "create", "-base", "0x10000000", "-hdr", "0x10C00000",
          "-romBlock", "0x10C00000", "0x00004000", "-chRomTokens", "0x10C03F00", "0x00000100",
          "-chHdrVersion", "0x0005", "-chFlags", "0x0020", "-chName", "VornCard", "-chManuf", "Vorn Computing",
          "-chVersion", "0x0001", "-chStack", "0x00003000", "-chBigRomOffset", "0x10C08000",
          "-chCID", "0x00000000", "-chHID", "0x00000000", "-chVersionString", "", "-chZCrDate",
          "-romName", "ROM Store", "-romLanguage", "0x0000", "-romCountry", "0x0017",
          "-romDB", "Tools.vrs", "-tokStr", "snum", "123", "-o", "image.bin"],
        "rebuild": {"identical": true, "summary": "rebuild is identical", "createLineFails": false,
                    "reasons": []}})").c_str()));
    // The same files as without -json.
    std::map<std::string, Bytes> unpacked, unpackedAsText;
    for (const auto& [name, bytes] : result.files)
        if (name.starts_with("parts/")) unpacked[name.substr(6)] = bytes;
    for (const auto& [name, bytes] : text.files)
        if (name.starts_with("text/")) unpackedAsText[name.substr(5)] = bytes;
    EXPECT_EQ(unpacked, unpackedAsText);
}

// The document's createLine is what rebuild.sh passes to glimber, word for
// word as the shell hands them over, also where the names and a token hold
// quotes, shell syntax, control bytes and bytes above 0x7F.
TEST_F(JsonRuns, UnpackDocumentGivesTheWordsOfTheScriptsCommandLine) {
    ImageLayout layout;
    layout.tokenAreaMaxSize = 0x100;
    layout.writeTokenArea = true;
    const std::string said = "it's $(x) `y`";
    layout.tokens = {{fcc("snum"), Bytes(said.begin(), said.end()), false}, {fcc("tHex"), {0x01, 0xE9, 0x27}, false}};
    CardHeader card = standardCardHeader();
    card.readOnlyParmsOffset = 0x10C03F00;
    const std::string cardName = "Card 'one' \xE9\t$HOME";
    std::snprintf(card.name, sizeof card.name, "%s", cardName.c_str());
    RomStoreHeader store = standardStoreHeader();
    std::snprintf(store.name, sizeof store.name, "%s", "Store \"two\"\x01\\");
    DatabaseSpec database = tools();
    database.name = "It's \xE9";
    dir_.write("x.bin", composeImage(card, store, layout, {database}).bytes);
    const RunResult result = run({"-op", "unpack", "x.bin", "-o", "parts", "-json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json document = documentOf(result);
    std::vector<std::string> passed;
    for (const std::string& word : scriptWords(dir_, "parts/rebuild.sh")) passed.push_back(latin1ToUtf8(word));
    EXPECT_EQ(document["createLine"], Json(passed));
    // The hostile words are among them, each one word.
    for (const std::string& word : {cardName, std::string("Store \"two\"\x01\\"), said, std::string("01E927")})
        EXPECT_NE(std::find(passed.begin(), passed.end(), latin1ToUtf8(word)), passed.end()) << word;
    EXPECT_EQ(document["rebuild"]["identical"], true);
}

// A rebuild that differs: where first, how many bytes, and the report's
// lines of why, as the text report gives them.
TEST_F(JsonRuns, UnpackDocumentSaysWhereTheRebuildDiffers) {
    std::vector<DatabaseSpec> databases(1);
    databases[0].name = "A";
    databases[0].resources = {{fcc("code"), 1, pattern(5)}, {fcc("code"), 2, pattern(7)}};
    ImageLayout layout;
    layout.secondListFrom = {1};
    dir_.write("x.bin", composeImage(standardCardHeader(), standardStoreHeader(), layout, databases).bytes);
    const RunResult text = runTool(dir_, {"-op", "unpack", "x.bin", "-o", "text"});
    const RunResult result = run({"-op", "unpack", "x.bin", "-o", "parts", "-json"});
    EXPECT_EQ(result.status, 0);
    const Json rebuild = documentOf(result)["rebuild"];
    std::string lines = "\n" + rebuild["summary"].get<std::string>();
    for (const Json& reason : rebuild["reasons"]) lines += "\n  " + reason.get<std::string>();
    lines += "\n";
    EXPECT_TRUE(text.out.ends_with(lines)) << text.out << "\n---\n" << lines;
    EXPECT_EQ(rebuild["identical"], false);
    EXPECT_EQ(rebuild["createLineFails"], false);
    EXPECT_EQ(rebuild["reasons"][0], "A.vrs has its entries in 2 record lists; a rebuild writes one");
    const uint32_t first = rebuild["firstDifference"]["fileOffset"];
    EXPECT_EQ(rebuild["firstDifference"]["offset"], 0x10C00000 + first);
    char summary[96];
    std::snprintf(summary, sizeof summary, "rebuild differs in %d bytes, first at 0x%08X",
                  rebuild["differingBytes"].get<int>(), unsigned(first));
    EXPECT_EQ(rebuild["summary"], summary);
    // Unpacking again into the full directory fails and writes nothing.
    const RunResult again = run({"-op", "unpack", "x.bin", "-o", "parts", "-json"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.files, result.files);
    EXPECT_EQ(documentOf(again)["error"]["message"],
              "Directory 'parts' is not empty\n1 while performing unpack operation");
}

// A "-json" that is the value of another option is that value.
TEST_F(JsonRuns, JsonAsTheValueOfAnOptionIsNoRequest) {
    dir_.write("x.bin", composed());
    const RunResult text = runTool(dir_, {"-op", "info", "x.bin", "-chName", "-json"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("\n  name                : -json"), std::string::npos) << text.out;
}

// The lines of a text that are not empty.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) found.push_back(line);
    return found;
}

struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // without -json
    const char* message;
};

// Test names carry the case name.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class JsonFailures : public JsonRuns, public ::testing::WithParamInterface<FailureCase> {};

// The error document carries the run's error lines and status; standard
// error holds exactly what the run prints without -json.
TEST_P(JsonFailures, ErrorDocumentWithTheStatusAndMessagesOfTheTextRun) {
    const FailureCase& c = GetParam();
    Bytes image = composed();
    dir_.write("x.bin", image);
    dir_.write("short.bin", Bytes(image.begin(), image.begin() + 300));
    // The heap list moved past the image's end: info stops at it.
    store32(&image[kCardHeaderSize + offsetof(RomStoreHeader, heapListOffset)], 0x10D00000);
    dir_.write("heapless.bin", image);

    const RunResult text = runTool(dir_, c.args);
    std::vector<std::string> args = c.args;
    args.push_back("-json");
    const RunResult json = run(args);
    EXPECT_NE(text.status, 0);
    EXPECT_EQ(json.status, text.status);
    const Json document = documentOf(json);
    EXPECT_EQ(document["document"], "error");
    EXPECT_EQ(document["error"]["status"], text.status);
    EXPECT_EQ(document["error"]["message"], c.message);
    // Standard error holds the lines the text run prints besides its report.
    const std::vector<std::string> messages = lines(json.err);
    const std::vector<std::string> textLines = lines(text.out);
    ASSERT_LE(messages.size(), textLines.size());
    EXPECT_EQ(messages, std::vector<std::string>(textLines.end() - std::ptrdiff_t(messages.size()), textLines.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, JsonFailures,
    ::testing::Values(
        FailureCase{"MissingFile", {"-op", "info", "missing.bin"}, "Could not find file: 'missing.bin'"},
        FailureCase{"TruncatedImage", {"-op", "info", "short.bin"}, "short.bin: File too small to be a ROM image"},
        FailureCase{"HeapListOutside", {"-op", "info", "heapless.bin"},
                    "heap list at 0x10D00000 lies outside the image"},
        FailureCase{"BadParameter", {"-op", "info", "x.bin", "-nonsense"}, "Bad Parameter: -nonsense"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A refused operation writes nothing.
TEST_F(JsonRuns, OperationWithoutDocumentRefusesJsonAndWritesNothing) {
    const RunResult result = run({"-json", "-op", "create", "-o", "new.bin"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.files.empty());
    EXPECT_EQ(documentOf(result)["error"]["message"], "-json is not available with -op create, only with -op info, verify, size, unpack, diff");
}

}  // namespace
