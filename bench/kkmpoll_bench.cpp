// libkkmpoll.so in real time against the substitute register over a pseudo-terminal.
//
//   kkmpoll_bench pass      one poll pass over 1, 10 and 50 channels, registers silent and
//                           answering with a frame the driver does not serve (an Ack), against
//                           125 ms and 75 ms a channel
//   kkmpoll_bench list      one poll pass over three answering registers, each behind a ser2net
//                           of its own on 127.0.0.1 and the three ports named as one line,
//                           against the same three numbers on one pty: goal ≤ 1.05
//   kkmpoll_bench idle --channels N [--seconds S]
//                           CPU of a host with the driver polling N silent channels (0: an empty
//                           list); the registers run in a child process
//   kkmpoll_bench memory [--seconds S] [--leak]
//                           heap, descriptors, threads and resident memory of a host while five
//                           registers keep asking and reporting (default 600 s); --leak keeps a
//                           block a notification, which the figure must catch
//
// Prints what it measures and one "ROW" line per figure for scripts/bench.
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kkm_protocol.h"
#include "kkmplatform.h"
#include "kkmpoll.h"
#include "kvantor_sim.h"
#include "ser2net.h"

namespace {

using namespace kkmbench;

constexpr int32_t kPort = 9;
constexpr int32_t kMessage = 0x0401;
// The heap's rise allowed over the second half of a memory run.
constexpr long kHeapSlack = 4096;

// A block kept per notification by a host asked to leak (memory --leak): what the memory figure
// must catch.
void *volatile g_leaked = nullptr;

// The host window, on the thread that runs the bench: answers lookups and counts notifications.
struct Host {
    KkmWindow window = 0;
    std::map<uint32_t, size_t> notices;  // by ChannelNotify code
    size_t lookups = 0;
    bool leak = false;

    Host() { window = kkm_create_window(&Host::Proc, this); }
    ~Host() { kkm_destroy_window(window); }

    static int32_t Proc(void *context, uint32_t message, uint32_t code, intptr_t lParam) {
        auto *self = static_cast<Host *>(context);
        if (message != static_cast<uint32_t>(kMessage)) return 0;
        ++self->notices[code];
        if (self->leak) g_leaked = std::malloc(32);
        if (code != ChannelLookup) return 0;
        auto *item = reinterpret_cast<ItemBlock *>(lParam);
        ++self->lookups;
        if (self->lookups % 5 == 0) return 1;  // now and then an item the host does not know
        if (item->byBarcode) {
            item->code = static_cast<int32_t>(std::fmod(item->barcode, 1000.0));
        } else {
            item->barcode = 4600000000000.0 + item->code;
            item->price = 12.5 + item->code;
            item->quantity = 3;
            item->section = static_cast<uint8_t>(item->code % 16);
            // "Товар N", Windows-1251
            std::snprintf(item->name, sizeof item->name, "\xD2\xEE\xE2\xE0\xF0 %d", item->code);
        }
        return 0;
    }
};

std::vector<uint32_t> Numbers(int count) {
    std::vector<uint32_t> numbers;
    for (int i = 0; i < count; ++i) numbers.push_back(5001u + static_cast<uint32_t>(i));
    return numbers;
}

// ---- One pass ---------------------------------------------------------------------------------

struct PassCase {
    int channels;
    bool answering;
    int passes;  // passes measured
};

bool MeasurePass(const PassCase &c) {
    const std::vector<uint32_t> numbers = Numbers(c.channels);
    kvsim::Register reg(LineOptions(numbers));
    std::string error;
    if (!reg.Start(&error)) {
        std::fprintf(stderr, "register: %s\n", error.c_str());
        return false;
    }
    // The first pass is not measured (the register may see the line only after the open), and
    // one answer to spare keeps the last measured pass answering.
    if (c.answering) {
        for (uint32_t n : numbers) {
            for (int i = 0; i < c.passes + 3; ++i) reg.Queue(n, kvsim::Answer::Ack());
        }
    }
    setenv("KKM_COM9", reg.DevicePath().c_str(), 1);
    Host host;
    Init(host.window, kMessage);
    for (uint32_t n : numbers) OpenChannel(static_cast<int32_t>(n), 0);
    if (InitPort(kPort) != 1) {
        std::fprintf(stderr, "InitPort failed on %s\n", reg.DevicePath().c_str());
        return false;
    }
    const uint32_t first = numbers.front();
    auto pollsToFirst = [&] {
        std::vector<Clock::time_point> times;
        for (const kvsim::FrameRecord &f : reg.Frames()) {
            if (f.direction == kvsim::Direction::FromPc && f.command == kkm::kPoll &&
                f.machine == first)
                times.push_back(f.time);
        }
        return times;
    };
    const double ideal = (c.answering ? 75.0 : 125.0) * c.channels;  // ms a pass
    const auto timeout =
        std::chrono::milliseconds(static_cast<long>(ideal * (c.passes + 4) + 5000));
    const bool got =
        PumpUntil([&] { return pollsToFirst().size() >= size_t(c.passes) + 2; }, timeout);
    Done();
    reg.Stop();
    unsetenv("KKM_COM9");

    const std::vector<Clock::time_point> times = pollsToFirst();
    std::string figure =
        Format("kkmpoll: one pass, %d channel%s, %s", c.channels, c.channels == 1 ? "" : "s",
               c.answering ? "answering (Ack)" : "silent");
    const std::string goal = Format("%.0f ms a channel ± 2 %%", c.answering ? 75.0 : 125.0);
    if (!got || times.size() < size_t(c.passes) + 2) {
        Row(figure, goal, "—", "FAILED: too few polls");
        return false;
    }
    double sum = 0, worst = 0;
    for (int i = 1; i <= c.passes; ++i) {
        const double ms = 1000.0 * Seconds(times[size_t(i) + 1] - times[size_t(i)]);
        sum += ms;
        worst = std::max(worst, std::fabs(ms / ideal - 1));
    }
    const double pass = sum / c.passes;
    const double deviation = pass / ideal - 1;
    std::printf("%s: %d passes, %.2f ms a pass (%.3f ms a channel), worst single pass %+.2f %%\n",
                figure.c_str(), c.passes, pass, pass / c.channels, 100 * worst);
    size_t unanswered = 0;
    if (c.answering) {
        for (uint32_t n : numbers) unanswered += reg.Pending(n) == 0;
    }
    std::string verdict =
        Format("%+.2f %% %s", 100 * deviation, std::fabs(deviation) <= 0.02 ? "ok" : "MISSED");
    if (unanswered > 0) verdict = "FAILED: answers ran out";
    Row(figure, goal, Format("%.1f ms a pass (%.2f ms a channel)", pass, pass / c.channels),
        verdict);
    return true;
}

int Pass() {
    const PassCase cases[] = {
        {1, false, 20}, {1, true, 20}, {10, false, 5}, {10, true, 5}, {50, false, 3}, {50, true, 3},
    };
    bool ok = true;
    for (const PassCase &c : cases) ok = MeasurePass(c) && ok;
    return ok ? 0 : 1;
}

// ---- Three ports as one line ------------------------------------------------------------------

// The mean pass over three answering channels: on one pty, or as three registers behind three
// ser2net ports named as one line. 0 when the line did not come up or the polls were too few.
double ListPass(bool asList, int passes) {
    const std::vector<uint32_t> numbers = Numbers(3);
    std::vector<std::unique_ptr<kvsim::Register>> regs;
    std::vector<std::unique_ptr<nettest::Ser2net>> servers;
    std::string device, error;
    for (size_t i = 0; i < (asList ? numbers.size() : 1); ++i) {
        auto reg = std::make_unique<kvsim::Register>(
            LineOptions(asList ? std::vector<uint32_t>{numbers[i]} : numbers));
        if (!reg->Start(&error)) {
            std::fprintf(stderr, "register: %s\n", error.c_str());
            return 0;
        }
        for (uint32_t n : reg->Numbers()) {
            for (int k = 0; k < passes + 3; ++k) reg->Queue(n, kvsim::Answer::Ack());
        }
        if (asList) {
            auto server = std::make_unique<nettest::Ser2net>(reg->SlavePath(), false);
            if (!server->Start(&error)) {
                std::fprintf(stderr, "ser2net: %s\n", error.c_str());
                return 0;
            }
            device += server->Name() + " ";
            servers.push_back(std::move(server));
        } else {
            device = reg->DevicePath();
        }
        regs.push_back(std::move(reg));
    }
    setenv("KKM_COM9", device.c_str(), 1);
    Host host;
    Init(host.window, kMessage);
    for (uint32_t n : numbers) OpenChannel(static_cast<int32_t>(n), 0);
    if (InitPort(kPort) != 1) {
        std::fprintf(stderr, "InitPort failed on %s\n", device.c_str());
        return 0;
    }
    kvsim::Register &first = *regs.front();
    auto pollsToFirst = [&] {
        std::vector<Clock::time_point> times;
        for (const kvsim::FrameRecord &f : first.Frames()) {
            if (f.direction == kvsim::Direction::FromPc && f.command == kkm::kPoll &&
                f.machine == numbers.front())
                times.push_back(f.time);
        }
        return times;
    };
    const bool got = PumpUntil([&] { return pollsToFirst().size() >= size_t(passes) + 2; },
                               std::chrono::milliseconds(75 * 3 * (passes + 4) + 10000));
    Done();
    for (auto &server : servers) server->Stop();
    for (auto &reg : regs) reg->Stop();
    unsetenv("KKM_COM9");
    const std::vector<Clock::time_point> times = pollsToFirst();
    if (!got || times.size() < size_t(passes) + 2) return 0;
    size_t unanswered = 0;
    for (auto &reg : regs) {
        for (uint32_t n : reg->Numbers()) unanswered += reg->Pending(n) == 0;
    }
    if (unanswered > 0) return 0;
    return 1000.0 * Seconds(times[size_t(passes) + 1] - times[1]) / passes;
}

int ListLine() {
    const std::string figure =
        "kkmpoll: one pass over three registers on three ser2net ports as one line / on one pty";
    if (!nettest::Ser2net::Installed()) {
        Row(figure, "≤ 1.05", "—", "FAILED: ser2net is not installed");
        return 1;
    }
    constexpr int kPasses = 10;
    const double pty = ListPass(false, kPasses);
    const double list = ListPass(true, kPasses);
    if (pty <= 0 || list <= 0) {
        Row(figure, "≤ 1.05", "—", "FAILED: too few polls or answers");
        return 1;
    }
    std::printf("%s: %.1f ms a pass on the pty, %.1f ms as a list\n", figure.c_str(), pty, list);
    Row(figure, "≤ 1.05", Format("%.1f / %.1f ms = %.3f", list, pty, list / pty),
        RatioVerdict(list / pty, 1.05));
    return 0;
}

// ---- A register process ----------------------------------------------------------------------

// Silent registers with these numbers in a child process; it reports the polls it saw.
bool StartSilent(SimProcess &sim, const std::vector<uint32_t> &numbers) {
    return StartPollCounter(sim, LineOptions(numbers.empty() ? std::vector<uint32_t>{1} : numbers));
}

// The driver on the register's line with these channels open, notifying host.
bool StartDriver(const SimProcess &sim, const std::vector<uint32_t> &numbers, Host &host) {
    setenv("KKM_COM9", sim.DevicePath().c_str(), 1);
    Init(host.window, kMessage);
    for (uint32_t n : numbers) OpenChannel(static_cast<int32_t>(n), 0);
    if (InitPort(kPort) != 1) {
        std::fprintf(stderr, "InitPort failed\n");
        return false;
    }
    return true;
}

int Idle(const Args &args) {
    const int channels = static_cast<int>(args.Number("--channels", 0));
    const double seconds = args.Number("--seconds", 10);
    const std::vector<uint32_t> numbers = Numbers(channels);
    SimProcess sim;
    if (!StartSilent(sim, numbers)) return 1;
    Host host;
    if (!StartDriver(sim, numbers, host)) return 1;
    PumpFor(1s);
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = Clock::now();
    PumpFor(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
    const double cpu = ProcessCpuSeconds() - cpu0;
    const double wall = Seconds(Clock::now() - t0);
    Done();
    const std::string polls = sim.Stop();
    const double share = 100.0 * cpu / wall;
    std::printf(
        "kkmpoll with %d channels: %.4f s CPU in %.2f s (%.3f %% of a core); the "
        "registers saw %s polls\n",
        channels, cpu, wall, share, polls.c_str());
    const bool polled =
        channels == 0 ? std::atoi(polls.c_str()) == 0 : std::atoi(polls.c_str()) > 0;
    Row(channels == 0 ? "kkmpoll: idle CPU, empty channel list"
                      : Format("kkmpoll: idle CPU, %d silent channels", channels),
        Format("≤ 1 %% of a core over %.0f s", seconds), Format("%.3f %%", share),
        !polled        ? "FAILED: polls not as expected"
        : share <= 1.0 ? "ok"
                       : "MISSED");
    return 0;
}

// ---- Memory under traffic --------------------------------------------------------------------

// The k-th answer of the traffic: every kind of query and report, and a frame not served.
kvsim::Answer Traffic(size_t k) {
    const uint32_t code = static_cast<uint32_t>(k % 1000);
    switch (k % 9) {
        case 0:
            return kvsim::Answer::GoodsQuery(code);
        case 1:
            return kvsim::Answer::NameQuery(code);
        case 2:
            return kvsim::Answer::BarcodeQuery("4600000000" + std::to_string(100 + code % 900));
        case 3:
            return kvsim::Answer::ItemReport(0x10, 1, code, 1250, 1500);
        case 4:
            return kvsim::Answer::ItemReport(0x90, 2, code, 990, 2000);
        case 5:
            return kvsim::Answer::ItemReport(0x20, 3, code, 500, 1000);
        case 6:
            return kvsim::Answer::ItemReport(0xA0, 4, 0xFFFFFFFFu, 500, 1500);
        case 7:
            return kvsim::Answer::ShortReport(5, static_cast<uint16_t>(k));
        default:
            return kvsim::Answer::Ack();
    }
}

int Memory(const Args &args) {
    const double seconds = args.Number("--seconds", 600);
    const std::vector<uint32_t> numbers = Numbers(5);
    SimProcess sim;
    std::string error;
    const bool started = sim.Start(
        [numbers](SimProcess::Child &child) {
            kvsim::Options options = LineOptions(numbers);
            std::atomic<size_t> answers{0}, replies{0};
            options.onFrame = [&](const kvsim::FrameRecord &f) {
                if (f.direction == kvsim::Direction::ToPc) ++answers;
                if (f.direction == kvsim::Direction::FromPc && f.command != kkm::kPoll) ++replies;
            };
            kvsim::Register reg(options);
            if (!StartRegister(reg, child)) return std::string();
            size_t k = 0;
            for (int round = 0; !child.stopRequested(20); ++round) {
                for (uint32_t n : numbers) {
                    while (reg.Pending(n) < 3) reg.Queue(n, Traffic(k++));
                }
                if (round % 50 == 0) reg.ClearRecord();  // the record would grow without end
            }
            return Format("%zu answers sent, %zu replies and Acks received", answers.load(),
                          replies.load());
        },
        &error);
    if (!started) {
        std::fprintf(stderr, "register: %s\n", error.c_str());
        return 1;
    }
    Host host;
    host.leak = args.Has("--leak");
    if (!StartDriver(sim, numbers, host)) return 1;
    // Start-up touches pages once (library code, the first notification of each kind, the
    // poll thread's stack); growth is counted from the end of the warm-up.
    const double warmUp = std::min(60.0, seconds / 3);
    // The first line also makes stdout take its buffer before anything is counted.
    std::printf("kkmpoll under traffic for %.0f s, growth counted after %.0f s\n", seconds, warmUp);
    std::fflush(stdout);
    const auto t0 = Clock::now();
    const auto end =
        t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    PumpFor(1s);
    const Resident first = ResidentKb();
    PumpFor(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(warmUp - 1)));
    const Resident base = ResidentKb();
    const size_t heap0 = HeapInUse();
    GrowthWatch watch;
    watch.Sample(FootprintNow());
    Resident top = base;
    size_t heapMax = heap0;
    int round = 0;
    for (auto next = Clock::now() + 1s; Clock::now() < end; next += 1s) {
        PumpFor(std::min(next, end) - Clock::now());
        const Resident now = ResidentKb();
        const size_t heap = HeapInUse();
        watch.Sample(FootprintNow());
        top.totalKb = std::max(top.totalKb, now.totalKb);
        top.anonKb = std::max(top.anonKb, now.anonKb);
        heapMax = std::max(heapMax, heap);
        if (++round % 10 == 0) {
            std::printf(
                "  %4.0f s: resident %ld KiB (anonymous %ld), heap %zu bytes, %zu lookups\n",
                Seconds(Clock::now() - t0), now.totalKb, now.anonKb, heap, host.lookups);
            std::fflush(stdout);
        }
        if (round % 30 == 0) {
            // The host changes its list now and then, as hosts do.
            CloseChannel(static_cast<int32_t>(numbers.back()));
            OpenChannel(static_cast<int32_t>(numbers.back()), 0);
        }
    }
    const Resident last = ResidentKb();
    const size_t heap1 = HeapInUse();
    const double wall = Seconds(Clock::now() - t0);
    Done();
    const std::string traffic = sim.Stop();
    size_t notices = 0;
    for (const auto &[code, count] : host.notices) notices += count;
    std::printf(
        "kkmpoll after %.0f s of traffic (%zu lookups, %zu notifications; register: %s)\n"
        "  resident after 1 s: %ld KiB (anonymous %ld)\n"
        "  after the %.0f s warm-up: %ld KiB (anonymous %ld); at the end %ld (%ld); at most "
        "%ld (%ld)\n"
        "  heap in use after the warm-up %zu bytes, at the end %zu, at most %zu\n",
        wall, host.lookups, notices, traffic.c_str(), first.totalKb, first.anonKb, warmUp,
        base.totalKb, base.anonKb, last.totalKb, last.anonKb, top.totalKb, top.anonKb, heap0, heap1,
        heapMax);
    const long growth = top.totalKb - base.totalKb;
    const long anonGrowth = top.anonKb - base.anonKb;
    std::printf("  %s\n", watch.Text().c_str());
    // The verdict is the heap's, the descriptors' and the threads' (GrowthWatch); resident pages
    // are shown beside it. The heap may rise by a few hundred bytes now and then as the host
    // thread's allocator cache fills with the message queue's blocks that the poll thread
    // allocated (bounded: a few blocks a size); a block kept per notification adds some 10 KiB a
    // minute.
    std::string verdict = watch.Verdict(kHeapSlack);
    if (host.lookups == 0 || notices == 0) verdict = "FAILED: no traffic";
    Row(Format("kkmpoll: memory in a host, %.0f s of traffic%s", wall,
               host.leak ? " (a block kept per notification)" : ""),
        Format("no growth: heap ≤ %+ld B over the second half, no descriptor, no thread",
               kHeapSlack),
        Format("%s; resident %ld KiB (anonymous %ld), %+ld KiB (%+ld) after the %.0f s warm-up; "
               "%zu lookups",
               watch.Text().c_str(), base.totalKb, base.anonKb, growth, anonGrowth, warmUp,
               host.lookups),
        verdict);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const Args args(argc, argv);
    const std::string what = args.Positional(0);
    if (what == "pass") return Pass();
    if (what == "list") return ListLine();
    if (what == "idle") return Idle(args);
    if (what == "memory") return Memory(args);
    std::fprintf(
        stderr,
        "usage: kkmpoll_bench pass | list | idle --channels N [--seconds S] | memory [--seconds "
        "S] [--leak]\n");
    return 2;
}
