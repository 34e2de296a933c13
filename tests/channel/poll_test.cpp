// The poll thread in real time against kvantor-sim over a pseudo-terminal: answers and reports
// across a real line, the notifications the host gets, and the driver's start and stop around
// them. Each step's frames, exchange by exchange, are in step_test.cpp against a fake line.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "driver_testing.h"
#include "fake_line.h"
#include "host_loop.h"
#include "kkmpoll.h"
#include "kvantor_sim.h"
#include "presenter_capture.h"
#include "query_cases.h"

namespace {

using namespace std::chrono_literals;
using channeltest::HostLoop;
using channeltest::Notice;
using kvsim::Answer;
using kvsim::Direction;
using kvsim::FrameRecord;
namespace hooks = kkmpoll::testing;
using channeltest::Bytes;
using channeltest::Concat;
using channeltest::FillGoods;
using channeltest::QueryCase;
using channeltest::Text;

constexpr int32_t kPort = 9;
constexpr uint32_t kMessage = 0x0401;
constexpr auto kWait = 10s;  // generous: the tests assert order and content, never time

// Waits for a condition that the poll thread brings about, without asserting how long it takes.
bool Eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout = kWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

Bytes Range(const FrameRecord &f, size_t from, size_t to) {  // [from, to]
    return channeltest::Slice(f.bytes, from, to);
}

class PollTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Done();
        kvsim::Options options;
        options.numbers = {100, 200};
        sim = std::make_unique<kvsim::Register>(options);
        std::string error;
        if (!sim->Start(&error)) GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
        ::setenv(("KKM_COM" + std::to_string(kPort)).c_str(), sim->DevicePath().c_str(), 1);
        host = std::make_unique<HostLoop>();
        boxes.Install();
        InitOn(*host, kMessage);
    }

    void TearDown() override {
        Done();
        host.reset();
        if (sim) sim->Stop();
        boxes.Remove();
    }

    // Init from the thread that owns the window, as a host does.
    int32_t InitOn(HostLoop &loop, int32_t message) {
        int32_t r = -1;
        const KkmWindow w = loop.Window();
        loop.Call([&] { r = Init(w, message); });
        return r;
    }

    std::vector<FrameRecord> FromPc(uint8_t command) const {
        std::vector<FrameRecord> out;
        for (const FrameRecord &f : sim->Frames()) {
            if (f.direction == Direction::FromPc && f.command == command) out.push_back(f);
        }
        return out;
    }

    std::vector<uint32_t> PolledNumbers() const {
        std::vector<uint32_t> out;
        for (const FrameRecord &f : FromPc(1)) out.push_back(f.machine);
        return out;
    }

    bool WaitFromPc(uint8_t command, size_t count) const {
        return sim->WaitForFrames(Direction::FromPc, command, count, kWait);
    }

    std::unique_ptr<kvsim::Register> sim;
    std::unique_ptr<HostLoop> host;
    channeltest::PresenterCapture boxes;
};

// ---- Answers to polls
// ----------------------------------------------------------------------------

class QueryTest : public PollTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(QueryTest, AnsweredThroughChannelLookup) {
    const QueryCase &c = GetParam();
    host->SetHandler([&](uint32_t code, void *block) -> int32_t {
        if (code != ChannelLookup) return 1;
        return c.host(*static_cast<ItemBlock *>(block));
    });
    ASSERT_TRUE(sim->Queue(100, c.answer()));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(WaitFromPc(c.reply, 1));

    const std::vector<Notice> lookups = host->NoticesOf(ChannelLookup);
    ASSERT_EQ(lookups.size(), 1u);
    EXPECT_EQ(lookups[0].message, kMessage);
    const ItemBlock seen = lookups[0].Item();
    EXPECT_EQ(seen.machineNumber, 100u);
    EXPECT_EQ(seen.byBarcode, c.byBarcode);
    EXPECT_EQ(seen.code, c.code);
    EXPECT_EQ(seen.barcode, c.barcode);
    EXPECT_EQ(seen.quantity, 0.0);
    EXPECT_EQ(seen.price, 0.0);
    EXPECT_EQ(seen.name[0], 0);

    const FrameRecord reply = FromPc(c.reply).front();
    EXPECT_EQ(reply.machine, 100u);
    EXPECT_EQ(Range(reply, c.from, c.to), c.bytes) << kvsim::Describe(reply);
}

// Across the real line, one lookup of each kind: by code with the reals, by code with a name in
// code page 866, by barcode.
std::vector<QueryCase> RealLineCases() {
    std::vector<QueryCase> chosen;
    for (const QueryCase &c : channeltest::QueryCases()) {
        const std::string name = c.name;
        if (name == "goods_known" || name == "name_in_code_page_866" || name == "barcode_known")
            chosen.push_back(c);
    }
    return chosen;
}

INSTANTIATE_TEST_SUITE_P(Cases, QueryTest, ::testing::ValuesIn(RealLineCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Reports
// --------------------------------------------------------------------------------------

TEST_F(PollTest, ReportsAreAcknowledgedThenPassedOn) {
    const uint32_t minus1 = 0xFFFFFFFFu;
    ASSERT_TRUE(sim->Queue(200, Answer::ItemReport(0x10, 1, 5, 250, 1000)));
    ASSERT_TRUE(sim->Queue(200, Answer::ItemReport(0x90, 1, 6, 100, 0xFFFFFC18u)));
    ASSERT_TRUE(sim->Queue(200, Answer::ItemReport(0x20, 3, minus1, 500, 1500)));
    ASSERT_TRUE(sim->Queue(200, Answer::ItemReport(0x20, 4, 7, 1250, 3000)));
    ASSERT_TRUE(sim->Queue(200, Answer::ItemReport(0x40, 1, 8, 1, 1)));
    ASSERT_TRUE(sim->Queue(200, Answer::ShortReport(5, 0x0102)));
    ASSERT_EQ(OpenChannel(200, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(WaitFromPc(165, 6));
    ASSERT_TRUE(host->WaitForNotices(5, kWait));
    ASSERT_TRUE(Eventually([&] { return sim->Pending(200) == 0; }));
    ASSERT_EQ(Done(), 1);

    const std::vector<Notice> notices = host->Notices();
    ASSERT_EQ(notices.size(), 5u) << "kind 0x40 is acknowledged and not passed on";
    EXPECT_EQ(notices[0].code, uint32_t(ChannelReport10));
    EXPECT_EQ(notices[1].code, uint32_t(ChannelReport90));
    EXPECT_EQ(notices[2].code, uint32_t(ChannelReportSection));
    EXPECT_EQ(notices[3].code, uint32_t(ChannelReportPriced));
    EXPECT_EQ(notices[4].code, uint32_t(ChannelShortReport));
    for (const Notice &n : notices) EXPECT_EQ(n.message, kMessage);

    const ItemBlock r10 = notices[0].Item();
    EXPECT_EQ(r10.machineNumber, 200u);
    EXPECT_EQ(r10.code, 5);
    EXPECT_DOUBLE_EQ(r10.quantity, 1.0);
    EXPECT_EQ(r10.price, 0.0) << "only kinds 0x20 and 0xA0 carry a price";

    const ItemBlock r90 = notices[1].Item();
    EXPECT_EQ(r90.code, 6);
    EXPECT_DOUBLE_EQ(r90.quantity, -1.0);

    const SectionBlock section = notices[2].Section();
    EXPECT_EQ(section.machineNumber, 200u);
    EXPECT_DOUBLE_EQ(section.price, 5.0);
    EXPECT_DOUBLE_EQ(section.quantity, 1.5);
    EXPECT_EQ(section.section, 3);

    const ItemBlock priced = notices[3].Item();
    EXPECT_EQ(priced.code, 7);
    EXPECT_DOUBLE_EQ(priced.price, 12.5);
    EXPECT_DOUBLE_EQ(priced.quantity, 3.0);

    const ShortBlock shortBlock = notices[4].Short();
    EXPECT_EQ(shortBlock.machineNumber, 200u);
    EXPECT_EQ(shortBlock.kind, 5);
    EXPECT_EQ(shortBlock.value, 258);

    // Each report was acknowledged before the host heard of it.
    const std::vector<FrameRecord> acks = FromPc(165);
    ASSERT_EQ(acks.size(), 6u);
    const size_t ackOf[] = {0, 1, 2, 3, 5};
    for (size_t i = 0; i < notices.size(); ++i) {
        EXPECT_LE(acks[ackOf[i]].time, notices[i].time) << "notice " << i;
        EXPECT_EQ(acks[ackOf[i]].bytes, (Bytes{8, 165, 0, 0, 0, 200, 0, 0x8B}));
    }
}

// ---- The channel list on the line
// ------------------------------------------------------------------

TEST_F(PollTest, ChannelListedTwiceIsPolledTwicePerPass) {
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(OpenChannel(200, 0), 1);
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(WaitFromPc(1, 6));
    ASSERT_EQ(Done(), 1);
    const std::vector<uint32_t> polled = PolledNumbers();
    ASSERT_GE(polled.size(), 6u);
    EXPECT_EQ(std::vector<uint32_t>(polled.begin(), polled.begin() + 6),
              (std::vector<uint32_t>{100, 200, 100, 100, 200, 100}));
    // Up to the stop, wherever in a pass it came, every poll followed the list's order.
    const uint32_t list[] = {100, 200, 100};
    for (size_t i = 0; i < polled.size(); ++i) EXPECT_EQ(polled[i], list[i % 3]) << i;
}

TEST_F(PollTest, ChannelsOpenedBeforeInitPortArePolledInOrder) {
    for (int32_t n : {7, 5, 5, 9}) ASSERT_EQ(OpenChannel(n, 0), 1);
    ASSERT_EQ(CloseChannel(5), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    EXPECT_EQ(GetChannelCount(), 2);
    ASSERT_TRUE(WaitFromPc(1, 4));
    ASSERT_EQ(Done(), 1);
    const std::vector<uint32_t> polled = PolledNumbers();
    ASSERT_GE(polled.size(), 4u);
    EXPECT_EQ(std::vector<uint32_t>(polled.begin(), polled.begin() + 4),
              (std::vector<uint32_t>{7, 9, 7, 9}));
}

TEST_F(PollTest, EmptyListWaitsInsteadOfSpinning) {
    const uint64_t before = hooks::IdleWaits();
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(Eventually([&] { return hooks::IdleWaits() == before + 1; }));
    const uint64_t idle = hooks::IdleWaits();
    const uint64_t passes = hooks::PassesBegun();
    std::this_thread::sleep_for(300ms);
    // A spinning thread would have gone round its loop many times by now.
    EXPECT_EQ(hooks::IdleWaits(), idle);
    EXPECT_EQ(hooks::PassesBegun(), passes);
    EXPECT_TRUE(FromPc(1).empty());

    // OpenChannel wakes it; emptied again, it goes back to waiting.
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_TRUE(WaitFromPc(1, 1));
    ASSERT_EQ(CloseChannel(100), 1);
    ASSERT_TRUE(Eventually([&] { return hooks::IdleWaits() == idle + 1; }));
    const size_t polls = FromPc(1).size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hooks::IdleWaits(), idle + 1);
    EXPECT_EQ(FromPc(1).size(), polls);

    // Done wakes it too.
    EXPECT_EQ(Done(), 1);
    EXPECT_FALSE(hooks::ThreadAlive());
    EXPECT_FALSE(hooks::PortHeld());
}

// ---- Init and InitPort while polling
// -----------------------------------------------------------------

TEST_F(PollTest, InitWhileOpenIsRefusedWithAMessage) {
    HostLoop other;
    ASSERT_EQ(InitPort(kPort), 1);
    EXPECT_EQ(InitOn(other, 0x0500), 0);
    const std::vector<channeltest::Box> shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "kkmpoll");
    EXPECT_EQ(shown[0].text, "Дорогой Зачем Два раза подряд InitPort");
    EXPECT_EQ(shown[0].flags & 0xF0u, KKM_MB_ICONSTOP);

    // The window and message given before stay in force.
    ASSERT_TRUE(sim->Queue(100, Answer::GoodsQuery(1)));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_TRUE(host->WaitForNotices(1, kWait));
    EXPECT_EQ(host->Notices()[0].message, kMessage);
    EXPECT_TRUE(other.Notices().empty());
}

TEST_F(PollTest, InitKeepsTheLastWindowAndTheLow16BitsOfTheMessage) {
    HostLoop first;
    ASSERT_EQ(InitOn(first, 0x0402), 1);
    ASSERT_EQ(InitOn(*host, 0x7A0403), 1);
    ASSERT_TRUE(sim->Queue(100, Answer::ShortReport(1, 2)));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(host->WaitForNotices(1, kWait));
    EXPECT_EQ(host->Notices()[0].message, 0x0403u);
    EXPECT_TRUE(first.Notices().empty());
}

TEST_F(PollTest, SecondInitPortStopsEmptiesAndStartsAgain) {
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(WaitFromPc(1, 1));
    const uint64_t idle = hooks::IdleWaits();
    ASSERT_EQ(InitPort(kPort), 1);
    EXPECT_EQ(GetChannelCount(), 0);
    EXPECT_TRUE(hooks::ThreadAlive());
    ASSERT_TRUE(Eventually([&] { return hooks::IdleWaits() == idle + 1; }));
    sim->ClearRecord();
    ASSERT_EQ(OpenChannel(200, 0), 1);
    ASSERT_TRUE(WaitFromPc(1, 2));
    for (uint32_t n : PolledNumbers()) EXPECT_EQ(n, 200u);
}

TEST_F(PollTest, ThreadThatCannotStartUndoesInitPort) {
    ASSERT_EQ(OpenChannel(100, 0), 1);
    hooks::FailNextThreadStart();
    EXPECT_EQ(InitPort(kPort), 0);
    EXPECT_FALSE(hooks::PortHeld());
    EXPECT_FALSE(hooks::ThreadAlive());
    EXPECT_EQ(InitOn(*host, kMessage), 1) << "the open flag is clear again";
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(GetChannelCount(), 1);
    // The port was released: it opens again for exclusive use.
    ASSERT_EQ(InitPort(kPort), 1);
    EXPECT_TRUE(WaitFromPc(1, 1));
}

// ---- Notifications that cannot be delivered
// ----------------------------------------------------------

TEST_F(PollTest, UndeliverableLookupIsAnUnknownItem) {
    ASSERT_EQ(Init(0, kMessage), 1);  // no window at all
    ASSERT_TRUE(sim->Queue(100, Answer::GoodsQuery(7)));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(WaitFromPc(2, 1));
    EXPECT_EQ(Range(FromPc(2)[0], 7, 10), (Bytes{0xFF, 0, 0xFF, 0xFF}));
    ASSERT_EQ(Done(), 1);

    // A window that has been destroyed: the name is empty, a report is still acknowledged.
    const KkmWindow gone = host->Window();
    host->DestroyWindow();
    ASSERT_EQ(Init(gone, kMessage), 1);
    ASSERT_TRUE(sim->Queue(100, Answer::NameQuery(7)));
    ASSERT_TRUE(sim->Queue(100, Answer::ItemReport(0x10, 1, 7, 1, 1)));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(WaitFromPc(3, 1));
    ASSERT_TRUE(WaitFromPc(165, 1));
    EXPECT_EQ(Range(FromPc(3)[0], 7, 11), (Bytes{0, 0xFF, 0xFF, 0xFF, 0}));
    EXPECT_TRUE(host->Notices().empty());
}

// ---- Done and notifications
// ----------------------------------------------------------------------------

TEST_F(PollTest, DoneOnTheHostThreadServesTheNotificationOnItsWay) {
    ASSERT_TRUE(sim->Queue(100, Answer::ItemReport(0x10, 1, 5, 1, 1000)));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    bool sawInFlight = false;
    int32_t doneResult = 0;
    size_t completedAtReturn = 0;
    bool aliveAtReturn = true;
    // The host thread is busy in its own code (run from its loop, not inside a message) when the
    // report comes in, and calls Done while the notification waits for it.
    host->CallFromLoop([&] {
        sawInFlight = Eventually([] { return hooks::NotificationInFlight(); });
        doneResult = Done();
        completedAtReturn = host->Completed();
        aliveAtReturn = hooks::ThreadAlive();
    });
    ASSERT_TRUE(sawInFlight);
    EXPECT_EQ(doneResult, 1);
    EXPECT_EQ(completedAtReturn, 1u) << "Done served the report before it returned";
    EXPECT_FALSE(aliveAtReturn) << "Done joined the thread";
    EXPECT_FALSE(hooks::PortHeld());
    EXPECT_EQ(GetChannelCount(), 0);
    ASSERT_EQ(host->Notices().size(), 1u);
    EXPECT_EQ(host->Notices()[0].code, uint32_t(ChannelReport10));
}

// Done waits for the exchange under way, not for the rest of a pass: with 200 channels that never
// answer, the register sees at most one poll after Done was called, and the thread is joined.
TEST_F(PollTest, DoneInALongListOfSilentChannelsStopsAfterTheExchangeUnderWay) {
    constexpr uint32_t kFirst = 5000;  // numbers the register does not answer
    constexpr uint32_t kChannels = 200;
    for (uint32_t i = 0; i < kChannels; ++i) {
        ASSERT_EQ(OpenChannel(static_cast<int32_t>(kFirst + i), 0), 1);
    }
    ASSERT_EQ(InitPort(kPort), 1);
    // A few channels into the first pass; the exchange with the last one seen is under way.
    ASSERT_TRUE(WaitFromPc(1, 3));
    const size_t before = FromPc(1).size();
    ASSERT_EQ(Done(), 1);
    EXPECT_FALSE(hooks::ThreadAlive());
    EXPECT_FALSE(hooks::PortHeld());
    EXPECT_EQ(GetChannelCount(), 0);
    // Let whatever was still in the line reach the register before counting.
    std::this_thread::sleep_for(500ms);
    const std::vector<uint32_t> polled = PolledNumbers();
    EXPECT_LE(polled.size(), before + 1) << "Done waited for more than one exchange";
    for (size_t i = 0; i < polled.size(); ++i) EXPECT_EQ(polled[i], kFirst + i) << i;
}

// The same with a notification under way at the head of a long list: Done serves it, and the
// channel after it is never polled.
TEST_F(PollTest, DoneServesTheNotificationUnderWayAndPollsNoFurtherChannel) {
    ASSERT_TRUE(sim->Queue(100, Answer::ItemReport(0x10, 1, 5, 1, 1000)));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    for (int32_t i = 0; i < 199; ++i) ASSERT_EQ(OpenChannel(5000 + i, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    bool sawInFlight = false;
    size_t completedAtReturn = 0;
    host->CallFromLoop([&] {
        sawInFlight = Eventually([] { return hooks::NotificationInFlight(); });
        Done();
        completedAtReturn = host->Completed();
    });
    ASSERT_TRUE(sawInFlight);
    EXPECT_EQ(completedAtReturn, 1u) << "Done served the report before it returned";
    EXPECT_FALSE(hooks::ThreadAlive());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(PolledNumbers(), (std::vector<uint32_t>{100}));
    EXPECT_EQ(FromPc(165).size(), 1u) << "the report was acknowledged";
    ASSERT_EQ(host->Notices().size(), 1u);
    EXPECT_EQ(host->Notices()[0].code, uint32_t(ChannelReport10));
}

// Inside a message that some other thread (here the test thread) sent, with a notification under
// way: that sender is not the poll thread, so Done waits, serving the notification meanwhile, and
// joins the thread before it returns.
TEST_F(PollTest, DoneInsideAnotherThreadsMessageWaitsAndJoins) {
    ASSERT_TRUE(sim->Queue(100, Answer::ItemReport(0x10, 1, 5, 1, 1000)));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    bool sawInFlight = false;
    bool insideAMessage = false;
    int32_t doneResult = 0;
    size_t completedAtReturn = 99;
    bool aliveAtReturn = true;
    bool portAtReturn = true;
    host->Call([&] {
        sawInFlight = Eventually([] { return hooks::NotificationInFlight(); });
        insideAMessage = kkm_in_send_message() == 1;
        doneResult = Done();
        completedAtReturn = host->Completed();
        aliveAtReturn = hooks::ThreadAlive();
        portAtReturn = hooks::PortHeld();
    });
    ASSERT_TRUE(sawInFlight);
    EXPECT_TRUE(insideAMessage);
    EXPECT_EQ(doneResult, 1);
    EXPECT_EQ(completedAtReturn, 1u) << "Done served the notification before it returned";
    EXPECT_FALSE(aliveAtReturn) << "Done joined the thread";
    EXPECT_FALSE(portAtReturn) << "Done closed the port";
    EXPECT_TRUE(hooks::ThreadEnded());
    EXPECT_EQ(GetChannelCount(), 0);
    ASSERT_EQ(host->Notices().size(), 1u) << "nothing lost, nothing after Done";
    EXPECT_EQ(host->Notices()[0].code, uint32_t(ChannelReport10));
    EXPECT_EQ(InitOn(*host, kMessage), 1) << "the open flag is clear";
}

TEST_F(PollTest, DoneFromInsideTheHandlerDoesNotWait) {
    std::atomic<int32_t> doneResult{0};
    host->SetHandler([&](uint32_t code, void *) -> int32_t {
        if (code == ChannelReport10) doneResult = Done();
        return 0;
    });
    ASSERT_TRUE(sim->Queue(100, Answer::ItemReport(0x10, 1, 5, 1, 1000)));
    ASSERT_TRUE(sim->Queue(200, Answer::ItemReport(0x10, 1, 6, 1, 1000)));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(OpenChannel(200, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);

    // The thread ends once the handler has returned, and closes the port itself.
    ASSERT_TRUE(Eventually([] { return hooks::ThreadEnded(); }));
    EXPECT_EQ(doneResult.load(), 1);
    EXPECT_FALSE(hooks::PortHeld());
    EXPECT_EQ(GetChannelCount(), 0);
    EXPECT_EQ(host->Notices().size(), 1u);
    EXPECT_EQ(sim->Pending(200), 1u) << "nothing is polled after the handler returned";
    EXPECT_EQ(InitOn(*host, kMessage), 1) << "the open flag is clear";

    // Done once more joins it; the port then opens again.
    EXPECT_EQ(Done(), 1);
    EXPECT_FALSE(hooks::ThreadAlive());
    host->SetHandler(nullptr);
    ASSERT_EQ(OpenChannel(200, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    EXPECT_TRUE(host->WaitForNotices(2, kWait));
}

TEST_F(PollTest, DoneFromInsideALookupStillAnswersTheRegister) {
    host->SetHandler([&](uint32_t code, void *block) -> int32_t {
        if (code != ChannelLookup) return 1;
        Done();
        return FillGoods(*static_cast<ItemBlock *>(block));
    });
    ASSERT_TRUE(sim->Queue(100, Answer::GoodsQuery(7)));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(Eventually([] { return hooks::ThreadEnded(); }));
    ASSERT_TRUE(WaitFromPc(2, 1));
    EXPECT_EQ(Range(FromPc(2)[0], 20, 23), (Bytes{0, 0, 0x04, 0xE2}));
    EXPECT_FALSE(hooks::PortHeld());
}

// Done inside a notification must not wait for the poll thread, whichever thread Init was called
// on: in the handler, in a procedure of another thread that the handler waits for, in a direct
// send the handler makes, and in another thread's message that a loop inside the handler serves.
enum class InitFrom { WindowOwner, TestThread, ThirdThread };
enum class DoneIn {
    Handler,
    ProcedureTheHandlerSendsTo,
    DirectSendOfTheHandler,
    MessageServedInsideTheHandler
};

struct InsideCase {
    const char *name;
    InitFrom init;
    DoneIn done;
};

void PrintTo(const InsideCase &c, std::ostream *os) {
    *os << c.name;
}

class DoneInsideTest : public PollTest, public ::testing::WithParamInterface<InsideCase> {};

TEST_P(DoneInsideTest, ReturnsAtOnceAndTheThreadEndsAfterTheHandler) {
    const InsideCase &c = GetParam();
    const KkmWindow w = host->Window();
    switch (c.init) {
        case InitFrom::WindowOwner:
            ASSERT_EQ(InitOn(*host, kMessage), 1);
            break;
        case InitFrom::TestThread:
            ASSERT_EQ(Init(w, kMessage), 1);
            break;
        case InitFrom::ThirdThread: {
            int32_t r = -1;
            std::thread([&] { r = Init(w, kMessage); }).join();
            ASSERT_EQ(r, 1);
            break;
        }
    }

    std::atomic<int32_t> doneResult{0};
    std::atomic<bool> insideAtDone{false};
    auto stop = [&] {
        insideAtDone = kkm_sender_token() != 0;  // serving some thread's message
        doneResult = Done();
    };
    // A second window of the host thread, for a direct send from the handler.
    std::function<void()> directStop = stop;
    const KkmWindow direct = [&] {
        KkmWindow made = 0;
        host->Call([&] {
            made = kkm_create_window(
                [](void *context, uint32_t, uint32_t, intptr_t) -> int32_t {
                    (*static_cast<std::function<void()> *>(context))();
                    return 0;
                },
                &directStop);
        });
        return made;
    }();
    ASSERT_NE(direct, 0u);
    HostLoop callee;
    callee.SetHandler([&](uint32_t, void *) -> int32_t {
        stop();
        return 0;
    });
    const KkmWindow calleeWindow = callee.Window();
    host->SetHandler([&](uint32_t code, void *) -> int32_t {
        if (code != ChannelReport10) return 0;
        switch (c.done) {
            case DoneIn::Handler:
                stop();
                break;
            case DoneIn::ProcedureTheHandlerSendsTo:
                kkm_send_message(calleeWindow, kMessage, 0, 0, nullptr);
                break;
            case DoneIn::DirectSendOfTheHandler:
                kkm_send_message(direct, kMessage, 0, 0, nullptr);
                break;
            case DoneIn::MessageServedInsideTheHandler: {
                std::atomic<bool> served{false};
                std::thread other([&] {
                    host->Call(stop);
                    served = true;
                });
                kkm_wait_serving(
                    [](void *s) { return static_cast<std::atomic<bool> *>(s)->load() ? 1 : 0; },
                    &served, static_cast<int32_t>(std::chrono::milliseconds(kWait).count()));
                other.join();
                break;
            }
        }
        return 0;
    });
    ASSERT_TRUE(sim->Queue(100, Answer::ItemReport(0x10, 1, 5, 1, 1000)));
    ASSERT_TRUE(sim->Queue(200, Answer::ItemReport(0x10, 1, 6, 1, 1000)));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(OpenChannel(200, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);

    ASSERT_TRUE(Eventually([] { return hooks::ThreadEnded(); }))
        << "Done waited inside the handler";
    ASSERT_TRUE(Eventually([&] { return host->Completed() == 1; }));
    EXPECT_TRUE(insideAtDone.load());
    EXPECT_EQ(doneResult.load(), 1);
    EXPECT_FALSE(hooks::PortHeld()) << "the thread closed the port";
    EXPECT_EQ(GetChannelCount(), 0);
    EXPECT_EQ(host->Notices().size(), 1u);
    EXPECT_EQ(sim->Pending(200), 1u) << "nothing is polled after the handler returned";
    EXPECT_EQ(Init(w, kMessage), 1) << "the open flag is clear";

    // A later Done, here on a thread that neither owns the window nor called Init, joins it.
    EXPECT_EQ(Done(), 1);
    EXPECT_FALSE(hooks::ThreadAlive());
    host->SetHandler(nullptr);
    host->Call([direct] { kkm_destroy_window(direct); });
}

INSTANTIATE_TEST_SUITE_P(
    Threads, DoneInsideTest,
    ::testing::Values(InsideCase{"InitOnTheWindowOwner", InitFrom::WindowOwner, DoneIn::Handler},
                      InsideCase{"InitOnTheTestThread", InitFrom::TestThread, DoneIn::Handler},
                      InsideCase{"InitOnAThirdThread", InitFrom::ThirdThread, DoneIn::Handler},
                      InsideCase{"InitOnTheTestThreadDoneInACalleeOnAnotherThread",
                                 InitFrom::TestThread, DoneIn::ProcedureTheHandlerSendsTo},
                      InsideCase{"DoneInADirectSendOfTheHandler", InitFrom::WindowOwner,
                                 DoneIn::DirectSendOfTheHandler},
                      InsideCase{"DoneInAnotherThreadsMessageServedInsideTheHandler",
                                 InitFrom::WindowOwner, DoneIn::MessageServedInsideTheHandler}),
    [](const ::testing::TestParamInfo<InsideCase> &info) { return std::string(info.param.name); });

// Done on a thread that neither owns the window nor called Init, while a notification waits
// for the busy host: it waits until the host has served it, and joins the thread.
TEST_F(PollTest, DoneOnAnotherThreadWaitsForTheNotificationAndJoins) {
    std::atomic<bool> release{false};
    host->SetHandler([&](uint32_t, void *) -> int32_t {
        while (!release.load()) std::this_thread::sleep_for(1ms);
        return 0;
    });
    ASSERT_TRUE(sim->Queue(100, Answer::ItemReport(0x10, 1, 5, 1, 1000)));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(host->WaitForNotices(1, kWait));
    std::atomic<bool> returned{false};
    size_t completedAtReturn = 99;
    bool aliveAtReturn = true;
    std::thread stopper([&] {
        EXPECT_EQ(Done(), 1);
        completedAtReturn = host->Completed();
        aliveAtReturn = hooks::ThreadAlive();
        returned = true;
    });
    std::this_thread::sleep_for(50ms);
    const bool returnedEarly = returned.load();
    release = true;
    stopper.join();
    EXPECT_FALSE(returnedEarly) << "Done returned while the notification was under way";
    EXPECT_EQ(completedAtReturn, 1u);
    EXPECT_FALSE(aliveAtReturn) << "Done joined the thread";
    EXPECT_FALSE(hooks::PortHeld());
    host->SetHandler(nullptr);
}

TEST_F(PollTest, InitPortFromInsideTheHandlerStopsAndFails) {
    std::atomic<int32_t> initPortResult{-1};
    host->SetHandler([&](uint32_t code, void *) -> int32_t {
        if (code == ChannelShortReport) initPortResult = InitPort(kPort);
        return 0;
    });
    ASSERT_TRUE(sim->Queue(100, Answer::ShortReport(1, 1)));
    ASSERT_EQ(OpenChannel(100, 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(Eventually([] { return hooks::ThreadEnded(); }));
    EXPECT_EQ(initPortResult.load(), 0);
    EXPECT_FALSE(hooks::PortHeld());
    host->SetHandler(nullptr);
    EXPECT_EQ(InitPort(kPort), 1) << "after the handler has returned the port opens again";
}

// ---- Start and stop, again and again
// -------------------------------------------------------------------

TEST_F(PollTest, RepeatedCyclesLeaveNothingBehind) {
    for (int cycle = 0; cycle < 12; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        sim->ClearRecord();
        host->Clear();
        const bool fromHandler = cycle % 3 == 2;
        host->SetHandler([&](uint32_t, void *) -> int32_t {
            if (fromHandler) Done();
            return 0;
        });
        ASSERT_EQ(InitOn(*host, kMessage), 1);
        ASSERT_EQ(OpenChannel(100, 0), 1);
        if (cycle % 3 != 0) {
            ASSERT_TRUE(sim->Queue(100, Answer::ShortReport(2, static_cast<uint16_t>(cycle))));
        }
        ASSERT_EQ(InitPort(kPort), 1);
        ASSERT_TRUE(WaitFromPc(1, 1));
        if (cycle % 3 != 0) {
            ASSERT_TRUE(host->WaitForNotices(1, kWait));
        }
        if (fromHandler) {
            ASSERT_TRUE(Eventually([] { return hooks::ThreadEnded(); }));
        }
        ASSERT_EQ(Done(), 1);
        EXPECT_FALSE(hooks::ThreadAlive());
        EXPECT_FALSE(hooks::PortHeld());
        EXPECT_EQ(GetChannelCount(), 0);
    }
}

}  // namespace
