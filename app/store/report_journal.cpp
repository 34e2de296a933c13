/*
 * Appends register reports to a journal file, reads them back from a byte offset, and turns them
 * into local times, rounded sums, display text and grouped totals. Reading hands raw blocks to a
 * kkmjournal reader that picks out the records, and the caller passes the returned end offset to
 * its next read. Grouping by day or hour goes through the report's local time, and sums of goods
 * go through one rounding rule, so totals made in different ways agree. The grouping maps are
 * ordered, and their key order is the order of the results.
 */
#include "store/report_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <tuple>

#include "store/file_io.h"
#include "store/goods_file.h"

namespace {

constexpr char kJournalName[] = "tavrelok.reports";
constexpr int64_t kDayMs = 86400000;

// Rounds towards minus infinity where C++ division rounds towards zero, so times before 1970 fall
// in the right day: -1 ms over 86400000 gives 0 - 1 = -1, not day 0. The divisor must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

std::string ReportJournalName() {
    return ReportJournalFor(GoodsFileName());
}

std::string ReportJournalFor(const std::string &goodsPath) {
    return Beside(goodsPath, kJournalName);
}

bool StoreReport(const std::string &path, const Report &report) {
    return kkmjournal::Append(path.c_str(), report) == kkmjournal::AppendResult::Written;
}

bool ReadReports(const std::string &path, int64_t from, ReportRead *read) {
    read->end = from;
    StoreFile file;
    const FileStatus opened = OpenRegular(path, OpenFor::Read, true, &file);
    // A missing journal is a good empty read only from offset 0; from a later offset it fails,
    // which tells the caller to start over.
    if (!opened.Ok()) return opened.error == ENOENT && from == 0;
    int64_t size = 0;
    if (!file.Size(&size).Ok() || !file.Identity(&read->file).Ok() || size < from || from < 0)
        return false;
    kkmjournal::Reader reader(from);
    // Kept off the stack because of its size, and one per thread, so that reads on different
    // threads do not overwrite each other's block.
    static thread_local uint8_t buffer[64 * 1024];
    int64_t at = from;
    bool ok = true;
    // The size was taken once before the loop, so records appended meanwhile wait for the next
    // read.
    while (at < size) {
        const auto want = static_cast<size_t>(std::min<int64_t>(sizeof buffer, size - at));
        size_t got = 0;
        ok = file.ReadAt(at, buffer, want, &got).Ok();
        if (!ok || got == 0) break;
        reader.Feed(buffer, got, &read->reports);
        at += static_cast<int64_t>(got);
    }
    // The reader's end, not `at`, which may already lie past the start of an unfinished record. It
    // is set after a failed read too, and matches the reports gathered so far.
    read->end = reader.end();
    read->skipped += reader.skipped();
    return ok;
}

int64_t LocalMs(const Report &report) {
    return report.timeMs + int64_t{report.utcOffsetMinutes} * 60000;
}

// The offset can move a report to another date: 22:30 UTC on day 0 with +180 minutes is 91800000
// ms, which is day 1.
int32_t LocalDay(const Report &report) {
    return static_cast<int32_t>(FloorDiv(LocalMs(report), kDayMs));
}

std::string LocalTimeText(const Report &report) {
    const int64_t local = LocalMs(report);
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(FloorDiv(local, kDayMs), &y, &m, &d);
    // Taken from the floored day, so it stays within 0 to 86399999 even for a negative local time:
    // -1 gives 23:59:59 of the day before.
    const int64_t inDay = local - FloorDiv(local, kDayMs) * kDayMs;
    const int seconds = static_cast<int>(inDay / 1000);
    const int offset = report.utcOffsetMinutes;
    // The sign is printed apart from the digits: dividing -90 directly would put a minus in both
    // the hours and the minutes instead of giving -01:30.
    const int offsetAbs = offset < 0 ? -offset : offset;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02d%c%02d:%02d",
                  static_cast<long long>(y), m, d, seconds / 3600, seconds / 60 % 60, seconds % 60,
                  offset < 0 ? '-' : '+', offsetAbs / 60, offsetAbs % 60);
    return text;
}

std::string OperatorTimeText(const Report &report) {
    return OperatorTimeText(LocalMs(report));
}

int64_t ReportAmount(int32_t price, int32_t quantity) {
    // Widened before multiplying, since the product of two 32-bit values may not fit in 32 bits.
    // 333 × 1500 = 499500 leaves 499 and a rest of 500, so the sum is 500; with a negative price
    // it is -500.
    const int64_t product = int64_t{price} * int64_t{quantity};
    const int64_t whole = product / 1000, rest = product % 1000;
    if (rest >= 500) return whole + 1;
    if (rest <= -500) return whole - 1;
    return whole;
}

std::string FixedText(int64_t value, int decimals, const NumberForm &form) {
    decimals = std::clamp(decimals, 0, 9);
    // The magnitude as an unsigned number, so that INT64_MIN has one too.
    uint64_t magnitude =
        value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    // Filled from the right over zeros, so small values keep their leading zeros: 5 with 2
    // decimals leaves "05" here and 0 for the whole part.
    std::string fraction(static_cast<size_t>(decimals), '0');
    for (int i = decimals - 1; i >= 0; --i) {
        fraction[static_cast<size_t>(i)] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    }
    const std::string digits = std::to_string(magnitude);
    // The sign comes from `value`, since the whole part may be zero by now: -5 with 2 decimals is
    // "-0.05".
    std::string text = value < 0 ? "-" : "";
    for (size_t i = 0; i < digits.size(); ++i) {
        // A mark goes in where the digits left are a multiple of three: in 1234567 before the 2
        // and the 5. The first digit never gets one.
        if (i > 0 && (digits.size() - i) % 3 == 0) text += form.groupMark;
        text += digits[i];
    }
    if (decimals > 0) text += form.decimalMark + fraction;
    return text;
}

std::string MoneyText(int64_t hundredths, const NumberForm &form) {
    return FixedText(hundredths, 2, form);
}

std::string QuantityText(int64_t thousandths, bool piece, const NumberForm &form) {
    if (piece && thousandths % 1000 == 0) return FixedText(thousandths / 1000, 0, form);
    return FixedText(thousandths, 3, form);
}

std::map<int32_t, ReportGoods> ReportGoodsOf(const std::string &goodsPath) {
    std::map<int32_t, ReportGoods> goods;
    GoodsFile file = OpenGoodsFileAt(goodsPath, "rb");
    if (!file) return goods;
    ScanGoodsFile(file.get(), [&goods](const GoodsRecord &r, int32_t) {
        goods.try_emplace(r.code, ReportGoods{GoodsName(r), r.pieceGoods != 0});
        return true;
    });
    return goods;
}

bool RepeatMarker::Next(const Report &report) {
    const auto [it, first] = last_.try_emplace(report.machine, report);
    if (first) return false;
    const bool repeat = report.SameAs(it->second) && report.timeMs >= it->second.timeMs &&
                        report.timeMs - it->second.timeMs <= RepeatWindowMs;
    // Replaced even after a repeat, so the window runs from the latest report: equal ones at 0,
    // 8000 and 16000 ms mark both the second and the third.
    it->second = report;
    return repeat;
}

std::vector<ReportTotal> ReportTotals(const std::vector<Report> &reports) {
    using Key = std::tuple<int32_t, uint32_t, uint8_t, uint8_t, int32_t>;
    std::map<Key, ReportTotal> totals;
    for (const Report &r : reports) {
        const bool item = r.command == kkmjournal::kItemReport;
        const int32_t code = item ? r.code : 0;
        const int32_t day = LocalDay(r);
        ReportTotal &t = totals[Key{day, r.machine, r.command, r.kind, code}];
        t.day = day;
        t.machine = r.machine;
        t.command = r.command;
        t.kind = r.kind;
        t.code = code;
        ++t.count;
        if (item) {
            t.quantity += r.quantity;
            // Each report is rounded before it is added, as separate lines are: two of 333 × 1500
            // make 500 + 500 = 1000, while rounding their joint product would give 999.
            t.amount += ReportAmount(r.price, r.quantity);
        } else {
            t.value += r.value;
        }
    }
    std::vector<ReportTotal> out;
    out.reserve(totals.size());
    for (auto &[key, total] : totals) out.push_back(total);
    return out;
}

void SalesTally::Add(const Report &r) {
    if (r.command != kkmjournal::kItemReport) return;
    int64_t key = 0;
    switch (by_) {
        case SalesBy::Hour:
            // Whole local hours since 1970 less those of the days before: 91800000 ms is hour 25
            // of day 1, so 25 - 24 = 1.
            key = FloorDiv(LocalMs(r), 3600000) - int64_t{LocalDay(r)} * 24;
            break;
        case SalesBy::Day:
            key = LocalDay(r);
            break;
        case SalesBy::Product:
            key = r.code;
            break;
        case SalesBy::Register:
            key = r.machine;
            break;
    }
    SalesTotal &t = totals_[{r.kind, key}];
    t.key = key;
    t.kind = r.kind;
    ++t.count;
    t.quantity += r.quantity;
    t.amount += ReportAmount(r.price, r.quantity);
}

std::vector<SalesTotal> SalesTally::Totals() const {
    std::vector<SalesTotal> out;
    out.reserve(totals_.size());
    for (const auto &[key, total] : totals_) out.push_back(total);
    return out;
}

std::vector<SalesTotal> SalesTotals(const std::vector<Report> &reports, SalesBy by) {
    SalesTally tally(by);
    for (const Report &r : reports) tally.Add(r);
    return tally.Totals();
}

std::vector<SalesTotal> TopSales(std::vector<SalesTotal> totals, bool byQuantity, size_t limit) {
    // Stable, so equal totals keep the order they came in; ties go by kind and key only when the
    // input is already in that order, as Totals gives it.
    std::stable_sort(totals.begin(), totals.end(),
                     [byQuantity](const SalesTotal &a, const SalesTotal &b) {
                         return byQuantity ? a.quantity > b.quantity : a.amount > b.amount;
                     });
    if (limit > 0 && totals.size() > limit) totals.resize(limit);
    return totals;
}

std::map<uint32_t, int64_t> LastReportTimes(const std::string &path, int64_t tailBytes) {
    std::map<uint32_t, int64_t> last;
    int64_t size = 0;
    if (PathKind(path, &size) != EntryKind::Regular) return last;
    constexpr auto record = static_cast<int64_t>(kkmjournal::kRecordSize);
    // Records are appended whole: a start on a record's boundary reads from the first.
    const int64_t from =
        std::max<int64_t>(0, size - std::max<int64_t>(0, tailBytes)) / record * record;
    ReportRead read;
    if (!ReadReports(path, from, &read)) return last;
    for (const Report &r : read.reports) {
        int64_t &at = last[r.machine];
        // The greatest time is kept, not that of the last record, so a clock set back between two
        // reports does not lower it.
        at = std::max(at, r.timeMs);
    }
    return last;
}
