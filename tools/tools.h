// Extraction and image surgery: writing an image's databases back to files,
// and splitting and joining image files.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cli/settings.h"
#include "image/image.h"

// Walks the database directory: in print mode prints one -romDB line per
// database, otherwise writes each database to a file in the current directory.
int walkDirectory(const BuildSettings& settings, const RomImage& image, bool printMode);
// Writes the database whose header lies at buffer position `headerPos`.
int writeDatabaseFile(const BuildSettings& settings, const RomImage& image, uint32_t headerPos);

// Cuts `romName` at `offset` into "<outFile>1.bin" and "<outFile>2.bin".
int splitImage(const char* romName, uint32_t offset, const char* outFile);
// Writes `smallROM`, 0xFF fill up to `offset`, then `bigROM` to `out`, whose
// name for messages is `outFile`.
int joinImages(const char* smallROM, const char* bigROM, uint32_t offset, std::FILE* out, const char* outFile);
