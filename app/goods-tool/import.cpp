// import: CSV rows, each checked by the entry dialog's field rules, as the goods file.
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "goods-tool/columns.h"
#include "goods-tool/command.h"
#include "goods-tool/csv.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/text.h"
#include "store/ansi_text.h"
#include "store/catalogue.h"
#include "store/goods_file.h"
#include "store/goods_input.h"

namespace {

// Errors listed on standard error; the rest are counted. A file of nothing but wrong rows would
// otherwise print as much as it holds, and keep it all in memory first.
constexpr size_t kShownErrors = 100;

// The UTF-8 byte-order mark. Read drops it from the start of the text, where it would otherwise
// stick to the first column's name and make it unknown.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Guess stands for no --encoding option; Import settles it to one of the other two before the text
// is converted.
enum class Encoding { Guess, Utf8, Windows1251 };

// Case does not matter, so UTF-8 and Windows-1251 are accepted as well. Any other name gives
// nullopt, which Import turns into a usage error.
std::optional<Encoding> EncodingNamed(const std::string &name) {
    const QString n = Q(name).toLower();
    if (n == "utf-8" || n == "utf8") return Encoding::Utf8;
    if (n == "cp1251" || n == "windows-1251") return Encoding::Windows1251;
    return std::nullopt;
}

// Goes by the byte-order mark alone, in either byte order. The bytes are compared as char
// constants, which holds whether char is signed or not.
bool Utf16(std::string_view text) {
    return text.size() >= 2 &&
           ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
}

// The text in UTF-8. Every byte has its character, and the CSV's own bytes (separators, quotes,
// line ends) are ASCII in both, so the rows and their lines stay where they were.
std::string Windows1251ToUtf8(std::string_view bytes) {
    std::string utf8;
    while (!bytes.empty()) {
        // In pieces, which a code page of one byte a character allows. The conversion stops at
        // a zero byte: that is carried over by hand, for the rules to refuse as a control
        // character.
        const size_t length = std::min({bytes.find('\0'), bytes.size(), size_t{65536}});
        utf8 += AnsiToQString(bytes.data(), length).toStdString();
        bytes.remove_prefix(length);
        // For the bytes "ab", zero, "cd" the first pass converts "ab" and carries the zero over,
        // the second converts "cd". A zero at the very front gives an empty piece and is removed
        // here, so the loop still moves on.
        if (!bytes.empty() && bytes.front() == '\0') {
            utf8 += '\0';
            bytes.remove_prefix(1);
        }
    }
    return utf8;
}

// Refuses malformed bytes instead of letting replacement characters through; hasError is known
// only after the decoding. Stateless makes a sequence cut off at the end an error too, rather than
// one that waits for more input.
std::optional<QString> DecodeUtf8(const std::string &bytes) {
    // A byte-order mark inside a field is a character like any other, and fails the code page.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text =
        decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Drops blanks and tabs at both ends of a column name only, so " code " is found as code. The
// fields of the rows are not trimmed here but go to the rules as they are.
QString HeaderName(const std::string &name) {
    QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) text.chop(1);
    qsizetype lead = 0;
    while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t')) ++lead;
    return text.mid(lead);
}

// A row such as ;;; and an empty line, which is one empty field, are both blank; a field holding a
// single space is not. Read asks this before Row compares the widths, so an empty line is not
// reported as too short.
bool BlankRow(const CsvRow &row) {
    return std::all_of(row.fields.begin(), row.fields.end(),
                       [](const std::string &f) { return f.empty(); });
}

// The column of each of the dialog's fields, in the order of GoodsField.
constexpr Column kColumnOf[] = {ColCode,    ColName,  ColPrice,  ColQuantity,
                                ColSection, ColGroup, ColBarcode};

// The enumerator is the index, so a field added to GoodsField needs its column at the same place
// in kColumnOf.
Column ColumnOf(GoodsField field) {
    return kColumnOf[static_cast<int>(field)];
}

// Errors of one row, sorted into the order of the dialog's fields.
struct RowError {
    // Even for the dialog's fields, odd for the piece column; the lower one is listed first.
    int order;
    std::string text;
};

// Doubling leaves a free place after each field. The piece column, unknown to the dialog, takes
// the one after the quantity: with the quantity at 3 it sorts at 7, between quantity (6) and
// section (8).
int OrderOf(GoodsField field) {
    return 2 * static_cast<int>(field);
}
constexpr int kPieceOrder = 2 * static_cast<int>(GoodsField::Quantity) + 1;

// Turns the CSV text into goods records or a list of errors. Existing comes first when records are
// kept, then Read once; it checks the header, which fixes where the columns are, and passes the
// rows on to Row. The records are meant for use only when Read returned true, since rows that
// passed beside faulty ones are in there too.
class CsvImport {
  public:
    CsvImport(std::string csvName, std::string goodsName)
        : csv_(std::move(csvName)), goods_(std::move(goodsName)) {}

    // The codes already in the goods file (for --append): the first record of each.
    void Existing(const std::vector<GoodsRecord> &records) {
        // A code that the goods file holds twice is no error here; emplace ignores the second. The
        // 0 cannot be mistaken for a line of the CSV, as those count from 1.
        for (const GoodsRecord &r : records) existing_.emplace(r.code, 0);
    }

    // Reads the rows of a UTF-8 text into records(); false when any error was listed.
    bool Read(std::string_view text) {
        // Done before the test for an empty text, so a file of nothing but the mark counts as
        // empty.
        if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
        const std::string header = Goods::tr("header").toStdString();
        if (text.empty())
            return Fail(1, header, Goods::tr("the file is empty; its first row names the columns"));
        if (Utf16(text))
            return Fail(
                1, header,
                Goods::tr("the file is in UTF-16; save it as CSV in UTF-8 or Windows-1251"));
        // Only the first line decides, so decimal commas further down do not matter. A semicolon
        // wins over a comma: "code;name,x" is split at the semicolon. With neither, '\0' leads to
        // the error below.
        const std::string_view first = text.substr(0, text.find('\n'));
        const char separator = first.find(';') != std::string_view::npos   ? ';'
                               : first.find(',') != std::string_view::npos ? ','
                                                                           : '\0';
        if (separator == '\0') return Fail(1, header, Goods::tr("not a header row of the columns"));
        // The rows are split twice, without keeping them: once for the text's own faults, which
        // alone are told, then for the rows' fields.
        CsvError split;
        if (!SplitCsv(
                text, separator, [](const CsvRow &) { return true; }, &split))
            return Fail(split.line, Goods::tr("row").toStdString(),
                        Goods::tr(split.reason.c_str()));
        bool atHeader = true;
        // The first pass went through the same text without a fault, so the result needs no check.
        // A false from Header ends this pass: without known columns the rows could not be read.
        SplitCsv(
            text, separator,
            [&](const CsvRow &row) {
                if (atHeader) {
                    atHeader = false;
                    return Header(row);
                }
                // Row returns nothing and the pass goes on after a bad row, so that one run lists
                // the errors of the whole file.
                if (!BlankRow(row)) Row(row);
                return true;
            },
            &split);
        // The count decides, because SplitCsv also returns true when the header stopped it.
        return errorCount_ == 0;
    }

    const std::vector<GoodsRecord> &records() const { return records_; }
    // The first errors, at most kShownErrors of them, and how many there were in all.
    const std::vector<std::string> &errors() const { return errors_; }
    size_t errorCount() const { return errorCount_; }

  private:
    // Counts past the limit without storing: of 250 errors 100 are kept, and Import reports the
    // other 150 as a number.
    void Note(std::string error) {
        ++errorCount_;
        if (errors_.size() < kShownErrors) errors_.push_back(std::move(error));
    }
    // Returns false so that a caller can leave with `return Fail(...)` or note the fault with
    // `good = Fail(...)` and go on.
    bool Fail(int line, const std::string &field, const QString &reason) {
        Note(Line(line, field, reason.toStdString()));
        return false;
    }
    std::string Line(int line, const std::string &field, const std::string &reason) const {
        return csv_ + ":" + std::to_string(line) + ": " + field + ": " + reason;
    }

    bool Header(const CsvRow &header) {
        // -1 means not met yet; 0 would not do, being the position of the first column.
        std::fill(std::begin(column_), std::end(column_), -1);
        const std::string where = Goods::tr("header").toStdString();
        // Checked first and left at once, since the names are compared and quoted as text below.
        // The later faults are gathered instead, so that one run tells them all.
        for (const std::string &f : header.fields)
            if (!DecodeUtf8(f))
                return Fail(header.line, where,
                            Goods::tr("not valid UTF-8; save the file as CSV in UTF-8, or read it "
                                      "with --encoding cp1251"));
        bool good = true;
        for (size_t i = 0; i < header.fields.size(); ++i) {
            const QString name = HeaderName(header.fields[i]);
            const auto named = [&](const char *c) {
                return name.compare(QString::fromUtf8(c), Qt::CaseInsensitive) == 0;
            };
            // Either name of a column will do, so one header may mix plain and Russian names.
            const auto *found = std::find_if(
                std::begin(kColumns), std::end(kColumns),
                [&](const ColumnNames &c) { return named(c.plain) || named(c.russian); });
            if (found == std::end(kColumns)) {
                good = Fail(header.line, where, Goods::tr("unknown column \"%1\"").arg(name));
                continue;
            }
            const size_t c = static_cast<size_t>(found - std::begin(kColumns));
            if (column_[c] >= 0) {
                good = Fail(header.line, where, Goods::tr("column \"%1\" twice").arg(name));
                continue;
            }
            // The position is what Row indexes by; the name is kept as the file spells it, so that
            // errors speak of the column in the user's own words.
            column_[c] = static_cast<int>(i);
            names_[c] = name.toStdString();
        }
        // No column may be left out, even one whose fields may be empty, such as piece or barcode.
        for (size_t c = 0; c < kColumnCount; ++c)
            if (column_[c] < 0)
                good = Fail(header.line, where,
                            Goods::tr("no column \"%1\" (or \"%2\")")
                                .arg(QString::fromUtf8(kColumns[c].plain),
                                     QString::fromUtf8(kColumns[c].russian)));
        // SplitCsv drops the fields past CsvMaxFields but counts them; the names beyond the limit
        // were not looked at above, so the count has to give them away.
        if (header.count > header.fields.size())
            good = Fail(header.line, where,
                        Goods::tr("more than %1 columns").arg(QString::number(CsvMaxFields)));
        // After a good header this equals kColumnCount: no unknown column, none twice, none
        // missing.
        width_ = header.count;
        return good;
    }

    // Gathers all the faults of one row before noting them, so a row leaves either errors or
    // exactly one record, not both.
    void Row(const CsvRow &row) {
        // Guards the indexing below: with the header's width all of the row's fields were kept, so
        // the positions in column_ are within row.fields.
        if (row.count != width_) {
            Fail(row.line, Goods::tr("row").toStdString(),
                 Goods::tr("%1 fields where the header has %2")
                     .arg(QString::number(row.count), QString::number(width_)));
            return;
        }
        const auto field = [&](Column c) -> const std::string & { return row.fields[column_[c]]; };
        std::vector<RowError> errors;
        const auto fail = [&](int order, Column column, const QString &reason) {
            errors.push_back({order, Line(row.line, names_[column], reason.toStdString())});
        };

        GoodsFieldTexts texts;
        // The numeric fields go to the rules as raw bytes; only the name and the barcode are text
        // that has to be decoded first.
        texts.code = field(ColCode);
        texts.price = field(ColPrice);
        texts.quantity = field(ColQuantity);
        texts.section = field(ColSection);
        texts.group = field(ColGroup);
        const std::optional<QString> name = DecodeUtf8(field(ColName));
        const std::optional<QString> barcode = DecodeUtf8(field(ColBarcode));
        if (name) texts.name = *name;
        if (barcode) texts.barcode = *barcode;
        GoodsRecord record;
        for (const GoodsFieldError &e : ParseGoodsFields(texts, GoodsTextRule::Exact, &record)) {
            // Text that is not UTF-8 was passed on empty; its own reason replaces the rule's.
            if ((e.field == GoodsField::Name && !name) ||
                (e.field == GoodsField::Barcode && !barcode))
                continue;
            fail(OrderOf(e.field), ColumnOf(e.field), Q(FieldReason(e.reason)));
        }
        const QString notUtf8 = Goods::tr("not valid UTF-8");
        if (!name) fail(OrderOf(GoodsField::Name), ColName, notUtf8);
        if (!barcode) fail(OrderOf(GoodsField::Barcode), ColBarcode, notUtf8);

        // The piece column says how a quantity reads that the dialog's rule would leave to its
        // decimal mark: a spreadsheet may well have written the weight 2.000 as 2.
        std::optional<GoodsQuantity> quantity = ParseGoodsQuantity(texts.quantity);
        const std::string &piece = field(ColPiece);
        // An empty piece matches none of these branches, so the quantity keeps the reading that
        // its decimal mark gave it.
        if (!piece.empty() && piece != "0" && piece != "1") {
            fail(kPieceOrder, ColPiece, Goods::tr("not 1 or 0"));
        } else if (quantity && piece == "0" && quantity->pieceGoods) {
            // The count 2 is read again as the weight 2.000, that is 2000 thousandths. A count
            // that fits may not fit as a weight: 3000000 would be 3000000000 thousandths, past
            // 2147483647, and is reported.
            const std::optional<uint32_t> weight = ParseGoodsWeight(texts.quantity);
            if (weight)
                quantity = GoodsQuantity{*weight, 0};
            else
                fail(OrderOf(GoodsField::Quantity), ColQuantity,
                     Goods::tr("a weight of more than 2147483647 thousandths"));
        } else if (quantity && piece == "1" && !quantity->pieceGoods) {
            // A quantity such as 1,5 beside piece 1 contradicts itself. The error goes to the
            // quantity and names the piece column as the header spells it.
            fail(OrderOf(GoodsField::Quantity), ColQuantity,
                 Goods::tr("a weight (it has a decimal mark) where %1 is 1")
                     .arg(Q(names_[ColPiece])));
        }

        // The code is parsed apart from the other fields, so a repeated code is found even in a
        // row that fails for another reason.
        if (const auto code = ParseGoodsCode(texts.code)) {
            const auto earlier = existing_.find(*code);
            if (earlier != existing_.end()) {
                fail(OrderOf(GoodsField::Code), ColCode,
                     earlier->second == 0
                         ? Goods::tr("%1 is already in %2").arg(QString::number(*code), Q(goods_))
                         : Goods::tr("%1 is already on line %2")
                               .arg(QString::number(*code), QString::number(earlier->second)));
            } else {
                existing_.emplace(*code, row.line);
            }
        }

        // Stable, so that two errors of the same field stay in the order they were found.
        std::stable_sort(errors.begin(), errors.end(),
                         [](const RowError &a, const RowError &b) { return a.order < b.order; });
        for (RowError &e : errors) Note(std::move(e.text));
        if (!errors.empty()) return;
        // Replaces what ParseGoodsFields put into the record, as the piece column may have turned
        // a count into a weight. Reading the optional relies on that function having reported any
        // quantity that ParseGoodsQuantity refuses; such a row has left above.
        record.quantity = quantity->quantity;
        record.pieceGoods = quantity->pieceGoods;
        records_.push_back(record);
    }

    std::string csv_;
    std::string goods_;
    int column_[kColumnCount] = {};
    std::string names_[kColumnCount];  // each column as the header names it
    // The number of fields in the header, which a row that is not blank must match.
    size_t width_ = 0;
    std::map<int16_t, int> existing_;  // code → the line that has it, 0 for the goods file
    std::vector<GoodsRecord> records_;
    std::vector<std::string> errors_;
    size_t errorCount_ = 0;
};

// For messages of the program itself. The row errors are written without this prefix, so that they
// begin with FILE.csv:LINE.
void Say(std::ostream &err, const QString &text) {
    err << kGoodsProgram << ": " << text.toStdString() << "\n";
}

// Works in a fixed order: options and paths, the CSV text, the lock, the kept records, the checks,
// the replacement. ReplaceGoodsFile is the only step here that writes the goods, so each return
// before it leaves them as they were.
int Import(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    const std::string &csv = args.positional[0];
    const std::string &goods = args.positional[1];
    const bool append = args.Has("--append");
    Encoding encoding = Encoding::Guess;
    if (const std::string *named = args.Value("--encoding")) {
        const std::optional<Encoding> e = EncodingNamed(*named);
        if (!e)
            return GoodsUsage(err,
                              "import: " + Goods::tr("--encoding takes utf-8 or cp1251, not %1")
                                               .arg(Q(*named))
                                               .toStdString(),
                              GoodsHelp(kImportCommand));
        encoding = *e;
    }
    if (!IsGoodsFilePath(goods)) {
        Say(err, Goods::tr("%1: not a regular file").arg(Q(goods)));
        return GoodsToolFailed;
    }
    std::string text;
    if (!ReadText(csv, &text, err)) return GoodsToolFailed;
    // The whole text is tested, and one malformed sequence makes it Windows-1251. Plain ASCII
    // counts as UTF-8 and reads the same in both. An explicit --encoding utf-8 skips the test; bad
    // bytes then show up as errors of the header or of a row's name or barcode.
    if (encoding == Encoding::Guess) {
        // A UTF-16 file is neither; the reader tells what to do with it.
        const bool utf8 =
            Utf16(text) ||
            QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).isValidUtf8();
        encoding = utf8 ? Encoding::Utf8 : Encoding::Windows1251;
        if (!utf8) Say(err, Goods::tr("%1: not UTF-8; read as Windows-1251").arg(Q(csv)));
    }
    if (encoding == Encoding::Windows1251) text = Windows1251ToUtf8(text);

    // Held until the new catalogue is in place, so that no running program writes it between
    // the read of the records kept and the replacement.
    CatalogueLock lock;
    if (!HoldCatalogue(lock, goods, HoldFor::Import, err)) return GoodsToolFailed;

    GoodsContents kept;
    // Without --append no record is kept, so a row may use a code that the old file also has.
    if (append) {
        if (!ReadGoods(goods, &kept, err)) return GoodsToolFailed;
    }
    CsvImport import(csv, goods);
    import.Existing(kept.records);
    if (!import.Read(text)) {
        for (const std::string &line : import.errors()) err << line << "\n";
        const size_t more = import.errorCount() - import.errors().size();
        if (more > 0)
            Say(err,
                Goods::tr("%n more errors in %1", nullptr, static_cast<int>(more)).arg(Q(csv)));
        Say(err, Goods::tr("%1 is left as it was").arg(Q(goods)));
        return GoodsToolBadData;
    }
    if (kept.size > kept.wholeEnd)
        Say(err, Goods::tr("warning: %1; they are left out (kept in %2)")
                     .arg(Q(Tail(goods, kept)), Q(GenerationsFolder(goods))));

    // The kept records come first and the rows follow in the order of the CSV.
    std::vector<GoodsRecord> records = kept.records;
    records.insert(records.end(), import.records().begin(), import.records().end());
    // A header saved alone (a spreadsheet's filter, a wrong sheet) would wipe the catalogue out.
    GoodsContents current;
    // The file is read again only when there is nothing to write and --allow-empty is absent.
    // Emptying a file that holds no records loses nothing and is let through.
    if (records.empty() && !args.Has("--allow-empty") && IsGoodsFilePath(goods) &&
        ReadGoods(goods, &current, err) && !current.records.empty()) {
        Say(err, Goods::tr("%1 holds no goods: the import would empty %2 (%3 records); give "
                           "--allow-empty to do that")
                     .arg(Q(csv), Q(goods), QString::number(current.records.size())));
        return GoodsToolBadData;
    }
    int error = 0;
    // The CSV's name goes along as the origin, which `history` shows later as "replaced by an
    // import of".
    if (!ReplaceGoodsFile(goods, records, {GenerationOrigin::Kind::Import, csv}, &error)) {
        Say(err, Goods::tr("%1: the new catalogue could not be written (%2); the file is left as "
                           "it was")
                     .arg(Q(goods), Q(std::strerror(error))));
        return GoodsToolFailed;
    }
    const int count = static_cast<int>(import.records().size());
    // %n counts the imported rows alone. Both texts go into one arg call, so a file name that
    // contains %2 is not taken for a placeholder.
    const QString done = append
                             ? Goods::tr("%1: %n records imported after %2 kept", nullptr, count)
                                   .arg(Q(goods), QString::number(kept.records.size()))
                             : Goods::tr("%1: %n records imported", nullptr, count).arg(Q(goods));
    out << done.toStdString() << "\n";
    return GoodsToolOk;
}

}  // namespace

// Import indexes positional[0] and [1] unchecked and so relies on the count of 2 given here. Of
// the options only --encoding takes a value.
const GoodsCommand kImportCommand = {
    "import",
    "[--append] [--allow-empty] [--encoding E] FILE.csv GOODS_FILE",
    QT_TRANSLATE_NOOP("Goods", "replace the goods (or add to them) from CSV"),
    QT_TRANSLATE_NOOP(
        "Goods",
        "Reads CSV separated by semicolons or by commas as its header row shows, in UTF-8 (with\n"
        "or without a byte-order mark) or in Windows-1251, which a file that is not UTF-8 is\n"
        "taken to be. The header names the columns, in any order, by their plain names or by the\n"
        "header words of the main window:\n"
        "  code      Номер                 a whole number from 0 to 32767, used by no other row\n"
        "  name      Наименование товара   at most 24 characters, all of them in Windows-1251;\n"
        "                                  trailing blanks dropped\n"
        "  price     Цена                  a whole number from 0 to 2147483647\n"
        "  quantity  Количество            a count, or a weight in whole thousandths (at most\n"
        "                                  three decimals, after a point or a comma)\n"
        "  piece     Штучный               1 (the quantity is a count), 0 (a weight; a count\n"
        "                                  such as 2 reads as 2.000), or empty (a quantity with\n"
        "                                  a decimal mark is a weight)\n"
        "  section   Сек                   a whole number from 0 to 16\n"
        "  group     Гр                    a whole number from 0 to 99\n"
        "  barcode   Штрих-код             at most 13 digits, or empty\n"
        "Blank rows are skipped; every other row is checked by the entry dialog's rules.\n"
        "\n"
        "When any row fails, the errors are listed on standard error (the first 100, then how\n"
        "many more) as\n"
        "  FILE.csv:LINE: field: reason\n"
        "with the field named as the header names it; the exit status is 1 and GOODS_FILE is\n"
        "not touched. When all rows pass, GOODS_FILE is replaced by them at once, and the file\n"
        "it replaced is kept as a generation (see history).\n"
        "\n"
        "  --append      keep the records already in GOODS_FILE and add the rows after them; a\n"
        "                row's code must then be in neither the file nor another row.\n"
        "  --allow-empty let a CSV with no goods empty a GOODS_FILE that holds some; without\n"
        "                it such an import is refused (exit status 1).\n"
        "  --encoding E  read the file as E: utf-8, or cp1251 (also windows-1251).\n"
        "\n"
        "Refused while a running tavrelok holds the catalogue's folder.\n"),
    {{"--append", false}, {"--allow-empty", false}, {"--encoding", true}},
    2,
    QT_TRANSLATE_NOOP("Goods", "a CSV file and a goods file are needed"),
    Import,
};
