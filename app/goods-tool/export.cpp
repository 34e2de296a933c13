// export: a goods file as CSV.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "goods-tool/columns.h"
#include "goods-tool/command.h"
#include "goods-tool/csv.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/text.h"
#include "store/ansi_text.h"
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

int Export(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    const std::string &goods = args.positional[0];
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
    const std::string *output = args.Value("-o");
    if (!output || *output == "-") {
        out << text;
        return GoodsToolOk;
    }
    GoodsFile file(std::fopen(output->c_str(), "wb"));
    if (!file) {
        err << kGoodsProgram << ": " << *output << ": " << Errno() << "\n";
        return GoodsToolFailed;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    if (std::fclose(file.release()) != 0 || !written) {
        err << kGoodsProgram << ": "
            << Goods::tr("%1: the file could not be written whole").arg(Q(*output)).toStdString()
            << "\n";
        return GoodsToolFailed;
    }
    return GoodsToolOk;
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
        "the file that are not a whole record are left out, with a warning.\n"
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
