// Patching an image onto its own name: a refused patch leaves the only copy
// as it was, a successful one replaces it whole, keeping its permission bits.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"

namespace {

namespace fs = std::filesystem;

TEST(PatchInPlace, FailureKeepsTheImageAndSuccessReplacesIt) {
    ScratchDir dir;
    DatabaseSpec db;
    db.resources = {{fcc("code"), 1, pattern(10)}};
    dir.write("a.vrs", buildDatabaseFile(db));
    ASSERT_EQ(runTool(dir, {"-op", "create", "-romDB", "a.vrs", "-romBlock", "0x10C00000", "0x4000", "-chZCrDate",
                            "-o", "rom.bin"})
                  .status,
              0);
    const Bytes original = dir.read("rom.bin");
    fs::permissions(dir.file("rom.bin"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A checksum range shorter than the checksum field is refused by the write.
    RunResult r = runTool(dir, {"-op", "patch", "rom.bin", "-chChecksum", "0x10", "-o", "rom.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.files.at("rom.bin"), original);
    EXPECT_EQ(r.files.size(), 2u);  // no temporary file left behind

    r = runTool(dir, {"-op", "patch", "rom.bin", "-chName", "Field Unit", "-chZCrDate", "-o", "rom.bin"});
    EXPECT_EQ(r.out, "\n");
    EXPECT_EQ(r.status, 0);
    Bytes expected = original;
    for (size_t i = 0; i < 32; ++i) expected[0x10 + i] = 0;
    const std::string name = "Field Unit";
    std::copy(name.begin(), name.end(), expected.begin() + 0x10);
    EXPECT_EQ(r.files.at("rom.bin"), expected);
    EXPECT_EQ(r.files.size(), 2u);
    EXPECT_EQ(fs::status(dir.file("rom.bin")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

}  // namespace
