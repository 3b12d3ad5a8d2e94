// Create: a new image built from the request and written out.
#include "ops/build.h"
#include "ops/operations.h"

int createImageFile(const BuildRequest& request, RomImage& image, std::FILE* out, Diagnostics& diag) {
    if (int status = buildImage(request, image, diag)) return status;
    return writeFinishedImage(request, image, out, diag);
}
