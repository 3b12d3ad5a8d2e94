// Join's writes into the stream the front end hands it: each of its three
// blocks reports a refused write, and blocks of zero bytes write nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "fixtures/fixtures.h"
#include "support/run_tool.h"
#include "ops/operations.h"

namespace {

struct RefusedCase {
    const char* name;
    size_t small;
    size_t big;
    uint32_t offset;
    int status;
};

// Test names carry the case name, not its bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

class JoinIntoRefusingStream : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(JoinIntoRefusingStream, ReportsTheFirstBlockThatIsNotWritten) {
    const RefusedCase& c = GetParam();
    ScratchDir dir;
    dir.write("small.bin", pattern(c.small));
    dir.write("big.bin", pattern(c.big));
    dir.write("out.bin", Bytes{});
    // A stream open for reading only refuses every write.
    std::FILE* out = std::fopen(dir.file("out.bin").c_str(), "rb");
    ASSERT_NE(out, nullptr);
    CollectedDiagnostics diag;
    const int status =
        joinImages(dir.file("small.bin").c_str(), dir.file("big.bin").c_str(), c.offset, out, "out.bin", diag);
    const std::string& printed = diag.collected;
    std::fclose(out);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(printed, c.status == 0 ? ""
                                     : "\nERROR: while writing to output file 'out.bin'"
                                       "\n  (Bad file descriptor)"
                                       "\nERROR: 1 while performing join operation");
}

INSTANTIATE_TEST_SUITE_P(SplitJoin, JoinIntoRefusingStream,
                         ::testing::Values(RefusedCase{"SmallRom", 0x10, 0x10, 0x20, 1},
                                           RefusedCase{"Fill", 0, 0x10, 0x20, 1},
                                           RefusedCase{"BigRom", 0x20, 0x10, 0x20, 1},
                                           RefusedCase{"NothingToWrite", 0, 0, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
