// Runs whose output file is the very file they read: through a link, as a
// split piece, or as a database file that break writes. Each gives the same
// bytes as when the names differ, and never reads the input after it has
// been overwritten.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

// An image of two databases, the first named `firstName`; a large block of
// data makes the image span many pages.
Bytes makeImage(const ScratchDir& dir, const std::string& firstName) {
    DatabaseSpec first;
    first.name = firstName;
    first.type = fcc("aaaa");
    first.resources = {{fcc("code"), 1, pattern(70000, 3)}};
    DatabaseSpec second;
    second.name = "Second";
    second.type = fcc("bbbb");
    second.resources = {{fcc("code"), 2, pattern(50000, 9)}};
    dir.write("first.vrs", buildDatabaseFile(first));
    dir.write("second.vrs", buildDatabaseFile(second));
    EXPECT_EQ(runTool(dir, {"-op", "create", "-romDB", "first.vrs", "-romDB", "second.vrs", "-romBlock",
                            "0x10C00000", "0x40000", "-chZCrDate", "-o", "made.bin"})
                  .status,
              0);
    const Bytes image = dir.read("made.bin");
    fs::remove(dir.file("first.vrs"));
    fs::remove(dir.file("second.vrs"));
    fs::remove(dir.file("made.bin"));
    return image;
}

TEST(SelfOverwrite, PatchThroughALinkToItsOwnImage) {
    ScratchDir reference;
    const Bytes image = makeImage(reference, "First");
    reference.write("rom.bin", image);
    const RunResult expected =
        runTool(reference, {"-op", "patch", "rom.bin", "-chName", "Linked", "-chZCrDate", "-o", "new.bin"});
    ASSERT_EQ(expected.status, 0);

    ScratchDir dir;
    dir.write("rom.bin", image);
    fs::create_symlink("rom.bin", dir.file("link.bin"));
    const RunResult r = runTool(dir, {"-op", "patch", "rom.bin", "-chName", "Linked", "-chZCrDate", "-o", "link.bin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.files.at("rom.bin"), expected.files.at("new.bin"));
}

TEST(SelfOverwrite, SplitWhosePieceIsItsInput) {
    ScratchDir dir;
    const Bytes image = makeImage(dir, "First");
    dir.write("p1.bin", image);
    const RunResult r = runTool(dir, {"-op", "split", "p1.bin", "0x30000", "-o", "p"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.files.at("p1.bin"), Bytes(image.begin(), image.begin() + 0x30000));
    EXPECT_EQ(r.files.at("p2.bin"), Bytes(image.begin() + 0x30000, image.end()));
}

TEST(SelfOverwrite, BreakWritesADatabaseOverItsImage) {
    ScratchDir reference;
    const Bytes image = makeImage(reference, "Rom");
    reference.write("image.bin", image);
    const RunResult expected = runTool(reference, {"-op", "break", "image.bin"});
    ASSERT_EQ(expected.status, 0);

    ScratchDir dir;
    dir.write("Rom.vrs", image);
    const RunResult r = runTool(dir, {"-op", "break", "Rom.vrs"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected.out);
    EXPECT_EQ(r.files.at("Rom.vrs"), expected.files.at("Rom.vrs"));
    EXPECT_EQ(r.files.at("Second.vrs"), expected.files.at("Second.vrs"));
}

}  // namespace
