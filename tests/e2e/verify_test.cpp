// -op verify end to end: a sound image composed from the layout rules, and a
// table of single corruptions of it, each giving exactly its problem line (or
// the loader's refusal) and status 1 while the image file stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/fixtures.h"
#include "support/image_composer.h"
#include "support/json_schema.h"
#include "support/run_tool.h"

namespace {

constexpr uint32_t kBlockBase = 0x10C00000;
constexpr uint32_t kBlockSize = 0x4000;
constexpr uint32_t kAreaSize = 0x100;
constexpr uint32_t kArea = kBlockSize - kAreaSize;  // image offset of the token area

std::string hex(uint32_t value, int digits = 8) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, unsigned(value));
    return text;
}

// Directory order: the resource database ("appl") before the record one.
std::vector<DatabaseSpec> databases() {
    DatabaseSpec res;
    res.name = "Res";
    res.appInfo = pattern(6, 0x40);
    res.sortInfo = pattern(3, 0x50);
    res.resources = {{fcc("code"), 1, pattern(5, 0x60)}, {fcc("code"), 2, {}}};
    DatabaseSpec rec;
    rec.name = "Rec";
    rec.resource = false;
    rec.type = fcc("data");
    rec.records = {{pattern(4, 0x70)}, {{}}, {pattern(3, 0x80)}};
    return {res, rec};
}

// Two databases, an inline token of odd length and a pointer token, in a
// 16 KiB block whose last 256 bytes are the token area. The card base is 0,
// the one the loader finds for this image, so the pointer is recognised.
ComposedImage soundImage() {
    CardHeader card = standardCardHeader();
    card.readOnlyParmsOffset = kBlockBase + kArea;
    ImageLayout layout;
    layout.cardBase = 0;
    layout.romBlockSize = kBlockSize;
    layout.tokenAreaMaxSize = kAreaSize;
    layout.writeTokenArea = true;
    layout.tokens = {{fcc("snum"), {'1', '2', '3', '4', '5', '6', '7'}, false}, {fcc("ptok"), pattern(5), true}};
    return composeImage(card, standardStoreHeader(), layout, databases());
}

std::string card(uint32_t pos) { return hex(kBlockBase + pos); }
std::string problem(uint32_t pos, const std::string& what) { return "\nx.bin: " + card(pos) + ": " + what; }
// The whole output of a run that finds one problem, or that the loader stops.
std::string one(uint32_t pos, const std::string& what) {
    return problem(pos, what) + "\nx.bin: 1 problem\n\nExiting with error 1\n";
}
// What a line about a database says: its name first.
std::string about(const char* name, const std::string& what) { return "'" + std::string(name) + "': " + what; }
std::string refused(const std::string& message) { return "\nERROR: x.bin: " + message + "\n\nExiting with error 1\n"; }

// Every document a test produced validates against the published schema.
void expectValid(const std::vector<std::string>& documents) {
    const std::optional<std::string> problems = schemaProblems(documents);
    if (!problems) GTEST_SKIP() << "the schema check needs " << kValidatorPackage;
    EXPECT_EQ(*problems, "");
}

TEST(Verify, ComposedImageIsSound) {
    ScratchDir dir;
    const ComposedImage image = soundImage();
    dir.write("x.bin", image.bytes);
    const RunResult r = runTool(dir, {"-op", "verify", "x.bin"});
    EXPECT_EQ(r.out, "\nx.bin: sound\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files.at("x.bin"), image.bytes);
    const RunResult json = runTool(dir, {"-op", "verify", "x.bin", "-json"});
    EXPECT_EQ(json.out, "{\n  \"glimberJson\": 1,\n  \"document\": \"verify\",\n  \"image\": \"x.bin\",\n"
                        "  \"sound\": true,\n  \"problems\": []\n}\n");
    EXPECT_EQ(json.err, "");
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.files, r.files);
    expectValid({json.out});
}

struct Corruption {
    const char* name;
    const char* check;  // the check that finds it; nullptr when the loader refuses the image
    std::function<void(const ComposedImage&, Bytes&)> change;
    // The whole output, given the image as composed.
    std::function<std::string(const ComposedImage&)> expected;
};

using Db = ComposedImage::Database;
const Db& res(const ComposedImage& c) { return c.databases[0]; }
const Db& rec(const ComposedImage& c) { return c.databases[1]; }
// Image offsets in the composed image: a chunk header lies 8 bytes in front
// of the data the composer reports; entries follow the 78 bytes of header and
// list header; a record's dataID is its first field, a resource's its third.
uint32_t chunkOf(uint32_t dataPos) { return dataPos - 8; }
uint32_t recordID(const ComposedImage& c, uint32_t i) { return rec(c).headerPos + 78 + 8 * i; }
uint32_t resourceID(const ComposedImage& c, uint32_t i) { return res(c).headerPos + 78 + 10 * i + 6; }
// The record database's first list: its nextRecordListID.
uint32_t nextList(const ComposedImage& c) { return rec(c).headerPos + 72; }
uint32_t terminatorOf(const ComposedImage& c) { return c.heapPos + c.heapSize - 4; }
std::string notChecked(uint32_t chunk) { return "; chunks from " + card(chunk) + " on are not checked"; }

// The token records: "snum" with 7 bytes and a pad byte (14 bytes), then
// the pointer record (10 bytes) naming the last 5 bytes of the area, then
// the terminator.
constexpr uint32_t kPointerRecord = kArea + 14;
constexpr uint32_t kPointerData = kBlockSize - 5;

const Corruption kCorruptions[] = {
    // Header fields the loader checks stop the run as they stop -op info.
    {"card signature", nullptr, [](auto&, Bytes& b) { b[0x0B] ^= 1; }, [](auto&) { return refused("Invalid Card header"); }},
    {"header version", nullptr, [](auto&, Bytes& b) { set16(b, 0x0C, 6); },
     [](auto&) { return refused("Unsupported ROM image version (6)"); }},
    {"store signature", nullptr, [](auto&, Bytes& b) { b[0x100] ^= 1; },
     [](auto&) { return refused("Invalid ROM Store header"); }},
    {"RAM block count", nullptr, [](auto&, Bytes& b) { set16(b, 0x56, 2); },
     [](auto&) { return refused("Don't support cards with more than 1 RAM Block"); }},
    {"token area at the image end", "token-area-outside", [](auto&, Bytes& b) { set32(b, 0x64, kBlockBase + kBlockSize); },
     [](auto&) { return one(0x64, "token area at 0x10C04000 lies outside the image"); }},
    {"checksum range", "checksum-range", [](auto&, Bytes& b) { set32(b, 0x6C, 0x71); },
     [](auto&) {
         return one(0x6C, "checksumBytes 0x00000071 is neither 0 nor between 0x72 and the image size 0x00004000");
     }},
    {"heap list offset", "heap-list-outside", [](auto&, Bytes& b) { b[0x130] ^= 1; },
     [](auto&) { return one(0x130, "heap list at 0x11C00208 lies outside the image"); }},
    {"directory offset", "name-not-data-start", [](auto&, Bytes& b) { b[0x13F] += 1; },
     [](auto& c) {
         return one(0x13C, "databaseDirID " + card(c.directoryPos + 1) +
                               " is not the start of the data of the chunk at " + card(chunkOf(c.directoryPos)));
     }},

    // The heap.
    {"heap flags", "heap-flags", [](auto& c, Bytes& b) { b[c.heapPos] ^= 1; },
     [](auto& c) { return one(c.heapPos, "heapFlags are 0x4101, not 0x4001"); }},
    // The terminator would take two bytes of the token area, "sn".
    {"heap size", "heap-terminator", [](auto& c, Bytes& b) { set32(b, c.heapPos + 2, c.heapSize + 2); },
     [](auto& c) {
         return one(terminatorOf(c) + 2,
                    "heap terminator is 0x0000736E, not 4 zero bytes (heapSize " + hex(c.heapSize + 2, 0) + ")");
     }},
    {"first free", "heap-first-free", [](auto& c, Bytes& b) { set32(b, c.heapPos + 6, get32(b, c.heapPos + 6) + 1); },
     [](auto& c) {
         return one(c.heapPos + 6, "firstFree " + hex((c.freeChunkPos - c.heapPos) / 2 + 1, 0) + " names " +
                                       card(c.freeChunkPos + 2) + ", but the free chunk is at " +
                                       card(c.freeChunkPos));
     }},
    {"chunk size below 8", "chunk-too-small", [](auto& c, Bytes& b) { b[chunkOf(c.directoryPos) + 3] = 7; },
     [](auto& c) {
         const uint32_t chunk = chunkOf(c.directoryPos);
         return one(chunk, "chunkSize 0x7 is below 8, the size of a chunk header" + notChecked(chunk));
     }},
    // The sort info chunk (3 bytes, size 12) grows by 2: the walk meets the
    // next chunk's header two bytes in, where a size reads 0x0EF200.
    {"chunk size grown", "chunk-past-terminator", [](auto& c, Bytes& b) { b[chunkOf(res(c).sortInfoPos) + 3] += 2; },
     [](auto& c) {
         const uint32_t chunk = chunkOf(res(c).sortInfoPos);
         return one(chunk + 14, "chunk of 0xEF200 bytes runs past the heap terminator at " + card(terminatorOf(c)) +
                                    notChecked(chunk));
     }},
    {"chunk owner", "chunk-owner-mark", [](auto& c, Bytes& b) { b[chunkOf(rec(c).entryDataPos[0]) + 4] = 0xF3; },
     [](auto& c) {
         return one(chunkOf(rec(c).entryDataPos[0]) + 4,
                    "chunk header byte 4 is 0xF3, not 0xF1 or 0xF2" + notChecked(chunkOf(rec(c).headerPos)));
     }},
    {"chunk byte 0", "chunk-mark", [](auto& c, Bytes& b) { b[chunkOf(res(c).appInfoPos)] = 0x02; },
     [](auto& c) {
         return one(chunkOf(res(c).appInfoPos),
                    "chunk header byte 0 is 0x02: neither a sizeAdjust of 0 or 1 nor the free mark 0x80" +
                        notChecked(chunkOf(res(c).headerPos)));
     }},
    {"pad byte", "chunk-pad-byte", [](auto& c, Bytes& b) { b[res(c).entryDataPos[0] + 5] = 0xAA; },
     [](auto& c) {
         return one(res(c).entryDataPos[0] + 5,
                    "pad byte of the chunk at " + card(chunkOf(res(c).entryDataPos[0])) + " is 0xAA, not zero");
     }},
    {"free chunk written", "free-chunk-written", [](auto& c, Bytes& b) { b[c.freeChunkPos + 20] = 0x01; },
     [](auto& c) {
         return one(c.freeChunkPos + 20, "byte 0x01 in the free chunk at " + card(c.freeChunkPos) + " is not zero");
     }},
    {"terminator offset", "free-chunk-terminator-offset", [](auto& c, Bytes& b) { b[c.freeChunkPos + 7] ^= 1; },
     [](auto& c) {
         const uint32_t stored = ((terminatorOf(c) - c.freeChunkPos) / 2) ^ 1;
         return one(c.freeChunkPos + 4, "terminatorOffset " + hex(stored, 0) + " names " +
                                            card(c.freeChunkPos + 2 * stored) + ", not the heap terminator at " +
                                            card(terminatorOf(c)));
     }},

    // Lists and what they name.
    {"directory count", "list-chunk-size", [](auto& c, Bytes& b) { set16(b, c.directoryPos + 4, 3); },
     [](auto& c) {
         return one(c.directoryPos + 4, "database directory of 3 entries needs 0x12 bytes of chunk data, but the "
                                        "chunk at " + card(chunkOf(c.directoryPos)) + " holds 0xE");
     }},
    {"record count", "list-chunk-size", [](auto& c, Bytes& b) { set16(b, rec(c).headerPos + 76, 2); },
     [](auto& c) {
         return one(rec(c).headerPos + 76,
                    about("Rec", "database header with a record list of 2 entries needs 0x60 bytes of chunk data, "
                                 "but the chunk at " + card(chunkOf(rec(c).headerPos)) + " holds 0x68"));
     }},
    // Taken for a record database, the resource database's two entries need
    // 8 bytes each instead of 10.
    {"resource bit", "list-chunk-size", [](auto& c, Bytes& b) { b[res(c).headerPos + 33] ^= 1; },
     [](auto& c) {
         return one(res(c).headerPos + 76,
                    about("Res", "database header with a record list of 2 entries needs 0x60 bytes of chunk data, "
                                 "but the chunk at " + card(chunkOf(res(c).headerPos)) + " holds 0x64"));
     }},
    {"directory chain loop", "chain-loop", [](auto& c, Bytes& b) { set32(b, c.directoryPos, kBlockBase + c.directoryPos); },
     [](auto& c) {
         return one(c.directoryPos, "nextRecordListID " + card(c.directoryPos) + " is reached twice: the chain loops");
     }},
    {"record list chain loop", "chain-loop", [](auto& c, Bytes& b) { set32(b, nextList(c), kBlockBase + nextList(c)); },
     [](auto& c) {
         return one(nextList(c),
                    about("Rec", "nextRecordListID " + card(nextList(c)) + " is reached twice: the chain loops"));
     }},
    {"record list outside", "chain-outside", [](auto& c, Bytes& b) { set32(b, nextList(c), kBlockBase + kBlockSize - 2); },
     [](auto& c) {
         return one(nextList(c), about("Rec", "nextRecordListID 0x10C03FFE: the list lies outside the image"));
     }},
    {"dataID one byte off", "name-not-data-start", [](auto& c, Bytes& b) { set32(b, recordID(c, 2), kBlockBase + rec(c).entryDataPos[2] + 1); },
     [](auto& c) {
         return one(recordID(c, 2), about("Rec", "dataID " + card(rec(c).entryDataPos[2] + 1) +
                                                     " is not the start of the data of the chunk at " +
                                                     card(chunkOf(rec(c).entryDataPos[2]))));
     }},
    {"dataID in the free chunk", "name-in-free-chunk", [](auto& c, Bytes& b) { set32(b, recordID(c, 0), kBlockBase + c.freeChunkPos + 8); },
     [](auto& c) {
         return one(recordID(c, 0), about("Rec", "dataID " + card(c.freeChunkPos + 8) + " lies in the free chunk"));
     }},
    {"sortInfoID in no chunk", "name-in-no-chunk", [](auto& c, Bytes& b) { set32(b, res(c).headerPos + 56, kBlockBase + 0x100); },
     [](auto& c) { return one(res(c).headerPos + 56, about("Res", "sortInfoID 0x10C00100 lies in no chunk in use")); }},
    {"owner that does not fit", "name-wrong-owner", [](auto& c, Bytes& b) { b[chunkOf(res(c).appInfoPos) + 4] = 0xF1; },
     [](auto& c) {
         return one(res(c).headerPos + 52,
                    about("Res", "appInfoID " + card(res(c).appInfoPos) + " lies in a chunk of owner 1, not 2"));
     }},
    // The record's dataID names the chunk of the resource of length 0.
    {"chunk named twice", "name-twice", [](auto& c, Bytes& b) { set32(b, recordID(c, 0), kBlockBase + res(c).entryDataPos[1]); },
     [](auto& c) {
         return one(recordID(c, 0), about("Rec", "dataID " + card(res(c).entryDataPos[1]) + " lies in the chunk at " +
                                                     card(chunkOf(res(c).entryDataPos[1])) + ", which " +
                                                     card(resourceID(c, 1)) + " names already"));
     }},
    // A database named twice is followed once: its blocks are not claimed
    // a second time.
    {"database named twice", "name-twice", [](auto& c, Bytes& b) { set32(b, c.directoryPos + 10, kBlockBase + res(c).headerPos); },
     [](auto& c) {
         return one(c.directoryPos + 10,
                    about("Res", "database ID " + card(res(c).headerPos) + " lies in the chunk at " +
                                     card(chunkOf(res(c).headerPos)) + ", which " + card(c.directoryPos + 6) +
                                     " names already"));
     }},
    {"chunk nothing names", "unnamed-chunk", [](auto& c, Bytes& b) { set32(b, recordID(c, 0), 0); },
     [](auto& c) { return one(chunkOf(rec(c).entryDataPos[0]), "chunk in use that nothing names"); }},
    {"directory order", "directory-order",
     [](auto& c, Bytes& b) {
         const uint32_t first = get32(b, c.directoryPos + 6);
         set32(b, c.directoryPos + 6, get32(b, c.directoryPos + 10));
         set32(b, c.directoryPos + 10, first);
     },
     [](auto& c) {
         return one(c.directoryPos + 10,
                    about("Res", "database " + card(res(c).headerPos) + " belongs before database " +
                                     card(rec(c).headerPos) +
                                     " in the directory (by type, creator and descending version)"));
     }},

    // The token area.
    // Shorter by one, the pointer record ends on an odd position and its last
    // address byte becomes its pad byte.
    {"token record length", "token-pad-byte", [](auto&, Bytes& b) { set16(b, kPointerRecord + 4, 3); },
     [](auto&) { return one(kPointerRecord + 9, "pad byte behind token data is 0xFB, not 0xFF"); }},
    // Shorter by one, the inline record is followed by a "record" whose length
    // runs past the end of the image: the loader stops the run.
    {"token record length past the end", nullptr, [](auto&, Bytes& b) { set16(b, kArea + 4, 6); },
     [](auto&) { return refused("ROM Token area has no end marker before the end of the image"); }},
    {"token address in the records", "token-address", [](auto&, Bytes& b) { set32(b, kPointerRecord + 6, kBlockBase + kArea + 2); },
     [](auto&) {
         return one(kPointerRecord + 6, "token address 0x10C03F02 names the token records, not data behind them");
     }},
};

// The document of a run whose text report is `text`: the same status; for
// an image the loader refuses, the error document; else one problem, found
// by `check`, whose place and message make the text's problem line.
void expectDocumentSaysTheText(const RunResult& json, const RunResult& text, const char* check) {
    EXPECT_EQ(json.status, text.status);
    const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json.out;
    if (!check) {
        EXPECT_EQ(document["document"], "error");
        EXPECT_EQ(json.err, text.out);
        return;
    }
    EXPECT_EQ(json.err, "\nExiting with error 1\n");
    ASSERT_EQ(document["document"], "verify");
    EXPECT_EQ(document["sound"], false);
    ASSERT_EQ(document["problems"].size(), 1u);
    const nlohmann::json& found = document["problems"][0];
    EXPECT_EQ(found["check"], check);
    const uint32_t offset = found["offset"];
    const std::string message = found["message"];
    EXPECT_EQ(found["fileOffset"], offset - kBlockBase);
    EXPECT_EQ(problem(offset - kBlockBase, message) + "\nx.bin: 1 problem\n\nExiting with error 1\n", text.out);
    // A line about a database begins with its name in quotes.
    if (message.starts_with("'"))
        EXPECT_EQ("'" + found["database"].get<std::string>() + "': ", message.substr(0, message.find("': ") + 3));
    else
        EXPECT_TRUE(found["database"].is_null()) << message;
}

TEST(Verify, EachCorruptionGivesItsOwnProblem) {
    const ComposedImage sound = soundImage();
    ASSERT_EQ(get32(sound.bytes, kPointerRecord + 6), kBlockBase + kPointerData);
    std::vector<std::string> documents;
    for (const Corruption& corruption : kCorruptions) {
        SCOPED_TRACE(corruption.name);
        Bytes bytes = sound.bytes;
        corruption.change(sound, bytes);
        ASSERT_NE(bytes, sound.bytes);
        ScratchDir dir;
        dir.write("x.bin", bytes);
        const RunResult r = runTool(dir, {"-op", "verify", "x.bin"});
        EXPECT_EQ(r.out, corruption.expected(sound));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.files.size(), 1u);
        EXPECT_EQ(r.files.at("x.bin"), bytes);
        const RunResult json = runTool(dir, {"-op", "verify", "x.bin", "-json"});
        expectDocumentSaysTheText(json, r, corruption.check);
        documents.push_back(json.out);
    }
    expectValid(documents);
}

// Databases named as the table gives, each with one resource, in directory
// order as listed (their types, creators and versions are alike).
ComposedImage named(const std::vector<std::string>& names) {
    std::vector<DatabaseSpec> dbs;
    for (const std::string& name : names) {
        DatabaseSpec db;
        db.name = name;
        db.resources = {{fcc("code"), 1, pattern(5)}};
        dbs.push_back(db);
    }
    return composeImage(standardCardHeader(), standardStoreHeader(), ImageLayout{}, dbs);
}

// Lines about a database name it, with its control bytes escaped once; two
// databases whose name fields are alike up to their zero byte are one name
// to the device, and each later one is reported, naming where the first is.
TEST(Verify, LinesAboutADatabaseNameIt) {
    const auto noSortInfo = [](const ComposedImage& c, Bytes& b) {
        set32(b, c.databases[0].headerPos + 56, kBlockBase + 0x100);
    };
    const auto nothing = [](const ComposedImage&, Bytes&) {};
    const auto comesFirst = [](const ComposedImage& c, int later, const char* name) {
        return problem(c.databases[size_t(later)].headerPos,
                       about(name, "a database of this name comes first in the directory, its header at " +
                                       card(c.databases[0].headerPos) + "; the device finds only that one"));
    };
    const struct {
        const char* name;
        std::vector<std::string> names;
        std::function<void(const ComposedImage&, Bytes&)> change;
        std::function<std::string(const ComposedImage&)> expected;
    } cases[] = {
        {"control bytes", {std::string("Cl\x01ock\x7F")}, noSortInfo,
         [](auto& c) {
             return problem(c.databases[0].headerPos + 56,
                            "'Cl\\x01ock\\x7F': sortInfoID 0x10C00100 lies in no chunk in use");
         }},
        {"quote and percent sign", {"It's 100%s"}, noSortInfo,
         [](auto& c) {
             return problem(c.databases[0].headerPos + 56, "'It's 100%s': sortInfoID 0x10C00100 lies in no chunk in use");
         }},
        {"two of one name", {"Clock", "Clock"}, nothing,
         [&](auto& c) { return comesFirst(c, 1, "Clock"); }},
        {"alike up to the zero byte", {std::string("Clock\0a", 7), std::string("Clock\0b", 7)}, nothing,
         [&](auto& c) { return comesFirst(c, 1, "Clock"); }},
        {"three of one name", {"A", "A", "A"}, nothing,
         [&](auto& c) { return comesFirst(c, 1, "A") + comesFirst(c, 2, "A"); }},
        {"names that differ in case", {"Clock", "clock"}, nothing, [](auto&) { return std::string(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ComposedImage image = named(c.names);
        Bytes bytes = image.bytes;
        c.change(image, bytes);
        ScratchDir dir;
        dir.write("x.bin", bytes);
        const RunResult r = runTool(dir, {"-op", "verify", "x.bin"});
        const std::string lines = c.expected(image);
        const size_t count = std::count(lines.begin(), lines.end(), '\n');
        EXPECT_EQ(r.out, count == 0 ? "\nx.bin: sound\n"
                                    : lines + "\nx.bin: " + std::to_string(count) + (count == 1 ? " problem" : " problems") +
                                          "\n\nExiting with error 1\n");
        EXPECT_EQ(r.status, count == 0 ? 0 : 1);
    }
}

// A checksum made by the tool: a flipped byte of it is reported with both
// values, the stored and the computed one.
TEST(Verify, ChecksumByte) {
    ScratchDir dir;
    dir.write("x.bin", soundImage().bytes);
    ASSERT_EQ(runTool(dir, {"-op", "patch", "x.bin", "-chChecksum", "-chZCrDate", "-o", "x.bin"}).status, 0);
    Bytes bytes = dir.read("x.bin");
    ASSERT_EQ(runTool(dir, {"-op", "verify", "x.bin"}).out, "\nx.bin: sound\n");
    const uint16_t stored = get16(bytes, 0x70);
    bytes[0x71] ^= 0x10;
    dir.write("x.bin", bytes);
    const RunResult r = runTool(dir, {"-op", "verify", "x.bin"});
    EXPECT_EQ(r.out, one(0x70, "checksumValue is " + hex(stored ^ 0x10, 4) + ", but the first 0x00004000 bytes give " +
                                   hex(stored, 4)));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(dir.read("x.bin"), bytes);
}

// Problems that have nothing to do with each other are all reported, in the
// order of the checks, and counted. Options after the image are read as
// usual but change nothing that is checked: only the file's bytes are, with
// the CardOffsets its own headers give them.
TEST(Verify, ReportsEveryProblemAndCountsThem) {
    ComposedImage image = soundImage();
    Bytes& b = image.bytes;
    set32(b, 0x6C, 0x71);
    b[image.heapPos] ^= 1;
    set32(b, recordID(image, 2), kBlockBase + rec(image).entryDataPos[2] + 1);
    ScratchDir dir;
    dir.write("x.bin", b);
    const RunResult r = runTool(dir, {"-op", "verify", "x.bin", "-hdr", "0x20000000", "-romBlock", "0x20000000",
                                      "0x4000", "-chChecksum", "0"});
    EXPECT_EQ(r.out,
              problem(0x6C, "checksumBytes 0x00000071 is neither 0 nor between 0x72 and the image size 0x00004000") +
                  problem(image.heapPos, "heapFlags are 0x4101, not 0x4001") +
                  problem(recordID(image, 2), about("Rec", "dataID " + card(rec(image).entryDataPos[2] + 1) +
                                                               " is not the start of the data of the chunk at " +
                                                               card(chunkOf(rec(image).entryDataPos[2])))) +
                  "\nx.bin: 3 problems\n\nExiting with error 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files.at("x.bin"), b);
}

}  // namespace
