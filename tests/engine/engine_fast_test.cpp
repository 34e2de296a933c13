// The fast send driven against a fake line: ticks by TIMERPROC, and the rounds of the thread's
// loop for the watched port by FakeLine::Ready. Each behaviour is held against the same load
// without the mode, which keeps the protocol's pace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine_internal.h"
#include "fake_line.h"
#include "kkm_protocol.h"
#include "kkmlink.h"
#include "test_host.h"

namespace enginetest {
namespace {

using kkmlink::Lib;
using kkmlink::State;
using Texts = std::vector<std::string>;

constexpr uint32_t kReg = 12345;

Bytes Ack() {
    return FakeLine::Frame(kkm::kAck, kReg);
}

// A frame as "GoodsLoad 7" (the item number of a load), or its command.
std::string Describe(const Bytes &f) {
    if (f.size() < 2) {
        return "?";
    }
    if (f[1] == kkm::kGoodsLoad || f[1] == kkm::kNameLoad) {
        const uint16_t n = kkm::Load16BE(f.data() + 7 + kkm::kLoadNumber);
        return (f[1] == kkm::kGoodsLoad ? "GoodsLoad " : "NameLoad ") + std::to_string(n);
    }
    return "command " + std::to_string(f[1]);
}

// What a load gave: the frames written, the host's notifications, the ticks it took.
struct Trace {
    std::vector<std::string> frames;
    Texts notes;
    int ticks = 0;
};

FakeLine *g_line = nullptr;  // for the host's hooks, which cannot capture
int g_stopAt = -1;           // the item whose load frame the register leaves unanswered
uint32_t g_stopCode = 0;     // NotifyLoadGoods: its GoodsLoad; NotifyLoadName: its NameLoad

// The register stops answering from the load frame of item g_stopAt on.
void StopAcking(TestHost &host, uint32_t code) {
    const Note &n = host.notes.back();
    if (code == g_stopCode && static_cast<int>(Le32(n.block.data())) == g_stopAt) {
        g_line->ackLoads = false;
    }
}

class FastSend : public ::testing::Test {
  protected:
    FakeLine line;
    TestHost host;

    void SetUp() override {
        g_line = &line;
        line.watchable = true;
        kkmlink::SetLinePort(&line);
        ResetLibrary();
    }
    void TearDown() override {
        WEP(0);
        kkmlink::SetLinePort(nullptr);
        ResetLibrary();
        unsetenv("KKM_FAST_SEND");
        unsetenv("KKM_FAST_ANSWER");
        g_line = nullptr;
        host.during = nullptr;
    }
    static void ResetLibrary() {
        kkmlink::LibraryState &l = Lib();
        l.state = State::Idle;
        l.itemIndex = 0;
        l.skipTicks = 0;
        l.requestOut = false;
    }
    // Starts the link with the mode as given (nullptr: the setting unset) and one register.
    void Start(const char *setting) {
        if (setting == nullptr) {
            unsetenv("KKM_FAST_SEND");
        } else {
            setenv("KKM_FAST_SEND", setting, 1);
        }
        ASSERT_EQ(STARTKVANTOR(2, host.window), 1);
        ASSERT_EQ(ADDMACHINENUMBER(kReg), 1);
        host.notes.clear();
        line.written.clear();
    }
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            TIMERPROC(0, 0, 0, 0);
        }
    }
    // The loop's rounds between two ticks: the watch's proc while bytes wait (bounded: a whole
    // base answered at once takes one round an Ack).
    void Rounds() {
        for (int i = 0; i < 10000 && line.Ready(); ++i) {
        }
    }
    bool Idle() const {
        return !host.notes.empty() && host.notes.back().code == NotifyProgress &&
               host.notes.back().phase == KKM_PHASE_IDLE;
    }
    // A load from SENDBASEMODE to phase 0, the loop's rounds run after every tick.
    Trace Load(int tickLimit) {
        Trace t;
        SENDBASEMODE();
        while (!Idle() && t.ticks < tickLimit) {
            Tick();
            ++t.ticks;
            Rounds();
        }
        for (const Bytes &f : line.written) {
            t.frames.push_back(Describe(f));
        }
        t.notes = host.Texts();
        line.written.clear();
        host.notes.clear();
        return t;
    }
};

// ---- The whole base ---------------------------------------------------------------------------

TEST_F(FastSend, WholeBaseGoesOutBetweenTicksWithTheFramesAndNotesOfTheNormalLoad) {
    line.ackLoads = true;
    Start(nullptr);
    const Trace normal = Load(5000);
    WEP(0);
    Start("1");
    const Trace fast = Load(5000);

    ASSERT_EQ(normal.frames.size(), 2002u);
    EXPECT_EQ(normal.frames.front(), "GoodsLoad 0");
    EXPECT_EQ(normal.frames.back(), "NameLoad 1000");
    EXPECT_EQ(fast.frames, normal.frames);
    EXPECT_EQ(fast.notes, normal.notes);
    EXPECT_EQ(fast.notes.back(), "P0/1001");
    // The first GoodsLoad waits for the tick; every Ack after it moves the load on at once.
    EXPECT_EQ(fast.ticks, 1);
    EXPECT_GT(normal.ticks, 4000);
    EXPECT_EQ(line.watchId, 0u);  // the load has ended: the port is no longer watched
}

TEST_F(FastSend, LoadAfterAFastLoadStartsAtItsFirstTick) {
    line.ackLoads = true;
    Start("1");
    for (int load = 0; load < 3; ++load) {
        SCOPED_TRACE(load);
        const Trace t = Load(5000);
        ASSERT_EQ(t.frames.size(), 2002u);
        EXPECT_EQ(t.ticks, 1);
    }
}

// ---- The setting ------------------------------------------------------------------------------

struct SettingCase {
    const char *name;
    const char *value;  // nullptr: unset
    bool on;
};

class FastSendSetting : public FastSend, public ::testing::WithParamInterface<SettingCase> {};

TEST_P(FastSendSetting, OnlyOneTurnsItOnAndOffTheLoadKeepsTheTicksPace) {
    const SettingCase &c = GetParam();
    line.ackLoads = true;
    Start(c.value);
    EXPECT_EQ(kkmlink::FastSendEnabled(), c.on);
    SENDBASEMODE();
    Tick();  // GoodsLoad 0, answered at once
    EXPECT_EQ(line.watchCalls > 0, c.on);
    Rounds();
    std::vector<std::string> frames;
    for (const Bytes &f : line.written) {
        frames.push_back(Describe(f));
    }
    if (c.on) {
        EXPECT_EQ(frames.size(), 2002u);
    } else {
        EXPECT_EQ(frames, (std::vector<std::string>{"GoodsLoad 0"}));
        Tick(2);  // a skipped tick, then the Ack is read
        ASSERT_EQ(line.written.size(), 2u);
        EXPECT_EQ(Describe(line.written.back()), "NameLoad 0");
    }
}

INSTANTIATE_TEST_SUITE_P(Values, FastSendSetting,
                         ::testing::Values(SettingCase{"Unset", nullptr, false},
                                           SettingCase{"Zero", "0", false},
                                           SettingCase{"Word", "yes", false},
                                           SettingCase{"Two", "11", false},
                                           SettingCase{"One", "1", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- What arrives after a load frame ------------------------------------------------------------

// Bytes that arrive, piece by piece, after GoodsLoad 0 has gone out.
struct ArrivalCase {
    const char *name;
    std::vector<Bytes> pieces;
    bool takenAsAck;  // moves the load on between ticks; else the tick decides as it would
};

Bytes Cut(const Bytes &b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(to));
}

Bytes CorruptAck() {
    Bytes a = Ack();
    a.back() = static_cast<uint8_t>(a.back() + 1);
    return a;
}

Bytes GoodsQuery(uint32_t code) {
    Bytes p(4);
    kkm::Store32BE(p.data(), code);
    return FakeLine::Frame(kkm::kGoodsQuery, kReg, p);
}

std::vector<ArrivalCase> Arrivals() {
    const Bytes ack = Ack();
    std::vector<Bytes> byteByByte;
    for (size_t i = 0; i < ack.size(); ++i) {
        byteByByte.push_back(Cut(ack, i, i + 1));
    }
    Bytes ackOfNine = ack;  // an Ack that claims 9 bytes: not the Ack's length
    ackOfNine[0] = 9;
    ackOfNine.push_back(0);
    ackOfNine.back() = kkm::Checksum(ackOfNine.data(), ackOfNine.size() - 1);
    return {
        {"WholeAck", {ack}, true},
        {"AckByteByByte", byteByByte, true},
        {"AckInThreeAndFive", {Cut(ack, 0, 3), Cut(ack, 3, 8)}, true},
        {"AckWithNoiseBehind", {ack + Bytes{0x00, 0x13}}, true},
        {"CorruptAck", {CorruptAck()}, false},
        {"HalfAnAck", {Cut(ack, 0, 4)}, false},
        {"ZeroLengthByte", {Bytes{0x00, 0xA5, 0x00}}, false},
        {"OverlongLengthByte", {Bytes{0xC8, 0xA5}}, false},
        {"AckOfTheWrongLength", {ackOfNine}, false},
        {"GoodsQuery", {GoodsQuery(7)}, false},
        {"GoodsQueryInPieces", {Cut(GoodsQuery(7), 0, 5), Cut(GoodsQuery(7), 5, 12)}, false},
    };
}

class FastSendArrival : public FastSend, public ::testing::WithParamInterface<ArrivalCase> {
  protected:
    // GoodsLoad 0, the pieces arriving (each followed by the loop's rounds when fast), then ticks
    // until the frames written number `frames` or 8 ticks have passed.
    Trace Drive(const char *setting, size_t frames) {
        Start(setting);
        SENDBASEMODE();
        host.notes.clear();
        Tick();
        for (const Bytes &piece : GetParam().pieces) {
            line.Arrive(piece);
            Rounds();
        }
        Trace t;
        t.frames.push_back("after the pieces: " + std::to_string(line.written.size()));
        while (line.written.size() < frames && t.ticks < 8) {
            Tick();
            ++t.ticks;
            Rounds();
        }
        for (const Bytes &f : line.written) {
            t.frames.push_back(Describe(f));
        }
        t.notes = host.Texts();
        WEP(0);
        ResetLibrary();  // the transfer state outlives the link
        line.written.clear();
        host.notes.clear();
        return t;
    }
};

TEST_P(FastSendArrival, OnlyAWholeAckMovesTheLoadOnAndTheTickDecidesTheRest) {
    const ArrivalCase &c = GetParam();
    if (c.takenAsAck) {
        Start("1");
        SENDBASEMODE();
        Tick();
        ASSERT_EQ(line.written.size(), 1u);
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            line.Arrive(c.pieces[i]);
            Rounds();
            // Nothing goes out before the Ack is whole.
            EXPECT_EQ(line.written.size(), i + 1 < c.pieces.size() ? 1u : 2u) << "piece " << i;
        }
        ASSERT_EQ(line.written.size(), 2u);
        EXPECT_EQ(Describe(line.written[1]), "NameLoad 0");
        EXPECT_EQ(Lib().state, State::SendName);
        EXPECT_EQ(Lib().skipTicks, 1);  // the NameLoad's answer is waited for as at a tick
        EXPECT_TRUE(line.rx.empty());   // what lay behind the Ack is gone with it
        EXPECT_NE(line.watchId, 0u);    // and its Ack is watched for
        return;
    }
    // Not an Ack of this load: the same frames and notes in the same ticks as without the mode,
    // where the tick reads all the pieces at once.
    const Trace normal = Drive(nullptr, 3);
    const Trace fast = Drive("1", 3);
    EXPECT_EQ(fast.frames, normal.frames);
    EXPECT_EQ(fast.notes, normal.notes);
    EXPECT_EQ(fast.ticks, normal.ticks);
    EXPECT_EQ(fast.frames[0], "after the pieces: 1");
}

INSTANTIATE_TEST_SUITE_P(Pieces, FastSendArrival, ::testing::ValuesIn(Arrivals()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FastSend, QueryDuringAFastLoadIsServedAtTheTickAndTheLoadGoesOn) {
    Start("1");
    SENDBASEMODE();
    Tick();  // GoodsLoad 0
    line.Arrive(Ack());
    Rounds();  // NameLoad 0
    line.Arrive(GoodsQuery(7));
    Rounds();
    ASSERT_EQ(line.written.size(), 2u);  // the query waits for the tick
    EXPECT_EQ(line.watchId, 0u);
    Tick();  // skipped
    EXPECT_EQ(line.written.size(), 2u);
    Tick();  // reads the query and answers it
    ASSERT_EQ(line.written.size(), 3u);
    const Bytes reply = line.written[2];
    EXPECT_EQ(reply[1], kkm::kGoodsReply);
    EXPECT_EQ(std::string(reply.begin() + 7, reply.begin() + 12), "46007");
    Tick();  // nothing more: GoodsLoad of the same item again
    ASSERT_EQ(line.written.size(), 4u);
    EXPECT_EQ(Describe(line.written[3]), "GoodsLoad 0");
    EXPECT_NE(line.watchId, 0u);
    line.Arrive(Ack());
    Rounds();
    ASSERT_EQ(line.written.size(), 5u);
    EXPECT_EQ(Describe(line.written[4]), "NameLoad 0");
}

// ---- The Ack that never comes -------------------------------------------------------------------

struct SilenceCase {
    const char *name;
    int item;
    uint32_t code;  // the load frame left unanswered: GoodsLoad or NameLoad
};

class FastSendSilence : public FastSend, public ::testing::WithParamInterface<SilenceCase> {
  protected:
    // The load from the unanswered frame on: its frames, notes and ticks.
    Trace From(const Trace &whole) {
        const SilenceCase &c = GetParam();
        const std::string first =
            (c.code == NotifyLoadGoods ? "GoodsLoad " : "NameLoad ") + std::to_string(c.item);
        Trace t;
        bool seen = false;
        for (const std::string &f : whole.frames) {
            seen = seen || f == first;
            if (seen) {
                t.frames.push_back(f);
            }
        }
        t.notes = whole.notes;
        t.ticks = whole.ticks;
        return t;
    }
};

TEST_P(FastSendSilence, EndsTheLoadAfterTheSameRepeatsAndNotesAsTheNormalMode) {
    const SilenceCase &c = GetParam();
    g_stopAt = c.item;
    g_stopCode = c.code;
    host.during = &StopAcking;

    line.ackLoads = true;
    Start(nullptr);
    const Trace normal = From(Load(2000));
    WEP(0);
    line.ackLoads = true;
    Start("1");
    const Trace fast = From(Load(2000));

    ASSERT_TRUE(!normal.notes.empty() && normal.notes.back() == "P0/" + std::to_string(c.item));
    EXPECT_EQ(fast.notes, normal.notes);
    EXPECT_EQ(fast.frames, normal.frames);
    // 50 GoodsLoad steps counted from the last Ack, the first after it included (behind the
    // unanswered NameLoad, when that was it); the 51st ends the load.
    ASSERT_EQ(fast.frames.size(), c.code == NotifyLoadGoods ? 50u : 51u);
    for (size_t i = 1; i < fast.frames.size(); ++i) {
        EXPECT_EQ(fast.frames[i], "GoodsLoad " + std::to_string(c.item)) << i;
    }
    // From the unanswered frame on, the silence takes the ticks it takes without the mode; only
    // the items before it went faster (four ticks each, two more for a GoodsLoad answered).
    EXPECT_EQ(normal.ticks - fast.ticks, 4 * c.item + (c.code == NotifyLoadName ? 2 : 0));
}

INSTANTIATE_TEST_SUITE_P(Where, FastSendSilence,
                         ::testing::Values(SilenceCase{"FirstGoodsLoad", 0, NotifyLoadGoods},
                                           SilenceCase{"GoodsLoadOfItem3", 3, NotifyLoadGoods},
                                           SilenceCase{"NameLoadOfItem3", 3, NotifyLoadName}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- The stop command and the handlers ----------------------------------------------------------

TEST_F(FastSend, StopCommandBetweenAcksEndsTheLoadAndTheLateAckIsLeftToTheTick) {
    Start("1");
    SENDBASEMODE();
    Tick();  // GoodsLoad 0
    SENDBASEMODE();
    EXPECT_EQ(host.Texts().back(), "P0/0");
    line.Arrive(Ack());
    Rounds();
    EXPECT_EQ(line.written.size(), 1u);  // nothing sent between ticks
    EXPECT_EQ(line.watchId, 0u);
    Tick();  // idle: the Ack is read as in any idle tick, and the register polled
    ASSERT_EQ(line.written.size(), 2u);
    EXPECT_EQ(line.written[1][1], kkm::kPoll);
}

void RestartOnLoadName(TestHost &host, uint32_t code) {
    if (code == NotifyLoadName) {
        host.during = nullptr;
        STARTKVANTOR(2, host.window);  // the link object that runs the step is replaced
    }
}

TEST_F(FastSend, LinkReplacedFromAHandlerOfAStepBetweenTicks) {
    Start("1");
    SENDBASEMODE();
    Tick();
    host.during = &RestartOnLoadName;
    line.Arrive(Ack());
    Rounds();
    // The old link sent nothing more once replaced; the new one holds the same port and waits.
    EXPECT_EQ(line.written.size(), 1u);
    ASSERT_NE(Lib().link, nullptr);
    EXPECT_EQ(line.closes, 1);
    Tick(2);  // the load goes on with the new link at the tick's pace: GoodsLoad 0 again
    ASSERT_EQ(line.written.size(), 2u);
    EXPECT_EQ(Describe(line.written[1]), "GoodsLoad 0");
}

void PumpInsideATick(TestHost &host, uint32_t code) {
    if (code == NotifyLoadName && kkmlink::Lib().inTick) {
        host.during = nullptr;
        g_line->Arrive(Ack());
        g_line->Ready();  // a nested loop of the host serves the watch during the tick
    }
}

TEST_F(FastSend, WatchServedInsideATickWaitsForTheTickToEnd) {
    Start("1");
    SENDBASEMODE();
    Tick();  // GoodsLoad 0
    EXPECT_NE(line.watchId, 0u);
    Tick();  // skipped
    line.Arrive(Ack());
    host.during = &PumpInsideATick;
    Tick();  // reads the Ack: NameLoad 0, during which the loop runs the watch
    ASSERT_EQ(line.written.size(), 2u);  // only the tick's own frame
    EXPECT_EQ(Describe(line.written[1]), "NameLoad 0");
    EXPECT_NE(line.watchId, 0u);  // watched again for the NameLoad's Ack
    EXPECT_GE(line.lastWatchId, 2u);
    line.Arrive(Ack());
    Rounds();
    ASSERT_EQ(line.written.size(), 3u);
    EXPECT_EQ(Describe(line.written[2]), "GoodsLoad 1");
}

TEST_F(FastSend, LineThatCannotBeWatchedKeepsTheTicksPace) {
    line.watchable = false;
    line.ackLoads = true;
    Start("1");
    SENDBASEMODE();
    Tick();
    Rounds();
    EXPECT_EQ(line.written.size(), 1u);
    Tick(2);
    EXPECT_EQ(line.written.size(), 2u);
    EXPECT_GT(line.watchCalls, 0);
}

// ---- Fast answers while polling ----------------------------------------------------------------

Bytes Payload32(uint32_t v) {
    Bytes p(4);
    kkm::Store32BE(p.data(), v);
    return p;
}

struct OnlineCase {
    const char *name;
    Bytes frame;  // what the register sends in answer to a Poll
};

std::vector<OnlineCase> OnlineFrames() {
    Bytes barcode(13, 0);
    barcode[0] = '4', barcode[1] = '6', barcode[2] = '0', barcode[3] = '0', barcode[4] = '7';
    Bytes item(16, 0);
    item[0] = 1;
    kkm::Store32BE(item.data() + 4, 7);
    return {
        {"GoodsQuery", FakeLine::Frame(kkm::kGoodsQuery, kReg, Payload32(7))},
        {"GoodsQueryMissing", FakeLine::Frame(kkm::kGoodsQuery, kReg, Payload32(999))},
        {"NameQuery", FakeLine::Frame(kkm::kNameQuery, kReg, Payload32(7))},
        {"BarcodeQuery", FakeLine::Frame(kkm::kBarcodeQuery, kReg, barcode)},
        {"ItemReport", FakeLine::Frame(kkm::kItemReport, kReg, item)},
        {"ShortReport", FakeLine::Frame(kkm::kShortReport, kReg, {1, 0, 2})},
    };
}

class FastAnswer : public FastSend, public ::testing::WithParamInterface<OnlineCase> {
  protected:
    // Polls, the register's frame arrives in `pieces` (the loop's rounds after each), then ticks
    // until five frames are written. Where the answer went out: before the next tick or not.
    Trace Drive(bool fast, size_t pieces, bool *answeredBetweenTicks) {
        if (fast) {
            setenv("KKM_FAST_ANSWER", "1", 1);
        }
        Start(nullptr);
        Tick();  // Poll
        const Bytes &f = GetParam().frame;
        for (size_t k = 0; k < pieces; ++k) {
            line.Arrive(
                Bytes(f.begin() + static_cast<std::ptrdiff_t>(f.size() * k / pieces),
                      f.begin() + static_cast<std::ptrdiff_t>(f.size() * (k + 1) / pieces)));
            Rounds();
        }
        *answeredBetweenTicks = line.written.size() > 1;
        Trace t;
        while (line.written.size() < 5 && t.ticks < 10) {
            Tick();
            ++t.ticks;
            Rounds();
        }
        for (const Bytes &w : line.written) {
            t.frames.push_back(Describe(w) + " " + std::string(w.begin(), w.end()));
        }
        t.notes = host.Texts();
        WEP(0);
        ResetLibrary();
        unsetenv("KKM_FAST_ANSWER");
        return t;
    }
};

// The answer is the tick's, byte for byte, with the same notifications; it goes out as soon as
// the frame is whole, and the polls that follow come in the same order, one tick sooner.
TEST_P(FastAnswer, ServedAtOnceWithTheTicksAnswerAndPollsInOrder) {
    host.answerFor.clear();
    bool between = false;
    const Trace normal = Drive(false, 1, &between);
    EXPECT_FALSE(between);
    for (size_t pieces : {size_t{1}, size_t{3}}) {
        SCOPED_TRACE(pieces);
        const Trace fast = Drive(true, pieces, &between);
        EXPECT_EQ(fast.frames, normal.frames);
        EXPECT_EQ(fast.notes, normal.notes);
        const bool answered =
            normal.frames.size() > 1 && normal.frames[1].rfind("command 1 ", 0) != 0;
        EXPECT_EQ(between, answered) << "a frame with an answer is answered before the tick";
        if (answered) {
            EXPECT_EQ(fast.ticks + 1, normal.ticks);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, FastAnswer, ::testing::ValuesIn(OnlineFrames()),
                         [](const auto &info) { return std::string(info.param.name); });

// Only queries and reports are taken between ticks; an Ack to the Poll, and a query cut short by
// the tick, are the tick's, as without the mode.
TEST_F(FastSend, FastAnswersLeaveOtherFramesAndHalfFramesToTheTick) {
    setenv("KKM_FAST_ANSWER", "1", 1);
    Start(nullptr);
    Tick();  // Poll
    EXPECT_NE(line.watchId, 0u) << "the line is watched while the link polls";
    line.Arrive(Ack());
    Rounds();
    EXPECT_EQ(line.written.size(), 1u);
    Tick();  // the Ack: the same register is polled again
    ASSERT_EQ(line.written.size(), 2u);
    EXPECT_EQ(line.written[1][1], kkm::kPoll);

    const Bytes query = FakeLine::Frame(kkm::kGoodsQuery, kReg, Payload32(7));
    line.Arrive(Bytes(query.begin(), query.begin() + 5));
    Rounds();
    EXPECT_EQ(line.written.size(), 2u);
    line.Arrive(Bytes(query.begin() + 5, query.end()));
    Tick();  // the tick reads the rest with the start and answers
    ASSERT_EQ(line.written.size(), 3u);
    EXPECT_EQ(line.written[2][1], kkm::kGoodsReply);
}

// A query the tick falls into, with fast answers on: the tick sends nothing over it, and it is
// served as soon as its rest is in, between ticks, whether its beginning was read between ticks
// or by the tick. Without more bytes by the next tick it is dropped and polling goes on; a load
// begun meanwhile still gets it served first.
TEST_F(FastSend, FastAnswersServeAQueryTheTickFellIntoAsSoonAsItIsWhole) {
    const Bytes query = FakeLine::Frame(kkm::kGoodsQuery, kReg, Payload32(7));
    const Bytes start(query.begin(), query.begin() + 5);
    const Bytes rest(query.begin() + 5, query.end());
    auto commands = [&] {
        std::vector<uint8_t> out;
        for (const Bytes &w : line.written) out.push_back(w[1]);
        line.written.clear();
        return out;
    };
    using Commands = std::vector<uint8_t>;
    setenv("KKM_FAST_ANSWER", "1", 1);
    for (const bool readBetweenTicks : {true, false}) {
        SCOPED_TRACE(readBetweenTicks ? "begun between ticks" : "begun at the tick");
        Start(nullptr);
        Tick();  // Poll
        line.Arrive(start);
        if (readBetweenTicks) Rounds();
        Tick();
        EXPECT_EQ(commands(), (Commands{kkm::kPoll})) << "nothing over the answer";
        EXPECT_NE(line.watchId, 0u);
        line.Arrive(rest);
        Rounds();
        EXPECT_EQ(commands(), (Commands{kkm::kGoodsReply})) << "served between ticks";
        Tick();
        EXPECT_EQ(commands(), (Commands{kkm::kPoll}));
        EXPECT_EQ(host.Texts(), (Texts{"1"}));
        WEP(0);
        ResetLibrary();
    }

    // The rest never comes: the next tick drops the beginning and polls.
    Start(nullptr);
    Tick();
    line.Arrive(start);
    Rounds();
    Tick();
    Rounds();
    Tick();
    EXPECT_EQ(commands(), (Commands{kkm::kPoll, kkm::kPoll}));
    EXPECT_TRUE(host.notes.empty());
    WEP(0);
    ResetLibrary();

    // A load started while the rest is on its way: the tick reads the rest and serves the query,
    // then the load begins.
    Start(nullptr);
    Tick();
    line.Arrive(start);
    Tick();
    SENDBASEMODE();
    line.Arrive(rest);
    Tick();
    Tick();
    EXPECT_EQ(commands(), (Commands{kkm::kPoll, kkm::kGoodsReply, kkm::kGoodsLoad}));
}

TEST_F(FastSend, WithoutTheSettingTheLineIsNotWatchedWhilePolling) {
    Start(nullptr);
    Tick();
    EXPECT_EQ(line.watchId, 0u);
    EXPECT_EQ(line.watchCalls, 0);
}

}  // namespace
}  // namespace enginetest
