// The seed inputs of the harnesses, made by Glimber's own code: database
// files laid out as the tool writes them, images built and written by the
// tool's create and output steps, token areas laid out by its token writer
// and command lines that reach every operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SeedFile {
    std::string name;
    std::vector<uint8_t> bytes;
};

// Database files: resource and record databases, with and without
// application and sort info, empty entries, a boot database with reset code,
// splash screens and a test fixture.
std::vector<SeedFile> seedDatabases();

// Small finished images of several header versions and layouts, with tokens
// of both kinds. Writes the seed databases into the current directory first,
// since the build reads them by name.
std::vector<SeedFile> seedImages();

// Token areas as the token reader harness takes them: two control bytes
// (area start, area size) followed by the area's bytes.
std::vector<SeedFile> seedTokenAreas();

// Command lines as the command-line harness takes them: one word per line.
std::vector<SeedFile> seedCommandLines();

// The files a command-line run finds in its scratch directory: the seed
// databases, one image and a binary token file.
std::vector<SeedFile> commandLineFiles();
