// -op diff end to end: the exact report and status for images built by
// -op create and changed by patch, by another set of databases and by a
// damaged byte; the statuses of images that cannot be loaded; nothing written.
// Under -json, one document that says the same, with the same status.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/fixtures.h"
#include "support/json_schema.h"
#include "support/run_tool.h"

namespace {

DatabaseSpec alpha() {
    DatabaseSpec s;
    s.name = "Alpha";
    s.resources = {{fcc("code"), 1, pattern(5)}, {fcc("code"), 2, {}}};
    return s;
}

// Records of 4, 0 and 7 bytes with unique IDs 1 to 3; `changed` gives the
// second record 9 bytes and adds a fourth.
DatabaseSpec beta(bool changed = false) {
    DatabaseSpec s;
    s.name = "Beta\x01Recs";
    s.resource = false;
    s.type = fcc("data");
    s.appInfo = pattern(3);
    s.records = {{pattern(4), 1}, {{}, 2}, {pattern(7, 0x40), 3}};
    if (changed) {
        s.records[1].data = pattern(9);
        s.records.push_back({pattern(10), 4});
    }
    return s;
}

// Beta with the same records and data, but a new version and the first
// record's attributes set: what a touched-up database looks like.
DatabaseSpec betaRetouched() {
    DatabaseSpec s = beta();
    s.version = 2;
    s.records[0].recordInfo |= 0x40000000;
    return s;
}

const std::vector<std::string> kCreate = {"-op", "create", "-romBlock", "0x10C00000", "0x1000", "-chRomTokens",
                                          "0x10C00F00", "0x100", "-tokStr", "snum", "GLB1", "-tokBin", "cfg1",
                                          "t.bin", "-chZCrDate"};

void writeInputs(const ScratchDir& dir) {
    dir.write("a.vrs", buildDatabaseFile(alpha()));
    dir.write("b.vdb", buildDatabaseFile(beta()));
    dir.write("b2.vdb", buildDatabaseFile(beta(true)));
    dir.write("b3.vdb", buildDatabaseFile(betaRetouched()));
    dir.write("t.bin", pattern(5));
}

void create(const ScratchDir& dir, std::vector<std::string> more, const std::string& out) {
    std::vector<std::string> args = kCreate;
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"-o", out});
    const RunResult r = runTool(dir, args);
    ASSERT_EQ(r.status, 0) << r.out;
}

// Runs diff and checks that it wrote no file.
RunResult diff(const ScratchDir& dir, const std::string& oldName, const std::string& newName) {
    const std::map<std::string, Bytes> before = runTool(dir, {"--version"}).files;
    RunResult r = runTool(dir, {"-op", "diff", oldName, newName});
    EXPECT_EQ(r.files, before) << "diff wrote or changed a file";
    return r;
}

struct DiffCase {
    const char* name;
    std::vector<std::string> oldOptions, newOptions;  // create options of each image
    std::vector<std::string> patch;                   // applied to the new image afterwards
    const char* out;
    int status;
};

const DiffCase kCases[] = {
    {"SameImage", {"-romDB", "a.vrs", "-romDB", "b.vdb"}, {"-romDB", "a.vrs", "-romDB", "b.vdb"}, {},
     "no differences\n", 0},
    {"PatchedHeaderAndTokens",
     {"-romDB", "a.vrs"},
     {"-romDB", "a.vrs"},
     {"-chName", "Field\x02Unit", "-romCountry", "7", "-tokDel", "snum", "-tokStr", "snum", "GLB2", "-tokHex", "hwid",
      "0A07", "-chZCrDate"},
     "card name: 'VornCard' -> 'Field\\x02Unit'\n"
     "store localeCountry: 0x0017 -> 0x0007\n"
     "token hwid: added 0x0A07 (inline)\n"
     "token snum: 'GLB1' -> 'GLB2'\n"
     "4 differences\n",
     1},
    {"ChecksumFollowsItsField",
     {"-romDB", "a.vrs", "-chChecksum"},
     {"-romDB", "a.vrs", "-chChecksum"},
     {"-chVersion", "2", "-chZCrDate"},
     "card version: 0x0001 -> 0x0002\n"
     "card checksumValue: 0x95C5 -> 0x832A\n"
     "2 differences\n",
     1},
    {"ChangedDatabase",
     {"-romDB", "a.vrs", "-romDB", "b.vdb"},
     {"-romDB", "a.vrs", "-romDB", "b2.vdb"},
     {},
     "database 'Beta\\x01Recs' record 1 uid 0x000002 data: no data -> 9 bytes crc 0x2378\n"
     "database 'Beta\\x01Recs' record 3 uid 0x000004: added 10 bytes crc 0xCD4B\n"
     "heap 0 free bytes: 2986 -> 2942\n"
     "3 differences\n",
     1},
    {"RetouchedDatabase",
     {"-romDB", "a.vrs", "-romDB", "b.vdb"},
     {"-romDB", "a.vrs", "-romDB", "b3.vdb"},
     {},
     "database 'Beta\\x01Recs' version: 0x0001 -> 0x0002\n"
     "database 'Beta\\x01Recs' record 0 uid 0x000001 attributes: 0x00 -> 0x40\n"
     "2 differences\n",
     1},
    {"AddedDatabaseMovesTheOther",
     {"-romDB", "a.vrs"},
     {"-romDB", "b.vdb", "-romDB", "a.vrs"},
     {},
     "database 'Beta\\x01Recs': added data test, 3 records, 14 bytes\n"
     "heap 0 free bytes: 3142 -> 2986\n"
     "layout: 1 database moved, content unchanged\n"
     "3 differences\n",
     1},
};

class DiffRun : public testing::TestWithParam<DiffCase> {};

TEST_P(DiffRun, PrintsEveryDifferenceAndItsStatus) {
    const DiffCase& c = GetParam();
    ScratchDir dir;
    writeInputs(dir);
    create(dir, c.oldOptions, "old.bin");
    create(dir, c.newOptions, "new.bin");
    if (!c.patch.empty()) {
        std::vector<std::string> args = {"-op", "patch", "new.bin"};
        args.insert(args.end(), c.patch.begin(), c.patch.end());
        args.insert(args.end(), {"-o", "new.bin"});
        ASSERT_EQ(runTool(dir, args).status, 0);
    }
    const RunResult r = diff(dir, "old.bin", "new.bin");
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);

    // The document's lines are the report's, the count its last line; a
    // difference is a result, so nothing goes to standard error.
    const RunResult json = runTool(dir, {"-op", "diff", "old.bin", "new.bin", "-json"});
    EXPECT_EQ(json.status, c.status);
    EXPECT_EQ(json.err, "");
    const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json.out;
    EXPECT_EQ(document["oldImage"], "old.bin");
    EXPECT_EQ(document["newImage"], "new.bin");
    std::string lines;
    for (const nlohmann::json& difference : document["differences"]) lines += difference["line"].get<std::string>() + "\n";
    EXPECT_EQ(lines + r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), r.out);
    EXPECT_EQ(document["count"], document["differences"].size());
    const std::optional<std::string> problems = schemaProblems({json.out});
    if (problems) {
        EXPECT_EQ(*problems, "");
    }
}

// Each difference as values: where it lies, what kind of change, the thing,
// its part and field, and the old and new values as the report shows them
// (a name's control byte as the byte itself, its bytes in hex beside it),
// or the count.
TEST(Diff, DocumentGivesEachDifferenceAsValues) {
    ScratchDir dir;
    writeInputs(dir);
    create(dir, {"-romDB", "a.vrs"}, "old.bin");
    create(dir, {"-romDB", "b.vdb", "-romDB", "a.vrs"}, "new.bin");
    ASSERT_EQ(runTool(dir, {"-op", "patch", "new.bin", "-chName", "Field\x02Unit", "-chZCrDate", "-o", "new.bin"}).status, 0);
    const RunResult json = runTool(dir, {"-op", "diff", "old.bin", "new.bin", "-json"});
    EXPECT_EQ(json.status, 1);
    const nlohmann::json expected = nlohmann::json::parse(R"({
      "glimberJson": 1, "document": "diff", "oldImage": "old.bin", "newImage": "new.bin", "count": 4,
      "differences": [
        {"area": "card", "change": "changed", "subject": "card", "field": "name", "old": "'VornCard'",
         "new": "'Field\u0002Unit'", "newHex": "274669656c6402556e697427", "line": "card name: 'VornCard' -> 'Field\\x02Unit'"},
        {"area": "database", "change": "added", "subject": "database 'Beta\u0001Recs'",
         "subjectHex": "6461746162617365202742657461015265637327", "new": "data test, 3 records, 14 bytes",
         "line": "database 'Beta\\x01Recs': added data test, 3 records, 14 bytes"},
        {"area": "heap", "change": "changed", "subject": "heap 0", "field": "free bytes", "old": "3142", "new": "2986",
         "line": "heap 0 free bytes: 3142 -> 2986"},
        {"area": "layout", "change": "moved", "subject": "layout", "count": 1,
         "line": "layout: 1 database moved, content unchanged"}
      ]})");
    EXPECT_EQ(nlohmann::json::parse(json.out, nullptr, false), expected) << json.out;
}

INSTANTIATE_TEST_SUITE_P(Diff, DiffRun, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<DiffCase>& info) { return info.param.name; });

// One byte of a record's data changed names that record; a byte of free
// space changed is still a difference.
TEST(Diff, NamesTheRecordOfADamagedByteAndCountsOtherBytes) {
    ScratchDir dir;
    writeInputs(dir);
    create(dir, {"-romDB", "a.vrs", "-romDB", "b.vdb"}, "old.bin");
    Bytes image = dir.read("old.bin");
    const Bytes record = pattern(7, 0x40);
    const auto at = std::search(image.begin(), image.end(), record.begin(), record.end());
    ASSERT_NE(at, image.end());
    Bytes damaged = image;
    damaged[size_t(at - image.begin()) + 3] ^= 0x10;
    dir.write("damaged.bin", damaged);
    RunResult r = diff(dir, "old.bin", "damaged.bin");
    EXPECT_EQ(r.out, "database 'Beta\\x01Recs' record 2 uid 0x000003 data: 7 bytes crc 0x49A1 -> 7 bytes crc 0x5206\n"
                     "1 difference\n");
    EXPECT_EQ(r.status, 1);

    // The free chunk's data lies in front of the token area.
    Bytes freeChanged = image;
    freeChanged[0xE00] ^= 0x01;
    dir.write("free.bin", freeChanged);
    r = diff(dir, "old.bin", "free.bin");
    EXPECT_EQ(r.out, "image: 1 byte differs outside every field, token and database\n1 difference\n");
    EXPECT_EQ(r.status, 1);
}

TEST(Diff, AnImageThatCannotBeLoadedEndsWithStatusTwo) {
    ScratchDir dir;
    writeInputs(dir);
    create(dir, {"-romDB", "a.vrs"}, "card.bin");
    dir.write("short.bin", Bytes(100, 0));
    const std::string missing =
        "\nERROR: Could not find file: 'missing.bin'\n  (No such file or directory)\n\n\nExiting with error 2\n";
    const std::string tooSmall = "\nERROR: short.bin: File too small to be a ROM image\n\nExiting with error 2\n";
    struct {
        const char *oldName, *newName;
        const std::string& out;
    } cases[] = {{"missing.bin", "card.bin", missing},
                 {"card.bin", "missing.bin", missing},
                 {"short.bin", "card.bin", tooSmall},
                 {"card.bin", "short.bin", tooSmall}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.oldName) + " " + c.newName);
        const RunResult r = diff(dir, c.oldName, c.newName);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, 2);
        // Under -json: the error document, the same messages on standard error.
        const RunResult json = runTool(dir, {"-op", "diff", c.oldName, c.newName, "-json"});
        EXPECT_EQ(json.status, 2);
        EXPECT_EQ(json.err, c.out);
        const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
        EXPECT_EQ(document["document"], "error");
        EXPECT_EQ(document["error"]["status"], 2);
    }
}

}  // namespace
