// Diff over generated create runs: an image against itself differs in
// nothing; a patched header field, a replaced token and a database swapped
// through unpack and rebuild.sh give exactly their own lines; and every
// comparison read the other way round mirrors it line for line. Each one's
// JSON document says what its text says, mirrors the other way's value for
// value, and validates against the published schema.
// Every case comes from a seeded generator, so a failure names its seed.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "property/generator.h"
#include "support/json_schema.h"
#include "support/run_tool.h"

namespace {

constexpr int kDiffCases = 24;

std::vector<std::string> linesOf(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A report line read the other way round: added and removed, old and new,
// and a record's two places swapped.
std::string mirrored(const std::string& line) {
    const size_t colon = line.find(": ");
    std::string head = line.substr(0, colon), value = line.substr(colon + 2);
    if (const size_t place = head.find(" record "); place != std::string::npos) {
        const size_t from = place + 8, arrow = head.find("->", from), end = head.find(' ', from);
        if (arrow != std::string::npos && arrow < end)
            head = head.substr(0, from) + head.substr(arrow + 2, end - arrow - 2) + "->" +
                   head.substr(from, arrow - from) + head.substr(end);
    }
    if (value.rfind("added ", 0) == 0) value = "removed " + value.substr(6);
    else if (value.rfind("removed ", 0) == 0) value = "added " + value.substr(8);
    else if (const size_t arrow = value.find(" -> "); arrow != std::string::npos)
        value = value.substr(arrow + 4) + " -> " + value.substr(0, arrow);
    return head + ": " + value;
}

using Json = nlohmann::json;

// The documents of every -json run, validated when each test ends.
class DiffProperty : public ::testing::Test {
protected:
    void TearDown() override {
        const std::optional<std::string> problems = schemaProblems(documents);
        documents.clear();
        if (!problems) GTEST_SKIP() << "the schema check needs " << kValidatorPackage;
        EXPECT_EQ(*problems, "");
    }

public:
    static std::vector<std::string> documents;
};
std::vector<std::string> DiffProperty::documents;


// The document of `a` against `b`: the status and lines of the text run
// `text`, and the count of its differences.
Json documentOfDiff(const ScratchDir& dir, const std::string& a, const std::string& b, const RunResult& text) {
    const RunResult json = runTool(dir, {"-op", "diff", a, b, "-json"});
    DiffProperty::documents.push_back(json.out);
    EXPECT_EQ(json.status, text.status);
    EXPECT_EQ(json.err, "");
    Json document = Json::parse(json.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << json.out;
    if (document.is_discarded()) return Json::object();
    std::vector<std::string> lines;
    for (const Json& difference : document["differences"]) lines.push_back(difference["line"]);
    lines.push_back(linesOf(text.out).back());
    EXPECT_EQ(lines, linesOf(latin1ToUtf8(text.out)));
    EXPECT_EQ(document["count"], document["differences"].size());
    return document;
}

// `back` read the other way round is `forth`: added and removed, old and new
// swapped, all else the same but a record's places (which its line holds).
void expectMirroredDocuments(const Json& forth, const Json& back) {
    ASSERT_EQ(forth["differences"].size(), back["differences"].size());
    const std::map<std::string, std::string> swapped = {
        {"added", "removed"}, {"removed", "added"}, {"changed", "changed"}, {"moved", "moved"}, {"bytes", "bytes"}};
    for (size_t i = 0; i < forth["differences"].size(); ++i) {
        Json mirror = back["differences"][i];
        mirror["change"] = swapped.at(mirror["change"]);
        for (const char* key : {"", "Hex"}) {
            const std::string oldKey = std::string("old") + key, newKey = std::string("new") + key;
            const Json oldValue = mirror.value(oldKey, Json()), newValue = mirror.value(newKey, Json());
            mirror.erase(oldKey);
            mirror.erase(newKey);
            if (!newValue.is_null()) mirror[oldKey] = newValue;
            if (!oldValue.is_null()) mirror[newKey] = oldValue;
        }
        mirror["item"] = forth["differences"][i].value("item", Json());
        if (mirror["item"].is_null()) mirror.erase("item");
        mirror["line"] = forth["differences"][i]["line"];
        EXPECT_EQ(mirror, forth["differences"][i]);
    }
}

// Diffs the two images both ways; the second report must mirror the first,
// in text and in JSON. Returns the first report's lines without the closing
// count.
std::vector<std::string> diffBothWays(const ScratchDir& dir, const std::string& a, const std::string& b) {
    const RunResult forth = runTool(dir, {"-op", "diff", a, b});
    const RunResult back = runTool(dir, {"-op", "diff", b, a});
    expectMirroredDocuments(documentOfDiff(dir, a, b, forth), documentOfDiff(dir, b, a, back));
    std::vector<std::string> lines = linesOf(forth.out), reverse = linesOf(back.out);
    EXPECT_FALSE(lines.empty());
    EXPECT_EQ(lines.size(), reverse.size()) << forth.out << back.out;
    EXPECT_EQ(forth.status, back.status);
    EXPECT_EQ(forth.status, lines.size() > 1 ? 1 : 0) << forth.out;
    const size_t count = lines.size() - 1;
    EXPECT_EQ(lines.back(), count == 0 ? "no differences" : count == 1 ? "1 difference"
                                                                       : std::to_string(count) + " differences");
    for (size_t i = 0; i < count && i < reverse.size(); ++i) EXPECT_EQ(mirrored(lines[i]), reverse[i]);
    lines.pop_back();
    return lines;
}

struct CreateLine {
    std::vector<std::string> args;
    std::vector<std::string> singleTokens;  // token types given once
    bool checksum = false;
};

// A create run of random databases and tokens, its dates 0.
CreateLine generateRun(Generator& g, const ScratchDir& dir) {
    CreateLine run;
    std::set<std::string> names;
    std::vector<DatabaseSpec> dbs;
    for (uint32_t n = 1 + g.below(5); n > 0; --n) dbs.push_back(g.database(names));
    run.args = {"-op", "create", "-romBlock", "0x10C00000", "0x8000", "-chRomTokens", "0x10C07C00", "0x400",
                "-chZCrDate"};
    const std::vector<std::string> dbOptions = databaseOptions(dir, dbs);
    run.args.insert(run.args.end(), dbOptions.begin(), dbOptions.end());
    std::map<std::string, int> tokens;
    for (uint32_t n = g.below(5); n > 0; --n) {
        const std::string type = g.coin() ? "snum" : "t" + std::to_string(100 + g.below(3));
        ++tokens[type];
        append(run.args, {"-tokStr", type, g.text(1, 20)});
    }
    for (const auto& [type, count] : tokens)
        if (count == 1) run.singleTokens.push_back(type);
    run.checksum = g.coin();
    if (run.checksum) run.args.push_back("-chChecksum");
    append(run.args, {"-o", "a.bin"});
    return run;
}

// A patch option that sets one header field, the line's start and how the
// report shows the new value.
struct FieldPatch {
    const char* option;
    const char* line;
    bool text;  // a name: quoted; else a number: 0x and four digits
};
const FieldPatch kFieldPatches[] = {
    {"-chName", "card name: ", true},          {"-chManuf", "card manuf: ", true},
    {"-romName", "store name: ", true},        {"-chVersion", "card version: ", false},
    {"-chFlags", "card flags: ", false},       {"-romLanguage", "store localeLanguage: ", false},
    {"-romCountry", "store localeCountry: ", false},
};

// The lines of a change to one field or token: its own line, and the
// checksum's when the image has one. Returns the own line.
std::string ownLine(const std::vector<std::string>& lines, bool checksum) {
    EXPECT_EQ(lines.size(), checksum ? 2u : 1u);
    std::string own;
    for (const std::string& line : lines) {
        if (line.rfind("card checksumValue: ", 0) != 0) own = line;
        else EXPECT_TRUE(checksum) << line;
    }
    return own;
}

TEST_F(DiffProperty, AnImageDiffersFromItselfInNothing) {
    for (unsigned seed = 1; seed <= kDiffCases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed);
        ScratchDir dir;
        ASSERT_EQ(runTool(dir, generateRun(g, dir).args).status, 0);
        EXPECT_TRUE(diffBothWays(dir, "a.bin", "a.bin").empty());
    }
}

TEST_F(DiffProperty, APatchedHeaderFieldGivesItsLineAndTheChecksums) {
    for (unsigned seed = 1; seed <= kDiffCases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed + 1000);
        ScratchDir dir;
        const CreateLine run = generateRun(g, dir);
        ASSERT_EQ(runTool(dir, run.args).status, 0);
        const FieldPatch& patch = kFieldPatches[g.below(std::size(kFieldPatches))];
        // No default of these fields starts with "N" or is 0xBxxx.
        const uint32_t number = 0xB000 + g.below(0x1000);
        const std::string value = patch.text ? "N" + g.text(0, 30) : g.hex(number);
        const RunResult patched =
            runTool(dir, {"-op", "patch", "a.bin", patch.option, value, "-chZCrDate", "-o", "b.bin"});
        ASSERT_EQ(patched.status, 0) << patched.out;
        const std::string line = ownLine(diffBothWays(dir, "a.bin", "b.bin"), run.checksum);
        EXPECT_EQ(line.rfind(patch.line, 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(" -> " + (patch.text ? "'" + value + "'" : value))) << line;
    }
}

TEST_F(DiffProperty, AReplacedTokenGivesItsLine) {
    int met = 0;
    for (unsigned seed = 1; seed <= kDiffCases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed + 2000);
        ScratchDir dir;
        const CreateLine run = generateRun(g, dir);
        ASSERT_EQ(runTool(dir, run.args).status, 0);
        if (run.singleTokens.empty()) continue;
        ++met;
        const std::string type = run.singleTokens[g.below(uint32_t(run.singleTokens.size()))];
        const std::string value = "new " + g.text(0, 20);
        const RunResult patched = runTool(
            dir, {"-op", "patch", "a.bin", "-tokDel", type, "-tokStr", type, value, "-chZCrDate", "-o", "b.bin"});
        ASSERT_EQ(patched.status, 0) << patched.out;
        const std::string line = ownLine(diffBothWays(dir, "a.bin", "b.bin"), run.checksum);
        EXPECT_EQ(line.rfind("token " + type + ": '", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(" -> '" + value + "'")) << line;
    }
    EXPECT_GT(met, kDiffCases / 3);
}

// The files -romDB names in an unpacked image's rebuild.sh.
std::vector<std::string> databaseFiles(const Bytes& script) {
    std::vector<std::string> files;
    std::istringstream in(std::string(script.begin(), script.end()));
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find("'-romDB' '");
        if (at == std::string::npos) continue;
        const size_t from = at + 10;
        files.push_back(line.substr(from, line.find('\'', from) - from));
    }
    return files;
}

TEST_F(DiffProperty, ADatabaseSwappedThroughUnpackGivesItsOwnLines) {
    for (unsigned seed = 1; seed <= kDiffCases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed + 3000);
        ScratchDir dir;
        const CreateLine run = generateRun(g, dir);
        ASSERT_EQ(runTool(dir, run.args).status, 0);
        ASSERT_EQ(runTool(dir, {"-op", "unpack", "a.bin", "-o", "parts"}).status, 0);
        const std::vector<std::string> files = databaseFiles(dir.read("parts/rebuild.sh"));
        ASSERT_FALSE(files.empty());
        const std::string file = files[g.below(uint32_t(files.size()))];
        // Another database, under the same name or under one of its own.
        std::set<std::string> names;
        DatabaseSpec other = g.database(names);
        const std::string oldName = file.substr(0, file.rfind('.'));
        if (g.coin()) other.name = oldName;
        dir.write("parts/" + file, buildDatabaseFile(other));
        const RunResult rebuilt = runProgram(dir, "/bin/sh", {"parts/rebuild.sh"}, {"GLIMBER=" GLIMBER_EXE});
        ASSERT_EQ(rebuilt.status, 0) << rebuilt.out;

        const std::vector<std::string> lines = diffBothWays(dir, "a.bin", "parts/image.bin");
        EXPECT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            const bool own = line.rfind("database '" + oldName + "'", 0) == 0 ||
                             line.rfind("database '" + other.name + "'", 0) == 0;
            const bool derived = line.rfind("layout: ", 0) == 0 || line.rfind("heap 0 free bytes: ", 0) == 0 ||
                                 line.rfind("card checksumValue: ", 0) == 0;
            EXPECT_TRUE(own || derived) << line;
        }
    }
}

}  // namespace
