// -op map end to end: the SVG picture is well-formed XML whose blocks,
// read back, cover the image from its first byte to its last without gap or
// overlap, names from the image are escaped, a damaged image is drawn too,
// and a browser renders the picture (its map and its legend) for the
// example image and for a 200-database image of 16 MiB.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/find_program.h"
#include "support/png_reader.h"
#include "support/run_tool.h"
#include "support/xml_reader.h"

namespace {

namespace fs = std::filesystem;

std::vector<const XmlElement*> elements(const XmlElement& root, const std::string& name, const std::string& cls) {
    std::vector<const XmlElement*> all, found;
    root.descendants(all);
    for (const XmlElement* e : all)
        if (e->name == name && e->attribute("class") == cls) found.push_back(e);
    return found;
}

const XmlElement* child(const XmlElement& e, const std::string& name) {
    for (const XmlElement& c : e.children)
        if (c.name == name) return &c;
    return nullptr;
}

XmlElement parseMap(const Bytes& svg) {
    XmlElement root;
    std::string error;
    EXPECT_TRUE(parseXml(std::string(svg.begin(), svg.end()), root, error)) << error;
    EXPECT_EQ(root.name, "svg");
    return root;
}

// The blocks' address ranges, sorted, run from 0 to `size` end to end; each
// block has a title and is drawn.
void expectBlocksCover(const XmlElement& root, uint64_t size) {
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const XmlElement* block : elements(root, "g", "block")) {
        ranges.emplace_back(std::stoull(block->attribute("data-start")), std::stoull(block->attribute("data-end")));
        const XmlElement* title = child(*block, "title");
        ASSERT_NE(title, nullptr);
        EXPECT_FALSE(title->text.empty());
        EXPECT_NE(child(*block, "rect"), nullptr);
    }
    ASSERT_FALSE(ranges.empty());
    std::sort(ranges.begin(), ranges.end());
    uint64_t cursor = 0;
    for (const auto& [start, end] : ranges) {
        EXPECT_EQ(start, cursor) << (start < cursor ? "overlap" : "gap") << " at byte " << cursor;
        EXPECT_GT(end, start);
        cursor = end;
    }
    EXPECT_EQ(cursor, size);
}

std::vector<std::string> titles(const XmlElement& root) {
    std::vector<std::string> out;
    for (const XmlElement* block : elements(root, "g", "block")) out.push_back(child(*block, "title")->text);
    return out;
}

bool anyStartsWith(const std::vector<std::string>& texts, const std::string& prefix) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
}

DatabaseSpec named(const std::string& name, size_t dataBytes) {
    DatabaseSpec s;
    s.name = name;
    s.resources = {{fcc("code"), 1, pattern(dataBytes)}};
    return s;
}

TEST(Map, BlocksCoverTheImageAndNamesAreEscaped) {
    ScratchDir dir;
    // A name that is not UTF-8 (0xE9 is e acute in Latin-1), holds markup
    // characters and a control character.
    dir.write("odd.vrs", buildDatabaseFile(named("Odd <&> \"\xE9\" \x01", 300)));
    dir.write("plain.vrs", buildDatabaseFile(named("Plain", 40)));
    const RunResult created = runTool(dir, {"-op", "create", "-romDB", "odd.vrs", "-romDB", "plain.vrs", "-romBlock",
                                            "0x10C00000", "0x2000", "-chZCrDate", "-o", "x.bin"});
    ASSERT_EQ(created.status, 0) << created.out;
    const RunResult r = runTool(dir, {"-op", "map", "x.bin", "-o", "x.svg"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
    ASSERT_EQ(r.files.size(), created.files.size() + 1);  // the picture and nothing else
    const XmlElement root = parseMap(r.files.at("x.svg"));
    expectBlocksCover(root, 0x2000);
    const std::vector<std::string> texts = titles(root);
    EXPECT_TRUE(anyStartsWith(texts, "Odd <&> \"\xC3\xA9\" \xEF\xBF\xBD (appl/test)\nCardOffset 0x10C0"));
    EXPECT_TRUE(anyStartsWith(texts, "Plain (appl/test)\nCardOffset 0x10C0"));
    EXPECT_TRUE(anyStartsWith(texts, "card header\nCardOffset 0x10C00000 to 0x10C000FF: 256 bytes"));
    EXPECT_TRUE(anyStartsWith(texts, "free heap space\n"));
    // The legend names both databases, the larger first.
    const std::vector<const XmlElement*> legend = elements(root, "g", "legend-entry");
    ASSERT_GE(legend.size(), 2u);
    EXPECT_EQ(legend[0]->children.at(1).text, "Odd <&> \"\xC3\xA9\" \xEF\xBF\xBD");
    EXPECT_EQ(legend[1]->children.at(1).text, "Plain");
}

TEST(Map, ADamagedImageIsDrawnWhole) {
    ScratchDir dir;
    dir.write("plain.vrs", buildDatabaseFile(named("Plain", 40)));
    ASSERT_EQ(runTool(dir, {"-op", "create", "-romDB", "plain.vrs", "-romBlock", "0x10C00000", "0x1000", "-o", "x.bin"})
                  .status,
              0);
    Bytes image = dir.read("x.bin");
    // The chunk behind the directory's (at 0x222, 8 + 10 bytes) claims more than the heap holds.
    set32(image, 0x222 + 18, 0x00FFFFFF);
    dir.write("x.bin", image);
    const RunResult r = runTool(dir, {"-op", "map", "x.bin", "-o", "x.svg"});
    EXPECT_EQ(r.status, 0);
    const XmlElement root = parseMap(r.files.at("x.svg"));
    expectBlocksCover(root, 0x1000);
    EXPECT_TRUE(anyStartsWith(titles(root), "unattributable\n"));
}

TEST(Map, AFailedRunLeavesTheOutputFile) {
    ScratchDir dir;
    dir.write("bad.bin", Bytes(600, 0));
    dir.write("x.svg", std::string("old"));
    const RunResult r = runTool(dir, {"-op", "map", "bad.bin", "-o", "x.svg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nERROR: bad.bin: Invalid Card header\n\nExiting with error 1\n");
    EXPECT_EQ(r.files.at("x.svg"), Bytes({'o', 'l', 'd'}));
}

// ---- Rendered by a browser ------------------------------------------------

// The browser that draws the map, looked up in PATH; without it the tests
// that look at the drawn picture are skipped.
const char* const kChromium = "chromium";

Pixel colourOf(const std::string& fill) {
    EXPECT_EQ(fill.size(), 7u) << fill;
    const unsigned long rgb = std::stoul(fill.substr(1), nullptr, 16);
    return {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)};
}

bool near(const Pixel& a, const Pixel& b) {
    return std::abs(a.r - b.r) <= 12 && std::abs(a.g - b.g) <= 12 && std::abs(a.b - b.b) <= 12;
}

bool dark(const Pixel& p) { return p.r + p.g + p.b < 3 * 128; }

// Renders the map `svgName` in the scratch directory to a PNG, at the size
// the picture asks for.
Picture render(const ScratchDir& dir, const std::string& svgName, const XmlElement& root) {
    const std::string width = root.attribute("width"), height = root.attribute("height");
    const fs::path png = dir.path() / "map.png", profile = dir.path() / "browser-profile";
    const std::string command = "timeout 90 '" + findInPath(kChromium) + "'" +
                                " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                                " --disable-background-networking --disable-component-update --disable-sync"
                                " --user-data-dir='" + profile.string() + "' --screenshot='" + png.string() +
                                "' --window-size=" + width + "," + height + " 'file://" + dir.file(svgName) +
                                "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Picture picture;
    std::string error;
    EXPECT_TRUE(readPng(readFile(png), picture, error)) << error;
    EXPECT_EQ(picture.width, std::stoul(width));
    EXPECT_EQ(picture.height, std::stoul(height));
    return picture;
}

// The blocks are painted in their colours where the picture says, and every
// legend entry has its swatch and some text.
void expectDrawn(const Picture& picture, const XmlElement& root) {
    size_t checked = 0;
    for (const XmlElement* block : elements(root, "g", "block"))
        for (const XmlElement& rect : block->children) {
            if (rect.name != "rect" || rect.attribute("fill")[0] != '#' || std::stod(rect.attribute("width")) < 6)
                continue;
            const double x = std::stod(rect.attribute("x")) + std::stod(rect.attribute("width")) / 2;
            const double y = std::stod(rect.attribute("y")) + 4;
            EXPECT_TRUE(near(picture.at(uint32_t(x), uint32_t(y)), colourOf(rect.attribute("fill"))))
                << "block " << block->attribute("data-start") << " at " << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 2u);

    const std::vector<const XmlElement*> legend = elements(root, "g", "legend-entry");
    ASSERT_GE(legend.size(), 5u);
    for (const XmlElement* entry : legend) {
        const XmlElement& swatch = entry->children.at(0);
        const uint32_t sx = uint32_t(std::stod(swatch.attribute("x")) + 6);
        const uint32_t sy = uint32_t(std::stod(swatch.attribute("y")) + 6);
        if (swatch.attribute("fill")[0] == '#') {
            EXPECT_TRUE(near(picture.at(sx, sy), colourOf(swatch.attribute("fill")))) << entry->children.at(1).text;
        }
        const XmlElement& label = entry->children.at(1);
        const uint32_t tx = uint32_t(std::stod(label.attribute("x"))), ty = uint32_t(std::stod(label.attribute("y")));
        int inked = 0;
        for (uint32_t y = ty - 10; y <= ty + 2; ++y)
            for (uint32_t x = tx; x < tx + 40; ++x) inked += dark(picture.at(x, y));
        EXPECT_GT(inked, 10) << "no text drawn for " << label.text;
    }
}

// 200 databases in a 16 MiB block, shaped like the benchmark's: six of
// large resources, many record databases of small records, some resource
// databases of medium size.
std::vector<std::string> write200Databases(const ScratchDir& dir) {
    std::mt19937 random(200);
    auto below = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); };
    std::vector<std::string> args = {"-op", "create", "-romBlock", "0x10C00000", "0xFF0000", "-chZCrDate"};
    for (int i = 0; i < 200; ++i) {
        DatabaseSpec s;
        char name[32];
        if (i % 34 == 1) {
            std::snprintf(name, sizeof name, "Large %03d", i);
            s.type = fcc("libr");
            for (uint16_t r = 0; r < 3; ++r) s.resources.push_back({fcc("Tbmp"), r, Bytes(400000 + below(100000), 0x5A)});
        } else if (i % 4 == 3) {
            std::snprintf(name, sizeof name, "Application %03d", i);
            for (uint16_t r = 0, n = uint16_t(10 + below(50)); r < n; ++r)
                s.resources.push_back({fcc("code"), r, Bytes(below(1200), 0x33)});
        } else {
            std::snprintf(name, sizeof name, "Records %03d", i);
            s.resource = false;
            s.type = fcc("DATA");
            s.appInfo = Bytes(64 + below(500), 0x11);
            for (uint32_t r = 0, n = 200 + below(250); r < n; ++r) s.records.push_back({Bytes(below(160), 0x22)});
        }
        s.name = name;
        const std::string file = std::string("db") + std::to_string(i) + (s.resource ? ".vrs" : ".vdb");
        dir.write(file, buildDatabaseFile(s));
        args.insert(args.end(), {"-romDB", file});
    }
    args.insert(args.end(), {"-o", "big.bin"});
    return args;
}

// Maps `image` (of `size` bytes) in the scratch directory, renders the
// picture and looks at it.
void mapAndRender(const ScratchDir& dir, const std::string& image, uint64_t size) {
    const RunResult r = runTool(dir, {"-op", "map", image, "-o", "map.svg"});
    ASSERT_EQ(r.status, 0) << r.out;
    const XmlElement root = parseMap(r.files.at("map.svg"));
    expectBlocksCover(root, size);
    const Picture picture = render(dir, "map.svg", root);
    if (!::testing::Test::HasFailure()) expectDrawn(picture, root);
}

TEST(MapRender, TheExampleImage) {
    if (findInPath(kChromium).empty()) GTEST_SKIP() << kChromium << " is not installed (Debian package chromium)";
    const fs::path examples = fs::path(__FILE__).parent_path() / "../../examples";
    ScratchDir dir;
    for (const char* name : {"boot.vrs", "splash.vrs", "clock.vrs", "alarms.vdb"})
        dir.write(name, readFile(examples / name));
    const RunResult created = runTool(dir, {"-op", "create", "-romBootDB", "boot.vrs", "-romDB", "splash.vrs", "-romDB",
                                            "clock.vrs", "-romDB", "alarms.vdb", "-autoSize", "-o", "examples.bin"});
    ASSERT_EQ(created.status, 0) << created.out;
    mapAndRender(dir, "examples.bin", 1552);
}

TEST(MapRender, A16MiBImageOf200Databases) {
    if (findInPath(kChromium).empty()) GTEST_SKIP() << kChromium << " is not installed (Debian package chromium)";
    ScratchDir dir;
    const RunResult created = runTool(dir, write200Databases(dir));
    ASSERT_EQ(created.status, 0) << created.out;
    mapAndRender(dir, "big.bin", 0xFF0000);
}

}  // namespace
