// The unpack report as a JSON document: the directory, every file written
// with its kind, size and what it holds, the words of rebuild.sh's command
// line, and how the rebuild compares.
#include <string>

#include <nlohmann/json.hpp>

#include "ops/operations.h"
#include "ops/unpack.h"

namespace {

std::span<const uint8_t> asBytes(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

const char* roleOption(DatabaseRole role) {
    switch (role) {
    case DatabaseRole::romBootDB: return "-romBootDB";
    case DatabaseRole::romHalDB: return "-romHalDB";
    case DatabaseRole::romVornHalDB: return "-romVornHalDB";
    case DatabaseRole::romDB: return "-romDB";
    }
    return "-romDB";
}

// A file and what it holds: a database by its name and the option the
// rebuild imports it with, a token by its type and kind.
Document fileOf(const Rom& rom, const Unpacked& unpacked, const UnpackedFile& file) {
    static constexpr const char* kKinds[] = {"database", "token", "script"};
    Document out = Document::object();
    putText(out, "name", file.name);
    out["kind"] = kKinds[file.kind];
    out["bytes"] = file.bytes;
    if (file.kind == UnpackedFile::database) {
        const UnpackDatabase& database = unpacked.plan.databases[file.item];
        putText(out, "database", rom.databases[database.database].name);
        out["option"] = roleOption(database.role);
    } else if (file.kind == UnpackedFile::token) {
        const UnpackToken& token = unpacked.plan.tokens[file.item];
        putCode(out, "type", token.type);
        out["tokenKind"] = token.pointer ? "pointer" : "inline";
    }
    return out;
}

Document rebuildOf(const Rom& rom, const RebuildVerdict& verdict) {
    Document out = Document::object();
    out["identical"] = verdict.identical();
    out["summary"] = verdict.summary;
    out["createLineFails"] = verdict.lineFails;
    if (!verdict.lineFails && !verdict.identical()) {
        out["differingBytes"] = verdict.comparison.differing;
        const uint32_t first = verdict.comparison.first;
        out["firstDifference"] = {{"offset", uint32_t(rom.romBlockOffset + first)}, {"fileOffset", first}};
    }
    // A reason may quote a database's name: its bytes are decoded like any
    // text of the image.
    Document& reasons = out["reasons"] = Document::array();
    for (const std::string& reason : verdict.reasons) reasons.push_back(latin1(asBytes(reason)));
    return out;
}

}  // namespace

int unpackDocument(const Rom& rom, const UnpackOptions& options, CreateLineReader readCreateLine, const char* path,
                   Document& document, Diagnostics& diag) {
    Unpacked unpacked;
    if (int status = unpackInto(rom, options, readCreateLine, unpacked, diag)) return status;
    Document out = newDocument("unpack");
    putText(out, "image", std::string_view(path));
    putText(out, "directory", std::string_view(options.outDir));
    Document& files = out["files"] = Document::array();
    for (const UnpackedFile& file : unpacked.files) files.push_back(fileOf(rom, unpacked, file));
    Document& words = out["createLine"] = Document::array();
    for (const std::string& word : unpacked.createLine) words.push_back(latin1(asBytes(word)));
    out["rebuild"] = rebuildOf(rom, unpacked.verdict);
    document = std::move(out);
    return 0;
}
