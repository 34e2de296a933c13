// The window "Отчеты ККМ" on a year of reports: a journal of 1 000 000 records from 20 registers
// over 365 days. Figures: the window opened and first drawn, a filter by register and day, one new
// report followed, each sales chart over the whole journal, and the resident memory the window
// adds. Qt's offscreen platform.
//
// Usage: reports_bench [--records N]. Prints one "ROW" line per figure for scripts/bench.
#include <QApplication>
#include <QComboBox>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "bench_support.h"
#include "shell/reports_model.h"
#include "shell/reports_window.h"
#include "shell/sales_chart.h"
#include "store/report_journal.h"

namespace {

using namespace kkmbench;

constexpr int64_t kYearStart = 1767225600000;  // 2026-01-01 00:00 UTC
constexpr int64_t kDayMs = 86400000;

// Builds record i from its index alone, so each run measures the same data. Every fourth record is
// a short report, the rest are item reports. As 20 is a multiple of 4, a register's reports are
// all of one sort: i = 7, 27, 47 all give register 1007 and a short report.
Report Nth(size_t i, size_t count) {
    const uint8_t unused[2] = {0, 0};
    const auto machine = static_cast<uint32_t>(1000 + i % 20);
    Report r = i % 4 == 3 ? kkmjournal::ShortReport(machine, 5, static_cast<uint16_t>(i))
                          : kkmjournal::ItemReport(machine, 0x10, static_cast<uint8_t>(i % 16),
                                                   unused, static_cast<int32_t>(i % 1000),
                                                   static_cast<int32_t>(100 + i % 5000), 1000);
    // The step is a whole number of milliseconds, worked out before the multiplication: 1000000
    // records give 31536 ms, about 2740 reports a day. Times never fall as i grows, so the journal
    // is in time order.
    r.timeMs = kYearStart + static_cast<int64_t>(i) * (365 * kDayMs / static_cast<int64_t>(count));
    r.utcOffsetMinutes = 180;
    return r;
}

// Replaces any file at the path with count records of kRecordSize bytes, back to back and with no
// header.
bool WriteJournal(const std::string &path, size_t count) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    for (size_t i = 0; i < count; ++i) {
        uint8_t bytes[kkmjournal::kRecordSize];
        kkmjournal::Encode(Nth(i, count), bytes);
        std::fwrite(bytes, 1, sizeof bytes, file);
    }
    return std::fclose(file) == 0;
}

// A figure equal to its goal passes. A missed goal shows only in the row; the exit status stays 0.
std::string Verdict(double measured, double goal) {
    return measured <= goal ? "ok" : "MISSED";
}

}  // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const Args args(argc, argv);
    const auto count = static_cast<size_t>(args.Number("--records", 1000000));
    QTemporaryDir dir;
    const std::string journal = dir.path().toStdString() + "/tavrelok.reports";
    const std::string goods = dir.path().toStdString() + "/tavrelok.dat";
    if (!dir.isValid() || !WriteJournal(journal, count)) {
        std::fprintf(stderr, "reports_bench: cannot write the journal\n");
        return 1;
    }
    const std::string records = Format("%zu reports", count);

    const long before = ResidentKb().totalKb;
    const auto opening = Clock::now();
    auto *window = new TReportsWindow(nullptr, journal, goods);
    window->show();
    app.processEvents();
    window->grab();  // the first screen drawn
    const double open = Seconds(Clock::now() - opening);
    const long after = ResidentKb().totalKb;
    if (window->Model()->rowCount() != static_cast<int>(count)) {
        std::fprintf(stderr, "reports_bench: %d rows, not %zu\n", window->Model()->rowCount(),
                     count);
        return 1;
    }
    Row("reports window: opened and drawn, " + records, "≤ 1 s", Format("%.3f s", open),
        Verdict(open, 1.0));

    // A register and a day, as the operator picks them: two filters one after the other.
    const auto filtering = Clock::now();
    window->RegisterBox()->setCurrentIndex(window->RegisterBox()->findText("1007"));
    window->DayBox()->setCurrentIndex(window->DayBox()->count() / 2);
    app.processEvents();
    window->grab();
    const double filter = Seconds(Clock::now() - filtering);
    Row("reports window: filtered by register, then by day, " + records, "≤ 0.1 s",
        Format("%.3f s (%d rows)", filter, window->Model()->rowCount()), Verdict(filter, 0.1));

    // The slowest chart: all days and registers, so every report is summed.
    window->RegisterBox()->setCurrentIndex(0);
    window->DayBox()->setCurrentIndex(0);
    double slowest = 0;
    int bars = 0;
    const int charts = window->ChartBox()->count();
    for (int i = 1; i <= charts; ++i) {  // the first one last: it shows already
        const int chart = i % charts;
        const auto charting = Clock::now();
        window->ChartBox()->setCurrentIndex(chart);
        app.processEvents();
        window->SalesChart()->grab();
        const double took = Seconds(Clock::now() - charting);
        if (took > slowest) {
            slowest = took;
            bars = static_cast<int>(window->SalesChart()->Bars().size());
        }
    }
    Row("reports window: the slowest chart, summed over all " + records, "≤ 0.1 s",
        Format("%.3f s (%d bars)", slowest, bars), Verdict(slowest, 0.1));
    window->ChartBox()->setCurrentIndex(0);

    Report next = Nth(count - 1, count);
    next.timeMs += 1000;
    if (!StoreReport(journal, next)) return 1;
    const auto following = Clock::now();
    window->Follow();
    app.processEvents();
    window->grab();
    const double follow = Seconds(Clock::now() - following);
    Row("reports window: a new report followed and drawn, " + records, "≤ 0.1 s",
        Format("%.4f s", follow), Verdict(follow, 0.1));

    const double addedMb = static_cast<double>(after - before) / 1024.0;
    Row("reports window: resident memory it adds, " + records, "≤ 200 MB",
        Format("%.0f MB", addedMb), Verdict(addedMb, 200));
    delete window;
    return 0;
}
