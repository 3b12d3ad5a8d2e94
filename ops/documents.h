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
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "format/bytes.h"
#include "format/diagnostics.h"
#include "format/image.h"
#include "ops/settings.h"

using Document = nlohmann::ordered_json;

constexpr int kDocumentVersion = 1;

// An empty document of the given kind: {"glimberJson": 1, "document": kind}.
Document newDocument(const char* kind);
// The document of a run that failed: {"glimberJson": 1, "document": "error",
// "error": {"message": message, "status": status}}.
Document errorDocument(std::string_view message, int status);

// The bytes as a JSON string, each byte the code point of its value.
std::string latin1(std::span<const uint8_t> bytes);
// Lower-case hex, two digits a byte.
std::string hexBytes(std::span<const uint8_t> bytes);
// True when no byte is a control character of ASCII or Latin-1.
bool printable(std::span<const uint8_t> bytes);
// Sets object[key] to the text and, when it is not printable, object[key + "Hex"].
void putText(Document& object, const std::string& key, std::span<const uint8_t> bytes);
void putText(Document& object, const std::string& key, std::string_view bytes);
// Sets object[key] to the code's four bytes as text, and object[key + "Number"].
void putCode(Document& object, const std::string& key, FourCharCode code);

// The info report as a document (doc/glimber.schema.json, "info"); fails, with
// the same status and messages, where the text report does, and then leaves
// `document` as it was.
// `path` names the image.
int infoDocument(const BuildSettings& settings, const RomImage& image, const char* path, Document& document,
                 Diagnostics& diag);
