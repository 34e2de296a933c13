// restore: a generation put back as the catalogue.
#include <cstdlib>
#include <cstring>

#include "goods-tool/command.h"
#include "goods-tool/goods_tool.h"
#include "store/generations.h"

namespace {

// An ID as history prints it: digits only, leading zeros allowed.
bool ParseId(const std::string &text, int32_t *id) {
    if (text.empty() || text.size() > 6) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    *id = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

int Restore(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    const std::string &goods = args.positional[0];
    int32_t id = 0;
    if (!ParseId(args.positional[1], &id)) {
        err << kGoodsProgram << ": " << args.positional[1]
            << ": not a generation ID (see tavrelok-goods history)\n";
        return GoodsToolFailed;
    }
    CatalogueLock lock;
    if (!HoldCatalogue(lock, goods, "restore", err)) return GoodsToolFailed;
    TidyGenerations(goods);
    Generation wanted;
    if (!FindGeneration(goods, id, &wanted)) {
        err << kGoodsProgram << ": " << goods << ": no generation " << args.positional[1]
            << " (see tavrelok-goods history)\n";
        return GoodsToolFailed;
    }
    if (const int error = RestoreGeneration(goods, id)) {
        err << kGoodsProgram << ": " << goods << ": the generation could not be put back ("
            << std::strerror(error) << "); the file is left as it was\n";
        return GoodsToolFailed;
    }
    out << goods << ": generation " << args.positional[1] << " restored, " << wanted.count
        << " records; the catalogue it replaced is the newest generation\n";
    return GoodsToolOk;
}

}  // namespace

const GoodsCommand kRestoreCommand = {
    "restore",
    "GOODS_FILE ID",
    "put a kept catalogue back",
    "Puts generation ID (as 'history' lists them) back as GOODS_FILE, in one step: it is\n"
    "written beside GOODS_FILE and renamed over it. The catalogue it replaces is kept as a\n"
    "generation first, so a restore can be undone by restoring that one; the generation\n"
    "restored stays. Refused while a running tavrelok holds the catalogue's folder.\n",
    {},
    2,
    "a goods file and a generation ID are needed",
    Restore,
};
