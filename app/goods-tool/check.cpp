// check: what in a goods file the entry dialog would not have written.
#include <algorithm>
#include <cstdint>
#include <map>

#include "goods-tool/command.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/text.h"
#include "store/ansi_text.h"
#include "store/goods_file.h"

namespace {

// A barcode in a file that the rules would not take: the registers look goods up by digits.
bool DigitsOnly(const std::string &barcode) {
    // An empty barcode passes, since all_of holds for an empty range; a letter, a space or a minus
    // sign fails.
    return std::all_of(barcode.begin(), barcode.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gathers the findings of all records in file order and prints them only afterwards, followed by
// the summary. One record can give several. When the file cannot be read, nothing goes to out and
// the status differs from that of bad data.
int Check(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    const std::string &goods = args.positional[0];
    GoodsContents contents;
    if (!ReadGoods(goods, &contents, err)) return GoodsToolFailed;
    std::vector<QString> findings;
    std::map<int16_t, size_t> first;  // code → the record that the lookups find
    for (size_t i = 0; i < contents.records.size(); ++i) {
        const GoodsRecord &r = contents.records[i];
        // Records count from 1 and bytes from 0: index 2 is record 3 at byte 2 * GoodsRecordSize.
        // One arg call fills all three places, so a %2 within the path is not taken for a
        // placeholder.
        const QString at =
            Goods::tr("%1: record %2 at byte %3: ")
                .arg(Q(goods), QString::number(i + 1), QString::number(i * GoodsRecordSize));
        const auto find = [&](const QString &what) { findings.push_back(at + what); };
        // The text arrives untranslated, only marked by QT_TRANSLATE_NOOP, and is translated here.
        const auto outside = [&](const char *what, long long value) {
            find(Goods::tr(what).arg(value));
        };
        if (r.code < 0)
            outside(QT_TRANSLATE_NOOP("Goods", "code: %1 is outside 0 to 32767"), r.code);
        // emplace leaves an existing entry alone, so the map keeps the first record: with code 7
        // in records 2, 5 and 9, both 5 and 9 are reported against 2.
        const auto [where, added] = first.emplace(r.code, i);
        if (!added)
            find(Goods::tr("code: %1 is also the code of record %2, which the lookups find")
                     .arg(QString::number(r.code), QString::number(where->second + 1)));
        if (r.name[GoodsNameChars] != '\0')
            find(Goods::tr("name: no zero after its 24 characters"));
        if (r.price > INT32_MAX)
            outside(QT_TRANSLATE_NOOP("Goods", "price: %1 is outside 0 to 2147483647"), r.price);
        // The limit is the same for both kinds of goods; only the wording differs, as 1500
        // thousandths means 1.5.
        if (r.quantity > INT32_MAX)
            outside(r.pieceGoods
                        ? QT_TRANSLATE_NOOP("Goods", "quantity: %1 is outside 0 to 2147483647")
                        : QT_TRANSLATE_NOOP(
                              "Goods", "quantity (thousandths): %1 is outside 0 to 2147483647"),
                    r.quantity);
        if (r.pieceGoods > 1)
            outside(QT_TRANSLATE_NOOP("Goods", "piece: %1 is outside 0 and 1"), r.pieceGoods);
        if (r.section < 0 || r.section > 16)
            outside(QT_TRANSLATE_NOOP("Goods", "section: %1 is outside 0 to 16"), r.section);
        if (r.group < 0 || r.group > 99)
            outside(QT_TRANSLATE_NOOP("Goods", "group: %1 is outside 0 to 99"), r.group);
        // A barcode without its ending zero gets this finding alone; digits are judged only in an
        // ended one.
        if (r.barcode[GoodsBarcodeChars] != '\0')
            find(Goods::tr("barcode: no zero after its 13 characters"));
        else if (!DigitsOnly(GoodsBarcode(r)))
            find(Goods::tr("barcode: \"%1\" is not digits; the registers cannot look it up by it")
                     .arg(AnsiToQString(GoodsBarcode(r))));
    }
    // Leftover bytes count as one problem, however many there are.
    if (contents.size > contents.wholeEnd) findings.push_back(Q(Tail(goods, contents)));
    for (const QString &f : findings) out << f.toStdString() << "\n";
    const int records = static_cast<int>(contents.records.size());
    const int problems = static_cast<int>(findings.size());
    // tr puts the count into %n and picks the plural form by it, so the problems are worded in a
    // call of their own.
    const QString summary =
        problems == 0 ? Goods::tr("%1: %n records, no problems", nullptr, records).arg(Q(goods))
                      : Goods::tr("%1: %n records, %2", nullptr, records)
                            .arg(Q(goods), Goods::tr("%n problems", nullptr, problems));
    out << summary.toStdString() << "\n";
    return findings.empty() ? GoodsToolOk : GoodsToolBadData;
}

}  // namespace

// The 1 is the number of positional arguments, which Check relies on when it reads positional[0]
// without looking. The extern declaration in command.h makes this const visible to other files.
const GoodsCommand kCheckCommand = {
    "check",
    "GOODS_FILE",
    QT_TRANSLATE_NOOP("Goods", "report what is wrong in a goods file"),
    QT_TRANSLATE_NOOP(
        "Goods",
        "Reports on standard output, one line each, what the entry dialog would not have written:\n"
        "bytes at the end that are not a whole record, codes that more than one record has (the\n"
        "register's lookups find the first), values outside the dialog's ranges (code 0 to\n"
        "32767, price and quantity 0 to 2147483647, section 0 to 16, group 0 to 99, piece 0 or 1,\n"
        "name and barcode ended by a zero), and barcodes that are not digits. Exit status 1 when\n"
        "it found any.\n"),
    {},
    1,
    QT_TRANSLATE_NOOP("Goods", "one goods file is needed"),
    Check,
};
