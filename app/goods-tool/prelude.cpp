/*
 * Turns a command line into a call of one subcommand, and holds the helpers the subcommands share.
 * RunGoodsCommand sorts the arguments by the command's own option table, answers help and usage
 * mistakes itself, and only then calls the command's run function. The helpers read goods and text
 * files, take the catalogue's lock, and guard and write output files; on failure they print the
 * reason to the given stream and return false, so a caller only has to stop. MayWriteOver has to
 * be asked before WriteBeside, which replaces its target without checking what it is.
 */
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "goods-tool/command.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/help_text.h"
#include "goods-tool/text.h"
#include "store/catalogue.h"
#include "store/file_io.h"
#include "store/generations.h"
#include "store/report_journal.h"

namespace {

// Far more than any catalogue of 32768 codes needs; a bigger file is not a price list.
constexpr size_t kMaxCsvBytes = size_t{64} << 20;

// The match is exact, so "--from=X" is not found as "--from". The pointer leads into the command's
// own table and lasts as long as that does.
const GoodsOption *FindOption(const GoodsCommand &command, const std::string &name) {
    for (const GoodsOption &o : command.options)
        if (name == o.name) return &o;
    return nullptr;
}

// The result is false in every case, so that a caller can report and fail in one return statement.
bool Failed(std::ostream &err, const std::string &path, const QString &why) {
    err << kGoodsProgram << ": " << path << ": " << why.toStdString() << "\n";
    return false;
}

// Which file `path` names (a link followed), among the files of its disk; false when it names no
// regular file that can be read.
bool Identity(const std::string &path, uint64_t *id) {
    StoreFile file;
    return OpenRegular(path, OpenFor::Read, true, &file).Ok() && file.Identity(id).Ok();
}

// Why `output` must not be written over (empty when it may): the goods file itself by any name,
// one of its generations, the reports journal beside it, or any goods file of the program.
std::string Forbidden(const std::string &goods, const std::string &output) {
    // A missing file has no identity to compare, so here the folder it would be made in decides.
    if (PathKind(output, nullptr, true) == EntryKind::Missing) {
        // A new file in the generations folder is no better than one written over.
        const std::string folder = AbsoluteFolder(GoodsFolder(output));
        for (const std::string &kept :
             {GenerationsFolder(goods), GenerationsFolder(goods) + "/incomplete"})
            if (folder == AbsoluteFolder(kept))
                return Goods::tr("it would lie among the generations of %1")
                    .arg(Q(goods))
                    .toStdString();
        return {};
    }
    uint64_t out = 0;
    const bool known = Identity(output, &out);
    // `known` is tested first, so the zeros that `out` and `id` start with are never compared as
    // if they were identities.
    const auto same = [&](const std::string &path) {
        uint64_t id = 0;
        return known && Identity(path, &id) && id == out;
    };
    if (same(goods)) return Goods::tr("it is the goods file %1").arg(Q(goods)).toStdString();
    for (const Generation &g : ListGenerations(goods))
        if (same(g.path)) return Goods::tr("it is a generation of %1").arg(Q(goods)).toStdString();
    if (same(ReportJournalFor(goods)))
        return Goods::tr("it is the reports journal of %1").arg(Q(goods)).toStdString();
    // The name alone decides here: a goods file in some other folder shares no identity with
    // `goods`.
    if (QFileInfo(QString::fromStdString(output)).fileName() == QLatin1String("tavrelok.dat"))
        return Goods::tr("a goods file is named so").toStdString();
    return {};
}

}  // namespace

std::string GoodsHelp(const GoodsCommand &command) {
    const QString lead =
        Goods::tr("usage:") + " " + kGoodsProgram + " " + QString::fromUtf8(command.name) + " ";
    // The command tables hold the description only marked for translation; it is looked up here,
    // when the text is built.
    return (SynopsisLines(lead, QString::fromUtf8(command.synopsis)) + "\n" +
            FillHelp(Goods::tr(command.description)))
        .toStdString();
}

// Null means the option was not given. A flag that was given yields a pointer to an empty string,
// so test the pointer, not the text.
const std::string *GoodsArgs::Value(const char *name) const {
    const auto found = options.find(name);
    return found == options.end() ? nullptr : &found->second;
}

// args[0] is the command's name, so reading starts at 1. The whole line is read before anything is
// decided: help wins over every mistake, then comes the first argument not understood, then the
// number of positional arguments.
int RunGoodsCommand(const GoodsCommand &command, const std::vector<std::string> &args,
                    std::ostream &out, std::ostream &err) {
    GoodsArgs parsed;
    bool help = false;
    bool optionsEnd = false;
    std::string wrong;  // the first argument that is not understood
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        const GoodsOption *option = nullptr;
        // A lone "-" and an empty argument count as positional, and so does everything after "--":
        // with "-- -x" the file is "-x".
        if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
            parsed.positional.push_back(a);
        } else if (a == "--") {
            optionsEnd = true;
        } else if (a == "--help" || a == "-h") {
            help = true;
        } else if ((option = FindOption(command, a)) && !option->takesValue) {
            parsed.options[a] = "";
        } else if (option && i + 1 < args.size()) {
            // The next argument is taken whatever it looks like, so "--from --to" gives --from the
            // value "--to". Given twice, an option keeps its last value. As the last argument,
            // with nothing after it, it falls to the branch below and is refused.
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
    // The commands rely on this count: they index `positional` without checking its size.
    if (parsed.positional.size() != command.arguments)
        return GoodsUsage(err, name + ": " + Goods::Marked(command.argumentsNeeded),
                          GoodsHelp(command));
    return command.run(parsed, out, err);
}

int GoodsUsage(std::ostream &err, const std::string &why, const std::string &help) {
    err << kGoodsProgram << ": " << why << "\n\n" << help;
    return GoodsToolFailed;
}

// To be called straight after the failed call, before another library call can change errno.
std::string Errno() {
    return std::strerror(errno);
}

// A file that ends in a partial record still succeeds: wholeEnd is then smaller than size, and
// Tail words the difference for the operator.
bool ReadGoods(const std::string &path, GoodsContents *contents, std::ostream &err) {
    if (!IsGoodsFilePath(path)) return Failed(err, path, Goods::tr("not a regular file"));
    GoodsFile file = OpenGoodsFileAt(path, "rb");
    if (!file) return Failed(err, path, Q(Errno()));
    contents->records.clear();
    contents->wholeEnd = ScanGoodsFile(file.get(), [&](const GoodsRecord &r, int32_t) {
        contents->records.push_back(r);
        return true;
    });
    // Without the ferror test a read error would pass for a file that simply ends early.
    if (std::ferror(file.get()) || std::fseek(file.get(), 0, SEEK_END) != 0)
        return Failed(err, path, Goods::tr("read failed"));
    contents->size = std::ftell(file.get());
    return true;
}

bool ReadText(const std::string &path, std::string *text, std::ostream &err) {
    const FileStatus read = ReadWholeFile(path, kMaxCsvBytes, text);
    // Tested before the general failure so that the limit is named. The 64 in the text repeats
    // kMaxCsvBytes; change both together.
    if (read.error == EFBIG) return Failed(err, path, Goods::tr("larger than 64 MiB"));
    if (!read.Ok()) return Failed(err, path, Q(read.Text()));
    return true;
}

// With size 1000 and wholeEnd 960 it speaks of the last 40 bytes, from byte 960.
std::string Tail(const std::string &path, const GoodsContents &c) {
    return Goods::tr("%1: the last %n bytes (from byte %2) are not a whole record", nullptr,
                     static_cast<int>(c.size - c.wholeEnd))
        .arg(Q(path), QString::number(c.wholeEnd))
        .toStdString();
}

// The lock object is the caller's, so the hold outlasts this call.
bool HoldCatalogue(CatalogueLock &lock, const std::string &goods, HoldFor command,
                   std::ostream &err) {
    const std::string folder = GoodsFolder(goods);
    // Said with the whole path: "." tells the operator nothing.
    const QString named = Q(AbsoluteFolder(folder));
    QString said;
    switch (lock.Acquire(folder)) {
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
            said = said.arg(named);
            break;
        case CatalogueLock::Result::Failed:
            said = Goods::tr("%1: cannot take the catalogue's lock: %2")
                       .arg(named, QString::fromUtf8(std::strerror(lock.Error())));
            break;
    }
    err << kGoodsProgram << ": " << said.toStdString() << "\n";
    return false;
}

bool MayWriteOver(const std::string &goods, const std::string &output, std::ostream &err) {
    const std::string why = Forbidden(goods, output);
    if (why.empty()) return true;
    err << kGoodsProgram << ": "
        << Goods::tr("%1: not written over: %2").arg(Q(output), Q(why)).toStdString() << "\n";
    return false;
}

// The text goes into a new file with a unique name, which is renamed over the output only when
// complete. Until then the old output stays as it was.
bool WriteBeside(const std::string &path, const std::string &text, std::ostream &err) {
    // Through a link to the file it names, which stays a link.
    const std::string output = PathKind(path) == EntryKind::Link ? AbsoluteFolder(path) : path;
    StoreFile file;
    std::string temp;
    const FileStatus created = CreateUnique(output, &file, &temp);
    if (!created.Ok()) {
        err << kGoodsProgram << ": " << output << ": " << created.Text() << "\n";
        return false;
    }
    FileStatus written = file.WriteAt(0, text.data(), text.size());
    // The file is closed even when the write failed, and FirstFailure keeps the earlier error. The
    // sync comes before the rename, so that the name does not reach data that is not yet on disk.
    written = FirstFailure(written, file.SyncAndClose());
    if (written.Ok()) written = RenameDurably(temp, output);
    if (!written.Ok()) {
        // A failed rename comes here too, so the temporary file is not left behind.
        RemoveFile(temp);
        err << kGoodsProgram << ": "
            << Goods::tr("%1: the file could not be written whole").arg(Q(output)).toStdString()
            << " (" << written.Text() << ")\n";
        return false;
    }
    return true;
}
