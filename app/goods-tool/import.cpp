// import: CSV rows, each checked by the entry dialog's field rules, as the goods file.
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "goods-tool/columns.h"
#include "goods-tool/command.h"
#include "goods-tool/csv.h"
#include "goods-tool/goods_tool.h"
#include "store/catalogue.h"
#include "store/goods_file.h"
#include "store/goods_input.h"

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::optional<QString> DecodeUtf8(const std::string &bytes) {
    // A byte-order mark inside a field is a character like any other, and fails the code page.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text =
        decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return std::nullopt;
    return text;
}

std::string HeaderName(std::string name) {
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    size_t lead = 0;
    while (lead < name.size() && (name[lead] == ' ' || name[lead] == '\t')) ++lead;
    name.erase(0, lead);
    for (char &c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return name;
}

bool BlankRow(const CsvRow &row) {
    return std::all_of(row.fields.begin(), row.fields.end(),
                       [](const std::string &f) { return f.empty(); });
}

// Errors of one row, sorted into the order of the dialog's fields.
struct RowError {
    int order;
    std::string text;
};

int OrderOf(GoodsField field) {
    return 2 * static_cast<int>(field);
}
constexpr int kPieceOrder = 2 * static_cast<int>(GoodsField::Quantity) + 1;

class CsvImport {
  public:
    CsvImport(std::string csvName, std::string goodsName)
        : csv_(std::move(csvName)), goods_(std::move(goodsName)) {}

    // The codes already in the goods file (for --append): the first record of each.
    void Existing(const std::vector<GoodsRecord> &records) {
        for (const GoodsRecord &r : records) existing_.emplace(r.code, 0);
    }

    // Reads the rows into records(); false when any error was listed.
    bool Read(std::string_view text) {
        if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());
        if (text.empty())
            return Fail(1, "header", "the file is empty; its first row names the columns");
        if (text.size() >= 2 &&
            ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF')))
            return Fail(1, "header", "the file is in UTF-16; save it as CSV in UTF-8");
        const std::string_view first = text.substr(0, text.find('\n'));
        const char separator = first.find(';') != std::string_view::npos   ? ';'
                               : first.find(',') != std::string_view::npos ? ','
                                                                           : '\0';
        std::vector<CsvRow> rows;
        CsvError split;
        if (separator == '\0' || !SplitCsv(text, separator, &rows, &split)) {
            if (separator == '\0') split = {1, "not a header row of the columns"};
            return Fail(split.line, separator == '\0' ? "header" : "row", split.reason);
        }
        if (!Header(rows.front())) return false;
        for (size_t i = 1; i < rows.size(); ++i)
            if (!BlankRow(rows[i])) Row(rows[i]);
        return errors_.empty();
    }

    const std::vector<GoodsRecord> &records() const { return records_; }
    const std::vector<std::string> &errors() const { return errors_; }

  private:
    bool Fail(int line, const char *field, const std::string &reason) {
        errors_.push_back(Line(line, field, reason));
        return false;
    }
    std::string Line(int line, const char *field, const std::string &reason) const {
        return csv_ + ":" + std::to_string(line) + ": " + field + ": " + reason;
    }

    bool Header(const CsvRow &header) {
        std::fill(std::begin(column_), std::end(column_), -1);
        bool good = true;
        for (size_t i = 0; i < header.fields.size(); ++i) {
            const std::string name = HeaderName(header.fields[i]);
            const auto *found = std::find_if(std::begin(kColumns), std::end(kColumns),
                                             [&](const char *c) { return name == c; });
            if (found == std::end(kColumns)) {
                good = Fail(header.line, "header", "unknown column \"" + name + "\"");
                continue;
            }
            int &slot = column_[found - std::begin(kColumns)];
            if (slot >= 0) {
                good = Fail(header.line, "header", "column \"" + name + "\" twice");
                continue;
            }
            slot = static_cast<int>(i);
        }
        for (size_t c = 0; c < kColumnCount; ++c)
            if (column_[c] < 0)
                good =
                    Fail(header.line, "header", std::string("no column \"") + kColumns[c] + "\"");
        width_ = header.fields.size();
        return good;
    }

    void Row(const CsvRow &row) {
        if (row.fields.size() != width_) {
            Fail(row.line, "row",
                 std::to_string(row.fields.size()) + " fields where the header has " +
                     std::to_string(width_));
            return;
        }
        const auto field = [&](Column c) -> const std::string & { return row.fields[column_[c]]; };
        std::vector<RowError> errors;
        const auto fail = [&](int order, const char *name, const std::string &reason) {
            errors.push_back({order, Line(row.line, name, reason)});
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
            if ((e.field == GoodsField::Name && !name) ||
                (e.field == GoodsField::Barcode && !barcode))
                continue;
            fail(OrderOf(e.field), GoodsFieldName(e.field), e.reason);
        }
        if (!name) fail(OrderOf(GoodsField::Name), "name", "not valid UTF-8");
        if (!barcode) fail(OrderOf(GoodsField::Barcode), "barcode", "not valid UTF-8");

        // The piece column says how a quantity reads that the dialog's rule would leave to its
        // decimal point: a spreadsheet may well have written the weight 2.000 as 2.
        std::optional<GoodsQuantity> quantity = ParseGoodsQuantity(texts.quantity);
        const std::string &piece = field(ColPiece);
        if (!piece.empty() && piece != "0" && piece != "1") {
            fail(kPieceOrder, "piece", "not 1 or 0");
        } else if (quantity && piece == "0" && quantity->pieceGoods) {
            const std::optional<uint32_t> weight = ParseGoodsWeight(texts.quantity);
            if (weight)
                quantity = GoodsQuantity{*weight, 0};
            else
                fail(OrderOf(GoodsField::Quantity), "quantity",
                     "a weight of more than 2147483647 thousandths");
        } else if (quantity && piece == "1" && !quantity->pieceGoods) {
            fail(OrderOf(GoodsField::Quantity), "quantity",
                 "a weight (it has a decimal point) where piece is 1");
        }

        if (const auto code = ParseGoodsCode(texts.code)) {
            const auto earlier = existing_.find(*code);
            if (earlier != existing_.end()) {
                fail(OrderOf(GoodsField::Code), "code",
                     std::to_string(*code) +
                         (earlier->second == 0
                              ? " is already in " + goods_
                              : " is already on line " + std::to_string(earlier->second)));
            } else {
                existing_.emplace(*code, row.line);
            }
        }

        std::stable_sort(errors.begin(), errors.end(),
                         [](const RowError &a, const RowError &b) { return a.order < b.order; });
        for (RowError &e : errors) errors_.push_back(std::move(e.text));
        if (!errors.empty()) return;
        record.quantity = quantity->quantity;
        record.pieceGoods = quantity->pieceGoods;
        records_.push_back(record);
    }

    std::string csv_;
    std::string goods_;
    int column_[kColumnCount] = {};
    size_t width_ = 0;
    std::map<int16_t, int> existing_;  // code → the line that has it, 0 for the goods file
    std::vector<GoodsRecord> records_;
    std::vector<std::string> errors_;
};

int Import(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    const std::string &csv = args.positional[0];
    const std::string &goods = args.positional[1];
    const bool append = args.Has("--append");
    if (!IsGoodsFilePath(goods)) {
        err << kGoodsProgram << ": " << goods << ": not a regular file\n";
        return GoodsToolFailed;
    }
    std::string text;
    if (!ReadText(csv, &text, err)) return GoodsToolFailed;

    // Held until the new catalogue is in place, so that no running program writes it between
    // the read of the records kept and the replacement.
    CatalogueLock lock;
    const std::string folder = GoodsFolder(goods);
    switch (lock.Acquire(folder)) {
        case CatalogueLock::Result::Held:
            break;
        case CatalogueLock::Result::Busy:
            err << kGoodsProgram << ": the catalogue in " << folder
                << " is held by a running tavrelok; close it and import again\n";
            return GoodsToolFailed;
        case CatalogueLock::Result::Failed:
            err << kGoodsProgram << ": " << folder
                << ": cannot take the catalogue's lock: " << Errno() << "\n";
            return GoodsToolFailed;
    }

    GoodsContents kept;
    if (append) {
        if (!ReadGoods(goods, &kept, err)) return GoodsToolFailed;
    }
    CsvImport import(csv, goods);
    import.Existing(kept.records);
    if (!import.Read(text)) {
        for (const std::string &line : import.errors()) err << line << "\n";
        err << kGoodsProgram << ": " << goods << " is left as it was\n";
        return GoodsToolBadData;
    }
    if (kept.size > kept.wholeEnd)
        err << kGoodsProgram << ": warning: " << Tail(goods, kept)
            << "; they are left out (kept in " << goods << ".prev)\n";

    std::vector<GoodsRecord> records = kept.records;
    records.insert(records.end(), import.records().begin(), import.records().end());
    if (!ReplaceGoodsFile(goods, records)) {
        err << kGoodsProgram << ": " << goods
            << ": the new catalogue could not be written; the file is "
            << "left as it was\n";
        return GoodsToolFailed;
    }
    out << goods << ": " << import.records().size() << " records imported";
    if (append) out << " after " << kept.records.size() << " kept";
    out << "\n";
    return GoodsToolOk;
}

}  // namespace

const GoodsCommand kImportCommand = {
    "import",
    "[--append] FILE.csv GOODS_FILE",
    "replace the goods (or add to them) from CSV",
    "Reads CSV in UTF-8, with or without a byte-order mark, separated by semicolons or by\n"
    "commas as its header row shows. The header names the columns code, name, price,\n"
    "quantity, piece, section, group and barcode, in any order; blank rows are skipped. Every\n"
    "row is checked by the entry dialog's rules:\n"
    "  code      a whole number from 0 to 32767, used by no other row\n"
    "  name      at most 24 characters, all of them in Windows-1251; trailing blanks dropped\n"
    "  price     a whole number from 0 to 2147483647\n"
    "  quantity  a count, or a weight in whole thousandths (at most three decimals)\n"
    "  piece     1 (the quantity is a count), 0 (a weight; a count such as 2 reads as\n"
    "            2.000), or empty (a quantity with a decimal point is a weight)\n"
    "  section   a whole number from 0 to 16\n"
    "  group     a whole number from 0 to 99\n"
    "  barcode   at most 13 characters, all of them in Windows-1251\n"
    "\n"
    "When any row fails, every error is listed on standard error as\n"
    "  FILE.csv:LINE: field: reason\n"
    "the exit status is 1 and GOODS_FILE is not touched. When all rows pass, GOODS_FILE is\n"
    "replaced by them at once, and the file it replaced is kept as GOODS_FILE.prev.\n"
    "\n"
    "  --append  keep the records already in GOODS_FILE and add the rows after them; a row's\n"
    "            code must then be in neither the file nor another row.\n"
    "\n"
    "Refused while a running tavrelok holds the catalogue's folder.\n",
    {{"--append", false}},
    2,
    "a CSV file and a goods file are needed",
    Import,
};
