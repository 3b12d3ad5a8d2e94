// Unpack and rebuild over generated create runs: every image, unpacked and
// rebuilt by its rebuild.sh under /bin/sh with the built tool, comes back
// byte for byte, and unpack says so; so does an image patched afterwards. Over
// composed images, which may hold lists that a rebuild writes as one, unpack
// says exactly how the image its script builds differs.
// Every case comes from a seeded generator, so a failure names the seed that
// reproduces it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "property/generator.h"
#include "property/image_generator.h"
#include "support/run_tool.h"

namespace {

constexpr int kUnpackCases = 32;

// Names hold what a shell or a file system might take apart: quotes, blanks,
// a dollar, a backslash, a slash, a leading dot or dash, and now and then the
// name of some other database of the image in other case, which gives the
// same file name where case is ignored. No two databases share a name: an
// image holds one of each.
const std::string kShellHostileChars = "abcdefgXYZ0123 '\"$`\\/.-*!;&|()<>~#%";

std::string otherCase(std::string name) {
    for (char& c : name)
        if (std::isalpha(static_cast<unsigned char>(c))) c = char(c ^ 0x20);
    return name;
}

class RebuildGenerator : public RandomSource {
public:
    using RandomSource::RandomSource;

    std::string text(uint32_t maxLength) { return RandomSource::text(0, maxLength, kShellHostileChars); }

    // A database with random header fields, attributes (read-only and copy
    // prevention included), application and sort info and entries, records
    // empty now and then.
    DatabaseSpec database(std::vector<std::string>& names, bool resource) {
        DatabaseSpec d;
        d.name = !names.empty() && oneIn(8) ? otherCase(names[below(uint32_t(names.size()))]) : text(31);
        while (std::find(names.begin(), names.end(), d.name) != names.end()) d.name = text(31);
        names.push_back(d.name);
        d.resource = resource;
        headerFields(d);
        const uint32_t types[] = {fcc("appl"), fcc("data"), fcc("rsrc"), fcc("panl")};
        const uint32_t creators[] = {fcc("memo"), fcc("psys"), fcc("tstf"), fcc("test")};
        d.type = types[below(4)];
        d.creator = creators[below(4)];
        d.uniqueIDSeed = any32();
        if (coin()) d.appInfo = bytes(24);
        if (coin()) d.sortInfo = bytes(24);
        for (uint32_t n = below(6); n > 0; --n) {
            if (!resource) {
                d.records.push_back({oneIn(4) ? Bytes{} : bytes(40), any32()});
                continue;
            }
            // Splash screen and test fixture resources set header fields in
            // any database with the right creator.
            const uint32_t kinds[] = {fcc("code"), fcc("Tbsb"), fcc("tstf"), fcc("boot")};
            const uint32_t type = kinds[below(4)];
            const uint16_t ids[] = {0, 1000, 19000, 19001, 10005};
            d.resources.push_back({type, ids[below(5)], bytes(40)});
        }
        return d;
    }

    // A reset code: a jump relative to the program counter to a target
    // behind its own first eight bytes, then anything.
    Bytes resetCode() {
        const uint32_t length = 8 + below(24);
        Bytes code(length);
        for (uint8_t& b : code) b = uint8_t(below(256));
        const uint32_t target = 8 + below(length - 7);
        code[0] = 0x4E;
        code[1] = 0xFA;
        code[2] = uint8_t((target - 2) >> 8);
        code[3] = uint8_t(target - 2);
        return code;
    }

    // A boot or HAL database: "boot" resources of each kind, some of them.
    DatabaseSpec bootDatabase(std::vector<std::string>& names) {
        DatabaseSpec d = database(names, true);
        if (coin()) d.resources.push_back({fcc("boot"), 10000, resetCode()});
        for (uint16_t id : {10001, 10002, 10003, 19000, 19100})
            if (coin()) d.resources.push_back({fcc("boot"), id, bytes(16)});
        shuffle(d.resources.begin(), d.resources.end());
        return d;
    }
};

// A create run: its words and the files it reads, written into `dir`.
struct CreateRun {
    std::vector<std::string> args;
    bool pointerTokens = false;
    bool tokenArea = false;  // room for tokens a patch adds
    // The image holds the card base: in its reset vector, its first header
    // word or the addresses of its pointer tokens.
    bool baseInImage() const {
        auto has = [&](const char* w) { return std::count(args.begin(), args.end(), w) != 0; };
        return pointerTokens || has("-chReset0") || (has("-romBootDB") && has("-romHalDB"));
    }
};

CreateRun generateRun(RebuildGenerator& g, const ScratchDir& dir) {
    CreateRun run;
    std::vector<std::string>& a = run.args;
    append(a, {"-op", "create"});
    std::vector<std::string> names;
    int file = 0;
    auto writeDatabase = [&](const DatabaseSpec& d) {
        const std::string name = "in" + std::to_string(file++) + (d.resource ? ".vrs" : ".vdb");
        dir.write(name, buildDatabaseFile(d));
        return name;
    };
    for (const char* option : {"-romBootDB", "-romHalDB", "-romVornHalDB"})
        if (g.coin()) append(a, {option, writeDatabase(g.bootDatabase(names))});
    for (uint32_t n = g.below(6); n > 0; --n) append(a, {"-romDB", writeDatabase(g.database(names, g.coin()))});

    const uint32_t blockOffsets[] = {0x10C00000, 0x00C00000, 0x20000000, 0x10C01000, 0};
    const uint32_t block = blockOffsets[g.below(5)];
    append(a, {"-hdr", g.hex(block)});
    if (g.coin()) {
        append(a, {"-romBlock", g.hex(block), "0x20000", "-autoSize"});
    } else {
        append(a, {"-romBlock", g.hex(block), "0x8000"});
        run.tokenArea = g.coin();
        if (run.tokenArea) append(a, {"-chRomTokens", g.hex(block + 0x7C00), "0x400"});
    }
    for (uint32_t n = run.tokenArea || g.coin() ? g.below(6) : 0, i = 0; i < n; ++i) {
        // Types that repeat, and lengths of four bytes, which a pointer
        // record has too.
        const std::string type = g.coin() ? "snum" : "t" + std::to_string(100 + g.below(900));
        const std::string data = "tok" + std::to_string(i);
        switch (g.below(4)) {
        case 0: append(a, {"-tokStr", type, g.coin() ? g.text(20) : "abcd"}); break;
        case 1: {
            const Bytes bytes = g.coin() ? g.bytes(12) : g.bytes(0);
            std::string hex;
            for (uint8_t b : bytes) hex += "0123456789abcdef"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
            append(a, {"-tokHex", type, g.coin() ? hex : "0a0b0c0d"});
            break;
        }
        case 2:
            dir.write(data + ".bin", g.bytes(30));
            append(a, {"-tokBin", type, data + ".bin"});
            run.pointerTokens = true;
            break;
        default: {
            DatabaseSpec d;
            d.resources = {{fcc("tRes"), 7, g.bytes(30)}};
            dir.write(data + ".vrs", buildDatabaseFile(d));
            append(a, {"-tokVrs", type, data + ".vrs", "tRes", "7"});
            run.pointerTokens = true;
        }
        }
    }
    if (!run.tokenArea && !std::count(a.begin(), a.end(), "-autoSize")) {
        // Tokens need an area: without -autoSize it is stated.
        if (std::count_if(a.begin(), a.end(), [](const std::string& w) { return w.rfind("-tok", 0) == 0; }))
            append(a, {"-chRomTokens", g.hex(block + 0x7C00), "0x400"});
    }

    append(a, {"-chHdrVersion", std::to_string(1 + g.below(5))});
    append(a, {"-chName", g.text(31), "-chManuf", g.text(31), "-romName", g.text(31)});
    append(a, {"-chFlags", g.hex(g.below(0x10000)), "-chVersion", g.hex(g.below(0x10000))});
    append(a, {"-chBigRomOffset", g.hex(g.any32()), "-romLanguage", g.hex(g.below(0x10000)), "-romCountry",
               g.hex(g.below(0x10000)), "-chStack", g.hex(g.any32())});
    append(a, {"-chCID", g.hex(g.any32()), "-chHID", g.hex(g.any32()), "-chVersionString", g.text(32)});
    if (g.coin()) append(a, {"-base", g.hex(g.coin() ? g.any32() : 0)});
    if (g.coin()) append(a, {"-ramBlock", g.hex(g.any32()), g.hex(g.any32())});
    switch (g.below(3)) {
    case 0: append(a, {"-chChecksum"}); break;
    case 1: append(a, {"-chChecksum", g.hex(114 + g.below(400))}); break;
    default: break;
    }
    for (const char* flag : {"-romAtEnd", "-chReset0", "-copyPrevention", "-noForceReadOnly"})
        if (g.coin()) a.push_back(flag);
    if (g.oneIn(4)) a.push_back("-romWexaHal");
    switch (g.below(3)) {
    case 0: a.push_back("-chZCrDate"); break;
    case 1: append(a, {"-chCrDate", g.hex(g.any32())}); break;
    default: break;  // the clock's date
    }
    append(a, {"-o", "x.bin"});
    return run;
}

// Unpacks `image` into a fresh directory, checks that unpack calls the
// rebuild identical, runs rebuild.sh under /bin/sh and checks its image.
void expectRebuildIdentical(const Bytes& image) {
    ScratchDir dir;
    dir.write("x.bin", image);
    const RunResult unpacked = runTool(dir, {"-op", "unpack", "x.bin", "-o", "parts"});
    ASSERT_EQ(unpacked.status, 0) << unpacked.out;
    EXPECT_TRUE(unpacked.out.ends_with("\nrebuild is identical\n")) << unpacked.out;
    const Bytes script = dir.read("parts/rebuild.sh");

    const RunResult rebuilt = runProgram(dir, "/bin/sh", {"parts/rebuild.sh"}, {"GLIMBER=" GLIMBER_EXE});
    ASSERT_EQ(rebuilt.status, 0) << rebuilt.out << std::string(script.begin(), script.end());
    EXPECT_EQ(rebuilt.out, "\n");
    EXPECT_TRUE(dir.read("parts/image.bin") == image) << std::string(script.begin(), script.end());
}

TEST(UnpackProperty, GeneratedImagesRebuildByteForByte) {
    for (unsigned seed = 1; seed <= kUnpackCases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RebuildGenerator g(seed);
        ScratchDir inputs;
        const CreateRun run = generateRun(g, inputs);
        const RunResult created = runTool(inputs, run.args);
        ASSERT_EQ(created.status, 0) << created.out;
        expectRebuildIdentical(inputs.read("x.bin"));
    }
}

// A patched card name, a patched ROM store name and a token added by a patch
// (a pointer token only to an image that does not hold its card base: a
// patch makes the token's address with the card base the loader derives,
// which need not be the one the image was made with, and no one -base
// gives an image two).
TEST(UnpackProperty, PatchedImagesRebuildByteForByte) {
    for (unsigned seed = 1; seed <= kUnpackCases / 2; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RebuildGenerator g(seed + 5000);
        ScratchDir inputs;
        const CreateRun run = generateRun(g, inputs);
        ASSERT_EQ(runTool(inputs, run.args).status, 0);
        std::vector<std::string> patch = {"-op", "patch", "x.bin", "-o", "y.bin", "-chName", g.text(31)};
        if (g.coin()) append(patch, {"-romName", g.text(31)});
        if (run.tokenArea) {
            append(patch, {"-tokStr", "snum", g.text(12)});
            if (!run.baseInImage() && g.coin()) {
                inputs.write("new.bin", g.bytes(20));
                append(patch, {"-tokBin", "hwid", "new.bin"});
            }
        }
        const RunResult patched = runTool(inputs, patch);
        ASSERT_EQ(patched.status, 0) << patched.out;
        expectRebuildIdentical(inputs.read("y.bin"));
    }
}

// What a rebuild's verdict says of `rebuilt` against `image`.
std::string verdictOf(const Bytes& image, const Bytes& rebuilt) {
    const size_t common = std::min(image.size(), rebuilt.size());
    uint64_t differing = std::max(image.size(), rebuilt.size()) - common;
    size_t first = common;
    for (size_t i = common; i-- > 0;)
        if (image[i] != rebuilt[i]) ++differing, first = i;
    if (differing == 0) return "rebuild is identical";
    char line[80];
    std::snprintf(line, sizeof line, "rebuild differs in %llu bytes, first at 0x%08lX", (unsigned long long)differing,
                  (unsigned long)first);
    return line;
}

TEST(UnpackProperty, ComposedImagesRebuildAsUnpackSays) {
    int identical = 0;
    for (unsigned seed = 1; seed <= kUnpackCases; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ComposedImageGenerator g(seed + 7000);
        const ComposedImage composed = g.image().composed;
        bool moreLists = composed.secondDirectoryPos != 0;
        for (const ComposedImage::Database& db : composed.databases) moreLists |= db.secondListPos != 0;

        ScratchDir dir;
        dir.write("x.bin", composed.bytes);
        const RunResult unpacked = runTool(dir, {"-op", "unpack", "x.bin", "-o", "parts"});
        ASSERT_EQ(unpacked.status, 0) << unpacked.out;
        const RunResult rebuilt = runProgram(dir, "/bin/sh", {"parts/rebuild.sh"}, {"GLIMBER=" GLIMBER_EXE});
        ASSERT_EQ(rebuilt.status, 0) << rebuilt.out;
        const std::string verdict = verdictOf(composed.bytes, dir.read("parts/image.bin"));
        EXPECT_NE(unpacked.out.find("\n" + verdict + "\n"), std::string::npos) << unpacked.out;
        EXPECT_EQ(verdict == "rebuild is identical", !moreLists) << unpacked.out;
        EXPECT_EQ(unpacked.out.find("record lists; a rebuild writes one") != std::string::npos, moreLists)
            << unpacked.out;
        identical += !moreLists;
    }
    // Both kinds of image were met.
    EXPECT_GT(identical, 0);
    EXPECT_LT(identical, kUnpackCases);
}

}  // namespace
