/*
 * Writes the registers' reports from the journal beside a goods file as CSV, one row a report or
 * one row a total, using its own argument parser and English-only messages. The arguments are
 * first gathered into one ReportOptions, mistakes included, and nothing is read until these have
 * been dealt with. Then the journal is read, the reports outside the chosen days or register are
 * dropped, and the finished text goes to the output stream or a file.
 */
#include "goods-tool/reports_command.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

#include "goods-tool/goods_tool.h"
#include "store/report_journal.h"

// The two header lines quoted here repeat those in Rows and Totals and must change with them.
const char ReportsHelp[] =
    "usage: tavrelok-goods reports [--from DATE] [--to DATE] [--register N] [--totals]\n"
    "                              GOODS_FILE [-o FILE.csv]\n"
    "\n"
    "Writes the registers' reports kept in the journal beside GOODS_FILE (tavrelok.reports in\n"
    "its folder) as CSV in UTF-8, separated by semicolons, to FILE.csv or standard output. The\n"
    "header is\n"
    "  time;register;report;kind;section;code;price;quantity;value\n"
    "then one row a report, oldest first: the local time it arrived (ISO 8601 with the offset),\n"
    "the register's factory number, item or short, and the numbers as the register sent them,\n"
    "unscaled: an item report has kind, section, code, price and quantity, a short report kind\n"
    "and value; the other fields are empty. A report sent again because its Ack was lost is in\n"
    "the journal, and here, twice.\n"
    "\n"
    "  --from DATE    only reports of that local day (YYYY-MM-DD) or later\n"
    "  --to DATE      only reports of that day or earlier (both ends included)\n"
    "  --register N   only reports of the register with factory number N\n"
    "  --totals       the totals of each day instead, per register, report, kind and code:\n"
    "                   day;register;report;kind;code;count;quantity;amount;value\n"
    "                 quantity is the sum of the quantities, amount the sum of price x\n"
    "                 quantity, value the sum of the short reports' values, all as sent\n";

namespace {

constexpr const char *kProgram = "tavrelok-goods";

// When wrong is not empty the other fields must not be relied on: goods may be empty and a bad
// date or number leaves its filter unset. An unset optional means no limit or, for output, the
// output stream.
struct ReportOptions {
    std::optional<int32_t> from, to;
    std::optional<uint32_t> machine;
    bool totals = false;
    bool help = false;
    std::string goods;
    std::optional<std::string> output;
    std::string wrong;
};

// The length check alone is not enough: 4294967296 has ten digits too and is refused by the range
// check. An empty result always means bad text, never zero, since "0" gives 0.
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

// Never stops at a mistake; it notes it in wrong and reads on, so a later --help is still seen.
// Element 0 is the command's name and is skipped.
ReportOptions Parse(const std::vector<std::string> &args) {
    ReportOptions o;
    std::vector<std::string> positional;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &a = args[i];
        const bool hasValue = i + 1 < args.size();
        // Keeps the first mistake only; later ones may just follow from it.
        const auto fail = [&](const std::string &why) {
            if (o.wrong.empty()) o.wrong = why;
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (a == "--totals") {
            o.totals = true;
        } else if ((a == "--from" || a == "--to") && hasValue) {
            // ++i steps over the value so that it is not taken for a goods file. The reference a
            // still names the option, which the message and the choice of bound below need.
            const std::string &value = args[++i];
            const std::optional<int32_t> day = ParseDay(value);
            if (!day) fail(a + ": \"" + value + "\" is not a date YYYY-MM-DD");
            (a == "--from" ? o.from : o.to) = day;
        } else if (a == "--register" && hasValue) {
            const std::string &value = args[++i];
            o.machine = ParseNumber(value);
            if (!o.machine) fail("--register: \"" + value + "\" is not a factory number");
        } else if (a == "-o" && hasValue) {
            o.output = args[++i];
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            // An option that needs a value but stands last also arrives here, because its branch
            // above requires hasValue.
            fail("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    // Checked last, so that a more exact message from the loop is kept. No goods file and two of
    // them get the same answer.
    if (positional.size() == 1)
        o.goods = positional[0];
    else if (o.wrong.empty())
        o.wrong = "one goods file is needed";
    return o;
}

// Days are compared as whole numbers with both ends included; a filter that is not set lets every
// report through.
bool Wanted(const ReportOptions &o, const Report &r) {
    const int32_t day = LocalDay(r);
    return (!o.from || day >= *o.from) && (!o.to || day <= *o.to) &&
           (!o.machine || r.machine == *o.machine);
}

// Whatever is not an item report is called short, the same split by which Rows and Totals choose
// their fields.
const char *ReportName(uint8_t command) {
    return command == kkmjournal::kItemReport ? "item" : "short";
}

// The int{} conversions matter: a one-byte integer sent to a stream comes out as a character, not
// as digits. Both branches fill the same nine columns, leaving empty those the report lacks.
std::string Rows(const std::vector<Report> &reports) {
    std::ostringstream out;
    out << "time;register;report;kind;section;code;price;quantity;value\r\n";
    for (const Report &r : reports) {
        out << LocalTimeText(r) << ';' << r.machine << ';' << ReportName(r.command) << ';'
            << int{r.kind} << ';';
        if (r.command == kkmjournal::kItemReport)
            out << int{r.section} << ';' << r.code << ';' << r.price << ';' << r.quantity << ";\r\n";
        else
            out << ";;;;" << r.value << "\r\n";
    }
    return out.str();
}

// The code column stays empty for short reports, as do quantity and amount, hence the lone
// semicolon before the count and three after it.
std::string Totals(const std::vector<Report> &reports) {
    std::ostringstream out;
    out << "day;register;report;kind;code;count;quantity;amount;value\r\n";
    for (const ReportTotal &t : ReportTotals(reports)) {
        out << DayText(t.day) << ';' << t.machine << ';' << ReportName(t.command) << ';'
            << int{t.kind} << ';';
        if (t.command == kkmjournal::kItemReport)
            out << t.code << ';' << t.count << ';' << t.quantity << ';' << t.amount << ";\r\n";
        else
            out << ';' << t.count << ";;;" << t.value << "\r\n";
    }
    return out.str();
}

}  // namespace

int RunReportsCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
    const ReportOptions o = Parse(args);
    // Before the test of wrong, since "reports --help" names no goods file and would otherwise end
    // as a mistake.
    if (o.help) {
        out << ReportsHelp;
        return GoodsToolOk;
    }
    if (!o.wrong.empty()) {
        err << kProgram << ": reports: " << o.wrong << "\n\n" << ReportsHelp;
        return GoodsToolFailed;
    }
    const std::string journal = ReportJournalFor(o.goods);
    ReportRead read;
    if (!ReadReports(journal, 0, &read)) {
        err << kProgram << ": " << journal << ": cannot be read\n";
        return GoodsToolFailed;
    }
    // Damaged records do not fail the command; the rest are written and the status stays
    // GoodsToolOk.
    if (read.damaged > 0)
        err << kProgram << ": warning: " << journal << ": " << read.damaged
            << " damaged records are left out\n";
    std::vector<Report> reports;
    for (const Report &r : read.reports)
        if (Wanted(o, r)) reports.push_back(r);
    const std::string text = o.totals ? Totals(reports) : Rows(reports);
    // "-" as the output name means the same as no -o at all.
    if (!o.output || *o.output == "-") {
        out << text;
        return GoodsToolOk;
    }
    // Binary, so that the line ends stay exactly the "\r\n" already in the text.
    std::ofstream file(*o.output, std::ios::binary | std::ios::trunc);
    file << text;
    // Closed before the test because buffered data may fail only when it is flushed. A failed open
    // leaves the stream in error too, so the one test covers opening, writing and closing.
    file.close();
    if (!file) {
        err << kProgram << ": " << *o.output << ": the file could not be written whole\n";
        return GoodsToolFailed;
    }
    return GoodsToolOk;
}
