#include <cerrno>
#include <cstdio>
#include <cstring>

#include "goods-tool/command.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/text.h"
#include "store/catalogue.h"

namespace {

// Far more than any catalogue of 32768 codes needs; a bigger file is not a price list.
constexpr size_t kMaxCsvBytes = size_t{64} << 20;

const GoodsOption *FindOption(const GoodsCommand &command, const std::string &name) {
    for (const GoodsOption &o : command.options)
        if (name == o.name) return &o;
    return nullptr;
}

bool Failed(std::ostream &err, const std::string &path, const QString &why) {
    err << kGoodsProgram << ": " << path << ": " << why.toStdString() << "\n";
    return false;
}

}  // namespace

std::string GoodsHelp(const GoodsCommand &command) {
    return Goods::tr("usage:").toStdString() + " " + kGoodsProgram + " " + command.name + " " +
           command.synopsis + "\n\n" + Goods::Marked(command.description);
}

const std::string *GoodsArgs::Value(const char *name) const {
    const auto found = options.find(name);
    return found == options.end() ? nullptr : &found->second;
}

int RunGoodsCommand(const GoodsCommand &command, const std::vector<std::string> &args,
                    std::ostream &out, std::ostream &err) {
    GoodsArgs parsed;
    bool help = false;
    bool optionsEnd = false;
    std::string wrong;  // the first argument that is not understood
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        const GoodsOption *option = nullptr;
        if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
            parsed.positional.push_back(a);
        } else if (a == "--") {
            optionsEnd = true;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if ((option = FindOption(command, a)) && !option->takesValue) {
            parsed.options[a] = "";
        } else if (option && i + 1 < args.size()) {
            parsed.options[a] = args[++i];
        } else if (wrong.empty()) {
            wrong = a;
        }
    }
    if (help) {
        out << GoodsHelp(command);
        return GoodsToolOk;
    }
    const std::string name = command.name;
    if (!wrong.empty())
        return GoodsUsage(err,
                          name + ": " + Goods::tr("unknown option %1").arg(Q(wrong)).toStdString(),
                          GoodsHelp(command));
    if (parsed.positional.size() != command.arguments)
        return GoodsUsage(err, name + ": " + Goods::Marked(command.argumentsNeeded),
                          GoodsHelp(command));
    return command.run(parsed, out, err);
}

int GoodsUsage(std::ostream &err, const std::string &why, const std::string &help) {
    err << kGoodsProgram << ": " << why << "\n\n" << help;
    return GoodsToolFailed;
}

std::string Errno() {
    return std::strerror(errno);
}

bool ReadGoods(const std::string &path, GoodsContents *contents, std::ostream &err) {
    if (!IsGoodsFilePath(path)) return Failed(err, path, Goods::tr("not a regular file"));
    GoodsFile file(std::fopen(path.c_str(), "rb"));
    if (!file) return Failed(err, path, Q(Errno()));
    contents->records.clear();
    contents->wholeEnd = ScanGoodsFile(file.get(), [&](const GoodsRecord &r, int32_t) {
        contents->records.push_back(r);
        return true;
    });
    if (std::ferror(file.get()) || std::fseek(file.get(), 0, SEEK_END) != 0)
        return Failed(err, path, Goods::tr("read failed"));
    contents->size = std::ftell(file.get());
    return true;
}

bool ReadText(const std::string &path, std::string *text, std::ostream &err) {
    GoodsFile file(std::fopen(path.c_str(), "rb"));
    if (!file) return Failed(err, path, Q(Errno()));
    text->clear();
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
        if (text->size() + got > kMaxCsvBytes)
            return Failed(err, path, Goods::tr("larger than 64 MiB"));
        text->append(block, got);
    }
    if (std::ferror(file.get())) return Failed(err, path, Goods::tr("read failed"));
    return true;
}

std::string Tail(const std::string &path, const GoodsContents &c) {
    return Goods::tr("%1: the last %2 bytes (from byte %3) are not a whole record")
        .arg(Q(path), QString::number(c.size - c.wholeEnd), QString::number(c.wholeEnd))
        .toStdString();
}

bool HoldCatalogue(CatalogueLock &lock, const std::string &goods, HoldFor command,
                   std::ostream &err) {
    const QString folder = QString::fromStdString(GoodsFolder(goods));
    QString said;
    switch (lock.Acquire(folder.toStdString())) {
        case CatalogueLock::Result::Held:
            return true;
        case CatalogueLock::Result::Busy:
            said = command == HoldFor::Import
                       ? Goods::tr(
                             "the catalogue in %1 is held by a running tavrelok; close it "
                             "and import again")
                       : Goods::tr(
                             "the catalogue in %1 is held by a running tavrelok; close it "
                             "and restore again");
            said = said.arg(folder);
            break;
        case CatalogueLock::Result::Failed:
            said = Goods::tr("%1: cannot take the catalogue's lock: %2")
                       .arg(folder, QString::fromUtf8(std::strerror(lock.Error())));
            break;
    }
    err << kGoodsProgram << ": " << said.toStdString() << "\n";
    return false;
}
