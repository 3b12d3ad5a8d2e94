// The published schema against the tool: the identifiers of verify's checks
// that it allows are those of the tool's table, each once, each in the
// lower-case words joined by "-" that scripts match on.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "docs/run_program.h"
#include "ops/verify.h"

namespace {

TEST(Schema, VerifyChecksAreTheToolsTable) {
    const std::filesystem::path path = std::filesystem::path(GLIMBER_SOURCE_DIR) / "doc" / "glimber.schema.json";
    const nlohmann::json schema = nlohmann::json::parse(readText(path), nullptr, false);
    ASSERT_FALSE(schema.is_discarded()) << path;
    std::vector<std::string> ids;
    for (const VerifyCheckSpec& check : verifyChecks()) {
        EXPECT_TRUE(std::regex_match(check.id, std::regex("[a-z0-9]+(-[a-z0-9]+)*"))) << check.id;
        ids.push_back(check.id);
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "an identifier stands twice";
    EXPECT_EQ(schema["$defs"]["verifyCheck"]["enum"], nlohmann::json(ids));
}

}  // namespace
