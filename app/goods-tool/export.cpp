// export: a goods file as CSV.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "goods-tool/columns.h"
#include "goods-tool/command.h"
#include "goods-tool/csv.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/office.h"
#include "goods-tool/text.h"
#include "store/ansi_text.h"
#include "store/catalogue.h"
#include "store/goods_input.h"

namespace {

// What export writes in each form (csv.h): UTF-8 for programs; what a Russian-locale spreadsheet
// opens with a double click (Windows-1251, the header words of the main window, a decimal comma
// in weights); and the same words and commas in UTF-8 for LibreOffice to make a workbook of,
// whose name and barcode columns it takes as text, so no apostrophe is needed there.

std::string Row(const std::vector<std::string> &fields, CsvForm form) {
    // Only the semicolon separates in the Russian forms, so "1,500" needs no quotes.
    const std::string_view separators = form == CsvForm::Plain ? ";," : ";";
    std::string row;
    for (size_t c = 0; c < fields.size(); ++c) {
        if (c > 0) row += ';';
        // The apostrophe goes on before the quoting, so it lands inside the quotes as part of the
        // cell's text, where import finds it once the CSV is split.
        row += CsvField(form == CsvForm::Spreadsheet ? SpreadsheetCell(fields[c]) : fields[c],
                        separators);
    }
    // Each row ends in CR LF, the last one too, as RFC 4180 has its line breaks.
    return row + "\r\n";
}

// The whole CSV as one string, header first. Plain takes the plain column names and a decimal
// point, Workbook the Russian names and a decimal comma in UTF-8, and Spreadsheet the same words
// and comma in Windows-1251. All the cells of one text must share an encoding, so the header, name
// and barcode each choose by form.
std::string CsvText(const std::vector<GoodsRecord> &records, CsvForm form) {
    const bool plain = form == CsvForm::Plain;
    const bool ansi = form == CsvForm::Spreadsheet;
    std::vector<std::string> header;
    for (const ColumnNames &c : kColumns)
        header.push_back(plain  ? c.plain
                         : ansi ? QStringToAnsi(QString::fromUtf8(c.russian), 64)
                                : c.russian);
    std::string out = Row(header, form);
    for (const GoodsRecord &r : records) {
        const GoodsFieldTexts t = GoodsRecordTexts(r);
        std::string quantity = t.quantity;
        // "1.500" becomes "1,500"; a count of pieces has no point and stays as it is. The price is
        // not touched.
        if (!plain) std::replace(quantity.begin(), quantity.end(), '.', ',');
        // The cells must stand in the order of kColumns, from which the header was made; a column
        // added there needs its value at the same place here.
        out += Row({t.code, ansi ? GoodsName(r) : t.name.toStdString(), t.price, quantity,
                    r.pieceGoods ? "1" : "0", t.section, t.group,
                    ansi ? GoodsBarcode(r) : t.barcode.toStdString()},
                   form);
    }
    return out;
}

// The workbook LibreOffice makes of the records; false, having said why, without it.
bool Workbook(const std::vector<GoodsRecord> &records, std::string *xlsx, std::ostream &err) {
    // Both ways to fail, no LibreOffice found and a conversion that did not succeed, leave their
    // reason in why and meet at the one message below.
    const std::string office = FindOffice();
    QString why;
    if (office.empty())
        why = Goods::tr(
            "--xlsx needs LibreOffice (soffice), which is not installed; --excel "
            "writes CSV that a spreadsheet opens");
    else if (CsvToXlsx(office, CsvText(records, CsvForm::Workbook), xlsx, &why))
        return true;
    err << kGoodsProgram << ": export: " << why.toStdString() << "\n";
    return false;
}

int Export(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    const std::string &goods = args.positional[0];
    const std::string *output = args.Value("-o");
    // Settled before any file is opened, as a fault of the command line: it answers with the
    // command's help, not with GoodsToolFailed.
    if (args.Has("--excel") && args.Has("--xlsx"))
        return GoodsUsage(err, "export: " + Goods::tr("--excel or --xlsx, not both").toStdString(),
                          GoodsHelp(kExportCommand));
    // Asked before the goods file is read, so a refused target costs no work. "-" is standard
    // output and has no file to protect.
    if (output && *output != "-" && !MayWriteOver(goods, *output, err)) return GoodsToolFailed;
    GoodsContents contents;
    if (!ReadGoods(goods, &contents, err)) return GoodsToolFailed;
    // Bytes after the last whole record bring only a warning: the export goes on with the whole
    // records, and the exit status can still be 0.
    if (contents.size > contents.wholeEnd)
        Say(err, Goods::tr("warning: %1; they are left out").arg(Q(Tail(goods, contents))));
    // The output is complete in memory before anything is written, so a workbook that cannot be
    // made leaves standard output empty and the target file as it was.
    std::string text;
    if (!args.Has("--xlsx"))
        text =
            CsvText(contents.records, args.Has("--excel") ? CsvForm::Spreadsheet : CsvForm::Plain);
    else if (!Workbook(contents.records, &text, err))
        return GoodsToolFailed;
    // Without -o the text goes to out in whichever form was chosen, so --xlsx sends the bytes of a
    // workbook there.
    if (!output || *output == "-") {
        out << text;
        return GoodsToolOk;
    }
    return WriteBeside(*output, text, err) ? GoodsToolOk : GoodsToolFailed;
}

}  // namespace

// The texts are only marked for translation here, since this table is built before any translator
// can be installed; they go through Goods::tr when shown. Of the options only -o takes a value.
// Export reads positional[0] without a check, relying on the one positional argument this entry
// demands.
const GoodsCommand kExportCommand = {
    "export",
    "GOODS_FILE [--excel | --xlsx] [-o FILE]",
    QT_TRANSLATE_NOOP("Goods", "write the goods file as CSV"),
    QT_TRANSLATE_NOOP(
        "Goods",
        "Writes the records of GOODS_FILE in file order as CSV to FILE, or to standard\n"
        "output without -o (or with -o -). The first row is the header\n"
        "  code;name;price;quantity;piece;section;group;barcode\n"
        "Fields are separated by semicolons and quoted when they need it (RFC 4180). The text is\n"
        "UTF-8. The quantity is written as the entry dialog shows it: a whole count for piece\n"
        "goods (piece 1), a weight with three decimals otherwise (piece 0). Bytes at the end of\n"
        "the file that are not a whole record are left out, with a warning. FILE is written\n"
        "beside itself and renamed into place; it may not be GOODS_FILE (by any name or link),\n"
        "one of its generations, the reports journal beside it, or any file named tavrelok.dat.\n"
        "\n"
        "  --excel  the form a spreadsheet in a Russian locale opens with a double click:\n"
        "           Windows-1251, the header\n"
        "             Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;Штрих-код\n"
        "           and a decimal comma in weights (1,500). A spreadsheet turns a barcode of 13\n"
        "           digits into a number such as 4,6E+12 unless its column is set to text. A\n"
        "           cell that begins with =, +, - or @ (a formula to a spreadsheet) or with an\n"
        "           apostrophe is written after an apostrophe, which keeps it text; import\n"
        "           takes that apostrophe off again.\n"
        "  --xlsx   a workbook (.xlsx) with the same header, made by LibreOffice (soffice),\n"
        "           which must be installed: numbers as numbers, the name and the barcode as\n"
        "           text, so a barcode keeps its digits and a name is never a formula. Import\n"
        "           reads the workbook back.\n"),
    {{"-o", true}, {"--excel", false}, {"--xlsx", false}},
    1,
    QT_TRANSLATE_NOOP("Goods", "one goods file is needed"),
    Export,
};
