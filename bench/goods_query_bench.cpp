// An online GoodsQuery through libkkmlink.so, answered from a goods file, in real time against
// the substitute register on a line paced both ways: from the query's arrival at the PC (its
// last byte across) to the first byte of the GoodsReply the PC writes back. At the protocol's
// pace the link reads the query at its next tick, so the goal is that tick: 50 ms and the
// lookup. With fast answers (FAST_ANSWER=1) it is read as soon as it is in: the goal is 5 ms.
// The reply's own line time (32 bytes, 16.7 ms) follows either way and is shown beside. The
// query asks for the code of the file's last record (a full scan).
//
// Usage: goods_query_bench [--samples N]. Prints each file's figures and one "ROW" line per file
// and mode.
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "exchange/find_goods.h"
#include "goods_fixture.h"
#include "kkm_protocol.h"
#include "kkmlink.h"
#include "kkmplatform.h"
#include "kvantor_sim.h"
#include "store/goods_file.h"

namespace {

using namespace kkmbench;

constexpr uint32_t kReg = 4202;
constexpr int16_t kPort = 9;

struct Host {
    KkmWindow window = 0;
    size_t found = 0, missed = 0;
    double lookupMsMax = 0, lookupMsSum = 0;

    Host() { window = kkm_create_window(&Host::Proc, this); }
    ~Host() { kkm_destroy_window(window); }

    static int32_t Proc(void *context, uint32_t message, uint32_t code, intptr_t lParam) {
        if (message != KKM_LINK_NOTIFY) return 0;
        auto *self = static_cast<Host *>(context);
        if (code == NotifyProgress) return 1;
        if (code != NotifyGoodsQuery) return 0;
        auto *block = reinterpret_cast<uint8_t *>(lParam);
        const int32_t item = static_cast<int32_t>(block[0] | block[1] << 8 | block[2] << 16 |
                                                  static_cast<uint32_t>(block[3]) << 24);
        const auto t0 = Clock::now();
        const int result = FindGoods(nullptr, item, block, nullptr);
        const double ms = 1000 * Seconds(Clock::now() - t0);
        self->lookupMsMax = std::max(self->lookupMsMax, ms);
        self->lookupMsSum += ms;
        (result == 1 ? self->found : self->missed) += 1;
        return result;
    }
};

bool Measure(int records, int samples, const std::string &root, bool fast) {
    GoodsFixture file;
    const std::string dir = root + "/" + std::to_string(records);
    QDir().mkpath(QString::fromStdString(dir));
    if (!WriteGoodsFixture(dir, records, &file)) {
        std::fprintf(stderr, "cannot write the goods file in %s\n", dir.c_str());
        return false;
    }
    programPath = file.program.c_str();

    if (fast) {
        setenv("KKM_FAST_ANSWER", "1", 1);  // read when the link starts
    } else {
        unsetenv("KKM_FAST_ANSWER");
    }
    kvsim::Register reg(LineOptions({kReg}));
    std::string error;
    if (!reg.Start(&error)) {
        std::fprintf(stderr, "register: %s\n", error.c_str());
        return false;
    }
    setenv("KKM_COM9", reg.DevicePath().c_str(), 1);
    Host host;
    if (STARTKVANTOR(kPort, host.window) != 1 || ADDMACHINENUMBER(kReg) != 1) {
        std::fprintf(stderr, "the link did not start\n");
        return false;
    }
    PumpUntil([&] { return reg.CountFrames(kvsim::Direction::FromPc, kkm::kPoll) >= 2; }, 5s);

    std::vector<double> latencies, whole;
    const uint32_t wanted = static_cast<uint32_t>(static_cast<int32_t>(file.lastCode));
    for (int i = 0; i < samples; ++i) {
        reg.ClearRecord();
        reg.Queue(kReg, kvsim::Answer::GoodsQuery(wanted));
        Clock::time_point asked{}, replied{}, complete{};
        PumpUntil(
            [&] {
                for (const kvsim::FrameRecord &f : reg.Frames()) {
                    if (f.direction == kvsim::Direction::ToPc && f.command == kkm::kGoodsQuery)
                        asked = f.time;
                    if (f.direction == kvsim::Direction::FromPc && f.command == kkm::kGoodsReply) {
                        replied = f.begun;
                        complete = f.time;
                    }
                }
                return replied != Clock::time_point{};
            },
            2s);
        if (asked == Clock::time_point{} || replied == Clock::time_point{}) continue;
        latencies.push_back(1000 * Seconds(replied - asked));
        whole.push_back(1000 * Seconds(complete - asked));
        // Queries come at any moment, not in step with the tick.
        PumpFor(std::chrono::milliseconds(7 + (i * 13) % 50));
    }
    WEP(0);
    reg.Stop();
    unsetenv("KKM_COM9");

    unsetenv("KKM_FAST_ANSWER");

    const double goalMs = fast ? 5.0 : 55.0;
    const std::string goal = fast ? "≤ 5 ms at p95" : "≤ 55 ms at p95 (the next tick)";
    const std::string figure = Format(
        "online GoodsQuery via kkmlink%s, FindGoods on %d records, arrival to the reply's "
        "first byte",
        fast ? " with fast answers (FAST_ANSWER=1)" : "", records);
    if (latencies.empty() || host.found == 0) {
        Row(figure, goal, "—", "FAILED: no replies");
        return false;
    }
    std::sort(latencies.begin(), latencies.end());
    std::sort(whole.begin(), whole.end());
    double sum = 0;
    for (double v : latencies) sum += v;
    const double mean = sum / latencies.size(), worst = latencies.back();
    const double median = latencies[latencies.size() / 2];
    const double p95 =
        latencies[static_cast<size_t>(std::ceil(0.95 * static_cast<double>(latencies.size()))) - 1];
    const double wholeP95 =
        whole[static_cast<size_t>(std::ceil(0.95 * static_cast<double>(whole.size()))) - 1];
    std::printf(
        "%s: %zu replies, arrival to the reply's first byte %.2f ms mean, %.2f median, %.2f at the "
        "95th "
        "percentile, %.2f max; lookup %.3f ms mean, %.3f max; %zu found, %zu not found\n",
        figure.c_str(), latencies.size(), mean, median, p95, worst,
        host.lookupMsSum / (host.found + host.missed), host.lookupMsMax, host.found, host.missed);
    // The verdict goes by the 95th percentile: a single tick that the scheduler runs late on a
    // loaded machine says nothing about the program (the maximum is shown beside it).
    std::string verdict = p95 <= goalMs ? "ok" : "MISSED";
    if (host.missed > 0 || latencies.size() != static_cast<size_t>(samples))
        verdict = Format("FAILED: %zu of %d replied, %zu not found", latencies.size(), samples,
                         host.missed);
    Row(figure, goal,
        Format("%.1f ms at p95, %.1f mean, %.1f max (lookup %.2f mean, %.2f max; the reply whole "
               "%.1f ms at p95)",
               p95, mean, worst, host.lookupMsSum / (host.found + host.missed), host.lookupMsMax,
               wholeP95),
        verdict);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const Args args(argc, argv);
    const int samples = static_cast<int>(args.Number("--samples", 100));
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    bool ok = true;
    for (bool fast : {false, true}) {
        ok = Measure(1001, samples, dir.path().toStdString(), fast) && ok;
        ok = Measure(65536, samples, dir.path().toStdString(), fast) && ok;
    }
    return ok ? 0 : 1;
}
