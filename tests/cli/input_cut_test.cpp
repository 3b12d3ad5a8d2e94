// A mapped image whose file another program cuts short mid-run: the run ends
// with an error line and status 1, not with a crash.
#include <gtest/gtest.h>

#include <unistd.h>

#include "cli/cli.h"
#include "format/file.h"
#include "fixtures/fixtures.h"
#include "support/quiet.h"
#include "support/run_tool.h"

namespace {

// Reads every byte, as an operation checking the whole image would.
unsigned touchEveryByte(const ByteBuffer& bytes) {
    unsigned sum = 0;
    for (const uint8_t b : bytes) sum += b;
    return sum;
}

TEST(InputCutShortDeathTest, EndsWithAnErrorLineAndStatus1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScratchDir dir;
    dir.write("image", pattern(1u << 20, 6));
    const std::string path = dir.file("image");
    const auto cutWhileMapped = [&] {
        handleInputCutShort();
        ByteBuffer bytes;
        if (mapWholeFile(path.c_str(), bytes, quiet()) != 0) _exit(3);
        if (truncate(path.c_str(), 4096) != 0) _exit(4);
        // Only an exit with status 1 passes: a sum that came back would
        // mean the cut went unnoticed.
        _exit(touchEveryByte(bytes) == 0 ? 5 : 6);
    };
    EXPECT_EXIT(cutWhileMapped(), ::testing::ExitedWithCode(1),
                "^\nERROR: An input file changed size \\(or became unreadable\\) while it was read\n\nExiting with "
                "error 1\n$");
}

}  // namespace
