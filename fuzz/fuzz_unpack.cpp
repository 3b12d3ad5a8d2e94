// Fuzz harness: break and unpack on an arbitrary image. Break writes its
// database files into the scratch directory, each one a database file that
// reads back; unpack writes into a directory of its own there and nothing
// beside it, and when it succeeds it says how its rebuild (built in memory
// from the files it wrote, as its script would) compares with the image.
// When both succeed they wrote the same databases: the same files, but for
// the attributes, which unpack sets for the rebuild. Every step that fails
// says so with an error line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "format/database.h"
#include "format/diagnostics.h"
#include "format/image.h"
#include "image_steps.h"
#include "ops/operations.h"
#include "ops/settings.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnpackDir = "parts";

using Files = std::vector<std::vector<uint8_t>>;

bool databaseName(const std::string& name) { return name.ends_with(".vrs") || name.ends_with(".vdb"); }

// The database files in `dir`, each with its attributes cleared, sorted.
Files databaseFiles(const fs::path& dir) {
    Files files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!databaseName(name) || !entry.is_regular_file(ec)) continue;
        std::vector<uint8_t> bytes = readScratchFile(entry.path().string());
        DatabaseFile parsed;
        CollectedDiagnostics diag;
        if (parseDatabaseFile(bytes.data(), uint32_t(bytes.size()), name.c_str(), parsed, diag) != 0)
            invariantBroken("a database file written does not read back", diag.collected);
        std::fill_n(bytes.begin() + kDbAttributes, 2, uint8_t(0));
        files.push_back(std::move(bytes));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Breaks the image in the scratch directory; the files written when it succeeds.
bool breakInScratch(const BuildRequest& loaded, const RomImage& image, Files& written) {
    CollectedDiagnostics diag;
    const int status = breakImage(readLoadedImage(loaded, image), loaded.noSpaces, diag);
    expectErrorLine(status, diag.collected, "break");
    if (status == 0) written = databaseFiles(".");
    clearScratchDirectory();
    return status == 0;
}

// Unpacks into kUnpackDir in the emptied scratch directory: nothing else may
// appear there.
bool unpackInScratch(const BuildRequest& loaded, const RomImage& image, Files& written) {
    CollectedDiagnostics diag;
    const int status = unpackImage(readLoadedImage(loaded, image), {loaded.noSpaces, kUnpackDir}, readCreateLine, diag);
    expectErrorLine(status, diag.collected, "unpack");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(".", ec))
        if (entry.path().filename() != kUnpackDir) invariantBroken("unpack wrote outside its directory", diag.collected);
    if (status == 0 && diag.collected.find("\nrebuild is identical") == std::string::npos &&
        diag.collected.find("\nrebuild differs") == std::string::npos)
        invariantBroken("unpack succeeded without telling how its rebuild compares", diag.collected);
    if (status == 0 && !fs::is_regular_file(fs::path(kUnpackDir) / "rebuild.sh", ec))
        invariantBroken("unpack succeeded without its script", diag.collected);
    if (status != 0 && fs::exists(kUnpackDir, ec)) invariantBroken("a failed unpack left its directory", diag.collected);
    if (status == 0) written = databaseFiles(kUnpackDir);
    return status == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InScratch scratch;
    BuildRequest loaded;
    RomImage image;
    if (!loadInput(data, size, loaded, image)) return 0;
    Files broken, unpacked;
    const bool breakDone = breakInScratch(loaded, image, broken);
    const bool unpackDone = unpackInScratch(loaded, image, unpacked);
    if (breakDone && unpackDone && broken != unpacked)
        invariantBroken("break and unpack wrote different databases");
    return 0;
}
