// The output file of create, patch and join: direct writes, or a temporary
// file that replaces an existing regular file only on success.
#include "cli/output_file.h"

#include <cstdio>
#include <random>

namespace fs = std::filesystem;

namespace {

int couldNotCreate(const char* name, Diagnostics& diag) {
    diag.report("\nERROR: Could not create output file '%s'", name);
    return 1;
}

// Creates a new file beside `target` that no one else holds: exclusive
// creation, retried under another name only while the name was taken.
std::FILE* createTemporary(const fs::path& target, fs::path& created) {
    std::random_device seed;
    std::mt19937 random(seed());
    const fs::path dir = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", unsigned(random()));
        fs::path candidate = dir / (".glimber-" + std::string(suffix) + ".tmp");
        if (std::FILE* f = std::fopen(candidate.c_str(), "wbx")) {
            created = candidate;
            return f;
        }
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(candidate, ec))) return nullptr;
    }
    return nullptr;
}

}  // namespace

OutputFile::~OutputFile() { discard(); }

int OutputFile::open(const char* name, Diagnostics& diag) {
    name_ = name;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(name_, ec);
    if (ec || !fs::is_regular_file(status)) {
        // Missing, a link, a device or a pipe: written through directly.
        stream_ = std::fopen(name, "wb");
        return stream_ ? 0 : couldNotCreate(name, diag);
    }
    // The old file must be one this run could have overwritten.
    std::FILE* probe = std::fopen(name, "r+b");
    if (!probe) return couldNotCreate(name, diag);
    std::fclose(probe);
    perms_ = status.permissions();
    stream_ = createTemporary(fs::path(name_), temporary_);
    return stream_ ? 0 : couldNotCreate(name, diag);
}

int OutputFile::finish(int status, Diagnostics& diag) {
    if (!stream_) return status;
    if (status != 0) {
        discard();
        return status;
    }
    const int closed = std::fclose(stream_);
    stream_ = nullptr;
    std::error_code ec;
    if (closed == 0 && !temporary_.empty()) {
        fs::permissions(temporary_, perms_, fs::perm_options::replace, ec);
        if (!ec) fs::rename(temporary_, name_, ec);
    }
    if (closed != 0 || ec) {
        diag.report("\nERROR: while writing to output file '%s'", name_.c_str());
        discard();
        return 1;
    }
    temporary_.clear();
    return 0;
}

void OutputFile::discard() {
    if (stream_) std::fclose(stream_);
    stream_ = nullptr;
    if (!temporary_.empty()) {
        std::error_code ec;
        fs::remove(temporary_, ec);
        temporary_.clear();
    }
}
