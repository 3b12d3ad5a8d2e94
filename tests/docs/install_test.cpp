// The install rules: `cmake --install` of this build tree into a scratch
// prefix, and once more with DESTDIR, puts exactly the expected files in
// place, each a copy of its source.
#include <gtest/gtest.h>

#include <set>

#include "docs/run_program.h"
#include "support/run_tool.h"

namespace fs = std::filesystem;

namespace {

const fs::path kSource = GLIMBER_SOURCE_DIR;

// Each installed file, relative to the prefix, with the file it copies.
std::map<std::string, fs::path> expectedFiles() {
    std::map<std::string, fs::path> files = {
        {"bin/glimber", GLIMBER_EXE},
        {"share/man/man1/glimber.1", kSource / "doc" / "glimber.1"},
        {"share/bash-completion/completions/glimber", kSource / "completion" / "glimber"},
        {"share/doc/glimber/README.md", kSource / "README.md"},
        {"share/doc/glimber/glimber.schema.json", kSource / "doc" / "glimber.schema.json"},
    };
    for (const auto& entry : fs::directory_iterator(kSource / "examples")) {
        const std::string extension = entry.path().extension().string();
        if (extension == ".vrs" || extension == ".vdb")
            files["share/doc/glimber/examples/" + entry.path().filename().string()] = entry.path();
    }
    return files;
}

std::set<std::string> filesUnder(const fs::path& root) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
    return files;
}

struct InstallCase {
    const char* name;
    bool destdir;  // install with DESTDIR=<scratch>/stage and the prefix /usr
};

// Names the case in the test list rather than dumping its bytes.
void PrintTo(const InstallCase& value, std::ostream* out) { *out << value.name; }

class Install : public ::testing::TestWithParam<InstallCase> {};

TEST_P(Install, PutsEveryFileInItsPlace) {
    ScratchDir dir;
    fs::path root;
    std::vector<std::string> argv = {GLIMBER_CMAKE, "--install", GLIMBER_BUILD_DIR, "--prefix"};
    std::map<std::string, std::string> env;
    if (GetParam().destdir) {
        argv.push_back("/usr");
        env["DESTDIR"] = (dir.path() / "stage").string();
        root = dir.path() / "stage" / "usr";
    } else {
        root = dir.path() / "prefix";
        argv.push_back(root.string());
        env["DESTDIR"] = "";
    }
    const ProgramRun run = runProgram(argv, dir.path(), env, {std::chrono::seconds(60), 256 * 1024});
    ASSERT_EQ(run.status, 0) << describe(argv, run);

    const std::map<std::string, fs::path> expected = expectedFiles();
    std::set<std::string> expectedNames;
    for (const auto& [name, source] : expected) expectedNames.insert(name);
    ASSERT_TRUE(fs::is_directory(root)) << describe(argv, run);
    EXPECT_EQ(filesUnder(root), expectedNames) << describe(argv, run);
    for (const auto& [name, source] : expected) {
        EXPECT_EQ(readFile(root / name), readFile(source)) << name << " differs from " << source;
    }
    const fs::perms mode = fs::status(root / "bin" / "glimber").permissions();
    EXPECT_NE(mode & fs::perms::others_exec, fs::perms::none) << "bin/glimber is not executable by all";
}

INSTANTIATE_TEST_SUITE_P(Prefix, Install,
                         ::testing::Values(InstallCase{"IntoAPrefix", false}, InstallCase{"WithDestdir", true}),
                         [](const ::testing::TestParamInfo<InstallCase>& info) { return std::string(info.param.name); });

}  // namespace
