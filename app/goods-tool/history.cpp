// history: the generations kept beside a goods file.
#include <cstdio>
#include <ctime>

#include "goods-tool/command.h"
#include "goods-tool/goods_tool.h"
#include "store/catalogue.h"
#include "store/generations.h"

namespace {

std::string OriginText(const Generation &g) {
    const std::string &detail = g.origin.detail;
    if (g.incomplete) return "what an incomplete receive from register " + detail + " brought";
    switch (g.origin.kind) {
        case GenerationOrigin::Kind::Receive:
            return "replaced by a receive from register " + detail;
        case GenerationOrigin::Kind::Import:
            return "replaced by an import of " + detail;
        case GenerationOrigin::Kind::Restore:
            return "replaced by the restore of generation " + detail;
        case GenerationOrigin::Kind::Older:
            return "left by an older version as tavrelok.dat.prev";
    }
    return {};
}

int History(const GoodsArgs &args, std::ostream &out, std::ostream &) {
    const std::string &goods = args.positional[0];
    // Without the lock (a running program holds it) the list is read as it stands: the program
    // tidied it when it started.
    CatalogueLock lock;
    if (lock.Acquire(GoodsFolder(goods)) == CatalogueLock::Result::Held) TidyGenerations(goods);
    const std::vector<Generation> all = ListGenerations(goods);
    if (all.empty()) {
        out << goods << ": no generations kept\n";
        return GoodsToolOk;
    }
    out << "ID      KEPT                 RECORDS  ORIGIN\n";
    for (const Generation &g : all) {
        char when[32] = "";
        const std::time_t t = static_cast<std::time_t>(g.time);
        std::tm tm{};
        if (localtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
        char line[64];
        std::snprintf(line, sizeof line, "%06d  %-19s  %7lld  ", static_cast<int>(g.id), when,
                      static_cast<long long>(g.count));
        out << line << OriginText(g) << "\n";
    }
    return GoodsToolOk;
}

}  // namespace

const GoodsCommand kHistoryCommand = {
    "history",
    "GOODS_FILE",
    "list the catalogues kept beside the goods file",
    "Lists, newest first, the generations kept in GOODS_FILE.generations: every catalogue that\n"
    "a receive, an import or a restore replaced (the ten most recent), and apart from them what\n"
    "an incomplete receive brought (the last three). Each line gives the generation's ID, when\n"
    "it was kept (local time), its record count and where it came from. Each generation is a\n"
    "goods file of its own (ID.dat); 'restore' puts one back.\n",
    {},
    1,
    "one goods file is needed",
    History,
};
