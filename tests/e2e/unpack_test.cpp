// -op unpack end to end: the files and the script it writes, the script run
// under /bin/sh, the directories it refuses, images it cannot reproduce and
// images it cannot read.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/image_composer.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

// Images here have their card header at this address, so an image position is an address minus
// kBlock. The tests use the sum the other way too: kBlock + 0x1000 - 0x100 is 0x10C00F00, the
// address of a 0x100-byte token area that ends a 0x1000-byte block.
constexpr uint32_t kBlock = 0x10C00000;

// Turns file bytes into a string so that a script can be searched and edited with find and
// replace.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The digits are upper case and padded to eight, as in 0x00001000 for 0x1000. Script lines and
// reports are compared character by character, so this form has to match what the program prints.
// Ten characters and the closing zero fit the buffer.
std::string hex32(uint32_t v) {
    char s[16];
    std::snprintf(s, sizeof s, "0x%08X", unsigned(v));
    return s;
}

// A reset code whose jump lands on byte 12 (2 + 0x0A): the patch goes into bytes 8-11.
Bytes resetCode() { return ::resetCode(0x0A, 16); }

// The resource flag keeps its default here, so a caller that wants a record database has to clear
// the flag and fill in the records itself, as the test below does for Alarm Times.
DatabaseSpec database(const std::string& name, uint32_t type, std::vector<ResourceSpec> resources) {
    DatabaseSpec d;
    d.name = name;
    d.type = type;
    d.creator = fcc("psys");
    d.resources = std::move(resources);
    return d;
}

// Boot and HAL databases, a resource database with application info and a
// record database with an empty record and sort info; an inline and a
// pointer token; a sized image with a checksum and a fixed date.
TEST(UnpackE2E, WritesEveryFileAndAScriptThatRebuildsTheImage) {
    // Three scratch directories keep the runs apart: this one makes the image, the second takes it
    // apart with break, the third unpacks it. The comparison of the whole file map further down
    // relies on this, since the third directory then starts with card.bin alone.
    ScratchDir dir;
    dir.write("boot.vrs", buildDatabaseFile(database("Boot", fcc("rsrc"), {{fcc("boot"), 10000, resetCode()},
                                                                         {fcc("boot"), 10001, pattern(6)}})));
    dir.write("hal.vrs", buildDatabaseFile(database("HAL", fcc("rsrc"), {{fcc("boot"), 19000, pattern(10)}})));
    DatabaseSpec clock = database("Clock", fcc("appl"), {{fcc("code"), 1000, pattern(7)}});
    clock.appInfo = pattern(3);
    dir.write("clock.vrs", buildDatabaseFile(clock));
    DatabaseSpec alarms;
    alarms.name = "Alarm Times";
    alarms.resource = false;
    alarms.type = fcc("DATA");
    // The middle record has no bytes, which checks that an entry without data still gets through
    // the unpack and the rebuild.
    alarms.records = {{pattern(5), 1}, {{}, 2}, {pattern(4), 3}};
    alarms.sortInfo = pattern(2);
    dir.write("alarms.vdb", buildDatabaseFile(alarms));
    dir.write("hw.bin", pattern(9, 0x40));
    // With -autoSize the program picks the block size and the place of the token area, so the
    // expected script cannot hold fixed numbers for them and takes them from the finished image.
    // The date is a fixed option so that a later rebuild can match it.
    const RunResult created =
        runTool(dir, {"-op", "create", "-romBootDB", "boot.vrs", "-romHalDB", "hal.vrs", "-romDB", "clock.vrs",
                      "-romDB", "alarms.vdb", "-tokStr", "snum", "1BX2NFP", "-tokBin", "hwid", "hw.bin", "-autoSize",
                      "-chCrDate", "0x0BADCAFE", "-chChecksum", "-o", "card.bin"});
    ASSERT_EQ(created.status, 0) << created.out;
    const Bytes image = dir.read("card.bin");

    // What break writes is the reference for the database files, which ties the two operations
    // together: a change to how one of them writes a database fails here unless the other changes
    // too.
    ScratchDir broken;
    broken.write("card.bin", image);
    ASSERT_EQ(runTool(broken, {"-op", "break", "card.bin"}).status, 0);

    ScratchDir unpacked;
    unpacked.write("card.bin", image);
    const RunResult r = runTool(unpacked, {"-op", "unpack", "card.bin", "-o", "parts"});
    // The text is compared exactly, so the order counts as well: databases in import order, then
    // tokens, then the script, and the verdict on the rebuild last.
    EXPECT_EQ(r.out,
              "\nWriting out database: \"Boot.vrs\"..."
              "\nWriting out database: \"HAL.vrs\"..."
              "\nWriting out database: \"Clock.vrs\"..."
              "\nWriting out database: \"Alarm Times.vdb\"..."
              "\nWriting out token: \"token00.bin\"..."
              "\nWriting out token: \"token01.bin\"..."
              "\nWriting out script: \"rebuild.sh\"..."
              "\nrebuild is identical\n");
    ASSERT_EQ(r.status, 0);

    // The databases as break writes them (every one read-only, so no file
    // carries the bit); each token's data; the script.
    std::map<std::string, Bytes> expected = {{"card.bin", image},
                                             {"parts/token00.bin", Bytes{'1', 'B', 'X', '2', 'N', 'F', 'P'}},
                                             {"parts/token01.bin", pattern(9, 0x40)}};
    // Break puts its files straight into the working directory, while unpack puts them under
    // parts, hence the prefix on the key.
    for (const char* name : {"Boot.vrs", "HAL.vrs", "Clock.vrs", "Alarm Times.vdb"})
        expected[std::string("parts/") + name] = broken.read(name);
    const uint32_t size = uint32_t(image.size());
    // The long at 0x64 holds the address of the token area, not a position in the image. The area
    // runs to the end of the block, so its size is kBlock + size - tokens, the sum used for
    // -chRomTokens below.
    const uint32_t tokens = get32(image, 0x64);
    const std::string script =
        "#!/bin/sh\n"
        "# Rebuilds the ROM image that glimber -op unpack took apart into this\n"
        "# directory, as image.bin beside this script. Change the files or the\n"
        "# options below and run it again. GLIMBER names the glimber program; by\n"
        "# default it is the one on PATH.\n"
        "#\n"
        "# The databases stand in import order. Each token has its data in\n"
        "# tokenNN.bin, NN its place in the table; an inline token (-tokStr,\n"
        "# -tokHex) carries the same bytes on its line, and only a pointer token\n"
        "# (-tokBin) reads its file.\n"
        "#\n"
        "# To make room for larger or more databases: the line below gives the ROM\n"
        "# block and the token area their exact sizes, so that more bytes fail with\n"
        "# \"No more space in ROM heap!\". Either add -autoSize and raise the size of\n"
        "# -romBlock to a limit, 0x00200000 say: the block then comes out as large\n"
        "# as its contents need, the token area sized to its tokens at its end.\n"
        "# Or keep the layout exact: add the same amount to the size of -romBlock\n"
        "# and to the offset of -chRomTokens (when its size is not 0), so that the\n"
        "# token area stays at the end of the larger block.\n"
        "#\n"
        "# rebuild is identical\n"
        "\n"
        "case ${GLIMBER-} in /* | '') ;; */*) GLIMBER=$PWD/$GLIMBER ;; esac\n"
        "case $0 in */*) cd -- \"${0%/*}/\" || exit 1 ;; esac\n"
        "exec \"${GLIMBER:-glimber}\" \\\n"
        "    '-op' 'create' \\\n"
        "    '-base' '0x10000000' \\\n"
        "    '-hdr' '0x10C00000' \\\n"
        "    '-romBlock' '0x10C00000' '" + hex32(size) + "' \\\n"
        "    '-chRomTokens' '" + hex32(tokens) + "' '" + hex32(kBlock + size - tokens) + "' \\\n"
        "    '-chHdrVersion' '0x0005' \\\n"
        "    '-chFlags' '0x0020' \\\n"
        "    '-chName' 'VornCard' \\\n"
        "    '-chManuf' 'Vorn Computing' \\\n"
        "    '-chVersion' '0x0001' \\\n"
        "    '-chStack' '" + hex32(get32(image, 0)) + "' \\\n"
        "    '-chBigRomOffset' '0x10C08000' \\\n"
        "    '-chCID' '0x00000000' \\\n"
        "    '-chHID' '0x00000000' \\\n"
        "    '-chVersionString' '' \\\n"
        "    '-chChecksum' '" + hex32(size) + "' \\\n"
        "    '-chCrDate' '0x0BADCAFE' \\\n"
        "    '-romName' 'ROM Store' \\\n"
        "    '-romLanguage' '0x0000' \\\n"
        "    '-romCountry' '0x0017' \\\n"
        "    '-romBootDB' 'Boot.vrs' \\\n"
        "    '-romHalDB' 'HAL.vrs' \\\n"
        "    '-romDB' 'Clock.vrs' \\\n"
        "    '-romDB' 'Alarm Times.vdb' \\\n"
        "    '-tokStr' 'snum' '1BX2NFP' \\\n"
        "    '-tokBin' 'hwid' 'token01.bin' \\\n"
        "    '-o' 'image.bin'\n";
    // The whole script is compared, its comment block included, so a change of wording in the
    // program has to be made here as well.
    expected["parts/rebuild.sh"] = Bytes(script.begin(), script.end());
    // Comparing the complete map also catches surplus files, which a check of single names would
    // miss.
    EXPECT_EQ(r.files, expected);
    EXPECT_NE(fs::status(unpacked.file("parts/rebuild.sh")).permissions() & fs::perms::owner_exec, fs::perms::none);

    // From another directory, with the program named by a relative path.
    const std::string relative = fs::relative(GLIMBER_EXE, unpacked.path() / "run").string();
    // The script changes into its own directory before it starts the program, and a relative
    // GLIMBER would then name another place. It therefore puts $PWD in front of such a path first,
    // and this run fails if the two case lines change places. The change of directory is also why
    // image.bin ends up in parts.
    const RunResult rebuilt = runProgram(unpacked, "/bin/sh", {"parts/rebuild.sh"}, {"GLIMBER=" + relative});
    EXPECT_EQ(rebuilt.out, "\n");
    ASSERT_EQ(rebuilt.status, 0);
    // Equality covers the date and the checksum too, because the script passes the date 0x0BADCAFE
    // on and has the checksum worked out over the same number of bytes.
    EXPECT_EQ(unpacked.read("parts/image.bin"), image);
}

// The script's advice on making room, followed: a database grown past the
// exact block fails the rebuild, and either way of making room builds it.
TEST(UnpackE2E, TheScriptSaysHowToMakeRoom) {
    ScratchDir dir;
    dir.write("clock.vrs", buildDatabaseFile(database("Clock", fcc("appl"), {{fcc("code"), 1000, pattern(40)}})));
    // The token area starts at 0xF00 and takes 0x100 bytes, so it ends exactly at the block's end,
    // 0x1000. The second way of making room below depends on keeping it there.
    ASSERT_EQ(runTool(dir, {"-op", "create", "-romDB", "clock.vrs", "-romBlock", "0x10C00000", "0x1000",
                            "-chRomTokens", "0x10C00F00", "0x100", "-tokStr", "snum", "1BX2NFP", "-chZCrDate", "-o",
                            "card.bin"})
                  .status,
              0);
    ASSERT_EQ(runTool(dir, {"-op", "unpack", "card.bin", "-o", "parts"}).status, 0);
    // The resource alone has 0x1400 (5120) bytes, more than the whole block of 0x1000 (4096), so
    // the rebuild with the exact sizes has to fail however the heap is laid out.
    const Bytes bigger = buildDatabaseFile(database("Clock", fcc("appl"), {{fcc("code"), 1000, pattern(0x1400)}}));
    // The new file takes the name the script already uses, so no database option needs an edit.
    dir.write("parts/Clock.vrs", bigger);
    // Read once, before the first edit: both ways of making room start from this text and not from
    // each other's result.
    const std::string script = text(dir.read("parts/rebuild.sh"));
    // Overwrites the script with the edited text and runs it through /bin/sh by name, so the run
    // does not depend on the file's mode bits. The lambda leaves checking the status to its
    // caller, since one of the three runs is meant to fail.
    const auto rebuild = [&](const std::string& edited) {
        dir.write("parts/rebuild.sh", Bytes(edited.begin(), edited.end()));
        return runProgram(dir, "/bin/sh", {"parts/rebuild.sh"}, {"GLIMBER=" GLIMBER_EXE});
    };
    // Replaces the first match. When the text is missing, the expectation fails and names it, and
    // the script comes back unchanged, so that replace is not called with npos, which would throw.
    const auto replaced = [&](std::string edited, const std::string& from, const std::string& to) {
        const size_t at = edited.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? edited : edited.replace(at, from.size(), to);
    };
    const RunResult full = rebuild(script);
    EXPECT_NE(full.out.find("No more space in ROM heap!"), std::string::npos) << full.out;
    EXPECT_NE(full.status, 0);

    // The quotes matter: the script's comment block also mentions -romBlock, but without quotes,
    // so this text matches the option line and not the advice.
    const std::string block = "'-romBlock' '0x10C00000' '0x00001000'";
    const RunResult autoSized = rebuild(replaced(script, block, "'-autoSize' '-romBlock' '0x10C00000' '0x00200000'"));
    ASSERT_EQ(autoSized.status, 0) << autoSized.out;
    const Bytes sized = dir.read("parts/image.bin");
    // The two bounds show that the block was cut to its contents: the image is larger than the
    // database file it holds, yet below 0x2000, far from the limit of 0x200000 given on the line.
    EXPECT_GT(sized.size(), bigger.size());
    EXPECT_LT(sized.size(), 0x2000u);

    // Both numbers grow by 0x2000: the block from 0x1000 to 0x3000 and the area's address from
    // 0x10C00F00 to 0x10C02F00. The area keeps its size of 0x100 and so ends at 0x3000 again.
    // Raising the block alone would leave the tokens in the middle of it.
    const std::string enlarged = replaced(replaced(script, block, "'-romBlock' '0x10C00000' '0x00003000'"),
                                          "'-chRomTokens' '0x10C00F00'", "'-chRomTokens' '0x10C02F00'");
    const RunResult exact = rebuild(enlarged);
    ASSERT_EQ(exact.status, 0) << exact.out;
    const Bytes image = dir.read("parts/image.bin");
    // This has to stop the test on a mismatch, because the range taken below reaches up to 0x2F0D
    // and would run past the end of a shorter image.
    ASSERT_EQ(image.size(), 0x3000u);
    EXPECT_EQ(get32(image, 0x64), 0x10C02F00u);
    // The area starts at 0x2F00 with a type of four bytes and a length of two, so the seven
    // characters of the serial stand at 0x2F06 to 0x2F0C.
    EXPECT_EQ(Bytes(image.begin() + 0x2F06, image.begin() + 0x2F0D), (Bytes{'1', 'B', 'X', '2', 'N', 'F', 'P'}));
}

// The target must be a new or an empty directory; anything else is refused
// before a file is written, and what stands there keeps its bytes.
TEST(UnpackE2E, RefusesADirectoryThatIsNotNewOrEmpty) {
    struct Case {
        const char* name;
        std::function<void(const ScratchDir&)> prepare;
        const char* target;
        std::string out;  // empty: accepted
    };
    const Case cases[] = {
        {"missing, with a missing parent", [](const ScratchDir&) {}, "a/b/parts", ""},
        {"empty", [](const ScratchDir& d) { fs::create_directory(d.file("parts")); }, "parts", ""},
        {"not empty", [](const ScratchDir& d) { fs::create_directory(d.file("parts")); d.write("parts/keep", "k"); },
         "parts", "\nERROR: Directory 'parts' is not empty"},
        {"a file", [](const ScratchDir& d) { d.write("parts", "k"); }, "parts",
         "\nERROR: 'parts' exists and is not a directory"},
        {"below a file", [](const ScratchDir& d) { d.write("parts", "k"); }, "parts/sub",
         "\nERROR: Could not create directory 'parts/sub'\n  (Not a directory)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // With no databases and no tokens in the image, an accepted unpack reports just the
        // script, which keeps the expected text the same for both accepted cases.
        ASSERT_EQ(runTool(dir, {"-op", "create", "-chZCrDate", "-romBlock", "0x10C00000", "0x1000", "-o", "x.bin"})
                      .status,
                  0);
        // This runs after the image is made and before the file map is taken, so whatever it puts
        // in place counts as having stood there before the unpack.
        c.prepare(dir);
        // The run of info is here for its file map, which records the directory as it was before
        // the unpack. The refused cases compare against it.
        const RunResult before = runTool(dir, {"-op", "info", "x.bin"});
        const RunResult r = runTool(dir, {"-op", "unpack", "x.bin", "-o", c.target});
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "\nWriting out script: \"rebuild.sh\"...\nrebuild is identical\n");
            EXPECT_EQ(r.status, 0);
            EXPECT_TRUE(dir.exists(std::string(c.target) + "/rebuild.sh"));
            continue;
        }
        EXPECT_EQ(r.out, c.out + "\nERROR: 1 while performing unpack operation\n\nExiting with error 1\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.files, before.files);
    }
}

// An image made another way than Glimber makes images: each unpack writes
// every file and says where the rebuild differs, with status 0.
TEST(UnpackE2E, SaysWhereARebuildDiffers) {
    DatabaseSpec alarms;
    alarms.name = "Alarms";
    alarms.resource = false;
    alarms.type = fcc("DATA");
    alarms.records = {{pattern(6), 1}};
    DatabaseSpec clock;
    clock.name = "Clock";
    clock.resources = {{fcc("code"), 1000, pattern(7)}};
    // The block has 0x1000 bytes and its last 0x100 are the token area. The header field and the
    // layout both describe that area, so the offset and the two sizes have to be changed together.
    CardHeader card = standardCardHeader();
    ImageLayout layout;
    layout.romBlockSize = 0x1000;
    layout.tokenAreaMaxSize = 0x100;
    card.readOnlyParmsOffset = kBlock + 0x1000 - 0x100;
    layout.writeTokenArea = true;
    // Three bytes make the first token odd in length, so a pad byte follows it, which one case
    // below changes. The clock's seven-byte resource serves the same purpose in the heap.
    layout.tokens = {{fcc("snum"), {'1', 'B', 'X'}, false}, {fcc("hwid"), pattern(6), true}};
    // The order of the list matters: databases[1] below has to be the clock.
    const ComposedImage composed = composeImage(card, standardStoreHeader(), layout, {alarms, clock});
    // Eight bytes past the start of the free chunk, so that the changed byte falls into its unused
    // contents and not into what stands at its front.
    const uint32_t freeData = composed.freeChunkPos + 8;
    // The resource's bytes are numbered 0 to 6, so 7 is the byte behind them that fills the length
    // up to an even number.
    const uint32_t clockPad = composed.databases[1].entryDataPos[0] + 7;
    // This comes to 0xF09: the area at 0xF00, four bytes of type, two of length and three of data.
    const uint32_t tokenPad = 0x1000 - 0x100 + 6 + 3;  // behind the first token's three bytes

    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        // Counts bytes whose value really changes, not bytes written. The card name case fills 32
        // bytes with the same letter, but the rebuild can carry 31 of them and a zero, so a single
        // byte differs, the last one, at 0x2F.
        uint32_t differing;  // bytes in which the rebuild differs from the changed image
        uint32_t first;
        std::string reasons;
    };
    // In the romVersion case the 32-bit value 5 is stored with its high byte first, so of the
    // bytes 0x86 to 0x89 just the last changes, and the first difference is 0x89 and not 0x86. The
    // checksum 0x1234 has two bytes that are not zero, so it counts as 2 from 0x70 on. Reasons
    // about single values come before the places where bytes differ.
    const Case cases[] = {
        {"as Glimber makes it", [](Bytes&) {}, 0, 0, ""},
        {"bytes in free space", [&](Bytes& b) { b[freeData + 3] = 0x55; }, 1, freeData + 3,
         "\n  bytes differ in free space of the ROM heap"},
        {"a pad byte not zero", [&](Bytes& b) { b[clockPad] = 1; }, 1, clockPad,
         "\n  bytes differ in data of database Clock.vrs"},
        {"a header field no option sets", [](Bytes& b) { set32(b, 0x86, 5); }, 1, 0x89,
         "\n  bytes differ in card header field romVersion (no option sets it)"},
        {"a stored checksum without a range", [](Bytes& b) { set16(b, 0x70, 0x1234); }, 2, 0x70,
         "\n  checksumValue holds a value but checksumBytes is 0; no option sets it"
         "\n  bytes differ in card header field checksumValue (the checksum over its range sets it)"},
        {"a card name without its zero", [](Bytes& b) { std::fill(b.begin() + 0x10, b.begin() + 0x30, 'A'); }, 1,
         0x2F,
         "\n  the card name has 32 characters; its option takes 31"
         "\n  bytes differ in card header field name"},
        {"a token's pad byte not 0xFF", [&](Bytes& b) { b[tokenPad] = 0; }, 1, tokenPad,
         "\n  the pad byte behind token 0 is not 0xFF\n  bytes differ in the token area"},
    };
    const std::string written = "\nWriting out database: \"Alarms.vdb\"..."
                                "\nWriting out database: \"Clock.vrs\"..."
                                "\nWriting out token: \"token00.bin\"..."
                                "\nWriting out token: \"token01.bin\"..."
                                "\nWriting out script: \"rebuild.sh\"...";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that the changes do not add up.
        Bytes image = composed.bytes;
        c.change(image);
        ScratchDir dir;
        dir.write("x.bin", image);
        const RunResult r = runTool(dir, {"-op", "unpack", "x.bin", "-o", "parts"});
        const std::string result = c.differing == 0 ? "rebuild is identical"
                                                    : "rebuild differs in " + std::to_string(c.differing) +
                                                          " bytes, first at " + hex32(c.first) + c.reasons;
        EXPECT_EQ(r.out, written + "\n" + result + "\n");
        EXPECT_EQ(r.status, 0);
        // The image itself, two databases, two tokens and the script.
        EXPECT_EQ(r.files.size(), 6u);
        // The script carries the same result as a comment.
        std::string comment = result;
        // Puts a comment sign before each reason's line, turning a line break and two spaces into
        // a line break, the sign and three spaces. Without it the shell would take the reason for
        // a command. The search goes on from the replaced place, which no longer matches, so the
        // loop ends.
        for (size_t at = 0; (at = comment.find("\n  ", at)) != std::string::npos;) comment.replace(at, 3, "\n#   ");
        EXPECT_NE(text(r.files.at("parts/rebuild.sh")).find("\n# " + comment + "\n"), std::string::npos);

        // The script builds what the unpack said it would.
        const RunResult rebuilt = runProgram(dir, "/bin/sh", {"parts/rebuild.sh"}, {"GLIMBER=" GLIMBER_EXE});
        ASSERT_EQ(rebuilt.status, 0);
        const Bytes again = dir.read("parts/image.bin");
        // The loop below reads both images with one index, so a difference in size has to stop the
        // test here.
        ASSERT_EQ(again.size(), image.size());
        uint32_t differing = 0, first = 0;
        // Runs from the end to the start, so the last position stored in first is the lowest one
        // that differs. The test comes before the decrement, which lets the unsigned index reach 0
        // and stop there. With no difference both values stay 0, as the first case expects.
        for (uint32_t i = uint32_t(image.size()); i-- > 0;)
            if (again[i] != image[i]) ++differing, first = i;
        EXPECT_EQ(differing, c.differing);
        EXPECT_EQ(first, c.first);
    }
}

// Lists that continue the directory and a database's entries, which a
// rebuild writes as one list each: unpack says so, names the chunks of those
// lists as the lists they are, and closes a long list of places with
// "further places".
TEST(UnpackE2E, SaysWhichListsARebuildWritesAsOne) {
    std::vector<DatabaseSpec> databases(2);
    databases[0].name = "A";
    databases[0].resources = {{fcc("code"), 1, pattern(5)}, {fcc("code"), 2, pattern(7)}, {fcc("data"), 0, pattern(9)}};
    databases[1].name = "B";
    databases[1].resource = false;
    databases[1].type = fcc("data");
    databases[1].records = {{pattern(5), 1}, {pattern(6), 2}, {pattern(7), 3}};
    ImageLayout layout;
    // The directory and the entries are split separately: this value divides the list of
    // databases, and the next line has one value for each database, in the order of the vector.
    layout.directorySplitAt = 1;
    layout.secondListFrom = {1, 2};
    const ComposedImage composed = composeImage(standardCardHeader(), standardStoreHeader(), layout, databases);
    ScratchDir dir;
    dir.write("x.bin", composed.bytes);
    const RunResult r = runTool(dir, {"-op", "unpack", "x.bin", "-o", "parts"});
    EXPECT_EQ(r.status, 0);
    // The count and the first position belong to exactly these databases and split points, so they
    // have to be worked out again when a length or a split above changes. The reasons about lists
    // come first, then eight places, and the closing line stands for the rest.
    const std::string expected = "\nrebuild differs in 263 bytes, first at 0x0000021B"
                                 "\n  the database directory is in 2 record lists; a rebuild writes one"
                                 "\n  A.vrs has its entries in 2 record lists; a rebuild writes one"
                                 "\n  B.vdb has its entries in 2 record lists; a rebuild writes one"
                                 "\n  bytes differ in the ROM heap's header"
                                 "\n  bytes differ in the database directory"
                                 "\n  bytes differ in header and entries of database A.vrs"
                                 "\n  bytes differ in data of database A.vrs"
                                 "\n  bytes differ in header and entries of database B.vdb"
                                 "\n  bytes differ in data of database B.vdb"
                                 "\n  bytes differ in a record list of database A.vrs"
                                 "\n  bytes differ in a record list of database B.vdb"
                                 "\n  bytes differ in further places\n";
    // Just the end of the output is compared; the lines about the files written come before it and
    // are covered by other tests.
    EXPECT_TRUE(r.out.ends_with(expected)) << r.out;
}

// Names that would reach outside the directory, or collide there, become
// files inside it, each its own; nothing is written anywhere else.
TEST(UnpackE2E, WritesOnlyIntoItsDirectory) {
    std::vector<DatabaseSpec> dbs;
    // One name each (an image holds no two databases of one name), but
    // "same" and "Same" meet in a file system that ignores case, and
    // "\\etc\\x" and "/etc/x" in one file name.
    for (const char* name : {"a/../../up", "/etc/x", "Same", "same", "\\etc\\x"}) {
        DatabaseSpec d;
        d.name = name;
        dbs.push_back(d);
    }
    ImageLayout layout;
    layout.romBlockSize = 0x2000;
    const ComposedImage composed = composeImage(standardCardHeader(), standardStoreHeader(), layout, dbs);
    ScratchDir dir;
    dir.write("x.bin", composed.bytes);
    const RunResult r = runTool(dir, {"-op", "unpack", "x.bin", "-o", "parts"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nrebuild is identical\n")) << r.out;
    std::vector<std::string> names;
    // The map is sorted by name in byte order, so the expected list must be too: upper case before
    // the underscore, the underscore before lower case, and -2 before the dot of the extension.
    for (const auto& [name, bytes] : r.files) names.push_back(name);
    // Slashes and backslashes become underscores while dots stay, so a/../../up turns into the
    // plain name a_.._.._up, whose dots no longer lead upwards. Where two names meet, one gets -2;
    // same gets it although just its case differs from Same.
    EXPECT_EQ(names, (std::vector<std::string>{"parts/Same.vrs", "parts/_etc_x-2.vrs", "parts/_etc_x.vrs",
                                               "parts/a_.._.._up.vrs", "parts/rebuild.sh", "parts/same-2.vrs",
                                               "x.bin"}));
}

// An image whose databases cannot be found is refused before the directory
// is made.
TEST(UnpackE2E, RefusesAnImageWhoseDirectoryLeavesTheImage) {
    ImageLayout layout;
    layout.romBlockSize = 0x1000;
    ComposedImage composed = composeImage(standardCardHeader(), standardStoreHeader(), layout, {DatabaseSpec{}});
    // Overwrites the address of the first database in the directory with one far beyond the
    // image's 0x1000-byte block. The error text below repeats the number, which shows that this is
    // the field the program followed.
    set32(composed.bytes, composed.directoryPos + 6, 0x20000000);
    ScratchDir dir;
    dir.write("x.bin", composed.bytes);
    const RunResult r = runTool(dir, {"-op", "unpack", "x.bin", "-o", "parts"});
    EXPECT_EQ(r.out, "\nERROR: database header at 0x20000000 lies outside the image"
                     "\nERROR: 1 while performing unpack operation\n\nExiting with error 1\n");
    EXPECT_EQ(r.status, 1);
    // Finding the databases has to come before making the directory; in the other order a failed
    // run would leave an empty one behind.
    EXPECT_FALSE(dir.exists("parts"));
}

}  // namespace
