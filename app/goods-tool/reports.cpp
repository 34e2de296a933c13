// reports: the registers' reports kept in the journal beside a goods file, as CSV rows or day
// totals, in the plain form or the spreadsheet form.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "goods-tool/command.h"
#include "goods-tool/goods_tool.h"
#include "goods-tool/text.h"
#include "store/ansi_text.h"
#include "store/report_journal.h"

namespace {

// The plain form is UTF-8 with English header words and ISO 8601 times, for programs; the
// spreadsheet form is what a spreadsheet in a Russian locale opens with a double click:
// Windows-1251, Russian header words, times as DD.MM.YYYY HH:MM:SS. The numbers are whole, as
// the register sent them, in both.
enum class CsvForm { Plain, Spreadsheet };

struct Words {
    const char *plain;
    const char *russian;
};

const Words kRowHeader[] = {{"time", "Время"}, {"register", "ККМ"},        {"report", "Отчет"},
                            {"kind", "Вид"},   {"section", "Секция"},      {"code", "Код"},
                            {"price", "Цена"}, {"quantity", "Количество"}, {"value", "Значение"}};
const Words kTotalsHeader[] = {
    {"day", "День"},      {"register", "ККМ"}, {"report", "Отчет"},        {"kind", "Вид"},
    {"code", "Код"},      {"count", "Число"},  {"quantity", "Количество"}, {"amount", "Сумма"},
    {"value", "Значение"}};
const Words kItem = {"item", "товар"};
const Words kShort = {"short", "краткий"};

struct Period {
    std::optional<int32_t> from, to;
    std::optional<uint32_t> machine;
};

bool Wanted(const Period &o, const Report &r) {
    const int32_t day = LocalDay(r);
    return (!o.from || day >= *o.from) && (!o.to || day <= *o.to) &&
           (!o.machine || r.machine == *o.machine);
}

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

std::string Word(const Words &w, CsvForm form) {
    return form == CsvForm::Plain ? w.plain : QStringToAnsi(QString::fromUtf8(w.russian), 64);
}

template <size_t N>
std::string Header(const Words (&words)[N], CsvForm form) {
    std::string row;
    for (size_t i = 0; i < N; ++i) row += (i > 0 ? ";" : "") + Word(words[i], form);
    return row + "\r\n";
}

// "2026-12-24T12:00:01+03:00", or "24.12.2026 12:00:01" for a spreadsheet.
std::string Time(const Report &r, CsvForm form) {
    const std::string iso = LocalTimeText(r);
    if (form == CsvForm::Plain) return iso;
    return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4) + " " +
           iso.substr(11, 8);
}

std::string Day(int32_t day, CsvForm form) {
    const std::string iso = DayText(day);
    if (form == CsvForm::Plain) return iso;
    return iso.substr(8, 2) + "." + iso.substr(5, 2) + "." + iso.substr(0, 4);
}

std::string Rows(const std::vector<Report> &reports, CsvForm form) {
    std::string out = Header(kRowHeader, form);
    for (const Report &r : reports) {
        const bool item = r.command == kkmjournal::kItemReport;
        out += Time(r, form) + ";" + std::to_string(r.machine) + ";" +
               Word(item ? kItem : kShort, form) + ";" + std::to_string(r.kind) + ";";
        if (item)
            out += std::to_string(r.section) + ";" + std::to_string(r.code) + ";" +
                   std::to_string(r.price) + ";" + std::to_string(r.quantity) + ";\r\n";
        else
            out += ";;;;" + std::to_string(r.value) + "\r\n";
    }
    return out;
}

std::string Totals(const std::vector<Report> &reports, CsvForm form) {
    std::string out = Header(kTotalsHeader, form);
    for (const ReportTotal &t : ReportTotals(reports)) {
        const bool item = t.command == kkmjournal::kItemReport;
        out += Day(t.day, form) + ";" + std::to_string(t.machine) + ";" +
               Word(item ? kItem : kShort, form) + ";" + std::to_string(t.kind) + ";";
        if (item)
            out += std::to_string(t.code) + ";" + std::to_string(t.count) + ";" +
                   std::to_string(t.quantity) + ";" + std::to_string(t.amount) + ";\r\n";
        else
            out += ";" + std::to_string(t.count) + ";;;" + std::to_string(t.value) + "\r\n";
    }
    return out;
}

// The period and register of the command line; false, with the reason on err, when one is wrong.
bool ReadPeriod(const GoodsArgs &args, Period *period, std::ostream &err) {
    const auto bad = [&](const QString &why) {
        err << kGoodsProgram << ": reports: " << why.toStdString() << "\n";
        return false;
    };
    for (const char *name : {"--from", "--to"}) {
        const std::string *value = args.Value(name);
        if (!value) continue;
        const std::optional<int32_t> day = ParseDay(*value);
        if (!day) return bad(Goods::tr("%1: \"%2\" is not a date YYYY-MM-DD").arg(name, Q(*value)));
        (std::string(name) == "--from" ? period->from : period->to) = day;
    }
    if (const std::string *value = args.Value("--register")) {
        period->machine = ParseNumber(*value);
        if (!period->machine)
            return bad(Goods::tr("--register: \"%1\" is not a factory number").arg(Q(*value)));
    }
    return true;
}

int Reports(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    Period period;
    if (!ReadPeriod(args, &period, err)) return GoodsToolFailed;
    const std::string *output = args.Value("-o");
    if (output && *output != "-" && !MayWriteOver(args.positional[0], *output, err))
        return GoodsToolFailed;
    const std::string journal = ReportJournalFor(args.positional[0]);
    ReportRead read;
    if (!ReadReports(journal, 0, &read)) {
        err << kGoodsProgram << ": "
            << Goods::tr("%1: cannot be read").arg(Q(journal)).toStdString() << "\n";
        return GoodsToolFailed;
    }
    if (read.skipped > 0)
        err << kGoodsProgram << ": "
            << Goods::tr("warning: %1: %n damaged bytes are skipped", nullptr,
                         static_cast<int>(std::min<int64_t>(read.skipped, INT_MAX)))
                   .arg(Q(journal))
                   .toStdString()
            << "\n";
    std::vector<Report> reports;
    for (const Report &r : read.reports)
        if (Wanted(period, r)) reports.push_back(r);
    const CsvForm form = args.Has("--excel") ? CsvForm::Spreadsheet : CsvForm::Plain;
    const std::string text = args.Has("--totals") ? Totals(reports, form) : Rows(reports, form);
    if (!output || *output == "-") {
        out << text;
        return GoodsToolOk;
    }
    return WriteBeside(*output, text, err) ? GoodsToolOk : GoodsToolFailed;
}

}  // namespace

const GoodsCommand kReportsCommand = {
    "reports",
    "[--from DATE] [--to DATE] [--register N] [--totals] [--excel] GOODS_FILE [-o FILE.csv]",
    QT_TRANSLATE_NOOP("Goods", "the registers' reports kept beside it, as CSV"),
    QT_TRANSLATE_NOOP(
        "Goods",
        "Writes the registers' reports kept in the journal beside GOODS_FILE (tavrelok.reports in\n"
        "its folder) as CSV, separated by semicolons, to FILE.csv or standard output. The text is\n"
        "UTF-8 and the header is\n"
        "  time;register;report;kind;section;code;price;quantity;value\n"
        "then one row a report, oldest first: the local time it arrived (ISO 8601 with the "
        "offset),\n"
        "the register's factory number, item or short, and the numbers as the register sent them,\n"
        "unscaled: an item report has kind, section, code, price and quantity, a short report "
        "kind\n"
        "and value; the other fields are empty. A report sent again because its Ack was lost is "
        "in\n"
        "the journal, and here, twice. FILE.csv is written beside itself and renamed into place;\n"
        "as for export, it may not be GOODS_FILE, one of its generations, the journal, or any\n"
        "file named tavrelok.dat.\n"
        "\n"
        "  --from DATE    only reports of that local day (YYYY-MM-DD) or later\n"
        "  --to DATE      only reports of that day or earlier (both ends included)\n"
        "  --register N   only reports of the register with factory number N\n"
        "  --totals       the totals of each day instead, per register, report, kind and code:\n"
        "                   day;register;report;kind;code;count;quantity;amount;value\n"
        "                 quantity is the sum of the quantities, amount the sum of price x\n"
        "                 quantity, value the sum of the short reports' values, all as sent\n"
        "  --excel        the form a spreadsheet in a Russian locale opens with a double click:\n"
        "                 Windows-1251, the header\n"
        "                   Время;ККМ;Отчет;Вид;Секция;Код;Цена;Количество;Значение\n"
        "                 (with --totals День;ККМ;Отчет;Вид;Код;Число;Количество;Сумма;Значение),\n"
        "                 товар or краткий, and times as DD.MM.YYYY HH:MM:SS\n"),
    {{"--from", true},
     {"--to", true},
     {"--register", true},
     {"--totals", false},
     {"--excel", false},
     {"-o", true}},
    1,
    QT_TRANSLATE_NOOP("Goods", "one goods file is needed"),
    Reports,
};
