// Glimber: builds and examines ROM images for VornOS memory cards.
#include "cli/cli.h"

int main(int argc, char** argv) {
    handleInputCutShort();
    StdoutDiagnostics out;
    StdoutDiagnostics messages(stderr);
    return runGlimber(argc, argv, out, messages);
}
