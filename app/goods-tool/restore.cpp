// restore: a generation put back as the catalogue.
#include <cstdlib>
#include <cstring>

#include "goods-tool/command.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/text.h"
#include "store/catalogue.h"
#include "store/generations.h"

namespace {

// An ID as history prints it: digits only, leading zeros allowed.
bool ParseId(const std::string &text, int32_t *id) {
    // Nine digits at most, so the largest ID, 999999999, fits an int32_t and strtol needs no
    // overflow check. "007" is 7. The digit test comes first because strtol alone would accept a
    // sign or leading spaces, and read "12x" as 12.
    if (text.empty() || text.size() > 9) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    *id = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
    return true;
}

int Restore(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    const std::string &goods = args.positional[0];
    const QString id = Q(args.positional[1]);
    int32_t number = 0;
    if (!ParseId(args.positional[1], &number)) {
        Say(err, Goods::tr("%1: not a generation ID (see tavrelok-goods history)").arg(id));
        return GoodsToolFailed;
    }
    // Taken before the generations are tidied or searched and held until the function returns, on
    // every path, so a running tavrelok cannot change the catalogue in between.
    CatalogueLock lock;
    if (!HoldCatalogue(lock, goods, HoldFor::Restore, err)) return GoodsToolFailed;
    TidyGenerations(goods);
    Generation wanted;
    if (!FindGeneration(goods, number, &wanted)) {
        Say(err, Goods::tr("%1: no generation %2 (see tavrelok-goods history)").arg(Q(goods), id));
        return GoodsToolFailed;
    }
    const int error = RestoreGeneration(goods, number, &wanted);
    // Must be tested before the general failure: this value is the module's own, while any other
    // that is not 0 is an errno, which strerror can word.
    if (error == DamagedGeneration) {
        Say(err, Goods::tr("%1: generation %2 is damaged: %3; it cannot be restored, the file is "
                           "left as it was")
                     .arg(Q(goods), id, DamageText(wanted)));
        return GoodsToolFailed;
    }
    if (error != 0) {
        Say(err, Goods::tr("%1: the generation could not be put back (%2); the file is left as "
                           "it was")
                     .arg(Q(goods), QString::fromUtf8(std::strerror(error))));
        return GoodsToolFailed;
    }
    out << Goods::tr(
               "%1: generation %2 restored, %n records; the catalogue it replaced is the "
               "newest generation",
               nullptr, static_cast<int>(wanted.count))
               .arg(Q(goods), id)
               .toStdString()
        << "\n";
    return GoodsToolOk;
}

}  // namespace

// Two positional arguments are required, so Restore can use both without checking. With no options
// listed, an ID such as "-1" is refused as an unknown option before ParseId sees it.
const GoodsCommand kRestoreCommand = {
    "restore",
    "GOODS_FILE ID",
    QT_TRANSLATE_NOOP("Goods", "put a kept catalogue back"),
    QT_TRANSLATE_NOOP(
        "Goods",
        "Puts generation ID (as 'history' lists them) back as GOODS_FILE, in one step: it is\n"
        "written beside GOODS_FILE and renamed over it. The catalogue it replaces is kept as a\n"
        "generation first, so a restore can be undone by restoring that one; the generation\n"
        "restored stays. A damaged generation (see 'history') is refused, and so is any\n"
        "restore while a running tavrelok holds the catalogue's folder.\n"),
    {},
    2,
    QT_TRANSLATE_NOOP("Goods", "a goods file and a generation ID are needed"),
    Restore,
};
