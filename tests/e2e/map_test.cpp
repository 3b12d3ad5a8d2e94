// -op map end to end: the SVG picture is well-formed XML whose blocks,
// read back, cover the image from its first byte to its last without gap or
// overlap, names from the image are escaped, a damaged image is drawn too;
// the picture is legible (every block a few pixels wide and near its bytes,
// a colour of its own for each kind of region, neighbouring databases in
// different colours), and a browser renders it (its map and its whole
// legend) at three window widths for the example image and for a
// 200-database image of 16 MiB.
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
    EXPECT_TRUE(anyStartsWith(texts, "card header\nCardOffset 0x10C00000 to 0x10C000FF, file offset 0x0 to 0xFF: 256 bytes"));
    EXPECT_TRUE(anyStartsWith(texts, "free heap space\n"));
    EXPECT_TRUE(anyStartsWith(texts, "heap terminator\nCardOffset 0x10C01FFC to 0x10C01FFF, file offset 0x1FFC to "
                                     "0x1FFF: 4 bytes"));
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

// ---- Legible ----------------------------------------------------------------

constexpr double kRowPixels = 1024;  // a row of the drawing, in the units of its viewBox

// Where each block lies, read back from its rectangles: on the rows laid end
// to end, in pixels, and its start in pixels at the drawing's scale.
struct DrawnBlock {
    uint64_t start = 0;
    uint32_t region = 0;
    std::string fill;
    double line = 0;      // where its first rectangle starts on the rows laid end to end
    double scaled = 0;    // where its first byte lies at the drawing's scale
    double visible = 0;   // the widths of its rectangles together
};

std::vector<DrawnBlock> drawnBlocks(const XmlElement& root) {
    uint64_t rowBytes = 0;
    for (const XmlElement& e : root.children)
        if (e.name == "text" && e.text.rfind("One row: ", 0) == 0) rowBytes = std::stoull(e.text.substr(9));
    EXPECT_GT(rowBytes, 0u);
    std::vector<const XmlElement*> blocks = elements(root, "g", "block");
    std::vector<double> rowTops;
    for (const XmlElement* block : blocks)
        for (const XmlElement& rect : block->children)
            if (rect.name == "rect") rowTops.push_back(std::stod(rect.attribute("y")));
    std::sort(rowTops.begin(), rowTops.end());
    rowTops.erase(std::unique(rowTops.begin(), rowTops.end()), rowTops.end());
    double left = 1e9;
    for (const XmlElement* block : blocks) left = std::min(left, std::stod(child(*block, "rect")->attribute("x")));
    std::vector<DrawnBlock> drawn;
    for (const XmlElement* block : blocks) {
        DrawnBlock d;
        d.start = std::stoull(block->attribute("data-start"));
        d.region = uint32_t(std::stoul(block->attribute("data-region")));
        const XmlElement& first = *child(*block, "rect");
        d.fill = first.attribute("fill");
        const size_t row = size_t(std::lower_bound(rowTops.begin(), rowTops.end(), std::stod(first.attribute("y"))) -
                                  rowTops.begin());
        d.line = double(row) * kRowPixels + std::stod(first.attribute("x")) - left;
        d.scaled = double(d.start) * kRowPixels / double(rowBytes);
        for (const XmlElement& rect : block->children)
            if (rect.name == "rect") d.visible += std::stod(rect.attribute("width"));
        drawn.push_back(d);
    }
    std::sort(drawn.begin(), drawn.end(), [](const DrawnBlock& a, const DrawnBlock& b) { return a.start < b.start; });
    return drawn;
}

// Every block shows at least 4 pixels of its colour, no further than 80
// pixels from where its bytes lie; the kinds of region and the databases
// of the legend each have a colour of their own; a database drawn beside
// another (a block or two away) differs from it in colour.
void expectLegible(const XmlElement& root) {
    const std::vector<DrawnBlock> drawn = drawnBlocks(root);
    for (const DrawnBlock& d : drawn) {
        EXPECT_GE(d.visible, 4) << "block at byte " << d.start;
        EXPECT_LE(std::abs(d.line - d.scaled), 81) << "block at byte " << d.start;
    }
    std::vector<std::string> swatches;
    for (const XmlElement* entry : elements(root, "g", "legend-entry"))
        swatches.push_back(entry->children.at(0).attribute("fill"));
    std::vector<std::string> distinct = swatches;
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end()) << "two legend entries share a colour";
    const uint32_t firstDatabase = 12;  // regions of the kinds come first
    for (size_t i = 0; i < drawn.size(); ++i)
        for (size_t j = i + 1; j < std::min(drawn.size(), i + 3); ++j)
            if (drawn[i].region >= firstDatabase && drawn[j].region >= firstDatabase &&
                drawn[i].region != drawn[j].region) {
                EXPECT_NE(drawn[i].fill, drawn[j].fill) << "databases at bytes " << drawn[i].start << " and "
                                                        << drawn[j].start;
            }
}

DatabaseSpec records(const std::string& name, size_t count, size_t recordBytes) {
    DatabaseSpec s;
    s.name = name;
    s.resource = false;
    s.type = fcc("DATA");
    for (size_t r = 0; r < count; ++r) s.records.push_back({pattern(recordBytes)});
    return s;
}

// 200 databases of a few dozen bytes each in a 16 MiB block, each far
// narrower than a pixel: they cannot all be drawn a few pixels wide where
// their bytes lie, so runs of them are drawn as one block, named so.
TEST(Map, SmallRegionsCrowdedTogetherShareABlock) {
    ScratchDir dir;
    std::vector<std::string> args = {"-op", "create", "-romBlock", "0x10C00000", "0xFF0000", "-chZCrDate"};
    for (int i = 0; i < 200; ++i) {
        const std::string file = "db" + std::to_string(i) + ".vdb";
        dir.write(file, buildDatabaseFile(records("Tiny " + std::to_string(i), 1, 8)));
        args.insert(args.end(), {"-romDB", file});
    }
    args.insert(args.end(), {"-o", "x.bin"});
    ASSERT_EQ(runTool(dir, args).status, 0);
    const RunResult r = runTool(dir, {"-op", "map", "x.bin", "-o", "x.svg"});
    ASSERT_EQ(r.status, 0) << r.out;
    const XmlElement root = parseMap(r.files.at("x.svg"));
    expectBlocksCover(root, 0xFF0000);
    expectLegible(root);
    EXPECT_TRUE(anyStartsWith(titles(root), "2 small regions; the largest: "));
    EXPECT_FALSE(anyStartsWith(titles(root), "200 small regions"));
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

// The drawing's size in the units of its viewBox.
std::pair<double, double> viewBoxSize(const XmlElement& root) {
    double x = 0, y = 0, width = 0, height = 0;
    EXPECT_EQ(std::sscanf(root.attribute("viewBox").c_str(), "%lf %lf %lf %lf", &x, &y, &width, &height), 4);
    return {width, height};
}

// Renders the map `svgName` in the scratch directory once for each of
// `widths`, in a window that many pixels wide and as high as the drawing
// then is. The browser starts once: its page stacks the windows as frames,
// each its own viewport, without margin, border or scrollbar, and the
// screenshot is cut into one picture per frame.
std::vector<Picture> render(const ScratchDir& dir, const std::string& svgName, const XmlElement& root,
                            const std::vector<uint32_t>& widths) {
    const auto [viewWidth, viewHeight] = viewBoxSize(root);
    std::string page = "<!DOCTYPE html>\n<html><head><style>html, body { margin: 0; padding: 0; overflow: hidden }"
                       " iframe { display: block; border: 0; margin: 0; padding: 0 }</style></head><body>\n";
    std::vector<uint32_t> heights;
    uint32_t pageWidth = 0, pageHeight = 0;
    for (const uint32_t width : widths) {
        heights.push_back(uint32_t(std::ceil(width * viewHeight / viewWidth)));
        page += "<iframe src=\"" + svgName + "\" scrolling=\"no\" style=\"width: " + std::to_string(width) +
                "px; height: " + std::to_string(heights.back()) + "px\"></iframe>\n";
        pageWidth = std::max(pageWidth, width);
        pageHeight += heights.back();
    }
    dir.write("windows.html", page + "</body></html>\n");
    const fs::path png = dir.path() / "map.png", profile = dir.path() / "browser-profile";
    const std::string command = "timeout 90 '" + findInPath(kChromium) + "'" +
                                " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run"
                                " --disable-background-networking --disable-component-update --disable-sync"
                                " --hide-scrollbars --user-data-dir='" + profile.string() + "' --screenshot='" +
                                png.string() + "' --window-size=" + std::to_string(pageWidth) + "," +
                                std::to_string(pageHeight) + " 'file://" + dir.file("windows.html") + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    Picture shot;
    std::string error;
    EXPECT_TRUE(readPng(readFile(png), shot, error)) << error;
    EXPECT_EQ(shot.width, pageWidth);
    EXPECT_EQ(shot.height, pageHeight);
    std::vector<Picture> pictures;
    if (shot.width != pageWidth || shot.height != pageHeight) return pictures;
    uint32_t top = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        Picture& picture = pictures.emplace_back();
        picture.width = widths[i];
        picture.height = heights[i];
        for (uint32_t y = top; y < top + heights[i]; ++y)
            for (uint32_t x = 0; x < widths[i]; ++x) picture.pixels.push_back(shot.at(x, y));
        top += heights[i];
    }
    return pictures;
}

// What the picture shows at (x, y) of the drawing, scaled to the window.
struct Scaled {
    const Picture& picture;
    double scale;
    bool inside(double x, double y) const {
        return x >= 0 && y >= 0 && x * scale < picture.width && y * scale < picture.height;
    }
    const Pixel& at(double x, double y) const { return picture.at(uint32_t(x * scale), uint32_t(y * scale)); }
    // Dark pixels in the box [x0, x1) x [y0, y1) of the drawing.
    int ink(double x0, double y0, double x1, double y1) const {
        int count = 0;
        for (uint32_t y = uint32_t(y0 * scale); y < uint32_t(y1 * scale) && y < picture.height; ++y)
            for (uint32_t x = uint32_t(x0 * scale); x < uint32_t(x1 * scale) && x < picture.width; ++x)
                count += dark(picture.at(x, y));
        return count;
    }
};

// The blocks are painted in their colours where the picture says, and
// every text of the legend is drawn whole inside the window: ink at the end
// it is anchored to, and its far end, at a generous width per character,
// inside the drawing.
void expectDrawn(const Picture& picture, const XmlElement& root) {
    const Scaled view{picture, picture.width / viewBoxSize(root).first};
    size_t checked = 0;
    for (const XmlElement* block : elements(root, "g", "block"))
        for (const XmlElement& rect : block->children) {
            if (rect.name != "rect" || rect.attribute("fill")[0] != '#' || std::stod(rect.attribute("width")) < 6)
                continue;
            const double x = std::stod(rect.attribute("x")) + std::stod(rect.attribute("width")) / 2;
            const double y = std::stod(rect.attribute("y")) + 4;
            EXPECT_TRUE(near(view.at(x, y), colourOf(rect.attribute("fill"))))
                << "block " << block->attribute("data-start") << " at " << x << "," << y;
            ++checked;
        }
    EXPECT_GT(checked, 2u);

    const std::vector<const XmlElement*> legend = elements(root, "g", "legend-entry");
    ASSERT_GE(legend.size(), 5u);
    for (const XmlElement* entry : legend) {
        const XmlElement& swatch = entry->children.at(0);
        if (swatch.attribute("fill")[0] == '#') {
            EXPECT_TRUE(near(view.at(std::stod(swatch.attribute("x")) + 6, std::stod(swatch.attribute("y")) + 6),
                             colourOf(swatch.attribute("fill"))))
                << entry->children.at(1).text;
        }
    }
    std::vector<const XmlElement*> texts;
    elements(root, "g", "legend").at(0)->descendants(texts);
    size_t seen = 0;
    for (const XmlElement* text : texts) {
        if (text->name != "text") continue;
        const double x = std::stod(text->attribute("x")), y = std::stod(text->attribute("y"));
        const double length = 7.0 * double(text->text.size());
        const bool atEnd = text->attribute("text-anchor") == "end";
        const double from = atEnd ? x - length : x, to = atEnd ? x : x + length;
        EXPECT_TRUE(view.inside(from, y) && view.inside(to, y)) << "cut: " << text->text;
        EXPECT_GT(atEnd ? view.ink(x - 20, y - 9, x, y + 1) : view.ink(x, y - 9, x + 20, y + 1), 5)
            << "not drawn: " << text->text;
        ++seen;
    }
    EXPECT_GE(seen, legend.size() * 2);
}

// Maps `image` (of `size` bytes) in the scratch directory, checks that the
// picture is legible, and renders it at three widths of window and looks at it.
void mapAndRender(const ScratchDir& dir, const std::string& image, uint64_t size) {
    const RunResult r = runTool(dir, {"-op", "map", image, "-o", "map.svg"});
    ASSERT_EQ(r.status, 0) << r.out;
    const XmlElement root = parseMap(r.files.at("map.svg"));
    EXPECT_EQ(root.attribute("width"), "100%");
    EXPECT_EQ(root.attribute("height"), "");
    expectBlocksCover(root, size);
    expectLegible(root);
    if (findInPath(kChromium).empty()) GTEST_SKIP() << kChromium << " is not installed (Debian package chromium)";
    const std::vector<uint32_t> widths = {1000, 1400, 1920};
    const std::vector<Picture> pictures = render(dir, "map.svg", root, widths);
    if (::testing::Test::HasFailure()) return;
    for (size_t i = 0; i < widths.size(); ++i) {
        SCOPED_TRACE("window " + std::to_string(widths[i]) + " pixels wide");
        expectDrawn(pictures[i], root);
    }
}

// 200 databases in a 16 MiB block, shaped like the benchmark's: six of
// large resources, many record databases of small records, some resource
// databases of medium size.
std::vector<std::string> write200Databases(const ScratchDir& dir) {
    std::mt19937 random(200);
    auto below = [&](uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(random); };
    std::vector<std::string> args = {"-op", "create", "-romBlock", "0x10C00000", "0xFF0000", "-chZCrDate",
                                     "-chRomTokens", "0x11BEE000", "0x2000", "-tokStr", "snum", "1BX2NFP"};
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

TEST(Map, TheExampleImageIsLegible) {
    const fs::path examples = fs::path(GLIMBER_SOURCE_DIR) / "examples";
    ScratchDir dir;
    for (const char* name : {"boot.vrs", "splash.vrs", "clock.vrs", "alarms.vdb"})
        dir.write(name, readFile(examples / name));
    const RunResult created = runTool(dir, {"-op", "create", "-romBootDB", "boot.vrs", "-romDB", "splash.vrs", "-romDB",
                                            "clock.vrs", "-romDB", "alarms.vdb", "-romBlock", "0x10C00000", "0x1000",
                                            "-chRomTokens", "0x10C00F00", "0x100", "-tokStr", "snum", "1BX2NFP",
                                            "-chZCrDate", "-o", "card.bin"});
    ASSERT_EQ(created.status, 0) << created.out;
    mapAndRender(dir, "card.bin", 0x1000);
}

// The legend's "and 184 more" line and the token area of 8 KiB at the end
// are drawn too.
TEST(Map, A16MiBImageOf200DatabasesIsLegible) {
    ScratchDir dir;
    const RunResult created = runTool(dir, write200Databases(dir));
    ASSERT_EQ(created.status, 0) << created.out;
    mapAndRender(dir, "big.bin", 0xFF0000);
    const XmlElement root = parseMap(dir.read("map.svg"));
    const std::vector<const XmlElement*> more = elements(root, "text", "legend-more");
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0]->text.rfind("and 184 more databases, ", 0), 0u) << more[0]->text;
    EXPECT_TRUE(anyStartsWith(titles(root), "token area free\nCardOffset 0x11BEE"));
}

}  // namespace
