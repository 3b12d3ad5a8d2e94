// Harness support: reading back the documents the tool writes. This code is
// the harnesses' check, not the tool, so it is built without the fuzzer's
// coverage instrumentation (the sanitizers stay): the JSON parser's own
// branches would only steer the fuzzer toward JSON syntax that no input can
// change, and would cost every input time.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ops/operations.h"

// The document `text` holds; discarded when it is not one JSON document.
Document parsedDocument(std::string_view text);

// Whether `text` is one JSON document. Where a harness checks the tree that
// was written, this is all it needs of the text: no second tree is built.
bool isDocument(std::string_view text);

// The document's text as the tool prints it: two spaces a level.
std::string documentText(const Document& document);

// Whether `text` is one document that the library writes back as `text`.
bool readsBackAsWritten(std::string_view text);

// The bytes of a text member: each code point below 0x100 one byte, the
// inverse of how the tool decodes a text of the image.
std::string textBytes(std::string_view utf8);

// Whether the text member `utf8` holds exactly `bytes` (textBytes(utf8) ==
// bytes, without building the text).
bool sameTextBytes(std::string_view utf8, std::string_view bytes);
