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
//   network_bench fast-send [--telnet]
//                           the whole base with the fast send (FAST_SEND=1), the line paced both
//                           ways, through ser2net over the same on the pty: goal ≤ 1.05
//   network_bench fast-items [--telnet]
//                           ten changed items (SENDITEMSTO) the same way: goal ≤ 1.10
//   network_bench fast-answer [--telnet] [--samples N]
//                           online GoodsQuery frames with fast answers (FAST_ANSWER=1), the query
//                           whole at the PC to the reply's first byte, p95; beside it ser2net's
//                           own relay time (a byte from its serial side to a client that sends
//                           it straight back, and back again); goal: p95 ≤ 5 ms beyond that
//                           relay time's p95
// --telnet takes rfc2217:// (ser2net's telnet accepter) in place of raw TCP. ser2net runs as
// docs/operator.md advises a device server to be set: one connection (kickolduser) and no
// packing delay (chardelay: false); --packing-delay US bounds it at US microseconds instead, and
// --ser2net-defaults leaves ser2net's own. Every mode takes these.
//
// Prints what it measures and one "ROW" line per figure for scripts/bench.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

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

// ser2net's options beyond the helper's own, from --packing-delay.
std::vector<std::string> g_ser2net;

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

    bool Start(bool network, bool pace, bool telnet = false) {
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
            server = std::make_unique<nettest::Ser2net>(reg->SlavePath(), telnet, g_ser2net);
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

const char *Through(bool telnet) {
    return telnet ? "ser2net (rfc2217)" : "ser2net (raw TCP)";
}

// The link's settings are read when it starts.
void SetFast(const char *key, bool on) {
    if (on) {
        setenv(key, "1", 1);
    } else {
        unsetenv(key);
    }
}

// Seconds for the fast send of `items` (all of them when null), the line paced both ways; negative
// when the register did not take them all.
double FastSendSeconds(bool network, bool telnet, const uint16_t *items, int count) {
    SetFast("KKM_FAST_SEND", true);
    Line line;
    const bool started = line.Start(network, true, telnet);
    SetFast("KKM_FAST_SEND", false);
    if (!started) return -1;
    const auto t0 = Clock::now();
    if (items == nullptr) {
        SENDBASEMODE();
    } else {
        SENDITEMSTO(0, items, static_cast<int16_t>(count));
    }
    const bool ended = PumpUntil([&] { return line.host.phase == KKM_PHASE_IDLE; }, 600s);
    const double took = Seconds(Clock::now() - t0);
    size_t loaded = 0;
    for (const kvsim::Item &item : line.reg->GetBase(kReg))
        loaded += item.goodsLoaded && item.nameLoaded;
    std::printf("%s: %s after %.3f s, the register holds %zu items\n",
                network ? Through(telnet) : "pty", ended ? "ended" : "NOT ended", took, loaded);
    std::fflush(stdout);
    const size_t want = items == nullptr ? static_cast<size_t>(kItems) : static_cast<size_t>(count);
    return ended && loaded == want ? took : -1;
}

int FastSend(const Args &args, bool whole) {
    const bool telnet = args.Has("--telnet");
    const uint16_t chosen[] = {3, 17, 99, 250, 251, 400, 512, 777, 900, 1000};
    const uint16_t *items = whole ? nullptr : chosen;
    const int count = whole ? kItems : 10;
    const double local = FastSendSeconds(false, false, items, count);
    const double network = FastSendSeconds(true, telnet, items, count);
    const bool ok = local > 0 && network > 0;
    const double ratio = ok ? network / local : 0;
    const double limit = whole ? 1.05 : 1.10;
    Row(Format("kkmlink: %s sent fast (FAST_SEND=1) through %s over the same on a pty",
               whole ? "whole base" : "10 changed items", Through(telnet)),
        Format("≤ %.2f", limit),
        ok ? Format(whole ? "%.2f s / %.2f s = %.3f" : "%.3f s / %.3f s = %.3f", network, local,
                    ratio)
           : "-",
        ok ? RatioVerdict(ratio, limit) : "FAILED: items missing");
    return 0;
}

double Percentile95(std::vector<double> v) {
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[(v.size() * 95 + 99) / 100 - 1];
}

// Fast answers, one query at a time at moments out of step with the tick: the query whole at the
// PC to the reply's first byte, in ms.
std::vector<double> FastAnswerMs(bool network, bool telnet, int samples) {
    std::vector<double> out;
    SetFast("KKM_FAST_ANSWER", true);
    Line line;
    const bool started = line.Start(network, true, telnet);
    SetFast("KKM_FAST_ANSWER", false);
    if (!started) return out;
    kvsim::Register &reg = *line.reg;
    for (int i = 0; i < samples; ++i) {
        const double ms = QueryReplyMs(reg, kReg, static_cast<uint32_t>(i), i);
        if (ms >= 0) out.push_back(ms);
    }
    return out;
}

// ser2net's own relay, both ways: a byte written to its serial side (a pty of this process) goes
// to a TCP client that sends it straight back, and is read on the serial side again; in ms.
std::vector<double> RelayMs(bool telnet, int samples) {
    std::vector<double> out;
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return out;
    const std::string slave = ptsname(master);
    termios t{};
    tcgetattr(master, &t);
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
    nettest::Ser2net server(slave, telnet, g_ser2net);
    std::string error;
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = server.Start(&error);
    if (up) {
        a.sin_port = htons(static_cast<uint16_t>(
            std::strtoul(server.Name().substr(server.Name().rfind(':') + 1).c_str(), nullptr, 10)));
        up = connect(client, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        const int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (!up) std::fprintf(stderr, "relay: %s\n", error.c_str());
    // The telnet accepter opens with its negotiation: let it arrive and drop it.
    const auto drain = [](int fd, int ms) {
        unsigned char buffer[512];
        pollfd p{fd, POLLIN, 0};
        while (poll(&p, 1, ms) > 0 && read(fd, buffer, sizeof buffer) > 0) {
        }
    };
    if (up) drain(client, 300);
    for (int i = 0; up && i < samples; ++i) {
        const unsigned char byte = static_cast<unsigned char>('A' + i % 26);
        const auto t0 = Clock::now();
        if (write(master, &byte, 1) != 1) break;
        bool back = false;
        pollfd pc{client, POLLIN, 0};
        while (!back && poll(&pc, 1, 1000) > 0) {
            unsigned char buffer[64];
            const ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0) break;
            // A telnet accepter may add its own bytes: only the payload goes back.
            for (ssize_t k = 0; k < got; ++k) back = back || buffer[k] == byte;
        }
        if (!back || write(client, &byte, 1) != 1) break;
        pollfd pm{master, POLLIN, 0};
        unsigned char echoed = 0;
        if (poll(&pm, 1, 1000) <= 0 || read(master, &echoed, 1) != 1 || echoed != byte) break;
        out.push_back(1000 * Seconds(Clock::now() - t0));
        PumpFor(std::chrono::milliseconds(7 + (i * 13) % 50));
        drain(client, 0);
    }
    if (client >= 0) close(client);
    server.Stop();
    close(master);
    return out;
}

int FastAnswer(const Args &args) {
    const bool telnet = args.Has("--telnet");
    const int samples = static_cast<int>(args.Number("--samples", 100));
    const std::vector<double> local = FastAnswerMs(false, false, samples);
    const std::vector<double> network = FastAnswerMs(true, telnet, samples);
    const std::vector<double> relay = RelayMs(telnet, samples);
    const double pLocal = Percentile95(local), pNet = Percentile95(network),
                 pRelay = Percentile95(relay);
    std::printf(
        "pty: %zu answered, p95 %.2f ms; %s: %zu answered, p95 %.2f ms; relay p95 %.2f ms"
        " (%zu samples)\n",
        local.size(), pLocal, Through(telnet), network.size(), pNet, pRelay, relay.size());
    const bool ok = network.size() == static_cast<size_t>(samples) && !relay.empty();
    Row(Format("kkmlink: fast answer (FAST_ANSWER=1) through %s, query at the PC to the reply's "
               "first byte, p95",
               Through(telnet)),
        "≤ 5 ms beyond ser2net's own relay time (p95)",
        ok ? Format("%.2f ms; relay %.2f ms; beyond it %.2f ms (pty %.2f ms)", pNet, pRelay,
                    pNet - pRelay, pLocal)
           : Format("%zu of %d answered", network.size(), samples),
        !ok                    ? "FAILED: answers missing"
        : pNet - pRelay <= 5.0 ? "ok"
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
    // ser2net's packing delay: none (chardelay: false), at most --packing-delay US, or with
    // --ser2net-defaults its own (up to 20 ms at 19200 baud).
    const double packing = args.Number("--packing-delay", 0);
    g_ser2net.clear();
    if (packing > 0) {
        // Its lower bound (1 ms by default) may not pass the upper one.
        g_ser2net.push_back(Format("chardelay-min: %.0f", std::min(packing, 1000.0)));
        g_ser2net.push_back(Format("chardelay-max: %.0f", packing));
    } else if (!args.Has("--ser2net-defaults")) {
        g_ser2net.push_back("chardelay: false");
    }
    if (what == "receive") return Receive();
    if (what == "query") return Query(args);
    if (what == "reconnect") return Reconnect();
    if (what == "fast-send") return FastSend(args, true);
    if (what == "fast-items") return FastSend(args, false);
    if (what == "fast-answer") return FastAnswer(args);
    if (what == "list") return ListLine(args);
    std::fprintf(stderr,
                 "usage: network_bench receive | query [--samples N] | reconnect | fast-send "
                 "[--telnet] | fast-items [--telnet] | fast-answer [--telnet] [--samples N] | "
                 "list [--samples N]\n");
    return 2;
}
