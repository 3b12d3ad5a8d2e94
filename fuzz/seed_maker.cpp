// Writes the seed corpus of every harness: <dir>/<harness>/<seed>.
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "scratch.h"
#include "seeds.h"

namespace fs = std::filesystem;

namespace {

// Writes the seeds in order and stops at the first that fails, returning 1 with the later ones
// unwritten. An error in creating the directory is not reported by itself: the first file opened
// there then fails and the stream check catches it.
int writeAll(const fs::path& dir, const std::vector<SeedFile>& seeds) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const SeedFile& seed : seeds) {
        std::ofstream out(dir / seed.name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.bytes.data()), std::streamsize(seed.bytes.size()));
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", (dir / seed.name).c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_maker <corpus directory>\n");
        return 2;
    }
    // Made absolute before InScratch changes the current directory. A relative path would
    // otherwise lead into the scratch directory, whose contents are removed when main returns.
    const fs::path root = fs::absolute(argv[1]);
    InScratch scratch;  // the seed images are built from files written there
    const std::vector<SeedFile> databases = seedDatabases();
    int status = writeAll(root / "import", databases);
    // Or-ing keeps an earlier failure while the remaining corpora are still written.
    status |= writeAll(root / "resource", databases);
    const std::vector<SeedFile> images = seedImages();
    for (const char* harness : {"reader", "verify", "patch", "unpack", "size"}) status |= writeAll(root / harness, images);
    // diff: each image with no edits, and with one that changes a byte of its
    // second half.
    std::vector<SeedFile> pairs;
    for (const SeedFile& image : images) {
        SeedFile same = image, changed = image;
        same.bytes.insert(same.bytes.end(), {0, 0});
        // Three quarters into the image: 1536 bytes give 768 + 384 = 1152, or 0x480, appended high
        // byte first as 00 04 80. Three bytes can hold the position only below 16 MiB.
        const size_t pos = image.bytes.size() / 2 + image.bytes.size() / 4;
        changed.bytes.insert(changed.bytes.end(), {uint8_t(pos >> 16), uint8_t(pos >> 8), uint8_t(pos), 0x5A, 0, 1});
        changed.name += "-edited";
        pairs.push_back(std::move(same));
        pairs.push_back(std::move(changed));
    }
    status |= writeAll(root / "diff", pairs);
    status |= writeAll(root / "token_area", seedTokenAreas());
    status |= writeAll(root / "cli", seedCommandLines());
    return status;
}
