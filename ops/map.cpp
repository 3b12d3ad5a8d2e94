// Map: a picture of where the bytes of an image go. One self-contained SVG
// drawing (no scripts, fonts or other files) that scales to the width of
// its window: the address space in rows drawn to scale, every region of
// the attribution a coloured block at least a few pixels wide with a title
// that a browser shows on hover, offsets along the edges, and a legend of
// the largest databases and of every other kind of region.
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "format/attribution.h"
#include "format/text.h"
#include "ops/operations.h"

namespace {

// The drawing's geometry, in the units of its viewBox (pixels at 100%).
// The legend lies below the rows, so that the drawing is barely wider than
// a row and stays legible when a narrow window scales it down.
constexpr double kRowWidth = 1024;  // one row of the address space
constexpr double kLeft = 112;       // room for the CardOffset of each row
constexpr double kTop = 96;         // room for the titles and the offsets within a row
constexpr double kRowHeight = 22;
constexpr double kRowGap = 8;
constexpr double kWidth = kLeft + kRowWidth + 24;
constexpr double kLegendColumn = kRowWidth / 2;  // two columns under the rows
constexpr double kLegendLine = 19;
constexpr uint64_t kMinRowBytes = 1024;
constexpr uint64_t kMaxRows = 32;
constexpr int kTicks = 8;               // offsets marked along the top edge
constexpr size_t kLegendDatabases = 16;  // the largest databases the legend names
constexpr double kCharWidth = 6.4;       // a generous average width of a character at 11 px
// Every block is this wide at least (its last pixel a white gap), so that a
// header of 4 bytes is as visible in a 16 MiB image as in a 4 KiB one. The
// pixels it takes beyond its size move the blocks after it along, by at
// most kMaxShift: past that, further small regions join the block before.
constexpr double kMinBlock = 5;
constexpr double kMaxShift = 80;

// Text of the drawing, printf-style, passed on to `out` (when there is one)
// in pieces, so that a large drawing never sits in memory whole.
class Svg {
public:
    explicit Svg(std::FILE* out = nullptr) : out_(out) {}

    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char buffer[1024];
        va_list args;
        va_start(args, format);
        const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
        va_end(args);
        if (length > 0) text.append(buffer, std::min<size_t>(size_t(length), sizeof buffer - 1));
        if (out_ && text.size() >= kPiece) flush();
    }
    // Text content or an attribute value, escaped; see its definition.
    void escaped(std::string_view value);
    // Writes what is held; false once any write has failed.
    bool flush() {
        if (out_ && !text.empty()) {
            written_ = written_ && std::fwrite(text.data(), 1, text.size(), out_) == text.size();
            text.clear();
        }
        return written_;
    }
    std::string text;

private:
    static constexpr size_t kPiece = 32 * 1024;
    std::FILE* out_;
    bool written_ = true;
};

// The code point of the UTF-8 sequence at `pos`, moving `pos` past it; -1
// for bytes that are not well-formed UTF-8 or name a character XML refuses.
long nextCodePoint(std::string_view text, size_t& pos) {
    const unsigned char lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80) return lead;
    int more = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 ? 1 : -1;
    if (more < 0 || lead > 0xF4) return -1;
    long code = lead & (0x3F >> more);
    for (; more > 0; --more) {
        if (pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) return -1;
        code = code << 6 | (static_cast<unsigned char>(text[pos++]) & 0x3F);
    }
    const bool overlong = (code < 0x800 && lead >= 0xE0) || (code < 0x10000 && lead >= 0xF0);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF)
        return -1;
    return code;
}

// Names come from the image and may hold any byte. Text that is
// well-formed UTF-8 is kept; otherwise every byte above 0x7F stands for the
// character of that number (as in Latin-1). Control characters, which XML
// does not allow, become U+FFFD, and the markup characters are escaped.
void Svg::escaped(std::string_view value) {
    bool utf8 = true;
    for (size_t pos = 0; pos < value.size() && utf8;) utf8 = nextCodePoint(value, pos) >= 0;
    for (size_t pos = 0; pos < value.size();) {
        const size_t from = pos;
        const long code = utf8 ? nextCodePoint(value, pos) : static_cast<unsigned char>(value[pos++]);
        switch (code) {
        case '&': text += "&amp;"; break;
        case '<': text += "&lt;"; break;
        case '>': text += "&gt;"; break;
        case '"': text += "&quot;"; break;
        default:
            if (code < 0x20 || code == 0x7F)
                text += "&#xFFFD;";
            else if (code < 0x80 || utf8)
                text.append(value.substr(from, pos - from));
            else
                add("&#x%lX;", code);
        }
    }
}

struct Colour {
    uint8_t r = 0, g = 0, b = 0;
};

Colour fromHsl(double hue, double saturation, double lightness) {
    const double c = (1 - std::fabs(2 * lightness - 1)) * saturation;
    const double h = std::fmod(hue, 360.0) / 60.0;
    const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
    double r = 0, g = 0, b = 0;
    switch (int(h)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    const double m = lightness - c / 2;
    auto channel = [&](double v) { return uint8_t(std::lround(std::clamp(v + m, 0.0, 1.0) * 255)); };
    return {channel(r), channel(g), channel(b)};
}

Colour fromHex(uint32_t rgb) { return {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb)}; }

// Dark text on light colours, white text on dark ones.
bool isDark(Colour colour) { return 0.299 * colour.r + 0.587 * colour.g + 0.114 * colour.b < 140; }

// Databases take middle and light tones (below); each kind of structure a
// dark tone of a hue of its own, so that no two kinds look alike and none
// looks like a database. Space that holds nothing is light and quiet; the
// token area's fill is a light tan, so that the token area shows as one
// whole beside free heap space.
Colour kindColour(RegionKind kind) {
    switch (kind) {
    case RegionKind::cardHeader: return fromHex(0x1F3A68);      // navy
    case RegionKind::storeHeader: return fromHex(0x17706A);     // teal
    case RegionKind::ramBlockList: return fromHex(0x5A3A7E);    // purple
    case RegionKind::heapList: return fromHex(0x6B6612);        // olive
    case RegionKind::heapHeader: return fromHex(0x8E2436);      // maroon
    case RegionKind::directory: return fromHex(0x2D6A2A);       // green
    case RegionKind::heapTerminator: return fromHex(0x3A3A3A);  // charcoal
    case RegionKind::tokens: return fromHex(0x9A4A0C);          // rust
    case RegionKind::freeSpace: return fromHex(0xE8EDF3);
    case RegionKind::tokenFree: return fromHex(0xE0CBA8);
    case RegionKind::unclaimed: return fromHex(0xB8B8B8);
    case RegionKind::unattributable: return fromHex(0xF2DEDE);  // under the hatching
    case RegionKind::database: break;
    }
    return fromHex(0x000000);
}

// The databases' tones: eight hues far apart, in order of contrast with the
// one before, each in a middle and a light tone.
constexpr uint32_t kTones = 16;
constexpr uint8_t kNoTone = 0xFF;

Colour toneColour(uint32_t tone) {
    static constexpr double kHues[] = {210, 28, 125, 325, 265, 52, 180, 0};
    return fromHsl(kHues[tone % 8], 0.62, tone < 8 ? 0.56 : 0.75);
}

std::string humanSize(uint64_t bytes) {
    char text[48];
    if (bytes < 10 * 1024)
        std::snprintf(text, sizeof text, "%llu byte%s", static_cast<unsigned long long>(bytes), bytes == 1 ? "" : "s");
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KiB", double(bytes) / 1024);
    else
        std::snprintf(text, sizeof text, "%.2f MiB", double(bytes) / (1024 * 1024));
    return text;
}

// A run of the image drawn as one block: one segment or, where many small
// regions crowd together, several neighbours in the colour of the largest.
// [from, to) is where it lies on the rows laid end to end, in pixels.
struct Block {
    uint64_t start = 0, end = 0;
    uint32_t region = 0;  // the region, or that of the largest segment
    uint32_t segments = 0;
    uint64_t largest = 0;  // bytes of the largest segment
    double from = 0, to = 0;
};

// Lays the segments out along the rows, each from where its bytes start (or
// where the block before ends) to where they end, kMinBlock wide at least.
// A small block so moves the next along, and a large one takes the move
// back by ending where its bytes end; a small segment that would end more
// than kMaxShift past its bytes joins the block before instead. The blocks
// that the last move pushes past the image's end are pushed back, so that
// the drawing ends where the image does.
std::vector<Block> layOut(const std::vector<Segment>& segments, double pixelsPerByte, double imagePixels) {
    std::vector<Block> blocks;
    blocks.reserve(segments.size());
    double pen = 0;  // where the last block ends
    for (const Segment& segment : segments) {
        const uint64_t end = uint64_t(segment.start) + segment.length;
        const double endPixel = double(end) * pixelsPerByte;
        const double from = std::max(pen, double(segment.start) * pixelsPerByte);
        const double to = std::max(endPixel, from + kMinBlock);
        if (!blocks.empty() && to - endPixel > kMaxShift) {
            Block& last = blocks.back();
            last.end = end;
            ++last.segments;
            if (segment.length > last.largest) last.largest = segment.length, last.region = segment.region;
            continue;
        }
        blocks.push_back({segment.start, end, segment.region, 1, segment.length, from, to});
        pen = to;
    }
    double limit = imagePixels;
    for (auto block = blocks.rbegin(); block != blocks.rend() && block->to > limit; ++block) {
        block->to = limit;
        block->from = std::max(0.0, std::min(block->from, limit - kMinBlock));
        limit = block->from;
    }
    return blocks;
}

// A tone for every database, the largest first: of the tones that no
// database drawn beside it has (a block or two away, as a small structure
// between them leaves them side by side), the one used least so far. So
// neighbours differ, the 16 largest (those of the legend) differ from each
// other, and the tones spread evenly over any number of databases.
std::vector<uint8_t> tonesOf(const std::vector<Block>& blocks, const std::vector<uint32_t>& ranked, size_t regions) {
    std::vector<std::vector<uint32_t>> neighbours(regions);
    for (size_t i = 0; i < blocks.size(); ++i)
        for (size_t j = i + 1; j < std::min(blocks.size(), i + 3); ++j) {
            const uint32_t a = blocks[i].region, b = blocks[j].region;
            if (a != b && a >= kFirstDatabaseRegion && b >= kFirstDatabaseRegion) {
                neighbours[a].push_back(b);
                neighbours[b].push_back(a);
            }
        }
    std::vector<uint8_t> tones(regions, kNoTone);
    std::array<uint64_t, kTones> uses{};
    for (uint32_t database : ranked) {
        uint32_t taken = 0;
        for (uint32_t other : neighbours[database])
            if (tones[other] != kNoTone) taken |= 1u << tones[other];
        uint32_t best = kTones;
        for (uint32_t tone = 0; tone < kTones; ++tone)
            if (!(taken >> tone & 1) && (best == kTones || uses[tone] < uses[best])) best = tone;
        if (best == kTones) best = uint32_t(std::min_element(uses.begin(), uses.end()) - uses.begin());
        tones[database] = uint8_t(best);
        ++uses[best];
    }
    return tones;
}

class MapDrawing {
public:
    MapDrawing(const Attribution& attribution, uint64_t size, uint32_t romBlockOffset, const char* imageName)
        : attribution_(attribution), size_(size), base_(romBlockOffset), imageName_(imageName) {
        while ((size_ + rowBytes_ - 1) / rowBytes_ > kMaxRows) rowBytes_ *= 2;
        rows_ = std::max<uint64_t>(1, (size_ + rowBytes_ - 1) / rowBytes_);
        pixelsPerByte_ = kRowWidth / double(rowBytes_);
        blocks_ = layOut(attribution_.segments, pixelsPerByte_, double(size_) * pixelsPerByte_);
        rankColours();
    }

    // Writes the drawing to `out`; false when a write fails. The drawing
    // takes the width of its window and the height that keeps its shape.
    bool write(std::FILE* out) {
        const double mapBottom = kTop + double(rows_) * (kRowHeight + kRowGap);
        Svg legend;
        const double height = std::ceil(drawLegend(legend, mapBottom + 58) + 12);
        Svg svg(out);
        svg.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
        svg.add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%%\" style=\"height:auto\" "
                "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\" font-size=\"11\">\n",
                kWidth, height);
        svg.add("<defs><pattern id=\"unattributable\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
                "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#f2dede\"/>"
                "<rect width=\"2\" height=\"6\" fill=\"#b94a48\"/></pattern></defs>\n");
        svg.add("<rect width=\"%.0f\" height=\"%.0f\" fill=\"#ffffff\"/>\n", kWidth, height);
        drawTitles(svg);
        drawRows(svg);
        const double pixelBytes = double(rowBytes_) / kRowWidth;
        svg.add("<text x=\"%.0f\" y=\"%.0f\" fill=\"#555555\">One row: %llu bytes; one pixel: %g byte%s. Every block "
                "is drawn %.0f pixels wide at least; a smaller one moves the blocks after it a little.</text>\n",
                kLeft, mapBottom + 12, static_cast<unsigned long long>(rowBytes_), pixelBytes,
                pixelBytes == 1 ? "" : "s", kMinBlock);
        svg.add("<text x=\"%.0f\" y=\"%.0f\" fill=\"#555555\">Hover over a block for its name, its CardOffsets, "
                "its file offsets and its size.</text>\n",
                kLeft, mapBottom + 28);
        svg.text += legend.text;
        svg.add("</svg>\n");
        return svg.flush();
    }

private:
    void rankColours() {
        for (uint32_t i = kFirstDatabaseRegion; i < attribution_.regions.size(); ++i) ranked_.push_back(i);
        std::stable_sort(ranked_.begin(), ranked_.end(), [&](uint32_t a, uint32_t b) {
            return attribution_.regions[a].bytes > attribution_.regions[b].bytes;
        });
        colours_.resize(attribution_.regions.size());
        for (uint32_t kind = 0; kind < kRegionKinds; ++kind) colours_[kind] = kindColour(RegionKind(kind));
        const std::vector<uint8_t> tones = tonesOf(blocks_, ranked_, attribution_.regions.size());
        for (uint32_t database : ranked_) colours_[database] = toneColour(tones[database]);
    }

    void fill(Svg& svg, uint32_t region) const {
        if (attribution_.regions[region].kind == RegionKind::unattributable) {
            svg.add("url(#unattributable)");
            return;
        }
        const Colour c = colours_[region];
        svg.add("#%02x%02x%02x", c.r, c.g, c.b);
    }

    // What a region is called: a database's name, or the name of its kind.
    void regionName(Svg& svg, uint32_t region) const {
        const Region& r = attribution_.regions[region];
        if (r.kind == RegionKind::database) {
            svg.escaped(r.name);
            svg.add(" (");
            svg.escaped(fourCharString(r.type));
            svg.add("/");
            svg.escaped(fourCharString(r.creator));
            svg.add(")");
        } else {
            svg.add("%s", regionKindName(r.kind));
        }
    }

    double rowTop(uint64_t row) const { return kTop + double(row) * (kRowHeight + kRowGap); }

    void drawTitles(Svg& svg) const {
        // A long name of the image is squeezed into the width rather than cut.
        const double nameWidth = double(std::char_traits<char>::length(imageName_) + 7) * 10.5;
        svg.add("<text x=\"%.0f\" y=\"28\" font-size=\"17\" font-weight=\"bold\"", kLeft);
        if (nameWidth > kWidth - kLeft - 8)
            svg.add(" textLength=\"%.0f\" lengthAdjust=\"spacingAndGlyphs\"", kWidth - kLeft - 8);
        svg.add(">Map of ");
        svg.escaped(imageName_);
        svg.add("</text>\n");
        const uint64_t databases = attribution_.regions.size() - kFirstDatabaseRegion;
        const std::string human = size_ < 10 * 1024 ? "" : " (" + humanSize(size_) + ")";
        svg.add("<text x=\"%.0f\" y=\"50\" font-size=\"12\">%llu bytes%s, CardOffset 0x%08llX to 0x%08llX, "
                "%llu database%s</text>\n",
                kLeft, static_cast<unsigned long long>(size_), human.c_str(),
                static_cast<unsigned long long>(base_), static_cast<unsigned long long>(base_ + size_ - 1),
                static_cast<unsigned long long>(databases), databases == 1 ? "" : "s");
        if (!attribution_.followed)
            svg.add("<text x=\"%.0f\" y=\"68\" font-size=\"12\" fill=\"#b94a48\">Some lists of this image cannot be "
                    "followed: the hatched bytes are unattributable.</text>\n",
                    kLeft);
        // Offsets within a row along the top edge.
        for (int tick = 0; tick <= kTicks; ++tick) {
            const double x = kLeft + kRowWidth * tick / kTicks;
            const char* anchor = tick == 0 ? "start" : tick == kTicks ? "end" : "middle";
            svg.add("<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"#888888\"/>", x, kTop - 6, x, kTop - 1);
            svg.add("<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"%s\" font-family=\"monospace\" fill=\"#555555\">+0x%llX"
                    "</text>\n",
                    x, kTop - 9, anchor, static_cast<unsigned long long>(rowBytes_ * tick / kTicks));
        }
        // The CardOffset of each row's first byte along the left edge.
        for (uint64_t row = 0; row < rows_; ++row)
            svg.add("<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\" font-family=\"monospace\" fill=\"#555555\">"
                    "0x%08llX</text>\n",
                    kLeft - 8, rowTop(row) + kRowHeight / 2 + 4,
                    static_cast<unsigned long long>(base_ + row * rowBytes_));
    }

    // The title a browser shows on hover: what the block is, and where, in
    // CardOffsets and in offsets within the image file.
    void blockTitle(Svg& svg, const Block& block) const {
        const Region& region = attribution_.regions[block.region];
        svg.add("<title>");
        if (block.segments > 1) {
            svg.add("%u small regions; the largest: ", unsigned(block.segments));
            regionName(svg, block.region);
            svg.add(", %llu bytes", static_cast<unsigned long long>(block.largest));
        } else {
            regionName(svg, block.region);
        }
        svg.add("\nCardOffset 0x%08llX to 0x%08llX, file offset 0x%llX to 0x%llX: %llu bytes",
                static_cast<unsigned long long>(base_ + block.start),
                static_cast<unsigned long long>(base_ + block.end - 1), static_cast<unsigned long long>(block.start),
                static_cast<unsigned long long>(block.end - 1),
                static_cast<unsigned long long>(block.end - block.start));
        if (region.kind == RegionKind::database)
            svg.add("\nDatabase: %llu bytes, %u %s, %llu bytes of chunk headers and pad bytes",
                    static_cast<unsigned long long>(region.bytes), unsigned(region.entries),
                    region.isResource ? "resources" : "records", static_cast<unsigned long long>(region.overhead));
        svg.add("</title>");
    }

    // One block, as one rectangle per row it reaches, with its title and,
    // where the widest rectangle has room, its name.
    void drawBlock(Svg& svg, const Block& block) const {
        const Region& region = attribution_.regions[block.region];
        svg.add("<g class=\"block\" data-start=\"%llu\" data-end=\"%llu\" data-region=\"%u\">",
                static_cast<unsigned long long>(block.start), static_cast<unsigned long long>(block.end),
                unsigned(block.region));
        blockTitle(svg, block);
        double widest = -1, labelX = 0, labelY = 0;
        for (uint64_t row = uint64_t(block.from / kRowWidth); double(row) * kRowWidth < block.to; ++row) {
            const double rowStart = double(row) * kRowWidth;
            const double x = std::max(block.from, rowStart) - rowStart;
            double width = std::min(block.to, rowStart + kRowWidth) - rowStart - x;
            if (width >= 3 && block.to <= rowStart + kRowWidth) width -= 1;  // a white gap parts it from the next
            svg.add("<rect x=\"%.2f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"", kLeft + x, rowTop(row), width,
                    kRowHeight);
            fill(svg, block.region);
            svg.add("\"/>");
            if (width > widest) widest = width, labelX = kLeft + x, labelY = rowTop(row);
        }
        std::string label = block.segments > 1 ? std::string() : region.kind == RegionKind::database
                                                                      ? region.name
                                                                      : std::string(regionKindName(region.kind));
        if (!label.empty() && double(label.size()) * kCharWidth + 8 <= widest) {
            const bool dark = region.kind != RegionKind::unattributable && isDark(colours_[block.region]);
            svg.add("<text x=\"%.2f\" y=\"%.1f\" fill=\"%s\">", labelX + 4, labelY + kRowHeight / 2 + 4,
                    dark ? "#ffffff" : "#1a1a1a");
            svg.escaped(label);
            svg.add("</text>");
        }
        svg.add("</g>\n");
    }

    void drawRows(Svg& svg) const {
        svg.add("<g shape-rendering=\"crispEdges\">\n");
        for (const Block& block : blocks_) drawBlock(svg, block);
        // A frame around the part of each row the image fills.
        const double imagePixels = double(size_) * pixelsPerByte_;
        for (uint64_t row = 0; row < rows_; ++row)
            svg.add("<rect x=\"%.0f\" y=\"%.0f\" width=\"%.2f\" height=\"%.0f\" fill=\"none\" stroke=\"#555555\" "
                    "stroke-width=\"0.5\"/>\n",
                    kLeft, rowTop(row), std::min(kRowWidth, imagePixels - double(row) * kRowWidth), kRowHeight);
        svg.add("</g>\n");
    }

    // A swatch, the region's name, and at the column's right edge its size
    // and share of the image.
    void legendEntry(Svg& svg, double left, double y, uint32_t region) const {
        svg.add("<g class=\"legend-entry\"><rect x=\"%.0f\" y=\"%.1f\" width=\"12\" height=\"12\" stroke=\"#555555\" "
                "stroke-width=\"0.5\" fill=\"",
                left, y - 10);
        fill(svg, region);
        svg.add("\"/><text x=\"%.0f\" y=\"%.1f\">", left + 18, y);
        const Region& r = attribution_.regions[region];
        if (r.kind == RegionKind::database)
            svg.escaped(r.name);
        else
            svg.add("%s", regionKindName(r.kind));
        svg.add("</text><text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s, %.1f%%</text></g>\n",
                left + kLegendColumn - 24, y, humanSize(r.bytes).c_str(),
                size_ ? 100.0 * double(r.bytes) / double(size_) : 0.0);
    }

    double legendHeading(Svg& svg, double left, double y, const char* heading) const {
        svg.add("<text x=\"%.0f\" y=\"%.1f\" font-size=\"13\" font-weight=\"bold\">%s</text>\n", left, y, heading);
        return y + kLegendLine + 2;
    }

    // Below the rows, in two columns: the largest databases, then every
    // other region that holds bytes. Returns where the legend ends.
    double drawLegend(Svg& svg, double top) const {
        svg.add("<g class=\"legend\">\n");
        double y = legendHeading(svg, kLeft, top, "Largest databases");
        const size_t shown = std::min(kLegendDatabases, ranked_.size());
        for (size_t i = 0; i < shown; ++i, y += kLegendLine) legendEntry(svg, kLeft, y, ranked_[i]);
        if (ranked_.empty()) {
            svg.add("<text x=\"%.0f\" y=\"%.1f\" fill=\"#555555\">none</text>\n", kLeft, y);
            y += kLegendLine;
        }
        if (ranked_.size() > shown) {
            uint64_t rest = 0;
            for (size_t i = shown; i < ranked_.size(); ++i) rest += attribution_.regions[ranked_[i]].bytes;
            svg.add("<text class=\"legend-more\" x=\"%.0f\" y=\"%.1f\" fill=\"#555555\">and %llu more databases, %s "
                    "together</text>\n",
                    kLeft + 18, y, static_cast<unsigned long long>(ranked_.size() - shown), humanSize(rest).c_str());
            y += kLegendLine;
        }
        const double right = kLeft + kLegendColumn;
        double kindsY = legendHeading(svg, right, top, "Everything else");
        for (uint32_t kind = 0; kind < kRegionKinds; ++kind)
            if (attribution_.regions[kind].bytes != 0) {
                legendEntry(svg, right, kindsY, kind);
                kindsY += kLegendLine;
            }
        svg.add("</g>\n");
        return std::max(y, kindsY);
    }

    const Attribution& attribution_;
    const uint64_t size_;
    const uint64_t base_;
    const char* imageName_;
    uint64_t rowBytes_ = kMinRowBytes;
    uint64_t rows_ = 1;
    double pixelsPerByte_ = 1;
    std::vector<Block> blocks_;
    std::vector<uint32_t> ranked_;  // database regions, largest first
    std::vector<Colour> colours_;   // per region
};

}  // namespace

int writeMap(const Rom& rom, const char* imageName, const char* outFile, std::FILE* out, Diagnostics& diag) {
    const Attribution attribution = attributeImage(rom);
    if (!MapDrawing(attribution, rom.bytes.size(), rom.romBlockOffset, imageName).write(out)) {
        const int errnum = errno;
        diag.report("\nERROR: while writing to output file '%s'", escapedText(outFile).c_str());
        diag.reason(errnum);
        return 1;
    }
    return 0;
}
