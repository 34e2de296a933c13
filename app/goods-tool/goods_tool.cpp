/*
 * Picks the command named by the first argument and runs it, or explains the usage. Both the usage
 * text and the dispatch walk kCommands, so a new command needs an entry there to be listed and
 * found. Asked-for help goes to out with status 0; a missing or unknown command goes through
 * GoodsUsage to err.
 */
#include "goods-tool/goods_tool.h"

#include <algorithm>
#include <cstring>

#include "goods-tool/command.h"
#include "goods-tool/text.h"

namespace {

// The commands in the order the usage lists them.
const GoodsCommand *const kCommands[] = {&kExportCommand,  &kImportCommand,  &kCheckCommand,
                                         &kHistoryCommand, &kRestoreCommand, &kReportsCommand};

// The first loop finds the longest "name synopsis", the second pads to it plus 4. With a longest
// of 60, a line of 20 gets 44 blanks and the longest one 4, so the summaries line up and the
// subtraction cannot go below zero.
std::string Usage() {
    size_t width = 0;
    for (const GoodsCommand *c : kCommands)
        width = std::max(width, std::strlen(c->name) + 1 + std::strlen(c->synopsis));
    std::string usage =
        Goods::tr("usage:").toStdString() + " " + kGoodsProgram + " COMMAND ARGUMENTS\n\n";
    for (const GoodsCommand *c : kCommands) {
        const std::string line = std::string(c->name) + " " + c->synopsis;
        usage += "  " + line + std::string(width + 4 - line.size(), ' ') +
                 Goods::Marked(c->summary) + "\n";
    }
    return usage + "\n" +
           Goods::tr(
               "'tavrelok-goods COMMAND --help' describes a command. Exit status: 0 done; 1 "
               "rows that\nfail the rules, or problems found by check; 2 a wrong command "
               "line, a file that cannot\nbe read or written, or a catalogue that a running "
               "tavrelok holds.\n")
               .toStdString();
}

}  // namespace

int RunGoodsTool(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    if (args.empty())
        return GoodsUsage(err, Goods::tr("a command is needed").toStdString(), Usage());
    const std::string &command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        out << Usage();
        return GoodsToolOk;
    }
    for (const GoodsCommand *c : kCommands)
        if (command == c->name) return RunGoodsCommand(*c, args, out, err);
    return GoodsUsage(err, Goods::tr("unknown command %1").arg(Q(command)).toStdString(), Usage());
}
