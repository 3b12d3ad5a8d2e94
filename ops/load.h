// What the operations on a loaded image share: the check of the token
// area's placement before a patch, and the outline attribution is told.
#pragma once

#include <cstdint>

#include "format/diagnostics.h"
#include "format/image.h"
#include "ops/settings.h"

#include "format/reader.h"

// Before a loaded image is patched: refuses, with an error line and status 1,
// a token area that would overlap the headers, lists or heap of the image.
int checkTokenAreaPlacement(const BuildSettings& settings, const RomImage& image, Diagnostics& diag);
