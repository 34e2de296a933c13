// The report journal as the store keeps it: days of the calendar, a read that follows the journal
// (also once it was moved away and begun again), and what counts as a repeat.
#include "store/report_journal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "store_test_support.h"

using namespace storetest;

namespace {

// Day 20811 in DaysAreTheCalendarsOnly times 86,400,000 ms gives this value.
constexpr int64_t k20261224 = 1798070400000;  // 2026-12-24 00:00 UTC
constexpr int64_t kHour = 3600000;

// The time is set by hand after building, so the distance between two reports is exact and does
// not depend on the clock; 180 minutes is UTC+3.
Report Item(int64_t utcMs, uint32_t machine, int32_t code, int32_t quantity) {
    const uint8_t unused[2] = {0, 0};
    Report r = kkmjournal::ItemReport(machine, 16, 2, unused, code, 4200, quantity);
    r.timeMs = utcMs;
    r.utcOffsetMinutes = 180;
    return r;
}

const Report kJournal[] = {
    Item(k20261224 + 9 * kHour + 1500, 1001, 7, 1500),
    Item(k20261224 + 9 * kHour + 4000, 1001, 7, 1500),  // a repeat
    Item(k20261224 + 10 * kHour, 2002, 9, 1),
    Item(k20261224 + 11 * kHour, 2002, 5, 2),
    Item(k20261224 + 12 * kHour, 1001, 8, 3),
};

class ReportJournal : public ::testing::Test {
  protected:
    // Removed before the test as well as after, since an aborted run may have left a journal
    // behind; a missing file is no problem, as the result is ignored.
    void SetUp() override { std::remove(ReportJournalName().c_str()); }
    void TearDown() override { std::remove(ReportJournalName().c_str()); }
};

// A day is typed as the operator reads it, DD.MM.YYYY, or as programs write it, YYYY-MM-DD.
TEST_F(ReportJournal, DaysAreTheCalendarsOnlyInEitherForm) {
    const std::pair<const char *, int32_t> good[] = {
        {"1970-01-01", 0},     {"01.01.1970", 0},     {"2026-12-24", 20811}, {"24.12.2026", 20811},
        {"29.02.2024", 19782}, {"2024-02-29", 19782}, {"03.01.2027", 20821}, {"31.12.1969", -1},
    };
    for (const auto &[text, day] : good) EXPECT_EQ(ParseDay(text), day) << text;
    for (const char *bad :
         {"2026-02-29", "29.02.2026", "2026-13-01", "01.13.2026", "2026-04-31", "31.04.2026",
          "00.01.2026", "2026-1-01", "3.01.2027", "26-12-24", "24.12.26", "2026/12/24",
          "24-12-2026", "2026.12.24", "24.12.2026 ", " 24.12.2026", "24,12,2026", ""})
        EXPECT_FALSE(ParseDay(bad)) << bad;
    EXPECT_EQ(DayText(20811), "2026-12-24");
    EXPECT_EQ(DayText(-1), "1969-12-31");
    EXPECT_EQ(OperatorDayText(20811), "24.12.2026");
    EXPECT_EQ(OperatorDayText(-1), "31.12.1969");
    // The local time of a report: its own offset, across midnight.
    Report late = kJournal[0];
    late.timeMs = k20261224 + 21 * kHour + 30 * 60000 + 999;  // 00:30 on the 25th at +03:00
    EXPECT_EQ(OperatorTimeText(late), "25.12.2026 00:30:00");
    EXPECT_EQ(LocalTimeText(late), "2026-12-25T00:30:00+03:00");
    late.utcOffsetMinutes = -300;
    EXPECT_EQ(OperatorTimeText(late), "24.12.2026 16:30:00");
}

// The register's units: prices in hundredths, quantities in thousandths. Sugar at 3,00 руб.
// a kilogram, 3 kg of it, is 9,00 руб.: 900 hundredths.
TEST_F(ReportJournal, AReportsSumIsInHundredthsRoundedAsATillRoundsALine) {
    struct Case {
        int32_t price, quantity;
        int64_t amount;
    };
    const Case cases[] = {
        {300, 3000, 900},     // sugar, 3 kg
        {4200, 1500, 6300},   // 1.5 kg at 42,00
        {8900, 2000, 17800},  // two pieces at 89,00
        {4250, 1234, 5245},   // 52,445 comes up
        {4250, -1234, -5245},
        {1, 499, 0},
        {1, 500, 1},
        {-1, 500, -1},
        {1, -499, 0},
        {0, 5000, 0},
        {INT32_MAX, INT32_MAX, 4611686014132421},   // 4611686014132420.609
        {INT32_MIN, INT32_MAX, -4611686016279904},  // -4611686016279904.256
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReportAmount(c.price, c.quantity), c.amount) << c.price << " x " << c.quantity;

    // A day's sum is the sum of its lines, each rounded as the register printed it.
    std::vector<Report> two(2, kJournal[0]);
    for (Report &r : two) {
        r.price = 1;
        r.quantity = 500;
    }
    const std::vector<ReportTotal> totals = ReportTotals(two);
    ASSERT_EQ(totals.size(), 1u);
    EXPECT_EQ(totals[0].quantity, 1000);
    EXPECT_EQ(totals[0].amount, 2);
}

TEST_F(ReportJournal, NumbersInEachForm) {
    const std::string nbsp = "\u00a0";
    struct Case {
        int64_t value;
        int decimals;
        std::string plain, spreadsheet, russian;
    };
    const Case cases[] = {
        {900, 2, "9.00", "9,00", "9,00"},
        {5, 2, "0.05", "0,05", "0,05"},
        {-5, 2, "-0.05", "-0,05", "-0,05"},
        {0, 3, "0.000", "0,000", "0,000"},
        {90000000, 2, "900000.00", "900000,00", "900" + nbsp + "000,00"},
        {-1000000, 3, "-1000.000", "-1000,000", "-1" + nbsp + "000,000"},
        {1234567, 0, "1234567", "1234567", "1" + nbsp + "234" + nbsp + "567"},
        {123456, 0, "123456", "123456", "123" + nbsp + "456"},
        {999, 0, "999", "999", "999"},
        {INT64_MIN, 0, "-9223372036854775808", "-9223372036854775808",
         "-9" + nbsp + "223" + nbsp + "372" + nbsp + "036" + nbsp + "854" + nbsp + "775" + nbsp +
             "808"},
        {INT64_MIN, 2, "-92233720368547758.08", "-92233720368547758,08",
         "-92" + nbsp + "233" + nbsp + "720" + nbsp + "368" + nbsp + "547" + nbsp + "758,08"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(FixedText(c.value, c.decimals, PlainNumbers), c.plain) << c.value;
        EXPECT_EQ(FixedText(c.value, c.decimals, SpreadsheetNumbers), c.spreadsheet) << c.value;
        EXPECT_EQ(FixedText(c.value, c.decimals, RussianNumbers), c.russian) << c.value;
    }
    EXPECT_EQ(MoneyText(150000000, RussianNumbers), "1" + nbsp + "500" + nbsp + "000,00");
    // A count for piece goods when it is whole; a weight, or a piece cut, with three decimals.
    EXPECT_EQ(QuantityText(2000, true, RussianNumbers), "2");
    EXPECT_EQ(QuantityText(-1000, true, PlainNumbers), "-1");
    EXPECT_EQ(QuantityText(2500, true, PlainNumbers), "2.500");
    EXPECT_EQ(QuantityText(3000, false, SpreadsheetNumbers), "3,000");
    EXPECT_EQ(QuantityText(50000, false, PlainNumbers), "50.000");
}

TEST_F(ReportJournal, AReadFollowsTheJournalAndStartsAgainWhenItWasMovedAway) {
    const std::string path = ReportJournalName();
    ReportRead read;
    // A journal that does not exist yet reads as an empty one, not as a failure.
    ASSERT_TRUE(ReadReports(path, 0, &read));
    EXPECT_TRUE(read.reports.empty());
    ASSERT_TRUE(StoreReport(path, kJournal[0]));
    ASSERT_TRUE(StoreReport(path, kJournal[2]));
    // Reading on from read.end adds to read.reports: two reports here, and a third after the next
    // read, with the first two still in place.
    ASSERT_TRUE(ReadReports(path, read.end, &read));
    ASSERT_EQ(read.reports.size(), 2u);
    ASSERT_TRUE(StoreReport(path, kJournal[3]));
    ASSERT_TRUE(ReadReports(path, read.end, &read));
    ASSERT_EQ(read.reports.size(), 3u);
    EXPECT_TRUE(read.reports[2].SameAs(kJournal[3]));
    EXPECT_EQ(read.end, 120);

    // Archived: a new, shorter journal is read from its start.
    ASSERT_EQ(std::rename(path.c_str(), (path + ".2026").c_str()), 0);
    ASSERT_TRUE(StoreReport(path, kJournal[4]));
    ReportRead again;
    // The new journal holds one report and ends before offset 120, so reading on from there fails
    // and the caller has to begin again at 0.
    EXPECT_FALSE(ReadReports(path, read.end, &again));
    ASSERT_TRUE(ReadReports(path, 0, &again));
    ASSERT_EQ(again.reports.size(), 1u);
    std::remove((path + ".2026").c_str());
}

std::string Encoded(const Report &r) {
    uint8_t b[kkmjournal::kRecordSize];
    kkmjournal::Encode(r, b);
    return std::string(reinterpret_cast<const char *>(b), sizeof b);
}

void WriteBytes(const std::string &path, const std::string &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// The first journal's last record was torn by a crash, then another journal was put behind it:
// every record of both is read, and the torn bytes are counted. An append keeps them all.
TEST_F(ReportJournal, TwoJournalsJoinedAfterATornRecordAreReadWhole) {
    const std::string path = ReportJournalName();
    std::string first;
    for (int i = 0; i < 3; ++i) first += Encoded(Item(k20261224 + i, 1001, i, 1));
    first += Encoded(Item(k20261224 + 3, 1001, 3, 1)).substr(0, 17);
    std::string second;
    for (int i = 0; i < 1000; ++i) second += Encoded(Item(k20261224 + kHour + i, 2002, i, 1));
    WriteBytes(path, first + second);

    ReportRead read;
    ASSERT_TRUE(ReadReports(path, 0, &read));
    ASSERT_EQ(read.reports.size(), 1003u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(read.reports[3 + static_cast<size_t>(i)].machine, 2002u);
        EXPECT_EQ(read.reports[3 + static_cast<size_t>(i)].code, i);
    }
    EXPECT_EQ(read.skipped, 17);
    EXPECT_EQ(read.end, static_cast<int64_t>(first.size() + second.size()));

    ASSERT_TRUE(StoreReport(path, kJournal[4]));
    ReportRead next;
    ASSERT_TRUE(ReadReports(path, read.end, &next));
    ASSERT_EQ(next.reports.size(), 1u);
    EXPECT_TRUE(next.reports[0].SameAs(kJournal[4]));
    EXPECT_EQ(next.skipped, 0);
    ReportRead all;
    ASSERT_TRUE(ReadReports(path, 0, &all));
    EXPECT_EQ(all.reports.size(), 1004u);
}

// The reports window follows the journal while kkmpoll hosts write it: each read goes on where
// the last one ended, sees every record once, and never takes a record on its way for damage.
TEST_F(ReportJournal, AFollowerSeesEveryRecordOnceWhileAWriterAppends) {
    const std::string path = ReportJournalName();
    constexpr int kCount = 300;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < kCount; ++i) EXPECT_TRUE(StoreReport(path, Item(i, 3003, i, 1)));
        done = true;
    });
    std::vector<Report> seen;
    ReportRead read;
    bool last = false;
    while (!last) {
        last = done;  // one more read after the writer ended
        ReportRead next;
        ASSERT_TRUE(ReadReports(path, read.end, &next));
        EXPECT_EQ(next.skipped, 0);
        seen.insert(seen.end(), next.reports.begin(), next.reports.end());
        read.end = next.end;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    writer.join();
    ASSERT_EQ(seen.size(), size_t{kCount});
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)].code, i);
    EXPECT_EQ(read.end, kCount * static_cast<int64_t>(kkmjournal::kRecordSize));
}

TEST_F(ReportJournal, ARepeatIsTheSameReportOfTheSameRegisterWithinTenSeconds) {
    RepeatMarker marker;
    const Report first = kJournal[0];
    Report other = first;
    other.machine = 2002;
    Report later = first;
    // One millisecond past the window even when counted from the repeat, which itself came 2500 ms
    // after the first report.
    later.timeMs = kJournal[1].timeMs + RepeatWindowMs + 1;
    Report changed = later;
    changed.quantity = 1;
    // The third entry counts as a repeat although register 2002 reported in between, so another
    // register's report must not displace what is remembered of 1001. A changed quantity makes a
    // new report, and sending that one again makes a repeat.
    const Report sequence[] = {first, other, kJournal[1], later, changed, changed};
    const bool want[] = {false, false, true, false, false, true};
    for (size_t i = 0; i < std::size(sequence); ++i)
        EXPECT_EQ(marker.Next(sequence[i]), want[i]) << i;
}

}  // namespace

namespace {

// Each register's last report, from the journal's end: what lies before the tail read is not
// seen, a missing journal has none.
TEST_F(ReportJournal, EachRegistersLastReportIsTakenFromTheJournalsEnd) {
    const std::string path = ReportJournalName();
    EXPECT_TRUE(LastReportTimes(path, 1 << 20).empty());
    for (const Report &r : kJournal) ASSERT_TRUE(StoreReport(path, r));
    const int64_t record = kkmjournal::kRecordSize;
    const std::map<uint32_t, int64_t> all = LastReportTimes(path, 1 << 20);
    EXPECT_EQ(
        all, (std::map<uint32_t, int64_t>{{1001, kJournal[4].timeMs}, {2002, kJournal[3].timeMs}}));
    // The last two records only; a tail that ends inside a record starts at its boundary.
    EXPECT_EQ(
        LastReportTimes(path, 2 * record),
        (std::map<uint32_t, int64_t>{{1001, kJournal[4].timeMs}, {2002, kJournal[3].timeMs}}));
    EXPECT_EQ(
        LastReportTimes(path, record + 7),
        (std::map<uint32_t, int64_t>{{1001, kJournal[4].timeMs}, {2002, kJournal[3].timeMs}}));
    EXPECT_EQ(LastReportTimes(path, record),
              (std::map<uint32_t, int64_t>{{1001, kJournal[4].timeMs}}));
}

}  // namespace
