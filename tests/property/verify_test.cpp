// Every image Glimber makes is sound: generated create runs (boot and HAL
// databases, tokens of all four kinds, -autoSize, -romAtEnd, -chChecksum,
// -ramBlock, header versions 1 to 5), and every patch of them that succeeds,
// pass -op verify. So do sound images in shapes Glimber never makes: the
// directory and databases' entries continued in second lists. The JSON
// document of a damaged image says what its text report says, line for line.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/fixtures.h"
#include "format/bytes.h"
#include "format/text.h"
#include "property/generator.h"
#include "property/image_generator.h"
#include "support/json_schema.h"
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

// One to four changes: a byte, or a 32-bit field set to a CardOffset in or
// near the image, half of them in the first 0x400 bytes, where the headers,
// the heap's header and the directory lie.
void damage(RandomSource& g, Bytes& image) {
    for (uint32_t n = 1 + g.below(4); n > 0; --n) {
        const uint32_t span = g.coin() ? std::min<uint32_t>(0x400, uint32_t(image.size())) : uint32_t(image.size());
        const uint32_t at = g.below(span - 4);
        if (g.coin())
            image[at] = uint8_t(image[at] + 1 + g.below(255));
        else
            store32(&image[at], kComposedBase + g.below(uint32_t(image.size()) + 16));
    }
}

// The lines of the text report that name a problem, each byte as the
// character of its value, as the document's strings hold them.
std::vector<std::string> problemLines(const std::string& report) {
    std::vector<std::string> lines;
    std::istringstream in(report);
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("x.bin: 0x")) continue;
        lines.push_back(latin1ToUtf8(line));
    }
    return lines;
}

// Damaged composed images, some with control bytes in a database's name:
// the document has the text run's status; it is sound exactly when the
// text is; its problems, rebuilt into lines from their offsets and
// messages, are the text's lines in order; every problem about a database
// begins with its name, and lies at its file offset under the image's one
// ROM block offset. The loader's refusals give error documents.
TEST(Verify, DocumentOfADamagedImageSaysWhatItsTextSays) {
    std::vector<std::string> documents;
    int withProblems = 0;
    for (unsigned seed = 1; seed <= kVerifyCases * 2; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ComposedImageGenerator g(seed + 7000);
        ComposedImageGenerator::Case c = g.image();
        Bytes image = c.composed.bytes;
        if (!c.composed.databases.empty() && g.coin()) image[c.composed.databases[0].headerPos + 1] = 0x01;
        damage(g, image);
        ScratchDir dir;
        dir.write("x.bin", image);
        const RunResult text = runTool(dir, {"-op", "verify", "x.bin"});
        const RunResult json = runTool(dir, {"-op", "verify", "x.bin", "-json"});
        documents.push_back(json.out);
        EXPECT_EQ(json.status, text.status);
        const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
        ASSERT_FALSE(document.is_discarded()) << json.out;
        const std::vector<std::string> lines = problemLines(text.out);
        if (document["document"] == "error") {
            EXPECT_TRUE(lines.empty()) << text.out;
            EXPECT_EQ(json.err, text.out);
            continue;
        }
        ASSERT_EQ(document["document"], "verify");
        EXPECT_EQ(document["sound"], text.out == "\nx.bin: sound\n");
        EXPECT_EQ(document["sound"], lines.empty());
        std::vector<std::string> rebuilt;
        for (const nlohmann::json& problem : document["problems"]) {
            char offset[16];
            std::snprintf(offset, sizeof offset, "0x%08X", problem["offset"].get<unsigned>());
            const std::string message = problem["message"];
            rebuilt.push_back("x.bin: " + std::string(offset) + ": " + message);
            EXPECT_EQ(problem["offset"].get<uint64_t>() - problem["fileOffset"].get<uint64_t>(), kComposedBase);
            if (problem["database"].is_null()) continue;
            // Names here are ASCII: the document's text is the name's bytes.
            const std::string name = problem["database"];
            EXPECT_TRUE(message.starts_with("'" + escapedText(name) + "': ")) << message;
            EXPECT_EQ(problem.contains("databaseHex"), escapedText(name) != name) << message;
        }
        EXPECT_EQ(rebuilt, lines);
        withProblems += !lines.empty();
    }
    // Most damage is found.
    EXPECT_GE(withProblems, kVerifyCases);
    const std::optional<std::string> problems = schemaProblems(documents);
    if (!problems) GTEST_SKIP() << "the schema check needs " << kValidatorPackage;
    EXPECT_EQ(*problems, "");
}

}  // namespace
