// Glimber: builds and examines ROM images for VornOS memory cards.
#include "cli/cli.h"

int main(int argc, char** argv) {
    StdoutDiagnostics diag;
    StdoutDiagnostics errors(stderr);
    return runGlimber(argc, argv, diag, &errors);
}
