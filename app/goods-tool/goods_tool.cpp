/*
 * Runs the command that the first argument names, handing it the arguments and both streams.
 * kCommands serves the dispatch as well as the usage text, so a command added there appears in
 * both. A request for help prints the usage to out and succeeds, while a missing or unknown
 * command goes to err through GoodsUsage.
 */
#include "goods-tool/goods_tool.h"

#include "goods-tool/command.h"
#include "goods-tool/help_text.h"
#include "goods-tool/text.h"

namespace {

// The commands in the order the usage lists them.
const GoodsCommand *const kCommands[] = {&kExportCommand,  &kImportCommand,  &kCheckCommand,
                                         &kHistoryCommand, &kRestoreCommand, &kReportsCommand};

std::string Usage() {
    QString usage = Goods::tr("usage:") + " " + kGoodsProgram + " COMMAND ARGUMENTS\n\n";
    // Each command's synopsis, then what it does below it: the synopses are too long for a
    // column beside them.
    for (const GoodsCommand *c : kCommands)
        usage +=
            SynopsisLines("  " + QString::fromUtf8(c->name) + " ", QString::fromUtf8(c->synopsis)) +
            FillHelp("      " + Goods::tr(c->summary));
    // The exit statuses told here must agree with what the commands return.
    return (usage + "\n" +
            FillHelp(Goods::tr(
                "'tavrelok-goods COMMAND --help' describes a command. Exit status: 0 done; 1 "
                "rows that\nfail the rules, or problems found by check; 2 a wrong command "
                "line, a file that cannot\nbe read or written, or a catalogue that a running "
                "tavrelok holds.\n")))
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
    // args is passed on whole, so args[0] is still the command's name.
    for (const GoodsCommand *c : kCommands)
        if (command == c->name) return RunGoodsCommand(*c, args, out, err);
    return GoodsUsage(err, Goods::tr("unknown command %1").arg(Q(command)).toStdString(), Usage());
}
