// The README's example blocks, run as a reader would run them: every command
// in order, in one scratch directory holding a copy of the example databases,
// with the built binary as `glimber`; each must succeed within its time. The
// images the workflow makes then go through every operation that has a JSON
// document, and every document must validate against the published schema.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "docs/run_program.h"
#include "support/json_schema.h"
#include "support/run_tool.h"

namespace fs = std::filesystem;

namespace {

const fs::path kReadmeSource = GLIMBER_SOURCE_DIR;
const std::string kMarker = "<!-- ci: example commands -->";

// The commands of every block that follows the marker line: one per line,
// a line ending in a backslash continued on the next, comments and blank
// lines left out.
std::vector<std::string> exampleCommands(const std::string& readme) {
    std::vector<std::string> commands;
    std::istringstream lines(readme);
    std::string line, command;
    enum { prose, marked, block } state = prose;
    while (std::getline(lines, line)) {
        if (state == prose) {
            if (line == kMarker) state = marked;
        } else if (state == marked) {
            if (line.rfind("```", 0) == 0) state = block;
            else if (!line.empty()) state = prose;  // a marker stands right above its block
        } else if (line == "```") {
            state = prose;
        } else {
            const size_t first = line.find_first_not_of(' ');
            if (command.empty() && (first == std::string::npos || line[first] == '#')) continue;
            if (!line.empty() && line.back() == '\\') {
                command += line.substr(0, line.size() - 1);
                continue;
            }
            commands.push_back(command + line);
            command.clear();
        }
    }
    return commands;
}

TEST(ReadmeExamples, ShowTheWholeWorkflow) {
    const std::vector<std::string> commands = exampleCommands(readText(kReadmeSource / "README.md"));
    ASSERT_GE(commands.size(), 6u) << "the README has no marked example block (" << kMarker << ")";
    for (const char* step : {"-op create", "-op info", "-op patch", "-op break", "-op split", "-op join"}) {
        bool shown = false;
        for (const auto& command : commands) shown = shown || command.find(step) != std::string::npos;
        EXPECT_TRUE(shown) << "the examples do not show " << step;
    }
}

// Runs every example command in order in `dir`'s run directory.
void runWorkflow(const ScratchDir& dir) {
    const std::vector<std::string> commands = exampleCommands(readText(kReadmeSource / "README.md"));
    ASSERT_FALSE(commands.empty());
    const fs::path work = dir.path() / "run";
    for (const auto& entry : fs::directory_iterator(kReadmeSource / "examples")) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".vrs" || extension == ".vdb") fs::copy_file(entry.path(), work / entry.path().filename());
    }
    const fs::path bin = dir.path() / "bin";
    fs::create_directory(bin);
    fs::create_symlink(GLIMBER_EXE, bin / "glimber");
    const char* path = std::getenv("PATH");
    const std::map<std::string, std::string> env = {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}};

    for (const auto& command : commands) {
        const std::vector<std::string> argv = {"bash", "--norc", "--noprofile", "-e", "-o", "pipefail", "-c", command};
        const ProgramRun run = runProgram(argv, work, env, {std::chrono::seconds(60), 1 << 20});
        ASSERT_EQ(run.status, 0) << describe(argv, run);
        ASSERT_FALSE(run.timedOut) << describe(argv, run);
    }
}

TEST(ReadmeExamples, EveryCommandSucceeds) {
    if (findInPath("bash").empty()) GTEST_SKIP() << "bash is not installed";
    ScratchDir dir;
    runWorkflow(dir);
}

// The operations that write a JSON document, as the tool names them when it
// refuses -json for another operation.
std::vector<std::string> operationsWithDocuments() {
    ScratchDir dir;
    const RunResult refusal = runTool(dir, {"-op", "create", "-json"});
    const std::string message = nlohmann::json::parse(refusal.out)["error"]["message"];
    const std::string lead = "only with -op ";
    std::vector<std::string> operations;
    std::istringstream words(message.substr(message.find(lead) + lead.size()));
    for (std::string word; std::getline(words, word, ',');) operations.push_back(word.substr(word.find_first_not_of(' ')));
    return operations;
}

// The command lines that give an operation's documents for `image`, with
// `other` as a second image where the operation compares two; `out` names a
// directory that does not exist yet.
std::vector<std::vector<std::string>> documentRuns(const std::string& operation, const std::string& image,
                                                   const std::string& other, const std::string& out) {
    if (operation == "info" || operation == "verify") return {{"-op", operation, image}};
    if (operation == "size") return {{"-op", "size", image}, {"-op", "size", image, other}};
    if (operation == "diff") return {{"-op", "diff", image, other}};
    if (operation == "unpack") return {{"-op", "unpack", image, "-o", out}};
    ADD_FAILURE() << "-op " << operation << " writes a document: give its command lines here";
    return {};
}

// The images the workflow makes, through every operation that writes a
// document: each document validates, and each run succeeds but for a
// difference found or an image cut in half.
TEST(ReadmeExamples, EveryDocumentOfTheWorkflowsImagesValidates) {
    if (findInPath("bash").empty()) GTEST_SKIP() << "bash is not installed";
    ScratchDir dir;
    runWorkflow(dir);
    if (HasFatalFailure()) return;
    std::vector<std::string> images = {"card.d/image.bin"};  // beside the token files
    for (const auto& entry : fs::directory_iterator(dir.path() / "run"))
        if (entry.path().extension() == ".bin") images.push_back(entry.path().filename().string());
    std::sort(images.begin(), images.end());
    ASSERT_EQ(images.size(), 7u);  // card, original, rebuilt, card.d/image, the halves, joined

    const std::vector<std::string> operations = operationsWithDocuments();
    ASSERT_FALSE(operations.empty());
    std::vector<std::string> documents;
    int runs = 0;
    for (const std::string& image : images) {
        const bool half = image == "card1.bin" || image == "card2.bin";
        for (const std::string& operation : operations)
            for (const auto& args : documentRuns(operation, image, "original.bin", "out" + std::to_string(runs))) {
                std::vector<std::string> line = args;
                line.push_back("-json");
                const RunResult run = runTool(dir, line);
                ++runs;
                documents.push_back(run.out);
                const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
                ASSERT_FALSE(document.is_discarded()) << image << " " << operation << ":\n" << run.out;
                if (!half && operation != "diff") {
                    EXPECT_EQ(run.status, 0) << image << " " << operation << run.out;
                }
                // Differences found (diff's 1) and problems found (verify's 1)
                // are results with documents of their own.
                const bool result = (operation == "diff" && run.status == 1) ||
                                    (operation == "verify" && document["document"] == "verify");
                EXPECT_EQ(document["document"] == "error", run.status != 0 && !result) << run.out;
            }
    }
    const std::optional<std::string> problems = schemaProblems(documents);
    if (!problems) GTEST_SKIP() << "the schema check needs " << kValidatorPackage;
    EXPECT_EQ(*problems, "");
}

}  // namespace
