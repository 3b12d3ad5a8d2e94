// Break: database files written back from a composed image equal the files
// they were built from, names stay inside the current directory, and lists
// or chunks that lead outside the image stop the walk cleanly.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "support/image_composer.h"
#include "support/run_tool.h"
#include "ops/break.h"
#include "ops/operations.h"

namespace fs = std::filesystem;

namespace {

// Runs the tool's code with the scratch directory's run folder as the
// current directory, and puts the old one back.
class InDirectory {
public:
    // The member is initialised before the constructor body runs, so the old directory is recorded
    // before the change.
    explicit InDirectory(const ScratchDir& dir) : old_(fs::current_path()) { fs::current_path(dir.path() / "run"); }
    // Restoring in the destructor also covers a scope left by an exception. Later tests would
    // otherwise start in a folder that may already be gone.
    ~InDirectory() { fs::current_path(old_); }

private:
    fs::path old_;
};

// Result of one run, read after the tool has finished: its return status, its collected messages
// and the files' contents by name.
struct Broken {
    int status;
    std::string out;
    std::map<std::string, Bytes> files;  // every file left in the run folder
};

// The settings as loading the image would leave them for a walk.
Broken breakImage(const ComposedImage& composed, bool noSpaces = false,
                  const std::function<void(const ScratchDir&)>& prepare = nullptr) {
    ScratchDir dir;
    // This hook runs before the tool, so a test can put something in the way of an output file.
    if (prepare) prepare(dir);
    BuildRequest settings;
    RomImage image;
    image.data = composed.bytes;
    // The card header is read from the start of the image and the store header from byte 256, so
    // changes that a test made to those bytes reach the walk.
    getCardHeader(image.data.data(), settings.cardHeader);
    getStoreHeader(image.data.data() + 256, settings.storeHeader);
    // Both offsets get the same value because the image starts with its card header.
    settings.romBlockOffset = settings.cardHdrOffset = composed.romBlockOffset;
    settings.romBlockSize = image.length();
    settings.noSpaces = noSpaces;
    Broken r;
    {
        // The inner scope ends before the folder is listed, so the current directory is restored
        // while the scratch directory still exists.
        InDirectory in(dir);
        CollectedDiagnostics diag;
        // The leading :: selects the tool's function; without it the name would find this helper.
        r.status = ::breakImage(readLoadedImage(settings, image), settings.noSpaces, diag);
        r.out = diag.collected;
    }
    // Subdirectories are skipped, so a directory that the hook placed here does not count as an
    // output file.
    for (const auto& entry : fs::directory_iterator(dir.path() / "run"))
        if (entry.is_regular_file()) r.files[entry.path().filename().string()] = readFile(entry.path());
    // Nothing may appear beside the run folder.
    std::set<std::string> top;
    // A database named "../evil" written under its raw name would turn up at this level.
    for (const auto& entry : fs::directory_iterator(dir.path())) top.insert(entry.path().filename().string());
    EXPECT_EQ(top, std::set<std::string>{"run"});
    return r;
}

// The text ends without a line break, because the next message brings its own leading one.
std::string writingLine(const std::string& fileName) { return "\nWriting out database: \"" + fileName + "\"..."; }

// The file a database comes back as: the file it was built from, with the
// read-only bit the build set cleared again.
Bytes expectedFile(DatabaseSpec desc) {
    // The parameter is a copy, so the caller's spec keeps its attributes. With 0x0046, for
    // example, the expected file would hold 0x0044.
    desc.attributes = uint16_t(desc.attributes & ~0x0002u);
    return buildDatabaseFile(desc);
}

// The smallest resource database used here, with a single resource of 3 bytes. Other specs start
// from it and replace what they need.
DatabaseSpec resourceDb(const std::string& name) {
    DatabaseSpec s;
    s.name = name;
    s.resources = {{fcc("code"), 1, pattern(3)}};
    return s;
}

// ---- Round trips -----------------------------------------------------------

struct RoundTripCase {
    const char* name;
    std::vector<DatabaseSpec> databases;
    ImageLayout layout;
};

class BreakRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(BreakRoundTrip, WritesTheFilesTheImageWasBuiltFrom) {
    const RoundTripCase& c = GetParam();
    Broken r = breakImage(composeImage(standardCardHeader(), standardStoreHeader(), c.layout, c.databases));
    // The log is built in database order and compared as one text, so an extra or missing message
    // fails. The file map is compared as a whole too, which catches surplus files as well as wrong
    // contents.
    std::string out;
    std::map<std::string, Bytes> files;
    for (const DatabaseSpec& desc : c.databases) {
        const std::string fileName = desc.name + (desc.resource ? ".vrs" : ".vdb");
        out += writingLine(fileName);
        files[fileName] = expectedFile(desc);
    }
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files, files);
}

// The 13 bytes of app info and the 5 bytes of the first resource are odd lengths, so a size
// rounded up on the way would change the file. The resource without data sits between two that
// have some, so a wrong offset for it would also disturb its neighbour.
DatabaseSpec withInfoBlocks() {
    DatabaseSpec s = resourceDb("Info Blocks");
    s.appInfo = pattern(13, 0x40);
    s.sortInfo = pattern(20, 0x60);
    s.resources = {{fcc("code"), 1, pattern(5)}, {fcc("strs"), 2, {}}, {fcc("code"), 3, pattern(8, 0x90)}};
    return s;
}

// Empty records stand at both ends around one with 6 bytes. The different number beside each of
// them reveals entries that are swapped or dropped.
DatabaseSpec recordsWithEmptyOnes() {
    DatabaseSpec s;
    s.name = "Game Scores";
    s.resource = false;
    s.records = {{{}, 0x01000001}, {pattern(6), 0x02000002}, {{}, 0x03000003}};
    return s;
}

DatabaseSpec fiveRecords() {
    DatabaseSpec s;
    s.name = "Chained";
    s.resource = false;
    // Record i holds i + 1 bytes starting from a different pattern value, from 1 byte up to 5. An
    // entry lost or repeated where the two lists join therefore changes both sizes and contents.
    for (uint8_t i = 0; i < 5; ++i) s.records.push_back({pattern(i + 1u, uint8_t(i * 16)), 0xA0000000u + i});
    return s;
}

DatabaseSpec emptyDb() {
    DatabaseSpec s;
    s.name = "Empty";
    s.resource = false;
    return s;
}

// The attributes add up to 0x8044. Bit 0x0002 is not among them, so clearing it on the way back
// must leave the value as it is.
DatabaseSpec carriedAttributes() {
    DatabaseSpec s = resourceDb("Attributes");
    s.attributes = 0x0040 | 0x0004 | 0x8000;
    return s;
}

ImageLayout romAtEnd() {
    ImageLayout l;
    l.romAtEnd = true;
    return l;
}
// The vector has one element per database: -1 keeps the first in a single list, and 2 moves the
// second one's entries from index 2 on into another list. With five records that gives lists of 2
// and 3 entries, which the written file must join into one.
ImageLayout chainedLists() {
    ImageLayout l;
    l.secondListFrom = {-1, 2};
    l.directorySplitAt = 1;
    return l;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BreakRoundTrip,
    ::testing::Values(RoundTripCase{"infoBlocksAndAnEmptyResource", {withInfoBlocks()}, {}},
                      RoundTripCase{"emptyRecords", {recordsWithEmptyOnes()}, {}},
                      RoundTripCase{"emptyDatabaseIs80Bytes", {emptyDb()}, {}},
                      RoundTripCase{"attributesOtherThanReadOnlyCarried", {carriedAttributes()}, {}},
                      RoundTripCase{"headersAtTheTopOfTheHeap", {withInfoBlocks(), recordsWithEmptyOnes()}, romAtEnd()},
                      RoundTripCase{"entriesOverTwoListsAndDirectoryOverTwo",
                                    {resourceDb("Before"), fiveRecords(), resourceDb("After")},
                                    chainedLists()}),
    [](const auto& info) { return std::string(info.param.name); });

// The entries start at byte 78 and take 8 bytes each, ending at 102; two more bytes bring the
// first block to 104. App info of 14 bytes then puts the records at 118, 128 and 138, and the file
// ends at 148.
TEST(BreakRoundTrip, FileOffsetsFollowTheBlocksWithoutGaps) {
    DatabaseSpec s;
    s.name = "Offsets";
    s.resource = false;
    s.appInfo = pattern(14);
    s.records = {{pattern(10)}, {pattern(10)}, {pattern(10)}};
    Broken r = breakImage(composeImage(standardCardHeader(), standardStoreHeader(), {}, {s}));
    // Stopping here on failure matters, because at() below throws when the file was not written.
    ASSERT_EQ(r.status, 0) << r.out;
    const Bytes& file = r.files.at("Offsets.vdb");
    ASSERT_EQ(file.size(), 80u + 3 * 8 + 14 + 30);
    EXPECT_EQ(get32(file, 52), 104u);  // appInfoID
    EXPECT_EQ(get32(file, 56), 0u);    // sortInfoID
    EXPECT_EQ(get16(file, 32), 0u);    // read-only bit cleared
    EXPECT_EQ(get32(file, 72), 0u);    // one list
    EXPECT_EQ(get16(file, 76), 3u);
    EXPECT_EQ(get32(file, 78), 118u);
    EXPECT_EQ(get32(file, 86), 128u);
    EXPECT_EQ(get32(file, 94), 138u);
}

// ---- File names ------------------------------------------------------------

struct NameCase {
    const char* name;
    std::string databaseName;
    bool resource;
    bool noSpaces;
    std::string fileName;
};

class BreakFileNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(BreakFileNames, StayInTheCurrentDirectory) {
    const NameCase& c = GetParam();
    DatabaseSpec s = resourceDb(c.databaseName);
    s.resource = c.resource;
    // The spec comes from resourceDb(), so a record database needs a record of its own.
    if (!c.resource) s.records = {{pattern(2)}};
    Broken r = breakImage(composeImage(standardCardHeader(), standardStoreHeader(), {}, {s}), c.noSpaces);
    EXPECT_EQ(r.out, writingLine(c.fileName));
    EXPECT_EQ(r.status, 0);
    // The checks below read the first map element, which must not be done on an empty map.
    ASSERT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files.begin()->first, c.fileName);
    // The expected file is built from the unchanged database name: replacing characters affects
    // the file name and not the name stored inside.
    EXPECT_EQ(r.files.begin()->second, expectedFile(s));
}

// Slashes, backslashes and control characters become underscores, and spaces do so when noSpaces
// is set. Dots may stay because the extension is still appended: ".." becomes "...vrs", which no
// longer means the parent directory. The name of 32 letters fills its field without a closing
// zero, so reading it has to stop at the field's end.
INSTANTIATE_TEST_SUITE_P(
    Cases, BreakFileNames,
    ::testing::Values(NameCase{"spacesKept", "Game Scores", false, false, "Game Scores.vdb"},
                      NameCase{"noSpaces", "Game Scores", false, true, "Game_Scores.vdb"},
                      NameCase{"resourceExtension", "Sys Res", true, true, "Sys_Res.vrs"},
                      NameCase{"parentPath", "../evil", true, false, ".._evil.vrs"},
                      NameCase{"justDotDot", "..", true, false, "...vrs"},
                      NameCase{"justDot", ".", false, false, "..vdb"},
                      NameCase{"hidden", ".hidden", false, false, ".hidden.vdb"},
                      NameCase{"absolute", "/etc/passwd", true, false, "_etc_passwd.vrs"},
                      NameCase{"backslashes", "..\\..\\x", true, false, ".._.._x.vrs"},
                      NameCase{"controlCharacters", "a\tb\nc\x7f", true, false, "a_b_c_.vrs"},
                      NameCase{"empty", "", false, false, ".vdb"},
                      NameCase{"emptyResource", "", true, false, ".vrs"},
                      NameCase{"fullFieldWithoutZero", std::string(32, 'Z'), true, false, std::string(32, 'Z') + ".vrs"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Malformed images ------------------------------------------------------

// "First" breaks out fine; "Second" has app info, four records over two
// record lists, and is what the cases corrupt.
ComposedImage twoDatabases() {
    DatabaseSpec second;
    second.name = "Second";
    second.resource = false;
    second.appInfo = pattern(6);
    // Four different sizes, of which the last two records go into the second list. Each list can
    // thus be corrupted separately, and "First" shows that work done before the error is kept.
    second.records = {{pattern(4)}, {pattern(5)}, {pattern(6)}, {pattern(7)}};
    ImageLayout layout;
    layout.secondListFrom = {-1, 2};
    return composeImage(standardCardHeader(), standardStoreHeader(), layout, {resourceDb("First"), second});
}

// The defaults fit the common case, in which the first database is written and the second one
// refused. Cases that break the directory itself set the flags differently.
struct MalformedCase {
    const char* name;
    std::function<void(ComposedImage&)> corrupt;
    std::string out;                   // after "First" was written, before the summary line
    bool firstWritten = true;
    bool secondWritten = false;
};

class BreakRefuses : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(BreakRefuses, WithOneErrorLineAndTheSummaryAndNoPartialFile) {
    const MalformedCase& c = GetParam();
    ComposedImage img = twoDatabases();
    c.corrupt(img);
    Broken r = breakImage(img);
    // When the first directory list is already unreadable, no database is reached and the output
    // starts with the error.
    const std::string first = c.firstWritten ? writingLine("First.vrs") : "";
    EXPECT_EQ(r.out, first + c.out + "\nERROR: 1 while performing break operation");
    EXPECT_EQ(r.status, 1);
    // The names are compared as a whole set, so a half-written Second.vdb would fail the test even
    // though the messages match.
    std::set<std::string> names;
    for (const auto& [name, bytes] : r.files) names.insert(name);
    std::set<std::string> expected;
    if (c.firstWritten) expected.insert("First.vrs");
    if (c.secondWritten) expected.insert("Second.vdb");
    EXPECT_EQ(names, expected);
}

const ComposedImage::Database& secondDb(const ComposedImage& i) { return i.databases[1]; }

// "Second" has its header at 0x10C002AE, so its first record list, 72 bytes in, is reported as
// 0x10C002F6. Errors in its lists and chunks come without a "Writing out" line for it, as they are
// found before its file is started. The directory loop differs: both databases are written before
// the first list is met again. A chunk's size is the low 24 bits of its first word and includes
// the 8-byte header, so 0x01000004 claims 4 bytes, too few for the header itself.
INSTANTIATE_TEST_SUITE_P(
    Cases, BreakRefuses,
    ::testing::Values(
        MalformedCase{"directoryOutside", [](ComposedImage& i) { set32(i.bytes, 256 + 0x3C, 0x10C05000); },
                      "\nERROR: database directory at 0x10C05000 lies outside the image", false},
        MalformedCase{"directoryNearTheTopOfTheAddressSpace",
                      [](ComposedImage& i) { set32(i.bytes, 256 + 0x3C, 0xFFFFFFF0); },
                      "\nERROR: database directory at 0xFFFFFFF0 lies outside the image", false},
        MalformedCase{"directoryBelowTheImage", [](ComposedImage& i) { set32(i.bytes, 256 + 0x3C, 0x10BFFFFE); },
                      "\nERROR: database directory at 0x10BFFFFE lies outside the image", false},
        MalformedCase{"directoryCountLargerThanTheImage",
                      [](ComposedImage& i) { set16(i.bytes, i.directoryPos + 4, 0xFFFF); },
                      "\nERROR: database directory at 0x10C0022A lies outside the image", false},
        MalformedCase{"directoryLoop", [](ComposedImage& i) { set32(i.bytes, i.directoryPos, i.card(i.directoryPos)); },
                      "\nWriting out database: \"Second.vdb\"...\nERROR: database directory at 0x10C0022A is "
                      "reached twice: its chain loops",
                      true, true},
        MalformedCase{"headerOutside", [](ComposedImage& i) { set32(i.bytes, i.directoryPos + 10, 0x10C03FC0); },
                      "\nERROR: database header at 0x10C03FC0 lies outside the image"},
        MalformedCase{"recordCountLargerThanTheImage",
                      [](ComposedImage& i) { set16(i.bytes, secondDb(i).headerPos + 76, 0xFFFF); },
                      "\nERROR: record list at 0x10C002F6 lies outside the image"},
        MalformedCase{"recordListLoopsToTheFirst",
                      [](ComposedImage& i) {
                          // Points the second list's link back to the first list, which lies
                          // inside the image. A range check would accept it, so the walk has to
                          // remember the lists it has visited.
                          set32(i.bytes, secondDb(i).secondListPos, i.card(secondDb(i).headerPos + 72));
                      },
                      "\nERROR: record list at 0x10C002F6 is reached twice: its chain loops"},
        MalformedCase{"secondListCountLargerThanTheImage",
                      [](ComposedImage& i) { set16(i.bytes, secondDb(i).secondListPos + 4, 0x8000); },
                      "\nERROR: record list at 0x10C0035C lies outside the image"},
        MalformedCase{"secondListOutside",
                      [](ComposedImage& i) { set32(i.bytes, secondDb(i).headerPos + 72, 0x10C03FFE); },
                      "\nERROR: record list at 0x10C03FFE lies outside the image"},
        MalformedCase{"dataBeyondTheImage",
                      [](ComposedImage& i) { set32(i.bytes, secondDb(i).secondListPos + 6 + 8, 0x10C04004); },
                      "\nERROR: data chunk at 0x10C04004 lies outside the image"},
        MalformedCase{"dataChunkHeaderBeforeTheImage",
                      [](ComposedImage& i) { set32(i.bytes, secondDb(i).headerPos + 78, 0x10C00004); },
                      "\nERROR: data chunk at 0x10C00004 lies outside the image"},
        MalformedCase{"dataBelowTheCardBase",
                      [](ComposedImage& i) { set32(i.bytes, secondDb(i).headerPos + 78, 0x00000010); },
                      "\nERROR: data chunk at 0x00000010 lies outside the image"},
        MalformedCase{"chunkSizeLargerThanTheImage",
                      [](ComposedImage& i) { set32(i.bytes, secondDb(i).appInfoPos - 8, 0x00FFFFFF); },
                      "\nERROR: data chunk at 0x10C00316 lies outside the image"},
        MalformedCase{"chunkSizeBelowItsHeader",
                      [](ComposedImage& i) { set32(i.bytes, secondDb(i).appInfoPos - 8, 0x01000004); },
                      "\nERROR: data chunk at 0x10C00316 lies outside the image"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file counts its entries in 16 bits: 65535 entries over two lists are
// written as one list, one more is refused rather than written with a cut count.
TEST(BreakRefuses, MoreEntriesThanAFileCanCount) {
    // The first list already holds one record: 1 + 0xFFFE = 65535 still fits the count, while 1 +
    // 0xFFFF = 65536 would be stored as 0.
    for (uint16_t second : {uint16_t(0xFFFE), uint16_t(0xFFFF)}) {
        DatabaseSpec desc;
        desc.name = "Many";
        desc.resource = false;
        desc.records = {{pattern(2)}};
        ImageLayout layout;
        // The larger block leaves 524288 bytes from 0x80000 on. The longer list needs 6 + 65535 *
        // 8 = 524286 of them, so it lies inside the image and the entry count is the sole reason
        // to refuse it.
        layout.romBlockSize = 0x100000;
        ComposedImage img = composeImage(standardCardHeader(), standardStoreHeader(), layout, {desc});
        const uint32_t list = 0x80000;  // in the heap's free space: empty records
        // Links the new list behind the database's first one. Its own link stays zero, which ends
        // the chain.
        set32(img.bytes, img.databases[0].headerPos + 72, img.card(list));
        set16(img.bytes, list + 4, second);
        Broken r = breakImage(img);
        if (second == 0xFFFE) {
            EXPECT_EQ(r.status, 0) << r.out;
            const Bytes& file = r.files.at("Many.vdb");
            EXPECT_EQ(get16(file, 76), 0xFFFFu);
            // That makes 524362 bytes: the fixed 80, an entry of 8 bytes for each of the 65535
            // records, and the 2 data bytes of the first record.
            EXPECT_EQ(file.size(), 80u + 0xFFFFu * 8 + 2);
        } else {
            EXPECT_EQ(r.out, "\nERROR: database at 0x10C0023C holds more than 65535 entries"
                             "\nERROR: 1 while performing break operation");
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.files.empty());
        }
    }
}

// This calls the tool directly, because the helper above reads both headers from the image bytes
// and an empty image has none.
TEST(BreakRefuses, WithoutAnImage) {
    BuildRequest settings;
    RomImage image;
    CollectedDiagnostics diag;
    int status = ::breakImage(readLoadedImage(settings, image), settings.noSpaces, diag);
    EXPECT_EQ(diag.collected,
              "\nERROR: No image specified to break apart\nERROR: 1 while performing break operation");
    EXPECT_EQ(status, 1);
}

TEST(BreakRefuses, AFileThatCannotBeCreatedAfterWritingTheOnesBefore) {
    // A directory with the output file's name makes creating that file fail. The first database is
    // already written by then and stays.
    Broken r = breakImage(twoDatabases(), false,
                          [](const ScratchDir& dir) { fs::create_directory(dir.path() / "run" / "Second.vdb"); });
    EXPECT_EQ(r.out, writingLine("First.vrs") +
                         "\nERROR: while writing to output file 'Second.vdb'"
                         "\nERROR: 1 while performing break operation");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files.size(), 1u);
    EXPECT_EQ(r.files.count("First.vrs"), 1u);
}

}  // namespace
