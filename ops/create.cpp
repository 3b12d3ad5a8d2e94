// Create: a new image built from the settings and written out.
#include "ops/build.h"
#include "ops/operations.h"

int createImageFile(BuildSettings& settings, RomImage& image, std::FILE* out, Diagnostics& diag) {
    if (int status = buildImage(settings, image, diag)) return status;
    return writeFinishedImage(settings, image, out, diag);
}
