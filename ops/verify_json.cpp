// Verify's report as a JSON document: whether the image is sound, and each
// problem with its place, the database it concerns, its check and its line.
#include <new>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/text.h"
#include "ops/operations.h"
#include "ops/verify.h"

namespace {

Document problemOf(const Problem& problem) {
    Document entry = Document::object();
    entry["offset"] = problem.offset;
    entry["fileOffset"] = problem.fileOffset;
    if (problem.aboutDatabase)
        putText(entry, "database", problem.database);
    else
        entry["database"] = nullptr;
    entry["check"] = checkId(problem.check);
    // The line's text as the report prints it, control bytes as \xHH.
    const std::string what = escapedText(problem.what);
    entry["message"] = latin1(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(what.data()), what.size()));
    return entry;
}

}  // namespace

Document verifyDocumentOf(const std::vector<Problem>& problems, const char* path) {
    Document verify = newDocument("verify");
    putText(verify, "image", std::string_view(path));
    verify["sound"] = problems.empty();
    Document list = Document::array();
    for (const Problem& problem : problems) list.push_back(problemOf(problem));
    verify["problems"] = std::move(list);
    return verify;
}

int verifyDocument(const RomImage& image, const char* path, Document& document, Diagnostics& diag) {
    std::vector<Problem> problems;
    try {
        verifyRom(readToVerify(std::span<const uint8_t>(image.data.data(), image.data.size())), problems);
    } catch (const std::bad_alloc&) {
        diag.text("\nERROR: Out of memory");
        return 1;
    }
    document = verifyDocumentOf(problems, path);
    return problems.empty() ? 0 : 1;
}
