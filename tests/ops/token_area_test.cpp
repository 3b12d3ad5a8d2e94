// The token area: its size, its layout in an image, its refusals, and reading
// it back, including a patch that keeps the data of pointer tokens and frees
// that of removed ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

#include "format/token_area.h"
#include "ops/settings.h"
#include "fixtures/fixtures.h"

namespace {

constexpr uint32_t kRom = 0x10C00000;  // romBlockOffset of every image here

struct Tok {
    bool pointer;
    uint32_t type;
    Bytes data;
};

void addToken(BuildRequest& s, const Tok& t) {
    TokenEntry& e = s.tokenTable.entries[s.tokenTable.tokenCount++];
    e.isPointer = t.pointer;
    e.type = t.type;
    e.length = uint16_t(t.data.size());
    e.data = t.data;
}

// The area as the layout rules give it: records from the start, each record
// ending on an even image position, pointer data stacked from the top, the
// terminator, 0xFF everywhere else.
Bytes composeArea(uint32_t areaPos, uint32_t areaSize, uint32_t cardBase, const std::vector<Tok>& tokens) {
    Bytes records;
    Bytes area(areaSize, 0xFF);
    uint32_t top = areaSize;
    for (const Tok& t : tokens) {
        put32(records, t.type);
        if (t.pointer) {
            top -= uint32_t(t.data.size());
            std::copy(t.data.begin(), t.data.end(), area.begin() + top);
            put16(records, 4);
            put32(records, cardBase + kRom + areaPos + top);
        } else {
            put16(records, uint16_t(t.data.size()));
            putBytes(records, t.data);
        }
        if ((areaPos + records.size()) % 2) put8(records, 0xFF);
    }
    put32(records, 0xFFFFFFFF);
    std::copy(records.begin(), records.end(), area.begin());
    return area;
}

std::string captured(const std::function<int(Diagnostics&)>& run, int& status) {
    CollectedDiagnostics diag;
    status = run(diag);
    return diag.collected;
}

// One image of `imageSize` zero bytes whose token area is `areaSize` bytes at
// image position `areaPos`.
struct AreaImage {
    BuildRequest s;
    RomImage image;

    AreaImage(uint32_t imageSize, uint32_t areaPos, uint32_t areaSize, uint32_t cardBase) {
        image.data.assign(imageSize, 0);
        s.romBlockSize = imageSize;
        s.cardBase = cardBase;
        s.cardHeader.readOnlyParmsOffset = kRom + areaPos;
        s.tokenAreaMaxSize = areaSize;
    }
    Bytes bytes(uint32_t from, uint32_t length) const {
        return Bytes(image.data.begin() + from, image.data.begin() + from + length);
    }
    int write(std::string& out) { return writeWithOutput(out); }
    int write(std::string& out, TokenAreaShortfall& shortfall) {
        int status = -1;
        out = captured([&](Diagnostics& diag) { return writeTokenArea(image, tokenAreaOf(s), s.tokenTable, shortfall, diag); }, status);
        return status;
    }
    int writeWithOutput(std::string& out) {
        int status = -1;
        out = captured([&](Diagnostics& diag) { return writeTokenArea(image, tokenAreaOf(s), s.tokenTable, diag); }, status);
        return status;
    }
    int read(std::string& out) {
        int status = -1;
        out = captured([&](Diagnostics& diag) { return readTokenArea(image, tokenAreaOf(s), s.tokenTable, "rom.bin", diag); }, status);
        return status;
    }
};

TEST(TokenAreaSize, CountsRecordsPadDataAndTerminator) {
    struct Case {
        std::vector<Tok> tokens;
        uint32_t size;
    };
    const Case cases[] = {
        {{}, 0},
        {{{false, fcc("abcd"), pattern(7)}}, 18},
        {{{true, fcc("abcd"), pattern(7)}}, 22},
        {{{false, fcc("abcd"), {}}}, 10},
        {{{false, fcc("abcd"), pattern(2)}, {true, fcc("efgh"), pattern(16)}, {true, fcc("ijkl"), pattern(3)}},
         4 + 8 + 26 + 14},
    };
    for (const Case& c : cases) {
        BuildRequest s;
        for (const Tok& t : c.tokens) addToken(s, t);
        EXPECT_EQ(tokenAreaSize(s.tokenTable), c.size);
    }
}

TEST(WriteTokenArea, PointerDataIsStackedFromTheTopWithItsAddress) {
    // cardBase 0, area 0x10DFE000 of 0x2000 bytes at the end of a 2 MiB block.
    AreaImage a(0x200000, 0x1FE000, 0x2000, 0);
    addToken(a.s, {true, fcc("ptr1"), pattern(16)});
    addToken(a.s, {true, fcc("ptr2"), pattern(3, 0x80)});
    std::string out;
    ASSERT_EQ(a.write(out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(get32(a.image.data, 0x1FE000 + 6), 0x10DFFFF0u);
    EXPECT_EQ(get32(a.image.data, 0x1FE000 + 16), 0x10DFFFEDu);
    Bytes top = pattern(3, 0x80);
    putBytes(top, pattern(16));
    EXPECT_EQ(a.bytes(0x200000 - 19, 19), top);
    EXPECT_EQ(a.bytes(0x1FE000, 0x2000), composeArea(0x1FE000, 0x2000, 0, {{true, fcc("ptr1"), pattern(16)},
                                                                            {true, fcc("ptr2"), pattern(3, 0x80)}}));
    EXPECT_EQ(a.bytes(0, 0x1FE000), Bytes(0x1FE000, 0));  // nothing in front of the area changes
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(a.s.tokenTable.entries[i].data.empty());
    EXPECT_EQ(a.s.tokenTable.tokenCount, 2);
}

TEST(WriteTokenArea, LaysOutEveryKindOfTable) {
    struct Case {
        const char* name;
        uint32_t areaPos;
        std::vector<Tok> tokens;
    };
    const Case cases[] = {
        {"no tokens: all 0xFF", 0x3000, {}},
        {"odd length gets a pad byte, even does not",
         0x3000,
         {{false, fcc("odd1"), pattern(3)}, {false, fcc("evn2"), pattern(2, 0x40)}, {false, fcc("odd3"), pattern(1)}}},
        {"empty inline record is six bytes", 0x3000, {{false, fcc("empt"), {}}, {false, fcc("next"), pattern(4)}}},
        {"inline and pointer tokens alternate",
         0x3000,
         {{false, fcc("str1"), pattern(5)},
          {true, fcc("bin1"), pattern(9, 0x20)},
          {false, fcc("str2"), pattern(2)},
          {true, fcc("bin2"), pattern(4, 0x70)}}},
        {"area at an odd position keeps records on even positions",
         0x3001,
         {{false, fcc("evn1"), pattern(2)}, {true, fcc("bin1"), pattern(5)}, {false, fcc("odd2"), pattern(3)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t areaSize = 0x4000 - c.areaPos;
        // cardBase 0x10000000 makes every address wrap into 0x20xxxxxx.
        AreaImage a(0x4000, c.areaPos, areaSize, 0x10000000);
        for (const Tok& t : c.tokens) addToken(a.s, t);
        std::string out;
        ASSERT_EQ(a.write(out), 0);
        EXPECT_EQ(out, "");
        EXPECT_EQ(a.bytes(c.areaPos, areaSize), composeArea(c.areaPos, areaSize, 0x10000000, c.tokens));
        EXPECT_EQ(a.bytes(0, c.areaPos), Bytes(c.areaPos, 0));

        // What was written reads back, pointer tokens as their four-byte address.
        BuildRequest back;
        back.cardHeader.readOnlyParmsOffset = a.s.cardHeader.readOnlyParmsOffset;
        back.tokenAreaMaxSize = areaSize;
        int status = -1;
        EXPECT_EQ(captured([&](Diagnostics& diag) { return readTokenArea(a.image, tokenAreaOf(back), back.tokenTable, "rom.bin", diag); }, status), "");
        ASSERT_EQ(status, 0);
        ASSERT_EQ(back.tokenTable.tokenCount, int(c.tokens.size()));
        for (size_t i = 0; i < c.tokens.size(); ++i) {
            const TokenEntry& e = back.tokenTable.entries[i];
            EXPECT_FALSE(e.isPointer);
            EXPECT_TRUE(e.fromImage);
            EXPECT_EQ(e.type, c.tokens[i].type);
            if (c.tokens[i].pointer) {
                EXPECT_EQ(e.length, 4);
                EXPECT_EQ(e.data.size(), 4u);
            } else {
                EXPECT_EQ(e.length, c.tokens[i].data.size());
                EXPECT_EQ(e.data, c.tokens[i].data);
            }
        }
    }
}

TEST(WriteTokenArea, AnAreaOfTheComputedSizeFitsAndOneByteLessDoesNot) {
    // The size counts a spare byte for a pointer of odd length, which its data
    // does not need: such a table still fits one byte less.
    struct Case {
        std::vector<Tok> tokens;
        bool spare;
    };
    const Case cases[] = {
        {{}, false},
        {{{false, fcc("odd1"), pattern(7)}}, false},
        {{{true, fcc("bin1"), pattern(8)}}, false},
        {{{true, fcc("bin1"), pattern(7)}}, true},
        {{{false, fcc("evn1"), pattern(2)}, {true, fcc("bin1"), pattern(16)}, {true, fcc("bin2"), pattern(4)}}, false},
        {{{true, fcc("bin1"), pattern(2)}, {false, fcc("str1"), {}}, {false, fcc("odd2"), pattern(1)}}, false},
        {{{true, fcc("bin1"), pattern(1)}, {false, fcc("str1"), {}}}, true},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        BuildRequest sizing;
        for (const Tok& t : c.tokens) addToken(sizing, t);
        const uint32_t need = std::max(tokenAreaSize(sizing.tokenTable), 4u);
        for (uint32_t size : {need, need - 1}) {
            // An even start, and the area ends with the image, so a write past
            // it leaves the buffer.
            AreaImage a(0x800 + size, 0x800, size, 0x10000000);
            for (const Tok& t : c.tokens) addToken(a.s, t);
            std::string out;
            TokenAreaShortfall shortfall;
            const int status = a.write(out, shortfall);
            if (size == need || c.spare) {
                EXPECT_EQ(status, 0);
                EXPECT_EQ(out, "");
                EXPECT_EQ(a.bytes(0x800, size), composeArea(0x800, size, 0x10000000, c.tokens));
                EXPECT_FALSE(shortfall.tooSmall);
            } else {
                EXPECT_EQ(status, 1);
                EXPECT_EQ(out, "\nERROR: Size of read only ROM Token area not large enough for given ROM tokens");
                // What it was short of is the size that fits.
                EXPECT_TRUE(shortfall.tooSmall);
                EXPECT_EQ(shortfall.needed, need);
                EXPECT_EQ(shortfall.size, size);
            }
        }
    }
}

TEST(WriteTokenArea, RefusesOrSkipsAreasByTheirSettings) {
    const std::string notWithin = "\nERROR: The specified ROM token area (offset: 0x%08lX, size: 0x%08lX is not "
                                  "within the specified ROM area  (offset: 0x10C00000, size: 0x00004000";
    auto within = [&](uint32_t offset, uint32_t size) {
        char text[256];
        std::snprintf(text, sizeof text, notWithin.c_str(), (unsigned long)offset, (unsigned long)size);
        return std::string(text);
    };
    struct Case {
        const char* name;
        bool tokens;
        uint32_t offset, size;
        int status;
        std::string out;
    };
    const Case cases[] = {
        {"tokens without an area size", true, kRom + 0x3000, 0, 1,
         "\nERROR: Can not add ROM Tokens to this ROM image. Most likely \n this is a big ROM where the read-ony "
         "area is before the card\n header. Add the ROM tokens to the small ROM instead."},
        {"no tokens and no area size", false, kRom + 0x3000, 0, 0, ""},
        {"tokens and no area offset", true, 0, 0x2000, 0, ""},
        {"area in front of the block", true, kRom - 0x10, 0x20, 1, within(kRom - 0x10, 0x20)},
        {"area one byte past the end", true, kRom + 0x3000, 0x1001, 1, within(kRom + 0x3000, 0x1001)},
        {"area whose end wraps", true, 0xFFFFF000, 0x2000, 1, within(0xFFFFF000, 0x2000)},
        {"area larger than 4 GiB apart", true, kRom + 0x10, 0xFFFFFFFF, 1, within(kRom + 0x10, 0xFFFFFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AreaImage a(0x4000, 0, 0, 0x10000000);
        a.s.cardHeader.readOnlyParmsOffset = c.offset;
        a.s.tokenAreaMaxSize = c.size;
        if (c.tokens) addToken(a.s, {false, fcc("str1"), pattern(3)});
        std::string out;
        EXPECT_EQ(a.write(out), c.status);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(a.image.data, Bytes(0x4000, 0));  // the image is left as it was
        if (c.tokens) {
            EXPECT_EQ(a.s.tokenTable.entries[0].data, pattern(3));
        }
    }
}

class ReadTokenArea : public testing::Test {
protected:
    // An image whose last bytes are `area`; the token area runs to its end.
    static AreaImage imageEndingWith(const Bytes& area) {
        const uint32_t pos = 0x200;
        AreaImage a(pos + uint32_t(area.size()), pos, uint32_t(area.size()), 0);
        std::copy(area.begin(), area.end(), a.image.data.begin() + pos);
        return a;
    }
};

TEST_F(ReadTokenArea, AppendsBehindTheTokensAlreadyGiven) {
    AreaImage a = imageEndingWith(composeArea(0x200, 64, 0, {{false, fcc("img1"), pattern(3)}}));
    addToken(a.s, {false, fcc("cmd1"), pattern(2)});
    std::string out;
    ASSERT_EQ(a.read(out), 0);
    EXPECT_EQ(out, "");
    ASSERT_EQ(a.s.tokenTable.tokenCount, 2);
    EXPECT_EQ(a.s.tokenTable.entries[0].type, fcc("cmd1"));
    EXPECT_FALSE(a.s.tokenTable.entries[0].fromImage);
    EXPECT_EQ(a.s.tokenTable.entries[1].type, fcc("img1"));
    EXPECT_EQ(a.s.tokenTable.entries[1].data, pattern(3));
}

TEST_F(ReadTokenArea, The32ndTokenIsRefused) {
    std::vector<Tok> tokens;
    for (int i = 0; i < 31; ++i) tokens.push_back({false, fcc("tokn") + uint32_t(i), pattern(size_t(i % 3))});
    const Bytes area = composeArea(0x200, 0x400, 0, tokens);
    {
        AreaImage a = imageEndingWith(area);
        std::string out;
        EXPECT_EQ(a.read(out), 0);
        EXPECT_EQ(a.s.tokenTable.tokenCount, 31);
    }
    AreaImage a = imageEndingWith(area);
    addToken(a.s, {false, fcc("cmd1"), {}});
    std::string out;
    EXPECT_EQ(a.read(out), 1);
    EXPECT_EQ(out, "\nERROR: rom.bin: Too many ROM Tokens");
    EXPECT_EQ(a.s.tokenTable.tokenCount, 31);
}

// Every cut of a token stream that has no terminator before the image ends.
TEST_F(ReadTokenArea, StopsAtTheImageEndWithoutATerminator) {
    Bytes stream = composeArea(0x200, 64, 0, {{false, fcc("odd1"), pattern(5)}, {false, fcc("evn2"), pattern(6)}});
    stream.resize(12 + 12);  // the two records, no terminator
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        AreaImage a = imageEndingWith(Bytes(stream.begin(), stream.begin() + cut));
        std::string out;
        EXPECT_EQ(a.read(out), 1);
        EXPECT_EQ(out, "\nERROR: rom.bin: ROM Token area has no end marker before the end of the image");
    }
    // A length that reaches past the end, and an area that starts past the end.
    Bytes huge;
    put32(huge, fcc("huge"));
    put16(huge, 0xFFFF);
    putBytes(huge, Bytes(20, 0xFF));
    AreaImage a = imageEndingWith(huge);
    std::string out;
    EXPECT_EQ(a.read(out), 1);
    AreaImage past(0x400, 0x200, 0x200, 0);
    past.s.cardHeader.readOnlyParmsOffset = kRom + 0x401;
    EXPECT_EQ(past.read(out), 1);
    EXPECT_EQ(out, "\nERROR: rom.bin: ROM Token area has no end marker before the end of the image");
    EXPECT_EQ(past.s.tokenTable.tokenCount, 0);
}

// Patching reads pointer tokens back as their addresses; their data must stay
// where those addresses point, and new pointer data goes below it.
class PatchTokens : public testing::Test {
protected:
    static constexpr uint32_t kBase = 0x10000000;

    // A first write, then a fresh settings record that has read it back, as
    // -op patch has it.
    static void writeThenLoad(AreaImage& first, uint32_t areaPos, BuildRequest& loaded) {
        std::string out;
        ASSERT_EQ(first.write(out), 0) << out;
        loaded.romBlockSize = first.s.romBlockSize;
        loaded.cardBase = kBase;
        loaded.cardHeader.readOnlyParmsOffset = kRom + areaPos;
        loaded.tokenAreaMaxSize = first.image.length() - areaPos;
        int status = -1;
        captured([&](Diagnostics& diag) { return readTokenArea(first.image, tokenAreaOf(loaded), loaded.tokenTable, "rom.bin", diag); }, status);
        ASSERT_EQ(status, 0);
    }
};

TEST_F(PatchTokens, KeepsOldPointerDataAndStacksNewDataBelowIt) {
    AreaImage a(0x4000, 0x3000, 0x1000, kBase);
    const std::vector<Tok> old = {{true, fcc("bin1"), pattern(16)},
                                  {false, fcc("str1"), pattern(5, 0x40)},
                                  {true, fcc("bin2"), pattern(3, 0x90)}};
    for (const Tok& t : old) addToken(a.s, t);
    BuildRequest patch;
    writeThenLoad(a, 0x3000, patch);
    const Bytes before(a.image.data.begin(), a.image.data.end());
    const Bytes oldArea = composeArea(0x3000, 0x1000, kBase, old);
    ASSERT_EQ(a.bytes(0x3000, 0x1000), oldArea);

    // Rewriting with nothing new changes no byte.
    {
        BuildRequest again = patch;
        RomImage copy = a.image;
        int status = -1;
        captured([&](Diagnostics& diag) { return writeTokenArea(copy, tokenAreaOf(again), again.tokenTable, diag); }, status);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(copy.data, before);
    }

    addToken(patch, {true, fcc("new1"), pattern(6, 0xC0)});
    addToken(patch, {false, fcc("new2"), pattern(1, 0xD0)});
    int status = -1;
    EXPECT_EQ(captured([&](Diagnostics& diag) { return writeTokenArea(a.image, tokenAreaOf(patch), patch.tokenTable, diag); }, status), "");
    ASSERT_EQ(status, 0);

    // The old records come back exactly, addresses included; the new pointer
    // data sits directly below the 19 bytes of old data.
    // Records: bin1 10, str1 12, bin2 10, then new1 at 32 (a pointer) and new2.
    Bytes records(oldArea.begin(), oldArea.begin() + 32);
    put32(records, fcc("new1"));
    put16(records, 4);
    put32(records, kBase + kRom + 0x4000 - 19 - 6);
    put32(records, fcc("new2"));
    put16(records, 1);
    put8(records, 0xD0);
    put8(records, 0xFF);
    put32(records, 0xFFFFFFFF);
    Bytes expected(0x1000, 0xFF);
    std::copy(records.begin(), records.end(), expected.begin());
    const Bytes newData = pattern(6, 0xC0);
    std::copy(newData.begin(), newData.end(), expected.end() - 19 - 6);
    std::copy(oldArea.end() - 19, oldArea.end(), expected.end() - 19);
    EXPECT_EQ(a.bytes(0x3000, 0x1000), expected);
    EXPECT_EQ(a.bytes(0x4000 - 19, 19), Bytes(before.end() - 19, before.end()));
}

// Old: bin1 (16 bytes) at the top, bin2 (16) below it. bin1 removed leaves
// a hole of 16 at the top, above bin2's data, and the room below the records
// (bin2, bin3: 20; terminator 4) is 60 - 56 = 4 bytes: 20 free in all, but
// no run holds bin3's 17. The count says so: 57 needed of 60.
TEST_F(PatchTokens, DataThatStaysCanSplitTheRoom) {
    AreaImage a(0x1000, 0x1000 - 60, 60, kBase);
    addToken(a.s, {true, fcc("bin1"), pattern(16)});
    addToken(a.s, {true, fcc("bin2"), pattern(16, 0x40)});
    BuildRequest patch;
    writeThenLoad(a, 0x1000 - 60, patch);
    patch.tokenTable.remove(fcc("bin1"));
    addToken(patch, {true, fcc("bin3"), pattern(17, 0x80)});
    const Bytes before(a.image.data.begin(), a.image.data.end());
    int status = -1;
    TokenAreaShortfall shortfall;
    EXPECT_EQ(captured([&](Diagnostics& diag) { return writeTokenArea(a.image, tokenAreaOf(patch), patch.tokenTable, shortfall, diag); }, status),
              "\nERROR: Size of read only ROM Token area not large enough for given ROM tokens");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(shortfall.tooSmall);
    EXPECT_EQ(shortfall.needed, 57u);
    EXPECT_EQ(shortfall.size, 60u);
    EXPECT_EQ(a.image.data, before);
}

TEST_F(PatchTokens, TheKeptDataCountsInTheFitCheck) {
    // Old: one pointer of 16 bytes. New: one pointer of 4 bytes. Records
    // 10 + 10 + terminator 4, data 16 + 4: exactly 44 bytes.
    for (uint32_t size : {44u, 43u}) {
        SCOPED_TRACE(size);
        const uint32_t pos = 0x1000 - size;
        AreaImage a(0x1000, pos, size, kBase);
        addToken(a.s, {true, fcc("bin1"), pattern(16)});
        BuildRequest patch;
        writeThenLoad(a, pos, patch);
        addToken(patch, {true, fcc("bin2"), pattern(4, 0x50)});
        int status = -1;
        TokenAreaShortfall shortfall;
        const std::string out = captured([&](Diagnostics& diag) { return writeTokenArea(a.image, tokenAreaOf(patch), patch.tokenTable, shortfall, diag); }, status);
        // From the odd start of the smaller area the first record needs a pad byte.
        EXPECT_EQ(shortfall.needed, size == 44 ? 0u : 45u);
        if (size == 44) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(get32(a.image.data, pos + 16), kBase + kRom + 0x1000 - 20);
            EXPECT_EQ(a.bytes(0x1000 - 20, 20), (Bytes{0x50, 0x51, 0x52, 0x53, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                       12, 13, 14, 15, 16}));
        } else {
            EXPECT_EQ(status, 1);
            EXPECT_EQ(out, "\nERROR: Size of read only ROM Token area not large enough for given ROM tokens");
        }
    }
}

TEST_F(PatchTokens, FourByteValuesThatNameNoAreaByteKeepNothing) {
    AreaImage a(0x1000, 0xF00, 0x100, kBase);
    std::fill(a.image.data.begin() + 0xF00, a.image.data.end(), 0xAB);
    BuildRequest& s = a.s;
    for (uint32_t value : {kBase + kRom + 0xEFF, kBase + kRom + 0x1000, kRom + 0xF80}) {
        addToken(s, {false, fcc("four"), {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                                          uint8_t(value)}});
        s.tokenTable.entries[s.tokenTable.tokenCount - 1].fromImage = true;
    }
    std::string out;
    ASSERT_EQ(a.write(out), 0);
    EXPECT_EQ(a.bytes(0x1000 - 0x80, 0x80), Bytes(0x80, 0xFF));
}

TEST(TokenTable, RemoveTakesEveryTokenOfATypeAndKeepsTheOrderOfTheRest) {
    BuildRequest s;
    TokenTable& table = s.tokenTable;
    const std::vector<std::pair<Tok, bool>> tokens = {
        {{false, fcc("aaaa"), pattern(4, 0x10)}, false},  // from an option: its data is not in the image
        {{false, fcc("bbbb"), pattern(4, 0x20)}, true},
        {{false, fcc("aaaa"), pattern(4, 0x30)}, true},
        {{false, fcc("cccc"), pattern(3, 0x40)}, true},
        {{false, fcc("aaaa"), pattern(3, 0x50)}, true},  // not four bytes: not an address
        {{false, fcc("aaaa"), pattern(4, 0x60)}, true},
    };
    for (const auto& [tok, loaded] : tokens) {
        addToken(s, tok);
        table.entries[table.tokenCount - 1].fromImage = loaded;
    }
    EXPECT_EQ(table.remove(fcc("zzzz")), 0);
    EXPECT_EQ(table.tokenCount, 6);
    EXPECT_EQ(table.remove(fcc("aaaa")), 4);
    ASSERT_EQ(table.tokenCount, 2);
    EXPECT_EQ(table.entries[0].type, fcc("bbbb"));
    EXPECT_EQ(table.entries[0].data, pattern(4, 0x20));
    EXPECT_TRUE(table.entries[0].fromImage);
    EXPECT_EQ(table.entries[1].type, fcc("cccc"));
    EXPECT_EQ(table.entries[1].data, pattern(3, 0x40));
    EXPECT_EQ(table.removedFromImage, (std::vector<uint32_t>{0x30313233, 0x60616263}));
    for (int i = 2; i < 6; ++i) EXPECT_TRUE(table.entries[size_t(i)].data.empty());
    EXPECT_FALSE(table.full());
}

// A removed token read back from the image frees the data its address names,
// and nothing that a token which stays may own. The area holds, from the top:
// bin1 (16 bytes), bin2 (3), bin3 (5).
TEST_F(PatchTokens, RemovingATokenFreesItsDataOnly) {
    constexpr uint32_t kPos = 0x3000, kEnd = 0x4000;
    const std::vector<Tok> old = {{true, fcc("bin1"), pattern(16)},
                                  {false, fcc("str1"), pattern(5, 0x40)},
                                  {true, fcc("bin2"), pattern(3, 0x90)},
                                  {true, fcc("bin3"), pattern(5, 0xA0)}};
    const auto address = [](uint32_t pos) {
        const uint32_t value = kBase + kRom + pos;
        return Bytes{uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    };
    struct Case {
        const char* name;
        uint32_t writtenWith;   // the card base of the first write
        std::vector<Tok> more;  // further tokens read back from the image
        std::vector<Tok> added;
        uint32_t removed;
        // The data area from the lowest old data to the end, as written.
        std::function<Bytes(const Bytes& before)> top;
    };
    const Case cases[] = {
        {"its room is left as fill", kBase, {}, {}, fcc("bin2"),
         [](const Bytes& before) {
             Bytes top = before;
             std::fill(top.begin() + 5, top.begin() + 8, 0xFF);
             return top;
         }},
        {"new data that does not fit the room goes below the old", kBase, {}, {{true, fcc("new1"), pattern(4, 0xC0)}},
         fcc("bin2"),
         [](const Bytes& before) {
             Bytes top = pattern(4, 0xC0);
             putBytes(top, before);
             std::fill(top.begin() + 4 + 5, top.begin() + 4 + 8, 0xFF);
             return top;
         }},
        {"a token that stays names the same data", kBase, {{false, fcc("copy"), address(kEnd - 19)}}, {},
         fcc("bin2"), [](const Bytes& before) { return before; }},
        // Written with a card base under which no address is recognised: the
        // data stays, as every byte that is not fill behind the records does.
        {"an address that names nothing", 0x30000000, {}, {}, fcc("bin2"),
         [](const Bytes& before) { return before; }},
        // A four-byte value that names a byte of the records is no address
        // of data, and the data above it is not recognised.
        {"a four-byte value naming the records", 0x30000000, {{false, fcc("recs"), address(kPos + 2)}}, {},
         fcc("recs"), [](const Bytes& before) { return before; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AreaImage a(kEnd, kPos, kEnd - kPos, c.writtenWith);
        for (const Tok& t : old) addToken(a.s, t);
        BuildRequest patch;
        writeThenLoad(a, kPos, patch);
        for (const Tok& t : c.more) {
            addToken(patch, t);
            patch.tokenTable.entries[patch.tokenTable.tokenCount - 1].fromImage = true;
        }
        const Bytes before = a.bytes(kEnd - 24, 24);
        patch.tokenTable.remove(c.removed);
        for (const Tok& t : c.added) addToken(patch, t);
        int status = -1;
        EXPECT_EQ(captured([&](Diagnostics& diag) { return writeTokenArea(a.image, tokenAreaOf(patch), patch.tokenTable, diag); }, status), "");
        ASSERT_EQ(status, 0);
        const Bytes top = c.top(before);
        EXPECT_EQ(a.bytes(kEnd - uint32_t(top.size()), uint32_t(top.size())), top);
    }
}

TEST_F(PatchTokens, ARefusedTableLeavesTheAreaAsItWas) {
    AreaImage a(0x1000, 0xFC0, 0x40, kBase);
    addToken(a.s, {true, fcc("bin1"), pattern(16)});
    addToken(a.s, {false, fcc("str1"), pattern(5)});
    BuildRequest patch;
    writeThenLoad(a, 0xFC0, patch);
    const Bytes before(a.image.data.begin(), a.image.data.end());
    patch.tokenTable.remove(fcc("str1"));
    addToken(patch, {false, fcc("str2"), pattern(29)});  // two bytes too many
    int status = -1;
    EXPECT_EQ(captured([&](Diagnostics& diag) { return writeTokenArea(a.image, tokenAreaOf(patch), patch.tokenTable, diag); }, status),
              "\nERROR: Size of read only ROM Token area not large enough for given ROM tokens");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(a.image.data, before);
}

}  // namespace
