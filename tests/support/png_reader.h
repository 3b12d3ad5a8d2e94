// Test-side reader of the PNG files a browser writes as screenshots: 8-bit
// RGB or RGBA, not interlaced, with its own small inflate, so that tests can
// look at pixels without a library beyond the standard one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/fixtures.h"

struct Pixel {
    uint8_t r = 0, g = 0, b = 0;
};

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<Pixel> pixels;  // row by row

    const Pixel& at(uint32_t x, uint32_t y) const { return pixels.at(size_t(y) * width + x); }
};

// Decodes `file`; on failure returns false with `error` saying why.
bool readPng(const Bytes& file, Picture& picture, std::string& error);
