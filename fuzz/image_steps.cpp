// Harness support for the harnesses that take an image.
#include "image_steps.h"

#include <span>
#include <vector>

#include "format/diagnostics.h"
#include "ops/operations.h"
#include "ops/verify.h"
#include "scratch.h"

bool loadInput(const uint8_t* data, size_t size, BuildRequest& loaded, RomImage& image) {
    CollectedDiagnostics diag;
    const int status = loadImageBytesInto(loaded, image, std::span<const uint8_t>(data, size), kImageFile, diag);
    // expectErrorLine lets a success pass and aborts on a refusal without an error line, so it has
    // to run before the early return below.
    expectErrorLine(status, diag.collected, "load");
    if (status != 0) return false;
    if (image.length() != size) invariantBroken("the loaded image is not the file");
    return true;
}

bool sound(const RomImage& image) {
    std::vector<Problem> problems;
    verifyRom(readToVerify(std::span<const uint8_t>(image.data.data(), image.data.size())), problems);
    return problems.empty();
}

// The unsigned sum wraps on overflow, which leaves the result repeatable. An empty input takes way
// 0, and bytes 250 and 9 with 8 ways give 259 % 8 = 3. `ways` must not be 0.
unsigned inputWay(const uint8_t* data, size_t size, unsigned ways) {
    unsigned sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    return sum % ways;
}
