// Break's writing of one database into a file of the current directory,
// for its tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "format/diagnostics.h"
#include "format/reader.h"

// The files one break has written so far: the index in Rom::databases of
// the database each was written for, by the file's device and inode
// number. A file is known by what it is, not by its name, so that two names
// of one file (on a file system that ignores case, say) count as one.
using WrittenFiles = std::map<std::pair<uint64_t, uint64_t>, uint32_t>;

// Writes the database that the directory entry names into a file of the
// current directory, and records that file in `written`. A link under its
// name is replaced as a name, its target left untouched; a directory, a
// device or a pipe under the name is refused, and so is a file that
// `written` holds already.
int writeDatabaseFile(const Rom& rom, const DirectoryEntry& entry, bool noSpaces, WrittenFiles& written,
                      Diagnostics& diag);
