// Break's parts that tests and other operations use: database file names
// and the writing of one database.
#pragma once

#include <cstdint>
#include <string>

#include "format/diagnostics.h"
#include "format/image.h"
#include "ops/settings.h"

// The file name break gives the database whose header starts at `header`.
std::string databaseFileName(const uint8_t* header, bool noSpaces);
// Writes the database whose header lies at buffer position `headerPos`.
int writeDatabaseFile(const BuildSettings& settings, const RomImage& image, uint32_t headerPos, Diagnostics& diag);
