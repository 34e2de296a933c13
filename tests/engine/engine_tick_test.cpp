// The link engine driven tick by tick against a fake line, TIMERPROC called directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "engine_internal.h"
#include "fake_line.h"
#include "kkm_protocol.h"
#include "kkmlink.h"
#include "test_host.h"

namespace kkmlink {

// States by name in failure messages.
void PrintTo(State s, std::ostream *os) {
    // Indexed by the value of the state, so the order here has to follow the enumerators.
    // GoogleTest finds the function by argument-dependent lookup, which is why it stands in the
    // namespace of State.
    static const char *const kNames[] = {"Idle",    "SendGoods",      "SendName",
                                         "Receive", "ReceiveRestart", "ReceiveStart"};
    // A value outside the table prints as a fallback text, so a corrupted state still gives a
    // readable failure instead of a read past the array.
    const auto i = static_cast<size_t>(s);
    *os << (i < std::size(kNames) ? kNames[i] : "State?");
}

}  // namespace kkmlink

namespace enginetest {
namespace {

using kkmlink::Lib;
using Texts = std::vector<std::string>;

// In a frame this is 00 00 30 39, high byte first.
constexpr uint32_t kReg = 12345;

// The register number stands in bytes 2 to 5, high byte first. A frame too short to hold it gives
// 0, which none of these tests uses as a register number.
uint32_t Machine(const Bytes &f) {
    return f.size() >= 6 ? kkm::Load32BE(f.data() + 2) : 0;
}
// Gives 0 for a frame without a command byte; the transition table uses the same 0 for nothing
// sent.
uint8_t Command(const Bytes &f) {
    return f.size() >= 2 ? f[1] : 0;
}
// Cuts off the seven header bytes and the checksum. The frame must have at least 8 bytes, as the
// iterators would cross otherwise; an Ack of 8 bytes gives an empty payload.
Bytes Payload(const Bytes &f) {
    return Bytes(f.begin() + 7, f.end() - 1);
}

// One BaseItem of a register's base as the register sends it (line order, name in code page
// 866); no goods: the empty item the register sends for a number it does not hold.
Bytes BaseItem(uint32_t machine, uint16_t number, const Goods *g) {
    // The payload is number at 0, name at 2, barcode at 26, price at 39, quantity at 43, then
    // flags, group and section at 47 to 49. With seven header bytes and the checksum the frame is
    // 58 bytes, the figure the receive tests cut and damage streams by.
    Bytes p(50, 0);
    kkm::Store16BE(p.data(), number);
    if (g == nullptr) {
        // The two number bytes stay, so an empty item still says which number is empty; the other
        // 48 bytes become the marker.
        std::memset(p.data() + 2, 0xFF, 48);
    } else {
        std::memcpy(p.data() + 2, g->name.data(), std::min<size_t>(g->name.size(), 24));
        // Converted in place over the full field. The zeros behind a short name stay zeros, and a
        // name of 24 characters has no terminator, so a length has to be given.
        AnsiToOemBuff(reinterpret_cast<char *>(p.data() + 2),
                      reinterpret_cast<char *>(p.data() + 2), 24);
        std::memcpy(p.data() + 26, g->barcode.data(), std::min<size_t>(g->barcode.size(), 13));
        // Price and quantity go out high byte first, while the host's block has them low byte
        // first; the block tests rely on that difference.
        kkm::Store32BE(p.data() + 39, g->price);
        kkm::Store32BE(p.data() + 43, g->quantity);
        p[47] = g->piece ? 0x80 : 0;
        p[48] = g->group;
        p[49] = g->section;
    }
    return FakeLine::Frame(kkm::kBaseItem, machine, p);
}

Bytes Ack(uint32_t machine = kReg) {
    return FakeLine::Frame(kkm::kAck, machine);
}

class Engine : public ::testing::Test {
  protected:
    FakeLine line;
    TestHost host;

    void SetUp() override {
        kkmlink::SetLinePort(&line);
        ResetLibrary();
        ASSERT_EQ(STARTKVANTOR(2, host.window), 1);
        host.notes.clear();
    }
    void TearDown() override {
        WEP(0);
        kkmlink::SetLinePort(nullptr);
        ResetLibrary();
    }
    static void ResetLibrary() {
        kkmlink::LibraryState &l = Lib();
        l.state = kkmlink::State::Idle;
        l.itemIndex = 0;
        l.skipTicks = 0;
        l.requestOut = false;
        l.receiveRestarts = 0;
        l.awaitingFirstItem = false;
        l.lineGoneTold = false;
        kkmlink::ChooseDefault();
    }
    kkmlink::TBlock &B() { return *Lib().link; }
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) {
            TIMERPROC(0, 0, 0, 0);
        }
    }
    // The frames written since the last call.
    std::vector<Bytes> Sent() {
        std::vector<Bytes> out;
        out.swap(line.written);
        return out;
    }
    std::vector<uint8_t> SentCommands() {
        std::vector<uint8_t> out;
        for (const Bytes &f : Sent()) {
            out.push_back(Command(f));
        }
        return out;
    }
    Texts TakeNotes() {
        Texts t = host.Texts();
        host.notes.clear();
        return t;
    }
};

// ---- Opening, stopping, the register table ------------------------------------------------------

TEST_F(Engine, OpensNamedPortWithModeTextAndStopsCleanly) {
    EXPECT_EQ(line.opened, (std::vector<std::string>{"COM2"}));
    EXPECT_EQ(line.modes, (std::vector<std::string>{"COM2:19200,n,8,1"}));
    EXPECT_EQ(Lib().openPort, 2);
    EXPECT_EQ(B().commId, FakeLine::kHandle);
    // The frame starts with its length, so the command pointer stands one byte in.
    EXPECT_EQ(B().cmdPtr, B().frame + 1);
    for (uint32_t m : B().machines) {
        EXPECT_EQ(m, KKM_NO_MACHINE);
    }
    WEP(0);
    EXPECT_EQ(line.closes, 1);
    // At least one flush in each direction is asked for, not an exact number, so further flushes
    // do not break the test.
    EXPECT_GE(line.rxFlushes, 1);
    EXPECT_GE(line.txFlushes, 1);
    EXPECT_EQ(Lib().link, nullptr);
    EXPECT_EQ(Lib().openPort, -1);
    EXPECT_EQ(Lib().timerId, 0u);
    // The timer procedure may still be called after the stop and must cope with a null link.
    Tick(3);  // no link: nothing happens
    EXPECT_TRUE(line.written.empty());
}

TEST_F(Engine, TestcomLeavesTheHeldPortAloneAndProbesOthers) {
    line.ports.insert("COM3");
    line.opened.clear();
    // The port the link holds is reported as present without opening it again, which the empty
    // list of opened ports proves.
    EXPECT_EQ(TESTCOM(2), 1);
    EXPECT_TRUE(line.opened.empty());
    EXPECT_EQ(TESTCOM(3), 1);
    EXPECT_EQ(TESTCOM(4), 0);
    // COM4 appears although it failed, as the fake line records attempts. The one close belongs to
    // COM3.
    EXPECT_EQ(line.opened, (std::vector<std::string>{"COM3", "COM4"}));
    EXPECT_EQ(line.closes, 1);  // COM3 closed again at once
    EXPECT_EQ(Lib().link->commId, FakeLine::kHandle);
    WEP(0);
    // Without a link openPort is -1 too, so comparing the argument with it alone would wrongly
    // answer 1.
    EXPECT_EQ(TESTCOM(-1), 0);  // no link: -1 is not "the port the link holds"
}

TEST_F(Engine, StartOnAPortThatCannotOpenKeepsTheTransferState) {
    // The load is started first so that there is a state to keep when the new port fails to open.
    SENDBASEMODE();
    EXPECT_EQ(Lib().state, kkmlink::State::SendGoods);
    EXPECT_EQ(STARTKVANTOR(4, host.window), 0);
    // The old link on COM2 is gone as well: a failed start does not fall back to the port held
    // before.
    EXPECT_EQ(Lib().link, nullptr);
    EXPECT_EQ(Lib().openPort, -1);
    EXPECT_NE(Lib().timerId, 0u);  // the timer runs on, ticking without effect
    EXPECT_EQ(Lib().state, kkmlink::State::SendGoods);
    // Without a link there is no table: adding reports failure, and deleting has to return without
    // touching anything.
    EXPECT_EQ(ADDMACHINENUMBER(5), 0);
    DELETEMACHINENUMBER(KKM_NO_MACHINE);
    Tick(4);
    EXPECT_TRUE(line.written.empty());
    host.notes.clear();
    // The state is still SendGoods, so this call works as a stop and not as a start, which gives
    // P0/0 and not P1/0.
    SENDBASEMODE();  // still switches and reports without a link
    EXPECT_EQ(TakeNotes(), (Texts{"P0/0"}));
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
}

TEST_F(Engine, AddMachineNumberKeepsOneSlotPerNumber) {
    kkmlink::TBlock &b = B();
    // n moves down from slot 3 into the free slot 1.
    b.machines[0] = 10;
    // Slots 0 and 2 are taken and 1 is free, so slot 1 is the first free one, ahead of slot 3
    // where 77 already stands.
    b.machines[2] = 30;
    b.machines[3] = 77;
    EXPECT_EQ(ADDMACHINENUMBER(77), 1);
    EXPECT_EQ(b.machines[1], 77u);
    // The old slot is freed in the move. Left in place, the number would stand in the table twice
    // and be polled twice a round.
    EXPECT_EQ(b.machines[3], KKM_NO_MACHINE);
    // Twice: one slot.
    EXPECT_EQ(ADDMACHINENUMBER(77), 1);
    EXPECT_EQ(std::count(std::begin(b.machines), std::end(b.machines), 77u), 1);
    // The free marker: 1 while any slot is free, nothing changes.
    uint32_t before[kkmlink::kSlots];
    std::memcpy(before, b.machines, sizeof before);
    EXPECT_EQ(ADDMACHINENUMBER(KKM_NO_MACHINE), 1);
    EXPECT_EQ(std::memcmp(before, b.machines, sizeof before), 0);
    // Full of other numbers: 0 and no change.
    for (int i = 0; i < kkmlink::kSlots; ++i) {
        // Slot i holds 1000 + i, so slot 49 ends with 1049 and the slot of any number can be told
        // from its value.
        b.machines[i] = 1000u + static_cast<uint32_t>(i);
    }
    EXPECT_EQ(ADDMACHINENUMBER(5), 0);
    // The marker is answered like a search for a free slot: with none left the answer is 0, while
    // a number already held still gives 1.
    EXPECT_EQ(ADDMACHINENUMBER(KKM_NO_MACHINE), 0);
    EXPECT_EQ(ADDMACHINENUMBER(1049), 1);  // already held
    EXPECT_EQ(b.machines[49], 1049u);
    // Delete one, then all; current stays.
    b.current = 7;
    // Only the slot of that number is freed; the others do not close up, as 1004 staying in slot 4
    // shows. Slot positions matter because transfers can be aimed at a slot.
    DELETEMACHINENUMBER(1003);
    EXPECT_EQ(b.machines[3], KKM_NO_MACHINE);
    EXPECT_EQ(b.machines[4], 1004u);
    DELETEMACHINENUMBER(KKM_NO_MACHINE);
    // The free marker as argument clears the whole table, all 50 slots.
    EXPECT_EQ(std::count(std::begin(b.machines), std::end(b.machines), KKM_NO_MACHINE), 50);
    EXPECT_EQ(b.current, 7);
    // Filled again in order: slots 0, 1, 2.
    EXPECT_EQ(ADDMACHINENUMBER(3), 1);
    EXPECT_EQ(ADDMACHINENUMBER(1), 1);
    EXPECT_EQ(ADDMACHINENUMBER(2), 1);
    // Slots are filled in the order of adding, not sorted by number.
    EXPECT_EQ(b.machines[0], 3u);
    EXPECT_EQ(b.machines[1], 1u);
    EXPECT_EQ(b.machines[2], 2u);
}

// The table's own answer for a number, after each change of the table, through the exports
// alone: a host asks it instead of following the rules of adding and deleting.
TEST_F(Engine, SlotOfMachineNumberFollowsTheTable) {
    struct Step {
        const char *what;
        void (*change)();
        std::vector<std::pair<uint32_t, int16_t>> slots;  // number, its slot
    };
    const Step steps[] = {
        {"empty", [] {}, {{7, -1}, {0, -1}, {KKM_NO_MACHINE, -1}}},
        {"added in order",
         [] {
             ADDMACHINENUMBER(7);
             ADDMACHINENUMBER(8);
             ADDMACHINENUMBER(7);  // held once, where it went first
             ADDMACHINENUMBER(9);
         },
         {{7, 0}, {8, 1}, {9, 2}, {10, -1}}},
        {"deleted", [] { DELETEMACHINENUMBER(8); }, {{7, 0}, {8, -1}, {9, 2}}},
        // Into the first free slot, the one the deleted number left.
        {"re-added", [] { ADDMACHINENUMBER(8); }, {{7, 0}, {8, 1}, {9, 2}}},
        {"another into the gap",
         [] {
             DELETEMACHINENUMBER(7);
             ADDMACHINENUMBER(10);
         },
         {{7, -1}, {10, 0}, {8, 1}}},
        // The free marker names no register, though free slots hold it.
        {"unknown and the free marker", [] {}, {{11, -1}, {4000000000u, -1}, {KKM_NO_MACHINE, -1}}},
        // 0 is a number like any other to the link: held only once added.
        {"0 not added", [] {}, {{0, -1}}},
        {"0 added", [] { ADDMACHINENUMBER(0); }, {{0, 3}, {9, 2}}},
        {"all deleted", [] { DELETEMACHINENUMBER(KKM_NO_MACHINE); }, {{0, -1}, {8, -1}, {10, -1}}},
        {"the last slot",
         [] {
             for (uint32_t n = 1; n <= KKM_MACHINE_SLOTS + 1; ++n) ADDMACHINENUMBER(n);
         },
         {{1, 0}, {KKM_MACHINE_SLOTS, KKM_MACHINE_SLOTS - 1}, {KKM_MACHINE_SLOTS + 1, -1}}},
        {"no link", [] { WEP(0); }, {{1, -1}, {KKM_MACHINE_SLOTS, -1}}},
    };
    for (const Step &step : steps) {
        step.change();
        for (const auto &[number, slot] : step.slots)
            EXPECT_EQ(SLOTOFMACHINENUMBER(number), slot) << step.what << ": " << number;
    }
    // Asking changes nothing.
    ASSERT_EQ(STARTKVANTOR(2, host.window), 1);
    ADDMACHINENUMBER(5);
    uint32_t before[kkmlink::kSlots];
    std::memcpy(before, B().machines, sizeof before);
    const int16_t current = B().current;
    for (uint32_t n : {5u, 6u, KKM_NO_MACHINE}) SLOTOFMACHINENUMBER(n);
    EXPECT_EQ(std::memcmp(before, B().machines, sizeof before), 0);
    EXPECT_EQ(B().current, current);
}

// ---- Polling ------------------------------------------------------------------------------------

TEST_F(Engine, EmptyTablePollsTheFreeMarker) {
    Tick(3);
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    for (const Bytes &f : sent) {
        // Length 8, command 1, the marker as register number, a zero byte and the checksum. The
        // checksum makes the bytes add up to 0 modulo 256: 8 + 1 + 4 * 255 + 0xFB = 1280.
        EXPECT_EQ(f, (Bytes{0x08, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFB}));
    }
    EXPECT_TRUE(host.notes.empty());
}

TEST_F(Engine, PollsAlternateOverUsedSlots) {
    // Slot 1 between them is left free so that the search has to step over it.
    B().machines[0] = 1;
    B().machines[2] = 3;
    Tick(5);
    std::vector<uint32_t> polled;
    for (const Bytes &f : Sent()) {
        EXPECT_EQ(Command(f), kkm::kPoll);
        polled.push_back(Machine(f));
    }
    // The search starts behind the current slot, 0 here, so register 3 in slot 2 comes first. From
    // there it wraps round to slot 0.
    EXPECT_EQ(polled, (std::vector<uint32_t>{3, 1, 3, 1, 3}));
    EXPECT_EQ(Sent().size(), 0u);

    // A lone register in slot 2 with current = 2 is polled every tick.
    B().machines[0] = KKM_NO_MACHINE;
    // The search goes right round the table and comes back to the slot it started from. Stopping
    // one short would leave a lone register unpolled.
    B().current = 2;
    Tick(3);
    for (const Bytes &f : Sent()) {
        EXPECT_EQ(f, (Bytes{0x08, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0xF4}));
    }
}

// Who answered a poll, for hosts that show each register's state: a valid frame from a register
// of the table, read while polling; the frames on the line are as they were.
TEST_F(Engine, ARegisterThatAnswersAPollIsNamed) {
    struct Case {
        const char *what;
        Bytes in;
        bool sending;
        std::vector<uint32_t> answered;
        uint8_t reply;  // the frame the link sends back, 0: a poll or nothing of its own
    };
    Bytes spoiled = Ack(2);
    spoiled.back() = static_cast<uint8_t>(spoiled.back() ^ 1);
    const Case cases[] = {
        {"ack", Ack(1), false, {1}, 0},
        {"query", FakeLine::Frame(kkm::kGoodsQuery, 2, {0, 0, 0, 7}), false, {2}, kkm::kGoodsReply},
        {"report", FakeLine::Frame(kkm::kShortReport, 1, {5, 0x01, 0x02}), false, {1}, kkm::kAck},
        {"not in the table", Ack(7), false, {}, 0},
        {"bad checksum", spoiled, false, {}, 0},
        {"a load's ack", Ack(1), true, {}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        B().machines[0] = 1;
        B().machines[1] = 2;
        if (c.sending) {
            SENDBASEMODE();
            Tick();
        }
        Sent();
        host.answered.clear();
        line.Arrive(c.in);
        Tick();
        EXPECT_EQ(host.answered, c.answered);
        if (c.reply != 0) {
            const std::vector<Bytes> sent = Sent();
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(Command(sent[0]), c.reply);
        }
        if (c.sending) SENDBASEMODE();
        Sent();
    }
}

TEST_F(Engine, AckInIdleReportsIdleAndPollsTheSameRegister) {
    B().machines[0] = 1;
    B().machines[1] = 2;
    // A value that cannot be mistaken for a default: the idle report carries the item number of
    // the last transfer, whatever it was.
    Lib().itemIndex = 33;
    line.Arrive(Ack(1));
    Tick();
    EXPECT_EQ(TakeNotes(), (Texts{"P0/33"}));
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // Register 1 again although slot 1 is in use: an answer keeps the turn with the register that
    // gave it, and silence passes the turn on.
    EXPECT_EQ(sent[0], (Bytes{0x08, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0xF6}));
    EXPECT_EQ(B().current, 0);
}

// ---- The transition table ----------------------------------------------------------------------

enum class Event { SendMode, ReceiveMode, AckRead, Silence, GoodItem, BadItem, QueryRead };

// One row of the table: the state and counters before the event, the event, then the state, notes
// and command it must lead to.
struct TransitionCase {
    const char *name;
    kkmlink::State from;
    int32_t item;
    bool requestOut;  // the transfer's first frame has gone out
    int16_t retry;
    Event event;
    kkmlink::State to;
    Texts notes;
    uint8_t sent;           // the command written in that tick, 0: nothing
    uint16_t restarts = 0;  // restarts the running receive has had
};

void PrintTo(const TransitionCase &c, std::ostream *os) {
    *os << c.name;
}

// Takes the fixture's link and line from Engine and the row from GoogleTest, so each row runs on a
// freshly started link.
class Transition : public Engine, public ::testing::WithParamInterface<TransitionCase> {};

TEST_P(Transition, FollowsTheTable) {
    const TransitionCase &c = GetParam();
    // The row is written straight into the library instead of being reached by ticks, which makes
    // rare combinations such as a retry count of 50 cheap to test. Fields a row does not name keep
    // the values from ResetLibrary, so no ticks are pending to be skipped.
    B().machines[0] = kReg;
    Lib().state = c.from;
    Lib().itemIndex = c.item;
    Lib().requestOut = c.requestOut;
    B().retryCount = c.retry;
    Lib().receiveRestarts = c.restarts;
    switch (c.event) {
        case Event::SendMode:
            // The mode calls act at once, without a tick. Such rows therefore expect no frame, and
            // the notes come from the call itself.
            SENDBASEMODE();
            break;
        case Event::ReceiveMode:
            RECEIVEBASEMODE();
            break;
        case Event::AckRead:
            line.Arrive(Ack());
            Tick();
            break;
        case Event::Silence:
            Tick();
            break;
        case Event::GoodItem: {
            // The goods are those of catalogue item 7 but the frame says item 9, so the expected
            // P2/9 can come from the frame's number alone.
            const Goods g = SmallCatalogue().at(7);
            line.Arrive(BaseItem(kReg, 9, &g));
            Tick();
            break;
        }
        case Event::BadItem: {
            Bytes item = BaseItem(kReg, 9, nullptr);
            // One flipped bit moves the byte sum by 64, so the checksum fails while length,
            // command and register still fit.
            item[20] ^= 0x40;
            line.Arrive(item);
            Tick();
            break;
        }
        case Event::QueryRead:
            // A valid frame of the right register, yet not a base item. Outside a receive it is
            // served; inside one it means that the stream has slipped.
            line.Arrive(FakeLine::Frame(kkm::kGoodsQuery, kReg, {0, 0, 0, 7}));
            Tick();
            break;
    }
    EXPECT_EQ(Lib().state, c.to);
    EXPECT_EQ(TakeNotes(), c.notes);
    const std::vector<uint8_t> sent = SentCommands();
    // Nothing sent has to be checked as an empty list, since a frame that did go out with command
    // 0 would otherwise pass.
    if (c.sent == 0) {
        EXPECT_TRUE(sent.empty());
    } else {
        EXPECT_EQ(sent, (std::vector<uint8_t>{c.sent}));
    }
}

using enum kkmlink::State;

// The retry rows fix the limit: a count of 49 still sends the 50th GoodsLoad, a count of 50 ends
// the transfer. Silence after a NameLoad goes back to the GoodsLoad of the same item, so both
// halves are repeated. With requestOut false an Ack is treated as silence, because it cannot
// answer a request that has not gone out.
INSTANTIATE_TEST_SUITE_P(
    Table, Transition,
    ::testing::Values(
        TransitionCase{"IdleSilencePolls", Idle, 0, false, 0, Event::Silence, Idle, {}, kkm::kPoll},
        TransitionCase{"IdleSendMode", Idle, 9, false, 0, Event::SendMode, SendGoods, {"P1/0"}, 0},
        TransitionCase{
            "IdleReceiveMode", Idle, 9, false, 0, Event::ReceiveMode, ReceiveStart, {"P2/0"}, 0},
        TransitionCase{
            "SendGoodsSendModeStops", SendGoods, 5, true, 0, Event::SendMode, Idle, {"P0/0"}, 0},
        TransitionCase{"SendNameReceiveModeStops",
                       SendName,
                       5,
                       true,
                       0,
                       Event::ReceiveMode,
                       Idle,
                       {"P0/0"},
                       0},
        TransitionCase{
            "ReceiveSendModeStops", Receive, 5, true, 0, Event::SendMode, Idle, {"P0/0"}, 0},
        TransitionCase{"RestartReceiveModeStops",
                       ReceiveRestart,
                       5,
                       false,
                       0,
                       Event::ReceiveMode,
                       Idle,
                       {"P0/0"},
                       0},
        TransitionCase{
            "StartSendModeStops", ReceiveStart, 0, false, 0, Event::SendMode, Idle, {"P0/0"}, 0},
        TransitionCase{"IdleAck", Idle, 7, false, 0, Event::AckRead, Idle, {"P0/7"}, kkm::kPoll},
        TransitionCase{
            "ReceiveAckEnds", Receive, 12, true, 0, Event::AckRead, Idle, {"P0/12"}, kkm::kPoll},
        // An Ack before the attempt's first frame answers something else: no answer.
        TransitionCase{"StartStaleAck",
                       ReceiveStart,
                       0,
                       false,
                       0,
                       Event::AckRead,
                       Receive,
                       {"P2/0"},
                       kkm::kBaseRequest},
        TransitionCase{"RestartStaleAck",
                       ReceiveRestart,
                       4,
                       false,
                       0,
                       Event::AckRead,
                       Receive,
                       {"9", "P2/0"},
                       kkm::kBaseRequest},
        TransitionCase{"SendGoodsStaleAck",
                       SendGoods,
                       0,
                       false,
                       0,
                       Event::AckRead,
                       SendGoods,
                       {"6"},
                       kkm::kGoodsLoad},
        TransitionCase{
            "SendGoodsAck", SendGoods, 3, true, 0, Event::AckRead, SendName, {"7"}, kkm::kNameLoad},
        TransitionCase{"SendGoodsSilence",
                       SendGoods,
                       3,
                       true,
                       4,
                       Event::Silence,
                       SendGoods,
                       {"6"},
                       kkm::kGoodsLoad},
        TransitionCase{"SendNameAck",
                       SendName,
                       3,
                       true,
                       0,
                       Event::AckRead,
                       SendGoods,
                       {"P1/4", "6"},
                       kkm::kGoodsLoad},
        TransitionCase{"SendNameLastAck",
                       SendName,
                       1000,
                       true,
                       0,
                       Event::AckRead,
                       Idle,
                       {"P1/1001", "P0/1001"},
                       0},
        TransitionCase{"SendNameSilence",
                       SendName,
                       3,
                       true,
                       4,
                       Event::Silence,
                       SendGoods,
                       {"6"},
                       kkm::kGoodsLoad},
        // The register stopped answering: the send failed, and says so before it ends.
        TransitionCase{
            "SendGoods51st", SendGoods, 3, true, 50, Event::Silence, Idle, {"F1/3", "P0/3"}, 0},
        TransitionCase{
            "SendName51st", SendName, 3, true, 50, Event::Silence, Idle, {"F1/3", "P0/3"}, 0},
        TransitionCase{"SendGoods50th",
                       SendGoods,
                       3,
                       true,
                       49,
                       Event::Silence,
                       SendGoods,
                       {"6"},
                       kkm::kGoodsLoad},
        TransitionCase{"SendGoodsQueryServed",
                       SendGoods,
                       3,
                       true,
                       7,
                       Event::QueryRead,
                       SendGoods,
                       {"1"},
                       kkm::kGoodsReply},
        TransitionCase{"StartSilence",
                       ReceiveStart,
                       0,
                       false,
                       0,
                       Event::Silence,
                       Receive,
                       {"P2/0"},
                       kkm::kBaseRequest},
        TransitionCase{"RestartSilence",
                       ReceiveRestart,
                       6,
                       false,
                       0,
                       Event::Silence,
                       Receive,
                       {"9", "P2/0"},
                       kkm::kBaseRequest},
        TransitionCase{
            "ReceiveGoodItem", Receive, 0, true, 0, Event::GoodItem, Receive, {"P2/9", "8"}, 0},
        TransitionCase{
            "ReceiveBadItem", Receive, 2, true, 0, Event::BadItem, ReceiveRestart, {}, 0},
        TransitionCase{
            "ReceiveQuerySlipped", Receive, 2, true, 0, Event::QueryRead, ReceiveRestart, {}, 0},
        // The last restart allowed, then the bad frame after it: the receive fails.
        TransitionCase{"ReceiveBadItemLastRestart",
                       Receive,
                       2,
                       true,
                       0,
                       Event::BadItem,
                       ReceiveRestart,
                       {},
                       0,
                       KKM_RECEIVE_RESTART_LIMIT - 1},
        TransitionCase{"ReceiveBadItemPastTheLimit",
                       Receive,
                       2,
                       true,
                       0,
                       Event::BadItem,
                       Idle,
                       {"F2/2", "P0/2"},
                       0,
                       KKM_RECEIVE_RESTART_LIMIT},
        TransitionCase{"ReceiveSlippedPastTheLimit",
                       Receive,
                       2,
                       true,
                       0,
                       Event::QueryRead,
                       Idle,
                       {"F2/2", "P0/2"},
                       0,
                       KKM_RECEIVE_RESTART_LIMIT},
        // Only a bad frame counts against the limit: the other ends of a receive stay as they are.
        TransitionCase{"ReceiveGoodItemPastTheLimit",
                       Receive,
                       0,
                       true,
                       0,
                       Event::GoodItem,
                       Receive,
                       {"P2/9", "8"},
                       0,
                       KKM_RECEIVE_RESTART_LIMIT},
        TransitionCase{"ReceiveAckPastTheLimit",
                       Receive,
                       12,
                       true,
                       0,
                       Event::AckRead,
                       Idle,
                       {"P0/12"},
                       kkm::kPoll,
                       KKM_RECEIVE_RESTART_LIMIT},
        TransitionCase{"Receive51stPastTheLimit",
                       Receive,
                       12,
                       true,
                       50,
                       Event::Silence,
                       Idle,
                       {"F2/12", "P0/12"},
                       0,
                       KKM_RECEIVE_RESTART_LIMIT},
        TransitionCase{"ReceiveSendModePastTheLimit",
                       Receive,
                       5,
                       true,
                       0,
                       Event::SendMode,
                       Idle,
                       {"P0/0"},
                       0,
                       KKM_RECEIVE_RESTART_LIMIT},
        // Silence before item 1000 cuts the stream: the receive failed. After it, the base is
        // whole.
        TransitionCase{
            "Receive51st", Receive, 12, true, 50, Event::Silence, Idle, {"F2/12", "P0/12"}, 0},
        TransitionCase{"Receive51stAfterItem1000",
                       Receive,
                       1000,
                       true,
                       50,
                       Event::Silence,
                       Idle,
                       {"P0/1000"},
                       0},
        TransitionCase{
            "ReceiveSilenceCounts", Receive, 12, true, 3, Event::Silence, Receive, {}, 0},
        TransitionCase{"IdleBaseItemIgnored", Idle, 0, false, 0, Event::GoodItem, Idle, {}, 0}),
    [](const ::testing::TestParamInfo<TransitionCase> &info) {
        // The text becomes part of the test's name, where GoogleTest accepts letters, digits and
        // underscores and needs each name to be different. New rows have to keep to that.
        return std::string(info.param.name);
    });

// ---- Loading the base ---------------------------------------------------------------------------

TEST_F(Engine, LoadRunsFourTicksAnItemAndAsksForAll1001Items) {
    B().machines[0] = kReg;
    // The fake line now answers the loads with an Ack by itself, so the engine moves on at its
    // full speed and the tick numbers below are exact.
    line.ackLoads = true;
    SENDBASEMODE();
    EXPECT_EQ(TakeNotes(), (Texts{"P1/0"}));

    // Item 0, tick by tick: GoodsLoad, skipped, NameLoad, skipped, then item 1 begins.
    Tick();
    EXPECT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kGoodsLoad}));
    EXPECT_EQ(TakeNotes(), (Texts{"6"}));
    // Comparing the number of reads tells a skipped tick from one that read the line and found it
    // empty; both send nothing.
    const int readsBefore = line.reads;
    Tick();
    EXPECT_EQ(line.reads, readsBefore);  // a skipped tick does not even read
    EXPECT_TRUE(Sent().empty());
    Tick();
    EXPECT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kNameLoad}));
    EXPECT_EQ(TakeNotes(), (Texts{"7"}));
    Tick();
    EXPECT_TRUE(Sent().empty());
    Tick();
    EXPECT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kGoodsLoad}));
    EXPECT_EQ(TakeNotes(), (Texts{"P1/1", "6"}));

    // The rest: item N's GoodsLoad goes out at tick 1 + 4N, the base ends at tick 4005.
    int ticks = 5;
    std::vector<Bytes> frames;
    // The bound of 5000 keeps a load that does not end from hanging the test; the exact count is
    // checked after it.
    while (Lib().state != kkmlink::State::Idle && ticks < 5000) {
        Tick();
        ++ticks;
        for (Bytes &f : Sent()) {
            frames.push_back(std::move(f));
        }
    }
    // Item 1000 sends its GoodsLoad at tick 4001 and its NameLoad at 4003; 4004 is skipped and the
    // Ack read at 4005 ends the base.
    EXPECT_EQ(ticks, 4005);
    // Two frames an item, less the three already taken above: both of item 0 and the GoodsLoad of
    // item 1.
    EXPECT_EQ(frames.size(), 2u * 1001 - 3);
    const Texts notes = TakeNotes();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[notes.size() - 2], "P1/1001");
    EXPECT_EQ(notes.back(), "P0/1001");
    for (const Bytes &f : frames) {
        EXPECT_EQ(Machine(f), kReg);
    }
}

TEST_F(Engine, LoadAsksEveryItemNumberAndSendsUnknownOnesAsNoItem) {
    // Slot 0 free: every frame goes to the free marker.
    line.ackLoads = true;
    SENDBASEMODE();
    std::vector<Bytes> frames;
    // The bound lies a little above the 4005 ticks a full load takes. The check after the loop
    // tells a finished load from one that ran into it.
    for (int i = 0; i < 4100 && Lib().state != kkmlink::State::Idle; ++i) {
        Tick();
        for (Bytes &f : Sent()) {
            frames.push_back(std::move(f));
        }
    }
    ASSERT_EQ(Lib().state, kkmlink::State::Idle);
    ASSERT_EQ(frames.size(), 2u * 1001);

    std::vector<uint32_t> askedGoods, askedNames;
    for (const Note &n : host.notes) {
        if (n.code == NotifyLoadGoods) {
            // The block handed to the host starts with the asked item number, low byte first,
            // before the host fills in its answer.
            askedGoods.push_back(Le32(n.block.data()));
        } else if (n.code == NotifyLoadName) {
            askedNames.push_back(Le32(n.block.data()));
        }
    }
    std::vector<uint32_t> all(1001);
    for (uint32_t i = 0; i < 1001; ++i) {
        all[i] = i;
    }
    // Comparing with the full ascending list rules out gaps, repeats and a wrong order at once.
    EXPECT_EQ(askedGoods, all);
    EXPECT_EQ(askedNames, all);

    for (uint32_t n = 0; n < 1001; ++n) {
        // Frames alternate strictly, so item n has its goods at 2n and its name at 2n + 1.
        const Bytes &goods = frames[2 * n];
        const Bytes &name = frames[2 * n + 1];
        ASSERT_EQ(Command(goods), kkm::kGoodsLoad);
        ASSERT_EQ(Command(name), kkm::kNameLoad);
        EXPECT_EQ(Machine(goods), KKM_NO_MACHINE);
        EXPECT_TRUE(kkm::CheckFrame(goods.data(), goods.size()));
        EXPECT_TRUE(kkm::CheckFrame(name.data(), name.size()));
        // Both loads carry the item number after 24 bytes of data, at byte 31 of the frame, high
        // byte first.
        EXPECT_EQ(kkm::Load16BE(goods.data() + 7 + 24), n);
        EXPECT_EQ(kkm::Load16BE(name.data() + 7 + 24), n);
        if (host.catalogue.count(static_cast<int32_t>(n)) == 0) {
            // An item the host does not know is sent filled with 0xFF instead of being left out,
            // so the register does not keep old data under that number.
            EXPECT_EQ(Bytes(goods.begin() + 7, goods.begin() + 31), Bytes(24, 0xFF)) << n;
            EXPECT_EQ(Bytes(name.begin() + 7, name.begin() + 31), Bytes(24, 0xFF)) << n;
        }
    }

    // Item 1 "Хлеб", byte for byte in line order; the name in code page 866.
    const Bytes &g1 = frames[2];
    EXPECT_EQ(Bytes(g1.begin() + 7, g1.begin() + 20),
              Bytes({'4', '6', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1', '1'}));
    // Behind the barcode come the price 0x09C4 = 2500 and the quantity 0x03E8 = 1000 in four bytes
    // each, then the flag 0x80 for a piece item, group 1 and section 2.
    EXPECT_EQ(Bytes(g1.begin() + 20, g1.begin() + 31),
              (Bytes{0x00, 0x00, 0x09, 0xC4, 0x00, 0x00, 0x03, 0xE8, 0x80, 1, 2}));
    const Bytes &n1 = frames[3];
    EXPECT_EQ(Bytes(n1.begin() + 7, n1.begin() + 12), (Bytes{0x95, 0xAB, 0xA5, 0xA1, 0x00}));
    // Item 7: a short barcode ends with zeros.
    const Bytes &g7 = frames[14];
    EXPECT_EQ(Bytes(g7.begin() + 7, g7.begin() + 20),
              Bytes({'4', '6', '0', '0', '7', 0, 0, 0, 0, 0, 0, 0, 0}));
    // Item 300: a 24-character name fills the field and the item number stays.
    const Bytes &n300 = frames[601];
    // The name takes bytes 7 to 30 without a terminating zero. A zero written behind it would hit
    // the high byte of the item number, which must still read 0x012C = 300.
    EXPECT_EQ(std::string(n300.begin() + 7, n300.begin() + 31), "ABCDEFGHIJKLMNOPQRSTUVWX");
    EXPECT_EQ(n300[31], 0x01);
    EXPECT_EQ(n300[32], 0x2C);
}

// Traces the retry count from a fresh item on. The Ack for item 0's name starts item 1 with its
// GoodsLoad as the first counted step; each later step is silence followed by the same GoodsLoad,
// until the 51st step ends the load.
TEST_F(Engine, UnansweredLoadEndsAfterTheFiftiethGoodsLoad) {
    B().machines[0] = kReg;
    SENDBASEMODE();
    // Item 0 and its name are taken; then the register goes quiet.
    Tick();  // GoodsLoad(0)
    line.Arrive(Ack());
    Tick(2);  // skipped; Ack -> NameLoad(0)
    line.Arrive(Ack());
    Tick(2);  // skipped; Ack -> P1/1, GoodsLoad(1), the first counted step
    int goodsLoads = 0;
    for (int i = 0; i < 400 && Lib().state != kkmlink::State::Idle; ++i) {
        // The frames are collected before the tick, so the first pass picks up what the setup
        // sent. Filtering by item number leaves the GoodsLoad of item 0 out of the count.
        for (const Bytes &f : Sent()) {
            if (Command(f) == kkm::kGoodsLoad && kkm::Load16BE(f.data() + 31) == 1) {
                ++goodsLoads;
            }
        }
        Tick();
    }
    EXPECT_EQ(goodsLoads, 50);
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
    EXPECT_EQ(host.notes.back().Text(), "P0/1");
    const std::vector<Note> failed = host.Of(NotifyTransferFailed);
    ASSERT_EQ(failed.size(), 1u);
    // One failure note, followed by the idle report as the last note: the host learns the reason
    // before it sees the link go idle.
    EXPECT_EQ(failed[0].Text(), "F1/1");
    // Between two GoodsLoads one tick is skipped: the host is asked 50 times for item 1.
    EXPECT_EQ(std::count_if(host.notes.begin(), host.notes.end(),
                            [](const Note &n) {
                                return n.code == NotifyLoadGoods && Le32(n.block.data()) == 1;
                            }),
              50);
}

TEST_F(Engine, StaleAckDoesNotSkipItemZerosGoods) {
    B().machines[0] = kReg;
    line.Arrive(Ack());  // answers the last Poll, read after the operator started the send
    // The Ack is already waiting on the line when the load starts. Taken as the answer to a
    // GoodsLoad it would move straight on to the name, and the goods of item 0 would not be sent.
    SENDBASEMODE();
    Tick();
    std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Command(sent[0]), kkm::kGoodsLoad);
    EXPECT_EQ(kkm::Load16BE(sent[0].data() + 31), 0);
    EXPECT_EQ(Lib().state, kkmlink::State::SendGoods);
}

TEST_F(Engine, QueryDuringLoadIsAnsweredAndTheLoadGoesOn) {
    B().machines[0] = kReg;
    SENDBASEMODE();
    // The query has to arrive after the skipped tick, so that the very next tick reads it in place
    // of the expected Ack.
    Tick(2);  // GoodsLoad(0), skipped
    Sent();
    host.notes.clear();
    line.Arrive(FakeLine::Frame(kkm::kGoodsQuery, kReg, {0, 0, 0, 7}));
    Tick();
    std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Command(sent[0]), kkm::kGoodsReply);
    EXPECT_EQ(std::string(sent[0].begin() + 7, sent[0].begin() + 12), "46007");
    EXPECT_EQ(TakeNotes(), (Texts{"1"}));
    EXPECT_EQ(Lib().state, kkmlink::State::SendGoods);
    // No tick is skipped after a reply. The query did not count as an Ack, so item 0 gets its
    // GoodsLoad again and not its NameLoad.
    Tick();
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Command(sent[0]), kkm::kGoodsLoad);
    EXPECT_EQ(kkm::Load16BE(sent[0].data() + 31), 0);
}

// ---- Online queries and reports ----------------------------------------------------------------

TEST_F(Engine, QueriesAreAnsweredFromTheHost) {
    B().machines[0] = kReg;
    struct Case {
        Bytes in;
        uint32_t code;
        Bytes block;         // expected start of the block on entry (host order)
        uint8_t reply;       // 0: nothing sent
        Bytes replyPayload;  // expected start of the reply's payload
    };
    // Each row runs on the same link one after another. Numbers stand high byte first in the query
    // and low byte first in the host's block: 00 00 01 2D arrives as 2D 01 00 00, item 301. An
    // unknown item gets a goods reply that starts with 0xFF, but an unknown name or barcode gets
    // no frame at all.
    const Case cases[] = {
        {FakeLine::Frame(kkm::kGoodsQuery, kReg, {0, 0, 0, 1}),
         NotifyGoodsQuery,
         {1, 0, 0, 0},
         kkm::kGoodsReply,
         Bytes({'4', '6',  '0',  '0',  '0',  '0',  '0',  '0',  '0',  '0',  '0', '1',
                '1', 0x00, 0x00, 0x09, 0xC4, 0x00, 0x00, 0x03, 0xE8, 0x80, 1,   2})},
        {FakeLine::Frame(kkm::kGoodsQuery, kReg, {0, 0, 1, 0x2D}),
         NotifyGoodsQuery,
         {0x2D, 1, 0, 0},
         kkm::kGoodsReply,
         {0xFF}},
        {FakeLine::Frame(kkm::kNameQuery, kReg, {0, 0, 0, 7}),
         NotifyNameQuery,
         {7, 0, 0, 0},
         kkm::kNameReply,
         {0x8C, 0xAE, 0xAB, 0xAE, 0xAA, 0xAE, 0}},
        // 24 characters: 23 go out, then a 0.
        {FakeLine::Frame(kkm::kNameQuery, kReg, {0, 0, 1, 0x2C}),
         NotifyNameQuery,
         {0x2C, 1, 0, 0},
         kkm::kNameReply,
         Bytes({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L',
                'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 0})},
        {FakeLine::Frame(kkm::kNameQuery, kReg, {0, 0, 0, 8}),
         NotifyNameQuery,
         {8, 0, 0, 0},
         0,
         {}},
        {FakeLine::Frame(kkm::kBarcodeQuery, kReg,
                         {'4', '6', '0', '0', '7', 0, 0, 0, 0, 0, 0, 0, 0}),
         NotifyBarcodeQuery,
         {'4', '6', '0', '0', '7'},
         kkm::kCodeReply,
         {0, 0, 0, 7}},
        {FakeLine::Frame(kkm::kBarcodeQuery, kReg, {'9', '9'}),
         NotifyBarcodeQuery,
         {'9', '9'},
         0,
         {}},
        {FakeLine::Frame(kkm::kItemReport, kReg,
                         {0x10, 2, 0, 0, 0, 0, 0, 7, 0, 0, 0x1B, 0x4E, 0, 0, 0, 3}),
         NotifyItemReport,
         {0x10, 2, 0, 0, 7, 0, 0, 0, 0x4E, 0x1B, 0, 0, 3, 0, 0, 0},
         kkm::kAck,
         {}},
        {FakeLine::Frame(kkm::kShortReport, kReg, {5, 0x01, 0x02}),
         NotifyShortReport,
         {5, 0x02, 0x01},
         kkm::kAck,
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        host.notes.clear();
        line.Arrive(c.in);
        Tick();
        // Exactly one note: a query or report does not also cause a mode report.
        ASSERT_EQ(host.notes.size(), 1u);
        EXPECT_EQ(host.notes[0].code, c.code);
        // The host keeps the block as it was on entry, so this sees the converted question and not
        // the host's answer. Just the first bytes a row names are compared.
        EXPECT_EQ(Bytes(host.notes[0].block.begin(),
                        host.notes[0].block.begin() + static_cast<long>(c.block.size())),
                  c.block);
        const std::vector<Bytes> sent = Sent();
        if (c.reply == 0) {
            EXPECT_TRUE(sent.empty());
            // Silence is the whole result here: in a tick that served a query no Poll is sent in
            // place of the refused answer.
            continue;
        }
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Command(sent[0]), c.reply);
        EXPECT_EQ(Machine(sent[0]), kReg);
        EXPECT_TRUE(kkm::CheckFrame(sent[0].data(), sent[0].size()));
        const Bytes payload = Payload(sent[0]);
        // Checked before the copy below, which would run past the end of a shorter payload.
        ASSERT_GE(payload.size(), c.replyPayload.size());
        EXPECT_EQ(
            Bytes(payload.begin(), payload.begin() + static_cast<long>(c.replyPayload.size())),
            c.replyPayload);
    }
}

TEST_F(Engine, ReportsRefusedOrUndeliveredGetNoAck) {
    B().machines[0] = kReg;
    // The host's answer decides about the Ack: with 0 the register is not told that the report was
    // taken.
    host.answerFor[NotifyItemReport] = 0;
    line.Arrive(FakeLine::Frame(kkm::kItemReport, kReg, {}));
    Tick();
    EXPECT_TRUE(Sent().empty());
    // A host window that has gone answers nothing: every answer counts as "no".
    kkm_destroy_window(host.window);
    line.Arrive(FakeLine::Frame(kkm::kShortReport, kReg, {}));
    Tick();
    EXPECT_TRUE(Sent().empty());
    line.Arrive(FakeLine::Frame(kkm::kGoodsQuery, kReg, {0, 0, 0, 1}));
    Tick();
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Command(sent[0]), kkm::kGoodsReply);
    // The goods query still gets its reply, filled with 0xFF as for an unknown item, whereas the
    // report above got nothing. A destroyed window thus behaves like a host that answers no.
    EXPECT_EQ(sent[0][7], 0xFF);
}

// ---- Receiving the base -------------------------------------------------------------------------

class EngineReceive : public Engine {
  protected:
    // Brings the link to the point where the next tick reads the first bytes of the stream: one
    // tick for the BaseRequest and three skipped ones. It needs state Idle, since otherwise the
    // mode call would end a transfer, and it needs the notes and written frames to be empty
    // because it compares both exactly.
    void StartReceive() {
        B().machines[0] = kReg;
        RECEIVEBASEMODE();
        Tick();  // BaseRequest
        ASSERT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kBaseRequest}));
        const int reads = line.reads;
        Tick(3);  // skipped
        ASSERT_EQ(line.reads, reads);
        // The first P2/0 comes from the mode call, the second from the tick that sends the
        // BaseRequest.
        ASSERT_EQ(TakeNotes(), (Texts{"P2/0", "P2/0"}));
    }
    // Joins the frames in the order given, 58 bytes each, so frame k starts at 58 * k. A number
    // missing from the catalogue becomes an empty item, which is still a valid frame.
    Bytes Items(std::initializer_list<int> numbers) {
        Bytes out;
        for (int n : numbers) {
            auto it = host.catalogue.find(n);
            out = out + BaseItem(kReg, static_cast<uint16_t>(n),
                                 it == host.catalogue.end() ? nullptr : &it->second);
        }
        return out;
    }
    // Lists the item numbers in order of delivery, from the notes not yet cleared. It includes
    // items of an attempt that was restarted later.
    std::vector<uint32_t> Delivered() const {
        std::vector<uint32_t> out;
        for (const Note &n : host.Of(NotifyBaseItem)) {
            out.push_back(kkm::Load16LE(n.block.data()));
        }
        return out;
    }
};

TEST_F(EngineReceive, ItemsReachTheHostInHostOrder) {
    StartReceive();
    // Two items and the Ack are 124 bytes and fit in one read, so a single tick handles the three
    // frames.
    line.Arrive(Items({1, 2}) + Ack());
    Tick();
    EXPECT_EQ(TakeNotes(), (Texts{"P2/1", "8", "P2/2", "8", "P0/2"}));
    // The Ack right after the items ends the base in the same tick; a Poll follows.
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
    EXPECT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kPoll}));
}

TEST_F(EngineReceive, BlockOfABaseItemIsInHostOrderAndCodePage) {
    StartReceive();
    line.Arrive(Items({1, 5}));
    Tick();
    const std::vector<Note> items = host.Of(NotifyBaseItem);
    ASSERT_EQ(items.size(), 2u);
    const Bytes &b = items[0].block;
    EXPECT_EQ(kkm::Load16LE(b.data() + KKM_BI_NUMBER), 1);
    // The name is back in the Windows code page with its zero. The explicit length of 5 is needed,
    // because a plain C string would stop before that zero.
    EXPECT_EQ(std::string(b.begin() + KKM_BI_NAME, b.begin() + KKM_BI_NAME + 5),
              std::string("\xD5\xEB\xE5\xE1\0", 5));
    EXPECT_EQ(std::string(b.begin() + KKM_BI_BARCODE, b.begin() + KKM_BI_BARCODE + 13),
              "4600000000011");
    EXPECT_EQ(Le32(b.data() + KKM_BI_PRICE), 2500u);
    EXPECT_EQ(Le32(b.data() + KKM_BI_QUANTITY), 1000u);
    EXPECT_EQ(b[KKM_BI_FLAGS], 0x80);
    EXPECT_EQ(b[KKM_BI_GROUP], 1);
    EXPECT_EQ(b[KKM_BI_SECTION], 2);
    // An empty item passes through with its markers.
    EXPECT_EQ(kkm::Load16LE(items[1].block.data()), 5);
    EXPECT_EQ(items[1].block[KKM_BI_NAME], 0xFF);
    EXPECT_EQ(items[1].block[KKM_BI_BARCODE], 0xFF);
}

TEST_F(EngineReceive, SixtyByteReadKeepsTwoBytesUntilASilentTick) {
    StartReceive();
    const Bytes two = Items({1, 7});
    // 60 bytes are one frame of 58 and the first two bytes of the next.
    line.Arrive(Bytes(two.begin(), two.begin() + 60));
    Tick();
    EXPECT_EQ(Delivered(), (std::vector<uint32_t>{1}));
    // An incomplete frame waits in the link's own buffer; the next read is added behind it.
    EXPECT_EQ(B().rxCount, 2);
    // The rest of item 7 completes it.
    line.Arrive(Bytes(two.begin() + 60, two.end()));
    Tick();
    EXPECT_EQ(Delivered(), (std::vector<uint32_t>{1, 7}));
    EXPECT_EQ(B().rxCount, 0);

    // Again, but a tick without bytes drops the two.
    line.Arrive(Bytes(two.begin(), two.begin() + 60));
    Tick();
    EXPECT_EQ(B().rxCount, 2);
    Tick();
    // Silence means that the rest is not coming, so the beginning is thrown away. The receive
    // itself goes on, with one silent tick counted.
    EXPECT_EQ(B().rxCount, 0);
    EXPECT_EQ(Lib().state, kkmlink::State::Receive);
    EXPECT_EQ(B().retryCount, 1);
}

// A stream that arrives in small pieces, one piece a tick, reaches the host whole.
class EngineChunks : public EngineReceive, public ::testing::WithParamInterface<size_t> {};

TEST_P(EngineChunks, StreamArrivingPieceByPieceArrivesWhole) {
    StartReceive();
    // Six items and the Ack make 356 bytes. Item 4 after item 300 shows that numbers need not rise
    // within a stream.
    const Bytes stream = Items({0, 1, 2, 7, 300, 4}) + Ack();
    // With pieces of one byte a frame takes 58 ticks, more than the 51 silent ones that end a
    // receive. A tick that brings part of a frame must therefore not count as silence.
    for (size_t at = 0; at < stream.size(); at += GetParam()) {
        line.Arrive(
            Bytes(stream.begin() + static_cast<long>(at),
                  stream.begin() + static_cast<long>(std::min(stream.size(), at + GetParam()))));
        Tick();
    }
    EXPECT_EQ(Delivered(), (std::vector<uint32_t>{0, 1, 2, 7, 300, 4}));
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
    EXPECT_EQ(host.notes.back().Text(), "P0/4");
    EXPECT_TRUE(host.Of(NotifyReceiveRestart).empty());
}

// The sizes cover pieces smaller than the header, exactly one frame, a frame with a bit of the
// next, and the whole stream in one read.
INSTANTIATE_TEST_SUITE_P(Sizes, EngineChunks, ::testing::Values(1, 2, 3, 7, 58, 64, 500));

TEST_F(EngineReceive, QueuedStreamLongerThanOneReadStaysForTheNextTicks) {
    StartReceive();
    std::initializer_list<int> numbers = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                          10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    line.Arrive(Items(numbers) + Ack());  // 1168 bytes queued at once
    Tick();
    // Eight frames are 464 bytes; the 36 left over are the start of the ninth and have to be kept.
    EXPECT_EQ(Delivered().size(), 8u);  // 500 bytes: eight items and a part
    Tick(3);
    // The bytes behind the first read stayed queued on the line. In a receive they must not be
    // discarded, as the register does not send them again.
    EXPECT_EQ(Delivered(), std::vector<uint32_t>(numbers.begin(), numbers.end()));
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
}

TEST_F(EngineReceive, BadItemRestartsFromBaseRequest) {
    StartReceive();
    Bytes stream = Items({0, 2, 3, 7});
    // Byte 30 of the third frame. The two items in front of it are already delivered when the
    // fault is found, and item 7 behind it is dropped although its frame is good.
    stream[2 * 58 + 30] ^= 0x01;  // item 3 is damaged
    line.Arrive(stream);
    Tick();
    EXPECT_EQ(TakeNotes(), (Texts{"P2/0", "8", "P2/2", "8"}));
    EXPECT_EQ(Lib().state, kkmlink::State::ReceiveRestart);
    // The next tick reads afresh, discards, and asks again; the host learns the items are void.
    Tick();
    // The restart is made in the following tick, not in the one that found the fault, so the line
    // has one more tick to deliver old bytes, which are then discarded.
    EXPECT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kBaseRequest}));
    EXPECT_EQ(TakeNotes(), (Texts{"9", "P2/0"}));
    EXPECT_EQ(Lib().itemIndex, 0);
    EXPECT_EQ(B().current, 0);
    Tick(3);
    EXPECT_TRUE(host.notes.empty());  // skipped after the BaseRequest
    line.Arrive(Items({0, 2, 3, 7}));
    Tick();
    EXPECT_EQ(Delivered(), (std::vector<uint32_t>{0, 2, 3, 7}));
    // Silence ends it after 51 ticks with the last item number.
    Tick(50);
    EXPECT_EQ(Lib().state, kkmlink::State::Receive);
    Tick();
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
    EXPECT_EQ(host.notes.back().Text(), "P0/7");
}

// A register whose stream goes bad at the same item every time: each attempt brings the good
// items before it, which do not reset the count, and the bad item after the last restart allowed
// ends the receive as failed instead of asking once more.
TEST_F(EngineReceive, StreamBadAtTheSameItemEveryTimeFailsAfterTheRestartLimit) {
    StartReceive();
    Bytes bad = Items({300});
    // Flips one bit of the frame for item 300, so its checksum fails each time the same stream is
    // sent.
    bad[30] ^= 0x01;
    const Bytes stream = Items({0, 2, 7}) + bad + Items({4}) + Ack();
    int baseRequests = 0;
    // Runs one time more than the limit: with a limit of 10, attempts 0 to 9 each lead to a
    // restart and attempt 10 fails. The first BaseRequest was sent by StartReceive and is not in
    // the count.
    for (int attempt = 0; attempt <= KKM_RECEIVE_RESTART_LIMIT; ++attempt) {
        SCOPED_TRACE(attempt);
        line.Arrive(stream);
        Tick();
        // Has to come before TakeNotes, which clears what Delivered reads. As the notes are
        // cleared in each round, the list holds the items of this attempt alone.
        ASSERT_EQ(Delivered(), (std::vector<uint32_t>{0, 2, 7}));
        ASSERT_TRUE(SentCommands().empty());
        if (attempt == KKM_RECEIVE_RESTART_LIMIT) {
            break;
        }
        ASSERT_EQ(Lib().state, kkmlink::State::ReceiveRestart);
        EXPECT_EQ(TakeNotes(), (Texts{"P2/0", "8", "P2/2", "8", "P2/7", "8"}));
        Tick();
        ASSERT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kBaseRequest}));
        ++baseRequests;
        ASSERT_EQ(TakeNotes(), (Texts{"9", "P2/0"}));
        Tick(3);  // skipped after the BaseRequest
    }
    EXPECT_EQ(baseRequests, KKM_RECEIVE_RESTART_LIMIT);
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
    // Item 7 is the last good one, so both the failure and the idle report carry 7, not the number
    // of the bad item.
    EXPECT_EQ(TakeNotes(), (Texts{"P2/0", "8", "P2/2", "8", "P2/7", "8", "F2/7", "P0/7"}));

    // Polling again, and no further attempt; the rest of the broken stream is dropped.
    Tick(4);
    for (uint8_t command : SentCommands()) {
        EXPECT_EQ(command, kkm::kPoll);
    }
    // Item 4 and the Ack behind the bad frame must leave no trace. An Ack read in Idle would have
    // caused another idle report.
    EXPECT_TRUE(host.notes.empty());

    // The next receive starts its own count: the same fault restarts it again.
    host.notes.clear();
    StartReceive();
    line.Arrive(stream);
    Tick();
    EXPECT_EQ(Lib().state, kkmlink::State::ReceiveRestart);
    Tick();
    EXPECT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kBaseRequest}));
    EXPECT_TRUE(host.Of(NotifyTransferFailed).empty());
}

// A stream that goes bad at different places, its first item included, counts the same way.
TEST_F(EngineReceive, EveryKindOfBadStreamCountsTowardsTheLimit) {
    StartReceive();
    Bytes badFirst = Items({0});
    badFirst[40] ^= 0x10;
    const Bytes streams[] = {
        badFirst,                                  // the first item is bad
        Items({0, 2}) + Bytes{0x55} + Items({7}),  // slipped after two items
        Items({0}) + BaseItem(999, 4, nullptr),    // another register's item
    };
    int restarts = 0;
    for (int attempt = 0; Lib().state != kkmlink::State::Idle && attempt < 20; ++attempt) {
        // The three kinds of fault take turns. The bound of 20 attempts is there so that an engine
        // that restarts without limit fails the test instead of hanging it.
        line.Arrive(streams[attempt % 3]);
        Tick();
        if (Lib().state == kkmlink::State::ReceiveRestart) {
            ++restarts;
            // One tick sends the BaseRequest and three are skipped, so the next stream is read by
            // the next tick.
            Tick(4);  // the restart and the skipped ticks
        }
    }
    EXPECT_EQ(restarts, KKM_RECEIVE_RESTART_LIMIT);
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
    EXPECT_EQ(host.Of(NotifyReceiveRestart).size(), size_t{KKM_RECEIVE_RESTART_LIMIT});
    // The eleventh stream slipped after items 1 and 2.
    const Texts notes = TakeNotes();
    ASSERT_GE(notes.size(), 2u);
    // Ten restarts use up attempts 0 to 9. Attempt 10 takes streams[10 % 3], the slipped one,
    // whose last good item is 2.
    EXPECT_EQ(Texts(notes.end() - 2, notes.end()), (Texts{"F2/2", "P0/2"}));
    EXPECT_EQ(std::count(notes.begin(), notes.end(), "F2/2"), 1);
}

TEST_F(EngineReceive, WrongRegisterOrLaxFramesRestart) {
    const Bytes item1 = Items({1});
    // An Ack followed by 50 bytes that make its sum, length and number look fine.
    Bytes ackAnd50 = Ack() + Bytes(50, 0);
    // The last byte is chosen so that all 58 add up to 0. A check by sum and size alone would take
    // this for a base item; the length byte, 8, and the command give it away.
    ackAnd50[57] = static_cast<uint8_t>(-kkm::ByteSum(ackAnd50.data(), 57));
    ASSERT_EQ(kkm::ByteSum(ackAnd50.data(), 58), 0);
    Bytes lengthAbove80 = item1;
    // The length byte alone is changed. It must be refused at once, as waiting for 200 bytes would
    // swallow the frames behind it.
    lengthAbove80[0] = 200;
    struct Case {
        const char *name;
        Bytes bytes;
        size_t delivered;  // good items before the fault
    };
    const Case cases[] = {
        {"first item from another register", BaseItem(999, 4, nullptr), 0},
        {"another register", item1 + BaseItem(999, 4, nullptr), 1},
        {"ack and fifty bytes after an item", item1 + ackAnd50, 1},
        {"garbage between items", item1 + Bytes{0x55} + item1, 1},
        {"length above 80", item1 + lengthAbove80, 1},
        {"a query inside the stream",
         item1 + FakeLine::Frame(kkm::kGoodsQuery, kReg, {0, 0, 0, 1}) + item1, 1},
        {"an ack with a bad sum", item1 + Bytes{0x08, 0xA5, 0, 0, 0x30, 0x39, 0, 0x00} + item1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The state has to be Idle again, or the mode call in StartReceive would end the old
        // receive instead of starting one. The link stays open across the cases.
        ResetLibrary();
        host.notes.clear();
        line.written.clear();
        StartReceive();
        line.Arrive(c.bytes);
        Tick();
        EXPECT_EQ(Lib().state, kkmlink::State::ReceiveRestart);
        // Items in front of the fault do reach the host; the restart note in the next tick is what
        // tells it to drop them.
        EXPECT_EQ(Delivered().size(), c.delivered);
        Tick();
        EXPECT_EQ(host.Of(NotifyReceiveRestart).size(), 1u);
        EXPECT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kBaseRequest}));
        EXPECT_EQ(Lib().state, kkmlink::State::Receive);
    }
}

// What was still going out when the BaseRequest arrived may come before the first item: less
// than a frame of it is skipped; a whole frame's worth of junk is a slipped stream.
TEST_F(EngineReceive, TailBeforeTheFirstItemIsSkipped) {
    const Bytes frameOnTheLine = BaseItem(kReg, 600, nullptr);
    for (size_t tail : {1, 13, 57}) {
        SCOPED_TRACE(tail);
        ResetLibrary();
        host.notes.clear();
        line.written.clear();
        StartReceive();
        // Takes the last bytes of a frame of item 600, as if its front had been lost. At most 57
        // bytes remain of a frame once it has begun, which is why that is the largest tail.
        line.Arrive(Bytes(frameOnTheLine.end() - static_cast<long>(tail), frameOnTheLine.end()) +
                    Items({1, 7}) + Ack());
        Tick();
        EXPECT_EQ(Delivered(), (std::vector<uint32_t>{1, 7}));
        EXPECT_EQ(Lib().state, kkmlink::State::Idle);
    }
    ResetLibrary();
    host.notes.clear();
    line.written.clear();
    StartReceive();
    // 58 bytes are a whole frame's worth, so they cannot be the rest of one frame that was under
    // way, and the good item behind them does not save the stream.
    line.Arrive(Bytes(58, 0x00) + Items({1}));
    Tick();
    EXPECT_EQ(Lib().state, kkmlink::State::ReceiveRestart);
    EXPECT_TRUE(Delivered().empty());
    // Once the first item is in, junk in the stream is never skipped.
    ResetLibrary();
    host.notes.clear();
    line.written.clear();
    StartReceive();
    // One byte is enough here, although the same byte in front of the first item would be skipped.
    line.Arrive(Items({1}) + Bytes{0x00} + Items({7}));
    Tick();
    // Skipping the byte would hide that something was lost between items 1 and 7.
    EXPECT_EQ(Lib().state, kkmlink::State::ReceiveRestart);
    EXPECT_EQ(Delivered(), (std::vector<uint32_t>{1}));
}

// While a restart's BaseRequest crosses the line, the register may finish one more whole item of
// the broken stream before its new stream, which begins at item 0: that item never reaches the
// host, whether it comes with the new stream or a tick before it.
TEST_F(EngineReceive, WholeStaleItemAfterARestartIsNotHandedOn) {
    const Bytes onTheLine = Items({56});  // the item that was going out when the request came
    const Bytes stale = Items({63});
    struct Case {
        const char *name;
        std::vector<Bytes> reads;  // one a tick
    };
    // After a restart the wait for item 0 must hold across reads and across a frame cut in two:
    // item 63 is complete and valid in each row, yet belongs to the broken stream. A first attempt
    // has no such wait, as other tests here begin with item 1.
    const Case cases[] = {
        {"with the new stream", {stale + Items({0, 7}) + Ack()}},
        {"after a tail",
         {Bytes(onTheLine.end() - 5, onTheLine.end()) + stale + Items({0, 7}) + Ack()}},
        {"alone, a tick before", {stale, Items({0, 7}) + Ack()}},
        {"split over two ticks",
         {Bytes(stale.begin(), stale.begin() + 30),
          Bytes(stale.begin() + 30, stale.end()) + Items({0, 7}) + Ack()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetLibrary();
        host.notes.clear();
        line.written.clear();
        StartReceive();
        Bytes broken = Items({0, 49});
        // Damages the second frame, item 49, so the receive is past its first item when it
        // restarts.
        broken[58 + 20] ^= 0x01;
        line.Arrive(broken);
        Tick();
        ASSERT_EQ(Lib().state, kkmlink::State::ReceiveRestart);
        Tick();  // the BaseRequest again
        ASSERT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kBaseRequest}));
        Tick(3);
        // Drops item 0 of the broken attempt and the restart note, so what follows shows the new
        // stream alone.
        host.notes.clear();
        for (const Bytes &r : c.reads) {
            line.Arrive(r);
            Tick();
        }
        EXPECT_EQ(Delivered(), (std::vector<uint32_t>{0, 7}));
        EXPECT_EQ(TakeNotes(), (Texts{"P2/0", "8", "P2/7", "8", "P0/7"}));
        EXPECT_EQ(Lib().state, kkmlink::State::Idle);
        EXPECT_EQ(host.Of(NotifyReceiveRestart).size(), 0u);
    }
    // A stale item that is itself bad is a bad frame like any other: it restarts once more.
    ResetLibrary();
    host.notes.clear();
    line.written.clear();
    StartReceive();
    // One stray byte with no item behind it in the same read is enough to force a restart.
    line.Arrive(Bytes{0x55});
    Tick();
    ASSERT_EQ(Lib().state, kkmlink::State::ReceiveRestart);
    Tick(4);
    Bytes badStale = stale;
    // Being stale excuses an item from delivery, not from its checksum. If bad bytes were skipped
    // here, a damaged item 0 could be passed over in the same way.
    badStale[20] ^= 0x01;
    line.Arrive(badStale + Items({0}));
    Tick();
    EXPECT_EQ(Lib().state, kkmlink::State::ReceiveRestart);
    EXPECT_TRUE(Delivered().empty());
}

// A register whose stream begins at another item than 0 (its first item set, say) streams from
// that item again after a restart: the new stream is taken from its first item that is not above
// where an earlier attempt began, so that it arrives whole, as on a clean line, and an item the
// register finished of the broken stream does not. Where no attempt took an item, the item
// behind the first one tells whether it began the new stream.
TEST_F(EngineReceive, RestartedStreamIsTakenFromWhereTheRegistersStreamBegins) {
    auto bad = [&](int number) {
        Bytes item = Items({number});
        item[30] ^= 0x01;
        return item;
    };
    // The last bytes of an item the register was sending when the BaseRequest arrived.
    auto tail = [&](int number) {
        const Bytes item = Items({number});
        return Bytes(item.end() - 7, item.end());
    };
    struct Case {
        const char *name;
        std::vector<Bytes> broken;  // the attempts that break, one read each
        std::vector<Bytes> reads;   // the last attempt, one read a tick
        std::vector<uint32_t> delivered;
    };
    const Case cases[] = {
        {"a stale item first",
         {Items({5}) + bad(12)},
         {Items({19, 5, 12, 19}) + Ack()},
         {5, 12, 19}},
        {"no stale item", {Items({5}) + bad(12)}, {Items({5, 12, 19}) + Ack()}, {5, 12, 19}},
        {"the stale item a tick before",
         {Items({5}) + bad(12)},
         {Items({19}), Items({5, 12, 19}) + Ack()},
         {5, 12, 19}},
        {"an earlier attempt began at 5",
         {Items({5, 12}) + bad(19), bad(5)},
         {Items({40, 5, 12}) + Ack()},
         {5, 12}},
        {"no attempt took an item: a stale one", {bad(5)}, {Items({40, 5, 12}) + Ack()}, {5, 12}},
        {"no attempt took an item: none stale", {bad(5)}, {Items({5, 12}) + Ack()}, {5, 12}},
        {"no attempt took an item: the next item a tick later",
         {bad(5)},
         {Items({40}), Items({5, 12}) + Ack()},
         {5, 12}},
        {"no attempt took an item: one item and the Ack", {bad(5)}, {Items({5}) + Ack()}, {5}},
        // The register ends the stream it was sending with its Ack while the restart's
        // BaseRequest crosses the line; that Ack is not the end of the new stream.
        {"the broken stream's Ack, the new stream behind it",
         {Items({5}) + bad(12)},
         {Ack() + Items({5, 12, 19}) + Ack()},
         {5, 12, 19}},
        {"the broken stream's tail and Ack, the new stream a tick later",
         {Items({5}) + bad(12)},
         {tail(19) + Ack(), Items({5, 12, 19}) + Ack()},
         {5, 12, 19}},
        {"no attempt took an item: the broken stream's tail and Ack",
         {bad(5)},
         {tail(12) + Ack() + Items({5, 12}) + Ack()},
         {5, 12}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetLibrary();
        host.notes.clear();
        line.rx.clear();
        Sent();
        StartReceive();
        for (const Bytes &attempt : c.broken) {
            line.Arrive(attempt);
            Tick();
            ASSERT_EQ(Lib().state, kkmlink::State::ReceiveRestart);
            Tick();
            ASSERT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kBaseRequest}));
            Tick(3);
        }
        host.notes.clear();
        for (const Bytes &r : c.reads) {
            line.Arrive(r);
            Tick();
        }
        EXPECT_EQ(Delivered(), c.delivered);
        EXPECT_EQ(Lib().state, kkmlink::State::Idle);
        EXPECT_TRUE(host.Of(NotifyReceiveRestart).empty());
        ASSERT_FALSE(host.notes.empty());
        EXPECT_EQ(host.notes.back().Text(), "P0/" + std::to_string(c.delivered.back()));
    }
}

TEST_F(EngineReceive, PartialFrameDroppedBySilenceRestartsInsteadOfSlipping) {
    StartReceive();
    const Bytes items = Items({1, 2, 3});
    // 80 bytes are item 1 and the first 22 bytes of item 2.
    line.Arrive(Bytes(items.begin(), items.begin() + 80));  // item 1 and part of item 2
    Tick();
    Tick();                                               // nothing: the part of item 2 is dropped
    line.Arrive(Bytes(items.begin() + 80, items.end()));  // the tail of 2, then 3
    Tick();
    // The 36 bytes that remain of item 2 stand where a frame should begin. Item 3 behind them is
    // whole, but taking it would leave item 2 missing without notice.
    EXPECT_EQ(Delivered(), (std::vector<uint32_t>{1}));
    EXPECT_EQ(Lib().state, kkmlink::State::ReceiveRestart);
}

// ---- Bad input outside a receive ---------------------------------------------------------------

TEST_F(Engine, NoiseAndMalformedFramesCountAsNoAnswer) {
    B().machines[0] = 1;
    B().machines[1] = 2;
    const Bytes ack = Ack(1);
    Bytes badSum = FakeLine::Frame(kkm::kGoodsQuery, 1, {0, 0, 0, 7});
    badSum[11] ^= 1;
    Bytes len81(81, 0);
    len81[0] = 81;
    len81[1] = 9;
    len81[80] = static_cast<uint8_t>(-kkm::ByteSum(len81.data(), 80));
    Bytes long12 = FakeLine::Frame(kkm::kGoodsQuery, 1, {});
    long12[1] = kkm::kAck;
    long12[11] = static_cast<uint8_t>(-kkm::ByteSum(long12.data(), 11));
    Bytes len255(300, 0xA5);
    len255[0] = 255;
    const std::vector<std::pair<const char *, Bytes>> cases = {
        {"noise", {0x13, 0x77, 0xFE, 0x00, 0x42}},
        {"ack and one byte", ack + Bytes{0x00}},
        {"two frames at once", ack + ack},
        {"bad checksum", badSum},
        {"length 81", len81},
        {"ack in twelve bytes", long12},
        {"length 255 and 300 bytes", len255},
        {"600 bytes of noise", Bytes(600, 0x08)},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        host.notes.clear();
        Sent();
        const int16_t before = B().current;
        line.Arrive(bytes);
        Tick();
        EXPECT_TRUE(host.notes.empty());
        const std::vector<Bytes> sent = Sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Command(sent[0]), kkm::kPoll);
        EXPECT_NE(B().current, before);  // no answer: the next register is polled
        EXPECT_TRUE(line.rx.empty());    // nothing left for the next tick
    }

    // During a load the same bytes repeat the step.
    SENDBASEMODE();
    Tick(2);
    Sent();
    line.Arrive(ack + Bytes{0x00});
    Tick();
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Command(sent[0]), kkm::kGoodsLoad);
    EXPECT_EQ(B().retryCount, 2);
}

// ---- Answers split across ticks ---------------------------------------------------------------

// An answer on its way to the PC, from the tick that sent the Poll: each byte arrives a byte time
// (10 bit times at 19200 baud) after the one before, `latency` after the Poll has crossed the
// line, and a relay may hold back the bytes from `splitAt` on for a `gap`.
struct Delivery {
    Bytes frame;
    std::chrono::microseconds latency;
    size_t splitAt = 0;  // 0: in one piece
    std::chrono::microseconds gap{0};

    // The bytes that have arrived by `t`, and not by `before`.
    Bytes Between(std::chrono::microseconds before, std::chrono::microseconds t) const {
        constexpr std::chrono::nanoseconds kByte{520833};
        std::chrono::nanoseconds at = kByte * kkm::FrameLength(kkm::kPoll) + latency;
        Bytes out;
        for (size_t i = 0; i < frame.size(); ++i) {
            if (i == splitAt && i > 0) at += gap;
            at += kByte;
            if (at > before && at <= t) out.push_back(frame[i]);
        }
        return out;
    }
};

class EngineSplit : public Engine {
  protected:
    // Polls the lone register and ticks every 50 ms while the answer arrives: the commands each
    // tick wrote, the Poll's tick first.
    std::vector<std::vector<uint8_t>> Drive(const Delivery &d, int ticks) {
        B().machines[0] = kReg;
        std::vector<std::vector<uint8_t>> out;
        Tick();
        out.push_back(SentCommands());
        const std::chrono::microseconds tick = std::chrono::milliseconds(kkmlink::kTickMs);
        for (int k = 1; k < ticks; ++k) {
            line.Arrive(d.Between(tick * (k - 1), tick * k));
            Tick();
            out.push_back(SentCommands());
        }
        return out;
    }
    std::vector<uint32_t> NotifiedCodes() {
        std::vector<uint32_t> codes;
        for (const Note &n : host.notes) {
            codes.push_back(n.code);
        }
        host.notes.clear();
        return codes;
    }
};

Bytes GoodsQuery7() {
    return FakeLine::Frame(kkm::kGoodsQuery, kReg, {0, 0, 0, 7});
}
Bytes ItemReport7() {
    return FakeLine::Frame(kkm::kItemReport, kReg,
                           {0x10, 2, 0, 0, 0, 0, 0, 7, 0, 0, 0x1B, 0x4E, 0, 0, 0, 3});
}

// The tick that falls inside an answer keeps what has come of it and sends nothing, not even a
// Poll; the next tick reads the rest and serves it as if it had come whole. A beginning that has
// no more bytes by the next tick is dropped, and the tick goes on as after silence.
TEST_F(EngineSplit, TheTickKeepsTheBeginningOfAnAnswerAndServesItWhenWhole) {
    using std::chrono::milliseconds;
    using Ticks = std::vector<std::vector<uint8_t>>;
    constexpr uint8_t kPoll = kkm::kPoll;
    const Bytes query = GoodsQuery7();   // 12 bytes
    const Bytes report = ItemReport7();  // 24 bytes
    struct Case {
        const char *name;
        Delivery delivery;
        Ticks written;  // from the Poll's tick on
        std::vector<uint32_t> notified;
    };
    const Case cases[] = {
        {"whole before the tick",
         {query, milliseconds(20)},
         {{kPoll}, {kkm::kGoodsReply}, {kPoll}},
         {NotifyGoodsQuery}},
        {"across the tick",
         {query, milliseconds(42)},
         {{kPoll}, {}, {kkm::kGoodsReply}},
         {NotifyGoodsQuery}},
        {"a report across the tick",
         {report, milliseconds(40)},
         {{kPoll}, {}, {kkm::kAck}},
         {NotifyItemReport}},
        {"an Ack across the tick",
         {Ack(), milliseconds(44)},
         {{kPoll}, {}, {kPoll}},
         {NotifyProgress}},
        // A relay that splits one answer with a 60 ms gap.
        {"split after its length byte",
         {query, milliseconds(0), 1, milliseconds(60)},
         {{kPoll}, {}, {kkm::kGoodsReply}},
         {NotifyGoodsQuery}},
        {"split before its checksum",
         {report, milliseconds(0), 23, milliseconds(60)},
         {{kPoll}, {}, {kkm::kAck}},
         {NotifyItemReport}},
        // Bytes that keep coming keep it; the first tick without any drops it.
        {"a byte a tick, then the rest",
         {query, milliseconds(45), 2, milliseconds(50)},
         {{kPoll}, {}, {}, {kkm::kGoodsReply}, {kPoll}},
         {NotifyGoodsQuery}},
        {"the rest two ticks late",
         {query, milliseconds(40), 6, milliseconds(100)},
         {{kPoll}, {}, {kPoll}, {kPoll}},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ResetLibrary();
        host.notes.clear();
        line.rx.clear();
        Sent();
        const Ticks written = Drive(c.delivery, static_cast<int>(c.written.size()));
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(NotifiedCodes(), c.notified);
        EXPECT_TRUE(line.rx.empty());
    }
}

// A register behind a device server whose delay spreads over 0 to 80 ms, asking one thing at a
// time: every answer is served exactly once, in the tick that finds it whole, and nothing but
// Polls goes out otherwise.
TEST_F(EngineSplit, AnAnswerLateByUpToEightyMsIsNeverLost) {
    const Bytes answers[] = {GoodsQuery7(), ItemReport7(),
                             FakeLine::Frame(kkm::kBarcodeQuery, kReg, {'4', '6', '0', '0', '7'})};
    for (const Bytes &frame : answers) {
        const uint8_t reply = frame[1] == kkm::kGoodsQuery     ? kkm::kGoodsReply
                              : frame[1] == kkm::kBarcodeQuery ? kkm::kCodeReply
                                                               : kkm::kAck;
        for (int ms = 0; ms <= 80; ++ms) {
            SCOPED_TRACE(std::to_string(frame.size()) + " bytes, " + std::to_string(ms) +
                         " ms late");
            ResetLibrary();
            host.notes.clear();
            Sent();
            const auto written = Drive({frame, std::chrono::milliseconds(ms)}, 5);
            size_t replies = 0;
            for (const auto &tick : written) {
                for (uint8_t command : tick) {
                    if (command == reply) {
                        ++replies;
                    } else {
                        EXPECT_EQ(command, kkm::kPoll);
                    }
                }
            }
            EXPECT_EQ(replies, 1u);
            EXPECT_EQ(host.notes.size(), 1u);
        }
    }
}

// During a load the Ack a tick falls into is kept as well: the next tick takes the name step,
// where the GoodsLoad would have been sent and counted again.
TEST_F(Engine, AnAckAcrossTheTickMovesTheLoadOn) {
    B().machines[0] = kReg;
    SENDBASEMODE();
    Tick();  // GoodsLoad 0
    Tick();  // skipped
    ASSERT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kGoodsLoad}));
    const Bytes ack = Ack();
    line.Arrive(Bytes(ack.begin(), ack.begin() + 3));
    Tick();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Lib().state, kkmlink::State::SendGoods);
    line.Arrive(Bytes(ack.begin() + 3, ack.end()));
    Tick();
    EXPECT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kNameLoad}));
    EXPECT_EQ(Lib().state, kkmlink::State::SendName);
    EXPECT_EQ(B().retryCount, 0);
}

TEST_F(Engine, ValidFrameOfNoInterestPollsTheSameRegisterAgain) {
    B().machines[0] = 1;
    B().machines[1] = 2;
    // A value other than 0, so that the reset by a valid frame can be seen.
    B().retryCount = 9;
    line.Arrive(FakeLine::Frame(9, 1));  // an 8-byte frame of an unknown command
    Tick();
    const std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The register did answer, so it keeps its turn. A garbled frame would have passed it on to
    // register 2.
    EXPECT_EQ(Machine(sent[0]), 1u);
    EXPECT_EQ(B().retryCount, 0);
}

TEST_F(Engine, DeviceThatVanishesReadsAsSilence) {
    B().machines[0] = kReg;
    SENDBASEMODE();
    line.gone = true;
    // Fifty GoodsLoads two ticks apart take about 100 ticks, well inside the bound.
    for (int i = 0; i < 200 && Lib().state != kkmlink::State::Idle; ++i) {
        Tick();
    }
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
    ASSERT_GE(host.notes.size(), 2u);
    EXPECT_EQ(host.notes[host.notes.size() - 2].Text(), "F1/0");
    EXPECT_EQ(host.notes.back().Text(), "P0/0");
    // The link stays open and still ticks; neither reading nor writing a dead line may stop it.
    Tick(5);  // polling a dead line goes on quietly
    line.gone = false;
    line.Arrive(Ack());
    Tick();
    EXPECT_EQ(host.notes.back().Text(), "P0/0");
}

// What the host is told of the line, tick by tick: "gone" and "back", each once, when a read
// finds the change; and after "gone" a new STARTKVANTOR tells "back" once its port reads, also
// when a start that failed came between.
TEST_F(Engine, LineStateIsToldOnceEachWayAlsoAcrossANewStart) {
    auto states = [&] {
        std::vector<uint32_t> out;
        for (const Note &n : host.notes) {
            if (n.code == NotifyLineState) out.push_back(n.lineState);
        }
        host.notes.clear();
        return out;
    };
    const std::vector<uint32_t> none;
    const std::vector<uint32_t> gone{KKM_LINE_GONE};
    const std::vector<uint32_t> back{KKM_LINE_BACK};

    Tick(3);
    EXPECT_EQ(states(), none);
    line.gone = true;
    Tick(3);
    EXPECT_EQ(states(), gone);
    line.gone = false;
    Tick(3);
    EXPECT_EQ(states(), back);

    line.gone = true;
    Tick();
    EXPECT_EQ(states(), gone);
    // The operator picks the port again: first one that does not open, then one that does.
    line.gone = false;
    EXPECT_EQ(STARTKVANTOR(3, host.window), 0);
    EXPECT_EQ(STARTKVANTOR(2, host.window), 1);
    EXPECT_EQ(states(), none) << "nothing read yet";
    Tick(3);
    EXPECT_EQ(states(), back);
    EXPECT_EQ(STARTKVANTOR(2, host.window), 1);
    Tick(3);
    EXPECT_EQ(states(), none) << "a start on a line that was never told gone tells nothing";
}

// ---- Handlers that call back into the library ---------------------------------------------------

TEST_F(Engine, HandlerThatStopsTheLinkEndsTheTickSafely) {
    B().machines[0] = kReg;
    host.during = [](TestHost &, uint32_t code) {
        if (code == NotifyGoodsQuery) {
            // The outer tick is still handling its frame. A nested one that did any work would
            // read the line and write over the frame in use.
            TIMERPROC(0, 0, 0, 0);  // a nested tick returns at once
            WEP(0);
        }
    };
    line.Arrive(FakeLine::Frame(kkm::kGoodsQuery, kReg, {0, 0, 0, 1}));
    Tick();
    EXPECT_EQ(host.Of(NotifyGoodsQuery).size(), 1u);
    // The handler's answer comes back to a link that no longer exists, so the reply must be
    // dropped.
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(Lib().link, nullptr);
    EXPECT_EQ(line.closes, 1);
    // Removed so that the callback does not run during the rest of the test.
    host.during = nullptr;
}

// A handler that stops the link twice in one tick (and starts it again each time) still holds
// the block of the first link until its call returns; no link stopped in the tick goes before
// the tick ends. Were one freed early, the next start would take its memory and clear the block.
TEST_F(Engine, StopsRepeatedInOneTickKeepEveryStoppedLinkUntilTheTickEnds) {
    // Passed to the window as its context pointer, because a function used as a C callback cannot
    // capture anything.
    struct Probe {
        KkmWindow window = 0;
        uint32_t codeOnEntry = 0;
        uint32_t codeAfterStops = 0;
        int starts = 0;
    } probe;
    probe.window = kkm_create_window(
        [](void *c, uint32_t message, uint32_t code, intptr_t lParam) -> int32_t {
            auto *p = static_cast<Probe *>(c);
            if (message != KKM_LINK_NOTIFY || code != NotifyGoodsQuery) return 0;
            const auto *block = reinterpret_cast<const uint8_t *>(lParam);
            p->codeOnEntry = Le32(block);
            // The first stop ends the link whose frame is being handled; the next two end links
            // that this handler started. All three must wait for the end of the tick.
            for (int i = 0; i < 3; ++i) {
                WEP(0);
                p->starts += STARTKVANTOR(2, p->window);
            }
            p->codeAfterStops = Le32(block);
            return 1;
        },
        &probe);
    // Starting again replaces the fixture's link, so the notifications go to the probe's window.
    // The register is added afterwards because the new link has its own table.
    ASSERT_EQ(STARTKVANTOR(2, probe.window), 1);
    B().machines[0] = kReg;
    line.Arrive(FakeLine::Frame(kkm::kGoodsQuery, kReg, {0, 0, 0, 7}));
    Tick();
    EXPECT_EQ(probe.codeOnEntry, 7u);
    EXPECT_EQ(probe.codeAfterStops, 7u) << "the handler's block went with a stopped link";
    EXPECT_EQ(probe.starts, 3);
    ASSERT_NE(Lib().link, nullptr);
    EXPECT_TRUE(Sent().empty()) << "a stopped link answered";
    Tick();  // the newest link polls as a fresh one: its table is empty
    const std::vector<Bytes> polled = Sent();
    ASSERT_EQ(polled.size(), 1u);
    EXPECT_EQ(Command(polled[0]), kkm::kPoll);
    // The register added before belonged to the first link. The marker in the Poll shows that
    // nothing was carried over from it.
    EXPECT_EQ(Machine(polled[0]), kkm::kNoMachine);
    WEP(0);
    // After the link is stopped, so that no notification goes to a window whose context is about
    // to leave the stack.
    kkm_destroy_window(probe.window);
}

TEST_F(Engine, HostStoppingAReceiveFromItsHandlerStopsDelivery) {
    B().machines[0] = kReg;
    RECEIVEBASEMODE();
    Tick(4);
    host.during = [](TestHost &, uint32_t code) {
        if (code == NotifyBaseItem) {
            // The same call that started the receive ends it while one is running.
            RECEIVEBASEMODE();
        }
    };
    const Goods g = SmallCatalogue().at(1);
    line.Arrive(BaseItem(kReg, 1, &g) + BaseItem(kReg, 2, nullptr));
    Tick();
    host.during = nullptr;
    // Item 2 is already in the link's buffer when the handler stops the receive. The state has to
    // be looked at again after each item for it to be held back.
    EXPECT_EQ(host.Of(NotifyBaseItem).size(), 1u);
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
    EXPECT_EQ(host.notes.back().Text(), "P0/0");
}

// A host that ends the transfer itself when told it failed: it ends once, by the host's toggle.
TEST_F(Engine, HostEndingAFailedTransferFromItsHandlerEndsItOnce) {
    B().machines[0] = kReg;
    host.during = [](TestHost &, uint32_t code) {
        if (code == NotifyTransferFailed) {
            SENDBASEMODE();
        }
    };
    // A send at its retry limit.
    Lib().state = kkmlink::State::SendGoods;
    Lib().itemIndex = 5;
    Lib().requestOut = true;
    B().retryCount = 50;
    Tick();
    // The idle report comes from the host's call and carries 0. The engine must see that the state
    // has changed and not add a P0/5 of its own.
    EXPECT_EQ(TakeNotes(), (Texts{"F1/5", "P0/0"}));
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
    // The tick that ended the transfer does not go on to send a Poll.
    EXPECT_TRUE(Sent().empty());

    // A receive past its restart limit.
    Lib().state = kkmlink::State::Receive;
    Lib().itemIndex = 0;
    Lib().requestOut = true;
    Lib().receiveRestarts = KKM_RECEIVE_RESTART_LIMIT;
    Bytes bad = FakeLine::Frame(kkm::kBaseItem, kReg, Bytes(50, 0));
    // Damages the item number byte in a frame of zeros, so the sum no longer fits.
    bad[9] ^= 0x01;
    line.Arrive(bad);
    Tick();
    EXPECT_EQ(TakeNotes(), (Texts{"F2/0", "P0/0"}));
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
    host.during = nullptr;
}

// ---- Chosen transfers ---------------------------------------------------------------------------

class EngineChosen : public Engine {
  protected:
    // Steps the link until the transfer is over and returns the frames in the order sent,
    // including any not yet taken when the first tick ends. The limit of 5000 ticks lies above the
    // 4005 of a whole base.
    std::vector<Bytes> RunToIdle(int limit = 5000) {
        std::vector<Bytes> frames;
        for (int i = 0; i < limit && Lib().state != kkmlink::State::Idle; ++i) {
            Tick();
            for (Bytes &f : Sent()) {
                frames.push_back(std::move(f));
            }
        }
        return frames;
    }
    // Item numbers from the reports of loaded items, in order. It reads notes not yet cleared, so
    // it has to be called before TakeNotes.
    std::vector<uint32_t> Loaded() const {
        std::vector<uint32_t> out;
        for (const Note &n : host.Of(NotifyItemLoaded)) {
            out.push_back(kkm::Load16LE(n.block.data() + KKM_BI_NUMBER));
        }
        return out;
    }
};

TEST_F(EngineChosen, ItemsToASlotLoadExactlyThoseItemsAndReportEachOne) {
    // Slot 0 holds another register, so a load that ignored the chosen slot would show in the
    // register number of its frames.
    B().machines[0] = 111;
    B().machines[1] = kReg;
    line.ackLoads = true;
    // Not in rising order, and with the unknown item 5 in the middle: the list is sent as given,
    // neither sorted nor filtered.
    const uint16_t items[] = {7, 5, 300};
    EXPECT_EQ(SENDITEMSTO(1, items, 3), 1);
    // The first report already names the first listed item, 7, where a whole base starts with 0.
    EXPECT_EQ(TakeNotes(), (Texts{"P1/7"}));
    const std::vector<Bytes> frames = RunToIdle();
    ASSERT_EQ(frames.size(), 6u);
    const uint16_t expected[] = {7, 7, 5, 5, 300, 300};
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(Command(frames[i]), i % 2 == 0 ? kkm::kGoodsLoad : kkm::kNameLoad) << i;
        EXPECT_EQ(Machine(frames[i]), kReg) << i;
        EXPECT_EQ(kkm::Load16BE(frames[i].data() + 31), expected[i]) << i;
    }
    // Item 5 is not in the catalogue: it goes out as "no item", which empties it.
    EXPECT_EQ(Bytes(frames[2].begin() + 7, frames[2].begin() + 31), Bytes(24, 0xFF));
    EXPECT_EQ(Bytes(frames[3].begin() + 7, frames[3].begin() + 31), Bytes(24, 0xFF));
    // What the register took, in host order and code page, in the layout of a base item.
    const std::vector<Note> loaded = host.Of(NotifyItemLoaded);
    // The reports are copied out before this, as TakeNotes clears them. Each item ends with 12,
    // sent when the Ack for its name is in, and only then does the next number appear. A list ends
    // with the number of its last item, 300, without the step to 1001 that a whole base has.
    EXPECT_EQ(TakeNotes(),
              (Texts{"6", "7", "12", "P1/5", "6", "7", "12", "P1/300", "6", "7", "12", "P0/300"}));
    ASSERT_EQ(loaded.size(), 3u);
    const Bytes &b7 = loaded[0].block;
    EXPECT_EQ(kkm::Load16LE(b7.data() + KKM_BI_NUMBER), 7);
    EXPECT_EQ(std::string(b7.begin() + KKM_BI_NAME, b7.begin() + KKM_BI_NAME + 7),
              std::string("\xCC\xEE\xEB\xEE\xEA\xEE\0", 7));
    EXPECT_EQ(std::string(b7.begin() + KKM_BI_BARCODE, b7.begin() + KKM_BI_BARCODE + 13),
              std::string("46007\0\0\0\0\0\0\0\0", 13));
    EXPECT_EQ(Le32(b7.data() + KKM_BI_PRICE), 6990u);
    EXPECT_EQ(Le32(b7.data() + KKM_BI_QUANTITY), 2500u);
    EXPECT_EQ(b7[KKM_BI_GROUP], 3);
    // The empty item is reported too, with 0xFF in the 48 bytes after its number.
    EXPECT_EQ(Bytes(loaded[1].block.begin() + KKM_BI_NAME, loaded[1].block.end()), Bytes(48, 0xFF));
    // Polling goes on from the chosen register.
    Tick();
    const std::vector<Bytes> poll = Sent();
    ASSERT_EQ(poll.size(), 1u);
    EXPECT_EQ(Command(poll[0]), kkm::kPoll);
}

TEST_F(EngineChosen, WholeBaseToASlotReportsEveryItemAndTheNineDoNot) {
    B().machines[0] = 111;
    B().machines[3] = kReg;
    line.ackLoads = true;
    EXPECT_EQ(SENDBASETO(3), 1);
    const std::vector<Bytes> frames = RunToIdle();
    ASSERT_EQ(frames.size(), 2u * 1001);
    EXPECT_TRUE(std::all_of(frames.begin(), frames.end(),
                            [](const Bytes &f) { return Machine(f) == kReg; }));
    std::vector<uint32_t> all(1001);
    for (uint32_t i = 0; i < 1001; ++i) {
        all[i] = i;
    }
    EXPECT_EQ(Loaded(), all);
    const Texts notes = TakeNotes();
    // A whole base to a slot ends like SENDBASEMODE, one past the last item number.
    EXPECT_EQ(Texts(notes.end() - 2, notes.end()), (Texts{"P1/1001", "P0/1001"}));

    // SENDBASEMODE afterwards: slot 0 again, and no item reports.
    SENDBASEMODE();
    const std::vector<Bytes> again = RunToIdle();
    ASSERT_EQ(again.size(), 2u * 1001);
    // The chosen slot must not outlast its transfer: the plain load goes to slot 0 again and makes
    // no item reports.
    EXPECT_EQ(Machine(again.front()), 111u);
    EXPECT_TRUE(host.Of(NotifyItemLoaded).empty());
}

TEST_F(EngineChosen, ReceiveFromASlotAsksThatRegisterAndTakesItsStream) {
    B().machines[0] = 111;
    B().machines[2] = kReg;
    EXPECT_EQ(RECEIVEBASEFROM(2), 1);
    Tick();
    std::vector<Bytes> sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Command(sent[0]), kkm::kBaseRequest);
    EXPECT_EQ(Machine(sent[0]), kReg);
    // The three ticks skipped after a BaseRequest, so that the next tick reads the stream.
    Tick(3);
    Bytes p(50, 0xFF);
    kkm::Store16BE(p.data(), 4);
    // An empty item is enough here, since the test is about the register number and not the
    // fields.
    line.Arrive(FakeLine::Frame(kkm::kBaseItem, kReg, p) + Ack());
    Tick();
    EXPECT_EQ(TakeNotes(), (Texts{"P2/0", "P2/0", "P2/4", "8", "P0/4"}));
    // An item from the register of slot 0 would not be this register's base.
    EXPECT_EQ(RECEIVEBASEFROM(2), 1);
    Tick(4);
    TakeNotes();
    // The frame itself is valid. It is refused because its register is the one in slot 0 and not
    // the one that was asked.
    line.Arrive(FakeLine::Frame(kkm::kBaseItem, 111, p));
    Tick();
    EXPECT_TRUE(host.Of(NotifyBaseItem).empty());
    // The receive is waiting to restart at this point, which counts as running, so the call ends
    // it.
    EXPECT_EQ(RECEIVEBASEFROM(2), 1);  // ends it
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
}

TEST_F(EngineChosen, RefusedWhenIdleAndAskedForNothingSensible) {
    const uint16_t ok[] = {1};
    const uint16_t tooHigh[] = {1, 1001};
    // Zeros, that is item 0 listed 1002 times. Each number is allowed, so the count alone can be
    // the reason for the refusal.
    const uint16_t many[1002] = {};
    struct Case {
        const char *name;
        int16_t result;
    };
    // The calls are made while this table is being filled, all from Idle. Had one of them started
    // a transfer, the next would have ended it and returned 1. In the list with 1001 the valid
    // number in front does not help: one bad number refuses the whole list.
    const Case cases[] = {
        {"slot -1 send", SENDBASETO(-1)},          {"slot 50 send", SENDBASETO(50)},
        {"slot -1 receive", RECEIVEBASEFROM(-1)},  {"slot 50 receive", RECEIVEBASEFROM(50)},
        {"slot 50 items", SENDITEMSTO(50, ok, 1)}, {"no list", SENDITEMSTO(0, nullptr, 1)},
        {"no items", SENDITEMSTO(0, ok, 0)},       {"negative count", SENDITEMSTO(0, ok, -1)},
        {"item 1001", SENDITEMSTO(0, tooHigh, 2)}, {"1002 items", SENDITEMSTO(0, many, 1002)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.result, 0) << c.name;
    }
    EXPECT_TRUE(host.notes.empty());
    EXPECT_EQ(Lib().state, kkmlink::State::Idle);
    // All 1001 may be listed, duplicates and all.
    EXPECT_EQ(SENDITEMSTO(0, many, 1001), 1);
    EXPECT_EQ(TakeNotes(), (Texts{"P1/0"}));
    // While a load runs, each of them ends it, whatever it is given.
    EXPECT_EQ(SENDITEMSTO(-1, nullptr, 0), 1);
    EXPECT_EQ(TakeNotes(), (Texts{"P0/0"}));
    EXPECT_EQ(SENDBASETO(0), 1);
    // A receive call ends a running load as well: the first note is its start and the second its
    // end.
    EXPECT_EQ(RECEIVEBASEFROM(99), 1);
    EXPECT_EQ(TakeNotes(), (Texts{"P1/0", "P0/0"}));
}

TEST_F(EngineChosen, ItemWhoseNameWasNotTakenIsNotReported) {
    B().machines[0] = kReg;
    const uint16_t items[] = {1, 7};
    ASSERT_EQ(SENDITEMSTO(0, items, 2), 1);
    // No automatic Acks here, so the test decides which request is answered. Each later pair of
    // ticks is the skipped one and the one that reads the Ack.
    Tick();  // GoodsLoad(1)
    line.Arrive(Ack());
    Tick(2);  // NameLoad(1)
    line.Arrive(Ack());
    Tick(2);  // 11 for item 1, GoodsLoad(7)
    line.Arrive(Ack());
    Tick(2);  // NameLoad(7), never acknowledged
    // The goods of item 7 were acknowledged but its name was not. The engine repeats the item from
    // its GoodsLoad until the retries run out.
    RunToIdle();
    // Half an item does not count as loaded: item 7 is missing from the reports and appears in the
    // failure instead.
    EXPECT_EQ(Loaded(), (std::vector<uint32_t>{1}));
    const std::vector<Note> failed = host.Of(NotifyTransferFailed);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].Text(), "F1/7");
}

TEST_F(EngineChosen, HostEndingTheLoadFromItsItemReportStopsIt) {
    B().machines[0] = kReg;
    line.ackLoads = true;
    host.during = [](TestHost &, uint32_t code) {
        if (code == NotifyItemLoaded) {
            // Ends the load whatever the arguments are, because one is running when the report is
            // made.
            SENDITEMSTO(0, nullptr, 0);
        }
    };
    const uint16_t items[] = {1, 7};
    ASSERT_EQ(SENDITEMSTO(0, items, 2), 1);
    const std::vector<Bytes> frames = RunToIdle();
    // Both frames of item 1 and none of item 7. There is no P1/7 in the notes either, so the state
    // is looked at before the next item is begun.
    EXPECT_EQ(frames.size(), 2u);
    EXPECT_EQ(TakeNotes(), (Texts{"P1/1", "6", "7", "12", "P0/0"}));
    host.during = nullptr;
}

TEST_F(EngineChosen, HostEndingTheLoadWhenAskedForAnItemSendsNothingOfIt) {
    // A host that cannot keep track of what the register is about to hold ends the load from
    // the question itself: the frame of that item must not go out.
    B().machines[0] = kReg;
    line.ackLoads = true;
    for (uint32_t asked : {uint32_t{NotifyLoadGoods}, uint32_t{NotifyLoadName}}) {
        // Static because the lambda has no captures and can reach the wanted code in no other way.
        static uint32_t stopAt;
        stopAt = asked;
        host.during = [](TestHost &, uint32_t code) {
            if (code == stopAt) SENDBASEMODE();
        };
        const uint16_t items[] = {1, 7};
        ASSERT_EQ(SENDITEMSTO(0, items, 2), 1);
        const std::vector<Bytes> frames = RunToIdle();
        // Ending at the goods question sends nothing. Ending at the name question leaves one
        // frame, the GoodsLoad that went out before it.
        EXPECT_EQ(frames.size(), asked == NotifyLoadGoods ? 0u : 1u) << asked;
        // In neither case was the item completed, so no report may claim that the register holds
        // it.
        EXPECT_TRUE(host.Of(NotifyItemLoaded).empty());
        host.during = nullptr;
        Tick();  // back to polling
        EXPECT_EQ(SentCommands(), (std::vector<uint8_t>{kkm::kPoll}));
        // Empties the notes so that the second round does not find those of the first.
        TakeNotes();
    }
}

}  // namespace
}  // namespace enginetest
