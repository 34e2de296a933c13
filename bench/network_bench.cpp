// libkkmlink.so through ser2net on 127.0.0.1 beside the same on a local pseudo-terminal, in one
// run, against the substitute register:
//
//   network_bench receive   a whole base (1001 BaseItem frames, the line paced both ways at 19200
//   baud)
//                           through raw TCP, over the same on the pty: goal ≤ 1.05
//   network_bench query     an online GoodsQuery's round trip on the line (the query handed to
//                           the line to the reply read from it), median of --samples, through
//                           raw TCP against the pty: goal within one tick (50 ms)
//   network_bench list      three registers, each behind a ser2net of its own, the three ports
//                           named as one line, beside the same three numbers on one pty (the
//                           line paced both ways): ten changed items sent to each of the three
//                           (goal ≤ 1.05), and an online query's round trip on the line
//   network_bench reconnect ser2net stopped, started again: from its coming back to the first
//                           poll the register sees; goal ≤ the first reconnect delay (1 s) and
//                           one tick
//
// Prints what it measures and one "ROW" line per figure for scripts/bench.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "kkm_protocol.h"
#include "kkmlink.h"
#include "kkmplatform.h"
#include "kvantor_sim.h"
#include "ser2net.h"

namespace {

using namespace kkmbench;

constexpr uint32_t kReg = 4203;
constexpr int16_t kPort = 9;
constexpr int kItems = kvsim::kItemCount;
constexpr double kTickMs = 50;
constexpr double kFirstRetryMs = 1000;

struct Host {
    KkmWindow window = 0;
    int phase = -1;
    size_t baseItems = 0;

    Host() { window = kkm_create_window(&Host::Proc, this); }
    ~Host() { kkm_destroy_window(window); }

    static int32_t Proc(void *context, uint32_t message, uint32_t code, intptr_t lParam) {
        if (message != KKM_LINK_NOTIFY) return 0;
        auto *self = static_cast<Host *>(context);
        auto *block = reinterpret_cast<uint8_t *>(lParam);
        switch (code) {
            case NotifyProgress:
                self->phase = static_cast<int>(KKM_PROGRESS_PHASE(lParam));
                return 1;
            case NotifyBaseItem:
                ++self->baseItems;
                return 1;
            case NotifyGoodsQuery:
                std::memset(block, 0, KKM_GT_SIZE);
                std::snprintf(reinterpret_cast<char *>(block), KKM_BARCODE_SIZE + 1,
                              "4600000000007");
                return 1;
            default:
                return 1;
        }
    }
};

// The register on a pty, optionally behind ser2net, with the link started on it.
struct Line {
    std::unique_ptr<kvsim::Register> reg;
    std::unique_ptr<nettest::Ser2net> server;
    Host host;

    bool Start(bool network, bool pace) {
        kvsim::Options options;
        options.numbers = {kReg};
        options.pace = pace;
        options.paceFromPc = pace;  // paced, a real line: both ways
        reg = std::make_unique<kvsim::Register>(options);
        std::string error;
        if (!reg->Start(&error)) {
            std::fprintf(stderr, "register: %s\n", error.c_str());
            return false;
        }
        std::string device = reg->DevicePath();
        if (network) {
            server = std::make_unique<nettest::Ser2net>(reg->SlavePath(), false);
            if (!server->Start(&error)) {
                std::fprintf(stderr, "ser2net: %s\n", error.c_str());
                return false;
            }
            device = server->Name();
        }
        setenv("KKM_COM9", device.c_str(), 1);
        if (STARTKVANTOR(kPort, host.window) != 1 || ADDMACHINENUMBER(kReg) != 1) {
            std::fprintf(stderr, "the link did not start on %s\n", device.c_str());
            return false;
        }
        return PumpUntil(
            [&] { return reg->CountFrames(kvsim::Direction::FromPc, kkm::kPoll) >= 2; }, 5s);
    }
    ~Line() {
        WEP(0);
        server.reset();
        if (reg) reg->Stop();
    }
};

kvsim::Base WholeBase() {
    kvsim::Base base = kvsim::EmptyBase();
    for (int n = 0; n < kItems; ++n) {
        char name[32], barcode[16];
        std::snprintf(name, sizeof name, "\xD2\xEE\xE2\xE0\xF0 %d", n);  // "Товар N"
        std::snprintf(barcode, sizeof barcode, "46%011d", n);
        base[static_cast<size_t>(n)] = kvsim::Item::Make(
            name, barcode, 100u * n + 99, 1000u + n, n % 2 == 1, uint8_t(n % 10), uint8_t(n % 16));
    }
    return base;
}

// Seconds for a whole receive; negative when it was not whole.
double ReceiveSeconds(bool network) {
    Line line;
    if (!line.Start(network, true)) return -1;
    line.reg->SetBase(kReg, WholeBase());
    line.reg->SetStreamItems(kvsim::StreamItems::All);
    const auto t0 = Clock::now();
    RECEIVEBASEMODE();
    const bool ended = PumpUntil([&] { return line.host.phase == KKM_PHASE_IDLE; }, 300s);
    const double took = Seconds(Clock::now() - t0);
    std::printf("%s: %s after %.3f s, %zu items\n", network ? "ser2net" : "pty",
                ended ? "ended" : "NOT ended", took, line.host.baseItems);
    return ended && line.host.baseItems == static_cast<size_t>(kItems) ? took : -1;
}

int Receive() {
    const double local = ReceiveSeconds(false);
    const double network = ReceiveSeconds(true);
    const bool ok = local > 0 && network > 0;
    const double ratio = ok ? network / local : 0;
    Row("kkmlink: whole base received through ser2net (raw TCP) over the same on a pty", "≤ 1.05",
        ok ? Format("%.2f s / %.2f s = %.3f", network, local, ratio) : "-",
        ok ? RatioVerdict(ratio, 1.05) : "FAILED: base incomplete");
    return 0;
}

// The median round trip of a goods query on the line, in ms; negative when none came back.
double QueryMs(bool network, int samples) {
    Line line;
    if (!line.Start(network, false)) return -1;
    std::vector<double> trips;
    for (int i = 0; i < samples; ++i) {
        line.reg->ClearRecord();
        line.reg->Queue(kReg, kvsim::Answer::GoodsQuery(7));
        if (!PumpUntil(
                [&] { return line.reg->CountFrames(kvsim::Direction::FromPc, kkm::kGoodsReply); },
                5s))
            continue;
        const auto frames = line.reg->Frames();
        Clock::time_point asked{}, answered{};
        for (const kvsim::FrameRecord &f : frames) {
            if (f.direction == kvsim::Direction::ToPc && f.command == kkm::kGoodsQuery)
                asked = f.time;
            if (f.direction == kvsim::Direction::FromPc && f.command == kkm::kGoodsReply)
                answered = f.time;
        }
        if (asked != Clock::time_point{} && answered > asked)
            trips.push_back(1000 * Seconds(answered - asked));
    }
    if (trips.empty()) return -1;
    std::sort(trips.begin(), trips.end());
    const double median = trips[trips.size() / 2];
    std::printf("%s: %zu queries, median %.1f ms, worst %.1f ms\n", network ? "ser2net" : "pty",
                trips.size(), median, trips.back());
    return median;
}

int Query(const Args &args) {
    const int samples = static_cast<int>(args.Number("--samples", 40));
    const double local = QueryMs(false, samples);
    const double network = QueryMs(true, samples);
    const bool ok = local > 0 && network > 0;
    Row("kkmlink: online query round trip through ser2net (raw TCP) against a pty, median",
        "within one tick (50 ms) of the pty's",
        ok ? Format("%.1f ms / %.1f ms", network, local) : "-",
        !ok                          ? "FAILED: no answer"
        : network - local <= kTickMs ? "ok"
                                     : "MISSED");
    return 0;
}

// Three registers' numbers on one line: one pty, or three registers behind three ser2net ports
// named as a list.
struct ThreeLine {
    static constexpr uint32_t kNumbers[3] = {4301, 4302, 4303};
    std::vector<std::unique_ptr<kvsim::Register>> regs;
    std::vector<std::unique_ptr<nettest::Ser2net>> servers;
    Host host;

    bool Start(bool asList) {
        std::string device, error;
        for (int i = 0; i < (asList ? 3 : 1); ++i) {
            kvsim::Options options;
            if (asList)
                options.numbers = {kNumbers[i]};
            else
                options.numbers = {kNumbers[0], kNumbers[1], kNumbers[2]};
            options.pace = true;
            options.paceFromPc = true;
            auto reg = std::make_unique<kvsim::Register>(options);
            if (!reg->Start(&error)) {
                std::fprintf(stderr, "register: %s\n", error.c_str());
                return false;
            }
            if (asList) {
                auto server = std::make_unique<nettest::Ser2net>(reg->SlavePath(), false);
                if (!server->Start(&error)) {
                    std::fprintf(stderr, "ser2net: %s\n", error.c_str());
                    return false;
                }
                device += server->Name() + " ";
                servers.push_back(std::move(server));
            } else {
                device = reg->DevicePath();
            }
            regs.push_back(std::move(reg));
        }
        setenv("KKM_COM9", device.c_str(), 1);
        if (STARTKVANTOR(kPort, host.window) != 1) {
            std::fprintf(stderr, "the link did not start on %s\n", device.c_str());
            return false;
        }
        for (const uint32_t n : kNumbers) ADDMACHINENUMBER(n);
        return PumpUntil(
            [&] { return regs.back()->CountFrames(kvsim::Direction::FromPc, kkm::kPoll) >= 6; },
            10s);
    }
    kvsim::Register &Of(int i) { return *regs[regs.size() == 1 ? 0 : size_t(i)]; }
    ~ThreeLine() {
        WEP(0);
        servers.clear();
        for (auto &reg : regs) reg->Stop();
        unsetenv("KKM_COM9");
    }
};

// Seconds for ten items sent to each of the three in turn; negative when one was not loaded.
double ThreeItemsSeconds(bool asList) {
    ThreeLine line;
    if (!line.Start(asList)) return -1;
    const uint16_t items[] = {3, 17, 99, 250, 251, 400, 512, 777, 900, 1000};
    const auto t0 = Clock::now();
    for (int16_t slot = 0; slot < 3; ++slot) {
        line.host.phase = -1;
        SENDITEMSTO(slot, items, 10);
        if (!PumpUntil([&] { return line.host.phase == KKM_PHASE_IDLE; }, 60s)) return -1;
    }
    const double took = Seconds(Clock::now() - t0);
    for (int i = 0; i < 3; ++i) {
        size_t loaded = 0;
        for (const kvsim::Item &item : line.Of(i).GetBase(ThreeLine::kNumbers[i]))
            loaded += item.nameLoaded;
        if (loaded != 10) return -1;
    }
    std::printf("%s: 10 items to each of three in %.3f s\n", asList ? "list" : "pty", took);
    return took;
}

// The median round trip of a goods query from the third register, in ms; negative when none.
double ThreeQueryMs(bool asList, int samples) {
    ThreeLine line;
    if (!line.Start(asList)) return -1;
    kvsim::Register &reg = line.Of(2);
    std::vector<double> trips;
    for (int i = 0; i < samples; ++i) {
        reg.ClearRecord();
        reg.Queue(ThreeLine::kNumbers[2], kvsim::Answer::GoodsQuery(7));
        if (!PumpUntil([&] { return reg.CountFrames(kvsim::Direction::FromPc, kkm::kGoodsReply); },
                       5s))
            continue;
        Clock::time_point asked{}, answered{};
        for (const kvsim::FrameRecord &f : reg.Frames()) {
            if (f.direction == kvsim::Direction::ToPc && f.command == kkm::kGoodsQuery)
                asked = f.time;
            if (f.direction == kvsim::Direction::FromPc && f.command == kkm::kGoodsReply)
                answered = f.time;
        }
        if (asked != Clock::time_point{} && answered > asked)
            trips.push_back(1000 * Seconds(answered - asked));
    }
    if (trips.empty()) return -1;
    std::sort(trips.begin(), trips.end());
    std::printf("%s: %zu queries, median %.1f ms, worst %.1f ms\n", asList ? "list" : "pty",
                trips.size(), trips[trips.size() / 2], trips.back());
    return trips[trips.size() / 2];
}

int ListLine(const Args &args) {
    const double pty = ThreeItemsSeconds(false);
    const double list = ThreeItemsSeconds(true);
    const bool ok = pty > 0 && list > 0;
    Row("kkmlink: 10 changed items to each of three registers, three ser2net ports as one line / "
        "one pty",
        "≤ 1.05", ok ? Format("%.2f s / %.2f s = %.3f", list, pty, list / pty) : "-",
        ok ? RatioVerdict(list / pty, 1.05) : "FAILED: items missing");
    const int samples = static_cast<int>(args.Number("--samples", 20));
    const double qPty = ThreeQueryMs(false, samples);
    const double qList = ThreeQueryMs(true, samples);
    const bool qOk = qPty > 0 && qList > 0;
    Row("kkmlink: online query round trip from the third of three registers, as one line of three "
        "ser2net ports against one pty, median",
        "within one tick (50 ms) of the pty's",
        qOk ? Format("%.1f ms / %.1f ms", qList, qPty) : "-",
        !qOk                      ? "FAILED: no answer"
        : qList - qPty <= kTickMs ? "ok"
                                  : "MISSED");
    return 0;
}

int Reconnect() {
    Line line;
    if (!line.Start(true, false)) return 1;
    line.server->Stop();
    PumpFor(300ms);  // the link finds the connection gone and waits for its first retry
    const auto stopped = Clock::now();
    std::string error;
    if (!line.server->Restart(&error)) {
        std::fprintf(stderr, "ser2net: %s\n", error.c_str());
        return 1;
    }
    const auto back = Clock::now();
    line.reg->ClearRecord();
    const bool polled = PumpUntil(
        [&] { return line.reg->CountFrames(kvsim::Direction::FromPc, kkm::kPoll) >= 1; }, 60s);
    const double ms = 1000 * Seconds(Clock::now() - back);
    std::printf("ser2net down %.0f ms; first poll %.0f ms after it was back\n",
                1000 * Seconds(back - stopped), ms);
    Row("kkmlink: ser2net back to the first poll the register sees",
        "≤ 1 s (first reconnect delay) + 50 ms (one tick)", polled ? Format("%.0f ms", ms) : "-",
        !polled                         ? "FAILED: no poll"
        : ms <= kFirstRetryMs + kTickMs ? "ok"
                                        : "MISSED");
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const Args args(argc, argv);
    if (!nettest::Ser2net::Installed()) {
        std::fprintf(stderr, "ser2net is not installed\n");
        return 1;
    }
    const std::string what = args.Positional(0);
    if (what == "receive") return Receive();
    if (what == "query") return Query(args);
    if (what == "reconnect") return Reconnect();
    if (what == "list") return ListLine(args);
    std::fprintf(
        stderr,
        "usage: network_bench receive | query [--samples N] | reconnect | list [--samples N]\n");
    return 2;
}
