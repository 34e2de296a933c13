#include "goods-tool/goods_tool.h"

#include <algorithm>
#include <cstring>

#include "goods-tool/command.h"

namespace {

// The commands in the order the usage lists them.
const GoodsCommand *const kCommands[] = {&kExportCommand, &kImportCommand, &kCheckCommand,
                                         &kReportsCommand};

std::string Usage() {
    size_t width = 0;
    for (const GoodsCommand *c : kCommands)
        width = std::max(width, std::strlen(c->name) + 1 + std::strlen(c->synopsis));
    std::string usage = std::string("usage: ") + kGoodsProgram + " COMMAND ARGUMENTS\n\n";
    for (const GoodsCommand *c : kCommands) {
        const std::string line = std::string(c->name) + " " + c->synopsis;
        usage += "  " + line + std::string(width + 4 - line.size(), ' ') + c->summary + "\n";
    }
    const char *statuses =
        "\n"
        "'tavrelok-goods COMMAND --help' describes a command. Exit status: 0 done; 1 rows that\n"
        "fail the rules, or problems found by check; 2 a wrong command line, a file that cannot\n"
        "be read or written, or a catalogue that a running tavrelok holds.\n";
    return usage + statuses;
}

}  // namespace

int RunGoodsTool(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    if (args.empty()) return GoodsUsage(err, "a command is needed", Usage());
    const std::string &command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        out << Usage();
        return GoodsToolOk;
    }
    for (const GoodsCommand *c : kCommands)
        if (command == c->name) return RunGoodsCommand(*c, args, out, err);
    return GoodsUsage(err, "unknown command " + command, Usage());
}
