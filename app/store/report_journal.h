// The report journal beside the goods file: every ItemReport and ShortReport the registers sent,
// in the order they arrived, each on the disk before its Ack went out. Its record layout is the
// drivers' (kkm_journal.h), so kkmpoll's journal reads the same way.
//
// The journal only grows; an operator archives it by moving the file away, and the next report
// starts a new one. Every record is appended under the journal's own lock, so kkmpoll hosts with
// REPORTS= naming it may write it beside the program.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kkm_journal.h"
#include "store/dates.h"
#include "store/file_io.h"

using Report = kkmjournal::Report;

// "tavrelok.reports" beside the goods file (GoodsFileName), or beside a given goods file.
std::string ReportJournalName();
std::string ReportJournalFor(const std::string &goodsPath);

// Appends the report to the journal at `path` and flushes it to the disk: true only when it is
// there to stay.
bool StoreReport(const std::string &path, const Report &report);

struct ReportRead {
    std::vector<Report> reports;  // in file order
    int64_t end = 0;              // where the next read begins (kkmjournal::Reader::end)
    int64_t skipped = 0;          // bytes of damage stepped over to the next whole record
    FileIdentity file;            // which file was read, all zero when none was there
};

// Reads the whole records from `from` (0, or the `end` of the last read) on and appends them to
// read->reports; a damaged stretch is stepped over and counted in read->skipped. A record on its
// way, or torn, at the end is left for the next read (the next append cuts a torn one). A journal
// that does not exist reads as empty. False when it cannot be read, or when it is shorter than
// `from` (moved away and begun again): read again from 0. A caller that follows the journal
// compares `file` with its last read's too, since a journal begun again may already be as long
// as the old one was.
bool ReadReports(const std::string &path, int64_t from, ReportRead *read);

// ---- Times and days -------------------------------------------------------------------------

// The report's local time as the PC had it then, in milliseconds since 1970 in that zone.
int64_t LocalMs(const Report &report);
// Days since 1970-01-01 of the report's local date.
int32_t LocalDay(const Report &report);
// "2026-12-25T10:15:03+03:00": ISO 8601, local, with the offset, for programs.
std::string LocalTimeText(const Report &report);
// "25.12.2026 10:15:03", local, for the operator.
std::string OperatorTimeText(const Report &report);

// ---- Repeats ---------------------------------------------------------------------------------

// A register whose Ack was lost sends the same report again; it is kept, and marked.
constexpr int64_t RepeatWindowMs = 10000;

// Goes through reports in journal order; Next is true when the report equals the previous one
// of the same register, received at most RepeatWindowMs after it.
class RepeatMarker {
  public:
    bool Next(const Report &report);

  private:
    std::map<uint32_t, Report> last_;
};

// ---- Units and sums --------------------------------------------------------------------------

// An item report carries its price in hundredths of the currency (kopecks: 4250 is 42,50 руб.)
// and its quantity in thousandths of the goods' unit (1500 is 1,500 kg; a piece is 1000).
// One item report's sum in hundredths: price × quantity ÷ 1000, to the nearest hundredth (a
// half away from zero), as a till rounds a line of a check.
int64_t ReportAmount(int32_t price, int32_t quantity);

// How numbers are written: the decimal mark, and what stands between each three digits of the
// whole part ("" for nothing).
struct NumberForm {
    char decimalMark;
    const char *groupMark;
};
constexpr NumberForm PlainNumbers = {'.', ""};          // for programs
constexpr NumberForm SpreadsheetNumbers = {',', ""};    // a spreadsheet in a Russian locale
constexpr NumberForm RussianNumbers = {',', "\u00a0"};  // the window (UTF-8, a no-break space)

// `value` ÷ 10^decimals, with that many decimals (at most 9): 123456789 with 2 in the Russian
// form is "1 234 567,89".
std::string FixedText(int64_t value, int decimals, const NumberForm &form);
// Roubles with kopecks from hundredths: 900 is "9.00".
std::string MoneyText(int64_t hundredths, const NumberForm &form);
// A quantity from thousandths: a count when the goods are piece goods and it is whole ("2"),
// else three decimals ("1.500").
std::string QuantityText(int64_t thousandths, bool piece, const NumberForm &form);

// What the catalogue says of the codes that reports name.
struct ReportGoods {
    std::string name;  // Windows-1251
    bool piece = false;
};
// The goods file's records by code; the first record of a code answers the register's lookups,
// so it names the code here too. Empty when there is no goods file or it cannot be read.
std::map<int32_t, ReportGoods> ReportGoodsOf(const std::string &goodsPath);

// ---- Day totals ------------------------------------------------------------------------------

// The reports of one register, command, kind and code (code 0 for short reports); no meaning is
// given to the kinds.
struct ReportTotal {
    int32_t day = 0;
    uint32_t machine = 0;
    uint8_t command = 0;
    uint8_t kind = 0;
    int32_t code = 0;
    int64_t count = 0;
    int64_t quantity = 0;  // item reports: the sum of the quantities, in thousandths
    int64_t amount = 0;    // item reports: the sum of their ReportAmount, in hundredths
    int64_t value = 0;     // short reports: the sum of the values
};

// Totals per local day, register, command, kind and code, in that order.
std::vector<ReportTotal> ReportTotals(const std::vector<Report> &reports);

// ---- Sales -----------------------------------------------------------------------------------

// What sales are summed by: the local hour of the day (0 to 23), the local day (days since
// 1970-01-01), the goods' code, or the register's factory number.
enum class SalesBy { Hour, Day, Product, Register };

// The item reports of one key and one kind: the kinds stay apart, since only the register knows
// what a kind means. Short reports carry no price, so they are no sales.
struct SalesTotal {
    int64_t key = 0;  // the hour, day, code or factory number
    uint8_t kind = 0;
    int64_t count = 0;
    int64_t quantity = 0;  // the sum of the quantities, in thousandths
    int64_t amount = 0;    // the sum of their ReportAmount, in hundredths
};

// Sums reports one at a time, so that a caller holding them in its own order need not copy them.
class SalesTally {
  public:
    explicit SalesTally(SalesBy by) : by_(by) {}
    void Add(const Report &report);
    // By kind, then by key.
    std::vector<SalesTotal> Totals() const;

  private:
    SalesBy by_;
    std::map<std::pair<uint8_t, int64_t>, SalesTotal> totals_;
};

std::vector<SalesTotal> SalesTotals(const std::vector<Report> &reports, SalesBy by);

// The largest first, by amount or by quantity, ties by kind then key; at most `limit` of them
// (0: all).
std::vector<SalesTotal> TopSales(std::vector<SalesTotal> totals, bool byQuantity, size_t limit);

// ---- Each register's last report --------------------------------------------------------------

// The time (kkmjournal::Report::timeMs) of each register's last report among the journal's last
// `tailBytes` bytes, so that a window can show what came before this run without reading a long
// journal through. Empty when there is no journal or it cannot be read.
std::map<uint32_t, int64_t> LastReportTimes(const std::string &path, int64_t tailBytes);
