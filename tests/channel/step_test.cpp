// The poll step exchange by exchange against a fake line: the frames written, the pace around
// the read, what the host is given and what the register gets back. The same steps in real time
// over a pseudo-terminal are in poll_test.cpp.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fake_line.h"
#include "kkm_journal.h"
#include "kkm_protocol.h"
#include "kvantor_sim.h"
#include "query_cases.h"

namespace {

using channeltest::Bytes;
using channeltest::Concat;
using channeltest::FakeLine;
using channeltest::FillGoods;
using channeltest::PollAndRead;
using channeltest::QueryCase;
using channeltest::Slice;
using channeltest::Text;
using channeltest::operator+;
using kkmpoll::StepEnd;
using kvsim::Answer;
using Transcript = std::vector<std::string>;

// Drives the poll step with scripted register answers and judges it by the order of its actions. A
// test queues frames in a FakeLine, runs Serve once for each step, and compares the transcript of
// writes, pauses and notifications with the expected one; written, items, sections and shorts hold
// the bytes and blocks for closer checks. Lookups notify the host before the reply is written,
// while reports are acknowledged before the host is notified. JournalLine adds the report journal,
// which has to take a report before its Ack goes out.
constexpr uint32_t kMachine = 100;

// Every frame the driver writes is whole: its length from the codec's table, a zero sum, the
// polled register's number.
void ExpectSealed(const Bytes &frame, uint32_t machine) {
    // A failed ASSERT leaves this function at once, so the indexing below stays in range; the
    // calling test itself carries on.
    ASSERT_GE(frame.size(), 8u);
    EXPECT_EQ(frame.size(), kkm::FrameLength(frame[1]));
    EXPECT_EQ(frame[0], frame.size());
    uint8_t sum = 0;
    // The last byte brings the sum of the whole frame to 0 modulo 256.
    for (uint8_t b : frame) sum = static_cast<uint8_t>(sum + b);
    EXPECT_EQ(sum, 0);
    // Bytes 2 to 5 hold the machine number, highest byte first, and byte 6 is zero: 100 gives 0,
    // 0, 0, 100, 0.
    EXPECT_EQ(Slice(frame, 2, 6),
              (Bytes{static_cast<uint8_t>(machine >> 24), static_cast<uint8_t>(machine >> 16),
                     static_cast<uint8_t>(machine >> 8), static_cast<uint8_t>(machine), 0}));
}

// ---- Silence and frames that ask for nothing --------------------------------------------------

TEST(PollStep, SilenceIsAPollAtTheLinesPace) {
    FakeLine line;
    EXPECT_EQ(line.Serve(kMachine), StepEnd::Next);
    EXPECT_EQ(line.transcript, (PollAndRead() + Transcript{"pause 50"}));
    ASSERT_EQ(line.written.size(), 1u);
    // 8 + 1 + 100 is 109, and 256 - 109 is 147, hence the closing 0x93.
    EXPECT_EQ(line.written[0], (Bytes{8, 1, 0, 0, 0, 100, 0, 0x93}));
}

TEST(PollStep, ALineThatHasGoneIsSilence) {
    FakeLine line;
    // A line that is gone must give the same transcript as a quiet one: the step still returns
    // Next and keeps the full pause.
    line.gone = true;
    EXPECT_EQ(line.Serve(kMachine), StepEnd::Next);
    EXPECT_EQ(line.transcript, (PollAndRead() + Transcript{"pause 50"}));
}

TEST(PollStep, AnAckIsAnsweredWithNothingAndTheNextChannelFollowsAtOnce) {
    FakeLine line;
    line.arrivals.push_back(Answer::Ack().Bytes(kMachine));
    EXPECT_EQ(line.Serve(kMachine), StepEnd::Next);
    // The missing pause is the point here: a valid frame that needs no reply costs no waiting
    // time.
    EXPECT_EQ(line.transcript, (PollAndRead()));
}

// ---- The receive check ------------------------------------------------------------------------

// A frame with the right sum whatever its length, as a register might send it.
Bytes RawFrame(uint8_t length, uint8_t command, uint32_t machine, const Bytes &payload) {
    // The header writes below need a length of at least 6, and 8 is the smallest that gives the
    // checksum a byte of its own behind the header. Byte 6 stays zero.
    Bytes f(length, 0);
    f[0] = length;
    f[1] = command;
    f[2] = static_cast<uint8_t>(machine >> 24);
    f[3] = static_cast<uint8_t>(machine >> 16);
    f[4] = static_cast<uint8_t>(machine >> 8);
    f[5] = static_cast<uint8_t>(machine);
    // Payload starts at byte 7 and stops before the last byte, which is kept for the checksum;
    // whatever does not fit is dropped. A length of 11 has room for 3 payload bytes.
    for (size_t i = 0; i < payload.size() && 7 + i + 1 < f.size(); ++i) f[7 + i] = payload[i];
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < f.size(); ++i) sum += f[i];
    // Negating the sum and keeping its low byte makes the whole frame add up to 0 modulo 256.
    f.back() = static_cast<uint8_t>(-sum);
    return f;
}

struct RejectCase {
    const char *name;
    // Called inside the test, so a case can first build a valid frame and then damage it.
    std::function<Bytes()> arrives;
};

void PrintTo(const RejectCase &c, std::ostream *os) {
    *os << c.name;
}

class RejectedTest : public ::testing::TestWithParam<RejectCase> {};

// A frame that fails the check is silence: nothing is answered, the host hears nothing, and the
// step waits the longer pause of a failed read.
TEST_P(RejectedTest, IsSilence) {
    FakeLine line;
    // Fails at the moment of the call, so the message names the cause before the transcript
    // comparison reports a difference.
    line.handler = [](int32_t, void *) -> int32_t {
        ADD_FAILURE() << "the host was asked";
        return 1;
    };
    line.arrivals.push_back(GetParam().arrives());
    EXPECT_EQ(line.Serve(kMachine), StepEnd::Next);
    EXPECT_EQ(line.transcript, (PollAndRead() + Transcript{"pause 50"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, RejectedTest,
                         ::testing::Values(RejectCase{"length_36_with_a_right_sum",
                                                      [] {
                                                          return RawFrame(36, 103, 100, {9, 9, 9});
                                                      }},
                                           RejectCase{"wrong_checksum",
                                                      [] {
                                                          Bytes f =
                                                              Answer::ShortReport(5, 258).Bytes(
                                                                  kMachine);
                                                          f.back() ^= 1;
                                                          return f;
                                                      }},
                                           RejectCase{"length_byte_not_the_commands",
                                                      [] {
                                                          return RawFrame(12, 103, 100, {5, 1, 2});
                                                      }},
                                           RejectCase{"noise",
                                                      [] {
                                                          return Bytes{0x55, 0xAA, 0x00, 0xFF};
                                                      }}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PollStep, BytesBehindAFrameInTheSameReadAreLost) {
    FakeLine line;
    // Both frames form a single arrival, so one read returns them together. The payload 5, 1, 2
    // means kind 5 and value 1 * 256 + 2 = 258.
    line.arrivals.push_back(Concat(RawFrame(11, 103, 100, {5, 1, 2}), Answer::Ack().Bytes(100)));
    EXPECT_EQ(line.Serve(kMachine), StepEnd::Next);
    EXPECT_EQ(line.transcript,
              (PollAndRead() + Transcript{"write 165", "pause 50",
                                          "notify " + std::to_string(ChannelShortReport)}));
    ASSERT_EQ(line.shorts.size(), 1u);
    EXPECT_EQ(line.shorts[0].kind, 5);
    EXPECT_EQ(line.shorts[0].value, 258);
    EXPECT_TRUE(line.arrivals.empty()) << "the Ack behind the frame was read with it";
}

// ---- A request the read ends inside -----------------------------------------------------------

// The read ended inside a request: its rest is read for at most the time it takes on the line
// (10 bit times a byte at 19200 baud), and the request is served as if it had come whole.
TEST(PollStep, TheRestOfARequestStillArrivingIsReadForItsTimeOnTheLine) {
    const Bytes query = Answer::BarcodeQuery("4607001234567").Bytes(kMachine);  // 21 bytes
    struct Case {
        const char *name;
        std::vector<Bytes> reads;  // what each read finds
        std::string restRead;      // the second read, "" when there is none
        bool served;
    };
    const Case cases[] = {
        {"the length byte alone",
         {Slice(query, 0, 0), Slice(query, 1, 20)},
         "read 20 in 11 ms",
         true},
        {"all but the checksum",
         {Slice(query, 0, 19), Slice(query, 20, 20)},
         "read 1 in 1 ms",
         true},
        {"only part of the rest in its time",
         {Slice(query, 0, 9), Slice(query, 10, 15)},
         "read 11 in 6 ms",
         false},
        {"the rest never comes", {Slice(query, 0, 5)}, "read 15 in 8 ms", false},
        {"an Ack cut short", {Slice(Answer::Ack().Bytes(kMachine), 0, 3)}, "read 4 in 3 ms", false},
        // What cannot begin a request is judged as it is.
        {"noise", {Bytes{0x15, 0x55, 0x00}}, "", false},
        {"a length another command has", {Bytes{0x0C, kkm::kBarcodeQuery, 0x00}}, "", false},
        {"a command the driver does not know", {Bytes{0x08, 0x09, 0x00}}, "", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeLine line;
        line.handler = [](int32_t, void *block) {
            static_cast<ItemBlock *>(block)->code = 7;
            return 0;
        };
        for (const Bytes &r : c.reads) line.arrivals.push_back(r);
        EXPECT_EQ(line.Serve(kMachine), StepEnd::Next);
        Transcript expected = {"write 1", "pause 50", "pause 10", "read 40 in 5 ms"};
        if (!c.restRead.empty()) expected.push_back(c.restRead);
        expected.push_back("pause 10");
        if (c.served) {
            expected = expected + Transcript{"notify 11", "write 4", "pause 50"};
        } else {
            expected.push_back("pause 50");
        }
        EXPECT_EQ(line.transcript, expected);
    }
}

// A line on a clock. What the register sends in answer to a Poll reaches the PC a byte time a
// byte, `latency` after the Poll has crossed the line; a relay may hold back the bytes from
// `splitAt` on for a `gap`. Pauses take their time; a read ends when its bytes are in or its
// time is up.
class TimedLine : public FakeLine {
  public:
    using Ns = std::chrono::nanoseconds;
    static constexpr Ns kByte{520833};  // 10 bit times at 19200 baud

    struct Delivery {
        Bytes frame;
        Ns latency;
        size_t splitAt = 0;  // 0: in one piece
        Ns gap{0};
    };
    std::deque<Delivery> answers;  // the next Poll's answer first
    Ns now{0};

    void Write(const uint8_t *bytes, uint32_t n) override {
        FakeLine::Write(bytes, n);
        if (n < 2 || bytes[1] != kkm::kPoll || answers.empty()) return;
        const Delivery d = answers.front();
        answers.pop_front();
        Ns at = now + kByte * n + d.latency;
        for (size_t i = 0; i < d.frame.size(); ++i) {
            if (i == d.splitAt && i > 0) at += d.gap;
            at += kByte;
            onTheWay_.push_back({at, d.frame[i]});
        }
    }
    int32_t Read(uint8_t *buffer, uint32_t n, uint32_t ms) override {
        transcript.push_back("read " + std::to_string(n) + " in " + std::to_string(ms) + " ms");
        const Ns end = now + std::chrono::milliseconds(ms);
        uint32_t got = 0;
        while (got < n && !onTheWay_.empty() && onTheWay_.front().first <= end) {
            buffer[got++] = onTheWay_.front().second;
            if (got == n) now = std::max(now, onTheWay_.front().first);
            onTheWay_.pop_front();
        }
        if (got < n) now = end;
        return static_cast<int32_t>(got);
    }
    void Pause(std::chrono::milliseconds d) override {
        FakeLine::Pause(d);
        now += d;
    }

  private:
    std::deque<std::pair<Ns, uint8_t>> onTheWay_;
};

int32_t KnowEverything(int32_t code, void *block) {
    if (code == ChannelLookup) {
        FillGoods(*static_cast<ItemBlock *>(block));
        static_cast<ItemBlock *>(block)->code = 7;
    }
    return 0;
}

// What the driver sends back: every frame written but the Polls.
std::vector<uint8_t> Replies(const FakeLine &line) {
    std::vector<uint8_t> out;
    for (const Bytes &w : line.written)
        if (w[1] != kkm::kPoll) out.push_back(w[1]);
    return out;
}

size_t Notified(const FakeLine &line) {
    size_t n = 0;
    for (const std::string &t : line.transcript) n += t.rfind("notify ", 0) == 0 ? 1 : 0;
    return n;
}

// A register behind a device server whose delay spreads over 0 to 80 ms, asking one thing at a
// time: every answer that began to arrive within the read is served in its own exchange,
// however far it ran past the read's end; one that came after the read is served by the next.
// Nothing is lost, nothing is served twice, and only an exchange whose read ended inside an
// answer takes longer.
TEST(PollStep, AnAnswerLateByUpToEightyMsIsNeverLost) {
    struct Kind {
        Answer answer;
        uint8_t reply;
    };
    const Kind kinds[] = {
        {Answer::ShortReport(5, 258), kkm::kAck},
        {Answer::GoodsQuery(7), kkm::kGoodsReply},
        {Answer::BarcodeQuery("4607001234567"), kkm::kCodeReply},
        {Answer::ItemReport(0x10, 1, 7, 100, 1000), kkm::kAck},
    };
    using std::chrono::milliseconds;
    const TimedLine::Ns readEnd =
        kkmpoll::kAfterWrite + kkmpoll::kBeforeRead + milliseconds(kkmpoll::kReadTotalMs);
    for (const Kind &k : kinds) {
        const Bytes frame = k.answer.Bytes(kMachine);
        for (int ms = 0; ms <= 80; ++ms) {
            SCOPED_TRACE(std::to_string(frame.size()) + " bytes, " + std::to_string(ms) +
                         " ms late");
            TimedLine line;
            line.handler = KnowEverything;
            line.answers.push_back({frame, milliseconds(ms)});
            const TimedLine::Ns first = TimedLine::kByte * 9 + milliseconds(ms);
            const TimedLine::Ns last = first + TimedLine::kByte * (frame.size() - 1);

            line.Serve(kMachine);
            const size_t firstStep = line.transcript.size();
            const bool inTheRead = first <= readEnd;
            EXPECT_EQ(Replies(line).size(), inTheRead ? 1u : 0u);
            const bool ranPast = inTheRead && last > readEnd;
            EXPECT_EQ(line.transcript[4].rfind("read ", 0) == 0, ranPast)
                << "the read is extended exactly when it ended inside the answer";

            line.Serve(kMachine);  // the register has nothing more to say
            EXPECT_EQ(Replies(line), std::vector<uint8_t>{k.reply});
            if (inTheRead) {
                EXPECT_EQ(line.transcript.size() - firstStep, PollAndRead().size() + 1)
                    << "a silent exchange after it";
            }
        }
    }
}

// An answer that came after its read is taken by the next, with the beginning of the answer to
// that Poll behind it: the front one is served, and the one behind is dropped whole, its rest read
// with it, so that the read after begins on a frame and serves what comes then. Left on the
// line, that rest would spoil the next read, and every read after it while answers come late.
TEST(PollStep, TheRestOfAnAnswerBehindALateOneIsDroppedWithIt) {
    using std::chrono::milliseconds;
    TimedLine line;
    line.handler = KnowEverything;
    line.answers.push_back({Answer::GoodsQuery(7).Bytes(kMachine), milliseconds(62)});
    line.answers.push_back({Answer::ShortReport(5, 258).Bytes(kMachine), milliseconds(57)});
    line.answers.push_back(
        {Answer::BarcodeQuery("4607001234567").Bytes(kMachine), milliseconds(50)});
    std::vector<std::vector<uint8_t>> replies;
    for (int step = 0; step < 3; ++step) {
        line.written.clear();
        line.Serve(kMachine);
        replies.push_back(Replies(line));
    }
    EXPECT_EQ(replies,
              (std::vector<std::vector<uint8_t>>{{}, {kkm::kGoodsReply}, {kkm::kCodeReply}}));
    EXPECT_EQ(Notified(line), 2u) << "two lookups, and no report";
}

// A relay that splits one answer: served when its rest comes within the rest's time on the line;
// a longer gap costs the exchange only that time, and the late rest is never taken for a request.
TEST(PollStep, AnAnswerSplitByARelayWaitsOnlyItsTimeOnTheLine) {
    using std::chrono::milliseconds;
    const Bytes frame = Answer::ItemReport(0x10, 1, 7, 100, 1000).Bytes(kMachine);  // 24 bytes
    struct Case {
        const char *name;
        TimedLine::Delivery delivery;
        std::vector<uint8_t> replies;
    };
    const Case cases[] = {
        {"whole, late", {frame, milliseconds(55)}, {kkm::kAck}},
        {"split with a short gap across the read's end",
         {frame, milliseconds(50), 8, milliseconds(3)},
         {kkm::kAck}},
        {"split with a 60 ms gap", {frame, milliseconds(40), 8, milliseconds(60)}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TimedLine line;
        line.answers.push_back(c.delivery);
        line.Serve(kMachine);
        line.Serve(kMachine);
        EXPECT_EQ(Replies(line), c.replies);
        EXPECT_EQ(Notified(line), c.replies.size());
    }
    // The 60 ms gap: the first exchange waits the rest's 16 bytes (9 ms), and the second reads
    // the rest as the noise it is.
    TimedLine line;
    line.answers.push_back(cases[2].delivery);
    line.Serve(kMachine);
    EXPECT_EQ(line.transcript, (Transcript{"write 1", "pause 50", "pause 10", "read 40 in 5 ms",
                                           "read 16 in 9 ms", "pause 10", "pause 50"}));
    EXPECT_EQ(line.now, milliseconds(50 + 10 + 5 + 9 + 10 + 50));
}

// ---- Lookups ----------------------------------------------------------------------------------

class QueryStepTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(QueryStepTest, AnsweredThroughChannelLookup) {
    const QueryCase &c = GetParam();
    FakeLine line;
    // The handler runs inside Serve, so the case's host fills the block from which the step then
    // builds its reply.
    line.handler = [&](int32_t, void *block) { return c.host(*static_cast<ItemBlock *>(block)); };
    line.arrivals.push_back(c.answer().Bytes(kMachine));
    EXPECT_EQ(line.Serve(kMachine), StepEnd::Next);

    // The host is asked before the reply goes out, and the reply is followed by the write pause.
    EXPECT_EQ(line.transcript,
              (PollAndRead() + Transcript{"notify " + std::to_string(ChannelLookup),
                                          "write " + std::to_string(c.reply), "pause 50"}));
    ASSERT_EQ(line.items.size(), 1u);
    // items keeps the block as it was before the handler filled it: quantity is 0 here although
    // FillGoods sets 3. The zero checks below make sure the host finds no leftovers in those
    // fields.
    const ItemBlock &seen = line.items[0];
    EXPECT_EQ(seen.machineNumber, kMachine);
    EXPECT_EQ(seen.byBarcode, c.byBarcode);
    EXPECT_EQ(seen.code, c.code);
    EXPECT_EQ(seen.barcode, c.barcode);
    EXPECT_EQ(seen.quantity, 0.0);
    EXPECT_EQ(seen.price, 0.0);
    EXPECT_EQ(seen.name[0], 0);

    ASSERT_EQ(line.written.size(), 2u);
    // The Poll is written[0], so the reply is the second frame.
    const Bytes &reply = line.written[1];
    ExpectSealed(reply, kMachine);
    EXPECT_EQ(Slice(reply, c.from, c.to), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, QueryStepTest, ::testing::ValuesIn(channeltest::QueryCases()),
                         [](const auto &info) { return std::string(info.param.name); });

// A lookup the host cannot be given (no window, a destroyed one) is an item it does not know.
TEST(PollStep, AnUndeliverableLookupIsAnUnknownItem) {
    FakeLine line;
    line.delivered = false;
    line.arrivals.push_back(Answer::GoodsQuery(7).Bytes(kMachine));
    line.arrivals.push_back(Answer::NameQuery(7).Bytes(kMachine));
    EXPECT_EQ(line.Serve(kMachine), StepEnd::Next);
    EXPECT_EQ(line.Serve(kMachine), StepEnd::Next);
    // Each of the two steps writes a Poll and then a reply, which puts the replies at 1 and 3.
    ASSERT_EQ(line.written.size(), 4u);
    EXPECT_EQ(line.written[1][1], kkm::kGoodsReply);
    EXPECT_EQ(Slice(line.written[1], 7, 10), (Bytes{0xFF, 0, 0xFF, 0xFF}));
    EXPECT_EQ(line.written[3][1], kkm::kNameReply);
    EXPECT_EQ(Slice(line.written[3], 7, 11), (Bytes{0, 0xFF, 0xFF, 0xFF, 0}));
}

// Done from inside the lookup: the register still gets its answer, then the thread ends.
TEST(PollStep, StoppedInsideALookupTheReplyStillGoesOut) {
    FakeLine line;
    line.abandonInNotify = true;
    line.handler = [](int32_t, void *block) { return FillGoods(*static_cast<ItemBlock *>(block)); };
    line.arrivals.push_back(Answer::GoodsQuery(7).Bytes(kMachine));
    EXPECT_EQ(line.Serve(kMachine), StepEnd::Stop);
    // The reply is written even though the stop came during the notification before it. Only the
    // pause that normally follows the reply is left out.
    EXPECT_EQ(line.transcript, (PollAndRead() + Transcript{"notify 11", "write 2"}));
    // The price follows the 13 barcode digits at bytes 7 to 19. Finding 1250 (0x04E2) there shows
    // that the host's answer was used and not the unknown-item reply.
    EXPECT_EQ(Slice(line.written[1], 20, 23), (Bytes{0, 0, 0x04, 0xE2}));
}

// ---- Reports ----------------------------------------------------------------------------------

struct ReportCase {
    const char *name;
    std::function<Answer()> answer;
    int32_t code;  // the notification, 0: none
    // Looks at the blocks the host was given; the test itself has already compared the order of
    // actions.
    std::function<void(const FakeLine &)> check;
};

void PrintTo(const ReportCase &c, std::ostream *os) {
    *os << c.name;
}

class ReportStepTest : public ::testing::TestWithParam<ReportCase> {};

// Every report is acknowledged to the register first; then the host hears of it.
TEST_P(ReportStepTest, AcknowledgedThenPassedOn) {
    const ReportCase &c = GetParam();
    FakeLine line;
    // A number other than kMachine, so the Ack and the blocks are seen to follow the polled
    // register.
    line.arrivals.push_back(c.answer().Bytes(200));
    EXPECT_EQ(line.Serve(200), StepEnd::Next);
    Transcript expected = PollAndRead() + Transcript{"write 165", "pause 50"};
    // The notification comes after the Ack and its pause. With code 0 nothing is added, so the
    // transcript must end at the pause.
    if (c.code != 0) expected.push_back("notify " + std::to_string(c.code));
    EXPECT_EQ(line.transcript, expected);
    ASSERT_EQ(line.written.size(), 2u);
    // 8 + 165 + 200 is 373, or 117 modulo 256, and 256 - 117 is 139, hence the closing 0x8B.
    EXPECT_EQ(line.written[1], (Bytes{8, 165, 0, 0, 0, 200, 0, 0x8B}));
    c.check(line);
}

// As the item code of a kind 0x20 report, this value makes the step report a section instead of an
// item; the two kind_20 cases show both sides.
constexpr uint32_t kMinus1 = 0xFFFFFFFFu;

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportStepTest,
    ::testing::Values(
        ReportCase{"kind_10", [] { return Answer::ItemReport(0x10, 1, 5, 250, 1000); },
                   ChannelReport10,
                   [](const FakeLine &l) {
                       // ItemReport takes kind, section, code, price in hundredths and quantity in
                       // thousandths, so the 1000 arrives as 1.0.
                       ASSERT_EQ(l.items.size(), 1u);
                       EXPECT_EQ(l.items[0].machineNumber, 200u);
                       EXPECT_EQ(l.items[0].code, 5);
                       EXPECT_DOUBLE_EQ(l.items[0].quantity, 1.0);
                       EXPECT_EQ(l.items[0].price, 0.0) << "only kinds 0x20 and 0xA0 carry one";
                   }},
        ReportCase{"kind_90_negative_quantity",
                   [] { return Answer::ItemReport(0x90, 1, 6, 100, 0xFFFFFC18u); }, ChannelReport90,
                   [](const FakeLine &l) {
                       // 0xFFFFFC18 read as a signed 32-bit number is -1000, so the quantity comes
                       // to -1.0. Read as unsigned it would be over four million.
                       ASSERT_EQ(l.items.size(), 1u);
                       EXPECT_EQ(l.items[0].code, 6);
                       EXPECT_DOUBLE_EQ(l.items[0].quantity, -1.0);
                   }},
        ReportCase{"kind_20_section",
                   [] { return Answer::ItemReport(0x20, 3, kMinus1, 500, 1500); },
                   ChannelReportSection,
                   [](const FakeLine &l) {
                       // The block lands in sections, with the section number in place of an item
                       // code; 500 and 1500 become 5.0 and 1.5.
                       ASSERT_EQ(l.sections.size(), 1u);
                       EXPECT_EQ(l.sections[0].machineNumber, 200u);
                       EXPECT_DOUBLE_EQ(l.sections[0].price, 5.0);
                       EXPECT_DOUBLE_EQ(l.sections[0].quantity, 1.5);
                       EXPECT_EQ(l.sections[0].section, 3);
                   }},
        ReportCase{"kind_20_priced", [] { return Answer::ItemReport(0x20, 4, 7, 1250, 3000); },
                   ChannelReportPriced,
                   [](const FakeLine &l) {
                       // With an ordinary code the same kind goes to items and keeps its price:
                       // 1250 / 100 is 12.5 and 3000 / 1000 is 3.0.
                       ASSERT_EQ(l.items.size(), 1u);
                       EXPECT_EQ(l.items[0].code, 7);
                       EXPECT_DOUBLE_EQ(l.items[0].price, 12.5);
                       EXPECT_DOUBLE_EQ(l.items[0].quantity, 3.0);
                   }},
        ReportCase{"kind_40_acknowledged_only", [] { return Answer::ItemReport(0x40, 1, 8, 1, 1); },
                   0, [](const FakeLine &l) { EXPECT_TRUE(l.items.empty()); }},
        ReportCase{"short", [] { return Answer::ShortReport(5, 0x0102); }, ChannelShortReport,
                   [](const FakeLine &l) {
                       ASSERT_EQ(l.shorts.size(), 1u);
                       EXPECT_EQ(l.shorts[0].machineNumber, 200u);
                       EXPECT_EQ(l.shorts[0].kind, 5);
                       // The high byte comes first: 0x0102 is 1 * 256 + 2.
                       EXPECT_EQ(l.shorts[0].value, 258);
                   }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(PollStep, AReportTheHostCannotBeGivenIsStillAcknowledged) {
    FakeLine line;
    line.delivered = false;
    line.arrivals.push_back(Answer::ItemReport(0x10, 1, 7, 1, 1).Bytes(kMachine));
    EXPECT_EQ(line.Serve(kMachine), StepEnd::Next);
    // The attempt to notify still shows as the last entry. The Ack is out before the host is
    // tried, so a failed delivery cannot hold it back.
    EXPECT_EQ(line.transcript, (PollAndRead() + Transcript{"write 165", "pause 50", "notify 1"}));
}

TEST(PollStep, StoppedInsideAReportTheThreadEndsAfterIt) {
    FakeLine line;
    line.abandonInNotify = true;
    line.arrivals.push_back(Answer::ShortReport(1, 2).Bytes(kMachine));
    EXPECT_EQ(line.Serve(kMachine), StepEnd::Stop);
    // Unlike in a stopped lookup, the pause stays, because it belongs to the Ack and is over
    // before the host is notified. Here the stop shows only in the returned StepEnd::Stop.
    EXPECT_EQ(line.transcript, (PollAndRead() + Transcript{"write 165", "pause 50", "notify 2"}));
}

// ---- The report journal (REPORTS=)
// ----------------------------------------------------------------

// Notes how much of the journal is on the disk when the Ack goes out.
struct JournalLine : FakeLine {
    // Must be set before ServeKept runs, as both the step and Write use this path.
    std::string journal;
    // Still -1 after a step if no Ack was written; 0 means the file was absent or empty when the
    // Ack went out.
    long bytesAtAck = -1;
    void Write(const uint8_t *bytes, uint32_t n) override {
        // Byte 1 is the command and 165 is the Ack. The length test keeps the look at that byte
        // inside the frame.
        if (n >= 2 && bytes[1] == 165) {
            struct stat st {};
            bytesAtAck = stat(journal.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
        }
        // Comes after the measurement, so bytesAtAck is the size before the Ack is recorded as
        // written.
        FakeLine::Write(bytes, n);
    }
    StepEnd ServeKept(uint32_t machine) {
        // The object is passed twice because it plays both parts that ServeChannel asks for.
        return kkmpoll::ServeChannel(*this, *this, blocks, machine, 9, journal.c_str());
    }
};

std::string TempJournal() {
    // mkdtemp replaces the XXXXXX in place, so this must be a writable array and not a pointer to
    // a literal.
    char folder[] = "/tmp/kkmpoll-step-XXXXXX";
    // Only the directory is created here, not the reports file in it, and the result is empty if
    // that fails. Removing both is left to the caller.
    return mkdtemp(folder) != nullptr ? std::string(folder) + "/reports" : std::string();
}

TEST(PollStep, AReportIsInTheJournalBeforeItsAck) {
    JournalLine line;
    line.journal = TempJournal();
    line.arrivals.push_back(Answer::ShortReport(5, 0x0102).Bytes(kMachine));
    EXPECT_EQ(line.ServeKept(kMachine), StepEnd::Next);
    EXPECT_EQ(line.transcript, (PollAndRead() + Transcript{"write 165", "pause 50", "notify 2"}));
    // The size is that of exactly one record. Had the Ack gone out before the journal was written,
    // it would be 0.
    EXPECT_EQ(line.bytesAtAck, static_cast<long>(kkmjournal::kRecordSize));
    std::remove(line.journal.c_str());
    // rmdir takes only an empty directory, so the file has to be removed first.
    rmdir(line.journal.substr(0, line.journal.rfind('/')).c_str());
}

TEST(PollStep, AReportTheJournalCannotTakeIsNeitherAcknowledgedNorPassedOn) {
    JournalLine line;
    line.journal = TempJournal();
    ASSERT_EQ(mkdir(line.journal.c_str(), 0700), 0);  // a folder where the file should be
    line.arrivals.push_back(Answer::ItemReport(0x10, 1, 7, 1, 1).Bytes(kMachine));
    EXPECT_EQ(line.ServeKept(kMachine), StepEnd::Next);
    // Neither write 165 nor a notification appears: the failed journal entry leaves the report
    // unanswered, and the step pauses as it does after silence.
    EXPECT_EQ(line.transcript, (PollAndRead() + Transcript{"pause 50"}));
    EXPECT_EQ(line.written.size(), 1u) << "the Poll only";
    rmdir(line.journal.c_str());
    rmdir(line.journal.substr(0, line.journal.rfind('/')).c_str());
}

// ---- A pass over a register's queue -----------------------------------------------------------

// Steps one after another, as the poll thread makes them: each serves one answer and the
// register's next answer waits for the next Poll.
TEST(PollStep, EachPollServesOneAnswer) {
    FakeLine line;
    // The handler is called for the short report as well as for the lookup, so it must look at the
    // code before it treats the block as an ItemBlock.
    line.handler = [](int32_t code, void *block) {
        return code == ChannelLookup ? FillGoods(*static_cast<ItemBlock *>(block)) : 1;
    };
    line.arrivals.push_back(Answer::GoodsQuery(7).Bytes(kMachine));
    line.arrivals.push_back(Answer::ShortReport(5, 258).Bytes(kMachine));
    // An empty arrival is a read that brings nothing, so the third step ends like silence.
    line.arrivals.push_back(Bytes{});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(line.Serve(kMachine), StepEnd::Next) << "step " << i;
    EXPECT_EQ(line.transcript, (PollAndRead() + Transcript{"notify 11", "write 2", "pause 50"} +
                                PollAndRead() + Transcript{"write 165", "pause 50", "notify 2"} +
                                PollAndRead() + Transcript{"pause 50"}));
    // Three Polls, one goods reply and one Ack pass through here, so the seal is checked on each
    // kind of frame this pass writes.
    for (const Bytes &frame : line.written) ExpectSealed(frame, kMachine);
}

}  // namespace
