// Glimber: builds and examines ROM images for VornOS memory cards.
#include "cli/cli.h"

int main(int argc, char** argv) {
    StdoutDiagnostics out;
    StderrDiagnostics messages;
    return runGlimber(argc, argv, out, messages);
}
