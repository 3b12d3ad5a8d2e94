// The README's example blocks, run as a reader would run them: every command
// in order, in one scratch directory holding a copy of the example databases,
// with the built binary as `glimber`; each must succeed within its time.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "docs/run_program.h"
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

TEST(ReadmeExamples, EveryCommandSucceeds) {
    if (findInPath("bash").empty()) GTEST_SKIP() << "bash is not installed";
    const std::vector<std::string> commands = exampleCommands(readText(kReadmeSource / "README.md"));
    ASSERT_FALSE(commands.empty());

    ScratchDir dir;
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

}  // namespace
