// The token options' helpers: type words, hex text and resources out of
// resource database files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "cli/cli.h"
#include "format/database.h"
#include "fixtures/fixtures.h"
#include "support/run_tool.h"

namespace {

// Runs the helpers typeFromWord, parseHexString and readResource on small cases and compares
// status, result and, where a helper reports, the exact diagnostic text. Reporting calls go
// through captured, which gives the callback a fresh CollectedDiagnostics and returns what was
// collected, so no message carries over between cases. The callback hands status and data back
// through variables it captures by reference. The ReadResource tests first write a built database
// file into the fixture's scratch directory and then read it back by path.
std::string captured(const std::function<void(Diagnostics&)>& run) {
    CollectedDiagnostics diag;
    run(diag);
    return diag.collected;
}

TEST(TypeFromWord, TakesTheFirstFourCharactersAndRefusesShortWords) {
    struct Case {
        const char* word;
        int status;
        FourCharCode type;
        std::string out;
    };
    // The third word holds bytes above 0x7F: FF 80 20 7A must become 0xFF80207A, which a
    // sign-extended char would spoil. Its blank also ends the \x80 escape. Refused words expect
    // type 0, the value it starts with.
    const Case cases[] = {
        {"abcd", 0, fcc("abcd"), ""},
        {"strgXYZ", 0, fcc("strg"), ""},
        {"\xFF\x80 z", 0, 0xFF80207A, ""},
        {"abc", 1, 0, "\nERROR: Token type 'abc' must have at least 4 characters"},
        {"", 1, 0, "\nERROR: Token type '' must have at least 4 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        FourCharCode type = 0;
        // No case expects -1, so a callback that never ran could not pass as success or failure.
        int status = -1;
        EXPECT_EQ(captured([&](Diagnostics& diag) { status = typeFromWord(c.word, type, diag); }), c.out);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(type, c.type);
    }
}

TEST(ParseHexString, PairsOfDigitsBecomeBytes) {
    struct Case {
        const char* text;
        int status;
        Bytes bytes;  // expected bytes on success
    };
    // The failing texts separate the reasons for refusal: "0aF" has an odd length, "0g" and "g0"
    // have a bad low or high digit, while "0a 1" and "-1" have even lengths, so only the blank or
    // the sign can refuse them.
    const Case cases[] = {
        {"0aFF", 0, {0x0A, 0xFF}},
        {"", 0, {}},
        {"00019aBcDeF0", 0, {0x00, 0x01, 0x9A, 0xBC, 0xDE, 0xF0}},
        {"0aF", 1, {}},
        {"0g", 1, {}},
        {"g0", 1, {}},
        {"0a 1", 1, {}},
        {"-1", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Exactly strlen/2 bytes of room, guarded by sentinels on both sides.
        const size_t room = std::strlen(c.text) / 2;
        // For the 12 digits of the third case room is 6, so the buffer has 8 bytes, output may
        // fill 1 to 6, and 0 and 7 must stay 0xEE. With empty text the output pointer already
        // points at the rear sentinel, so a single written byte shows.
        Bytes buffer(room + 2, 0xEE);
        EXPECT_EQ(parseHexString(c.text, buffer.data() + 1), c.status);
        EXPECT_EQ(buffer.front(), 0xEE);
        EXPECT_EQ(buffer.back(), 0xEE);
        // After a refusal the bytes between the sentinels may hold anything; only writes outside
        // the room count as an error then.
        if (c.status == 0) {
            EXPECT_EQ(Bytes(buffer.begin() + 1, buffer.end() - 1), c.bytes);
        }
    }
}

class ReadResource : public testing::Test {
protected:
    ScratchDir dir;

    // Returns the full path because the expected error lines quote it.
    std::string write(const std::string& name, const Bytes& bytes) {
        dir.write(name, bytes);
        return dir.file(name);
    }
    // Two entries share a type and two share id 1000, so a lookup by only one of the keys would
    // hit the wrong entry. The lengths 20, 7 and 11 differ, so a wrong block end shows as well.
    static DatabaseSpec threeResources() {
        DatabaseSpec desc;
        desc.appInfo = pattern(5, 0xA0);
        desc.resources = {{fcc("tSTR"), 1000, pattern(20)},
                          {fcc("tSTR"), 1001, pattern(7, 0x30)},
                          {fcc("tAIB"), 1000, pattern(11, 0x60)}};
        return desc;
    }
    // The line starts with a newline and ends without one, so it can be appended directly to the
    // error expected before it.
    static std::string couldNotRead(const std::string& type, const std::string& path) {
        return "\nERROR: Could not read in resource " + type + " from file '" + path + "'";
    }

    // Passes data through without clearing it, so callers can fill it beforehand and see whether
    // readResource replaces the old contents.
    int run(const std::string& path, FourCharCode type, uint16_t id, Bytes& data, std::string& out) {
        int status = -1;
        out = captured([&](Diagnostics& diag) { status = readResource(path.c_str(), type, id, data, diag); });
        return status;
    }
};

TEST_F(ReadResource, FindsEachResourceByTypeAndIdWithItsBlockLength) {
    const std::string path = write("res.vrs", buildDatabaseFile(threeResources()));
    struct Case {
        FourCharCode type;
        uint16_t id;
        Bytes data;
    };
    const Case cases[] = {
        {fcc("tSTR"), 1000, pattern(20)},
        {fcc("tSTR"), 1001, pattern(7, 0x30)},
        {fcc("tAIB"), 1000, pattern(11, 0x60)},  // the last resource runs to the end of the file
    };
    for (const Case& c : cases) {
        // Three old bytes make an append visible: the result must equal the resource alone.
        Bytes data{1, 2, 3};
        std::string out;
        EXPECT_EQ(run(path, c.type, c.id, data, out), 0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(data, c.data);
    }
}

TEST_F(ReadResource, TakesTheFirstOfTwoEqualEntriesAndAnEmptyResource) {
    DatabaseSpec desc;
    // The first of the equal entries is empty and the second has 3 bytes, so picking the wrong one
    // gives a non-empty result. The 9 in data below proves that an empty resource still clears the
    // buffer.
    desc.resources = {{fcc("code"), 1, {}}, {fcc("code"), 1, pattern(3)}, {fcc("data"), 0, pattern(2)}};
    const std::string path = write("dup.vrs", buildDatabaseFile(desc));
    Bytes data{9};
    std::string out;
    EXPECT_EQ(run(path, fcc("code"), 1, data, out), 0);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(data.empty());
}

TEST_F(ReadResource, MissingResourceOrFileOrWrongKindFailsWithBothLines) {
    const std::string res = write("res.vrs", buildDatabaseFile(threeResources()));
    DatabaseSpec records;
    records.resource = false;
    records.records = {{pattern(4)}};
    const std::string vdb = write("rec.vdb", buildDatabaseFile(records));
    DatabaseSpec none;
    const std::string empty = write("empty.vrs", buildDatabaseFile(none));
    const std::string missing = dir.file("missing.vrs");

    struct Case {
        std::string path;
        FourCharCode type;
        uint16_t id;
        std::string out;
    };
    // Type tAIB and id 1001 both occur in the file, but not in the same entry, so they must be
    // matched together. 65535 is the largest id a uint16_t holds. The database without resources
    // must give "not found", not a complaint about the file.
    const Case cases[] = {
        {res, fcc("tSTR"), 999, "\nERROR: Resource tSTR, id 999 not found" + couldNotRead("tSTR", res)},
        {res, fcc("tAIB"), 1001, "\nERROR: Resource tAIB, id 1001 not found" + couldNotRead("tAIB", res)},
        {res, fcc("none"), 65535, "\nERROR: Resource none, id 65535 not found" + couldNotRead("none", res)},
        {empty, fcc("tSTR"), 0, "\nERROR: Resource tSTR, id 0 not found" + couldNotRead("tSTR", empty)},
        {vdb, fcc("tSTR"), 1000, "\nERROR: " + vdb + " not a resource database" + couldNotRead("tSTR", vdb)},
        {missing, fcc("tSTR"), 1000,
         "\nERROR: Could not find file: '" + missing + "'\n  (No such file or directory)\n" + couldNotRead("tSTR", missing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        Bytes data{1};
        std::string out;
        EXPECT_EQ(run(c.path, c.type, c.id, data, out), 1);
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(data.empty());
    }
}

// Damaged files are refused by the one check of database files, whose error
// line names the file, then by the could-not-read line; nothing outside the
// file is read (the sanitizer build proves that part).
TEST_F(ReadResource, RefusesTruncatedOversizedAndInconsistentFiles) {
    const Bytes good = buildDatabaseFile(threeResources());
    Bytes dataIdPastEnd = good;
    // Entries are 10 bytes each from offset 78, with the data offset 6 bytes in. This changes the
    // third entry, at 78 + 20 + 6 = 104, the very resource the test asks for.
    set32(dataIdPastEnd, 78 + 2 * 10 + 6, uint32_t(good.size() + 1));
    Bytes descending = good;
    // The second entry's offset, at 94, becomes one less than the first's, at 84, so the blocks no
    // longer ascend.
    set32(descending, 78 + 1 * 10 + 6, get32(good, 78 + 6) - 1);
    Bytes tooManyEntries = good;
    // The entry count at offset 76 now claims 65535 entries, or 655350 bytes of list, far more
    // than the file holds.
    set16(tooManyEntries, 76, 0xFFFF);

    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The first cut falls inside the 78-byte header, the second in the middle of the second entry,
    // since 15 bytes are one and a half entries.
    const Case cases[] = {
        {"header-cut.vrs", Bytes(good.begin(), good.begin() + 50)},
        {"entries-cut.vrs", Bytes(good.begin(), good.begin() + 78 + 15)},
        {"data-id-past-end.vrs", dataIdPastEnd},
        {"descending.vrs", descending},
        {"too-many-entries.vrs", tooManyEntries},
        {"empty-file.vrs", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = write(c.name, c.bytes);
        Bytes data{1};
        std::string out;
        EXPECT_EQ(run(path, fcc("tAIB"), 1000, data, out), 1);
        const std::string tail = couldNotRead("tAIB", path);
        const std::string head = "\nERROR: " + path + ": ";
        // Must stop the test when it fails: with a shorter text the subtraction below would wrap
        // around and substr would throw. It also keeps head and tail from overlapping; the wording
        // between them is left open.
        ASSERT_GE(out.size(), head.size() + tail.size());
        EXPECT_EQ(out.substr(0, head.size()), head);
        EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
        EXPECT_TRUE(data.empty());
    }
}

}  // namespace
