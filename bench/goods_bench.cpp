// LoadGoods (the goods list filled from the goods file), the goods lookup and the store's scan on
// files of 1 001, 10 000 and 65 536 records, with Google Benchmark on Qt's offscreen platform.
// The lookup asks for the code of the last record, so that it scans the whole file, as a miss
// does too. Then the main window's start-up on a file of 200 000 records, in a fresh process of
// its own each time: from exec to the first screen drawn, and the peak resident memory.
//
// Usage: goods_bench [--startup-runs N] [Google Benchmark flags]. Prints Google Benchmark's
// table, then one "ROW" line per figure for scripts/bench.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "exchange/changes.h"
#include "exchange/find_goods.h"
#include "goods_fixture.h"
#include "shell/goods_list.h"
#include "shell/main_window.h"
#include "shell/my_list.h"
#include "store/catalogue.h"
#include "store/goods_file.h"
#include "store/register_image.h"

namespace {

using kkmbench::GoodsFixture;

std::map<int, GoodsFixture> g_files;  // by record count

const GoodsFixture &Use(int count) {
    const GoodsFixture &f = g_files.at(count);
    programPath = f.program.c_str();
    return f;
}

void BM_LoadGoods(benchmark::State &state) {
    Use(static_cast<int>(state.range(0)));
    TMyList list;
    for (auto _ : state) LoadGoods(list, NoGoodsPosition);
    state.counters["rows"] = list.GetCount();
    if (list.GetCount() != state.range(0) + 2) state.SkipWithError("rows missing");
}

void BM_FindGoods(benchmark::State &state) {
    const GoodsFixture &f = Use(static_cast<int>(state.range(0)));
    uint8_t block[50] = {};
    char name[25] = {};
    int found = 0;
    for (auto _ : state) {
        found = FindGoods(nullptr, f.lastCode, block, name);
        benchmark::DoNotOptimize(found);
    }
    if (found != 1) state.SkipWithError("the last record was not found");
}

void BM_FindGoodsByBarcode(benchmark::State &state) {
    const GoodsFixture &f = Use(static_cast<int>(state.range(0)));
    uint8_t block[50] = {};
    int found = 0;
    for (auto _ : state) {
        std::memcpy(block, f.lastBarcode.c_str(), f.lastBarcode.size() + 1);
        found = FindGoods(reinterpret_cast<const char *>(block), 0, block, nullptr);
        benchmark::DoNotOptimize(found);
    }
    if (found != 1) state.SkipWithError("the last record was not found");
}

// The store's sequential scan as LoadGoods and the entry dialog's duplicate test run it: every
// record decoded and handed to the visitor, up to the last one.
void BM_ScanGoodsFile(benchmark::State &state) {
    const GoodsFixture &f = Use(static_cast<int>(state.range(0)));
    bool found = false;
    for (auto _ : state) {
        found = false;
        GoodsFile file = OpenGoodsFile("rb");
        if (!file) break;
        ScanGoodsFile(file.get(), [&](const GoodsRecord &r, int32_t) {
            found = r.code == f.lastCode;
            return !found;
        });
        benchmark::DoNotOptimize(found);
    }
    if (!found) state.SkipWithError("the last record was not found");
}

// What a changes send computes before it sends: the catalogue read by item number, the
// register's image read, and the items that differ. The image holds the catalogue as it is but
// for ten items.
void BM_ChangedItems(benchmark::State &state) {
    Use(static_cast<int>(state.range(0)));
    constexpr uint32_t kRegister = 1001;
    const std::string folder = GoodsFolder(GoodsFileName());
    ImageItems image{};
    const CatalogueItems now = CatalogueItems::Read();
    for (int i = 0; i < ImageItemCount; ++i) image[static_cast<size_t>(i)] = now.LineItem(i);
    for (int i = 0; i < 10; ++i) image[static_cast<size_t>(i * 97)].goods[KKM_GT_PRICE] ^= 1;
    if (!ReplaceRegisterImage(folder, kRegister, image)) {
        state.SkipWithError("the image cannot be written");
        return;
    }
    size_t changed = 0;
    for (auto _ : state) {
        changed = ChangedItems(CatalogueItems::Read(), ReadRegisterImage(folder, kRegister)).size();
        benchmark::DoNotOptimize(changed);
    }
    if (changed != 10) state.SkipWithError("not the ten changed items");
}

const std::vector<int64_t> kCounts = {1001, 10000, 65536};

BENCHMARK(BM_LoadGoods)->ArgsProduct({kCounts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindGoods)->ArgsProduct({kCounts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindGoodsByBarcode)->ArgsProduct({kCounts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanGoodsFile)->ArgsProduct({kCounts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangedItems)->Arg(65536)->Unit(benchmark::kMillisecond);

// Google Benchmark's console table, and the runs kept for the rows.
class RowReporter : public benchmark::ConsoleReporter {
  public:
    struct Result {
        std::string name;
        double ms;
        bool error;
    };
    std::vector<Result> results;

    // No colour: the table goes to logs and pipes.
    RowReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const double seconds =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            results.push_back({run.benchmark_name(), seconds * 1000.0, run.error_occurred});
        }
    }
};

constexpr int kStartupRecords = 200000;
constexpr const char *kStartupChild = "--startup-child";

// The child: the program's start-up without its link (no port is opened): the main window's
// set-up fills the goods list from the file beside programPath and selects row 0, then the
// window is shown and drawn once. Writes "seconds-since-exec peak-KiB" to standard output.
int StartupChild(int argc, char **argv, const char *directory) {
    static const std::string program = std::string(directory) + "/tavrelok";
    programPath = program.c_str();
    QApplication app(argc, argv);
    TMainWin window;
    window.SetupWindow();
    window.show();
    QCoreApplication::processEvents();
    const QPixmap drawn = window.grab();
    if (drawn.isNull() || window.GoodsList->GetCount() != kStartupRecords + 2) return 1;
    std::printf("%ld\n", kkmbench::ResidentKb().peakKb);
    std::fflush(stdout);
    return 0;
}

struct Startup {
    double seconds = -1;
    long peakKb = -1;
};

// One start-up in a fresh process: the time from fork to the child's report.
Startup RunStartup(const std::string &self, const std::string &directory) {
    int out[2];
    if (pipe(out) != 0) return {};
    std::fflush(nullptr);
    const auto t0 = kkmbench::Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return {};
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(self.c_str(), self.c_str(), kStartupChild, directory.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(out[1]);
    std::string report;
    char buffer[64];
    pollfd readable{out[0], POLLIN, 0};
    while (poll(&readable, 1, 30000) > 0) {
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        report.append(buffer, static_cast<size_t>(n));
        if (report.find('\n') != std::string::npos) break;
    }
    const double seconds = kkmbench::Seconds(kkmbench::Clock::now() - t0);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (report.find('\n') == std::string::npos || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {seconds, std::atol(report.c_str())};
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 3 && std::strcmp(argv[1], kStartupChild) == 0) {
        int childArgc = 1;
        return StartupChild(childArgc, argv, argv[2]);
    }
    int startupRuns = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--startup-runs") == 0) {
            startupRuns = std::max(0, std::atoi(argv[i + 1]));
            for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
            argc -= 2;
            break;
        }
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    for (int64_t count : kCounts) {
        const std::string sub = dir.path().toStdString() + "/" + std::to_string(count);
        QDir().mkpath(QString::fromStdString(sub));
        if (!kkmbench::WriteGoodsFixture(sub, static_cast<int>(count),
                                         &g_files[static_cast<int>(count)])) {
            std::fprintf(stderr, "cannot write %s\n", sub.c_str());
            return 1;
        }
    }
    RowReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // The start-up runs: the median time, and the highest peak of memory.
    const std::string large = dir.path().toStdString() + "/" + std::to_string(kStartupRecords);
    QDir().mkpath(QString::fromStdString(large));
    kkmbench::GoodsFixture largeFile;
    std::vector<Startup> startups;
    if (startupRuns > 0 && kkmbench::WriteGoodsFixture(large, kStartupRecords, &largeFile)) {
        const std::string self = QCoreApplication::applicationFilePath().toStdString();
        for (int i = 0; i < startupRuns; ++i) {
            startups.push_back(RunStartup(self, large));
            std::printf("start-up with %d records, run %d: %.3f s, peak %ld KiB\n", kStartupRecords,
                        i + 1, startups.back().seconds, startups.back().peakKb);
        }
    }

    for (const RowReporter::Result &r : reporter.results) {
        // "BM_LoadGoods/10000" → figure and goal
        const size_t slash = r.name.find('/');
        const std::string what = r.name.substr(3, slash - 3);
        const std::string records = slash == std::string::npos ? "" : r.name.substr(slash + 1);
        std::string figure;
        if (what == "LoadGoods") {
            figure = "LoadGoods, " + records + " records";
        } else if (what == "FindGoods") {
            figure = "FindGoods by code, last of " + records + " records";
        } else if (what == "ScanGoodsFile") {
            figure = "ScanGoodsFile, every record decoded and visited, " + records + " records";
        } else if (what == "ChangedItems") {
            figure = "changed items of a register's image, " + records + " records";
        } else {
            figure = "FindGoods by barcode, last of " + records + " records";
        }
        // Goals: LoadGoods of 10 000 records within 0.2 s, of 65 536 within 0.15 s; the changed
        // items of 65 536 within 20 ms.
        double limitMs = 0;
        if (what == "LoadGoods" && records == "10000") limitMs = 200.0;
        if (what == "LoadGoods" && records == "65536") limitMs = 150.0;
        if (what == "ChangedItems") limitMs = 20.0;
        std::string verdict = limitMs > 0 ? (r.ms <= limitMs ? "ok" : "MISSED") : "—";
        if (r.error) verdict = "FAILED";
        kkmbench::Row(figure, limitMs > 0 ? kkmbench::Format("≤ %.2g s", limitMs / 1000.0) : "—",
                      kkmbench::Format("%.3f ms", r.ms), verdict);
    }
    if (startupRuns > 0) {
        const std::string figure = "start-up with 200000 records (main window set up and drawn)";
        const bool failed =
            startups.empty() || std::any_of(startups.begin(), startups.end(),
                                            [](const Startup &s) { return s.seconds < 0; });
        if (failed) {
            kkmbench::Row(figure, "≤ 1 s, ≤ 60 MB", "—", "FAILED");
        } else {
            std::vector<double> times;
            long peak = 0;
            for (const Startup &s : startups) {
                times.push_back(s.seconds);
                peak = std::max(peak, s.peakKb);
            }
            std::sort(times.begin(), times.end());
            const double median = times[times.size() / 2];
            const double mb = static_cast<double>(peak) * 1024.0 / 1e6;
            kkmbench::Row(figure, "≤ 1 s, ≤ 60 MB",
                          kkmbench::Format("%.3f s (median of %zu), peak resident %.1f MB", median,
                                           times.size(), mb),
                          median <= 1.0 && mb <= 60.0 ? "ok" : "MISSED");
        }
    }
    return 0;
}
