// The program's entry: reads the command line into the settings, checks it,
// opens the output file and runs exactly one operation.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "build/build.h"
#include "cli/cli.h"
#include "cli/output_file.h"
#include "inspect/inspect.h"
#include "output/output.h"
#include "store/store.h"
#include "tools/tools.h"

uint32_t readNumber(const char* word) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(word);
    while (std::isspace(*p)) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    // Only a digit may follow the sign, as in strtoul; the library routine is
    // handed the unsigned rest so that its wider type cannot change the result.
    if (!std::isdigit(*p)) return 0;
    errno = 0;
    const unsigned long long magnitude = std::strtoull(reinterpret_cast<const char*>(p), nullptr, 0);
    if (errno == ERANGE || magnitude > 0xFFFFFFFFull) return 0xFFFFFFFF;
    const uint32_t value = uint32_t(magnitude);
    return negative ? uint32_t(0u - value) : value;
}

namespace {

constexpr uint32_t kMaxTokenLength = 0xFFFF;

// The scan's position and its verdict, shared by the option handlers.
struct Scanner {
    int argc;
    char** argv;
    int pos = 1;
    ScanResult result;

    const char* word() const { return argv[pos]; }
    // True when `n` more words follow the word at the scan position.
    bool has(int n) const { return argc - 1 - pos >= n; }
    const char* next() { return argv[++pos]; }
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

bool is(const char* word, const char* option) { return std::strcmp(word, option) == 0; }

// A 32-byte name field; a word that does not fit with its terminating zero is
// refused rather than cut, so that no image carries a name nobody typed.
bool setName(Scanner& scan, const char* option, char (&field)[32]) {
    if (!scan.has(1)) return scan.reject();
    const char* name = scan.next();
    if (!setTextField(field, name)) {
        std::printf("\nERROR: %s name longer than 31 characters: %s", option, name);
        return scan.stop(1);
    }
    return true;
}

// An option with an optional value: a next word that does not begin with '-'
// is its value; otherwise the value is `absent` and nothing is consumed.
uint32_t optionalNumber(Scanner& scan, uint32_t absent) {
    if (scan.has(1) && scan.argv[scan.pos + 1][0] != '-') return readNumber(scan.next());
    return absent;
}

// The create-only options test the operation before their word.
bool createOnly(Scanner& scan, const CommandLine& line, const char* option) {
    if (line.operation == Operation::create) return true;
    std::printf("\nERROR: %s is only valid with the -op create option", option);
    return scan.reject();
}

bool parseOperation(Scanner& scan, BuildSettings& settings, RomImage& image, CommandLine& line) {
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
        line.bigROMOffset = readNumber(scan.next());
        return true;
    case Operation::split:
        line.romName = scan.word();
        line.bigROMOffset = readNumber(scan.next());
        return true;
    default:
        line.romName = scan.word();
        if (int status = loadImage(settings, image, line.romName)) return scan.stop(status);
        return true;
    }
}

// Gives the token the length of its data once the data is complete: the
// record's length field holds 16 bits, so longer data is refused rather than
// cut silently. `readStatus` is that of reading the data from a file.
bool takeLength(Scanner& scan, TokenEntry& entry, int readStatus, const char* what, const char* name) {
    if (entry.data.size() > kMaxTokenLength) {
        std::printf("\nERROR: Length of %s%s exceeds 64K", what, name);
        return scan.stop(1);
    }
    entry.length = uint16_t(entry.data.size());
    return readStatus == 0 || scan.stop(readStatus);
}

bool parseToken(Scanner& scan, BuildSettings& settings, const char* option, int words) {
    if (!scan.has(words)) return scan.reject();
    TokenTable& table = settings.tokenTable;
    if (table.full()) {
        std::printf("\nERROR: Too many tokens");
        return scan.stop(1);
    }
    TokenEntry& entry = table.entries[size_t(table.tokenCount++)];
    if (int status = typeFromWord(scan.next(), entry.type)) return scan.stop(status);

    if (is(option, "-tokStr")) {
        const char* text = scan.next();
        entry.data.assign(text, text + std::strlen(text));
        return takeLength(scan, entry, 0, "-tokStr text", "");
    }
    if (is(option, "-tokHex")) {
        const char* hex = scan.next();
        entry.data.assign(std::strlen(hex) / 2, 0);
        if (parseHexString(hex, entry.data.data()) != 0) {
            std::printf("\nERROR: Invalid ROM token hex string: %s", hex);
            return scan.stop(1);
        }
        return takeLength(scan, entry, 0, "-tokHex data", "");
    }
    entry.isPointer = true;
    const char* file = scan.next();
    if (is(option, "-tokBin")) return takeLength(scan, entry, readWholeFile(file, entry.data), "binary token file ", file);
    // -tokVrs
    FourCharCode resType = 0;
    if (int status = typeFromWord(scan.next(), resType)) return scan.stop(status);
    const char* resID = scan.next();
    const int status = readResource(file, resType, uint16_t(readNumber(resID)), entry.data);
    return takeLength(scan, entry, status, "resource ", resID);
}

// One option at the scan position; false ends the scan with its verdict in
// `scan.result`. On true the position stands on the option's last word.
bool parseOption(Scanner& scan, BuildSettings& settings, RomImage& image, CommandLine& line) {
    CardHeader& card = settings.cardHeader;
    RomStoreHeader& store = settings.storeHeader;
    const char* w = scan.word();

    if (is(w, "--help") || is(w, "-h")) {
        scan.result.kind = ScanResult::help;
        return false;
    }
    if (is(w, "-o")) {
        if (!scan.has(1)) return scan.reject();
        settings.outFile = scan.next();
    } else if (is(w, "-noSpaces")) {
        settings.noSpaces = true;
    } else if (is(w, "-noForceReadOnly")) {
        settings.noForceReadOnly = true;
    } else if (is(w, "-autoSize")) {
        settings.autoSize = true;
    } else if (is(w, "-copyPrevention")) {
        settings.copyPrevention = true;
    } else if (is(w, "-op")) {
        return parseOperation(scan, settings, image, line);
    } else if (is(w, "-base")) {
        if (!scan.has(1)) return scan.reject();
        settings.cardBase = readNumber(scan.next());
    } else if (is(w, "-hdr")) {
        if (!scan.has(1)) return scan.reject();
        settings.cardHdrOffset = readNumber(scan.next());
    } else if (is(w, "-chRomTokens")) {
        // Each value is stored as it is found, so a lone first value counts.
        if (!scan.has(1)) return scan.reject();
        card.readOnlyParmsOffset = readNumber(scan.next());
        if (!scan.has(1)) return scan.reject();
        settings.tokenAreaMaxSize = readNumber(scan.next());
    } else if (is(w, "-chBigRomOffset")) {
        if (!scan.has(1)) return scan.reject();
        card.bigROMOffset = readNumber(scan.next());
    } else if (is(w, "-chName")) {
        return setName(scan, w, card.name);
    } else if (is(w, "-chManuf")) {
        return setName(scan, w, card.manuf);
    } else if (is(w, "-chVersion")) {
        if (!scan.has(1)) return scan.reject();
        card.version = uint16_t(readNumber(scan.next()));
    } else if (is(w, "-chFlags")) {
        if (!scan.has(1)) return scan.reject();
        card.flags = uint16_t(readNumber(scan.next()));
    } else if (is(w, "-chStack")) {
        if (!scan.has(1)) return scan.reject();
        card.initStack = readNumber(scan.next());
    } else if (is(w, "-chChecksum")) {
        card.checksumBytes = optionalNumber(scan, 0xFFFFFFFF);
    } else if (is(w, "-chReset0")) {
        settings.chReset0 = true;
    } else if (is(w, "-chZCrDate")) {
        settings.chZCrDate = true;
    } else if (is(w, "-chCID")) {
        card.companyID = optionalNumber(scan, 0);
    } else if (is(w, "-chHID")) {
        card.halID = optionalNumber(scan, 0);
    } else if (is(w, "-chVersionString")) {
        if (!scan.has(1)) return scan.reject();
        const char* text = scan.next();
        std::memset(card.romVersionString, 0, sizeof card.romVersionString);
        std::memcpy(card.romVersionString, text, std::min(std::strlen(text), sizeof card.romVersionString));
    } else if (is(w, "-chHdrVersion")) {
        if (!scan.has(1)) return scan.reject();
        card.hdrVersion = uint16_t(readNumber(scan.next()));
    } else if (is(w, "-romName")) {
        return setName(scan, w, store.name);
    } else if (is(w, "-romBootDB") || is(w, "-romHalDB") || is(w, "-romVornHalDB")) {
        if (!createOnly(scan, line, w)) return false;
        if (!scan.has(1)) return scan.reject();
        const char*& file = is(w, "-romBootDB")  ? settings.romBootDB
                            : is(w, "-romHalDB") ? settings.romHalDB
                                                 : settings.romVornHalDB;
        file = scan.next();
    } else if (is(w, "-romWexaHal")) {
        settings.romWexaHal = true;
    } else if (is(w, "-romAtEnd")) {
        settings.romAtEnd = true;
    } else if (is(w, "-romDB")) {
        if (!createOnly(scan, line, w)) return false;
        if (!scan.has(1)) return scan.reject();
        if (settings.romDBNames.size() >= size_t(kMaxDatabases)) {
            std::printf("\nERROR: Max number of databases (%d) exceeded", kMaxDatabases);
            return scan.stop(1);
        }
        settings.romDBNames.push_back(scan.next());
    } else if (is(w, "-romBlock")) {
        if (!scan.has(2)) return scan.reject();
        settings.romBlockOffset = readNumber(scan.next());
        settings.romBlockSize = readNumber(scan.next());
    } else if (is(w, "-romLanguage")) {
        if (!scan.has(1)) return scan.reject();
        store.localeLanguage = uint16_t(readNumber(scan.next()));
    } else if (is(w, "-romCountry")) {
        if (!scan.has(1)) return scan.reject();
        store.localeCountry = uint16_t(readNumber(scan.next()));
    } else if (is(w, "-ramBlock")) {
        if (!scan.has(2)) return scan.reject();
        settings.ramBlockOffset = readNumber(scan.next());
        settings.ramBlockSize = readNumber(scan.next());
        card.numRAMBlocks = 1;
    } else if (is(w, "-tokStr") || is(w, "-tokHex") || is(w, "-tokBin")) {
        return parseToken(scan, settings, w, 2);
    } else if (is(w, "-tokVrs")) {
        return parseToken(scan, settings, w, 4);
    } else {
        return scan.reject();
    }
    return true;
}

// Runs the chosen operation after the checks; the result is the run's status.
int runOperation(BuildSettings& settings, RomImage& image, const CommandLine& line) {
    if (settings.romBlockOffset != settings.cardHdrOffset) {
        std::printf(
            "\nERROR: This implementation of Glimber requires that the Card Header is at the front of the ROM, "
            "i.e. the -hdr value  must be the same as the -romBlock value");
        return 1;
    }
    OutputFile out;
    const Operation op = line.operation;
    if (op == Operation::patch || op == Operation::join || op == Operation::create) {
        if (int status = out.open(settings.outFile)) return status;
    }

    int status = 0;
    switch (op) {
    case Operation::info:
        status = printInfo(settings, image);
        break;
    case Operation::patch:
        status = checkTokenAreaPlacement(settings, image);
        if (status == 0) status = writeImage(settings, image, out.stream());
        status = out.finish(status);
        break;
    case Operation::split:
        status = splitImage(line.romName, line.bigROMOffset, settings.outFile);
        break;
    case Operation::join:
        status = joinImages(line.smallROM, line.bigROM, line.bigROMOffset, out.stream(), settings.outFile);
        status = out.finish(status);
        break;
    case Operation::create: {
        RomHeap heap;
        ImportCache cache;
        status = createImage(settings, image, heap, cache);
        if (status == 0 && settings.autoSize) status = shrinkToFit(settings, image, heap, cache);
        if (status == 0) status = writeImage(settings, image, out.stream());
        status = out.finish(status);
        if (status) return status;
        break;
    }
    case Operation::breakUp:
        status = walkDirectory(settings, image, false);
        break;
    case Operation::none:
        break;
    }
    std::printf("\n");
    return status;
}

int run(int argc, char** argv, BuildSettings& settings, RomImage& image) {
    CommandLine line;
    const ScanResult scan = parseCommandLine(argc, argv, settings, image, line);
    switch (scan.kind) {
    case ScanResult::stopped:
        return scan.status;
    case ScanResult::rejected:
        printUsage(settings, scan.badWord);
        return 1;
    case ScanResult::help:
        printUsage(settings, nullptr);
        return 1;
    case ScanResult::complete:
        break;
    }
    if (line.operation == Operation::none) {
        printUsage(settings, nullptr);
        return 1;
    }
    return runOperation(settings, image, line);
}

}  // namespace

ScanResult parseCommandLine(int argc, char** argv, BuildSettings& settings, RomImage& image, CommandLine& line) {
    Scanner scan{argc, argv, 1, {}};
    while (scan.pos < argc) {
        if (!parseOption(scan, settings, image, line)) break;
        ++scan.pos;
    }
    return scan.result;
}

int runGlimber(int argc, char** argv) {
    BuildSettings settings;
    RomImage image;
    const int status = run(argc, argv, settings, image);
    image.release();
    if (status != 0) std::printf("\nExiting with error %d\n", status);
    return status;
}
