// Fuzz harness: the whole tool, runGlimber, on an arbitrary list of words
// (one per line of the input), run in the scratch directory with the seed
// databases, an image and a token file beside it. Words that could name a
// place outside that directory (any "/") are not run, and neither are lines
// that ask for more than 16 MiB of image or join fill: those are honoured by
// the tool and would only measure the disk. The tool's messages are dropped;
// a document it prints under -json must be one that parses.
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "format/diagnostics.h"
#include "format/image.h"
#include "ops/settings.h"
#include "scratch.h"
#include "seeds.h"

namespace {

constexpr size_t kMaxWords = 64;
constexpr uint64_t kMaxBytes = 16u << 20;

const std::vector<SeedFile>& files() {
    static const std::vector<SeedFile> seeds = commandLineFiles();
    return seeds;
}

// Reads the line the way the tool will (the image named by info, patch or
// break is loaded here too) and tells whether its sizes stay small.
bool modest(std::vector<char*>& argv) {
    BuildRequest settings;
    RomImage image;
    CommandLine line;
    SilentDiagnostics diag;
    parseCommandLine(int(argv.size() - 1), argv.data(), settings, image, line, diag);
    const uint64_t block = uint64_t(settings.romBlockSize) + settings.tokenAreaMaxSize;
    if (line.operation == Operation::create && block > kMaxBytes) return false;
    if (line.operation == Operation::join && line.bigROMOffset > kMaxBytes) return false;
    return true;
}

// A run that prints a document prints exactly one, with its line end, and a
// failed one is the error document with the run's status; a line that
// starts with -json always prints one.
void checkDocument(const std::vector<std::string>& words, const std::string& out, int status) {
    const bool asked = words.size() > 1 && words[1] == "-json";
    if (!out.starts_with("{")) {
        if (asked) invariantBroken("-json printed no document", out);
        return;
    }
    if (!out.ends_with("}\n")) invariantBroken("the document does not end in its line end", out);
    const nlohmann::json document = nlohmann::json::parse(out, nullptr, false);
    if (document.is_discarded() || !document.is_object()) invariantBroken("standard output is not one document", out);
    if (document["glimberJson"] != 1) invariantBroken("the document lacks its version", out);
    const bool error = document["document"] == "error";
    if (error != (status != 0 && document["document"] != "verify"))
        invariantBroken("the document and the status disagree", out);
    if (error && document["error"]["status"] != status) invariantBroken("the error document's status differs", out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareHarness();
    InScratch scratch;  // the seed images are built from files written there
    files();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> words(1, "glimber");
    std::string word;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            words.push_back(word);
            word.clear();
        } else if (data[i] == 0 || data[i] == '/') {
            return 0;
        } else {
            word += char(data[i]);
        }
    }
    if (words.size() > kMaxWords) return 0;

    InScratch scratch;
    for (const SeedFile& file : files())
        if (!writeScratchFile(file.name, file.bytes)) return 0;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);  // argv[argc], as a process gets it
    if (!modest(argv)) return 0;
    CollectedDiagnostics out;
    SilentDiagnostics messages;
    const int status = runGlimber(int(argv.size() - 1), argv.data(), out, messages);
    if (status < 0 || status > 255) invariantBroken("the exit status does not fit a process status");
    checkDocument(words, out.collected, status);
    return 0;
}
