// LoadGoods (the goods list filled from the goods file), the goods lookup and the store's scan on
// files of 1 001, 10 000 and 65 536 records, with Google Benchmark on Qt's offscreen platform.
// The lookup asks for the code of the last record, so that it scans the whole file, as a miss
// does too.
//
// Usage: goods_bench [Google Benchmark flags]. Prints Google Benchmark's table, then one "ROW"
// line per figure for scripts/bench.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_support.h"
#include "exchange/find_goods.h"
#include "goods_fixture.h"
#include "shell/goods_list.h"
#include "shell/my_list.h"
#include "store/goods_file.h"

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

const std::vector<int64_t> kCounts = {1001, 10000, 65536};

BENCHMARK(BM_LoadGoods)->ArgsProduct({kCounts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindGoods)->ArgsProduct({kCounts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindGoodsByBarcode)->ArgsProduct({kCounts})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanGoodsFile)->ArgsProduct({kCounts})->Unit(benchmark::kMillisecond);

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

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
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
        } else {
            figure = "FindGoods by barcode, last of " + records + " records";
        }
        const bool goal = what == "LoadGoods" && records == "10000";
        std::string verdict = goal ? (r.ms <= 200.0 ? "ok" : "MISSED") : "—";
        if (r.error) verdict = "FAILED";
        kkmbench::Row(figure, goal ? "≤ 0.2 s" : "—", kkmbench::Format("%.3f ms", r.ms), verdict);
    }
    return 0;
}
