// Existing images: loading and validating one, and the info report.
#pragma once

#include "cli/settings.h"
#include "image/image.h"

// Reads and checks the image file at `path`; its headers, layout and tokens
// replace those of the settings. 0, or the status of the failed step.
int loadImage(BuildSettings& settings, RomImage& image, const char* path);
// Before a loaded image is patched: refuses, with an error line and status 1,
// a token area that would overlap the headers, lists or heap of the image.
int checkTokenAreaPlacement(const BuildSettings& settings, const RomImage& image);
// Prints the report of the loaded image.
int printInfo(const BuildSettings& settings, const RomImage& image);
