// reports: the registers' reports kept in the journal beside a goods file, as CSV rows or day
// totals, in the plain form or the spreadsheet form.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "goods-tool/command.h"
#include "goods-tool/csv.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/text.h"
#include "store/ansi_text.h"
#include "store/report_journal.h"

namespace {

// The plain form is UTF-8 with English header words, ISO 8601 times and a decimal point, for
// programs; the spreadsheet form is what a spreadsheet in a Russian locale opens with a double
// click: Windows-1251, Russian header words, times as DD.MM.YYYY HH:MM:SS and a decimal comma.
// Both give the values the window "Отчеты ККМ" shows: prices and sums in roubles, quantities in
// the goods' units. There is no workbook form.

struct Words {
    // One word in both forms. The Russian is kept here as UTF-8 and is converted only in Word.
    const char *plain;
    const char *russian;
};

// The order is that of the fields Rows appends; a column added here needs its field in both of its
// branches, for item and for short reports.
const Words kRowHeader[] = {
    {"time", "Время"},          {"register", "ККМ"},  {"report", "Отчет"}, {"kind", "Вид"},
    {"section", "Секция"},      {"code", "Код"},      {"name", "Товар"},   {"price", "Цена, руб."},
    {"quantity", "Количество"}, {"value", "Значение"}};
// The same ten-column agreement holds between this table and Totals.
const Words kTotalsHeader[] = {{"day", "День"},           {"register", "ККМ"},
                               {"report", "Отчет"},       {"kind", "Вид"},
                               {"code", "Код"},           {"name", "Товар"},
                               {"count", "Число"},        {"quantity", "Количество"},
                               {"amount", "Сумма, руб."}, {"value", "Значение"}};
const Words kItem = {"item", "товар"};
// The first words of the --by headers; each goes on with the kind and the sums.
const Words kByHour[] = {{"hour", "Час"}};
const Words kByDay[] = {{"day", "День"}};
// The only grouping with two leading columns; Sales writes code and name for it, and a single
// field for the others.
const Words kByProduct[] = {{"code", "Код"}, {"name", "Товар"}};
const Words kByRegister[] = {{"register", "ККМ"}};
const Words kSalesHeader[] = {
    {"kind", "Вид"}, {"count", "Число"}, {"quantity", "Количество"}, {"amount", "Сумма, руб."}};
const Words kShort = {"short", "краткий"};

// An absent from, to or machine sets no limit. `by` filters nothing: it selects Sales as the
// output.
struct Period {
    std::optional<int32_t> from, to;
    std::optional<uint32_t> machine;
    std::optional<SalesBy> by;
};

// Both ends are included, so equal from and to choose a single day. The day is the report's local
// one.
bool Wanted(const Period &o, const Report &r) {
    const int32_t day = LocalDay(r);
    return (!o.from || day >= *o.from) && (!o.to || day <= *o.to) &&
           (!o.machine || r.machine == *o.machine);
}

// Digits only: a sign, a space or an empty text is refused. Ten characters are enough for
// 4294967295, and ten digits cannot overflow the 64-bit sum, so one range check after the loop
// will do: 4294967296 passes the loop and is refused there. Leading zeros count towards the ten.
std::optional<uint32_t> ParseNumber(const std::string &text) {
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return std::nullopt;
    return static_cast<uint32_t>(v);
}

// Spreadsheet words leave here already in Windows-1251, the encoding the goods' names are stored
// in, so the parts of a row can be joined as bytes.
std::string Word(const Words &w, CsvForm form) {
    return form == CsvForm::Plain ? w.plain : QStringToAnsi(QString::fromUtf8(w.russian), 64);
}

// The length comes from the array itself, so a table can grow without a count to keep in step. No
// separator or line end follows the last word, which lets Sales put two tables into one header.
template <size_t N>
std::string Fields(const Words (&words)[N], CsvForm form) {
    std::string row;
    for (size_t i = 0; i < N; ++i) row += (i > 0 ? ";" : "") + Word(words[i], form);
    return row;
}

template <size_t N>
std::string Header(const Words (&words)[N], CsvForm form) {
    return Fields(words, form) + "\r\n";
}

// What a report's rows say of its code: the catalogue's name and kind, when it has the code.
class Names {
  public:
    // The goods are loaded once, here; the lookups for each row then use only the map.
    Names(const std::string &goodsPath, CsvForm form)
        : goods_(ReportGoodsOf(goodsPath)), form_(form) {}

    // The name as a field of the row: quoted where it needs it, and in the spreadsheet form
    // kept from being taken for a formula.
    std::string Field(int32_t code) const {
        // A code the catalogue does not have gives an empty field, and the row keeps its number of
        // columns.
        const ReportGoods *g = Find(code);
        if (!g) return {};
        // The stored name is used as it is, with no conversion. Quoting comes last, so that it
        // covers the text as SpreadsheetCell leaves it.
        if (form_ == CsvForm::Spreadsheet) return CsvField(SpreadsheetCell(g->name), ";");
        std::string utf8;
        AnsiToUtf8(g->name, utf8);
        return CsvField(utf8);
    }
    // An unknown code counts as not sold by the piece, so its quantity is written with the
    // fraction: 1500 as 1.500.
    bool Piece(int32_t code) const {
        const ReportGoods *g = Find(code);
        return g && g->piece;
    }

  private:
    // The pointer stays good as long as this object, since the map is not changed after
    // construction.
    const ReportGoods *Find(int32_t code) const {
        const auto found = goods_.find(code);
        return found == goods_.end() ? nullptr : &found->second;
    }
    std::map<int32_t, ReportGoods> goods_;
    CsvForm form_;
};

const NumberForm &Numbers(CsvForm form) {
    return form == CsvForm::Plain ? PlainNumbers : SpreadsheetNumbers;
}

// Every row has ten fields. The first four are common; an item report fills the next five and
// leaves value empty, which is why its row ends in a separator. A short report leaves those five
// empty, the five separators in a row, and fills value. An item with price 4250 and quantity 1500
// ends in "42.50;1.500;" in the plain form.
std::string Rows(const std::vector<Report> &reports, const Names &names, CsvForm form) {
    const NumberForm &numbers = Numbers(form);
    std::string out = Header(kRowHeader, form);
    for (const Report &r : reports) {
        // Whatever is not an item report is written as a short one.
        const bool item = r.command == kkmjournal::kItemReport;
        out += (form == CsvForm::Plain ? LocalTimeText(r) : OperatorTimeText(r)) + ";" +
               std::to_string(r.machine) + ";" + Word(item ? kItem : kShort, form) + ";" +
               std::to_string(r.kind) + ";";
        if (item)
            out += std::to_string(r.section) + ";" + std::to_string(r.code) + ";" +
                   names.Field(r.code) + ";" + MoneyText(r.price, numbers) + ";" +
                   QuantityText(r.quantity, names.Piece(r.code), numbers) + ";\r\n";
        else
            out += ";;;;;" + std::to_string(r.value) + "\r\n";
    }
    return out;
}

// Ten fields again, but the empty ones lie elsewhere. An item total leaves only value empty. A
// short total leaves out code and name, gives its count, then leaves out quantity and amount: a
// count of 3 and a value of 70 end the row as ";;3;;;70".
std::string Totals(const std::vector<Report> &reports, const Names &names, CsvForm form) {
    const NumberForm &numbers = Numbers(form);
    std::string out = Header(kTotalsHeader, form);
    for (const ReportTotal &t : ReportTotals(reports)) {
        const bool item = t.command == kkmjournal::kItemReport;
        out += (form == CsvForm::Plain ? DayText(t.day) : OperatorDayText(t.day)) + ";" +
               std::to_string(t.machine) + ";" + Word(item ? kItem : kShort, form) + ";" +
               std::to_string(t.kind) + ";";
        if (item)
            out += std::to_string(t.code) + ";" + names.Field(t.code) + ";" +
                   std::to_string(t.count) + ";" +
                   QuantityText(t.quantity, names.Piece(t.code), numbers) + ";" +
                   MoneyText(t.amount, numbers) + ";\r\n";
        else
            out += ";;" + std::to_string(t.count) + ";;;" + std::to_string(t.value) + "\r\n";
    }
    return out;
}

// The words are matched exactly, in lower case; for any other, ReadPeriod reports the mistake.
std::optional<SalesBy> ParseBy(const std::string &text) {
    if (text == "hour") return SalesBy::Hour;
    if (text == "day") return SalesBy::Day;
    if (text == "product") return SalesBy::Product;
    if (text == "register") return SalesBy::Register;
    return std::nullopt;
}

// The item reports' sums by hour, day, product or register, each kind apart: the totals the
// window "Отчеты ККМ" draws. Products come as the window ranks them, the largest sum first.
std::string Sales(const std::vector<Report> &reports, SalesBy by, const Names &names,
                  CsvForm form) {
    const NumberForm &numbers = Numbers(form);
    std::vector<SalesTotal> totals = SalesTotals(reports, by);
    std::string out;
    switch (by) {
        case SalesBy::Hour:
            out = Fields(kByHour, form);
            break;
        case SalesBy::Day:
            out = Fields(kByDay, form);
            break;
        case SalesBy::Product:
            out = Fields(kByProduct, form);
            // Only products are ranked by amount; the other groupings keep the order SalesTotals
            // returns.
            totals = TopSales(std::move(totals), false, 0);
            break;
        case SalesBy::Register:
            out = Fields(kByRegister, form);
            break;
    }
    // Completes the header begun in the switch: the grouping's columns have no line end yet, and
    // the kind and the sums follow them. By product that makes six columns, otherwise five.
    out += ";" + Header(kSalesHeader, form);
    for (const SalesTotal &t : totals) {
        // The key's meaning depends on `by`; this value is a goods code only when grouping by
        // product, and is used only then.
        const auto code = static_cast<int32_t>(t.key);
        char hour[8];
        // The remainder holds the number to two digits, so the small buffer is enough whatever the
        // key; 9 becomes "09".
        std::snprintf(hour, sizeof hour, "%02d", static_cast<int>(t.key % 100));
        switch (by) {
            case SalesBy::Hour:
                out += hour;
                break;
            case SalesBy::Day: {
                const auto day = static_cast<int32_t>(t.key);
                out += form == CsvForm::Plain ? DayText(day) : OperatorDayText(day);
                break;
            }
            case SalesBy::Product:
                out += std::to_string(code) + ";" + names.Field(code);
                break;
            case SalesBy::Register:
                // Written from the key itself: a factory number may reach 4294967295, which the
                // 32-bit signed `code` cannot hold.
                out += std::to_string(t.key);
                break;
        }
        // A quantity over different goods has no one unit: only a product's is given.
        const std::string quantity =
            by == SalesBy::Product ? QuantityText(t.quantity, names.Piece(code), numbers) : "";
        // Without a quantity the field is still there, empty, so the columns stay in line: hour 9,
        // kind 1, three reports and 12750 hundredths give "09;1;3;;127.50" in the plain form.
        out += ";" + std::to_string(t.kind) + ";" + std::to_string(t.count) + ";" + quantity + ";" +
               MoneyText(t.amount, numbers) + "\r\n";
    }
    return out;
}

// The period and register of the command line; false, with the reason on err, when one is wrong.
bool ReadPeriod(const GoodsArgs &args, Period *period, std::ostream &err) {
    // Prints the reason and yields false, so that each check below can return it directly.
    const auto bad = [&](const QString &why) {
        err << kGoodsProgram << ": reports: " << why.toStdString() << "\n";
        return false;
    };
    // The two ends are not compared with each other. With --from later than --to, Wanted accepts
    // no report, and the output is the header alone.
    for (const char *name : {"--from", "--to"}) {
        const std::string *value = args.Value(name);
        if (!value) continue;
        const std::optional<int32_t> day = ParseDay(*value);
        if (!day)
            return bad(Goods::tr("%1: \"%2\" is not a date DD.MM.YYYY or YYYY-MM-DD")
                           .arg(name, Q(*value)));
        (std::string(name) == "--from" ? period->from : period->to) = day;
    }
    if (const std::string *value = args.Value("--register")) {
        period->machine = ParseNumber(*value);
        // The test is whether a number was parsed, not its value, so "--register 0" is accepted
        // and selects register 0.
        if (!period->machine)
            return bad(Goods::tr("--register: \"%1\" is not a factory number").arg(Q(*value)));
    }
    if (const std::string *value = args.Value("--by")) {
        period->by = ParseBy(*value);
        if (!period->by)
            return bad(
                Goods::tr("--by: \"%1\" is not hour, day, product or register").arg(Q(*value)));
        // Each of the two chooses a different table, so together they are refused. --excel changes
        // only the form and goes with either.
        if (args.Has("--totals")) return bad(Goods::tr("--by and --totals exclude each other"));
    }
    return true;
}

// The options and the output path are checked before the journal is read, so a mistaken command
// line ends early with nothing written.
int Reports(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    Period period;
    if (!ReadPeriod(args, &period, err)) return GoodsToolFailed;
    const std::string *output = args.Value("-o");
    // "-" is standard output, so there is no file to protect.
    if (output && *output != "-" && !MayWriteOver(args.positional[0], *output, err))
        return GoodsToolFailed;
    const std::string journal = ReportJournalFor(args.positional[0]);
    ReportRead read;
    if (!ReadReports(journal, 0, &read)) {
        Say(err, Goods::tr("%1: cannot be read").arg(Q(journal)));
        return GoodsToolFailed;
    }
    // Damage is no failure: the operator is warned on err, the reports that could be read are
    // still written, and the exit status does not tell of it. The count is capped because %n takes
    // an int, and a larger one would be cut to a wrong number.
    if (read.skipped > 0)
        Say(err, Goods::tr("warning: %1: %n damaged bytes are skipped", nullptr,
                           static_cast<int>(std::min<int64_t>(read.skipped, INT_MAX)))
                     .arg(Q(journal)));
    // Filtered before the output is chosen, so rows, totals and sales all count the same reports.
    std::vector<Report> reports;
    for (const Report &r : read.reports)
        if (Wanted(period, r)) reports.push_back(r);
    const CsvForm form = args.Has("--excel") ? CsvForm::Spreadsheet : CsvForm::Plain;
    const Names names(args.positional[0], form);
    // The text is built whole in memory first; no output file is touched until it is ready.
    const std::string text = period.by              ? Sales(reports, *period.by, names, form)
                             : args.Has("--totals") ? Totals(reports, names, form)
                                                    : Rows(reports, names, form);
    if (!output || *output == "-") {
        out << text;
        return GoodsToolOk;
    }
    return WriteBeside(*output, text, err) ? GoodsToolOk : GoodsToolFailed;
}

}  // namespace

// RunGoodsCommand works from this table. It refuses an option not listed here, so one that Reports
// or ReadPeriod asks for by name must be listed too; the bool tells whether it takes a value. The
// 1 is the number of positional arguments, which makes positional[0] present in Reports.
const GoodsCommand kReportsCommand = {
    "reports",
    "[--from DATE] [--to DATE] [--register N] [--totals | --by WHAT] [--excel] GOODS_FILE "
    "[-o FILE.csv]",
    QT_TRANSLATE_NOOP("Goods", "the registers' reports kept beside it, as CSV"),
    QT_TRANSLATE_NOOP(
        "Goods",
        "Writes the registers' reports kept in the journal beside GOODS_FILE\n"
        "(tavrelok.reports in its folder) as CSV, separated by semicolons, to FILE.csv\n"
        "or standard output. The text is UTF-8 and the header is\n"
        "  time;register;report;kind;section;code;name;price;quantity;value\n"
        "then one row a report, oldest first: the local time it arrived (ISO 8601 with\n"
        "the offset), the register's factory number, item or short, and the report's\n"
        "fields. An item report has kind, section, code, the goods' name (from\n"
        "GOODS_FILE, when it has the code), the price in roubles and the quantity in\n"
        "the goods' units: the register sends hundredths of a rouble and thousandths of\n"
        "a unit, so 4250 is 42.50 and 1500 is 1.500 (a whole count, such as 2, for\n"
        "piece goods). A short report has kind and value. The other fields are empty. A\n"
        "report sent again because its Ack was lost is in the journal, and here, twice.\n"
        "FILE.csv is written beside itself and renamed into place; as for export, it\n"
        "may not be GOODS_FILE, one of its generations, the journal, or any file named\n"
        "tavrelok.dat.\n"
        "\n"
        "  --from DATE   only reports of that local day or later; a day is DD.MM.YYYY\n"
        "                or YYYY-MM-DD\n"
        "  --to DATE     only reports of that day or earlier (both ends included)\n"
        "  --register N  only reports of the register with factory number N\n"
        "  --totals      the totals of each day instead, per register, report, kind and\n"
        "                code:\n"
        "                  day;register;report;kind;code;name;count;quantity;amount;value\n"
        "                quantity is the sum of the quantities, amount the sum in roubles\n"
        "                of each report's price x quantity (rounded to the kopeck, as the\n"
        "                till rounds a line), value the sum of the short reports' values\n"
        "  --by WHAT     the item reports' sums instead, the totals the window charts:\n"
        "                by hour of the day (00 to 23, over every day chosen), by day, by\n"
        "                product (the largest amount first) or by register, each kind\n"
        "                apart, as hour, day, code;name or register, then\n"
        "                  kind;count;quantity;amount\n"
        "                (quantity only by product; short reports are no sales)\n"
        "  --excel       the form a spreadsheet in a Russian locale opens with a double\n"
        "                click: Windows-1251, a decimal comma, товар or краткий, times as\n"
        "                DD.MM.YYYY HH:MM:SS, and the header\n"
        "    Время;ККМ;Отчет;Вид;Секция;Код;Товар;Цена, руб.;Количество;Значение\n"
        "                or with --totals\n"
        "    День;ККМ;Отчет;Вид;Код;Товар;Число;Количество;Сумма, руб.;Значение\n"),
    {{"--from", true},
     {"--to", true},
     {"--register", true},
     {"--totals", false},
     {"--by", true},
     {"--excel", false},
     {"-o", true}},
    1,
    QT_TRANSLATE_NOOP("Goods", "one goods file is needed"),
    Reports,
};
