// The usage output: the bad-parameter line, the title, the usage line and the
// help text, whose brackets show the current settings.
#include <cstdio>

#include "cli/cli.h"

namespace {

constexpr const char* kProgramName = "Glimber";

// Twenty-one placeholders; text fields print up to their first zero byte and
// never past their 32 bytes.
constexpr const char* kHelpText =
    " #==== General  Options ===============================\n"
    "   -h, --help                    # print this help message\n"
    "   -o <outFile>                  # [out.bin] output file name\n"
    "   -noSpaces                     # replace spaces by underscores in\n"
    "                                 #  VRS filenames when doing '-op break'\n"
    "   -noForceReadOnly              # do not force each VRS to be marked\n"
    "                                 #  read-only. otherwise, %s will set each\n"
    "                                 #  database to be read-only.\n"
    "   -copyPrevention               # force each VRS to be marked with\n"
    "                                 #  copy prevention\n"
    "   -autoSize                     # use size parameter to -romBlock as\n"
    "                                 #  optional maximum size and shrink ROM\n"
    "                                 #  to fit input data.\n"
    "                                 #  '-chRomTokens' parameter not needed.\n"
    " \n"
    " #==== Modes of operation (only 1 can be specified) =======\n"
    "   -op info <romName>            # print info on existing ROM image\n"
    "   -op patch <romName>           # name of existing ROM image file to patch.\n"
    "                                 #  MUST BE FIRST OPTION IF PRESENT!\n"
    "   -op join <smallROM> <bigROM> <bigROMOffset> \n"
    "                                 # join small and big ROMs into 1 image\n"
    "   -op split <romName> <bigROMOffset>      \n"
    "                                 # split <romName> into small and big ROMs\n"
    "                                 #  with names of <outFile>1.bin and \n"
    "                                 #  <outFile>2.bin \n"
    "   -op create                    # create new ROM from set of VRS files\n"
    "                                 #  using -romDB, -romBootDB options\n"
    "   -op break <romName>           # write out set of VRS files within ROM \n"
    "                                 #  image into current directory\n"
    " \n"
    " #==== Card Header Parameters ========================\n"
    "   -base <start>                 # [0x%08lX] base address of card\n"
    "   -hdr  <cardHdrOffset>         # [0x%08lX] offset to card header\n"
    "   -chRomTokens <offset> <size>  # [0x%08lX 0x%08lX] offset to and max size\n"
    "                                 #  for ROM Tokens area\n"
    "   -chBigRomOffset <offset>      # [0x%08lX] offset to Big ROM from card base\n"
    "   -chName <name>                # [\"%.*s\"] card name\n"
    "   -chManuf <name>               # [\"%.*s\"] manufacturer name\n"
    "   -chHdrVersion <version>       # [%d] card header version\n"
    "   -chVersion <version>          # [%d] card version\n"
    "   -chStack <initStack>          # [0x%08lX] initial stack pointer\n"
    "   -chChecksum [<bytes>]         # [0x%08lX] # of bytes to checksum (if you specify\n"
    "                                 #    no parameter, checksums the whole ROM.\n"
    "   -chReset0                     # Reset vector should point to alias of card\n"
    "                                 #    header at 0x00000000\n"
    "   -chZCrDate                    # set creation date to 0 (for testing)\n"
    "   -chCID <companyID>            # [0x%08lX] company ID\n"
    "   -chHID <HAL ID>               # [0x%08lX] HAL ID\n"
    "   -chVersionString <Version>    # ROM Version String\n"
    " \n"
    " #==== ROM Store Options =============================\n"
    "   -romName <name>               # [\"%.*s\"] name of ROM store\n"
    "   -romBootDB <filename>         # name of boot code VRS file\n"
    "                                 #  (boot=10000 becomes reset vector)\n"
    "                                 #  (boot=10001 becomes initCodeOffset1)\n"
    "                                 #  (boot=10002 becomes initCodeOffset2)\n"
    "                                 #  (boot=10003 becomes initCodeOffset3)\n"
    "   -romHalDB <filename>          # name of HAL VRS file\n"
    "                                 #  (boot=10000 becomes reset vector)\n"
    "                                 #  and -romBootDB's reset vector gets moved into\n"
    "                                 #  initStack field of card header\n"
    "   -romVornHalDB <filename>      # replaces -romHalDB option for VornOS 3.5\n"
    "                                 #  (boot=19000 becomes halCodeOffset in CardHeader)\n"
    "                                 #  (boot=19100 becomes halCodeOffset2 in CardHeader)\n"
    "   -romWexaHal                   # ignore boot=19100 (WEXA devices)\n"
    "   -romDB <fileName> ...         # name of VRS file to put in ROM store\n"
    "   -romBlock <offset> <size>     # [0x%08lX 0x%lX] offset and \n"
    "                                 #   size of ROM block on card\n"
    "   -romLanguage <language>       # [%d] locale language\n"
    "   -romCountry <country>         # [%d] locale country\n"
    "   -romAtEnd                     # allocate DB directory at the end of ROM\n"
    " \n"
    " #==== RAM Store Options =============================\n"
    "   -ramBlock <offset> <size> ... # [0x%lX 0x%lX] offset and size of RAM\n"
    "                                 #   block on card\n"
    " #==== ROM Token Options =============================\n"
    "   -tokStr <type> <str>          # include string data as inline token\n"
    "                                 #   ex: -tokStr \"snum\" \"1BX2NFP\" \n"
    "   -tokHex <type> <str>          # include hex data as inline token\n"
    "                                 #   ex: -tokHex \"snum\" \"FFAABBCC\" \n"
    "   -tokBin <type> <filename>     # include binary file as pointer token\n"
    "   -tokVrs <type> <filename> <resType <resID> \n"
    "                                 # include resource from VRS file as \n"
    "                                 #   pointer token\n";

}  // namespace

void printUsage(const BuildSettings& settings, const char* badWord, Diagnostics& diag) {
    const CardHeader& card = settings.cardHeader;
    const RomStoreHeader& store = settings.storeHeader;
    if (badWord) diag.report("ERROR: Bad Parameter: %s\n\n", badWord);
    diag.text("VornOS ROM image file generator\n");
    diag.report("Usage: %s [options]\n", kProgramName);
    diag.report(kHelpText, kProgramName, (unsigned long)settings.cardBase, (unsigned long)settings.cardHdrOffset,
                (unsigned long)card.readOnlyParmsOffset, (unsigned long)settings.tokenAreaMaxSize,
                (unsigned long)card.bigROMOffset, int(textFieldLength(card.name)), card.name,
                int(textFieldLength(card.manuf)), card.manuf, int(card.hdrVersion), int(card.version),
                (unsigned long)card.initStack, (unsigned long)card.checksumBytes, (unsigned long)card.companyID,
                (unsigned long)card.halID, int(textFieldLength(store.name)), store.name,
                (unsigned long)settings.romBlockOffset, (unsigned long)settings.romBlockSize,
                int(store.localeLanguage), int(store.localeCountry), (unsigned long)settings.ramBlockOffset,
                (unsigned long)settings.ramBlockSize);
    diag.text("\n");
}
