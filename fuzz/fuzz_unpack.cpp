// Fuzz harness: break and unpack on an arbitrary image. Break writes its
// database files into the scratch directory, each one a database file that
// reads back; unpack writes into a directory of its own there and nothing
// beside it, and when it succeeds it says how its rebuild (built in memory
// from the files it wrote, as its script would) compares with the image.
// Unpack runs with its report or with its JSON document, which must parse
// and list every file in its directory with its size. When both succeed they
// wrote the same databases: the same files, but for the attributes, which
// unpack sets for the rebuild. Every step that fails says so with an error
// line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "documents.h"
#include "format/database.h"
#include "format/diagnostics.h"
#include "format/image.h"
#include "image_steps.h"
#include "ops/operations.h"
#include "ops/settings.h"
#include "scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUnpackDir = "parts";

using Files = std::vector<std::vector<uint8_t>>;

bool databaseName(const std::string& name) { return name.ends_with(".vrs") || name.ends_with(".vdb"); }

// The database files in `dir`, each with its attributes cleared, sorted.
Files databaseFiles(const fs::path& dir) {
    Files files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!databaseName(name) || !entry.is_regular_file(ec)) continue;
        std::vector<uint8_t> bytes = readScratchFile(entry.path().string());
        DatabaseFile parsed;
        CollectedDiagnostics diag;
        if (parseDatabaseFile(bytes.data(), uint32_t(bytes.size()), name.c_str(), parsed, diag) != 0)
            invariantBroken("a database file written does not read back", diag.collected);
        std::fill_n(bytes.begin() + kDbAttributes, 2, uint8_t(0));
        files.push_back(std::move(bytes));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Breaks the image in the scratch directory; the files written when it succeeds.
bool breakInScratch(const BuildRequest& loaded, const RomImage& image, Files& written) {
    CollectedDiagnostics diag;
    const int status = breakImage(readLoadedImage(loaded, image), loaded.noSpaces, diag);
    expectErrorLine(status, diag.collected, "break");
    if (status == 0) written = databaseFiles(".");
    clearScratchDirectory();
    return status == 0;
}

// The regular files in `dir` by name, with their sizes.
std::map<std::string, uint64_t> filesIn(const fs::path& dir) {
    std::map<std::string, uint64_t> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.is_regular_file(ec)) files[entry.path().filename().string()] = entry.file_size(ec);
    return files;
}

// Unpack's document, written as the tool prints it, parses and says what was
// written: every file in its directory with its size and kind, one script
// among them, and a verdict of the rebuild that agrees with its summary line.
void checkDocument(const Document& document) {
    const std::string text = documentText(document);
    const Document parsed = parsedDocument(text);
    if (parsed.is_discarded()) invariantBroken("unpack's document does not parse", text);
    if (parsed["glimberJson"] != kDocumentVersion || parsed["document"] != "unpack" || parsed["image"] != kImageFile ||
        parsed["directory"] != kUnpackDir)
        invariantBroken("unpack's document lacks its header members", text);
    std::map<std::string, uint64_t> listed;
    unsigned scripts = 0;
    for (const Document& file : parsed["files"]) {
        const Document& kind = file["kind"];
        if (!file["name"].is_string() || !file["bytes"].is_number_unsigned() ||
            (kind != "database" && kind != "token" && kind != "script"))
            invariantBroken("unpack's document names a file without its kind and size", file.dump());
        scripts += kind == "script";
        if (!listed.emplace(textBytes(file["name"].get<std::string>()), file["bytes"].get<uint64_t>()).second)
            invariantBroken("unpack's document names a file twice", text);
    }
    if (scripts != 1 || listed != filesIn(kUnpackDir))
        invariantBroken("unpack's document does not list the files it wrote", text);
    const Document& rebuild = parsed["rebuild"];
    if (!rebuild["identical"].is_boolean() || !rebuild["summary"].is_string() ||
        rebuild["identical"] != rebuild["summary"].get<std::string>().starts_with("rebuild is identical"))
        invariantBroken("unpack's document does not agree with its rebuild's summary", text);
}

// Unpacks into kUnpackDir in the emptied scratch directory, with its report
// or its document: nothing else may appear there.
bool unpackInScratch(const BuildRequest& loaded, const RomImage& image, bool asDocument, Files& written) {
    CollectedDiagnostics diag;
    Document document;
    const UnpackOptions options{loaded.noSpaces, kUnpackDir};
    const int status = asDocument
                           ? unpackDocument(readLoadedImage(loaded, image), options, readCreateLine, kImageFile,
                                            document, diag)
                           : unpackImage(readLoadedImage(loaded, image), options, readCreateLine, diag);
    expectErrorLine(status, diag.collected, "unpack");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(".", ec))
        if (entry.path().filename() != kUnpackDir) invariantBroken("unpack wrote outside its directory", diag.collected);
    if (status != 0) {
        if (fs::exists(kUnpackDir, ec)) invariantBroken("a failed unpack left its directory", diag.collected);
        if (!document.is_null()) invariantBroken("a failed unpack gave a document", diag.collected);
        return false;
    }
    if (asDocument) {
        checkDocument(document);
    } else if (diag.collected.find("\nrebuild is identical") == std::string::npos &&
               diag.collected.find("\nrebuild differs") == std::string::npos) {
        invariantBroken("unpack succeeded without telling how its rebuild compares", diag.collected);
    }
    if (!fs::is_regular_file(fs::path(kUnpackDir) / "rebuild.sh", ec))
        invariantBroken("unpack succeeded without its script", diag.collected);
    written = databaseFiles(kUnpackDir);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    prepareHarness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    InScratch scratch;
    BuildRequest loaded;
    RomImage image;
    if (!loadInput(data, size, loaded, image)) return 0;
    Files broken, unpacked;
    const bool breakDone = breakInScratch(loaded, image, broken);
    // The report or the document, by the input's bytes, so that each input
    // costs one unpack.
    const bool unpackDone = unpackInScratch(loaded, image, inputWay(data, size, 2) != 0, unpacked);
    if (breakDone && unpackDone && broken != unpacked)
        invariantBroken("break and unpack wrote different databases");
    return 0;
}
