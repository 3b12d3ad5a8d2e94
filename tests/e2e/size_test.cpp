// -op size end to end: the table of a small image built by -op create, the
// same rows as CSV read back by a CSV reader, and the comparison of two
// images: with itself, with a patched one and with rebuilt ones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"

namespace {

// Alpha: a header chunk of 80 + 2 * 10 bytes (108 with its chunk header),
// resources of 5 bytes (14 with header and pad byte) and 0 bytes (8).
DatabaseSpec alpha() {
    DatabaseSpec s;
    s.name = "Alpha, \"Res\"";
    s.resources = {{fcc("code"), 1, pattern(5)}, {fcc("code"), 2, {}}};
    return s;
}

// Beta: a header chunk of 80 + 3 * 8 bytes (112), application info of 3
// bytes (12), records of 4 bytes (12), none (no chunk) and 7 bytes (16);
// `grown` adds a record of 10 bytes (18) and 8 bytes to the header chunk.
DatabaseSpec beta(bool grown = false) {
    DatabaseSpec s;
    s.name = "Beta Recs";
    s.resource = false;
    s.type = fcc("data");
    s.appInfo = pattern(3);
    s.records = {{pattern(4)}, {{}}, {pattern(7)}};
    if (grown) s.records.push_back({pattern(10)});
    return s;
}

// Gamma: a header chunk of 80 bytes (88) and nothing else.
DatabaseSpec gamma() {
    DatabaseSpec s;
    s.name = "Gamma";
    s.resource = false;
    s.type = fcc("data");
    s.creator = fcc("gmma");
    return s;
}

// A 4096-byte block: headers 512, RAM block list 8, heap list 6, 4 zero
// bytes, a heap of 3310 bytes (header 16, terminator 4) and a token area of
// 256 bytes: an inline token of 4 bytes (10), a pointer token of 5 bytes
// (a 10-byte record, its data at the top) and the terminator (4).
RunResult create(const ScratchDir& dir, const std::vector<std::string>& databases, const std::string& out,
                 const std::vector<std::string>& more = {}) {
    dir.write("a.vrs", buildDatabaseFile(alpha()));
    dir.write("b.vdb", buildDatabaseFile(beta()));
    dir.write("b2.vdb", buildDatabaseFile(beta(true)));
    dir.write("g.vdb", buildDatabaseFile(gamma()));
    dir.write("t.bin", pattern(5));
    std::vector<std::string> args = {"-op", "create", "-romBlock", "0x10C00000", "0x1000", "-chRomTokens",
                                     "0x10C00F00", "0x100", "-tokStr", "snum", "GLB1", "-tokBin", "cfg1", "t.bin",
                                     "-chZCrDate", "-o", out};
    for (const std::string& name : databases) args.insert(args.end(), {"-romDB", name});
    args.insert(args.end(), more.begin(), more.end());
    RunResult r = runTool(dir, args);
    EXPECT_EQ(r.status, 0) << r.out;
    return r;
}

const char* const kTable =
    "Region                           Type Creator      Bytes  Share Entries Overhead\n"
    "free heap space                                     2986  72.9%\n"
    "card header                                          256   6.2%\n"
    "store header                                         256   6.2%\n"
    "token area free                                      227   5.5%\n"
    "Beta Recs                        data test           152   3.7%       3       34\n"
    "Alpha, \"Res\"                     appl test           130   3.2%       2       25\n"
    "ROM tokens                                            29   0.7%\n"
    "database directory                                    22   0.5%\n"
    "heap header                                           16   0.4%\n"
    "RAM block list                                         8   0.2%\n"
    "heap list                                              6   0.1%\n"
    "heap terminator                                        4   0.1%\n"
    "unclaimed                                              4   0.1%\n"
    "total                                               4096 100.0%\n";

TEST(SizeTable, OneRowPerRegionLargestFirst) {
    ScratchDir dir;
    const RunResult created = create(dir, {"b.vdb", "a.vrs"}, "x.bin");
    for (const auto& args : std::vector<std::vector<std::string>>{{"-op", "size", "x.bin"},
                                                                   {"-noSpaces", "-op", "size", "x.bin"}}) {
        const RunResult r = runTool(dir, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, kTable);
        EXPECT_EQ(r.files, created.files);  // nothing written
    }
}

// Records as RFC 4180 reads them: fields split at commas, quoted fields
// with their doubled quotes, every record ended by CRLF.
std::vector<std::vector<std::string>> readCsv(const std::string& text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> fields;
    std::string field;
    size_t pos = 0;
    while (pos < text.size()) {
        if (text[pos] == '"') {
            for (++pos;; ++pos) {
                if (pos >= text.size()) {
                    ADD_FAILURE() << "unterminated quoted field";
                    return records;
                }
                if (text[pos] == '"') {
                    if (pos + 1 < text.size() && text[pos + 1] == '"') {
                        field += '"';
                        ++pos;
                        continue;
                    }
                    ++pos;
                    break;
                }
                field += text[pos];
            }
        }
        if (text.compare(pos, 2, "\r\n") == 0) {
            fields.push_back(field);
            records.push_back(fields);
            fields.clear();
            field.clear();
            pos += 2;
        } else if (pos < text.size() && text[pos] == ',') {
            fields.push_back(field);
            field.clear();
            ++pos;
        } else if (pos < text.size()) {
            EXPECT_NE(text[pos], '"') << "quote inside an unquoted field";
            EXPECT_NE(text[pos], '\n') << "line end without CR";
            field += text[pos++];
        }
    }
    EXPECT_TRUE(fields.empty() && field.empty()) << "last record without CRLF";
    return records;
}

TEST(SizeTable, CsvHoldsTheSameRows) {
    ScratchDir dir;
    create(dir, {"b.vdb", "a.vrs"}, "x.bin");
    for (const auto& args : std::vector<std::vector<std::string>>{{"-op", "size", "x.bin", "-csv"},
                                                                   {"-csv", "-op", "size", "x.bin"}}) {
        const RunResult r = runTool(dir, args);
        EXPECT_EQ(r.status, 0);
        // The name with a comma and quotes is the one quoted field.
        EXPECT_NE(r.out.find("\r\ndatabase,\"Alpha, \"\"Res\"\"\",appl,test,130,3.2,2,25\r\n"), std::string::npos);
        const std::vector<std::vector<std::string>> expected = {
            {"kind", "region", "type", "creator", "bytes", "share", "entries", "overhead"},
            {"structure", "free heap space", "", "", "2986", "72.9", "", ""},
            {"structure", "card header", "", "", "256", "6.2", "", ""},
            {"structure", "store header", "", "", "256", "6.2", "", ""},
            {"structure", "token area free", "", "", "227", "5.5", "", ""},
            {"database", "Beta Recs", "data", "test", "152", "3.7", "3", "34"},
            {"database", "Alpha, \"Res\"", "appl", "test", "130", "3.2", "2", "25"},
            {"structure", "ROM tokens", "", "", "29", "0.7", "", ""},
            {"structure", "database directory", "", "", "22", "0.5", "", ""},
            {"structure", "heap header", "", "", "16", "0.4", "", ""},
            {"structure", "RAM block list", "", "", "8", "0.2", "", ""},
            {"structure", "heap list", "", "", "6", "0.1", "", ""},
            {"structure", "heap terminator", "", "", "4", "0.1", "", ""},
            {"structure", "unclaimed", "", "", "4", "0.1", "", ""},
            {"total", "total", "", "", "4096", "100.0", "", ""},
        };
        EXPECT_EQ(readCsv(r.out), expected);
    }
}

struct DiffCase {
    const char* what;
    std::vector<std::string> newArgs;  // how the new image is made from x.bin, before -o
    const char* expected;
};

TEST(SizeDiff, OnlyTheRegionsThatChanged) {
    const DiffCase cases[] = {
        {"the same image", {}, "Region                           Type Creator        Old        New     Change\n"
                               "total                                               4096       4096         +0\n"},
        // The patch writes the token area again with one more inline token of
        // 5 bytes (a 12-byte record); the pointer data stays where it was.
        {"a patch", {"-op", "patch", "x.bin", "-tokStr", "mdlx", "Bench", "-chZCrDate"},
         "Region                           Type Creator        Old        New     Change\n"
         "ROM tokens                                            29         41        +12\n"
         "token area free                                      227        215        -12\n"
         "total                                               4096       4096         +0\n"},
        // Alpha dropped, Gamma added, Beta grown by 26 bytes: the heap's free
        // space takes up the difference.
        {"a rebuild", {"-op", "create", "-romDB", "b2.vdb", "-romDB", "g.vdb", "-romBlock", "0x10C00000", "0x1000",
                       "-chRomTokens", "0x10C00F00", "0x100", "-tokStr", "snum", "GLB1", "-tokBin", "cfg1", "t.bin",
                       "-chZCrDate"},
         "Region                           Type Creator        Old        New     Change\n"
         "Alpha, \"Res\"                     appl test           130          0       -130 removed\n"
         "Gamma                            data gmma             0         88        +88 added\n"
         "Beta Recs                        data test           152        178        +26\n"
         "free heap space                                     2986       3002        +16\n"
         "total                                               4096       4096         +0\n"},
        // -autoSize: the heap keeps an empty free chunk, the token area the
        // room its tokens need (24 bytes of records, 5 of data, one spare
        // byte below the data), and the image shrinks to fit.
        {"a rebuild with -autoSize", {"-op", "create", "-romDB", "b.vdb", "-romDB", "a.vrs", "-romBlock",
                                      "0x10C00000", "0x1000", "-chRomTokens", "0x10C00F00", "0x100", "-tokStr",
                                      "snum", "GLB1", "-tokBin", "cfg1", "t.bin", "-chZCrDate", "-autoSize"},
         "Region                           Type Creator        Old        New     Change\n"
         "free heap space                                     2986          8      -2978\n"
         "token area free                                      227          1       -226\n"
         "total                                               4096        892      -3204\n"},
    };
    for (const DiffCase& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        create(dir, {"b.vdb", "a.vrs"}, "x.bin");
        std::string newImage = "x.bin";
        if (!c.newArgs.empty()) {
            std::vector<std::string> args = c.newArgs;
            args.insert(args.end(), {"-o", "y.bin"});
            const RunResult made = runTool(dir, args);
            ASSERT_EQ(made.status, 0) << made.out;
            newImage = "y.bin";
        }
        const RunResult r = runTool(dir, {"-op", "size", newImage, "x.bin"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.expected);
        const RunResult csv = runTool(dir, {"-op", "size", newImage, "x.bin", "-csv"});
        EXPECT_EQ(csv.status, 0);
        EXPECT_EQ(csv.out.substr(0, csv.out.find("\r\n")), "kind,region,type,creator,old,new,change,status");
    }
}

TEST(SizeDiff, CsvMarksAddedAndRemovedDatabases) {
    ScratchDir dir;
    create(dir, {"b.vdb", "a.vrs"}, "x.bin");
    create(dir, {"b.vdb", "g.vdb"}, "y.bin");
    const RunResult r = runTool(dir, {"-op", "size", "y.bin", "x.bin", "-csv"});
    EXPECT_EQ(r.status, 0);
    const std::vector<std::vector<std::string>> expected = {
        {"kind", "region", "type", "creator", "old", "new", "change", "status"},
        {"database", "Alpha, \"Res\"", "appl", "test", "130", "0", "-130", "removed"},
        {"database", "Gamma", "data", "gmma", "0", "88", "+88", "added"},
        {"structure", "free heap space", "", "", "2986", "3028", "+42", ""},
        {"total", "total", "", "", "4096", "4096", "+0", ""},
    };
    EXPECT_EQ(readCsv(r.out), expected);
}

TEST(SizeRefusals, ImagesThatCannotBeLoaded) {
    ScratchDir dir;
    create(dir, {"b.vdb"}, "x.bin");
    dir.write("bad.bin", Bytes(600, 0));
    struct Case {
        std::vector<std::string> args;
        const char* out;
    };
    const Case cases[] = {
        {{"-op", "size", "bad.bin"}, "\nERROR: bad.bin: Invalid Card header\n\nExiting with error 1\n"},
        {{"-op", "size", "x.bin", "bad.bin"}, "\nERROR: bad.bin: Invalid Card header\n\nExiting with error 1\n"},
        {{"-op", "size", "x.bin", "none.bin"},
         "\nERROR: Could not find file: 'none.bin'\n  (No such file or directory)\n\n\nExiting with error 1\n"},
    };
    for (const Case& c : cases) {
        const RunResult r = runTool(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

}  // namespace
