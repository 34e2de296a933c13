// reports: the registers' reports kept in the journal beside a goods file, as CSV rows or day
// totals.
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>

#include "goods-tool/command.h"
#include "goods-tool/goods_tool.h"
#include "store/report_journal.h"

namespace {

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

const char *ReportName(uint8_t command) {
    return command == kkmjournal::kItemReport ? "item" : "short";
}

std::string Rows(const std::vector<Report> &reports) {
    std::ostringstream out;
    out << "time;register;report;kind;section;code;price;quantity;value\r\n";
    for (const Report &r : reports) {
        out << LocalTimeText(r) << ';' << r.machine << ';' << ReportName(r.command) << ';'
            << int{r.kind} << ';';
        if (r.command == kkmjournal::kItemReport)
            out << int{r.section} << ';' << r.code << ';' << r.price << ';' << r.quantity
                << ";\r\n";
        else
            out << ";;;;" << r.value << "\r\n";
    }
    return out.str();
}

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

// The period and register of the command line; false, with the reason on err, when one is wrong.
bool ReadPeriod(const GoodsArgs &args, Period *period, std::ostream &err) {
    const auto bad = [&](const std::string &why) {
        err << kGoodsProgram << ": reports: " << why << "\n";
        return false;
    };
    for (const char *name : {"--from", "--to"}) {
        const std::string *value = args.Value(name);
        if (!value) continue;
        const std::optional<int32_t> day = ParseDay(*value);
        if (!day) return bad(std::string(name) + ": \"" + *value + "\" is not a date YYYY-MM-DD");
        (std::string(name) == "--from" ? period->from : period->to) = day;
    }
    if (const std::string *value = args.Value("--register")) {
        period->machine = ParseNumber(*value);
        if (!period->machine) return bad("--register: \"" + *value + "\" is not a factory number");
    }
    return true;
}

int Reports(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    Period period;
    if (!ReadPeriod(args, &period, err)) return GoodsToolFailed;
    const std::string journal = ReportJournalFor(args.positional[0]);
    ReportRead read;
    if (!ReadReports(journal, 0, &read)) {
        err << kGoodsProgram << ": " << journal << ": cannot be read\n";
        return GoodsToolFailed;
    }
    if (read.damaged > 0)
        err << kGoodsProgram << ": warning: " << journal << ": " << read.damaged
            << " damaged records are left out\n";
    std::vector<Report> reports;
    for (const Report &r : read.reports)
        if (Wanted(period, r)) reports.push_back(r);
    const std::string text = args.Has("--totals") ? Totals(reports) : Rows(reports);
    const std::string *output = args.Value("-o");
    if (!output || *output == "-") {
        out << text;
        return GoodsToolOk;
    }
    std::ofstream file(*output, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) {
        err << kGoodsProgram << ": " << *output << ": the file could not be written whole\n";
        return GoodsToolFailed;
    }
    return GoodsToolOk;
}

}  // namespace

const GoodsCommand kReportsCommand = {
    "reports",
    "[--from DATE] [--to DATE] [--register N] [--totals] GOODS_FILE [-o FILE.csv]",
    "the registers' reports kept beside it, as CSV",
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
    "                 quantity, value the sum of the short reports' values, all as sent\n",
    {{"--from", true}, {"--to", true}, {"--register", true}, {"--totals", false}, {"-o", true}},
    1,
    "one goods file is needed",
    Reports,
};
