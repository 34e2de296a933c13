/*
 * Turns CSV text into goods records. Read strips the byte-order mark, settles the separator,
 * splits the text once to look for faults in the CSV itself, then splits it again: the first row
 * goes to Header and the later ones to Row. Header fills column_, names_, spreadsheet_ and width_,
 * which Row needs to find its cells and word its errors. Errors from both end up in Note, and a
 * record is kept only from a row that has none. Existing has to be called before the read, because
 * Row looks up codes in existing_ as it goes.
 */
#include "goods-tool/csv_import.h"

#include <QByteArrayView>
#include <QStringDecoder>
#include <algorithm>
#include <optional>
#include <utility>

#include "goods-tool/text.h"
#include "store/goods_input.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Either byte order counts: FF FE or FE FF. The size is tested first, so a text of one byte is not
// read past its end.
bool Utf16(std::string_view text) {
    return text.size() >= 2 &&
           ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'));
}

std::optional<QString> DecodeUtf8(const std::string &bytes) {
    // A byte-order mark inside a field is a character like any other, and fails the code page.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    // The type must be QString here: decode() returns a lazy proxy, and it is the conversion to
    // QString that does the decoding. hasError() means something only after that. Being stateless,
    // the decoder also counts a sequence cut off at the end as an error.
    QString text =
        decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

// Trims spaces and tabs from both ends, so " price " names the same column as "price". Header has
// already checked that the bytes are UTF-8.
QString HeaderName(const std::string &name) {
    QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t')) text.chop(1);
    qsizetype lead = 0;
    while (lead < text.size() && (text[lead] == ' ' || text[lead] == '\t')) ++lead;
    return text.mid(lead);
}

// A row such as ";;;" is blank, as is one with no fields at all; a cell holding a single space
// makes it not blank. Blank rows are skipped before their width is checked.
bool BlankRow(const CsvRow &row) {
    return std::all_of(row.fields.begin(), row.fields.end(),
                       [](const std::string &f) { return f.empty(); });
}

// The column of each of the dialog's fields, in the order of GoodsField.
constexpr Column kColumnOf[] = {ColCode,    ColName,  ColPrice,  ColQuantity,
                                ColSection, ColGroup, ColBarcode};

Column ColumnOf(GoodsField field) {
    return kColumnOf[static_cast<int>(field)];
}

// Errors of one row, sorted into the order of the dialog's fields.
struct RowError {
    int order;
    std::string text;
};

// Doubling leaves an odd number free after each field for an error that belongs to no dialog
// field. Quantity is 3 and sorts as 6, the piece column takes 7, and the section after it takes 8.
int OrderOf(GoodsField field) {
    return 2 * static_cast<int>(field);
}
constexpr int kPieceOrder = 2 * static_cast<int>(GoodsField::Quantity) + 1;

}  // namespace

CsvImport::CsvImport(std::string csvName, std::string goodsName)
    : csv_(std::move(csvName)), goods_(std::move(goodsName)) {}

void CsvImport::Existing(const std::vector<GoodsRecord> &records) {
    for (const GoodsRecord &r : records) existing_.emplace(r.code, 0);
}

bool CsvImport::Read(std::string_view text) {
    return Read(text, '\0', false);
}

bool CsvImport::ReadSheet(std::string_view text) {
    return Read(text, ',', true);
}

bool CsvImport::Read(std::string_view text, char separator, bool sheetCells) {
    sheetCells_ = sheetCells;
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
    const std::string header = Goods::tr("header").toStdString();
    if (text.empty())
        return Fail(1, header, Goods::tr("the file is empty; its first row names the columns"));
    if (Utf16(text))
        return Fail(1, header,
                    Goods::tr("the file is in UTF-16; save it as CSV in UTF-8 or Windows-1251"));
    // Only the first line is looked at, and a semicolon wins over a comma: "code;name, full" is
    // split at the semicolon. A first line with neither cannot be a header, as it would hold a
    // single column.
    if (separator == '\0') {
        const std::string_view first = text.substr(0, text.find('\n'));
        separator = first.find(';') != std::string_view::npos   ? ';'
                    : first.find(',') != std::string_view::npos ? ','
                                                                : '\0';
    }
    if (separator == '\0') return Fail(1, header, Goods::tr("not a header row of the columns"));
    // The rows are split twice, without keeping them: once for the text's own faults, which
    // alone are told, then for the rows' fields.
    CsvError split;
    if (!SplitCsv(
            text, separator, [](const CsvRow &) { return true; }, &split))
        return Fail(split.line, Goods::tr("row").toStdString(), Goods::tr(split.reason.c_str()));
    bool atHeader = true;
    SplitCsv(
        text, separator,
        [&](const CsvRow &row) {
            // The first row is the header even if it is blank; blank rows are passed over only
            // after it.
            if (atHeader) {
                atHeader = false;
                return Header(row);
            }
            if (!BlankRow(row)) Row(row);
            return true;
        },
        &split);
    // The result rests on the count of errors and not on what SplitCsv returns, so a single bad
    // row makes the whole read false although the good rows are in records_.
    return errorCount_ == 0;
}

// With 250 errors, errors_ holds the first 100 and errorCount_ says 250.
void CsvImport::Note(std::string error) {
    ++errorCount_;
    if (errors_.size() < kShownErrors) errors_.push_back(std::move(error));
}

// Always false, so that a caller can write "return Fail(...)" or "good = Fail(...)".
bool CsvImport::Fail(int line, const std::string &field, const QString &reason) {
    Note(Line(line, field, reason.toStdString()));
    return false;
}

std::string CsvImport::Line(int line, const std::string &field, const std::string &reason) const {
    return csv_ + ":" + std::to_string(line) + ": " + field + ": " + reason;
}

bool CsvImport::Header(const CsvRow &header) {
    // -1 stands for a column not found, because 0 is the position of the first one.
    std::fill(std::begin(column_), std::end(column_), -1);
    std::fill(std::begin(spreadsheet_), std::end(spreadsheet_), false);
    const std::string where = Goods::tr("header").toStdString();
    // Checked for the whole header before any name is compared: HeaderName decodes without
    // reporting errors, and bad bytes would come out as an unknown column.
    for (const std::string &f : header.fields)
        if (!DecodeUtf8(f))
            return Fail(header.line, where,
                        Goods::tr("not valid UTF-8; save the file as CSV in UTF-8, or read it "
                                  "with --encoding cp1251"));
    // From here on a fault clears good and the loop goes on, so one run tells every unknown,
    // repeated and missing column.
    bool good = true;
    for (size_t i = 0; i < header.fields.size(); ++i) {
        const QString name = HeaderName(header.fields[i]);
        const auto named = [&](const char *c) {
            return name.compare(QString::fromUtf8(c), Qt::CaseInsensitive) == 0;
        };
        // Slots of others may be null, hence the test of o before it is compared.
        const auto synonym = [&](const ColumnNames &c) {
            return std::any_of(std::begin(c.others), std::end(c.others),
                               [&](const char *o) { return o && named(o); });
        };
        const auto *found = std::find_if(
            std::begin(kColumns), std::end(kColumns),
            [&](const ColumnNames &c) { return named(c.plain) || named(c.russian) || synonym(c); });
        if (found == std::end(kColumns)) {
            good = Fail(header.line, where, Goods::tr("unknown column \"%1\"").arg(name));
            continue;
        }
        // The position in kColumns serves as the index of column_, names_ and spreadsheet_, which
        // Row indexes by Column; the table and the enum must keep the same order.
        const size_t c = static_cast<size_t>(found - std::begin(kColumns));
        // Also catches one column given under two of its names, such as the plain and the Russian
        // one. The first position stands.
        if (column_[c] >= 0) {
            good = Fail(header.line, where, Goods::tr("column \"%1\" twice").arg(name));
            continue;
        }
        column_[c] = static_cast<int>(i);
        names_[c] = name.toStdString();
        // The cells of a sheet LibreOffice wrote out are as the sheet holds them: no
        // apostrophe of export's is in them.
        spreadsheet_[c] = !named(found->plain) && !sheetCells_;
    }
    for (size_t c = 0; c < kColumnCount; ++c)
        if (column_[c] < 0 && c != kOptionalColumn)
            good = Fail(header.line, where,
                        Goods::tr("no column \"%1\" (or \"%2\")")
                            .arg(QString::fromUtf8(kColumns[c].plain),
                                 QString::fromUtf8(kColumns[c].russian)));
    // CsvRow counts fields beyond those it stores, so a count above fields.size() means that the
    // row was cut.
    if (header.count > header.fields.size())
        good = Fail(header.line, where,
                    Goods::tr("more than %1 columns").arg(QString::number(CsvMaxFields)));
    width_ = header.count;
    return good;
}

void CsvImport::Row(const CsvRow &row) {
    // Equal width is what keeps row.fields[column_[c]] in range below. A row refused here does not
    // enter its code in existing_, so a later row with that code is not called a repeat of it.
    if (row.count != width_) {
        Fail(row.line, Goods::tr("row").toStdString(),
             Goods::tr("%1 fields where the header has %2")
                 .arg(QString::number(row.count), QString::number(width_)));
        return;
    }
    // In the spreadsheet form, without the apostrophe export put before a formula's sign.
    const auto field = [&](Column c) {
        // An optional column that the header lacks reads as an empty cell.
        if (column_[c] < 0) return std::string();
        const std::string &cell = row.fields[column_[c]];
        return std::string(spreadsheet_[c] ? SpreadsheetText(cell) : cell);
    };
    std::vector<RowError> errors;
    const auto fail = [&](int order, Column column, const QString &reason) {
        errors.push_back({order, Line(row.line, names_[column], reason.toStdString())});
    };

    GoodsFieldTexts texts;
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
        if ((e.field == GoodsField::Name && !name) || (e.field == GoodsField::Barcode && !barcode))
            continue;
        fail(OrderOf(e.field), ColumnOf(e.field), Q(FieldReason(e.reason)));
    }
    const QString notUtf8 = Goods::tr("not valid UTF-8");
    if (!name) fail(OrderOf(GoodsField::Name), ColName, notUtf8);
    if (!barcode) fail(OrderOf(GoodsField::Barcode), ColBarcode, notUtf8);

    // The piece column says how a quantity reads that the dialog's rule would leave to its
    // decimal mark: a spreadsheet may well have written the weight 2.000 as 2. Without the
    // column, or with the cell empty, the dialog's rule alone tells a count from a weight.
    std::optional<GoodsQuantity> quantity = ParseGoodsQuantity(texts.quantity);
    const std::string piece = field(ColPiece);
    // A quantity that did not parse is left alone here, its error having come from
    // ParseGoodsFields. For "2" with piece 0, the count is read again as a weight, 2000
    // thousandths; "2.000" with piece 1 is an error, since a weight is not turned into a count.
    if (!piece.empty() && piece != "0" && piece != "1") {
        fail(kPieceOrder, ColPiece, Goods::tr("not 1 or 0"));
    } else if (quantity && piece == "0" && quantity->pieceGoods) {
        const std::optional<uint32_t> weight = ParseGoodsWeight(texts.quantity);
        if (weight)
            quantity = GoodsQuantity{*weight, 0};
        else
            fail(OrderOf(GoodsField::Quantity), ColQuantity,
                 Goods::tr("a weight of more than 2147483647 thousandths"));
    } else if (quantity && piece == "1" && !quantity->pieceGoods) {
        fail(OrderOf(GoodsField::Quantity), ColQuantity,
             Goods::tr("a weight (it has a decimal mark) where %1 is 1").arg(Q(names_[ColPiece])));
    }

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

    // Errors were added check by check; sorting puts them in field order, and a stable sort keeps
    // two errors of one field as they were found.
    std::stable_sort(errors.begin(), errors.end(),
                     [](const RowError &a, const RowError &b) { return a.order < b.order; });
    for (RowError &e : errors) Note(std::move(e.text));
    if (!errors.empty()) return;
    // Replaces what ParseGoodsFields stored, as the piece column may have turned a count into a
    // weight. Reading through the optional relies on ParseGoodsFields having reported any quantity
    // that ParseGoodsQuantity cannot read.
    record.quantity = quantity->quantity;
    record.pieceGoods = quantity->pieceGoods;
    records_.push_back(record);
}
