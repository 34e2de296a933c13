// export: a goods file as CSV.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "goods-tool/columns.h"
#include "goods-tool/command.h"
#include "goods-tool/csv.h"
#include "goods-tool/goods_tool.h"
#include "store/catalogue.h"
#include "store/generations.h"
#include "store/goods_input.h"

namespace {

std::string CsvText(const std::vector<GoodsRecord> &records) {
    std::string out;
    for (size_t c = 0; c < kColumnCount; ++c) {
        if (c > 0) out += ';';
        out += kColumns[c];
    }
    out += "\r\n";
    for (const GoodsRecord &r : records) {
        const GoodsFieldTexts t = GoodsRecordTexts(r);
        const std::string fields[kColumnCount] = {t.code,     t.name.toStdString(),     t.price,
                                                  t.quantity, r.pieceGoods ? "1" : "0", t.section,
                                                  t.group,    t.barcode.toStdString()};
        for (size_t c = 0; c < kColumnCount; ++c) {
            if (c > 0) out += ';';
            out += CsvField(fields[c]);
        }
        out += "\r\n";
    }
    return out;
}

// Why `output` must not be written over (empty when it may): the goods file itself by any name,
// one of its generations, or any goods file of the program.
std::string Forbidden(const std::string &goods, const std::string &output) {
    struct stat out {};
    if (stat(output.c_str(), &out) != 0) {
        // A new file in the generations folder is no better than one written over.
        const std::string folder = AbsoluteFolder(GoodsFolder(output));
        for (const std::string &kept :
             {GenerationsFolder(goods), GenerationsFolder(goods) + "/incomplete"})
            if (folder == AbsoluteFolder(kept))
                return "it would lie among the generations of " + goods;
        return {};
    }
    const auto same = [&](const std::string &path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
    };
    if (same(goods)) return "it is the goods file " + goods;
    for (const Generation &g : ListGenerations(goods))
        if (same(g.path)) return "it is a generation of " + goods;
    const size_t slash = output.rfind('/');
    if (output.substr(slash == std::string::npos ? 0 : slash + 1) == "tavrelok.dat")
        return "a goods file is named so";
    return {};
}

// The text written beside `output` and renamed over it, so that a failed write leaves whatever
// stood there whole.
bool WriteBeside(const std::string &output, const std::string &text, std::ostream &err) {
    std::string temp = output + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd < 0) {
        err << kGoodsProgram << ": " << output << ": " << Errno() << "\n";
        return false;
    }
    fchmod(fd, 0644);
    bool written = WriteWhole(fd, text.data(), text.size()) && fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || rename(temp.c_str(), output.c_str()) != 0) {
        const std::string why = Errno();
        unlink(temp.c_str());
        err << kGoodsProgram << ": " << output << ": the file could not be written whole (" << why
            << ")\n";
        return false;
    }
    return true;
}

int Export(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    const std::string &goods = args.positional[0];
    const std::string *output = args.Value("-o");
    if (output && *output != "-") {
        const std::string why = Forbidden(goods, *output);
        if (!why.empty()) {
            err << kGoodsProgram << ": " << *output << ": not written over: " << why << "\n";
            return GoodsToolFailed;
        }
    }
    GoodsContents contents;
    if (!ReadGoods(goods, &contents, err)) return GoodsToolFailed;
    if (contents.size > contents.wholeEnd)
        err << kGoodsProgram << ": warning: " << Tail(goods, contents) << "; they are left out\n";
    const std::string text = CsvText(contents.records);
    if (!output || *output == "-") {
        out << text;
        return GoodsToolOk;
    }
    // Through a link to the file it names, which stays a link.
    char target[PATH_MAX];
    struct stat st {};
    const bool link = lstat(output->c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
                      realpath(output->c_str(), target) != nullptr;
    return WriteBeside(link ? std::string(target) : *output, text, err) ? GoodsToolOk
                                                                        : GoodsToolFailed;
}

}  // namespace

const GoodsCommand kExportCommand = {
    "export",
    "GOODS_FILE [-o FILE.csv]",
    "write the goods file as CSV",
    "Writes the records of GOODS_FILE in file order as CSV in UTF-8 to FILE.csv, or to\n"
    "standard output without -o (or with -o -). The first row is the header\n"
    "  code;name;price;quantity;piece;section;group;barcode\n"
    "Fields are separated by semicolons and quoted when they need it (RFC 4180). The quantity\n"
    "is written as the entry dialog shows it: a whole count for piece goods (piece 1), a\n"
    "weight with three decimals otherwise (piece 0). Bytes at the end of the file that are not\n"
    "a whole record are left out, with a warning. FILE.csv is written beside itself and renamed\n"
    "into place; it may not be GOODS_FILE (by any name or link), one of its generations, or any\n"
    "file named tavrelok.dat.\n",
    {{"-o", true}},
    1,
    "one goods file is needed",
    Export,
};
