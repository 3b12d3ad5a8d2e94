// Unpack: an image taken apart into a directory of database files, token
// files and rebuild.sh, whose one create command line builds the image
// again. The rebuild is run in memory on the written files and compared with
// the image before the result is told.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "format/database_image.h"
#include "format/lists.h"
#include "format/reader.h"
#include "format/token_area.h"
#include "ops/operations.h"
#include "ops/unpack.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kScriptName = "rebuild.sh";
constexpr const char* kImageName = "image.bin";

// The directory unpack writes into: made when it is missing, taken when it
// is empty. Every file in it is created new, never over another file nor
// through a link, under a name that holds no path separator, so nothing is
// written anywhere else. Names are unique also where a file system does not
// tell upper from lower case.
class OutputDirectory {
public:
    int open(const char* path, Diagnostics& diag) {
        dir_ = path;
        std::error_code ec;
        fs::create_directories(dir_, ec);
        const fs::file_status status = fs::status(dir_, ec);
        if (ec || !fs::is_directory(status)) {
            if (fs::exists(status))
                diag.report("\nERROR: '%s' exists and is not a directory", path);
            else
                diag.report("\nERROR: Could not create directory '%s'", path);
            return 1;
        }
        if (!fs::is_empty(dir_, ec) || ec) {
            diag.report("\nERROR: Directory '%s' is not empty", path);
            return 1;
        }
        return 0;
    }

    // A name not given before in this directory: `wanted`, or with "-2",
    // "-3" ... in front of its extension. Each wanted name remembers the
    // number it got to, so many databases of one name cost no more than as
    // many names.
    std::string claim(const std::string& wanted) {
        const std::string key = folded(wanted);
        if (taken_.insert(key).second) return wanted;
        const size_t dot = wanted.rfind('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? wanted : wanted.substr(0, dot);
        const std::string extension = wanted.substr(stem.size());
        size_t& n = nextNumber_.try_emplace(key, 2).first->second;
        for (;;) {
            std::string name = stem + "-" + std::to_string(n++) + extension;
            if (taken_.insert(folded(name)).second) return name;
        }
    }

    std::string pathOf(const std::string& name) const { return (dir_ / fs::path(name)).string(); }

    // Creates the file `name`; null when it cannot be created.
    std::FILE* create(const std::string& name) const {
        if (name.find('/') != std::string::npos) return nullptr;
        return std::fopen(pathOf(name).c_str(), "wbx");
    }

    int writeFile(const std::string& name, const uint8_t* bytes, size_t length, Diagnostics& diag) const {
        std::FILE* file = create(name);
        bool written = file != nullptr && (length == 0 || std::fwrite(bytes, length, 1, file) == 1);
        if (file && std::fclose(file) != 0) written = false;
        if (!written) diag.report("\nERROR: while writing to output file '%s'", pathOf(name).c_str());
        return written ? 0 : 1;
    }

private:
    static std::string folded(std::string name) {
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }

    fs::path dir_;
    std::unordered_set<std::string> taken_;             // every name given, folded
    std::unordered_map<std::string, size_t> nextNumber_;  // by wanted name, folded
};

// Writes every database in import order, each file's attributes set so that
// the rebuild's import gives the image's bits; gives the file names.
int writeDatabases(const RebuildPlan& plan, const Rom& rom, bool noSpaces, OutputDirectory& dir,
                   std::vector<std::string>& names, Diagnostics& diag) {
    DatabaseImage database;
    for (size_t i = 0; i < plan.databases.size(); ++i) {
        const Database& facts = rom.databases[plan.databases[i].database];
        if (databaseFileImage(rom, facts, database, diag)) return 1;
        store16(&database.head[kDbAttributes], fileAttributes(plan, plan.databases[i].attributes));

        const std::string& name = names.emplace_back(dir.claim(databaseFileName(facts, noSpaces)));
        std::FILE* file = dir.create(name);
        if (file) diag.report("\nWriting out database: \"%s\"...", name.c_str());
        bool written = file != nullptr && writeDatabaseImage(file, rom.bytes, database);
        if (file && std::fclose(file) != 0) written = false;
        if (!written) {
            diag.report("\nERROR: while writing to output file '%s'", dir.pathOf(name).c_str());
            return 1;
        }
    }
    return 0;
}

// Writes the data of every token, in table order, as a file of its own.
int writeTokens(const RebuildPlan& plan, const Rom& rom, OutputDirectory& dir,
                std::vector<std::string>& names, Diagnostics& diag) {
    for (size_t i = 0; i < plan.tokens.size(); ++i) {
        char wanted[32];
        std::snprintf(wanted, sizeof wanted, "token%02u.bin", unsigned(i));
        const std::string& name = names.emplace_back(dir.claim(wanted));
        diag.report("\nWriting out token: \"%s\"...", name.c_str());
        const UnpackToken& token = plan.tokens[i];
        if (dir.writeFile(name, rom.bytes.data() + token.dataPos, token.length, diag)) return 1;
    }
    return 0;
}

// ---- The command line ---------------------------------------------------------

// One word of the create command line. A file word names a file in the
// directory; an option word starts a line of the script.
struct LineWord {
    std::string text;
    bool file = false;
    bool option = false;
};

class CreateLine {
public:
    std::vector<LineWord> words;

    CreateLine& option(const char* word) {
        words.push_back({word, false, true});
        return *this;
    }
    CreateLine& value(std::string word) {
        words.push_back({std::move(word), false, false});
        return *this;
    }
    CreateLine& file(std::string name) {
        words.push_back({std::move(name), true, false});
        return *this;
    }
    CreateLine& hex32(uint32_t v) { return format("0x%08lX", static_cast<unsigned long>(v)); }
    CreateLine& hex16(uint16_t v) { return format("0x%04lX", static_cast<unsigned long>(v)); }

private:
    CreateLine& format(const char* f, unsigned long v) {
        char text[16];
        std::snprintf(text, sizeof text, f, v);
        return value(text);
    }
};

// A token's type as a word: its four bytes, a zero byte (which no word can
// hold) replaced by "?".
std::string typeWord(FourCharCode type) {
    std::string word;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = char(type >> shift);
        word.push_back(c == 0 ? '?' : c);
    }
    return word;
}

void addToken(CreateLine& line, const UnpackToken& token, const Rom& rom, const std::string& file) {
    const uint8_t* data = rom.bytes.data() + token.dataPos;
    if (token.pointer) {
        line.option("-tokBin").value(typeWord(token.type)).file(file);
        return;
    }
    if (std::all_of(data, data + token.length, [](uint8_t b) { return b >= 0x20 && b < 0x7F; })) {
        line.option("-tokStr").value(typeWord(token.type)).value(std::string(data, data + token.length));
        return;
    }
    std::string hex;
    for (const uint8_t* p = data; p != data + token.length; ++p) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", unsigned(*p));
        hex += pair;
    }
    line.option("-tokHex").value(typeWord(token.type)).value(hex);
}

// Everything the image needs, stated: nothing is left to a default, and the
// sizes are given exactly (-autoSize only where nothing else gives the
// image's first header word).
CreateLine createLine(const RebuildPlan& plan, const Rom& rom, const std::vector<std::string>& databases,
                      const std::vector<std::string>& tokens) {
    const CardHeader& card = plan.card;
    const RomStoreHeader& store = plan.store;
    CreateLine line;
    line.option("-op").value("create");
    line.option("-base").hex32(plan.cardBase);
    line.option("-hdr").hex32(plan.cardHdrOffset);
    line.option("-romBlock").hex32(plan.cardHdrOffset).hex32(plan.romBlockSize);
    if (plan.autoSize) line.option("-autoSize");
    line.option("-chRomTokens").hex32(card.readOnlyParmsOffset).hex32(plan.tokenAreaMaxSize);
    if (plan.ramBlock) line.option("-ramBlock").hex32(plan.ramBlockOffset).hex32(plan.ramBlockSize);
    line.option("-chHdrVersion").hex16(card.hdrVersion);
    line.option("-chFlags").hex16(card.flags);
    line.option("-chName").value(textFieldWord(card.name, 31));
    line.option("-chManuf").value(textFieldWord(card.manuf, 31));
    line.option("-chVersion").hex16(card.version);
    line.option("-chStack").hex32(card.initStack);
    line.option("-chBigRomOffset").hex32(card.bigROMOffset);
    line.option("-chCID").hex32(card.companyID);
    line.option("-chHID").hex32(card.halID);
    line.option("-chVersionString").value(textFieldWord(card.romVersionString, 32));
    if (card.checksumBytes != 0) line.option("-chChecksum").hex32(card.checksumBytes);
    if (plan.chReset0) line.option("-chReset0");
    if (card.creationDate == 0)
        line.option("-chZCrDate");
    else
        line.option("-chCrDate").hex32(card.creationDate);
    line.option("-romName").value(textFieldWord(store.name, 31));
    line.option("-romLanguage").hex16(store.localeLanguage);
    line.option("-romCountry").hex16(store.localeCountry);
    if (plan.romAtEnd) line.option("-romAtEnd");
    if (plan.romWexaHal) line.option("-romWexaHal");
    if (plan.noForceReadOnly) line.option("-noForceReadOnly");
    if (plan.copyPrevention) line.option("-copyPrevention");
    static constexpr const char* kRoleOption[] = {"-romBootDB", "-romHalDB", "-romVornHalDB", "-romDB"};
    for (size_t i = 0; i < plan.databases.size(); ++i)
        line.option(kRoleOption[int(plan.databases[i].role)]).file(databases[i]);
    for (size_t i = 0; i < plan.tokens.size(); ++i) addToken(line, plan.tokens[i], rom, tokens[i]);
    line.option("-o").file(kImageName);
    return line;
}

// ---- The rebuild --------------------------------------------------------------

struct Verdict {
    std::string summary;               // the result line, without its line end
    std::vector<std::string> reasons;  // one line each
};

// Lines of the messages a failed rebuild reported.
void appendLines(std::vector<std::string>& lines, const std::string& text) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        if (end > start) lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The chunks of every database, from the reader's facts: its data, and the
// record lists that continue its entries behind the header. Every database
// was measured whole before its file was written, so each block is whole.
std::vector<DataOwner> dataOwners(const RebuildPlan& plan, const Rom& rom) {
    std::vector<DataOwner> owners;
    for (size_t i = 0; i < plan.databases.size(); ++i) {
        const Database& database = rom.databases[plan.databases[i].database];
        const auto own = [&](CardOffset dataID) {
            if (dataID != 0) owners.push_back({rom.block(dataID).data.pos, i, false});
        };
        own(database.appInfoID);
        own(database.sortInfoID);
        const DatabaseLists lists = databaseLists(rom, database);
        for (const ListView& list : lists.lists)
            for (const Entry& entry : list.entries) own(entry.dataID);
        for (const ListView& list : lists.lists)
            if (list.header != database.header.pos + kDatabaseHeaderSize) owners.push_back({list.header, i, true});
    }
    return owners;
}

// A database whose entries continue in further record lists: a rebuild
// writes them in one list behind the header.
void noteMoreLists(const std::vector<DataOwner>& owners, const std::vector<std::string>& databases,
                   std::vector<std::string>& reasons) {
    std::vector<size_t> lists(databases.size(), 1);
    for (const DataOwner& owner : owners) lists[owner.database] += owner.list;
    for (size_t i = 0; i < databases.size(); ++i)
        if (lists[i] > 1)
            reasons.push_back(databases[i] + " has its entries in " + std::to_string(lists[i]) +
                              " record lists; a rebuild writes one");
}

// Builds the image from the written files exactly as rebuild.sh does, from
// its directory, and compares it with the image.
Verdict verifyRebuild(const RebuildPlan& plan, const Rom& rom, const CreateLine& line, const OutputDirectory& dir,
                      const std::vector<std::string>& databases, CreateLineReader readCreateLine) {
    std::vector<std::string> words;
    words.reserve(line.words.size());
    for (const LineWord& w : line.words) words.push_back(w.file ? dir.pathOf(w.text) : w.text);

    CollectedDiagnostics messages;
    BuildSettings settings;
    RomImage rebuilt;
    int status = readCreateLine(words, settings, messages);
    if (status == 0) status = buildImage(settings, rebuilt, messages);

    Verdict verdict;
    if (status != 0) {
        verdict.summary = "rebuild differs: its create command line fails";
        verdict.reasons = plan.notes;
        appendLines(verdict.reasons, messages.collected);
        return verdict;
    }
    const std::span<const uint8_t> rebuiltBytes(rebuilt.data.data(), rebuilt.data.size());
    const Comparison comparison = compareImages(rom.bytes, rebuiltBytes);
    if (comparison.differing == 0) {
        verdict.summary = "rebuild is identical";
        return verdict;
    }
    char summary[96];
    std::snprintf(summary, sizeof summary, "rebuild differs in %llu bytes, first at 0x%08lX",
                  static_cast<unsigned long long>(comparison.differing),
                  static_cast<unsigned long>(comparison.first));
    verdict.summary = summary;
    verdict.reasons = plan.notes;
    const std::vector<DataOwner> owners = dataOwners(plan, rom);
    noteMoreLists(owners, databases, verdict.reasons);
    // The heap's chunk table, which only names the place of a difference, is
    // read only when there is one.
    ReadScope scope;
    scope.romBlockOffset = rom.romBlockOffset;
    const Rom withChunks = readRom(rom.bytes, scope);
    for (const std::string& place : differingPlaces(withChunks, plan, databases, owners, rebuiltBytes))
        verdict.reasons.push_back("bytes differ in " + place);
    return verdict;
}

// ---- The script ---------------------------------------------------------------

// A word in single quotes, which keep every byte but the quote itself as it
// is; a quote is closed, escaped and reopened.
std::string quoted(const std::string& word) {
    std::string out = "'";
    for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A comment line's text: a control character would end it or hide it.
std::string commentText(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

std::string scriptText(const RebuildPlan& plan, const CreateLine& line, const Verdict& verdict) {
    std::string s =
        "#!/bin/sh\n"
        "# Rebuilds the ROM image that glimber -op unpack took apart into this\n"
        "# directory, as image.bin beside this script. Change the files or the\n"
        "# options below and run it again. GLIMBER names the glimber program; by\n"
        "# default it is the one on PATH.\n"
        "#\n"
        "# The databases stand in import order. Each token has its data in\n"
        "# tokenNN.bin, NN its place in the table; an inline token (-tokStr,\n"
        "# -tokHex) carries the same bytes on its line, and only a pointer token\n"
        "# (-tokBin) reads its file.\n"
        "#\n"
        "# To make room for larger or more databases: the line below gives the ROM\n"
        "# block and the token area their exact sizes, so that more bytes fail with\n"
        "# \"No more space in ROM heap!\". Either add -autoSize and raise the size of\n"
        "# -romBlock to a limit, 0x00200000 say: the block then comes out as large\n"
        "# as its contents need, the token area sized to its tokens at its end.\n"
        "# Or keep the layout exact: add the same amount to the size of -romBlock\n"
        "# and to the offset of -chRomTokens (when its size is not 0), so that the\n"
        "# token area stays at the end of the larger block.\n"
        "#\n";
    for (const std::string& remark : plan.remarks) s += "# " + commentText(remark) + "\n";
    if (!plan.remarks.empty()) s += "#\n";
    s += "# " + commentText(verdict.summary) + "\n";
    for (const std::string& reason : verdict.reasons) s += "#   " + commentText(reason) + "\n";
    s += "\n"
         "case ${GLIMBER-} in /* | '') ;; */*) GLIMBER=$PWD/$GLIMBER ;; esac\n"
         "case $0 in */*) cd -- \"${0%/*}/\" || exit 1 ;; esac\n"
         "exec \"${GLIMBER:-glimber}\"";
    for (const LineWord& w : line.words) s += (w.option ? " \\\n    " : " ") + quoted(w.text);
    return s + "\n";
}

// Whoever may read the script may run it.
void makeExecutable(const std::string& path) {
    using fs::perms;
    std::error_code ec;
    const perms mode = fs::status(path, ec).permissions();
    if (ec) return;
    perms exec = perms::none;
    if ((mode & perms::owner_read) != perms::none) exec |= perms::owner_exec;
    if ((mode & perms::group_read) != perms::none) exec |= perms::group_exec;
    if ((mode & perms::others_read) != perms::none) exec |= perms::others_exec;
    fs::permissions(path, exec, fs::perm_options::add, ec);
}

int unpack(const Rom& rom, const UnpackOptions& options, CreateLineReader readCreateLine, Diagnostics& diag) {
    if (rom.bytes.empty()) {
        diag.text("\nERROR: No image specified to unpack");
        return 1;
    }
    // The image is read before the directory is made, so an image whose
    // databases cannot be found leaves no directory behind.
    RebuildPlan plan;
    if (planRebuild(rom, plan, diag)) return 1;
    OutputDirectory dir;
    if (dir.open(options.outDir, diag)) return 1;
    dir.claim(kScriptName);
    dir.claim(kImageName);

    std::vector<std::string> databases, tokens;
    if (writeDatabases(plan, rom, options.noSpaces, dir, databases, diag)) return 1;
    if (writeTokens(plan, rom, dir, tokens, diag)) return 1;
    const CreateLine line = createLine(plan, rom, databases, tokens);
    const Verdict verdict = verifyRebuild(plan, rom, line, dir, databases, readCreateLine);

    diag.report("\nWriting out script: \"%s\"...", kScriptName);
    const std::string script = scriptText(plan, line, verdict);
    if (dir.writeFile(kScriptName, reinterpret_cast<const uint8_t*>(script.data()), script.size(), diag)) return 1;
    makeExecutable(dir.pathOf(kScriptName));

    diag.text("\n");
    diag.text(verdict.summary);
    for (const std::string& reason : verdict.reasons) {
        diag.text("\n  ");
        diag.text(reason);
    }
    return 0;
}

}  // namespace

int unpackImage(const Rom& rom, const UnpackOptions& options, CreateLineReader readCreateLine, Diagnostics& diag) {
    const int status = unpack(rom, options, readCreateLine, diag);
    if (status != 0) diag.report("\nERROR: %ld while performing unpack operation", long(status));
    return status;
}
