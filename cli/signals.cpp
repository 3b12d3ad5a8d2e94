// The front end's answer to a signal the run can meet: an input file cut
// short under a mapped image.
#include <signal.h>
#include <unistd.h>

#include "cli/cli.h"

namespace {

// An image is mapped, not copied (ByteBuffer::mapFile); when another program
// cuts the file short while the run reads it, touching a page past the new
// end raises SIGBUS. Nothing else of the run can be trusted then, so the
// handler writes one fixed line to standard error (standard output may hold
// an image or a document) and ends the run at once, with the status of a
// failed run. Only async-signal-safe calls: write and _exit.
extern "C" void endOnInputCutShort(int) {
    static const char kMessage[] =
        "\nERROR: An input file changed size (or became unreadable) while it was read\n\nExiting with error 1\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    _exit(1);
}

}  // namespace

void handleInputCutShort() {
    struct sigaction action {};
    action.sa_handler = endOnInputCutShort;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}
