// The program's entry: reads the command line into the settings, checks it,
// opens the output file and runs exactly one operation.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "format/output_file.h"
#include "format/database.h"
#include "format/file.h"
#include "ops/operations.h"

#ifndef GLIMBER_VERSION
#define GLIMBER_VERSION "0"
#endif

namespace {

constexpr uint32_t kMaxTokenLength = 0xFFFF;
// A token file is refused by its size before it is read.
constexpr InputLimit kTokenInput{kMaxTokenLength, "\nERROR: Length of binary token file %s exceeds 64K"};

// The scan's position and its verdict, shared by the option setters.
struct Scanner {
    int argc;
    char** argv;
    int pos = 1;
    ScanResult result;

    const char* word() const { return argv[pos]; }
    // True when `n` more words follow the word at the scan position.
    bool has(int n) const { return argc - 1 - pos >= n; }
    const char* next() { return argv[++pos]; }
    uint32_t number() { return readNumber(next()); }
    bool reject() {
        result.kind = ScanResult::rejected;
        // Past the end of the line the last word stands in for the missing one.
        result.badWord = argv[pos < argc ? pos : argc - 1];
        return false;
    }
    bool stop(int status) {
        result.kind = ScanResult::stopped;
        result.status = status;
        return false;
    }
};

// What an option's setter works on.
struct Scan {
    Scanner& scan;
    BuildSettings& settings;
    RomImage& image;
    CommandLine& line;
    Diagnostics& diag;
    const char* option;  // the option's word
};

bool is(const char* word, const char* option) { return std::strcmp(word, option) == 0; }

// A 32-byte name field; a word that does not fit with its terminating zero is
// refused rather than cut, so that no image carries a name nobody typed.
bool setName(Scan& s, char (&field)[32]) {
    const char* name = s.scan.next();
    if (!setTextField(field, name)) {
        s.diag.report("\nERROR: %s name longer than 31 characters: %s", s.option, name);
        return s.scan.stop(1);
    }
    return true;
}

// An option with an optional value: a next word that does not begin with '-'
// is its value; otherwise the value is `absent` and nothing is consumed.
uint32_t optionalNumber(Scanner& scan, uint32_t absent) {
    if (scan.has(1) && scan.argv[scan.pos + 1][0] != '-') return scan.number();
    return absent;
}

bool parseOperation(Scan& s) {
    Scanner& scan = s.scan;
    CommandLine& line = s.line;
    ++scan.pos;
    if (scan.pos >= scan.argc || line.operation != Operation::none) return scan.reject();
    struct Form {
        const char* word;
        Operation operation;
        int words;
    };
    static constexpr Form kForms[] = {
        {"info", Operation::info, 1},   {"patch", Operation::patch, 1},   {"join", Operation::join, 3},
        {"split", Operation::split, 2}, {"create", Operation::create, 0}, {"break", Operation::breakUp, 1},
        {"size", Operation::size, 1},   {"map", Operation::map, 1},       {"verify", Operation::verify, 1},
        {"unpack", Operation::unpack, 1},
    };
    const Form* form = nullptr;
    for (const Form& f : kForms)
        if (is(scan.word(), f.word)) form = &f;
    if (!form) return scan.reject();
    line.operation = form->operation;
    if (form->words == 0) return true;
    ++scan.pos;
    if (!scan.has(form->words - 1)) return scan.reject();
    switch (form->operation) {
    case Operation::join:
        line.smallROM = scan.word();
        line.bigROM = scan.next();
        line.bigROMOffset = scan.number();
        return true;
    case Operation::split:
        line.romName = scan.word();
        line.bigROMOffset = scan.number();
        return true;
    default:
        line.romName = scan.word();
        if (int status = loadImage(s.settings, s.image, line.romName, s.diag)) return scan.stop(status);
        // size compares with a second image when a word that is not an
        // option follows the first.
        if (form->operation == Operation::size && scan.has(1) && scan.argv[scan.pos + 1][0] != '-')
            line.oldROM = scan.next();
        return true;
    }
}

// Gives the token the length of its data once the data is complete: the
// record's length field holds 16 bits, so longer data is refused rather than
// cut silently. `readStatus` is that of reading the data from a file.
bool takeLength(Scan& s, TokenEntry& entry, int readStatus, const char* what, const char* name) {
    if (entry.data.size() > kMaxTokenLength) {
        s.diag.report("\nERROR: Length of %s%s exceeds 64K", what, name);
        return s.scan.stop(1);
    }
    entry.length = uint16_t(entry.data.size());
    return readStatus == 0 || s.scan.stop(readStatus);
}

// A new token at the end of the table, its type read from the next word.
TokenEntry* newToken(Scan& s) {
    TokenTable& table = s.settings.tokenTable;
    if (table.full()) {
        s.diag.text("\nERROR: Too many tokens");
        s.scan.stop(1);
        return nullptr;
    }
    TokenEntry& entry = table.entries[size_t(table.tokenCount++)];
    if (int status = typeFromWord(s.scan.next(), entry.type, s.diag)) {
        s.scan.stop(status);
        return nullptr;
    }
    return &entry;
}

bool tokStr(Scan& s) {
    TokenEntry* entry = newToken(s);
    if (!entry) return false;
    const char* text = s.scan.next();
    entry->data.assign(text, text + std::strlen(text));
    return takeLength(s, *entry, 0, "-tokStr text", "");
}

bool tokHex(Scan& s) {
    TokenEntry* entry = newToken(s);
    if (!entry) return false;
    const char* hex = s.scan.next();
    entry->data.assign(std::strlen(hex) / 2, 0);
    if (parseHexString(hex, entry->data.data()) != 0) {
        s.diag.report("\nERROR: Invalid ROM token hex string: %s", hex);
        return s.scan.stop(1);
    }
    return takeLength(s, *entry, 0, "-tokHex data", "");
}

bool tokBin(Scan& s) {
    TokenEntry* entry = newToken(s);
    if (!entry) return false;
    entry->isPointer = true;
    const char* file = s.scan.next();
    return takeLength(s, *entry, readWholeFile(file, entry->data, s.diag, kTokenInput), "binary token file ", file);
}

bool tokVrs(Scan& s) {
    TokenEntry* entry = newToken(s);
    if (!entry) return false;
    entry->isPointer = true;
    const char* file = s.scan.next();
    FourCharCode resType = 0;
    if (int status = typeFromWord(s.scan.next(), resType, s.diag, "Resource type")) return s.scan.stop(status);
    const char* resID = s.scan.next();
    const int status = readResource(file, resType, uint16_t(readNumber(resID)), entry->data, s.diag);
    return takeLength(s, *entry, status, "resource ", resID);
}

// Removes every token of the type that stands in the table at this point of
// the line: those of earlier options and those of an image loaded before.
// A type that is not there is no error.
bool tokDel(Scan& s) {
    FourCharCode type = 0;
    if (int status = typeFromWord(s.scan.next(), type, s.diag)) return s.scan.stop(status);
    s.settings.tokenTable.remove(type);
    return true;
}

bool romDB(Scan& s) {
    if (s.settings.romDBNames.size() >= size_t(kMaxDatabases)) {
        s.diag.report("\nERROR: Max number of databases (%d) exceeded", kMaxDatabases);
        return s.scan.stop(1);
    }
    s.settings.romDBNames.push_back(s.scan.next());
    return true;
}

// The options: the word, the number of words that must follow it (checked
// before the setter runs), whether only -op create may come before it, and
// the setter, which reads its words from the scanner. A setter that returns
// false ends the scan with the verdict it left in the scanner.
struct Option {
    const char* word;
    int words;
    bool createOnly;
    bool (*set)(Scan&);
};

// Every value of -chRomTokens is stored as it is found, so a lone first
// value counts.
bool chRomTokens(Scan& s) {
    s.settings.cardHeader.readOnlyParmsOffset = s.scan.number();
    if (!s.scan.has(1)) return s.scan.reject();
    s.settings.tokenAreaMaxSize = s.scan.number();
    return true;
}

bool chVersionString(Scan& s) {
    char(&field)[32] = s.settings.cardHeader.romVersionString;
    const char* text = s.scan.next();
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, std::min(std::strlen(text), sizeof field));
    return true;
}

// clang-format off
constexpr Option kOptions[] = {
    {"-o",               1, false, [](Scan& s) { s.settings.outFile = s.scan.next(); return true; }},
    {"-noSpaces",        0, false, [](Scan& s) { s.settings.noSpaces = true; return true; }},
    {"-csv",             0, false, [](Scan& s) { s.settings.csv = true; return true; }},
    {"-noForceReadOnly", 0, false, [](Scan& s) { s.settings.noForceReadOnly = true; return true; }},
    {"-autoSize",        0, false, [](Scan& s) { s.settings.autoSize = true; return true; }},
    {"-copyPrevention",  0, false, [](Scan& s) { s.settings.copyPrevention = true; return true; }},
    {"-op",              0, false, parseOperation},
    {"-base",            1, false, [](Scan& s) { s.settings.cardBase = s.scan.number(); return true; }},
    {"-hdr",             1, false, [](Scan& s) { s.settings.cardHdrOffset = s.scan.number(); return true; }},
    {"-chRomTokens",     1, false, chRomTokens},
    {"-chBigRomOffset",  1, false, [](Scan& s) { s.settings.cardHeader.bigROMOffset = s.scan.number(); return true; }},
    {"-chName",          1, false, [](Scan& s) { return setName(s, s.settings.cardHeader.name); }},
    {"-chManuf",         1, false, [](Scan& s) { return setName(s, s.settings.cardHeader.manuf); }},
    {"-chVersion",       1, false, [](Scan& s) { s.settings.cardHeader.version = uint16_t(s.scan.number()); return true; }},
    {"-chFlags",         1, false, [](Scan& s) { s.settings.cardHeader.flags = uint16_t(s.scan.number()); return true; }},
    {"-chStack",         1, false, [](Scan& s) { s.settings.cardHeader.initStack = s.scan.number(); return true; }},
    {"-chChecksum",      0, false, [](Scan& s) { s.settings.cardHeader.checksumBytes = optionalNumber(s.scan, 0xFFFFFFFF); return true; }},
    {"-chReset0",        0, false, [](Scan& s) { s.settings.chReset0 = true; return true; }},
    {"-chZCrDate",       0, false, [](Scan& s) { s.settings.chZCrDate = true; return true; }},
    {"-chCrDate",        1, false, [](Scan& s) { s.settings.chCrDate = s.scan.number(); return true; }},
    {"-chCID",           0, false, [](Scan& s) { s.settings.cardHeader.companyID = optionalNumber(s.scan, 0); return true; }},
    {"-chHID",           0, false, [](Scan& s) { s.settings.cardHeader.halID = optionalNumber(s.scan, 0); return true; }},
    {"-chVersionString", 1, false, chVersionString},
    {"-chHdrVersion",    1, false, [](Scan& s) { s.settings.cardHeader.hdrVersion = uint16_t(s.scan.number()); return true; }},
    {"-romName",         1, false, [](Scan& s) { return setName(s, s.settings.storeHeader.name); }},
    {"-romBootDB",       1, true,  [](Scan& s) { s.settings.romBootDB = s.scan.next(); return true; }},
    {"-romHalDB",        1, true,  [](Scan& s) { s.settings.romHalDB = s.scan.next(); return true; }},
    {"-romVornHalDB",    1, true,  [](Scan& s) { s.settings.romVornHalDB = s.scan.next(); return true; }},
    {"-romWexaHal",      0, false, [](Scan& s) { s.settings.romWexaHal = true; return true; }},
    {"-romAtEnd",        0, false, [](Scan& s) { s.settings.romAtEnd = true; return true; }},
    {"-romDB",           1, true,  romDB},
    {"-romBlock",        2, false, [](Scan& s) { s.settings.romBlockOffset = s.scan.number(); s.settings.romBlockSize = s.scan.number(); return true; }},
    {"-romLanguage",     1, false, [](Scan& s) { s.settings.storeHeader.localeLanguage = uint16_t(s.scan.number()); return true; }},
    {"-romCountry",      1, false, [](Scan& s) { s.settings.storeHeader.localeCountry = uint16_t(s.scan.number()); return true; }},
    {"-ramBlock",        2, false, [](Scan& s) {
         s.settings.ramBlockOffset = s.scan.number();
         s.settings.ramBlockSize = s.scan.number();
         s.settings.cardHeader.numRAMBlocks = 1;
         return true; }},
    {"-tokStr",          2, false, tokStr},
    {"-tokHex",          2, false, tokHex},
    {"-tokBin",          2, false, tokBin},
    {"-tokVrs",          4, false, tokVrs},
    {"-tokDel",          1, false, tokDel},
};
// clang-format on

// One option at the scan position; false ends the scan with its verdict in
// `scan.result`. On true the position stands on the option's last word.
bool parseOption(Scan& s) {
    Scanner& scan = s.scan;
    const char* w = scan.word();
    if (is(w, "--help") || is(w, "-h")) {
        scan.result.kind = ScanResult::help;
        return false;
    }
    if (is(w, "--version")) {
        scan.result.kind = ScanResult::version;
        return false;
    }
    const Option* option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                        [&](const Option& o) { return is(w, o.word); });
    if (option == std::end(kOptions)) return scan.reject();
    if (option->createOnly && s.line.operation != Operation::create) {
        s.diag.report("\nERROR: %s is only valid with the -op create option", w);
        return scan.reject();
    }
    if (!scan.has(option->words)) return scan.reject();
    s.option = w;
    return option->set(s);
}

int checkCardHeaderAtFront(const BuildSettings& settings, Diagnostics& diag) {
    if (settings.romBlockOffset == settings.cardHdrOffset) return 0;
    diag.text(
        "\nERROR: This implementation of Glimber requires that the Card Header is at the front of the ROM, "
        "i.e. the -hdr value  must be the same as the -romBlock value");
    return 1;
}

}  // namespace

// The create command line of an unpacked image's rebuild.sh, read and
// checked as the front end reads and checks any command line.
int readCreateLine(std::vector<std::string>& words, BuildSettings& settings, Diagnostics& diag) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    static char program[] = "glimber";
    argv.push_back(program);
    for (std::string& word : words) argv.push_back(word.data());
    RomImage none;
    CommandLine line;
    const ScanResult scan = parseCommandLine(int(argv.size()), argv.data(), settings, none, line, diag);
    if (scan.kind == ScanResult::stopped) return scan.status;
    if (scan.kind != ScanResult::complete || line.operation != Operation::create) {
        diag.report("\nERROR: Bad Parameter: %s", scan.badWord ? scan.badWord : "-op");
        return 1;
    }
    return checkCardHeaderAtFront(settings, diag);
}

namespace {

// The run's messages, sent where they are wanted at the moment.
class RoutedDiagnostics : public Diagnostics {
public:
    RoutedDiagnostics(Diagnostics& to, Diagnostics* outputIsStdout) : to_(&to), outputIsStdout_(outputIsStdout) {}
    void text(std::string_view text) override { to_->text(text); }
    // From now on the messages go where they go when the output file is
    // standard output's, if they have such a place.
    void outputIsStdout() {
        if (outputIsStdout_) to_ = outputIsStdout_;
    }

private:
    Diagnostics* to_;
    Diagnostics* outputIsStdout_;
};

// True when `name` is the file that standard output writes to.
bool isStandardOutput(const char* name) {
    struct stat out, named;
    return fstat(STDOUT_FILENO, &out) == 0 && stat(name, &named) == 0 && out.st_dev == named.st_dev &&
           out.st_ino == named.st_ino;
}

// Runs the chosen operation after the checks; the result is the run's status.
int runOperation(BuildSettings& settings, RomImage& image, const CommandLine& line, RoutedDiagnostics& diag) {
    if (int status = checkCardHeaderAtFront(settings, diag)) return status;
    OutputFile out;
    const Operation op = line.operation;
    if (op == Operation::patch || op == Operation::join || op == Operation::create || op == Operation::map) {
        if (isStandardOutput(settings.outFile)) diag.outputIsStdout();
        if (int status = out.open(settings.outFile, diag)) return status;
    }

    int status = 0;
    switch (op) {
    case Operation::info:
        status = printInfo(settings, image, diag);
        break;
    case Operation::patch:
        status = out.finish(patchImage(settings, image, out.stream(), diag), diag);
        break;
    case Operation::split:
        status = splitImage(line.romName, line.bigROMOffset, settings.outFile, diag);
        break;
    case Operation::join:
        status = out.finish(
            joinImages(line.smallROM, line.bigROM, line.bigROMOffset, out.stream(), settings.outFile, diag), diag);
        break;
    case Operation::create:
        // A failed create ends without the closing line end.
        status = out.finish(createImageFile(settings, image, out.stream(), diag), diag);
        if (status) return status;
        break;
    case Operation::breakUp:
        status = breakImage(settings, image, diag);
        break;
    case Operation::size:
        // The table ends every line itself.
        return printSizes(settings, image, line.oldROM, diag);
    case Operation::map:
        status = out.finish(writeMap(settings, image, line.romName, out.stream(), diag), diag);
        break;
    case Operation::verify:
        status = verifyImage(image, line.romName, diag);
        break;
    case Operation::unpack:
        status = unpackImage(settings, image, readCreateLine, diag);
        break;
    case Operation::none:
        break;
    }
    diag.text("\n");
    return status;
}

int run(int argc, char** argv, BuildSettings& settings, RomImage& image, RoutedDiagnostics& diag) {
    CommandLine line;
    const ScanResult scan = parseCommandLine(argc, argv, settings, image, line, diag);
    switch (scan.kind) {
    case ScanResult::stopped:
        return scan.status;
    case ScanResult::rejected:
        printUsage(settings, scan.badWord, diag);
        return 1;
    case ScanResult::help:
        printUsage(settings, nullptr, diag);
        return 1;
    case ScanResult::version:
        diag.report("glimber %s\n", GLIMBER_VERSION);
        return 0;
    case ScanResult::complete:
        break;
    }
    if (line.operation == Operation::none) {
        printUsage(settings, nullptr, diag);
        return 1;
    }
    return runOperation(settings, image, line, diag);
}

}  // namespace

ScanResult parseCommandLine(int argc, char** argv, BuildSettings& settings, RomImage& image, CommandLine& line,
                            Diagnostics& diag) {
    Scanner scan{argc, argv, 1, {}};
    Scan s{scan, settings, image, line, diag, nullptr};
    while (scan.pos < argc) {
        if (!parseOption(s)) break;
        ++scan.pos;
    }
    return scan.result;
}

int runGlimber(int argc, char** argv, Diagnostics& to, Diagnostics* outputIsStdout) {
    BuildSettings settings;
    RomImage image;
    RoutedDiagnostics diag(to, outputIsStdout);
    const int status = run(argc, argv, settings, image, diag);
    image.release();
    if (status != 0) diag.report("\nExiting with error %d\n", status);
    return status;
}
