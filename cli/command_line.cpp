// The program's entry: reads the command line into the request, checks it,
// opens the output file and runs exactly one operation.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string_view>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "format/output_file.h"
#include "format/database.h"
#include "format/file.h"
#include "format/text.h"
#include "format/json_writer.h"
#include "ops/operations.h"

#include <nlohmann/json.hpp>

#ifndef GLIMBER_VERSION
#define GLIMBER_VERSION "0"
#endif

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
    bool end(ScanResult::Kind kind) {
        result.kind = kind;
        return false;
    }
};

// What an option's setter works on.
struct Scan {
    Scanner& scan;
    BuildRequest& request;
    RomImage& image;
    CommandLine& line;
    Diagnostics& diag;
    const char* option;  // the option's word
};

namespace {

constexpr uint32_t kMaxTokenLength = 0xFFFF;
// A token file is refused by its size before it is read.
constexpr InputLimit kTokenInput{kMaxTokenLength, "\nERROR: Length of binary token file %s exceeds 64K"};

bool is(const char* word, const char* option) { return std::strcmp(word, option) == 0; }

// A 32-byte name field; a word that does not fit with its terminating zero is
// refused rather than cut, so that no image carries a name nobody typed.
bool setName(Scan& s, char (&field)[32]) {
    const char* name = s.scan.next();
    if (!setTextField(field, name)) {
        s.diag.report("\nERROR: %s name longer than 31 characters: %s", s.option, escapedText(name).c_str());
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
    const std::span<const OperationSpec> forms = operationTable();
    const auto form =
        std::find_if(forms.begin(), forms.end(), [&](const OperationSpec& f) { return is(scan.word(), f.word); });
    if (form == forms.end()) return scan.reject();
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
    case Operation::diff:
        // The old image is the loaded one; an image that cannot be loaded
        // ends a diff with its own status.
        line.romName = scan.word();
        line.newROM = scan.next();
        if (loadImageInto(s.request, s.image, line.romName, s.diag) != 0) return scan.stop(kDiffCannotLoad);
        return true;
    default:
        line.romName = scan.word();
        if (int status = loadImageInto(s.request, s.image, line.romName, s.diag)) return scan.stop(status);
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
        s.diag.report("\nERROR: Length of %s%s exceeds 64K", what, escapedText(name).c_str());
        return s.scan.stop(1);
    }
    entry.length = uint16_t(entry.data.size());
    return readStatus == 0 || s.scan.stop(readStatus);
}

// A new token at the end of the table, its type read from the next word.
TokenEntry* newToken(Scan& s) {
    TokenTable& table = s.request.tokenTable;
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
        s.diag.report("\nERROR: Invalid ROM token hex string: %s", escapedText(hex).c_str());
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
    s.request.tokenTable.remove(type);
    return true;
}

bool romDB(Scan& s) {
    if (s.request.romDBNames.size() >= size_t(kMaxDatabases)) {
        s.diag.report("\nERROR: Max number of databases (%d) exceeded", kMaxDatabases);
        return s.scan.stop(1);
    }
    s.request.romDBNames.push_back(s.scan.next());
    return true;
}

bool ramBlock(Scan& s) {
    s.request.ramBlockOffset = s.scan.number();
    s.request.ramBlockSize = s.scan.number();
    s.request.cardHeader.numRAMBlocks = 1;
    return true;
}

// Every value of -chRomTokens is stored as it is found, so a lone first
// value counts.
bool chRomTokens(Scan& s) {
    s.request.cardHeader.readOnlyParmsOffset = s.scan.number();
    if (!s.scan.has(1)) return s.scan.reject();
    s.request.tokenAreaMaxSize = s.scan.number();
    return true;
}

bool chVersionString(Scan& s) {
    char(&field)[32] = s.request.cardHeader.romVersionString;
    const char* text = s.scan.next();
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text, std::min(std::strlen(text), sizeof field));
    return true;
}

// The values in the usage text's square brackets.
std::string hex8(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(value));
    return text;
}
std::string hex4(uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(value));
    return text;
}
std::string text(const char (&field)[32]) { return std::string(field, textFieldLength(field)); }

bool setFlag(bool& flag) { return flag = true; }

// clang-format off
constexpr OptionSpec kOptions[] = {
    // ---- general
    {"-h", 0, "", false, [](Scan& s) { return s.scan.end(ScanResult::help); }, HelpBlock::general,
     "   -h, --help                    # print this help message\n"},
    {"--help", 0, "", false, [](Scan& s) { return s.scan.end(ScanResult::help); }, HelpBlock::general},
    {"--version", 0, "", false, [](Scan& s) { return s.scan.end(ScanResult::version); }, HelpBlock::general,
     "   --version                     # print the program's name and version\n"},
    {"-o", 1, "f", false, [](Scan& s) { s.request.outFile = s.scan.next(); s.line.outFileGiven = true; return true; }, HelpBlock::general,
     "   -o <outFile>                  # [out.bin] output file name\n"},
    {"-noSpaces", 0, "", false, [](Scan& s) { return setFlag(s.request.noSpaces); }, HelpBlock::general,
     "   -noSpaces                     # replace spaces by underscores in\n"
     "                                 #  VRS filenames when doing '-op break'\n"},
    {"-noForceReadOnly", 0, "", false, [](Scan& s) { return setFlag(s.request.noForceReadOnly); }, HelpBlock::general,
     "   -noForceReadOnly              # do not force each VRS to be marked\n"
     "                                 #  read-only. otherwise, Glimber will set each\n"
     "                                 #  database to be read-only.\n"},
    {"-copyPrevention", 0, "", false, [](Scan& s) { return setFlag(s.request.copyPrevention); }, HelpBlock::general,
     "   -copyPrevention               # force each VRS to be marked with\n"
     "                                 #  copy prevention\n"},
    {"-autoSize", 0, "", false, [](Scan& s) { return setFlag(s.request.autoSize); }, HelpBlock::general,
     "   -autoSize                     # use size parameter to -romBlock as\n"
     "                                 #  optional maximum size and shrink ROM\n"
     "                                 #  to fit input data.\n"
     "                                 #  '-chRomTokens' parameter not needed.\n"},
    {"-csv", 0, "", false, [](Scan& s) { return setFlag(s.request.csv); }, HelpBlock::general,
     "   -csv                          # print the table of '-op size' as CSV\n"},
    {"-json", 0, "", false, [](Scan& s) { return setFlag(s.line.json); }, HelpBlock::general,
     "   -json                         # print the report of info, verify,\n"
     "                                 #  size, unpack or diff as one JSON\n"
     "                                 #  document; messages go to stderr\n"},
    {"-op", 0, "", false, parseOperation, HelpBlock::operations},
    // ---- the card header
    {"-base", 1, "n", false, [](Scan& s) { s.request.cardBase = s.scan.number(); return true; }, HelpBlock::cardHeader,
     "   -base <start>                 # [{}] base address of card\n",
     [](const BuildRequest& b) { return hex8(b.cardBase); }},
    {"-hdr", 1, "n", false, [](Scan& s) { s.request.cardHdrOffset = s.scan.number(); return true; }, HelpBlock::cardHeader,
     "   -hdr  <cardHdrOffset>         # [{}] offset to card header\n",
     [](const BuildRequest& b) { return hex8(b.cardHdrOffset); }},
    {"-chRomTokens", 1, "nn", false, chRomTokens, HelpBlock::cardHeader,
     "   -chRomTokens <offset> <size>  # [{}] offset to and max size\n"
     "                                 #  for ROM Tokens area\n",
     [](const BuildRequest& b) { return hex8(b.cardHeader.readOnlyParmsOffset) + " " + hex8(b.tokenAreaMaxSize); }},
    {"-chBigRomOffset", 1, "n", false, [](Scan& s) { s.request.cardHeader.bigROMOffset = s.scan.number(); return true; }, HelpBlock::cardHeader,
     "   -chBigRomOffset <offset>      # [{}] offset to Big ROM from card base\n",
     [](const BuildRequest& b) { return hex8(b.cardHeader.bigROMOffset); }},
    {"-chName", 1, "n", false, [](Scan& s) { return setName(s, s.request.cardHeader.name); }, HelpBlock::cardHeader,
     "   -chName <name>                # [\"{}\"] card name\n",
     [](const BuildRequest& b) { return text(b.cardHeader.name); }},
    {"-chManuf", 1, "n", false, [](Scan& s) { return setName(s, s.request.cardHeader.manuf); }, HelpBlock::cardHeader,
     "   -chManuf <name>               # [\"{}\"] manufacturer name\n",
     [](const BuildRequest& b) { return text(b.cardHeader.manuf); }},
    {"-chHdrVersion", 1, "n", false, [](Scan& s) { s.request.cardHeader.hdrVersion = uint16_t(s.scan.number()); return true; }, HelpBlock::cardHeader,
     "   -chHdrVersion <version>       # [{}] card header version\n",
     [](const BuildRequest& b) { return std::to_string(b.cardHeader.hdrVersion); }},
    {"-chVersion", 1, "n", false, [](Scan& s) { s.request.cardHeader.version = uint16_t(s.scan.number()); return true; }, HelpBlock::cardHeader,
     "   -chVersion <version>          # [{}] card version\n",
     [](const BuildRequest& b) { return std::to_string(b.cardHeader.version); }},
    {"-chFlags", 1, "n", false, [](Scan& s) { s.request.cardHeader.flags = uint16_t(s.scan.number()); return true; }, HelpBlock::cardHeader,
     "   -chFlags <flags>              # [{}] card header flags\n",
     [](const BuildRequest& b) { return hex4(b.cardHeader.flags); }},
    {"-chStack", 1, "n", false, [](Scan& s) { s.request.cardHeader.initStack = s.scan.number(); return true; }, HelpBlock::cardHeader,
     "   -chStack <initStack>          # [{}] initial stack pointer\n",
     [](const BuildRequest& b) { return hex8(b.cardHeader.initStack); }},
    {"-chChecksum", 0, "N", false, [](Scan& s) { s.request.cardHeader.checksumBytes = optionalNumber(s.scan, 0xFFFFFFFF); return true; }, HelpBlock::cardHeader,
     "   -chChecksum [<bytes>]         # [{}] # of bytes to checksum (if you specify\n"
     "                                 #    no parameter, checksums the whole ROM.\n",
     [](const BuildRequest& b) { return hex8(b.cardHeader.checksumBytes); }},
    {"-chReset0", 0, "", false, [](Scan& s) { return setFlag(s.request.chReset0); }, HelpBlock::cardHeader,
     "   -chReset0                     # Reset vector should point to alias of card\n"
     "                                 #    header at 0x00000000\n"},
    {"-chZCrDate", 0, "", false, [](Scan& s) { return setFlag(s.request.chZCrDate); }, HelpBlock::cardHeader,
     "   -chZCrDate                    # set creation date to 0 (for testing)\n"},
    {"-chCrDate", 1, "n", false, [](Scan& s) { s.request.chCrDate = s.scan.number(); return true; }, HelpBlock::cardHeader,
     "   -chCrDate <date>              # set creation date to <date>, the number\n"
     "                                 #  the headers store (default: the clock)\n"},
    {"-chCID", 0, "N", false, [](Scan& s) { s.request.cardHeader.companyID = optionalNumber(s.scan, 0); return true; }, HelpBlock::cardHeader,
     "   -chCID <companyID>            # [{}] company ID\n",
     [](const BuildRequest& b) { return hex8(b.cardHeader.companyID); }},
    {"-chHID", 0, "N", false, [](Scan& s) { s.request.cardHeader.halID = optionalNumber(s.scan, 0); return true; }, HelpBlock::cardHeader,
     "   -chHID <HAL ID>               # [{}] HAL ID\n",
     [](const BuildRequest& b) { return hex8(b.cardHeader.halID); }},
    {"-chVersionString", 1, "n", false, chVersionString, HelpBlock::cardHeader,
     "   -chVersionString <Version>    # ROM Version String\n"},
    // ---- the ROM store
    {"-romName", 1, "n", false, [](Scan& s) { return setName(s, s.request.storeHeader.name); }, HelpBlock::romStore,
     "   -romName <name>               # [\"{}\"] name of ROM store\n",
     [](const BuildRequest& b) { return text(b.storeHeader.name); }},
    {"-romBootDB", 1, "d", true, [](Scan& s) { s.request.romBootDB = s.scan.next(); return true; }, HelpBlock::romStore,
     "   -romBootDB <filename>         # name of boot code VRS file\n"
     "                                 #  (boot=10000 becomes reset vector)\n"
     "                                 #  (boot=10001 becomes initCodeOffset1)\n"
     "                                 #  (boot=10002 becomes initCodeOffset2)\n"
     "                                 #  (boot=10003 becomes initCodeOffset3)\n"},
    {"-romHalDB", 1, "d", true, [](Scan& s) { s.request.romHalDB = s.scan.next(); return true; }, HelpBlock::romStore,
     "   -romHalDB <filename>          # name of HAL VRS file\n"
     "                                 #  (boot=10000 becomes reset vector)\n"
     "                                 #  and -romBootDB's reset vector gets moved into\n"
     "                                 #  initStack field of card header\n"},
    {"-romVornHalDB", 1, "d", true, [](Scan& s) { s.request.romVornHalDB = s.scan.next(); return true; }, HelpBlock::romStore,
     "   -romVornHalDB <filename>      # replaces -romHalDB option for VornOS 3.5\n"
     "                                 #  (boot=19000 becomes halCodeOffset in CardHeader)\n"
     "                                 #  (boot=19100 becomes halCodeOffset2 in CardHeader)\n"},
    {"-romWexaHal", 0, "", false, [](Scan& s) { return setFlag(s.request.romWexaHal); }, HelpBlock::romStore,
     "   -romWexaHal                   # ignore boot=19100 (WEXA devices)\n"},
    {"-romDB", 1, "d", true, romDB, HelpBlock::romStore,
     "   -romDB <fileName> ...         # name of VRS file to put in ROM store\n"},
    {"-romBlock", 2, "nn", false, [](Scan& s) { s.request.romBlockOffset = s.scan.number(); s.request.romBlockSize = s.scan.number(); return true; }, HelpBlock::romStore,
     "   -romBlock <offset> <size>     # [{}] offset and \n"
     "                                 #   size of ROM block on card\n",
     [](const BuildRequest& b) { return hex8(b.romBlockOffset) + " " + hex(b.romBlockSize); }},
    {"-romLanguage", 1, "n", false, [](Scan& s) { s.request.storeHeader.localeLanguage = uint16_t(s.scan.number()); return true; }, HelpBlock::romStore,
     "   -romLanguage <language>       # [{}] locale language\n",
     [](const BuildRequest& b) { return std::to_string(b.storeHeader.localeLanguage); }},
    {"-romCountry", 1, "n", false, [](Scan& s) { s.request.storeHeader.localeCountry = uint16_t(s.scan.number()); return true; }, HelpBlock::romStore,
     "   -romCountry <country>         # [{}] locale country\n",
     [](const BuildRequest& b) { return std::to_string(b.storeHeader.localeCountry); }},
    {"-romAtEnd", 0, "", false, [](Scan& s) { return setFlag(s.request.romAtEnd); }, HelpBlock::romStore,
     "   -romAtEnd                     # allocate DB directory at the end of ROM\n"},
    // ---- the RAM store
    {"-ramBlock", 2, "nn", false, ramBlock, HelpBlock::ramStore,
     "   -ramBlock <offset> <size> ... # [{}] offset and size of RAM\n"
     "                                 #   block on card\n",
     [](const BuildRequest& b) { return hex(b.ramBlockOffset) + " " + hex(b.ramBlockSize); }},
    // ---- ROM tokens
    {"-tokStr", 2, "nn", false, tokStr, HelpBlock::tokens,
     "   -tokStr <type> <str>          # include string data as inline token\n"
     "                                 #   ex: -tokStr \"snum\" \"1BX2NFP\" \n"},
    {"-tokHex", 2, "nn", false, tokHex, HelpBlock::tokens,
     "   -tokHex <type> <str>          # include hex data as inline token\n"
     "                                 #   ex: -tokHex \"snum\" \"FFAABBCC\" \n"},
    {"-tokBin", 2, "nf", false, tokBin, HelpBlock::tokens,
     "   -tokBin <type> <filename>     # include binary file as pointer token\n"},
    {"-tokVrs", 4, "ndnn", false, tokVrs, HelpBlock::tokens,
     "   -tokVrs <type> <filename> <resType <resID> \n"
     "                                 # include resource from VRS file as \n"
     "                                 #   pointer token\n"},
    {"-tokDel", 1, "n", false, tokDel, HelpBlock::tokens,
     "   -tokDel <type>                # remove every token of <type> given so far\n"
     "                                 #   (by options or by a loaded image)\n"},
};

constexpr OperationSpec kOperations[] = {
    {"info", Operation::info, 1, "f",
     "   -op info <romName>            # print info on existing ROM image\n"},
    {"patch", Operation::patch, 1, "f",
     "   -op patch <romName>           # name of existing ROM image file to patch.\n"
     "                                 #  MUST BE FIRST OPTION IF PRESENT!\n"},
    {"join", Operation::join, 3, "ffn",
     "   -op join <smallROM> <bigROM> <bigROMOffset> \n"
     "                                 # join small and big ROMs into 1 image\n"},
    {"split", Operation::split, 2, "fn",
     "   -op split <romName> <bigROMOffset>      \n"
     "                                 # split <romName> into small and big ROMs\n"
     "                                 #  with names of <outFile>1.bin and \n"
     "                                 #  <outFile>2.bin \n"},
    {"create", Operation::create, 0, "",
     "   -op create                    # create new ROM from set of VRS files\n"
     "                                 #  using -romDB, -romBootDB options\n"},
    {"break", Operation::breakUp, 1, "f",
     "   -op break <romName>           # write out set of VRS files within ROM \n"
     "                                 #  image into current directory\n"},
    {"verify", Operation::verify, 1, "f",
     "   -op verify <romName>          # check everything in a ROM image, report\n"
     "                                 #  every problem; status 0 if it is sound\n"},
    {"size", Operation::size, 1, "fF",
     "   -op size <romName> [<oldROM>] # print where the bytes of a ROM image go;\n"
     "                                 #  with <oldROM>, what changed since it\n"},
    {"map", Operation::map, 1, "f",
     "   -op map <romName>             # draw where the bytes of a ROM image go\n"
     "                                 #  as an SVG picture (default output: the\n"
     "                                 #  image's base name with .svg at its end)\n"},
    {"unpack", Operation::unpack, 1, "f",
     "   -op unpack <romName>          # write the VRS files, tokens and a script\n"
     "                                 #  that builds the image again into a new\n"
     "                                 #  or empty directory (default: the image's\n"
     "                                 #  base name with .d at its end)\n"},
    {"diff", Operation::diff, 2, "ff",
     "   -op diff <oldROM> <newROM>    # print what changed from one ROM image to\n"
     "                                 #  another: status 0 if nothing, 1 if some\n"},
};
// clang-format on

// One option at the scan position; false ends the scan with its verdict in
// `scan.result`. On true the position stands on the option's last word.
bool parseOption(Scan& s) {
    Scanner& scan = s.scan;
    const char* w = scan.word();
    const OptionSpec* option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                            [&](const OptionSpec& o) { return is(w, o.word); });
    if (option == std::end(kOptions)) return scan.reject();
    if (option->createOnly && s.line.operation != Operation::create) {
        s.diag.report("\nERROR: %s is only valid with the -op create option", w);
        return scan.reject();
    }
    if (!scan.has(option->words)) return scan.reject();
    s.option = w;
    return option->set(s);
}

int checkCardHeaderAtFront(const BuildRequest& request, Diagnostics& diag) {
    if (request.romBlockOffset == request.cardHdrOffset) return 0;
    diag.text(
        "\nERROR: This implementation of Glimber requires that the Card Header is at the front of the ROM, "
        "i.e. the -hdr value  must be the same as the -romBlock value");
    return 1;
}

}  // namespace

std::span<const OptionSpec> optionTable() { return kOptions; }
std::span<const OperationSpec> operationTable() { return kOperations; }

// The create command line of an unpacked image's rebuild.sh, read and
// checked as the front end reads and checks any command line.
int readCreateLine(std::vector<std::string>& words, BuildRequest& request, Diagnostics& diag) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    char program[] = "glimber";  // the scan reads argv[0] only while this call runs
    argv.push_back(program);
    for (std::string& word : words) argv.push_back(word.data());
    RomImage none;
    CommandLine line;
    const ScanResult scan = parseCommandLine(int(argv.size()), argv.data(), request, none, line, diag);
    if (scan.kind == ScanResult::stopped) return scan.status;
    if (scan.kind != ScanResult::complete || line.operation != Operation::create) {
        diag.report("\nERROR: Bad Parameter: %s", escapedText(scan.badWord ? scan.badWord : "-op").c_str());
        return 1;
    }
    return checkCardHeaderAtFront(request, diag);
}

namespace {

// The output of map and unpack when no -o names one: the image's base name,
// so that it lands in the current directory, with `extension` in place of
// the name's own (the text from its last dot on; a name that starts with its
// only dot, or has none, keeps all of it).
std::string defaultOutputName(std::string_view romName, std::string_view extension) {
    std::string_view base = romName.substr(romName.rfind('/') + 1);
    const size_t dot = base.rfind('.');
    if (dot != std::string_view::npos && dot != 0) base = base.substr(0, dot);
    return std::string(base).append(extension);
}

// Gives map and unpack their own output name when -o gave none. A name that
// is the image itself is refused: a map in its place would destroy it.
int chooseOutput(BuildRequest& request, const CommandLine& line, std::string& name, Diagnostics& diag) {
    if (line.outFileGiven || (line.operation != Operation::map && line.operation != Operation::unpack)) return 0;
    name = defaultOutputName(line.romName, line.operation == Operation::map ? ".svg" : ".d");
    std::error_code error;
    if (std::filesystem::equivalent(line.romName, name, error)) {
        diag.report("\nERROR: The output '%s' would replace the image; name another with -o", escapedText(name).c_str());
        return 1;
    }
    request.outFile = name.c_str();
    return 0;
}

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

// The operations that write a document under -json, each with its writer
// and the status, if any, that tells a result rather than an error (as in
// the text run). A writer gives the document as a value or, for a document
// too large to hold as a tree or made of many small parts, writes it as it
// visits the image (`stream`).
// Any other operation refuses -json.
struct DocumentWriter {
    Operation operation;
    int (*write)(const BuildRequest&, const RomImage&, const CommandLine&, Document&, Diagnostics&);
    int resultStatus = 0;
    int (*stream)(const BuildRequest&, const RomImage&, const CommandLine&, JsonWriter&, Diagnostics&) = nullptr;
};
constexpr DocumentWriter kDocumentWriters[] = {
    {Operation::info, nullptr, 0,
     [](const BuildRequest& request, const RomImage& image, const CommandLine& line, JsonWriter& json,
        Diagnostics& diag) { return writeInfoDocument(request, image, line.romName, json, diag); }},
    {Operation::verify,
     [](const BuildRequest&, const RomImage& image, const CommandLine& line, Document& document, Diagnostics& diag) {
         return verifyDocument(image, line.romName, document, diag);
     }},
    {Operation::size, nullptr, 0,
     [](const BuildRequest& request, const RomImage& image, const CommandLine& line, JsonWriter& json,
        Diagnostics& diag) {
         if (request.csv) {
             diag.report("\nERROR: -csv and -json ask for two forms of one report; give one of them");
             return 1;
         }
         return writeSizeDocument(image, readPlacedImage(request, image), line.romName, line.oldROM, json, diag);
     }},
    {Operation::unpack,
     [](const BuildRequest& request, const RomImage& image, const CommandLine& line, Document& document,
        Diagnostics& diag) {
         return unpackDocument(readLoadedImage(request, image), {request.noSpaces, request.outFile},
                               readCreateLine, line.romName, document, diag);
     }},
    {Operation::diff,
     [](const BuildRequest&, const RomImage& image, const CommandLine& line, Document& document, Diagnostics& diag) {
         return diffDocument(image, line.romName, line.newROM, document, diag);
     },
     kDiffFound},
};

// The operation's document, or its refusal of -json.
int writeDocument(const BuildRequest& request, const RomImage& image, const CommandLine& line, JsonWriter& json,
                  bool& isResult, Diagnostics& diag) {
    for (const DocumentWriter& writer : kDocumentWriters) {
        if (writer.operation != line.operation) continue;
        int status = 0;
        if (writer.stream) {
            status = writer.stream(request, image, line, json, diag);
        } else {
            Document document;
            status = writer.write(request, image, line, document, diag);
            if (!document.is_null()) json.value(document);
        }
        isResult = status != 0 && status == writer.resultStatus;
        return status;
    }
    std::string operations;
    for (const DocumentWriter& writer : kDocumentWriters)
        for (const OperationSpec& form : operationTable())
            if (form.operation == writer.operation) operations.append(operations.empty() ? "" : ", ").append(form.word);
    const char* word = "";
    for (const OperationSpec& form : operationTable())
        if (form.operation == line.operation) word = form.word;
    diag.report("\nERROR: -json is not available with -op %s, only with -op %s", word, operations.c_str());
    return 1;
}

// Runs the chosen operation after the checks; the result is the run's status.
// `isResult` is set when a status other than 0 tells a result, not an error.
// Under -json (`json` given) the operation writes its document there.
int runOperation(BuildRequest& request, RomImage& image, const CommandLine& line, bool& isResult,
                 RoutedDiagnostics& diag, JsonWriter* json) {
    if (int status = checkCardHeaderAtFront(request, diag)) return status;
    std::string outName;
    if (int status = chooseOutput(request, line, outName, diag)) return status;
    if (json) return writeDocument(request, image, line, *json, isResult, diag);
    OutputFile out;
    const Operation op = line.operation;
    if (op == Operation::patch || op == Operation::join || op == Operation::create || op == Operation::map) {
        if (isStandardOutput(request.outFile)) diag.outputIsStdout();
        if (int status = out.open(request.outFile, diag)) return status;
    }

    int status = 0;
    switch (op) {
    case Operation::info:
        status = printInfo(request, image, diag);
        break;
    case Operation::patch:
        status = out.finish(patchImage(request, image, out.stream(), diag), diag);
        break;
    case Operation::split:
        status = splitImage(line.romName, line.bigROMOffset, request.outFile, diag);
        break;
    case Operation::join:
        status = out.finish(
            joinImages(line.smallROM, line.bigROM, line.bigROMOffset, out.stream(), request.outFile, diag), diag);
        break;
    case Operation::create:
        // A failed create ends without the closing line end.
        status = out.finish(createImageFile(request, image, out.stream(), diag), diag);
        if (status) return status;
        break;
    case Operation::breakUp:
        status = breakImage(readLoadedImage(request, image), request.noSpaces, diag);
        break;
    case Operation::size:
        // The table ends every line itself.
        return printSizes(image, readPlacedImage(request, image), request.csv, line.oldROM, diag);
    case Operation::map:
        status = out.finish(writeMap(readPlacedImage(request, image), line.romName, request.outFile, out.stream(), diag),
                            diag);
        break;
    case Operation::verify:
        status = verifyImage(image, line.romName, diag);
        break;
    case Operation::unpack:
        status = unpackImage(readLoadedImage(request, image), {request.noSpaces, request.outFile}, readCreateLine,
                             diag);
        break;
    case Operation::diff:
        // The report ends every line itself; differences are a result.
        status = diffImages(image, line.newROM, diag);
        isResult = status == kDiffFound;
        return status;
    case Operation::none:
        break;
    }
    diag.text("\n");
    return status;
}

int run(int argc, char** argv, BuildRequest& request, RomImage& image, bool& isResult, RoutedDiagnostics& diag,
        JsonWriter* json) {
    CommandLine line;
    const ScanResult scan = parseCommandLine(argc, argv, request, image, line, diag);
    switch (scan.kind) {
    case ScanResult::stopped:
        return scan.status;
    case ScanResult::rejected:
        printUsage(request, scan.badWord, diag);
        return 1;
    case ScanResult::help:
        printUsage(request, nullptr, diag);
        return 1;
    case ScanResult::version:
        diag.report("glimber %s\n", GLIMBER_VERSION);
        if (json) {
            Document document = newDocument("version");
            document["version"] = GLIMBER_VERSION;
            json->value(document);
        }
        return 0;
    case ScanResult::complete:
        break;
    }
    if (line.operation == Operation::none) {
        printUsage(request, nullptr, diag);
        return 1;
    }
    return runOperation(request, image, line, isResult, diag, json);
}

}  // namespace

ScanResult parseCommandLine(int argc, char** argv, BuildRequest& request, RomImage& image, CommandLine& line,
                            Diagnostics& diag) {
    Scanner scan{argc, argv, 1, {}};
    Scan s{scan, request, image, line, diag, nullptr};
    while (scan.pos < argc) {
        if (!parseOption(s)) break;
        ++scan.pos;
    }
    return scan.result;
}

namespace {

// Whether the line asks for -json, read as the scan reads it: the words of
// each option and operation are stepped over, so that a "-json" that is the
// value of another option does not count. It is known before the scan, which
// loads the image, so that every message of the run goes where -json sends
// it. A word it does not know, which the scan refuses, is stepped over alone,
// so that the refusal too comes as a document.
bool asksForJson(int argc, char** argv) {
    int pos = 1;
    // Steps over the words that `values` describes (see OptionSpec).
    const auto stepOver = [&](const char* values) {
        for (const char* letter = values; *letter; ++letter) {
            const bool optional = *letter >= 'A' && *letter <= 'Z';
            if (pos + 1 >= argc || (optional && argv[pos + 1][0] == '-')) return;
            ++pos;
        }
    };
    for (; pos < argc; ++pos) {
        const char* word = argv[pos];
        if (is(word, "-op")) {
            if (++pos >= argc) return false;
            const std::span<const OperationSpec> forms = operationTable();
            const auto form = std::find_if(forms.begin(), forms.end(),
                                           [&](const OperationSpec& f) { return is(argv[pos], f.word); });
            if (form != forms.end()) stepOver(form->values);
            continue;
        }
        const auto option = std::find_if(std::begin(kOptions), std::end(kOptions),
                                         [&](const OptionSpec& o) { return is(word, o.word); });
        if (is(word, "-json")) return true;
        if (option != std::end(kOptions)) stepOver(option->values);
    }
    return false;
}

// The lines of a run's messages that say what went wrong, without their
// "ERROR: "; when there are none, what the status says.
std::string errorMessage(std::string_view messages, int status) {
    constexpr std::string_view kError = "ERROR: ";
    std::string message;
    size_t start = 0;
    while (start < messages.size()) {
        size_t end = messages.find('\n', start);
        if (end == std::string_view::npos) end = messages.size();
        const std::string_view line = messages.substr(start, end - start);
        if (line.starts_with(kError)) message.append(message.empty() ? "" : "\n").append(line.substr(kError.size()));
        start = end + 1;
    }
    if (message.empty())
        message = "the run wrote no report (status " + std::to_string(status) + "); its messages went to standard error";
    return message;
}

// Passes every message on and keeps a copy, for the error document.
class KeptDiagnostics : public Diagnostics {
public:
    explicit KeptDiagnostics(Diagnostics& to) : to_(to) {}
    void text(std::string_view text) override {
        kept.append(text);
        to_.text(text);
    }
    std::string kept;

private:
    Diagnostics& to_;
};

int runJson(int argc, char** argv, Diagnostics& out, Diagnostics& messages) {
    KeptDiagnostics kept(messages);
    RoutedDiagnostics diag(kept, nullptr);
    BuildRequest request;
    RomImage image;
    JsonWriter json(out);
    bool isResult = false;
    const int status = run(argc, argv, request, image, isResult, diag, &json);
    image.release();
    if (status != 0 && !isResult) diag.report("\nExiting with error %d\n", status);
    // A writer writes nothing when it cannot finish its document.
    if (!json.started()) json.value(errorDocument(errorMessage(kept.kept, status), status));
    json.finish();
    out.text("\n");
    return status;
}

}  // namespace

int runGlimber(int argc, char** argv, Diagnostics& out, Diagnostics& messages) {
    if (asksForJson(argc, argv)) return runJson(argc, argv, out, messages);
    BuildRequest request;
    RomImage image;
    RoutedDiagnostics diag(out, &messages);
    bool isResult = false;
    const int status = run(argc, argv, request, image, isResult, diag, nullptr);
    image.release();
    if (status != 0 && !isResult) diag.report("\nExiting with error %d\n", status);
    return status;
}

int runGlimber(int argc, char** argv, Diagnostics& diag) { return runGlimber(argc, argv, diag, diag); }

void StdoutDiagnostics::text(std::string_view text) {
    constexpr size_t kLarge = 16 * 1024;
    if (text.size() < kLarge) {
        if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream_);
        return;
    }
    // A failed write leaves the rest unwritten, as the stream would.
    if (std::fflush(stream_) != 0) return;
    while (!text.empty()) {
        const ssize_t written = ::write(fileno(stream_), text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(size_t(written));
    }
}
