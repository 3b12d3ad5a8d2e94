// Harness support for the harnesses that take an image: loading it as the
// tool loads a file, and verify's verdict, each checked on the way.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/image.h"
#include "ops/settings.h"

// The name the input goes by in messages and documents.
inline constexpr const char* kImageFile = "image.bin";

// Loads the input as the tool loads a file holding it, under kImageFile's
// name, from memory (no scratch file). A refusal must say so with an error
// line; a loaded image must be the whole input. True when the image loaded.
bool loadInput(const uint8_t* data, size_t size, BuildRequest& loaded, RomImage& image);

// Whether verify finds the image sound: its judgement alone, without the
// report's lines (the verify harness checks those).
bool sound(const RomImage& image);

// Which of `ways` checks an input takes, where a harness runs an expensive
// check on a share of its inputs: the sum of the input's bytes modulo `ways`.
// An input always takes the same way (a crash reproduces), and the kept
// corpus and the mutations of any input spread over all of them (its last
// byte would not: most images end in fill bytes).
unsigned inputWay(const uint8_t* data, size_t size, unsigned ways);
