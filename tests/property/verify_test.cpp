// Every image Glimber makes is sound: generated create runs (boot and HAL
// databases, tokens of all four kinds, -autoSize, -romAtEnd, -chChecksum,
// -ramBlock, header versions 1 to 5), and every patch of them that succeeds,
// pass -op verify. So do sound images in shapes Glimber never makes: the
// directory and databases' entries continued in second lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "property/generator.h"
#include "property/image_generator.h"
#include "support/run_tool.h"

namespace {

constexpr int kVerifyCases = 40;

// A reset code that jumps 14 bytes ahead: its patched word lies inside it.
const Bytes kResetCode = {0x4E, 0xFA, 0x00, 0x0E, 0x4E, 0x71, 0x4E, 0x71, 0x4E, 0x71,
                          0x4E, 0x71, 0x00, 0x00, 0x00, 0x00, 0x60, 0xFE, 0x4E, 0x75};

// Boot, HAL and Vorn HAL databases, each with the resources their hooks take.
std::vector<std::string> bootOptions(Generator& g, const ScratchDir& dir) {
    std::vector<std::string> o;
    const struct {
        const char* option;
        const char* file;
        uint16_t codeID;
    } kinds[] = {{"-romBootDB", "boot.vrs", 10001}, {"-romHalDB", "hal.vrs", 19000}, {"-romVornHalDB", "vhal.vrs", 19100}};
    for (const auto& kind : kinds) {
        if (!g.coin()) continue;
        DatabaseSpec db;
        db.name = std::string("Boot ") + kind.file;
        db.type = fcc("rsrc");
        db.creator = fcc("psys");
        db.resources = {{fcc("boot"), kind.codeID, g.bytes(24)}, {fcc("Tbsb"), 19000, g.bytes(16)}};
        if (g.coin()) db.resources.push_back({fcc("boot"), 10000, kResetCode});
        dir.write(kind.file, buildDatabaseFile(db));
        append(o, {kind.option, kind.file});
    }
    return o;
}

// 0 to 6 tokens of the four kinds; the files they name are written to `dir`.
std::vector<std::string> tokenOptions(Generator& g, const ScratchDir& dir) {
    std::vector<std::string> o;
    for (uint32_t n = g.below(7), i = 0; i < n; ++i) {
        const std::string type = "t" + std::to_string(100 + i);
        const std::string file = "tok" + std::to_string(i);
        switch (g.below(4)) {
        case 0: append(o, {"-tokStr", type, g.text(0, 20)}); break;
        case 1: {
            std::string hex;
            for (uint8_t b : g.bytes(12)) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
            append(o, {"-tokHex", type, hex});
            break;
        }
        case 2:
            dir.write(file + ".bin", g.bytes(30));
            append(o, {"-tokBin", type, file + ".bin"});
            break;
        default: {
            DatabaseSpec db;
            db.resources = {{fcc("tver"), 7, g.bytes(30)}};
            dir.write(file + ".vrs", buildDatabaseFile(db));
            append(o, {"-tokVrs", type, file + ".vrs", "tver", "7"});
        }
        }
    }
    return o;
}

// Layout and header options of a create run that succeeds.
std::vector<std::string> layoutOptions(Generator& g, bool hasTokens) {
    std::vector<std::string> o;
    const uint32_t blockOffsets[] = {0x10C00000, 0x00C00000, 0x20000000};
    const uint32_t blockOffset = blockOffsets[g.below(3)];
    const uint32_t blockSize = g.coin() ? 0x8000 : 0x9001;
    append(o, {"-hdr", g.hex(blockOffset), "-romBlock", g.hex(blockOffset), g.hex(blockSize)});
    append(o, {"-chHdrVersion", std::to_string(1 + g.below(5))});
    if (g.coin()) append(o, {"-ramBlock", g.hex(g.any32()), g.hex(g.any32())});
    if (g.coin()) append(o, {"-base", g.coin() ? "0" : g.hex(g.any32())});
    if (g.coin()) append(o, {"-romAtEnd"});
    if (g.coin()) append(o, {"-copyPrevention"});
    if (g.coin()) append(o, {"-noForceReadOnly"});
    if (g.coin())
        append(o, {"-autoSize"});
    else if (hasTokens || g.coin())
        append(o, {"-chRomTokens", g.hex(blockOffset + blockSize - 0x400), "0x400"});
    switch (g.below(3)) {
    case 0: append(o, {"-chChecksum"}); break;
    case 1: append(o, {"-chChecksum", g.hex(114 + g.below(0x100))}); break;  // within a shrunk block too
    default: break;
    }
    return o;
}

void expectSound(const ScratchDir& dir, const std::string& image) {
    const RunResult r = runTool(dir, {"-op", "verify", image});
    EXPECT_EQ(r.out, "\n" + image + ": sound\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Verify, EveryCreatedAndPatchedImageIsSound) {
    int patches = 0;
    for (unsigned seed = 1; seed <= kVerifyCases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Generator g(seed + 3000);
        ScratchDir dir;
        std::set<std::string> names;
        std::vector<DatabaseSpec> dbs;
        for (uint32_t n = g.below(6); n > 0; --n) dbs.push_back(g.database(names));

        std::vector<std::string> args = {"-op", "create"};
        for (const auto& words : {bootOptions(g, dir), databaseOptions(dir, dbs)})
            args.insert(args.end(), words.begin(), words.end());
        const std::vector<std::string> tokens = tokenOptions(g, dir);
        for (const auto& words : {tokens, layoutOptions(g, !tokens.empty())})
            args.insert(args.end(), words.begin(), words.end());
        append(args, {"-o", "x.bin"});
        const RunResult created = runTool(dir, args);
        ASSERT_EQ(created.status, 0) << created.out;
        expectSound(dir, "x.bin");

        // Each patch starts from the created image; one that is refused (a
        // token that does not fit) writes nothing to verify.
        dir.write("p.bin", g.bytes(30));
        const std::vector<std::vector<std::string>> patchOptions = {
            {},
            {"-chChecksum"},
            {"-chChecksum", "0", "-chName", g.text(0, 31), "-chHdrVersion", std::to_string(1 + g.below(5))},
            {"-tokStr", "pstr", g.text(0, 9)},
            {"-tokBin", "pbin", "p.bin", "-chChecksum"},
        };
        for (const std::vector<std::string>& options : patchOptions) {
            args = {"-op", "patch", "x.bin", "-o", "y.bin"};
            args.insert(args.end(), options.begin(), options.end());
            if (runTool(dir, args).status != 0) continue;
            ++patches;
            expectSound(dir, "y.bin");
        }
    }
    // Plain patches never fail, so at least those were checked.
    EXPECT_GE(patches, kVerifyCases * 2);
}

TEST(Verify, EveryComposedImageIsSound) {
    for (unsigned seed = 1; seed <= kVerifyCases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ComposedImageGenerator g(seed + 5000);
        ScratchDir dir;
        dir.write("x.bin", g.image().composed.bytes);
        expectSound(dir, "x.bin");
    }
}

}  // namespace
