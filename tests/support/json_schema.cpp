// The schema check: the documents are written to a scratch directory and
// one python3 process validates them all (Draft 2020-12).
#include "support/json_schema.h"

#include "support/find_program.h"
#include "support/run_tool.h"

namespace {

// Runs a Python script over a batch of documents and turns its output into one of three outcomes:
// no value when the validator is missing, an empty string when every document passes, or a text of
// problems. schemaProblems writes the documents as doc0.json, doc1.json and so on and passes their
// count, so the script opens the same names in the same order. latin1ToUtf8 stands apart from that
// check.
constexpr const char* kScript = R"(
import json, sys
try:
    import jsonschema
except ImportError:
    print("no jsonschema")
    sys.exit(0)
with open(sys.argv[1]) as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
for index in range(int(sys.argv[2])):
    with open("doc%d.json" % index, encoding="utf-8") as f:
        try:
            document = json.load(f)
        except ValueError as error:
            print("document %d: not JSON: %s" % (index, error))
            continue
    for error in validator.iter_errors(document):
        print("document %d: %s at %s" % (index, error.message, list(error.absolute_path)))
print("checked")
)";

}  // namespace

std::optional<std::string> schemaProblems(const std::vector<std::string>& documents) {
    const std::string python = findInPath("python3");
    if (python.empty()) return std::nullopt;
    ScratchDir dir;
    for (size_t i = 0; i < documents.size(); ++i) dir.write("doc" + std::to_string(i) + ".json", documents[i]);
    const RunResult run =
        runProgram(dir, python, {"-c", kScript, GLIMBER_SCHEMA, std::to_string(documents.size())});
    if (run.status == 0 && run.out == "no jsonschema\n") return std::nullopt;
    const std::string closing = "checked\n";
    // Invalid documents still end with status 0 and the closing line, so anything else means the
    // script itself broke off, for instance on a bad schema.
    if (run.status != 0 || !run.out.ends_with(closing))
        return "the validator failed (status " + std::to_string(run.status) + "): " + run.out + run.err;
    return run.out.substr(0, run.out.size() - closing.size());
}

std::string latin1ToUtf8(std::string_view bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            // 0xE9 becomes 0xC3 (0xC0 | 3), then 0xA9 (0x80 | 0x29).
            text += char(0xC0 | byte >> 6);
            text += char(0x80 | (byte & 0x3F));
        }
    }
    return text;
}
