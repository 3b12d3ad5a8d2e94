// Checks JSON documents against the published schema, doc/glimber.schema.json,
// with a real validator: python3's jsonschema (Debian: python3-jsonschema).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The package that a test without the validator names when it skips.
inline constexpr const char* kValidatorPackage = "python3-jsonschema";

// Validates every document (the text of one each) in one run of the
// validator; empty when all are valid, else one line per problem naming the
// document's index; none when python3 or its jsonschema is missing.
std::optional<std::string> schemaProblems(const std::vector<std::string>& documents);

// `bytes` as a document's strings hold them: each byte the character of its
// value (Latin-1), in UTF-8. Written here apart from the tool's own decoding,
// so that tests compare the tool with an independent reading.
std::string latin1ToUtf8(std::string_view bytes);
