// Harness support for the harnesses that take an image: loading it as the
// tool loads a file, and verify's verdict, each checked on the way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/image.h"
#include "ops/settings.h"

// The name under which the input lies in the scratch directory.
inline constexpr const char* kImageFile = "image.bin";

// Writes the input to kImageFile in the current (scratch) directory and
// loads it as the tool does. A refusal must say so with an error line; a
// loaded image must be the whole file. True when the image loaded.
bool loadInput(const uint8_t* data, size_t size, BuildRequest& loaded, RomImage& image);

// Verifies the image under kImageFile's name: its verdict line must agree
// with its status. True when the image is sound.
bool sound(const RomImage& image);
