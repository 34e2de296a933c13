// history: the generations kept beside a goods file.
#include <algorithm>
#include <climits>
#include <string>

#include "goods-tool/command.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/text.h"
#include "store/catalogue.h"
#include "store/dates.h"
#include "store/generations.h"

namespace {

// The incomplete receive is told first, whatever kind the origin has: what it brought replaced
// nothing, so the wordings of the switch would not fit it.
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
    return {};
}

// The %n of tr takes an int, so a larger number is held at INT_MAX: 3000000000 shows as 2147483647
// instead of wrapping to a negative count.
int Counted(int64_t n) {
    return static_cast<int>(std::min<int64_t>(n, INT_MAX));
}

}  // namespace

// Each number goes through a tr of its own, since one %n can choose the plural form for one number
// only. The three finished pieces are then set into the sentence together.
QString DamageText(const Generation &g) {
    return Goods::tr("%1 where its facts give %2 (%3)")
        .arg(Goods::tr("%n bytes", "a file's size", Counted(g.size)),
             Goods::tr("%n bytes", "a file's size", Counted(g.expected)),
             Goods::tr("%n records", "a generation's count", Counted(g.count)));
}

namespace {

int History(const GoodsArgs &args, std::ostream &out, std::ostream &) {
    const std::string &goods = args.positional[0];
    // Without the lock (a running program holds it) the list is read as it stands: the program
    // tidied it when it started.
    CatalogueLock lock;
    // Tidying comes before the listing, so that the list shows what is left after it. It changes
    // the folder and therefore needs the lock; any result but Held only skips it, and the listing
    // goes on. The lock stays in scope until the function returns.
    if (lock.Acquire(GoodsFolder(goods)) == CatalogueLock::Result::Held) TidyGenerations(goods);
    const std::vector<Generation> all = ListGenerations(goods);
    if (all.empty()) {
        out << Goods::tr("%1: no generations kept").arg(Q(goods)).toStdString() << "\n";
        return GoodsToolOk;
    }
    // Each column as wide as its header word or its values, whichever is wider: the words are
    // the locale's.
    const QString id = Goods::tr("ID", "history's column"),
                  kept = Goods::tr("KEPT", "history's column"),
                  records = Goods::tr("RECORDS", "history's column");
    // The 6 fits the ID padded to six digits below, 42 as 000042. These are least widths: a longer
    // value, such as a seven-digit ID, is printed whole and pushes its own row to the right.
    const qsizetype idWidth = std::max<qsizetype>(6, id.size()),
                    keptWidth = std::max<qsizetype>(19, kept.size()),
                    recordsWidth = std::max<qsizetype>(7, records.size());
    // The columns are padded as QString and only then turned into UTF-8: a Cyrillic letter takes
    // two bytes there, so padding by bytes would set the columns askew. The last column is not
    // padded, which leaves no blanks at the line's end.
    const auto line = [&](const QString &a, const QString &b, const QString &c, const QString &d) {
        out << (a.leftJustified(idWidth) + "  " + b.leftJustified(keptWidth) + "  " +
                c.rightJustified(recordsWidth) + "  " + d)
                   .toStdString()
            << "\n";
    };
    line(id, kept, records, Goods::tr("ORIGIN", "history's column"));
    for (const Generation &g : all) {
        const std::string when = OperatorClockText(g.time);
        // A damaged one holds no count that can be trusted: what is wrong is said instead.
        QString origin = OriginText(g);
        // The origin is kept and the damage added after it, with the size found and the size
        // expected; the count column shows "-" for the same row.
        if (g.damaged)
            origin += "; " + Goods::tr("damaged: %1; it cannot be restored").arg(DamageText(g));
        line(QString::number(g.id).rightJustified(6, '0'), QString::fromStdString(when),
             g.damaged ? QStringLiteral("-") : QString::number(g.count), origin);
    }
    return GoodsToolOk;
}

}  // namespace

// QT_TRANSLATE_NOOP only marks the texts for translation. This object is set up before main
// installs the translator, so a tr here would fix the untranslated words. The 1 is the number of
// positional arguments: History reads positional[0] without a check of its own.
const GoodsCommand kHistoryCommand = {
    "history",
    "GOODS_FILE",
    QT_TRANSLATE_NOOP("Goods", "list the catalogues kept beside the goods file"),
    QT_TRANSLATE_NOOP(
        "Goods",
        "Lists, the one made last first, the generations kept in GOODS_FILE.generations: every\n"
        "catalogue that a receive, an import, a restore or a delete replaced (the ten made\n"
        "last), and apart from them what an incomplete receive brought (the last three). They\n"
        "are numbered as they are made, and ordered and pruned by that number, whatever the\n"
        "clock said. Each line gives the generation's ID, when it was kept (local time), its\n"
        "record count and where it came from. Each generation is a goods file of its own\n"
        "(ID.dat); 'restore' puts one back. One whose size is not what its facts give (ID.txt)\n"
        "is damaged: it is listed with what is wrong, and cannot be restored.\n"),
    {},
    1,
    QT_TRANSLATE_NOOP("Goods", "one goods file is needed"),
    History,
};
