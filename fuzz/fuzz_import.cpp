// Fuzz harness: one database file imported into a fresh image, as the boot
// database so that every resource hook runs, then broken out again. A file
// that imports must break out, and the broken-out file must import and break
// out to itself: after one round the database file is a fixed point. An
// import that refuses the file must say so with an error line.
#include <cstdint>
#include <string>
#include <vector>

#include "format/diagnostics.h"
#include "format/heap.h"
#include "format/image.h"
#include "ops/build.h"
#include "ops/operations.h"
#include "ops/settings.h"
#include "scratch.h"

namespace {

// A database without a name is written as ".vrs" or ".vdb".
bool isDatabaseFile(const std::string& name) { return name.ends_with(".vrs") || name.ends_with(".vdb"); }

// Builds an image holding the file at `path` and breaks it into the scratch
// directory. False when the import refuses the file; a refused break of an
// image the tool has just built is a fault.
bool importAndBreak(const char* path, std::vector<uint8_t>& broken) {
    BuildRequest settings;
    settings.romBlockSize = 0x10000;
    settings.romBootDB = path;
    RomImage image;
    BuildState state(settings, image);
    CollectedDiagnostics diag;
    const int created = createImage(settings, state, diag);
    expectErrorLine(created, diag.collected, "create");
    if (created != 0) return false;
    // Break reads the directory where the finished headers name it.
    if (finishImage(settings, state, diag) != 0) invariantBroken("finishing a built image failed", diag.collected);
    if (breakImage(readLoadedImage(state.values, image), settings.noSpaces, diag) != 0)
        invariantBroken("break refused an image the tool built", diag.collected);
    std::vector<std::string> written;
    for (const std::string& name : scratchFiles())
        if (isDatabaseFile(name)) written.push_back(name);
    if (written.size() != 1) invariantBroken("break did not write exactly one database file", diag.collected);
    broken = readScratchFile(written.front());
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InScratch scratch;
    if (!writeScratchFile("input.db", data, size)) return 0;
    std::vector<uint8_t> first, second;
    if (importAndBreak("input.db", first)) {
        clearScratchDirectory();
        if (!writeScratchFile("round.db", first)) return 0;
        if (!importAndBreak("round.db", second)) invariantBroken("a broken-out database file does not import");
        if (first != second) invariantBroken("import and break is not a fixed point after one round");
    }
    return 0;
}
