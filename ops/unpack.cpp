// Unpack: an image taken apart into a directory of database files, token
// files and rebuild.sh, whose one create command line builds the image
// again. The rebuild is run in memory on the written files and compared with
// the image before the result is told.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <unordered_map>
#include <unordered_set>

#include "format/database_image.h"
#include "format/lists.h"
#include "format/output_file.h"
#include "format/reader.h"
#include "format/text.h"
#include "format/token_area.h"
#include "ops/operations.h"
#include "ops/unpack.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kScriptName = "rebuild.sh";
constexpr const char* kImageName = "image.bin";

// The directory unpack writes into. Its parent is opened once and every
// step after is taken relative to it, so a path changed meanwhile cannot
// redirect a file. The result is built in a hidden sibling directory,
// `.glimber-XXXXXXXX.d`, which takes the target's name (absent, or an empty
// directory) only once everything is written and checked: a failed run
// removes it, and only a killed run can leave it. Every file in it is new,
// under a name that holds no path separator. Names are unique also where a
// file system does not tell upper from lower case.
class OutputDirectory {
public:
    OutputDirectory() = default;
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;
    ~OutputDirectory() { discard(); }

    int open(const char* path, Diagnostics& diag) {
        dir_ = path;
        if (openParent(diag)) return 1;
        if (checkTarget(diag)) return 1;
        return makeHidden(diag);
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

    // The name the file will have once the directory takes its name.
    std::string pathOf(const std::string& name) const { return (dir_ / fs::path(name)).string(); }
    // A path that reads the file where it is now, through the held directory.
    std::string readablePath(const std::string& name) const { return readPrefix_ + name; }
    // Messages name files by their final path, never by the hidden one.
    std::string shownText(std::string text) const {
        const std::string shown = pathOf("");
        for (size_t at = text.find(readPrefix_); at != std::string::npos;
             at = text.find(readPrefix_, at + shown.size()))
            text.replace(at, readPrefix_.size(), shown);
        return text;
    }

    int create(const std::string& name, OutputFile& file, Diagnostics& diag) {
        if (name.find('/') != std::string::npos) {
            diag.report("\nERROR: Could not create output file '%s'", escapedText(pathOf(name)).c_str());
            return 1;
        }
        created_.push_back(name);
        return file.openIn(hidden_, name, pathOf(name), diag);
    }

    int writeFile(const std::string& name, const uint8_t* bytes, size_t length, Diagnostics& diag,
                  bool executable = false) {
        OutputFile file;
        if (create(name, file, diag)) return 1;
        bool written = length == 0 || std::fwrite(bytes, length, 1, file.stream()) == 1;
        if (written && executable) written = makeExecutable(fileno(file.stream()));
        if (!written) {
            const int errnum = errno;
            diag.report("\nERROR: while writing to output file '%s'", escapedText(pathOf(name)).c_str());
            diag.reason(errnum);
        }
        return file.finish(written ? 0 : 1, diag);
    }

    // Gives the finished directory the target's name.
    int commit(Diagnostics& diag) {
        if (fsync(hidden_) != 0 && errno != EINVAL) return couldNotCreate(diag, errno);
        if (renameat(parent_, hiddenName_.c_str(), parent_, base_.c_str()) != 0) {
            if (errno == ENOTEMPTY || errno == EEXIST) return notEmpty(diag);
            return couldNotCreate(diag, errno);
        }
        hiddenName_.clear();
        fsync(parent_);
        return 0;
    }

private:
    int couldNotCreate(Diagnostics& diag, int errnum) const {
        diag.report("\nERROR: Could not create directory '%s'", escapedText(dir_.string()).c_str());
        diag.reason(errnum);
        return 1;
    }
    int notEmpty(Diagnostics& diag) const {
        diag.report("\nERROR: Directory '%s' is not empty", escapedText(dir_.string()).c_str());
        return 1;
    }

    // Makes the directories above the target that are missing, then holds
    // the one that will hold it.
    int openParent(Diagnostics& diag) {
        const fs::path target = dir_.lexically_normal();
        base_ = target.has_filename() ? target.filename().string() : target.parent_path().filename().string();
        fs::path parent = target.has_filename() ? target.parent_path() : target.parent_path().parent_path();
        if (base_.empty() || base_ == "." || base_ == "..") return couldNotCreate(diag, EINVAL);
        if (parent.empty()) parent = ".";
        std::error_code ec;
        fs::create_directories(parent, ec);
        parent_ = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        return parent_ < 0 ? couldNotCreate(diag, errno) : 0;
    }

    // The target must be absent or an empty directory.
    int checkTarget(Diagnostics& diag) const {
        struct stat status;
        if (fstatat(parent_, base_.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? 0 : couldNotCreate(diag, errno);
        if (!S_ISDIR(status.st_mode)) {
            diag.report("\nERROR: '%s' exists and is not a directory", escapedText(dir_.string()).c_str());
            return 1;
        }
        const int fd = openat(parent_, base_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* listing = fd < 0 ? nullptr : fdopendir(fd);
        if (!listing) {
            const int errnum = errno;
            if (fd >= 0) ::close(fd);
            return couldNotCreate(diag, errnum);
        }
        bool empty = true;
        while (const dirent* entry = readdir(listing))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
        closedir(listing);
        return empty ? 0 : notEmpty(diag);
    }

    int makeHidden(Diagnostics& diag) {
        for (int attempt = 0; attempt < 100 && hidden_ < 0; ++attempt) {
            char name[32];
            std::snprintf(name, sizeof name, ".glimber-%08x.d", unsigned(std::random_device()()) & 0xFFFFFFFFu);
            if (mkdirat(parent_, name, 0777) != 0) {
                if (errno == EEXIST) continue;
                return couldNotCreate(diag, errno);
            }
            hiddenName_ = name;
            hidden_ = openat(parent_, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (hidden_ < 0) return couldNotCreate(diag, errno);
        }
        if (hidden_ < 0) return couldNotCreate(diag, EEXIST);
        readPrefix_ = "/proc/self/fd/" + std::to_string(hidden_) + "/";
        if (faccessat(AT_FDCWD, readPrefix_.c_str(), X_OK, 0) != 0)
            readPrefix_ = (fs::path(dir_).lexically_normal().parent_path() / hiddenName_).string() + "/";
        return 0;
    }

    // Whoever may read the script may run it.
    static bool makeExecutable(int fd) {
        struct stat status;
        if (fstat(fd, &status) != 0) return false;
        const mode_t read = status.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
        return fchmod(fd, (status.st_mode & 07777) | (read >> 2)) == 0;
    }

    // A directory that never took the target's name goes with all it holds.
    void discard() {
        if (hidden_ >= 0 && !hiddenName_.empty()) {
            for (const std::string& name : created_) unlinkat(hidden_, name.c_str(), 0);
            unlinkat(parent_, hiddenName_.c_str(), AT_REMOVEDIR);
        }
        if (hidden_ >= 0) ::close(hidden_);
        if (parent_ >= 0) ::close(parent_);
        hidden_ = parent_ = -1;
    }

    static std::string folded(std::string name) {
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        return name;
    }

    fs::path dir_;
    std::string base_;                // the target's last component
    int parent_ = -1;                 // the directory that holds the target
    int hidden_ = -1;                 // the hidden directory the files are written into
    std::string hiddenName_;          // its name in `parent_`, until it takes the target's
    std::string readPrefix_;          // reads a file of the hidden directory by name
    std::vector<std::string> created_;
    std::unordered_set<std::string> taken_;             // every name given, folded
    std::unordered_map<std::string, size_t> nextNumber_;  // by wanted name, folded
};

// Writes every database in import order, each file's attributes set so that
// the rebuild's import gives the image's bits; gives the file names.
int writeDatabases(const RebuildPlan& plan, const Rom& rom, bool noSpaces, OutputDirectory& dir,
                   std::vector<std::string>& names, std::vector<UnpackedFile>& files, Diagnostics& diag) {
    DatabaseImage database;
    for (size_t i = 0; i < plan.databases.size(); ++i) {
        const Database& facts = rom.databases[plan.databases[i].database];
        if (databaseFileImage(rom, facts, database, diag)) return 1;
        store16(&database.head[kDbAttributes], fileAttributes(plan, plan.databases[i].attributes));

        const std::string& name = names.emplace_back(dir.claim(databaseFileName(facts, noSpaces)));
        OutputFile file;
        if (dir.create(name, file, diag)) return 1;
        diag.report("\nWriting out database: \"%s\"...", escapedText(name).c_str());
        int status = 0;
        if (!writeDatabaseImage(file.stream(), rom.bytes, database)) {
            const int errnum = errno;
            diag.report("\nERROR: while writing to output file '%s'", escapedText(dir.pathOf(name)).c_str());
            diag.reason(errnum);
            status = 1;
        }
        if (file.finish(status, diag)) return 1;
        uint64_t bytes = database.head.size();
        for (const DatabaseImage::Block& block : database.blocks) bytes += block.length;
        files.push_back({UnpackedFile::database, name, bytes, i});
    }
    return 0;
}

// Writes the data of every token, in table order, as a file of its own.
int writeTokens(const RebuildPlan& plan, const Rom& rom, OutputDirectory& dir,
                std::vector<std::string>& names, std::vector<UnpackedFile>& files, Diagnostics& diag) {
    for (size_t i = 0; i < plan.tokens.size(); ++i) {
        char wanted[32];
        std::snprintf(wanted, sizeof wanted, "token%02u.bin", unsigned(i));
        const std::string& name = names.emplace_back(dir.claim(wanted));
        diag.report("\nWriting out token: \"%s\"...", escapedText(name).c_str());
        const UnpackToken& token = plan.tokens[i];
        if (dir.writeFile(name, rom.bytes.data() + token.dataPos, token.length, diag)) return 1;
        files.push_back({UnpackedFile::token, name, token.length, i});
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
RebuildVerdict verifyRebuild(const RebuildPlan& plan, const Rom& rom, const CreateLine& line, const OutputDirectory& dir,
                      const std::vector<std::string>& databases, CreateLineReader readCreateLine) {
    std::vector<std::string> words;
    words.reserve(line.words.size());
    for (const LineWord& w : line.words) words.push_back(w.file ? dir.readablePath(w.text) : w.text);

    CollectedDiagnostics messages;
    BuildRequest request;
    RomImage rebuilt;
    int status = readCreateLine(words, request, messages);
    if (status == 0) status = buildImage(request, rebuilt, messages);

    RebuildVerdict verdict;
    if (status != 0) {
        verdict.lineFails = true;
        verdict.summary = "rebuild differs: its create command line fails";
        verdict.reasons = plan.notes;
        appendLines(verdict.reasons, dir.shownText(messages.collected));
        return verdict;
    }
    const std::span<const uint8_t> rebuiltBytes(rebuilt.data.data(), rebuilt.data.size());
    const Comparison comparison = compareImages(rom.bytes, rebuiltBytes);
    verdict.comparison = comparison;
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

std::string scriptText(const RebuildPlan& plan, const CreateLine& line, const RebuildVerdict& verdict) {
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

int unpack(const Rom& rom, const UnpackOptions& options, CreateLineReader readCreateLine, Unpacked& out,
           Diagnostics& diag) {
    if (rom.bytes.empty()) {
        diag.text("\nERROR: No image specified to unpack");
        return 1;
    }
    // The image is read before the directory is made, so an image whose
    // databases cannot be found leaves no directory behind.
    RebuildPlan& plan = out.plan;
    if (planRebuild(rom, plan, diag)) return 1;
    OutputDirectory dir;
    if (dir.open(options.outDir, diag)) return 1;
    dir.claim(kScriptName);
    dir.claim(kImageName);

    std::vector<std::string> databases, tokens;
    if (writeDatabases(plan, rom, options.noSpaces, dir, databases, out.files, diag)) return 1;
    if (writeTokens(plan, rom, dir, tokens, out.files, diag)) return 1;
    const CreateLine line = createLine(plan, rom, databases, tokens);
    for (const LineWord& w : line.words) out.createLine.push_back(w.text);
    out.verdict = verifyRebuild(plan, rom, line, dir, databases, readCreateLine);

    diag.report("\nWriting out script: \"%s\"...", kScriptName);
    const std::string script = scriptText(plan, line, out.verdict);
    if (dir.writeFile(kScriptName, reinterpret_cast<const uint8_t*>(script.data()), script.size(), diag, true))
        return 1;
    out.files.push_back({UnpackedFile::script, kScriptName, script.size(), 0});
    return dir.commit(diag);
}

}  // namespace

int unpackInto(const Rom& rom, const UnpackOptions& options, CreateLineReader readCreateLine, Unpacked& out,
               Diagnostics& diag) {
    const int status = unpack(rom, options, readCreateLine, out, diag);
    if (status != 0) diag.report("\nERROR: %ld while performing unpack operation", long(status));
    return status;
}

int unpackImage(const Rom& rom, const UnpackOptions& options, CreateLineReader readCreateLine, Diagnostics& diag) {
    Unpacked unpacked;
    if (int status = unpackInto(rom, options, readCreateLine, unpacked, diag)) return status;
    diag.text("\n");
    diag.text(escapedText(unpacked.verdict.summary));
    for (const std::string& reason : unpacked.verdict.reasons) {
        diag.text("\n  ");
        diag.text(escapedText(reason));
    }
    return 0;
}
