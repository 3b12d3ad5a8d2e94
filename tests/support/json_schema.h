// Checks JSON documents against the published schema, doc/glimber.schema.json,
// with a real validator: python3's jsonschema (Debian: python3-jsonschema).
#pragma once

#include <optional>
#include <string>
#include <vector>

// The package that a test without the validator names when it skips.
inline constexpr const char* kValidatorPackage = "python3-jsonschema";

// Validates every document (the text of one each) in one run of the
// validator; empty when all are valid, else one line per problem naming the
// document's index; none when python3 or its jsonschema is missing.
std::optional<std::string> schemaProblems(const std::vector<std::string>& documents);
