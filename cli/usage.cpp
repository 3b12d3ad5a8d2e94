// The usage output: the bad-parameter line, the title, the usage line and the
// help text, made from the table of options and operations; its brackets show
// the values the request holds.
#include <string_view>

#include "cli/cli.h"
#include "cli/options.h"
#include "format/text.h"

namespace {

constexpr const char* kProgramName = "Glimber";

struct Block {
    HelpBlock block;
    const char* heading;  // with the separator line before it, where there is one
};

constexpr Block kBlocks[] = {
    {HelpBlock::general, " #==== General  Options ===============================\n"},
    {HelpBlock::operations, " \n #==== Modes of operation (only 1 can be specified) =======\n"},
    {HelpBlock::cardHeader, " \n #==== Card Header Parameters ========================\n"},
    {HelpBlock::romStore, " \n #==== ROM Store Options =============================\n"},
    {HelpBlock::ramStore, " \n #==== RAM Store Options =============================\n"},
    {HelpBlock::tokens, " #==== ROM Token Options =============================\n"},
};

// An option's lines with its current value(s) in place of "{}".
void printOption(const OptionSpec& option, const BuildRequest& request, Diagnostics& diag) {
    const std::string_view help = option.help;
    const size_t at = option.shown ? help.find("{}") : std::string_view::npos;
    if (at == std::string_view::npos) {
        diag.text(help);
        return;
    }
    diag.text(help.substr(0, at));
    diag.text(option.shown(request));
    diag.text(help.substr(at + 2));
}

}  // namespace

void printUsage(const BuildRequest& request, const char* badWord, Diagnostics& diag) {
    if (badWord) diag.report("ERROR: Bad Parameter: %s\n\n", escapedText(badWord).c_str());
    diag.text("VornOS ROM image file generator\n");
    diag.report("Usage: %s [options]\n", kProgramName);
    for (const Block& block : kBlocks) {
        diag.text(block.heading);
        if (block.block == HelpBlock::operations) {
            for (const OperationSpec& operation : operationTable()) diag.text(operation.help);
            continue;
        }
        for (const OptionSpec& option : optionTable())
            if (option.block == block.block && option.help) printOption(option, request, diag);
    }
    diag.text("\n");
}
