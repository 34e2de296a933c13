// libkkmlink.so in real time against the substitute register over a pseudo-terminal.
//
// Every figure runs on a line paced as a real one, both ways at 19200 baud (LineOptions).
//
//   kkmlink_bench send      the whole base (items 0 to 1000) loaded into a register that answers
//                           at once, against the protocol's pace of 4 ticks an item (~200 s)
//   kkmlink_bench send --fast
//                           the same with the fast send (FAST_SEND=1), against the line's limit:
//                           84 bytes an item (GoodsLoad, NameLoad, two Acks) at 1920 bytes/s
//   kkmlink_bench items [--fast]
//                           ten chosen items (SENDITEMSTO) loaded into a register, against the
//                           protocol's pace (4 ticks an item, 2 s); with --fast against the
//                           line's limit (84 bytes an item at 1920 bytes/s)
//   kkmlink_bench receive   a register's whole base (1001 BaseItem frames), against 58 058 bytes
//                           at 1920 bytes/s (~30 s)
//   kkmlink_bench memory [--seconds S] [--leak]
//                           heap, descriptors and threads of a host while a register keeps
//                           asking (queries and reports); --leak keeps a block a query, which
//                           the figure must catch
//   kkmlink_bench split [--samples N]
//                           online GoodsQuery frames asked one at a time while a relay splits
//                           each with a 60 ms gap, and while a device server delays each by 0
//                           to 80 ms: how many are answered, and from the query whole at the PC
//                           to the reply's first byte, against the next tick
//   kkmlink_bench idle [--seconds S]
//                           CPU of a host polling one silent register on a plain pump loop; the
//                           register runs in a child process so that only the host is measured
//
// Prints what it measures and one "ROW" line per figure for scripts/bench.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "kkm_protocol.h"
#include "kkmlink.h"
#include "kkmplatform.h"
#include "kvantor_sim.h"

namespace {

using namespace kkmbench;

constexpr uint32_t kReg = 4201;
constexpr int16_t kPort = 9;
constexpr int kItems = kvsim::kItemCount;
constexpr double kTickSeconds = 0.050;
constexpr double kFrameBytes = 58;        // a BaseItem frame
constexpr double kBytesPerSecond = 1920;  // 19200 baud, 10 bit times a byte
constexpr double kItemLoadBytes = 84;     // GoodsLoad 34, NameLoad 34, two Acks of 8

void PutLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A block kept per query by a host asked to leak (memory --leak).
void *volatile g_leaked = nullptr;

// The host window: answers the loads from a catalogue that has every item, counts what arrives.
struct Host {
    KkmWindow window = 0;
    int phase = -1;
    int lastItem = -1;
    size_t baseItems = 0;
    size_t restarts = 0;
    size_t loadQueries = 0;
    size_t queries = 0;  // the register's queries and reports (codes 1 to 5)
    bool leak = false;

    Host() { window = kkm_create_window(&Host::Proc, this); }
    ~Host() { kkm_destroy_window(window); }

    static int32_t Proc(void *context, uint32_t message, uint32_t code, intptr_t lParam) {
        if (message != KKM_LINK_NOTIFY) return 0;
        auto *self = static_cast<Host *>(context);
        auto *block = reinterpret_cast<uint8_t *>(lParam);
        if (code >= NotifyGoodsQuery && code <= NotifyBarcodeQuery) {
            ++self->queries;
            if (self->leak) g_leaked = std::malloc(32);
        }
        switch (code) {
            case NotifyProgress:
                self->phase = static_cast<int>(KKM_PROGRESS_PHASE(lParam));
                self->lastItem = static_cast<int>(KKM_PROGRESS_ITEM(lParam));
                return 1;
            case NotifyLoadGoods: {
                ++self->loadQueries;
                const uint32_t n = block[0] | block[1] << 8;
                std::memset(block, 0, KKM_GT_SIZE);
                std::snprintf(reinterpret_cast<char *>(block), KKM_BARCODE_SIZE + 1, "46%011u", n);
                PutLe32(block + KKM_GT_PRICE, 100 * n + 99);
                PutLe32(block + KKM_GT_QUANTITY, 1000 + n);
                block[KKM_GT_FLAGS] = n % 2 ? KKM_GT_PIECE_GOODS : 0;
                block[KKM_GT_GROUP] = static_cast<uint8_t>(n % 10);
                block[KKM_GT_SECTION] = static_cast<uint8_t>(n % 16);
                return 1;
            }
            case NotifyLoadName: {
                ++self->loadQueries;
                const uint32_t n = block[0] | block[1] << 8;
                std::memset(block, 0, KKM_NAME_SIZE + 1);
                // "Товар N", Windows-1251
                std::snprintf(reinterpret_cast<char *>(block), KKM_NAME_SIZE + 1,
                              "\xD2\xEE\xE2\xE0\xF0 %u", n);
                return 1;
            }
            case NotifyBaseItem:
                ++self->baseItems;
                return 1;
            case NotifyReceiveRestart:
                ++self->restarts;
                self->baseItems = 0;
                return 1;
            default:
                return 1;
        }
    }
};

// A register on a pty in this process, with the link started on it.
struct Line {
    std::unique_ptr<kvsim::Register> reg;
    Host host;

    bool Start() {
        reg = std::make_unique<kvsim::Register>(LineOptions({kReg}));
        std::string error;
        if (!reg->Start(&error)) {
            std::fprintf(stderr, "register: %s\n", error.c_str());
            return false;
        }
        setenv("KKM_COM9", reg->DevicePath().c_str(), 1);
        if (STARTKVANTOR(kPort, host.window) != 1 || ADDMACHINENUMBER(kReg) != 1) {
            std::fprintf(stderr, "the link did not start on %s\n", reg->DevicePath().c_str());
            return false;
        }
        // The register sees the line only once the link holds it: wait for its polls.
        if (!PumpUntil([&] { return reg->CountFrames(kvsim::Direction::FromPc, kkm::kPoll) >= 2; },
                       5s)) {
            std::fprintf(stderr, "the register saw no polls\n");
            return false;
        }
        return true;
    }
    ~Line() {
        WEP(0);
        if (reg) reg->Stop();
    }
};

int Send(const Args &args) {
    const bool fast = args.Has("--fast");
    // Read when the link starts.
    if (fast) {
        setenv("KKM_FAST_SEND", "1", 1);
    } else {
        unsetenv("KKM_FAST_SEND");
    }
    Line line;
    if (!line.Start()) return 1;
    const double ideal =
        fast ? kItems * kItemLoadBytes / kBytesPerSecond : kItems * 4 * kTickSeconds;
    std::printf("sending items 0 to %d%s%s; %s gives %.1f s\n", kItems - 1,
                fast ? " with the fast send" : "", ", the line paced both ways at 19200 baud",
                fast ? "the line's limit" : "the protocol's pace", ideal);
    std::fflush(stdout);
    const auto t0 = Clock::now();
    SENDBASEMODE();
    const bool ended = PumpUntil([&] { return line.host.phase == KKM_PHASE_IDLE; }, 600s);
    const double took = Seconds(Clock::now() - t0);

    size_t loaded = 0;
    for (const kvsim::Item &item : line.reg->GetBase(kReg))
        loaded += item.goodsLoaded && item.nameLoaded;
    const size_t goodsLoads = line.reg->CountFrames(kvsim::Direction::FromPc, kkm::kGoodsLoad);
    const size_t nameLoads = line.reg->CountFrames(kvsim::Direction::FromPc, kkm::kNameLoad);
    std::printf(
        "ended %s after %.3f s, last item %d; register holds %zu items; %zu GoodsLoad, "
        "%zu NameLoad frames (%zu repeated)\n",
        ended ? "idle" : "NOT", took, line.host.lastItem, loaded, goodsLoads, nameLoads,
        goodsLoads + nameLoads - 2 * static_cast<size_t>(kItems));
    const double ratio = took / ideal;
    std::string verdict = RatioVerdict(ratio, fast ? 1.15 : 1.01);
    if (!ended || loaded != static_cast<size_t>(kItems)) verdict = "FAILED: base incomplete";
    if (fast) {
        Row("kkmlink: whole base sent fast (FAST_SEND=1), 1001 items, line paced both ways",
            "≤ 1.15 × 43.8 s (84 bytes an item at 1920 bytes/s)", Format("%.2f s", took), verdict);
    } else {
        Row("kkmlink: whole base sent, 1001 items, line paced both ways",
            "≤ 1.01 × 200.2 s (4 ticks an item)", Format("%.2f s", took), verdict);
    }
    return 0;
}

int Items(const Args &args) {
    const bool fast = args.Has("--fast");
    if (fast) {
        setenv("KKM_FAST_SEND", "1", 1);
    } else {
        unsetenv("KKM_FAST_SEND");
    }
    Line line;
    if (!line.Start()) return 1;
    const uint16_t items[] = {3, 17, 99, 250, 251, 400, 512, 777, 900, 1000};
    constexpr int kCount = 10;
    const double ideal =
        fast ? kCount * kItemLoadBytes / kBytesPerSecond : kCount * 4 * kTickSeconds;
    const double limit = fast ? 1.15 : 1.05;
    std::printf("sending %d chosen items%s%s; %s gives %.3f s\n", kCount,
                fast ? " with the fast send" : "", ", the line paced both ways at 19200 baud",
                fast ? "the line's limit" : "the protocol's pace", ideal);
    std::fflush(stdout);
    const auto t0 = Clock::now();
    SENDITEMSTO(0, items, kCount);
    const bool ended = PumpUntil([&] { return line.host.phase == KKM_PHASE_IDLE; }, 60s);
    const double took = Seconds(Clock::now() - t0);
    size_t loaded = 0;
    for (const kvsim::Item &item : line.reg->GetBase(kReg)) loaded += item.nameLoaded;
    std::printf("ended %s after %.3f s; the register took %zu items\n", ended ? "idle" : "NOT",
                took, loaded);
    std::string verdict = RatioVerdict(took / ideal, limit);
    if (!ended || loaded != static_cast<size_t>(kCount)) verdict = "FAILED: items missing";
    if (fast) {
        Row("kkmlink: 10 changed items sent fast (FAST_SEND=1), line paced both ways",
            "≤ 1.15 × 0.44 s (84 bytes an item at 1920 bytes/s)", Format("%.3f s", took), verdict);
    } else {
        Row("kkmlink: 10 changed items sent, line paced both ways",
            "≤ 1.05 × 2.0 s (4 ticks an item)", Format("%.3f s", took), verdict);
    }
    return 0;
}

int Receive() {
    Line line;
    if (!line.Start()) return 1;
    kvsim::Base base = kvsim::EmptyBase();
    for (int n = 0; n < kItems; ++n) {
        char name[32], barcode[16];
        std::snprintf(name, sizeof name, "\xD2\xEE\xE2\xE0\xF0 %d", n);  // "Товар N"
        std::snprintf(barcode, sizeof barcode, "46%011d", n);
        base[static_cast<size_t>(n)] = kvsim::Item::Make(
            name, barcode, 100u * n + 99, 1000u + n, n % 2 == 1, uint8_t(n % 10), uint8_t(n % 16));
    }
    line.reg->SetBase(kReg, base);
    line.reg->SetStreamItems(kvsim::StreamItems::All);
    const double bytes = kItems * kFrameBytes;
    const double ideal = bytes / kBytesPerSecond;
    std::printf("receiving %d items, %.0f bytes at 19200 baud; the line's limit gives %.3f s\n",
                kItems, bytes, ideal);
    std::fflush(stdout);
    const auto t0 = Clock::now();
    RECEIVEBASEMODE();
    const bool ended = PumpUntil([&] { return line.host.phase == KKM_PHASE_IDLE; }, 300s);
    const double took = Seconds(Clock::now() - t0);
    std::printf("ended %s after %.3f s; %zu items delivered, %zu restarts\n",
                ended ? "idle" : "NOT", took, line.host.baseItems, line.host.restarts);
    std::string verdict = RatioVerdict(took / ideal, 1.05);
    if (!ended || line.host.baseItems != static_cast<size_t>(kItems) || line.host.restarts != 0)
        verdict = "FAILED: base incomplete";
    Row("kkmlink: whole base received, 1001 items, line paced both ways",
        "≤ 1.05 × 30.24 s (58 058 bytes at 1920 bytes/s)", Format("%.2f s", took), verdict);
    return 0;
}

// The k-th answer to a Poll: each kind of query and report in turn.
kvsim::Answer Traffic(size_t k) {
    const uint32_t code = static_cast<uint32_t>(k % 1000);
    switch (k % 5) {
        case 0:
            return kvsim::Answer::GoodsQuery(code);
        case 1:
            return kvsim::Answer::NameQuery(code);
        case 2:
            return kvsim::Answer::BarcodeQuery("4600000000" + std::to_string(100 + code % 900));
        case 3:
            return kvsim::Answer::ItemReport(0x10, 1, code, 1250, 1500);
        default:
            return kvsim::Answer::ShortReport(5, static_cast<uint16_t>(k));
    }
}

int Memory(const Args &args) {
    const double seconds = args.Number("--seconds", 600);
    SimProcess sim;
    std::string error;
    const bool started = sim.Start(
        [](SimProcess::Child &child) {
            kvsim::Register reg(LineOptions({kReg}));
            if (!StartRegister(reg, child)) return std::string();
            size_t k = 0;
            for (int round = 0; !child.stopRequested(20); ++round) {
                while (reg.Pending(kReg) < 3) reg.Queue(kReg, Traffic(k++));
                if (round % 50 == 0) reg.ClearRecord();  // the record would grow without end
            }
            return Format("%zu answers queued", k);
        },
        &error);
    if (!started) {
        std::fprintf(stderr, "register: %s\n", error.c_str());
        return 1;
    }
    setenv("KKM_COM9", sim.DevicePath().c_str(), 1);
    Host host;
    host.leak = args.Has("--leak");
    if (STARTKVANTOR(kPort, host.window) != 1 || ADDMACHINENUMBER(kReg) != 1) {
        std::fprintf(stderr, "the link did not start\n");
        return 1;
    }
    // Start-up touches its pages and fills the allocator's caches once: counted from after it.
    const double warmUp = std::min(60.0, seconds / 3);
    std::printf("kkmlink under traffic for %.0f s, growth counted after %.0f s\n", seconds, warmUp);
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const auto end =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    PumpFor(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmUp)));
    const Resident base = ResidentKb();
    GrowthWatch watch;
    watch.Sample(FootprintNow());
    for (auto next = Clock::now() + 1s; Clock::now() < end; next += 1s) {
        PumpFor(std::min(next, end) - Clock::now());
        watch.Sample(FootprintNow());
    }
    const Resident last = ResidentKb();
    const double wall = Seconds(Clock::now() - t0);
    WEP(0);
    const std::string traffic = sim.Stop();
    std::printf("kkmlink after %.0f s of traffic: %zu queries and reports (register: %s); %s\n",
                wall, host.queries, traffic.c_str(), watch.Text().c_str());
    constexpr long kHeapSlack = 4096;
    std::string verdict = watch.Verdict(kHeapSlack);
    if (host.queries == 0) verdict = "FAILED: no traffic";
    Row(Format("kkmlink: memory in a host, %.0f s of traffic%s", wall,
               host.leak ? " (a block kept per query)" : ""),
        Format("no growth: heap ≤ %+ld B over the second half, no descriptor, no thread",
               kHeapSlack),
        Format("%s; resident %ld KiB, %+ld KiB after the %.0f s warm-up; %zu queries",
               watch.Text().c_str(), base.totalKb, last.totalKb - base.totalKb, warmUp,
               host.queries),
        verdict);
    return 0;
}

// The answers of one delivery, asked one at a time.
struct SplitFigures {
    size_t answered = 0;
    std::vector<double> latencies;  // ms, the query whole at the PC to the reply's first byte
};

SplitFigures AskThrough(const kvsim::Faults &faults, int samples) {
    SplitFigures out;
    Line line;
    if (!line.Start()) return out;
    kvsim::Register &reg = *line.reg;
    reg.SetFaults(faults);
    for (int i = 0; i < samples; ++i) {
        const double ms = QueryReplyMs(reg, kReg, static_cast<uint32_t>(i), i);
        if (ms >= 0) {
            ++out.answered;
            out.latencies.push_back(ms);
        }
    }
    return out;
}

int Split(const Args &args) {
    const int samples = static_cast<int>(args.Number("--samples", 50));
    kvsim::Faults split, late;
    split.splitAnswerAt = 5;
    split.splitAnswerGap = 60ms;
    late.answerDelayMax = 80ms;
    const std::pair<const char *, kvsim::Faults> deliveries[] = {
        {"a relay splitting each with a 60 ms gap", split},
        {"a device server delaying each by 0 to 80 ms", late},
    };
    for (const auto &[name, faults] : deliveries) {
        SplitFigures f = AskThrough(faults, samples);
        const std::string figure = Format(
            "kkmlink: online GoodsQuery, %s, query whole at the PC to the reply's first byte",
            name);
        const std::string goal = "all answered, ≤ 55 ms at p95 (the next tick)";
        if (f.latencies.empty()) {
            Row(figure, goal, Format("0 of %d answered", samples), "FAILED: no replies");
            continue;
        }
        std::sort(f.latencies.begin(), f.latencies.end());
        double sum = 0;
        for (double v : f.latencies) sum += v;
        const double mean = sum / static_cast<double>(f.latencies.size());
        const double p95 = f.latencies[(f.latencies.size() * 95 + 99) / 100 - 1];
        std::printf("%s: %zu of %d answered, %.2f ms mean, %.2f at the 95th percentile, %.2f max\n",
                    figure.c_str(), f.answered, samples, mean, p95, f.latencies.back());
        std::string verdict = p95 <= 55.0 ? "ok" : "MISSED";
        if (f.answered != static_cast<size_t>(samples))
            verdict = Format("FAILED: %zu of %d answered", f.answered, samples);
        Row(figure, goal,
            Format("%zu of %d answered; %.1f ms at p95, %.1f mean, %.1f max", f.answered, samples,
                   p95, mean, f.latencies.back()),
            verdict);
    }
    return 0;
}

int Idle(const Args &args) {
    const double seconds = args.Number("--seconds", 10);
    // The register first, in its own process, before this one has threads.
    SimProcess sim;
    std::string error;
    const bool started = sim.Start(
        [](SimProcess::Child &child) {
            kvsim::Register reg(LineOptions({kReg}));
            if (!StartRegister(reg, child)) return std::string();
            while (!child.stopRequested(1000)) {
            }
            return std::to_string(reg.CountFrames(kvsim::Direction::FromPc, kkm::kPoll));
        },
        &error);
    if (!started) {
        std::fprintf(stderr, "register: %s\n", error.c_str());
        return 1;
    }
    setenv("KKM_COM9", sim.DevicePath().c_str(), 1);
    Host host;
    if (STARTKVANTOR(kPort, host.window) != 1 || ADDMACHINENUMBER(kReg) != 1) {
        std::fprintf(stderr, "the link did not start\n");
        return 1;
    }
    PumpFor(1s);  // settle
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    PumpFor(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall = Seconds(Clock::now() - t0);
    WEP(0);
    const std::string polls = sim.Stop();
    const double share = 100.0 * cpu / wall;
    std::printf(
        "link polling one register on a pump loop: %.4f s CPU in %.2f s (%.3f %% of a "
        "core); the register saw %s polls in %.1f s of running\n",
        cpu, wall, share, polls.c_str(), wall + 1);
    const bool polled = std::atoi(polls.c_str()) > 0;
    Row("kkmlink: idle CPU polling one register (host window on a pump loop)",
        Format("≤ 1 %% of a core over %.0f s", seconds), Format("%.3f %%", share),
        !polled        ? "FAILED: no polls"
        : share <= 1.0 ? "ok"
                       : "MISSED");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const Args args(argc, argv);
    const std::string what = args.Positional(0);
    if (what == "send") return Send(args);
    if (what == "receive") return Receive();
    if (what == "items") return Items(args);
    if (what == "idle") return Idle(args);
    if (what == "memory") return Memory(args);
    if (what == "split") return Split(args);
    std::fprintf(stderr,
                 "usage: kkmlink_bench send [--fast] | items [--fast] | receive | memory "
                 "[--seconds S] [--leak] | split [--samples N] | idle [--seconds S]\n");
    return 2;
}
