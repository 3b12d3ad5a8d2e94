// The token options' own refusals: length limits, bad hex text, a full
// token table and a short type word, each ending the run before any
// operation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"

namespace {

struct Case {
    const char* name;
    std::vector<std::string> tokenArgs;
    std::string out;  // empty: accepted
};

std::vector<std::string> tokens(int count) {
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) args.insert(args.end(), {"-tokStr", "tok" + std::to_string(i % 10), "x"});
    return args;
}

std::vector<std::string> plus(std::vector<std::string> args, const std::vector<std::string>& del,
                              const std::vector<std::string>& more) {
    args.insert(args.end(), del.begin(), del.end());
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

TEST(TokenOptions, LimitsAndRefusals) {
    ScratchDir dir;
    dir.write("max.bin", pattern(65535));
    dir.write("over.bin", pattern(65536));
    // A hex text over 64K bytes cannot be passed: one word of the command
    // line holds at most 131071 characters here.
    std::vector<std::string> thirtyTwo = tokens(32);
    const Case cases[] = {
        {"binary file of 65535 bytes", {"-tokBin", "bin1", "max.bin"}, ""},
        {"binary file of 65536 bytes", {"-tokBin", "bin1", "over.bin"},
         "\nERROR: Length of binary token file over.bin exceeds 64K\nExiting with error 1\n"},
        {"missing binary file", {"-tokBin", "bin1", "none.bin"},
         "\nERROR: Could not find file: 'none.bin'\n  (No such file or directory)\n\nExiting with error 1\n"},
        {"hex 0aFF", {"-tokHex", "hexa", "0aFF"}, ""},
        {"empty hex", {"-tokHex", "hexa", ""}, ""},
        {"odd hex", {"-tokHex", "hexa", "0aF"}, "\nERROR: Invalid ROM token hex string: 0aF\nExiting with error 1\n"},
        {"non-hex", {"-tokHex", "hexa", "0g"}, "\nERROR: Invalid ROM token hex string: 0g\nExiting with error 1\n"},
        {"text over 64K", {"-tokStr", "strg", std::string(65536, 't')},
         "\nERROR: Length of -tokStr text exceeds 64K\nExiting with error 1\n"},
        {"31 tokens", tokens(31), ""},
        {"32 tokens", thirtyTwo, "\nERROR: Too many tokens\nExiting with error 1\n"},
        // -tokDel tok1 removes the three tokens of that type, which makes room for three more.
        {"31 tokens, 3 removed, 3 more", plus(tokens(31), {"-tokDel", "tok1"}, tokens(3)), ""},
        {"31 tokens, 3 removed, 4 more", plus(tokens(31), {"-tokDel", "tok1"}, tokens(4)),
         "\nERROR: Too many tokens\nExiting with error 1\n"},
        {"-tokDel of a type of 3 characters", {"-tokDel", "tok"},
         "\nERROR: Token type 'tok' must have at least 4 characters\nExiting with error 1\n"},
        {"-tokVrs with a resource type of 2 characters", {"-tokVrs", "vrs1", "none.vrs", "ab", "7"},
         "\nERROR: Resource type 'ab' must have at least 4 characters\nExiting with error 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"-op", "create", "-chZCrDate", "-chRomTokens", "0x10DE0000", "0x20000"};
        args.insert(args.end(), c.tokenArgs.begin(), c.tokenArgs.end());
        const RunResult r = runTool(dir, args);
        if (c.out.empty()) {
            EXPECT_EQ(r.out, "\n");
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.files.count("out.bin"), 1u);
        } else {
            EXPECT_EQ(r.out, c.out);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.files.count("out.bin"), 0u);  // refused before any file is made
        }
        std::filesystem::remove(dir.file("out.bin"));
    }
}

}  // namespace
