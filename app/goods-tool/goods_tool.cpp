#include "goods-tool/goods_tool.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include "goods-tool/csv.h"
#include "goods-tool/reports_command.h"
#include "store/catalogue.h"
#include "store/goods_file.h"
#include "store/goods_input.h"

namespace {

constexpr const char *kProgram = "tavrelok-goods";

// The columns in the order export writes them.
enum Column { ColCode, ColName, ColPrice, ColQuantity, ColPiece, ColSection, ColGroup, ColBarcode };
constexpr const char *kColumns[] = {"code",  "name",    "price", "quantity",
                                    "piece", "section", "group", "barcode"};
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// Far more than any catalogue of 32768 codes needs; a bigger file is not a price list.
constexpr size_t kMaxCsvBytes = size_t{64} << 20;

constexpr std::string_view kBom = "\xEF\xBB\xBF";

const char kUsage[] =
    "usage: tavrelok-goods COMMAND ARGUMENTS\n"
    "\n"
    "  export GOODS_FILE [-o FILE.csv]          write the goods file as CSV\n"
    "  import [--append] FILE.csv GOODS_FILE    replace the goods (or add to them) from CSV\n"
    "  check GOODS_FILE                         report what is wrong in a goods file\n"
    "  reports [OPTIONS] GOODS_FILE [-o FILE]   the registers' reports kept beside it, as CSV\n"
    "\n"
    "'tavrelok-goods COMMAND --help' describes a command. Exit status: 0 done; 1 rows that\n"
    "fail the rules, or problems found by check; 2 a wrong command line, a file that cannot\n"
    "be read or written, or a catalogue that a running tavrelok holds.\n";

const char kExportHelp[] =
    "usage: tavrelok-goods export GOODS_FILE [-o FILE.csv]\n"
    "\n"
    "Writes the records of GOODS_FILE in file order as CSV in UTF-8 to FILE.csv, or to\n"
    "standard output without -o (or with -o -). The first row is the header\n"
    "  code;name;price;quantity;piece;section;group;barcode\n"
    "Fields are separated by semicolons and quoted when they need it (RFC 4180). The quantity\n"
    "is written as the entry dialog shows it: a whole count for piece goods (piece 1), a\n"
    "weight with three decimals otherwise (piece 0). Bytes at the end of the file that are not\n"
    "a whole record are left out, with a warning.\n";

const char kImportHelp[] =
    "usage: tavrelok-goods import [--append] FILE.csv GOODS_FILE\n"
    "\n"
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
    "Refused while a running tavrelok holds the catalogue's folder.\n";

const char kCheckHelp[] =
    "usage: tavrelok-goods check GOODS_FILE\n"
    "\n"
    "Reports on standard output, one line each, what the entry dialog would not have written:\n"
    "bytes at the end that are not a whole record, codes that more than one record has (the\n"
    "register's lookups find the first), and values outside the dialog's ranges (code 0 to\n"
    "32767, price and quantity 0 to 2147483647, section 0 to 16, group 0 to 99, piece 0 or 1,\n"
    "name and barcode ended by a zero). Exit status 1 when it found any.\n";

struct Options {
    std::vector<std::string> positional;
    std::optional<std::string> output;
    bool append = false;
    bool help = false;
    std::string wrong;  // the first argument that is not understood
};

Options ParseOptions(const std::vector<std::string> &args, bool takesOutput, bool takesAppend) {
    Options o;
    bool optionsEnd = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
            o.positional.push_back(a);
        } else if (a == "--") {
            optionsEnd = true;
        } else if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (takesAppend && a == "--append") {
            o.append = true;
        } else if (takesOutput && a == "-o" && i + 1 < args.size()) {
            o.output = args[++i];
        } else if (o.wrong.empty()) {
            o.wrong = a;
        }
    }
    return o;
}

int Usage(std::ostream &err, const std::string &why, const char *help) {
    err << kProgram << ": " << why << "\n\n" << help;
    return GoodsToolFailed;
}

std::string Errno() {
    return std::strerror(errno);
}

// The whole records of a goods file and the bytes after them.
struct GoodsContents {
    std::vector<GoodsRecord> records;
    long long size = 0;
    int32_t wholeEnd = 0;
};

bool ReadGoods(const std::string &path, GoodsContents *contents, std::string *why) {
    if (!IsGoodsFilePath(path)) {
        *why = "not a regular file";
        return false;
    }
    GoodsFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *why = Errno();
        return false;
    }
    contents->records.clear();
    contents->wholeEnd = ScanGoodsFile(file.get(), [&](const GoodsRecord &r, int32_t) {
        contents->records.push_back(r);
        return true;
    });
    if (std::ferror(file.get()) || std::fseek(file.get(), 0, SEEK_END) != 0) {
        *why = "read failed";
        return false;
    }
    contents->size = std::ftell(file.get());
    return true;
}

bool ReadText(const std::string &path, std::string *text, std::string *why) {
    GoodsFile file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *why = Errno();
        return false;
    }
    text->clear();
    char block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file.get())) > 0) {
        if (text->size() + got > kMaxCsvBytes) {
            *why = "larger than 64 MiB";
            return false;
        }
        text->append(block, got);
    }
    if (std::ferror(file.get())) {
        *why = "read failed";
        return false;
    }
    return true;
}

std::string Tail(const std::string &path, const GoodsContents &c) {
    return path + ": the last " + std::to_string(c.size - c.wholeEnd) + " bytes (from byte " +
           std::to_string(c.wholeEnd) + ") are not a whole record";
}

// ---- export --------------------------------------------------------------------------------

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

int Export(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    const Options o = ParseOptions(args, true, false);
    if (o.help) {
        out << kExportHelp;
        return GoodsToolOk;
    }
    if (!o.wrong.empty()) return Usage(err, "export: unknown option " + o.wrong, kExportHelp);
    if (o.positional.size() != 1)
        return Usage(err, "export: one goods file is needed", kExportHelp);
    const std::string &goods = o.positional[0];
    GoodsContents contents;
    std::string why;
    if (!ReadGoods(goods, &contents, &why)) {
        err << kProgram << ": " << goods << ": " << why << "\n";
        return GoodsToolFailed;
    }
    if (contents.size > contents.wholeEnd)
        err << kProgram << ": warning: " << Tail(goods, contents) << "; they are left out\n";
    const std::string text = CsvText(contents.records);
    if (!o.output || *o.output == "-") {
        out << text;
        return GoodsToolOk;
    }
    GoodsFile file(std::fopen(o.output->c_str(), "wb"));
    if (!file) {
        err << kProgram << ": " << *o.output << ": " << Errno() << "\n";
        return GoodsToolFailed;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
    if (std::fclose(file.release()) != 0 || !written) {
        err << kProgram << ": " << *o.output << ": the file could not be written whole\n";
        return GoodsToolFailed;
    }
    return GoodsToolOk;
}

// ---- import --------------------------------------------------------------------------------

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

int Import(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    const Options o = ParseOptions(args, false, true);
    if (o.help) {
        out << kImportHelp;
        return GoodsToolOk;
    }
    if (!o.wrong.empty()) return Usage(err, "import: unknown option " + o.wrong, kImportHelp);
    if (o.positional.size() != 2)
        return Usage(err, "import: a CSV file and a goods file are needed", kImportHelp);
    const std::string &csv = o.positional[0];
    const std::string &goods = o.positional[1];
    if (!IsGoodsFilePath(goods)) {
        err << kProgram << ": " << goods << ": not a regular file\n";
        return GoodsToolFailed;
    }
    std::string text, why;
    if (!ReadText(csv, &text, &why)) {
        err << kProgram << ": " << csv << ": " << why << "\n";
        return GoodsToolFailed;
    }

    // Held until the new catalogue is in place, so that no running program writes it between
    // the read of the records kept and the replacement.
    CatalogueLock lock;
    const std::string folder = GoodsFolder(goods);
    switch (lock.Acquire(folder)) {
        case CatalogueLock::Result::Held:
            break;
        case CatalogueLock::Result::Busy:
            err << kProgram << ": the catalogue in " << folder
                << " is held by a running tavrelok; close it and import again\n";
            return GoodsToolFailed;
        case CatalogueLock::Result::Failed:
            err << kProgram << ": " << folder << ": cannot take the catalogue's lock: " << Errno()
                << "\n";
            return GoodsToolFailed;
    }

    GoodsContents kept;
    if (o.append) {
        if (!ReadGoods(goods, &kept, &why)) {
            err << kProgram << ": " << goods << ": " << why << "\n";
            return GoodsToolFailed;
        }
    }
    CsvImport import(csv, goods);
    import.Existing(kept.records);
    if (!import.Read(text)) {
        for (const std::string &line : import.errors()) err << line << "\n";
        err << kProgram << ": " << goods << " is left as it was\n";
        return GoodsToolBadData;
    }
    if (kept.size > kept.wholeEnd)
        err << kProgram << ": warning: " << Tail(goods, kept) << "; they are left out (kept in "
            << goods << ".prev)\n";

    std::vector<GoodsRecord> records = kept.records;
    records.insert(records.end(), import.records().begin(), import.records().end());
    if (!ReplaceGoodsFile(goods, records)) {
        err << kProgram << ": " << goods << ": the new catalogue could not be written; the file is "
            << "left as it was\n";
        return GoodsToolFailed;
    }
    out << goods << ": " << import.records().size() << " records imported";
    if (o.append) out << " after " << kept.records.size() << " kept";
    out << "\n";
    return GoodsToolOk;
}

// ---- check ---------------------------------------------------------------------------------

int Check(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    const Options o = ParseOptions(args, false, false);
    if (o.help) {
        out << kCheckHelp;
        return GoodsToolOk;
    }
    if (!o.wrong.empty()) return Usage(err, "check: unknown option " + o.wrong, kCheckHelp);
    if (o.positional.size() != 1) return Usage(err, "check: one goods file is needed", kCheckHelp);
    const std::string &goods = o.positional[0];
    GoodsContents contents;
    std::string why;
    if (!ReadGoods(goods, &contents, &why)) {
        err << kProgram << ": " << goods << ": " << why << "\n";
        return GoodsToolFailed;
    }
    std::vector<std::string> findings;
    std::map<int16_t, size_t> first;  // code → the record that the lookups find
    const auto outside = [](const char *what, long long value, const char *range) {
        return std::string(what) + ": " + std::to_string(value) + " is outside " + range;
    };
    for (size_t i = 0; i < contents.records.size(); ++i) {
        const GoodsRecord &r = contents.records[i];
        const std::string at = goods + ": record " + std::to_string(i + 1) + " at byte " +
                               std::to_string(i * GoodsRecordSize) + ": ";
        const auto find = [&](const std::string &what) { findings.push_back(at + what); };
        if (r.code < 0) find(outside("code", r.code, "0 to 32767"));
        const auto [where, added] = first.emplace(r.code, i);
        if (!added)
            find("code: " + std::to_string(r.code) + " is also the code of record " +
                 std::to_string(where->second + 1) + ", which the lookups find");
        if (r.name[GoodsNameChars] != '\0') find("name: no zero after its 24 characters");
        if (r.price > INT32_MAX) find(outside("price", r.price, "0 to 2147483647"));
        if (r.quantity > INT32_MAX)
            find(outside(r.pieceGoods ? "quantity" : "quantity (thousandths)", r.quantity,
                         "0 to 2147483647"));
        if (r.pieceGoods > 1) find(outside("piece", r.pieceGoods, "0 and 1"));
        if (r.section < 0 || r.section > 16) find(outside("section", r.section, "0 to 16"));
        if (r.group < 0 || r.group > 99) find(outside("group", r.group, "0 to 99"));
        if (r.barcode[GoodsBarcodeChars] != '\0') find("barcode: no zero after its 13 characters");
    }
    if (contents.size > contents.wholeEnd) findings.push_back(Tail(goods, contents));
    for (const std::string &f : findings) out << f << "\n";
    out << goods << ": " << contents.records.size() << " records, "
        << (findings.empty() ? "no problems" : std::to_string(findings.size()) + " problems")
        << "\n";
    return findings.empty() ? GoodsToolOk : GoodsToolBadData;
}

}  // namespace

int RunGoodsTool(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    if (args.empty()) return Usage(err, "a command is needed", kUsage);
    const std::string &command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        out << kUsage;
        return GoodsToolOk;
    }
    if (command == "export") return Export(args, out, err);
    if (command == "import") return Import(args, out, err);
    if (command == "check") return Check(args, out, err);
    if (command == "reports") return RunReportsCommand(args, out, err);
    return Usage(err, "unknown command " + command, kUsage);
}
