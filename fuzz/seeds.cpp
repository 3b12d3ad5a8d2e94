// The seed inputs of the harnesses, made by Glimber's own code.
#include "seeds.h"

#include <cstdio>
#include <cstring>

#include "fixtures/fixtures.h"
#include "format/diagnostics.h"
#include "format/image.h"
#include "format/token_area.h"
#include "ops/operations.h"
#include "ops/settings.h"
#include "scratch.h"

namespace {

// `type` must be a literal of exactly four characters, since the array bound counts the
// terminator. The length field has 16 bits, so data must stay below 65536 bytes or the stored
// length would wrap and no longer match it.
TokenEntry token(const char (&type)[5], const std::vector<uint8_t>& data, bool pointer) {
    TokenEntry entry;
    entry.type = fourCC(type);
    entry.isPointer = pointer;
    entry.length = uint16_t(data.size());
    entry.data = data;
    return entry;
}

// The entry goes into the slot that the old count names, and the count then rises by one, so
// tokens stand in the table in the order of the calls.
void addToken(BuildRequest& settings, TokenEntry entry) {
    settings.tokenTable.entries[size_t(settings.tokenTable.tokenCount++)] = std::move(entry);
}

// Builds and finishes one image with the create operation; the written bytes
// are exactly the image buffer afterwards.
std::vector<uint8_t> buildImage(BuildRequest& settings) {
    RomImage image;
    CollectedDiagnostics diag;
    // The create operation wants a stream for its output, but the seed is taken from the image
    // buffer, so the stream's bytes are thrown away.
    std::FILE* sink = std::fopen("/dev/null", "wb");
    if (!sink) invariantBroken("cannot open /dev/null");
    const int status = createImageFile(settings, image, sink, diag);
    std::fclose(sink);
    if (status != 0) invariantBroken("a seed image could not be built", diag.collected);
    return std::vector<uint8_t>(image.data.begin(), image.data.end());
}

}  // namespace

// The file names given at the end are a contract: seedImages writes the files under them and names
// them in its build requests, and the command lines refer to them too. Renaming one here means
// renaming it there.
std::vector<SeedFile> seedDatabases() {
    DatabaseSpec app;
    app.name = "Launcher";
    app.appInfo = pattern(11, 0x20);
    app.resources = {{fcc("code"), 0, pattern(40)}, {fcc("tSTR"), 100, {}}, {fcc("tAIN"), 1000, pattern(9, 0x70)}};

    // A record database whose three records hold 12, 0 and 1 bytes, so an empty record stands
    // between two filled ones.
    DatabaseSpec memo;
    memo.name = "Memo Pad";
    memo.resource = false;
    memo.type = fcc("data");
    memo.creator = fcc("memo");
    memo.sortInfo = pattern(4, 0x11);
    memo.appInfo = pattern(6, 0x50);
    memo.records = {{pattern(12), 0x40000001}, {{}, 0x40000002}, {pattern(1), 0x40000003}};

    // The reset code jumps 6 bytes ahead of its second byte: the four bytes in
    // front of the target receive their own image offset.
    DatabaseSpec boot;
    boot.name = "Boot";
    boot.type = fcc("rsrc");
    boot.creator = fcc("psys");
    // The displacement 0x0006 sits at offset 2 and counts from there, so the target is 2 + 6 = 8,
    // where 4E 75 stands. The four zeros at offsets 4 to 7 are the bytes that get filled in.
    // Changing the code's length means changing the displacement with it.
    std::vector<uint8_t> reset = {0x4E, 0xFA, 0x00, 0x06, 0, 0, 0, 0, 0x4E, 0x75};
    boot.resources = {{fcc("boot"), 10000, reset},     {fcc("boot"), 10001, pattern(6)},
                      {fcc("boot"), 10002, pattern(3)}, {fcc("boot"), 19000, pattern(8)},
                      {fcc("boot"), 19100, pattern(2)}, {fcc("Tbsb"), 19000, pattern(16, 0x80)},
                      {fcc("Tbsb"), 19001, pattern(5)}};

    DatabaseSpec fixture;
    fixture.name = "Fixture";
    fixture.type = fcc("tstf");
    fixture.creator = fcc("tstf");
    fixture.resources = {{fcc("tstf"), 0, pattern(7)}};

    // No records and no application or sort info, which makes this the smallest of the databases;
    // the fixed-size image below holds nothing else.
    DatabaseSpec empty;
    empty.name = "Empty";
    empty.resource = false;
    empty.type = fcc("DATA");

    // The HAL database: the boot database's resources under a name of its
    // own, since an image holds one database of each name.
    DatabaseSpec hal = boot;
    // The copy is taken after boot is complete, so it shares the type, creator and all resources,
    // and a later change to boot's resources above reaches both.
    hal.name = "Hal";

    return {{"app.vrs", buildDatabaseFile(app)},
            {"memo.vdb", buildDatabaseFile(memo)},
            {"boot.vrs", buildDatabaseFile(boot)},
            {"hal.vrs", buildDatabaseFile(hal)},
            {"fixture.vrs", buildDatabaseFile(fixture)},
            {"empty.vdb", buildDatabaseFile(empty)}};
}

std::vector<SeedFile> seedImages() {
    // The files must exist before the first buildImage call. They land in the current directory
    // and replace files of the same name, so callers should be inside an InScratch, which removes
    // them afterwards.
    for (const SeedFile& db : seedDatabases())
        if (!writeScratchFile(db.name, db.bytes)) invariantBroken("cannot write a seed database");

    std::vector<SeedFile> images;
    {
        // Version 5, auto-sized, a RAM block, a checksum and tokens of both kinds.
        BuildRequest s;
        s.autoSize = true;
        s.chZCrDate = true;
        s.cardHeader.numRAMBlocks = 1;
        s.ramBlockOffset = 0x20000000;
        s.ramBlockSize = 0x8000;
        s.cardHeader.checksumBytes = 0xFFFFFFFF;
        s.romDBNames = {"app.vrs", "memo.vdb", "empty.vdb"};
        addToken(s, token("snum", {'1', 'B', 'X'}, false));
        addToken(s, token("pict", pattern(9, 0x40), true));
        addToken(s, token("hexa", {0x0A, 0xFF}, false));
        // This image has to stay first: commandLineFiles takes images.front() as image.bin, and
        // the patch-replace command line deletes the snum and pict tokens that were added here.
        images.push_back({"v5-tokens.bin", buildImage(s)});
    }
    {
        // Version 3 with the card header below 0x10000000 and a pointer token
        // made with the card base the loader will derive.
        BuildRequest s;
        s.autoSize = true;
        s.chZCrDate = true;
        s.cardHeader.hdrVersion = 3;
        s.cardHdrOffset = s.romBlockOffset = 0x00C00000;
        s.romDBNames = {"fixture.vrs", "memo.vdb"};
        addToken(s, token("blob", pattern(16), true));
        images.push_back({"v3-low.bin", buildImage(s)});
    }
    {
        // Version 1, a fixed small block, no tokens.
        BuildRequest s;
        s.chZCrDate = true;
        s.cardHeader.hdrVersion = 1;
        // Without autoSize the block keeps this size, 0x600 or 1536 bytes, so whatever is added to
        // this image has to fit into it.
        s.romBlockSize = 0x600;
        s.tokenAreaMaxSize = 0;
        s.romDBNames = {"empty.vdb"};
        images.push_back({"v1.bin", buildImage(s)});
    }
    {
        // Boot and HAL databases, directory and headers from the top of the heap.
        BuildRequest s;
        s.autoSize = true;
        s.chZCrDate = true;
        s.romAtEnd = true;
        // The boot and HAL databases have settings of their own and are left out of romDBNames,
        // which lists just the other databases.
        s.romBootDB = "boot.vrs";
        s.romHalDB = "hal.vrs";
        s.romDBNames = {"app.vrs", "fixture.vrs"};
        images.push_back({"boot-at-end.bin", buildImage(s)});
    }
    return images;
}

std::vector<SeedFile> seedTokenAreas() {
    std::vector<SeedFile> areas;
    struct Shape {
        const char* name;
        // One size serves as both the limit given to the token writer and the length of the buffer
        // it writes into, so the two cannot drift apart.
        uint32_t size;
        std::vector<TokenEntry> tokens;
    };
    std::vector<Shape> shapes;
    shapes.push_back({"empty", 16, {}});
    // The second token has no data at all, which covers a length of 0.
    shapes.push_back({"inline", 64, {token("snum", {'7', '7', '7'}, false), token("abcd", {}, false)}});
    shapes.push_back({"pointer", 96,
                      {token("pict", pattern(9), true), token("snum", {'x'}, false), token("data", pattern(4), true)}});
    for (Shape& shape : shapes) {
        BuildRequest s;
        s.cardBase = 0;
        // The block, the card header and the token area share one offset, so the area begins at
        // the block's first byte. That is why a buffer of just shape.size bytes is enough, with no
        // image in front of the area.
        s.romBlockOffset = s.cardHdrOffset = 0x10C00000;
        s.cardHeader.readOnlyParmsOffset = 0x10C00000;
        s.tokenAreaMaxSize = shape.size;
        for (TokenEntry& t : shape.tokens) addToken(s, std::move(t));
        RomImage image;
        // Zero-filled first, so bytes that the writer leaves untouched have a fixed value and the
        // seed comes out the same each time.
        image.data.assign(shape.size, 0);
        CollectedDiagnostics diag;
        if (writeTokenArea(image, tokenAreaOf(s), s.tokenTable, diag) != 0)
            invariantBroken("a seed token area could not be written", diag.collected);
        // Both control bytes are 0 and the whole area follows, so the file is two bytes longer
        // than the area: the 16-byte shape gives 18 bytes.
        SeedFile file{shape.name, {0, 0}};
        file.bytes.insert(file.bytes.end(), image.data.begin(), image.data.end());
        areas.push_back(std::move(file));
    }
    return areas;
}

std::vector<SeedFile> seedCommandLines() {
    // Each pair is a seed name and its words joined by newlines. An option's values are words too,
    // so they take lines of their own. Input files named here, such as app.vrs, image.bin and
    // t.bin, have to match the names in commandLineFiles.
    const char* lines[][2] = {
        {"help", "-h"},
        {"create", "-op\ncreate\n-romDB\napp.vrs\n-romDB\nmemo.vdb\n-autoSize\n-ramBlock\n0x20000000\n0x100\n-o\nx.bin"},
        {"create-boot", "-op\ncreate\n-romBootDB\nboot.vrs\n-romHalDB\nhal.vrs\n-romAtEnd\n-autoSize\n-chHdrVersion\n3"},
        {"create-tokens", "-op\ncreate\n-romDB\nfixture.vrs\n-autoSize\n-tokStr\nsnum\n1BX\n-tokHex\nhexa\n0aFF\n"
                          "-tokBin\nblob\nt.bin\n-tokVrs\nres_\napp.vrs\ncode\n0\n-chChecksum"},
        {"create-block", "-op\ncreate\n-romBlock\n0x10C00000\n0x4000\n-chRomTokens\n0x10C03000\n0x1000\n-romDB\napp.vrs"},
        {"info", "-op\ninfo\nimage.bin\n-chName\nOther"},
        {"patch", "-op\npatch\nimage.bin\n-tokStr\nsnum\nabc\n-chZCrDate\n-o\np.bin"},
        {"patch-replace", "-op\npatch\nimage.bin\n-tokDel\nsnum\n-tokStr\nsnum\nXYZ\n-tokDel\npict\n-tokBin\npict\n"
                          "t.bin\n-chZCrDate\n-o\nimage.bin"},
        {"break", "-op\nbreak\nimage.bin\n-noSpaces"},
        {"split", "-op\nsplit\nimage.bin\n0x100\n-o\npiece"},
        {"join", "-op\njoin\napp.vrs\nmemo.vdb\n0x200\n-o\nj.bin"},
        {"bad", "-op\nfetch\n-base\n-1\n-chCID\n-5"},
    };
    std::vector<SeedFile> seeds;
    // strlen leaves out the terminator and no newline is added after the last word, so the help
    // seed is exactly the two bytes of "-h".
    for (const auto& [name, text] : lines)
        seeds.push_back({name, std::vector<uint8_t>(text, text + std::strlen(text))});
    return seeds;
}

// Call this from inside the scratch directory: seedImages writes the databases there as a side
// effect. The image and t.bin are only returned as bytes, and writing them out is left to the
// caller.
std::vector<SeedFile> commandLineFiles() {
    std::vector<SeedFile> files = seedDatabases();
    std::vector<SeedFile> images = seedImages();
    files.push_back({"image.bin", images.front().bytes});
    files.push_back({"t.bin", pattern(21, 0x30)});
    return files;
}
