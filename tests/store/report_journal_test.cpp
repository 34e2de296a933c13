// The report journal as the store keeps it: days of the calendar, a read that follows the journal
// (also once it was moved away and begun again), and what counts as a repeat.
#include "store/report_journal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "store_test_support.h"

using namespace storetest;

namespace {

constexpr int64_t k20261224 = 1798070400000;  // 2026-12-24 00:00 UTC
constexpr int64_t kHour = 3600000;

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
    void SetUp() override { std::remove(ReportJournalName().c_str()); }
    void TearDown() override { std::remove(ReportJournalName().c_str()); }
};

TEST_F(ReportJournal, DaysAreTheCalendarsOnly) {
    EXPECT_EQ(ParseDay("1970-01-01"), 0);
    EXPECT_EQ(ParseDay("2026-12-24"), 20811);
    EXPECT_EQ(ParseDay("2024-02-29"), 19782);
    for (const char *bad : {"2026-02-29", "2026-13-01", "2026-04-31", "2026-1-01", "26-12-24",
                            "2026/12/24", "2026-12-24 ", ""})
        EXPECT_FALSE(ParseDay(bad)) << bad;
    EXPECT_EQ(DayText(20811), "2026-12-24");
    EXPECT_EQ(DayText(-1), "1969-12-31");
}

TEST_F(ReportJournal, AReadFollowsTheJournalAndStartsAgainWhenItWasMovedAway) {
    const std::string path = ReportJournalName();
    ReportRead read;
    ASSERT_TRUE(ReadReports(path, 0, &read));
    EXPECT_TRUE(read.reports.empty());
    ASSERT_TRUE(StoreReport(path, kJournal[0]));
    ASSERT_TRUE(StoreReport(path, kJournal[2]));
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
    later.timeMs = kJournal[1].timeMs + RepeatWindowMs + 1;
    Report changed = later;
    changed.quantity = 1;
    const Report sequence[] = {first, other, kJournal[1], later, changed, changed};
    const bool want[] = {false, false, true, false, false, true};
    for (size_t i = 0; i < std::size(sequence); ++i)
        EXPECT_EQ(marker.Next(sequence[i]), want[i]) << i;
}

}  // namespace
