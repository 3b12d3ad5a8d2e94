// The operations of a run, each over the one image and what it needs of the
// command line's record (ops/settings.h) or a loaded image's (ops/load.h).
// The front end reads the command line into its record, runs one of these
// and ends the run with its status.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "format/diagnostics.h"
#include "format/image.h"
#include "format/reader.h"
#include "format/text.h"
#include "ops/load.h"
#include "ops/settings.h"

// Reads the image file at `path` into `image` and checks it; what it says
// goes to `loaded`. Its token records are checked when their tokens are
// taken (takeLoadedImage). 0, or the status of the failed step, whose
// messages are followed by one more line end.
int loadImage(LoadedImage& loaded, RomImage& image, const char* path, Diagnostics& diag);
// Loads the image at `path` as a command line that names it does: loadImage,
// then takeLoadedImage into `request`.
int loadImageInto(BuildRequest& request, RomImage& image, const char* path, Diagnostics& diag);
// The same for an image whose bytes the caller already holds: they are
// copied into `image` and checked as loadImage checks a file holding them,
// with the same messages, `path` naming the image in them. For a program
// that drives the loader with bytes it made (the fuzz harnesses); the tool's
// own runs load files.
int loadImageBytes(LoadedImage& loaded, RomImage& image, std::span<const uint8_t> bytes, const char* path,
                   Diagnostics& diag);
int loadImageBytesInto(BuildRequest& request, RomImage& image, std::span<const uint8_t> bytes, const char* path,
                       Diagnostics& diag);
// Loads the other image of a run that compares two (size, diff) as
// loadImage does, its token records checked as a table of its own would take
// them, and gives its bytes. When `path` names the very file that `first`
// was read from, unchanged since, nothing is read again: `image` stays empty
// and the bytes are `first`'s, so the run keeps one copy of the file.
int loadOtherImage(LoadedImage& loaded, RomImage& image, const char* path, const RomImage& first,
                   std::span<const uint8_t>& bytes, Diagnostics& diag);
// Prints the report of the loaded image with the values and tokens the
// request holds for it: the image's own, changed by any option after it.
int printInfo(const BuildRequest& request, const RomImage& image, Diagnostics& diag);
// Applies the request to the loaded image and writes it to `out`.
int patchImage(const BuildRequest& request, RomImage& image, std::FILE* out, Diagnostics& diag);
// Builds a new image from the request in memory, finished as create writes
// it: the first build, under -autoSize the second, then the dates, headers,
// token area and checksum.
int buildImage(const BuildRequest& request, RomImage& image, Diagnostics& diag);
// Builds a new image from the request and writes it to `out`.
int createImageFile(const BuildRequest& request, RomImage& image, std::FILE* out, Diagnostics& diag);
// What the loaded image says, read under the run's ROM block offset: every
// fact break and unpack take apart, token records at any header version
// included, heaps without their chunk tables. Valid while `image` is.
Rom readLoadedImage(const ImageValues& values, const RomImage& image);
// Writes every database of the image to a file in the current directory,
// with "_" for each space of a name under `noSpaces`.
int breakImage(const Rom& rom, bool noSpaces, Diagnostics& diag);
// Checks every layout rule the bytes of the loaded image can be checked
// against and reports each problem as "\n<path>: <CardOffset>: <what>", then
// "\n<path>: sound" (status 0) or "\n<path>: N problems" (status 1). Reads
// the image only, not the request.
int verifyImage(const RomImage& image, const char* path, Diagnostics& diag);
// Reads the words of a create command line ("-op" "create" and what follows)
// into `request` as the front end reads a command line, reading token files
// as it goes; 0 when the line is complete and a create may run on it, else
// the status, its messages reported.
using CreateLineReader = int (*)(std::vector<std::string>& words, BuildRequest& request, Diagnostics& diag);
// What unpack is asked for besides the image.
struct UnpackOptions {
    bool noSpaces = false;         // "_" for each space of a database's file name
    const char* outDir = nullptr;  // the directory to write into
};
// Writes the image's databases, tokens and rebuild.sh, a script that builds
// the image again, into the new or empty directory `options.outDir`; checks
// the rebuild in memory, reading its line with `readCreateLine`, and reports
// whether it is identical.
int unpackImage(const Rom& rom, const UnpackOptions& options, CreateLineReader readCreateLine, Diagnostics& diag);
// Cuts `romName` at `offset` into "<outFile>1.bin" and "<outFile>2.bin".
int splitImage(const char* romName, uint32_t offset, const char* outFile, Diagnostics& diag);
// Writes `smallROM`, 0xFF fill up to `offset`, then `bigROM` to `out`, whose
// name for messages is `outFile`.
int joinImages(const char* smallROM, const char* bigROM, uint32_t offset, std::FILE* out, const char* outFile,
               Diagnostics& diag);
// The facts of the loaded image as the run places it: under the ROM block
// and with the token area that `values` hold (the request's once the whole
// command line is read: options after the image may move them). Valid while
// `image` is.
Rom readPlacedImage(const ImageValues& values, const RomImage& image);
Rom readPlacedImage(const ImageValues& values, std::span<const uint8_t> bytes);
// Prints where the bytes of the image go, one row per region, as a table or
// as CSV; given `oldPath`, compares the image with the image there instead
// (`image` is the run's image, whose file `oldPath` may name too).
int printSizes(const RomImage& image, const Rom& rom, bool csv, const char* oldPath, Diagnostics& diag);
// Writes a picture of where the bytes of the image go, an SVG drawing titled
// with `imageName`, to `out`, whose name for messages is `outFile`.
int writeMap(const Rom& rom, const char* imageName, const char* outFile, std::FILE* out, Diagnostics& diag);
// The status of diffImages when the images differ, and when one of them
// cannot be loaded.
constexpr int kDiffFound = 1, kDiffCannotLoad = 2;
// Prints what differs between the loaded image (the old one) and the image
// at `newPath`, one line per difference and a line that counts them: 0 when
// nothing differs, kDiffFound when something does, kDiffCannotLoad (its
// message printed) when the image at `newPath` cannot be loaded.
int diffImages(const RomImage& oldImage, const char* newPath, Diagnostics& diag);

// ---- JSON documents -----------------------------------------------------------
// The JSON documents of the reports: each operation that has one gives it
// as a value, which the front end prints; the shared ways of writing the
// image's texts, codes and bytes into them.
//
// Every document is an object whose first members are "glimberJson" (the
// version of the documents' shape, 1) and "document" (which report it is);
// doc/glimber.schema.json describes each one.
//
// Texts are lossless. A name or string of the image becomes a JSON string in
// which each byte is the code point of the same value (Latin-1 decoding);
// where any byte is not printable (below 0x20, 0x7F to 0x9F), the member
// "<key>Hex" beside it holds the raw bytes as hex as well. A four-character
// code is a string by the same rule, and "<key>Number" holds its value.

using Document = nlohmann::ordered_json;

constexpr int kDocumentVersion = 1;

// An empty document of the given kind: {"glimberJson": 1, "document": kind}.
Document newDocument(const char* kind);
// The document of a run that failed: {"glimberJson": 1, "document": "error",
// "error": {"message": message, "status": status}}.
Document errorDocument(std::string_view message, int status);

// latin1, hexBytes and printable (format/text.h) give a text's JSON string
// and its raw bytes.
// Sets object[key] to the text and, when it is not printable, object[key + "Hex"].
void putText(Document& object, const std::string& key, std::span<const uint8_t> bytes);
void putText(Document& object, const std::string& key, std::string_view bytes);
// Sets object[key] to the code's four bytes as text, and object[key + "Number"].
void putCode(Document& object, const std::string& key, FourCharCode code);

class JsonWriter;  // format/json_writer.h

// Writes the info report as a document (doc/glimber.schema.json, "info") to
// `json` as it visits the image; fails, with the same status and messages,
// where the text report does, and then writes nothing. `path` names the image.
int writeInfoDocument(const BuildRequest& request, const RomImage& image, const char* path, JsonWriter& json,
                      Diagnostics& diag);
// The same document as a value; on failure `document` is left as it was.
int infoDocument(const BuildRequest& request, const RomImage& image, const char* path, Document& document,
                 Diagnostics& diag);
// The verify report of the image at `path` as a document ("verify"), with
// the status of the text report: 0 when sound, 1 with problems.
int verifyDocument(const RomImage& image, const char* path, Document& document, Diagnostics& diag);
// What differs between the loaded image (the old one, at `oldPath`) and the
// image at `newPath` as a document ("diff"), with the status of the text
// report: 0, kDiffFound, or kDiffCannotLoad (no document, its message
// reported).
int diffDocument(const RomImage& oldImage, const char* oldPath, const char* newPath, Document& document,
                 Diagnostics& diag);
// The size report as a document (doc/glimber.schema.json, "size"): every
// region with its bytes and where they lie; given `oldPath`, what changed
// since the image there ("sizeChanges"). Written to `json` as it is made;
// fails, with the same status and messages, where the text report does, and
// then writes nothing. `image` is the run's image, whose file `oldPath` may
// name too.
int writeSizeDocument(const RomImage& image, const Rom& rom, const char* path, const char* oldPath, JsonWriter& json,
                      Diagnostics& diag);
// The same document as a value; on failure `document` is left as it was.
int sizeDocument(const RomImage& image, const Rom& rom, const char* path, const char* oldPath, Document& document,
                 Diagnostics& diag);
// The unpack report as a document (doc/glimber.schema.json, "unpack"):
// unpacks as unpackImage does and gives the files written and the verdict of
// the rebuild in place of its lines. Fails where unpackImage fails, and then
// leaves `document` as it was. `path` names the image.
int unpackDocument(const Rom& rom, const UnpackOptions& options, CreateLineReader readCreateLine, const char* path,
                   Document& document, Diagnostics& diag);
