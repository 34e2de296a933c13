// export: a goods file as CSV.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "goods-tool/columns.h"
#include "goods-tool/command.h"
#include "goods-tool/csv.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/text.h"
#include "store/ansi_text.h"
#include "store/catalogue.h"
#include "store/file_io.h"
#include "store/generations.h"
#include "store/goods_input.h"

namespace {

// The two forms: UTF-8 for programs, and what a Russian-locale spreadsheet opens with a double
// click: Windows-1251, the header words of the main window, a decimal comma in weights.
enum class CsvForm { Plain, Spreadsheet };

std::string Row(const std::vector<std::string> &fields, std::string_view separators) {
    std::string row;
    for (size_t c = 0; c < fields.size(); ++c) {
        if (c > 0) row += ';';
        row += CsvField(fields[c], separators);
    }
    return row + "\r\n";
}

std::string CsvText(const std::vector<GoodsRecord> &records, CsvForm form) {
    const bool plain = form == CsvForm::Plain;
    // Only the semicolon separates in the spreadsheet form, so "1,500" needs no quotes.
    const std::string_view separators = plain ? ";," : ";";
    std::vector<std::string> header;
    for (const ColumnNames &c : kColumns)
        header.push_back(plain ? c.plain : QStringToAnsi(QString::fromUtf8(c.russian), 64));
    std::string out = Row(header, separators);
    for (const GoodsRecord &r : records) {
        const GoodsFieldTexts t = GoodsRecordTexts(r);
        std::string quantity = t.quantity;
        if (!plain) std::replace(quantity.begin(), quantity.end(), '.', ',');
        out += Row({t.code, plain ? t.name.toStdString() : GoodsName(r), t.price, quantity,
                    r.pieceGoods ? "1" : "0", t.section, t.group,
                    plain ? t.barcode.toStdString() : GoodsBarcode(r)},
                   separators);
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
                return Goods::tr("it would lie among the generations of %1")
                    .arg(Q(goods))
                    .toStdString();
        return {};
    }
    const auto same = [&](const std::string &path) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && st.st_dev == out.st_dev && st.st_ino == out.st_ino;
    };
    if (same(goods)) return Goods::tr("it is the goods file %1").arg(Q(goods)).toStdString();
    for (const Generation &g : ListGenerations(goods))
        if (same(g.path)) return Goods::tr("it is a generation of %1").arg(Q(goods)).toStdString();
    const size_t slash = output.rfind('/');
    if (output.substr(slash == std::string::npos ? 0 : slash + 1) == "tavrelok.dat")
        return Goods::tr("a goods file is named so").toStdString();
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
    bool written = WriteAllAt(fd, 0, reinterpret_cast<const uint8_t *>(text.data()), text.size()) &&
                   fsync(fd) == 0;
    written = close(fd) == 0 && written;
    if (!written || rename(temp.c_str(), output.c_str()) != 0) {
        const std::string why = Errno();
        unlink(temp.c_str());
        err << kGoodsProgram << ": "
            << Goods::tr("%1: the file could not be written whole").arg(Q(output)).toStdString()
            << " (" << why << ")\n";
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
            err << kGoodsProgram << ": "
                << Goods::tr("%1: not written over: %2").arg(Q(*output), Q(why)).toStdString()
                << "\n";
            return GoodsToolFailed;
        }
    }
    GoodsContents contents;
    if (!ReadGoods(goods, &contents, err)) return GoodsToolFailed;
    if (contents.size > contents.wholeEnd)
        err << kGoodsProgram << ": "
            << Goods::tr("warning: %1; they are left out")
                   .arg(Q(Tail(goods, contents)))
                   .toStdString()
            << "\n";
    const std::string text =
        CsvText(contents.records, args.Has("--excel") ? CsvForm::Spreadsheet : CsvForm::Plain);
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
    "GOODS_FILE [--excel] [-o FILE.csv]",
    QT_TRANSLATE_NOOP("Goods", "write the goods file as CSV"),
    QT_TRANSLATE_NOOP(
        "Goods",
        "Writes the records of GOODS_FILE in file order as CSV to FILE.csv, or to standard\n"
        "output without -o (or with -o -). The first row is the header\n"
        "  code;name;price;quantity;piece;section;group;barcode\n"
        "Fields are separated by semicolons and quoted when they need it (RFC 4180). The text is\n"
        "UTF-8. The quantity is written as the entry dialog shows it: a whole count for piece\n"
        "goods (piece 1), a weight with three decimals otherwise (piece 0). Bytes at the end of\n"
        "the file that are not a whole record are left out, with a warning. FILE.csv is written\n"
        "beside itself and renamed into place; it may not be GOODS_FILE (by any name or link),\n"
        "one of its generations, or any file named tavrelok.dat.\n"
        "\n"
        "  --excel  the form a spreadsheet in a Russian locale opens with a double click:\n"
        "           Windows-1251, the header\n"
        "             Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;Штрих-код\n"
        "           and a decimal comma in weights (1,500). A spreadsheet turns a barcode of 13\n"
        "           digits into a number such as 4,6E+12 unless its column is set to text.\n"),
    {{"-o", true}, {"--excel", false}},
    1,
    QT_TRANSLATE_NOOP("Goods", "one goods file is needed"),
    Export,
};
