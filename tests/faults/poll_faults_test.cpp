// The channel driver against the substitute register while the line misbehaves and the host
// does what hosts do: noise and corrupted answers while polling, Done while requests pour in, a
// host window that goes away while the poll thread runs. The tests assert what reaches the
// register and the host, in order; time-outs are generous and never a measure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver_testing.h"
#include "host_loop.h"
#include "kkm_protocol.h"
#include "kkmpoll.h"
#include "kvantor_sim.h"

namespace {

using namespace std::chrono_literals;
using channeltest::HostLoop;
using channeltest::Notice;
using kvsim::Answer;
using kvsim::Direction;
using kvsim::FrameRecord;
namespace hooks = kkmpoll::testing;

constexpr int32_t kPort = 9;
constexpr uint32_t kMessage = 0x0455;
const std::vector<uint32_t> kChannels = {100, 200, 300};
constexpr double kBarcodeBase = 4600000000000.0;

bool Eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

uint32_t Be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// The host's catalogue: every code below 1000 is known.
int32_t Lookup(ItemBlock &b) {
    if (b.byBarcode) {
        const double code = b.barcode - kBarcodeBase;
        if (code < 0 || code >= 1000) return 1;
        b.code = static_cast<int32_t>(code);
        return 0;
    }
    if (b.code < 0 || b.code >= 1000) return 1;
    b.barcode = kBarcodeBase + b.code;
    b.price = b.code + 0.25;
    b.quantity = 2;
    b.section = static_cast<uint8_t>(b.code % 16);
    std::snprintf(b.name, sizeof b.name, "Item %d", static_cast<int>(b.code));
    return 0;
}

// What the register asks, numbered so that each answer on the line names its request.
Answer Request(int kind, uint16_t n) {
    switch (kind % 5) {
        case 0:
            return Answer::ShortReport(3, n);
        case 1:
            return Answer::GoodsQuery(n);
        case 2:
            return Answer::ItemReport(0x10, 1, n, 100, 1000);
        case 3:
            return Answer::NameQuery(n);
        default: {
            char text[16];
            std::snprintf(text, sizeof text, "%013.0f", kBarcodeBase + n);
            return Answer::BarcodeQuery(text);
        }
    }
}

// The number a request carries, as the register sent it.
uint32_t RequestNumber(const FrameRecord &f) {
    switch (f.command) {
        case 103:
            return uint32_t(f.bytes[8]) << 8 | f.bytes[9];
        case 100:
        case 101:
            return Be32(f.bytes.data() + 7);
        case 102:
            return Be32(f.bytes.data() + 11);
        case 104:
            return static_cast<uint32_t>(
                std::atof(std::string(f.bytes.begin() + 7, f.bytes.begin() + 20).c_str()) -
                kBarcodeBase);
        default:
            return 0xFFFFFFFFu;
    }
}

// Checks every frame the driver sent after a Poll: it goes to the channel polled, answers the
// last good frame the register sent, and says what the host's catalogue says. Returns the number
// of acknowledgements. `acrossPolls`: a request may be answered after a later Poll (one that
// came after its read, taken by the next), as long as it is the last the register sent.
size_t ExpectRepliesMatch(const std::vector<FrameRecord> &frames, bool acrossPolls = false) {
    uint32_t polled = 0;
    const FrameRecord *request = nullptr;
    size_t acks = 0;
    for (const FrameRecord &f : frames) {
        if (f.direction == Direction::ToPc) {
            if (!f.noise) request = &f;
            continue;
        }
        if (f.command == 1) {
            polled = f.machine;
            if (!acrossPolls) request = nullptr;
            continue;
        }
        EXPECT_EQ(f.machine, polled) << kvsim::Describe(f);
        if (request == nullptr) {
            ADD_FAILURE() << "a reply without a request: " << kvsim::Describe(f);
            continue;
        }
        EXPECT_TRUE(request->checksumOk)
            << "a corrupted request was answered: " << kvsim::Describe(*request);
        const uint32_t n = RequestNumber(*request);
        switch (request->command) {
            case 102:
            case 103:
                EXPECT_EQ(f.command, 165) << kvsim::Describe(f);
                ++acks;
                break;
            case 100: {
                if (f.command != 2) {
                    ADD_FAILURE() << "wrong reply: " << kvsim::Describe(f);
                    break;
                }
                char text[16];
                std::snprintf(text, sizeof text, "%013.0f", kBarcodeBase + n);
                EXPECT_EQ(std::string(f.bytes.begin() + 7, f.bytes.begin() + 20), text);
                EXPECT_EQ(Be32(f.bytes.data() + 20), n * 100 + 25);
                EXPECT_EQ(f.bytes[30], n % 16);
                break;
            }
            case 101: {
                if (f.command != 3) {
                    ADD_FAILURE() << "wrong reply: " << kvsim::Describe(f);
                    break;
                }
                EXPECT_EQ(std::string(reinterpret_cast<const char *>(f.bytes.data() + 7)),
                          "Item " + std::to_string(n));
                break;
            }
            case 104:
                if (f.command != 4) {
                    ADD_FAILURE() << "wrong reply: " << kvsim::Describe(f);
                    break;
                }
                EXPECT_EQ(Be32(f.bytes.data() + 7), n);
                break;
            default:
                ADD_FAILURE() << "a reply to " << kvsim::Describe(*request) << ": "
                              << kvsim::Describe(f);
        }
        request = nullptr;
    }
    return acks;
}

// The numbers of the reports the host was told of, per register, in order.
std::map<uint32_t, std::vector<uint32_t>> ReportsByChannel(const std::vector<Notice> &notices) {
    std::map<uint32_t, std::vector<uint32_t>> out;
    for (const Notice &n : notices) {
        if (n.code == ChannelShortReport) {
            out[n.Short().machineNumber].push_back(n.Short().value);
        } else if (n.code == ChannelReport10) {
            out[n.Item().machineNumber].push_back(static_cast<uint32_t>(n.Item().code));
        }
    }
    return out;
}

size_t ReportCount(const std::vector<Notice> &notices) {
    size_t n = 0;
    for (const Notice &x : notices) n += x.code == ChannelShortReport || x.code == ChannelReport10;
    return n;
}

// What Done gave when the host's own loop called it, and what the host had seen by then.
struct DoneResult {
    int32_t result = -1;
    size_t notices = 0;
    bool threadAlive = true;
    bool portHeld = true;
};

class PollFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        Done();
        char dir[] = "/tmp/faults_poll_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
        kvsim::Options options;
        options.numbers = kChannels;
        options.linkPath = folder + "/ttyKVANTOR";  // a fixed name, kept on the register's pty
        sim = std::make_unique<kvsim::Register>(options);
        std::string error;
        if (!sim->Start(&error)) GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
        ::setenv(("KKM_COM" + std::to_string(kPort)).c_str(), sim->DevicePath().c_str(), 1);
        host = std::make_unique<HostLoop>();
        host->SetHandler([](uint32_t code, void *block) -> int32_t {
            return code == ChannelLookup ? Lookup(*static_cast<ItemBlock *>(block)) : 0;
        });
        ASSERT_EQ(InitOnHost(), 1);
    }
    void TearDown() override {
        if (host) host->Call([] { Done(); });
        Done();
        host.reset();
        if (sim) sim->Stop();
        if (!folder.empty()) {
            unlink((folder + "/ttyKVANTOR").c_str());
            rmdir(folder.c_str());
        }
    }
    int32_t InitOnHost() {
        int32_t r = -1;
        const KkmWindow w = host->Window();
        host->Call([&] { r = Init(w, kMessage); });
        return r;
    }
    int32_t StartPolling() {
        for (uint32_t c : kChannels) OpenChannel(static_cast<int32_t>(c), 0);
        int32_t r = -1;
        host->Call([&] { r = InitPort(kPort); });
        return r;
    }
    int32_t DoneOnHost() {
        int32_t r = -1;
        host->Call([&] { r = Done(); });
        return r;
    }
    // Done from the host's thread as a host's own event calls it: from a timer of its loop, not
    // from inside a message another thread sent.
    DoneResult DoneFromHostTimer() {
        struct Call {
            HostLoop *host = nullptr;
            uint32_t timer = 0;
            DoneResult out;
            std::atomic<bool> done{false};
        } call;
        call.host = host.get();
        host->Call([&] {
            call.timer = kkm_set_timer(
                1,
                [](void *context, uint32_t) {
                    auto *c = static_cast<Call *>(context);
                    kkm_kill_timer(c->timer);
                    if (c->done.load()) return;
                    c->out.result = Done();
                    c->out.notices = c->host->Notices().size();
                    c->out.threadAlive = hooks::ThreadAlive();
                    c->out.portHeld = hooks::PortHeld();
                    c->done.store(true);
                },
                &call);
        });
        EXPECT_TRUE(Eventually([&] { return call.done.load(); }));
        host->Call([] {});  // the timer's call has returned
        return call.out;
    }
    // Done on the host's thread inside a message that another thread (this one) sent, once the
    // poll thread has a notification on its way to the busy host.
    DoneResult DoneInHostMessage() {
        DoneResult out;
        bool inFlight = false;
        host->Call([&] {
            inFlight = Eventually([] { return hooks::NotificationInFlight(); });
            out.result = Done();
            out.notices = host->Notices().size();
            out.threadAlive = hooks::ThreadAlive();
            out.portHeld = hooks::PortHeld();
        });
        EXPECT_TRUE(inFlight) << "no notification came while the host was busy";
        return out;
    }
    // Stops polling again and again while requests pour in, with `stop`, then serves the rest:
    // no request is lost or served twice, and nothing reaches the host after a stop returned.
    void StopDuringHeavyTraffic(const std::function<DoneResult()> &stop);
    // Queues `count` requests on every channel, numbered from `first`.
    void QueueRequests(uint16_t first, int count) {
        for (int i = 0; i < count; ++i) {
            for (uint32_t c : kChannels) {
                sim->Queue(c, Request(i, static_cast<uint16_t>(first + i)));
            }
        }
    }
    bool AllServed() {
        return Eventually(
                   [&] {
                       for (uint32_t c : kChannels)
                           if (sim->Pending(c) != 0) return false;
                       return true;
                   },
                   60s) &&
               [&] {  // and one more pass, so that the last answers have been dealt with
                   const size_t polls = sim->CountFrames(Direction::FromPc, 1);
                   return sim->WaitForFrames(Direction::FromPc, 1, polls + kChannels.size() + 1,
                                             30s);
               }();
    }

    // The lookups and the line's states the host was told of, in order: "lookup 5", "gone".
    std::vector<std::string> LookupsAndLine() const {
        std::vector<std::string> out;
        for (const Notice &n : host->Notices()) {
            if (n.code == ChannelLookup) out.push_back("lookup " + std::to_string(n.Item().code));
            if (n.code == ChannelLineState)
                out.push_back(n.Line().state == ChannelLineGone ? "gone" : "back");
        }
        return out;
    }
    bool Told(const std::string &what, size_t count = 1) const {
        return Eventually([&] {
            const auto told = LookupsAndLine();
            return static_cast<size_t>(std::count(told.begin(), told.end(), what)) >= count;
        });
    }
    // The register vanishes and is away for `away`, then comes back under the same name and asks
    // for item 9 on channel 200; `meanwhile` runs once it is back.
    void VanishAndComeBack(std::chrono::milliseconds away, const std::function<void()> &meanwhile) {
        sim->Queue(100, Answer::GoodsQuery(5));
        ASSERT_EQ(StartPolling(), 1);
        ASSERT_TRUE(Told("lookup 5"));
        ASSERT_TRUE(sim->Vanish());
        ASSERT_TRUE(Told("gone"));
        std::this_thread::sleep_for(away);
        ASSERT_TRUE(sim->Reappear());
        sim->ClearRecord();
        sim->Queue(200, Answer::GoodsQuery(9));
        meanwhile();
        ASSERT_TRUE(Told("lookup 9"));
        ExpectRepliesMatch(sim->Frames());
        const size_t polls = sim->CountFrames(Direction::FromPc, 1);
        EXPECT_TRUE(sim->WaitForFrames(Direction::FromPc, 1, polls + 2 * kChannels.size(), 30s))
            << "polling goes on";
    }

    std::string folder;
    std::unique_ptr<kvsim::Register> sim;
    std::unique_ptr<HostLoop> host;
};

// ---- A bad line
// ------------------------------------------------------------------------------------

TEST_F(PollFaults, NoiseAndCorruptAnswersAreNeverServedAndPollingGoesOn) {
    kvsim::Faults faults;
    faults.noiseInterval = 70ms;
    faults.noiseBurst = 3;
    faults.corruptNext = 6;
    sim->SetFaults(faults);
    QueueRequests(0, 25);
    ASSERT_EQ(StartPolling(), 1);
    ASSERT_TRUE(AllServed());
    sim->SetFaults(kvsim::Faults{});
    ASSERT_EQ(DoneOnHost(), 1);

    const std::vector<FrameRecord> frames = sim->Frames();
    const size_t acks = ExpectRepliesMatch(frames);
    EXPECT_GT(
        std::count_if(frames.begin(), frames.end(), [](const FrameRecord &f) { return f.noise; }),
        0)
        << "no noise was sent";
    // Every acknowledged report reached the host once, in the order the register sent them.
    const std::vector<Notice> notices = host->Notices();
    EXPECT_EQ(ReportCount(notices), acks);
    for (const auto &[channel, numbers] : ReportsByChannel(notices)) {
        for (size_t i = 1; i < numbers.size(); ++i)
            EXPECT_LT(numbers[i - 1], numbers[i]) << channel;
    }
    // The polls kept the channels' order throughout.
    size_t k = 0;
    for (const FrameRecord &f : frames) {
        if (f.direction != Direction::FromPc || f.command != 1) continue;
        EXPECT_EQ(f.machine, kChannels[k % kChannels.size()]) << "poll " << k;
        ++k;
    }

    // On a quiet line every request is served.
    sim->ClearRecord();
    host->Clear();
    QueueRequests(500, 10);
    ASSERT_EQ(StartPolling(), 1);
    ASSERT_TRUE(AllServed());
    ASSERT_EQ(DoneOnHost(), 1);
    EXPECT_EQ(ExpectRepliesMatch(sim->Frames()), 4u * kChannels.size());
    const std::vector<Notice> quiet = host->Notices();
    EXPECT_EQ(quiet.size(), 10u * kChannels.size());
    for (const auto &[channel, numbers] : ReportsByChannel(quiet)) {
        EXPECT_EQ(numbers, (std::vector<uint32_t>{500, 502, 505, 507})) << channel;
    }
}

// ---- Answers that reach the PC late or in pieces
// ---------------------------------------------------------

// One channel polled; its register asks `count` requests, one at a time as a cashier does (the
// next once the answer to the one before has come, or a time-out has passed), on a line paced
// both ways. Returns how many were answered.
size_t AskOneByOne(kvsim::Register &sim, size_t count) {
    size_t answered = 0;
    for (size_t i = 0; i < count; ++i) {
        auto replies = [&] {
            size_t n = 0;
            for (const FrameRecord &f : sim.Frames())
                n += f.direction == Direction::FromPc && f.command != kkm::kPoll;
            return n;
        };
        const size_t before = replies();
        sim.Queue(kChannels[0], Request(static_cast<int>(i), static_cast<uint16_t>(i)));
        answered += Eventually([&] { return replies() > before; }, 3s) ? 1 : 0;
        sim.ClearQueue(kChannels[0]);  // one not taken is not asked again
    }
    return answered;
}

// A device server that delays each answer by about 55 ms, so that it is still arriving when the
// driver's read ends, and one whose delay spreads over 0 to 80 ms: every request is served, and
// every reply is right.
TEST_F(PollFaults, RequestsDelayedPastTheEndOfTheReadAreAllServed) {
    sim->SetPace(true);
    sim->SetPaceFromPc(true);
    struct Case {
        const char *name;
        std::chrono::milliseconds low, high;
    };
    const Case cases[] = {{"55 ms late", 55ms, 55ms}, {"0 to 80 ms late", 0ms, 80ms}};
    OpenChannel(static_cast<int32_t>(kChannels[0]), 0);
    int32_t started = -1;
    host->Call([&] { started = InitPort(kPort); });
    ASSERT_EQ(started, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kvsim::Faults faults;
        faults.answerDelayMin = c.low;
        faults.answerDelayMax = c.high;
        sim->SetFaults(faults);
        sim->ClearRecord();
        EXPECT_EQ(AskOneByOne(*sim, 20), 20u);
        ExpectRepliesMatch(sim->Frames(), true);
    }
    ASSERT_EQ(DoneOnHost(), 1);
}

// ---- Done
// ---------------------------------------------------------------------------------------------

void PollFaults::StopDuringHeavyTraffic(const std::function<DoneResult()> &stop) {
    constexpr int kRequests = 30;
    QueueRequests(0, kRequests);
    for (int cycle = 0; cycle < 8; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        const size_t before = host->Notices().size();
        ASSERT_EQ(StartPolling(), 1);
        // Done from the host's thread once requests are flowing, while more are on their way.
        ASSERT_TRUE(host->WaitForNotices(before + 2 + static_cast<size_t>(cycle % 3), 30s));
        const DoneResult stopped = stop();
        const size_t atReturn = stopped.notices;
        EXPECT_EQ(stopped.result, 1);
        EXPECT_FALSE(stopped.threadAlive);
        EXPECT_FALSE(stopped.portHeld);
        EXPECT_EQ(GetChannelCount(), 0);
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(host->Notices().size(), atReturn) << "a notification after Done returned";
    }
    // The rest, without interruption.
    ASSERT_EQ(StartPolling(), 1);
    ASSERT_TRUE(AllServed());
    ASSERT_EQ(DoneOnHost(), 1);

    // Every acknowledged report was handed to the host, and across all the stops each channel's
    // reports arrived once each, in order, none missing.
    const std::vector<FrameRecord> frames = sim->Frames();
    const size_t acks = ExpectRepliesMatch(frames);
    const std::vector<Notice> notices = host->Notices();
    EXPECT_EQ(ReportCount(notices), acks);
    std::vector<uint32_t> want;
    for (int i = 0; i < kRequests; ++i) {
        if (i % 5 == 0 || i % 5 == 2) want.push_back(static_cast<uint32_t>(i));
    }
    const auto reports = ReportsByChannel(notices);
    for (uint32_t c : kChannels) {
        auto it = reports.find(c);
        ASSERT_NE(it, reports.end()) << c;
        EXPECT_EQ(it->second, want) << c;
    }
    // And every query had its lookup.
    size_t replies = 0;
    for (const FrameRecord &f : frames) {
        replies += f.direction == Direction::FromPc && (f.command >= 2 && f.command <= 4);
    }
    EXPECT_EQ(host->NoticesOf(ChannelLookup).size(), replies);
    EXPECT_EQ(replies, static_cast<size_t>(kRequests / 5 * 3) * kChannels.size());
}

TEST_F(PollFaults, DoneDuringHeavyTrafficLosesNoRequest) {
    StopDuringHeavyTraffic([this] { return DoneFromHostTimer(); });
}

// The same with Done inside a message from another thread: that sender is not the poll thread,
// so Done still waits for the thread and joins it.
TEST_F(PollFaults, DoneInsideAnotherThreadsMessageDuringHeavyTrafficLosesNoRequest) {
    StopDuringHeavyTraffic([this] { return DoneInHostMessage(); });
}

// ---- The device goes away and comes back
// ------------------------------------------------------------

// An adapter pulled out and plugged in again under the same name: the driver opens it again by
// itself and tells the host both ways, before it serves the register again.
TEST_F(PollFaults, DeviceThatComesBackIsOpenedAgainByItself) {
    VanishAndComeBack(1500ms, [] {});
    EXPECT_EQ(LookupsAndLine(), (std::vector<std::string>{"lookup 5", "gone", "back", "lookup 9"}));
}

// The host starts the port again while its line is told gone: the new port tells it is back.
TEST_F(PollFaults, PortStartedAgainAfterTheLineWentTellsItIsBack) {
    VanishAndComeBack(0ms, [this] {
        int32_t started = -1;
        host->Call([&] { started = InitPort(kPort); });  // which empties the channel list
        EXPECT_EQ(started, 1);
        for (uint32_t c : kChannels) OpenChannel(static_cast<int32_t>(c), 0);
    });
    EXPECT_EQ(LookupsAndLine(), (std::vector<std::string>{"lookup 5", "gone", "back", "lookup 9"}));
}

// ---- The host window goes away
// ---------------------------------------------------------------------

// After the window is gone: lookups are answered as unknown items, reports still acknowledged.
void ExpectServedWithoutHost(const std::vector<FrameRecord> &frames) {
    size_t replies = 0;
    for (const FrameRecord &f : frames) {
        if (f.direction != Direction::FromPc) continue;
        if (f.command == 2) {
            EXPECT_EQ(f.bytes[7], 0xFF) << kvsim::Describe(f);
        } else if (f.command == 3) {
            EXPECT_EQ(f.bytes[7], 0) << kvsim::Describe(f);
        } else if (f.command == 4) {
            EXPECT_EQ(Be32(f.bytes.data() + 7), 0xFFFFFFFFu) << kvsim::Describe(f);
        }
        replies += f.command != 1;
    }
    EXPECT_EQ(replies, 10u * kChannels.size());
}

TEST_F(PollFaults, HostWindowDestroyedWhileTheDriverRuns) {
    QueueRequests(0, 10);
    ASSERT_EQ(StartPolling(), 1);
    ASSERT_TRUE(host->WaitForNotices(3, 30s));
    host->DestroyWindow();
    ASSERT_TRUE(AllServed());
    const size_t seen = host->Notices().size();

    // Nothing more reaches the host, and the register is still served.
    sim->ClearRecord();
    QueueRequests(100, 10);
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(host->Notices().size(), seen);
    ExpectServedWithoutHost(sim->Frames());
    EXPECT_EQ(DoneOnHost(), 1);
    EXPECT_FALSE(hooks::ThreadAlive());
    EXPECT_FALSE(hooks::PortHeld());
}

TEST_F(PollFaults, HostWindowDestroyedFromItsOwnHandler) {
    const KkmWindow window = host->Window();
    std::atomic<int> calls{0};
    host->SetHandler([&, window](uint32_t code, void *block) -> int32_t {
        if (++calls == 4) kkm_destroy_window(window);  // inside its own window procedure
        return code == ChannelLookup ? Lookup(*static_cast<ItemBlock *>(block)) : 0;
    });
    QueueRequests(0, 10);
    ASSERT_EQ(StartPolling(), 1);
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(calls.load(), 4);
    sim->ClearRecord();
    QueueRequests(100, 10);
    ASSERT_TRUE(AllServed());
    EXPECT_EQ(calls.load(), 4);
    ExpectServedWithoutHost(sim->Frames());
    EXPECT_EQ(DoneOnHost(), 1);
    EXPECT_FALSE(hooks::ThreadAlive());
}

TEST_F(PollFaults, HostThreadGoneWhileTheDriverRuns) {
    QueueRequests(0, 10);
    ASSERT_EQ(StartPolling(), 1);
    ASSERT_TRUE(host->WaitForNotices(3, 30s));
    host.reset();  // the window and the thread that served it end
    ASSERT_TRUE(AllServed());
    sim->ClearRecord();
    QueueRequests(100, 10);
    ASSERT_TRUE(AllServed());
    ExpectServedWithoutHost(sim->Frames());
    // Done from a thread that owns no window still stops the driver.
    EXPECT_EQ(Done(), 1);
    EXPECT_FALSE(hooks::ThreadAlive());
    EXPECT_FALSE(hooks::PortHeld());
}

}  // namespace
