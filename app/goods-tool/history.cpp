// history: the generations kept beside a goods file.
#include <cstdio>
#include <ctime>

#include "goods-tool/command.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/text.h"
#include "store/catalogue.h"
#include "store/generations.h"

namespace {

// `incomplete` is tested before the kind, since such a generation holds what a broken receive
// brought, not a catalogue that was replaced; its detail is still the register.
QString OriginText(const Generation &g) {
    const QString detail = Q(g.origin.detail);
    if (g.incomplete)
        return Goods::tr("what an incomplete receive from register %1 brought").arg(detail);
    switch (g.origin.kind) {
        case GenerationOrigin::Kind::Receive:
            return Goods::tr("replaced by a receive from register %1").arg(detail);
        case GenerationOrigin::Kind::Import:
            return Goods::tr("replaced by an import of %1").arg(detail);
        case GenerationOrigin::Kind::Restore:
            return Goods::tr("replaced by the restore of generation %1").arg(detail);
        case GenerationOrigin::Kind::Delete:
            return Goods::tr("replaced by the delete of item %1").arg(detail);
        case GenerationOrigin::Kind::Older:
            return Goods::tr("left by an older version as tavrelok.dat.prev");
    }
    // Reached only by a kind outside the cases above; the ORIGIN column is then empty.
    return {};
}

int History(const GoodsArgs &args, std::ostream &out, std::ostream &) {
    const std::string &goods = args.positional[0];
    // Without the lock (a running program holds it) the list is read as it stands: the program
    // tidied it when it started.
    CatalogueLock lock;
    // Tidying changes the folder, so it is done only when the lock was obtained; any other result
    // goes straight to the listing, and is not an error.
    if (lock.Acquire(GoodsFolder(goods)) == CatalogueLock::Result::Held) TidyGenerations(goods);
    const std::vector<Generation> all = ListGenerations(goods);
    if (all.empty()) {
        out << Goods::tr("%1: no generations kept").arg(Q(goods)).toStdString() << "\n";
        return GoodsToolOk;
    }
    // The widths follow the format below: 6 digits and 2 blanks put KEPT at column 8, 19 and 2
    // more put RECORDS at 29, 7 and 2 more put ORIGIN at 38. Change both together.
    out << "ID      KEPT                 RECORDS  ORIGIN\n";
    for (const Generation &g : all) {
        // Stays empty when the time cannot be converted; %-19s then fills the column with blanks
        // and the rest of the row keeps its place.
        char when[32] = "";
        const std::time_t t = static_cast<std::time_t>(g.time);
        std::tm tm{};
        if (localtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        char line[64];
        std::snprintf(line, sizeof line, "%06d  %-19s  %7lld  ", static_cast<int>(g.id), when,
                      static_cast<long long>(g.count));
        // The origin is added outside the fixed buffer because its detail, a file name for
        // instance, has no set length and snprintf would cut it.
        out << line << OriginText(g).toStdString() << "\n";
    }
    return GoodsToolOk;
}

}  // namespace

const GoodsCommand kHistoryCommand = {
    "history",
    "GOODS_FILE",
    QT_TRANSLATE_NOOP("Goods", "list the catalogues kept beside the goods file"),
    QT_TRANSLATE_NOOP(
        "Goods",
        "Lists, newest first, the generations kept in GOODS_FILE.generations: every catalogue\n"
        "that a receive, an import or a restore replaced (the ten most recent), and apart from\n"
        "them what an incomplete receive brought (the last three). Each line gives the\n"
        "generation's ID, when it was kept (local time), its record count and where it came\n"
        "from. Each generation is a goods file of its own (ID.dat); 'restore' puts one back.\n"),
    {},
    1,
    QT_TRANSLATE_NOOP("Goods", "one goods file is needed"),
    History,
};
