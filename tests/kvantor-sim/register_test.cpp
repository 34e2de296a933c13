// The substitute register driven over its pseudo-terminal by a tiny PC peer.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

#include "kvantor_sim.h"
#include "peer.h"

using namespace std::chrono_literals;
using simtest::Bytes;
using simtest::Frame;
using simtest::Peer;
using simtest::Poll;

namespace {

constexpr uint32_t kNumber = 12345;
constexpr uint32_t kOther = 777;

// Names typed by hand in both code pages, so the register's conversion is checked against an
// independent table. "Хлеб" and "Чай чёрный".
const Bytes kBread1251 = {0xD5, 0xEB, 0xE5, 0xE1};
const Bytes kBread866 = {0x95, 0xAB, 0xA5, 0xA1};
const Bytes kTea1251 = {0xD7, 0xE0, 0xE9, 0x20, 0xF7, 0xB8, 0xF0, 0xED, 0xFB, 0xE9};
const Bytes kTea866 = {0x97, 0xA0, 0xA9, 0x20, 0xE7, 0xF1, 0xE0, 0xAD, 0xEB, 0xA9};

Bytes Padded(Bytes b, size_t n, uint8_t fill = 0) {
    b.resize(n, fill);
    return b;
}

Bytes Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A GoodsTransfer block in line order.
Bytes GoodsLine(const std::string &barcode, uint32_t price, uint32_t qty, uint8_t flags,
                uint8_t group, uint8_t section) {
    Bytes b = Padded(Bytes(barcode.begin(), barcode.end()), 13);
    b = Cat({b, Be32(price), Be32(qty), {flags, group, section}});
    return b;
}

Bytes GoodsLoad(uint32_t machine, uint16_t item, const Bytes &goods) {
    return Frame(5, machine,
                 Cat({goods, {static_cast<uint8_t>(item >> 8), static_cast<uint8_t>(item)}}));
}

Bytes NameLoad(uint32_t machine, uint16_t item, const Bytes &name866) {
    return Frame(
        6, machine,
        Cat({Padded(name866, 24), {static_cast<uint8_t>(item >> 8), static_cast<uint8_t>(item)}}));
}

class SimRegister : public ::testing::Test {
  protected:
    void SetUp() override { StartWith({}); }

    void StartWith(kvsim::Options options) {
        peer_.reset();
        reg_.reset();
        if (options.numbers.empty()) options.numbers = {kNumber, kOther};
        reg_ = std::make_unique<kvsim::Register>(std::move(options));
        std::string error;
        ASSERT_TRUE(reg_->Start(&error)) << error;
        peer_ = std::make_unique<Peer>(reg_->DevicePath());
        ASSERT_TRUE(peer_->IsOpen()) << reg_->DevicePath();
    }

    // Sends a frame and reads exactly `expect` bytes back.
    Bytes Ask(const Bytes &frame, size_t expect) {
        EXPECT_TRUE(peer_->Write(frame));
        return peer_->Read(expect);
    }

    // Sends a frame; true when nothing comes back for a while.
    bool Unanswered(const Bytes &frame) {
        EXPECT_TRUE(peer_->Write(frame));
        return peer_->Drain().empty();
    }

    std::unique_ptr<kvsim::Register> reg_;
    std::unique_ptr<Peer> peer_;
};

TEST_F(SimRegister, PollIsSilentForUnknownNumbersAndEmptyQueues) {
    reg_->Queue(kOther, kvsim::Answer::Ack());
    peer_->Write(Poll(999));
    peer_->Write(Poll(0xFFFFFFFF));
    peer_->Write(Poll(kNumber));  // on the line, but nothing queued
    EXPECT_TRUE(peer_->Drain().empty());
    ASSERT_TRUE(reg_->WaitForFrames(kvsim::Direction::FromPc, 1, 3, 5s));
    const auto frames = reg_->Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].machine, 999u);
    EXPECT_EQ(frames[1].machine, 0xFFFFFFFFu);
    EXPECT_EQ(frames[2].machine, kNumber);
    EXPECT_EQ(reg_->Pending(kOther), 1u);  // another number's answer stays queued
    EXPECT_FALSE(reg_->Queue(999, kvsim::Answer::Ack()));
}

TEST_F(SimRegister, QueuedAnswersComeBackInOrderPerNumber) {
    struct Case {
        kvsim::Answer answer;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {kvsim::Answer::GoodsQuery(7), Frame(100, kNumber, Be32(7))},
        {kvsim::Answer::NameQuery(300), Frame(101, kNumber, {0, 0, 0x01, 0x2C})},
        {kvsim::Answer::BarcodeQuery("4600000000017"),
         Frame(104, kNumber,
               Bytes{'4', '6', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1', '7'})},
        {kvsim::Answer::BarcodeQuery("123"), Frame(104, kNumber, Padded({'1', '2', '3'}, 13))},
        {kvsim::Answer::ItemReport(0x20, 2, 0xFFFFFFFF, 500, 1500),
         Frame(102, kNumber,
               Cat({{0x20, 2, 0, 0}, Be32(0xFFFFFFFF), {0, 0, 0x01, 0xF4}, {0, 0, 0x05, 0xDC}}))},
        {kvsim::Answer::ShortReport(5, 258), Frame(103, kNumber, {5, 1, 2})},
        {kvsim::Answer::Ack(), Bytes{0x08, 0xA5, 0x00, 0x00, 0x30, 0x39, 0x00, 0xEA}},
        {kvsim::Answer::Frame(9, {}), Frame(9, kNumber, {})},
    };
    for (const Case &c : cases) reg_->Queue(kNumber, c.answer);
    reg_->Queue(kOther, kvsim::Answer::Ack());

    // The other number's answer does not disturb this number's order.
    EXPECT_EQ(Ask(Poll(kOther), 8), Frame(165, kOther, {}));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Bytes got = Ask(Poll(kNumber), cases[i].expected.size());
        EXPECT_EQ(got, cases[i].expected);
        EXPECT_EQ(simtest::Sum(got), 0);
    }
    EXPECT_EQ(reg_->Pending(kNumber), 0u);
    EXPECT_TRUE(Unanswered(Poll(kNumber)));  // queue used up: silence again

    // Every answer is on the record, after the Poll that raised it.
    const auto frames = reg_->Frames();
    ASSERT_EQ(frames.size(), 2 * (cases.size() + 1) + 1);
    for (size_t i = 0; i + 1 < frames.size(); i += 2) {
        EXPECT_EQ(frames[i].direction, kvsim::Direction::FromPc);
        EXPECT_EQ(frames[i].command, 1);
        EXPECT_EQ(frames[i + 1].direction, kvsim::Direction::ToPc);
        EXPECT_TRUE(frames[i + 1].checksumOk);
        EXPECT_LE(frames[i].time, frames[i + 1].time);
    }
}

TEST_F(SimRegister, AReportIsRepeatedUntilItsAckComes) {
    kvsim::Options options;
    options.repeatReports = true;
    StartWith(options);
    const Bytes report = Frame(103, kNumber, {5, 1, 2});
    reg_->Queue(kNumber, kvsim::Answer::ShortReport(5, 258));
    reg_->Queue(kNumber, kvsim::Answer::GoodsQuery(7));
    EXPECT_EQ(Ask(Poll(kNumber), report.size()), report);
    EXPECT_EQ(Ask(Poll(kNumber), report.size()), report) << "no Ack: the same report again";
    // Another number's Ack does not count.
    EXPECT_TRUE(Unanswered(Frame(165, kOther, {})));
    EXPECT_EQ(Ask(Poll(kNumber), report.size()), report);
    EXPECT_TRUE(Unanswered(Frame(165, kNumber, {})));
    EXPECT_EQ(Ask(Poll(kNumber), 12), Frame(100, kNumber, Be32(7))) << "acknowledged: the next";
    EXPECT_EQ(reg_->ReportsAcknowledged(kNumber), 1u);
    EXPECT_EQ(reg_->ReportsAcknowledged(kOther), 0u);
}

TEST_F(SimRegister, ScheduledReportsComeWhenDueInTheirOrder) {
    kvsim::Options options;
    options.numbers = {kNumber};
    options.reportCount = 3;
    options.reportEvery = 200ms;
    const auto start = std::chrono::steady_clock::now();
    StartWith(options);
    // Each one raised by the first poll after it is due, never before.
    std::vector<Bytes> got;
    while (got.size() < 3 && std::chrono::steady_clock::now() - start < 10s) {
        peer_->Write(Poll(kNumber));
        const Bytes answer = peer_->Drain();
        if (!answer.empty()) got.push_back(answer);
    }
    ASSERT_EQ(got.size(), 3u);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], kvsim::Answer::ScheduledReport(i).Bytes(kNumber)) << i;
    EXPECT_EQ(got[0],
              Frame(102, kNumber, Cat({{0x10, 0, 0, 0x5A}, Be32(1), Be32(100), Be32(1000)})));
    EXPECT_EQ(got[1], Frame(103, kNumber, {5, 0, 1}));
    EXPECT_EQ(reg_->ScheduledRaised(kNumber), 3u);
    EXPECT_TRUE(Unanswered(Poll(kNumber)));
}

TEST_F(SimRegister, RawAnswersGoOutByteForByte) {
    Bytes long36 = Frame(9, kNumber, Bytes(28, 0x11));  // length byte 36
    Bytes shortAndJunk = Cat({Frame(103, kNumber, {1, 2, 3}), {0xDE, 0xAD, 0xBE}});
    Bytes noise = {0x00, 0xFF, 0x42};
    for (const Bytes *b : {&long36, &shortAndJunk, &noise})
        reg_->Queue(kNumber, kvsim::Answer::Raw(*b));
    EXPECT_EQ(Ask(Poll(kNumber), long36.size()), long36);
    EXPECT_EQ(Ask(Poll(kNumber), shortAndJunk.size()), shortAndJunk);
    EXPECT_EQ(Ask(Poll(kNumber), noise.size()), noise);
    const auto frames = reg_->Frames();
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_TRUE(frames[1].checksumOk);   // a well-formed frame, although of the wrong length
    EXPECT_FALSE(frames[3].checksumOk);  // the junk spoils the sum
}

TEST_F(SimRegister, LoadsAreAckedAndStored) {
    struct Case {
        uint16_t item;
        Bytes name866;
        Bytes name1251;
    };
    // A 24-character name fills the field and leaves the item number intact; 0xFF passes through.
    const Bytes full866(24, 0x95), full1251(24, 0xD5);
    const std::vector<Case> cases = {
        {0, kBread866, kBread1251},
        {300, kTea866, kTea1251},
        {1000, full866, full1251},
        {7, Padded({0xFF}, 24, 0xFF), Padded({0xFF}, 24, 0xFF)},
    };
    const Bytes ack = Frame(165, kNumber, {});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        const Bytes goods = GoodsLine("4600000000017", 4500, 1500, 0x80, 3, 2);
        EXPECT_EQ(Ask(GoodsLoad(kNumber, c.item, goods), 8), ack);
        EXPECT_EQ(Ask(NameLoad(kNumber, c.item, c.name866), 8), ack);
        const kvsim::Item item = reg_->GetItem(kNumber, c.item);
        EXPECT_TRUE(item.goodsLoaded);
        EXPECT_TRUE(item.nameLoaded);
        EXPECT_EQ(Bytes(item.name, item.name + 24), Padded(c.name1251, 24));
        EXPECT_EQ(item.Barcode(), "4600000000017");
        EXPECT_EQ(item.Price(), 4500u);  // back in host order
        EXPECT_EQ(item.Quantity(), 1500u);
        EXPECT_EQ(item.Flags(), 0x80);
        EXPECT_EQ(item.Group(), 3);
        EXPECT_EQ(item.Section(), 2);
    }
    // An unknown item loaded as 24 bytes of 0xFF is kept as loaded but not set.
    EXPECT_EQ(Ask(GoodsLoad(kNumber, 9, Bytes(24, 0xFF)), 8), ack);
    EXPECT_EQ(Ask(NameLoad(kNumber, 9, Bytes(24, 0xFF)), 8), ack);
    EXPECT_TRUE(reg_->GetItem(kNumber, 9).goodsLoaded);
    EXPECT_FALSE(reg_->GetItem(kNumber, 9).Set());
    // Loads for another number land in that number's base only.
    EXPECT_EQ(Ask(NameLoad(kOther, 0, kTea866), 8), Frame(165, kOther, {}));
    const kvsim::Item other = reg_->GetItem(kOther, 0), own = reg_->GetItem(kNumber, 0);
    EXPECT_EQ(Bytes(other.name, other.name + 10), kTea1251);
    EXPECT_EQ(Bytes(own.name, own.name + 4), kBread1251);
}

// A BaseItem as the PC should see it, built by hand.
Bytes BaseItemFrame(uint32_t machine, uint16_t item, const Bytes &name866, const Bytes &goods) {
    return Frame(105, machine,
                 Cat({{static_cast<uint8_t>(item >> 8), static_cast<uint8_t>(item)},
                      Padded(name866, 24),
                      goods}));
}

TEST_F(SimRegister, BaseRequestStreamsTheSetItemsThenAck) {
    kvsim::Base base = kvsim::EmptyBase();
    base[3] = kvsim::Item::Make(std::string(kBread1251.begin(), kBread1251.end()), "4600000000017",
                                45, 30, true, 1, 2);
    base[1000] = kvsim::Item::Make(std::string(kTea1251.begin(), kTea1251.end()), "", 150, 2500,
                                   false, 6, 0);
    ASSERT_TRUE(reg_->SetBase(kNumber, base));

    const Bytes expected = Cat({
        BaseItemFrame(kNumber, 3, kBread866, GoodsLine("4600000000017", 45, 30, 0x80, 1, 2)),
        BaseItemFrame(kNumber, 1000, kTea866, GoodsLine("", 150, 2500, 0, 6, 0)),
        Frame(165, kNumber, {}),
    });
    EXPECT_EQ(Ask(Frame(7, kNumber, {}), expected.size()), expected);
    EXPECT_TRUE(peer_->Drain().empty());

    // The other number's base is empty: only the Ack.
    EXPECT_EQ(Ask(Frame(7, kOther, {}), 8), Frame(165, kOther, {}));
}

TEST_F(SimRegister, BaseRequestCanStreamAllItems) {
    reg_->SetStreamItems(kvsim::StreamItems::All);
    reg_->SetItem(kNumber, 5,
                  kvsim::Item::Make(std::string(kBread1251.begin(), kBread1251.end()), "1", 1, 2,
                                    true, 3, 4));
    const size_t total = 1001 * 58 + 8;
    const Bytes got = Ask(Frame(7, kNumber, {}), total);
    ASSERT_EQ(got.size(), total);
    for (size_t i = 0; i < 1001; ++i) {
        SCOPED_TRACE(i);
        const Bytes f(got.begin() + static_cast<std::ptrdiff_t>(i * 58),
                      got.begin() + static_cast<std::ptrdiff_t>(i * 58 + 58));
        if (i == 5) {
            EXPECT_EQ(f, BaseItemFrame(kNumber, 5, kBread866, GoodsLine("1", 1, 2, 0x80, 3, 4)));
        } else {
            // An item that is not set carries nothing: 0xFF in the name and the goods block.
            EXPECT_EQ(f, BaseItemFrame(kNumber, static_cast<uint16_t>(i), Bytes(24, 0xFF),
                                       Bytes(24, 0xFF)));
        }
    }
    EXPECT_EQ(Bytes(got.end() - 8, got.end()), Frame(165, kNumber, {}));
    EXPECT_TRUE(reg_->WaitForFrames(kvsim::Direction::ToPc, 105, 1001, 5s));
}

TEST_F(SimRegister, SampleBaseStreamsAndRoundTripsThroughLoads) {
    ASSERT_TRUE(reg_->SetBase(kOther, kvsim::SampleBase()));
    const kvsim::Base sample = kvsim::SampleBase();
    size_t set = 0;
    for (const auto &item : sample) set += item.Set() ? 1 : 0;
    ASSERT_GE(set, 5u);
    const Bytes stream = Ask(Frame(7, kOther, {}), set * 58 + 8);
    ASSERT_EQ(stream.size(), set * 58 + 8);
    // Load each streamed item into the first number: the two bases must then agree.
    for (size_t i = 0; i < set; ++i) {
        const uint8_t *f = stream.data() + i * 58;
        ASSERT_EQ(simtest::Sum(Bytes(f, f + 58)), 0);
        const uint16_t item = static_cast<uint16_t>(f[7] << 8 | f[8]);
        EXPECT_EQ(Ask(GoodsLoad(kNumber, item, Bytes(f + 33, f + 57)), 8).size(), 8u);
        EXPECT_EQ(Ask(NameLoad(kNumber, item, Bytes(f + 9, f + 33)), 8).size(), 8u);
    }
    const kvsim::Base loaded = reg_->GetBase(kNumber);
    for (int i = 0; i < kvsim::kItemCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(loaded[i].Set(), sample[i].Set());
        if (!sample[i].Set()) continue;
        EXPECT_EQ(loaded[i].Name(), sample[i].Name());
        EXPECT_EQ(std::memcmp(loaded[i].goods, sample[i].goods, 24), 0);
    }
}

// Garbage around and between frames, delivered in chunks of several sizes.
class SimGarbage : public SimRegister, public ::testing::WithParamInterface<size_t> {};

TEST_P(SimGarbage, RegisterResyncsAndAnswers) {
    reg_->Queue(kNumber, kvsim::Answer::GoodsQuery(1));
    reg_->Queue(kNumber, kvsim::Answer::GoodsQuery(2));
    const Bytes goods = GoodsLine("77", 1, 2, 0, 3, 4);
    Bytes badSum = Poll(kNumber);
    badSum.back() ^= 1;
    const Bytes line = Cat({
        {0x00, 0x07, 0xFF, 0x51},  // lengths out of range
        {0x08, 0x05},              // a length that does not fit its command
        badSum,                    // a Poll with a wrong checksum: not answered
        Poll(kNumber),
        {0x22, 0x05, 0x01},  // a plausible start that the next frame runs into
        GoodsLoad(kNumber, 42, goods),
        {0x0C, 0x00},
        Poll(kNumber),
    });
    for (size_t at = 0; at < line.size(); at += GetParam()) {
        const size_t n = std::min(GetParam(), line.size() - at);
        ASSERT_TRUE(peer_->Write(Bytes(line.begin() + static_cast<std::ptrdiff_t>(at),
                                       line.begin() + static_cast<std::ptrdiff_t>(at + n))));
        if (GetParam() < 8) std::this_thread::sleep_for(1ms);
    }
    const Bytes expected =
        Cat({Frame(100, kNumber, Be32(1)), Frame(165, kNumber, {}), Frame(100, kNumber, Be32(2))});
    EXPECT_EQ(peer_->Read(expected.size()), expected);
    EXPECT_TRUE(peer_->Drain().empty());
    EXPECT_EQ(reg_->GetItem(kNumber, 42).Barcode(), "77");
    EXPECT_GT(reg_->GarbageBytes(), 0u);
    EXPECT_EQ(reg_->CountFrames(kvsim::Direction::FromPc, 1), 2u);
}

INSTANTIATE_TEST_SUITE_P(SimChunks, SimGarbage, ::testing::Values(1, 2, 3, 7, 64));

TEST_F(SimRegister, StalePartialFrameIsDroppedWhenNothingFollows) {
    reg_->Queue(kNumber, kvsim::Answer::Ack());
    // A front that claims 34 bytes and never gets them; the Poll after a pause is still heard.
    peer_->Write({0x22, 0x05, 0x00});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Ask(Poll(kNumber), 8), Frame(165, kNumber, {}));
}

// ---- Faults --------------------------------------------------------------------------------

TEST_F(SimRegister, SilentAnswersNothing) {
    kvsim::Faults f;
    f.silent = true;
    reg_->SetFaults(f);
    reg_->Queue(kNumber, kvsim::Answer::Ack());
    reg_->SetItem(kNumber, 1, kvsim::SampleBase()[1]);
    peer_->Write(Poll(kNumber));
    peer_->Write(GoodsLoad(kNumber, 2, Bytes(24, 0xFF)));
    peer_->Write(Frame(7, kNumber, {}));
    EXPECT_TRUE(peer_->Drain().empty());
    f.silent = false;
    reg_->SetFaults(f);
    EXPECT_EQ(Ask(Poll(kNumber), 8), Frame(165, kNumber, {}));  // the queued answer was kept
}

TEST_F(SimRegister, WrongChecksumOnTheNextAnswersOrAll) {
    kvsim::Faults f;
    f.corruptNext = 2;
    reg_->SetFaults(f);
    for (int i = 0; i < 3; ++i)
        reg_->Queue(kNumber, kvsim::Answer::GoodsQuery(static_cast<uint32_t>(i)));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const Bytes got = Ask(Poll(kNumber), 12);
        ASSERT_EQ(got.size(), 12u);
        Bytes good = Frame(100, kNumber, Be32(static_cast<uint32_t>(i)));
        EXPECT_EQ(Bytes(got.begin(), got.end() - 1), Bytes(good.begin(), good.end() - 1));
        EXPECT_EQ(simtest::Sum(got) != 0, i < 2);
    }
    EXPECT_EQ(reg_->GetFaults().corruptNext, 0);

    f.corruptNext = 0;
    f.corruptAll = true;
    reg_->SetFaults(f);
    EXPECT_NE(simtest::Sum(Ask(GoodsLoad(kNumber, 1, Bytes(24, 0)), 8)), 0);
    EXPECT_NE(simtest::Sum(Ask(NameLoad(kNumber, 1, Bytes(24, 0)), 8)), 0);
    const auto frames = reg_->Frames();
    EXPECT_FALSE(frames.back().checksumOk);
}

TEST_F(SimRegister, NoiseBeforeEveryAnswer) {
    kvsim::Faults f;
    f.noiseBeforeAnswer = {0x55, 0xAA, 0x00};
    reg_->SetFaults(f);
    reg_->Queue(kNumber, kvsim::Answer::Ack());
    EXPECT_EQ(Ask(Poll(kNumber), 11), Cat({f.noiseBeforeAnswer, Frame(165, kNumber, {})}));
    EXPECT_EQ(Ask(GoodsLoad(kNumber, 1, Bytes(24, 0)), 11),
              Cat({f.noiseBeforeAnswer, Frame(165, kNumber, {})}));
    EXPECT_TRUE(Unanswered(Poll(kNumber)));  // no answer, no noise
    EXPECT_EQ(reg_->CountFrames(kvsim::Direction::ToPc, 165),
              2u);  // noise is not counted as frames
}

// Behind a device server that packs bytes, or a relay that splits them: the answer to a Poll
// comes late, or in two pieces with a pause between them; loads are answered as before.
TEST_F(SimRegister, AnswersHeldBackOrSplitAsADeviceServerWould) {
    kvsim::Faults f;
    f.answerDelayMin = f.answerDelayMax = 120ms;
    reg_->SetFaults(f);
    reg_->Queue(kNumber, kvsim::Answer::ShortReport(1, 2));
    EXPECT_EQ(Ask(Poll(kNumber), 11), Frame(103, kNumber, {1, 0, 2}));
    std::vector<kvsim::FrameRecord> frames = reg_->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_GE(frames[1].begun - frames[0].time, 120ms);
    EXPECT_EQ(Ask(GoodsLoad(kNumber, 1, Bytes(24, 0)), 8), Frame(165, kNumber, {}));
    frames = reg_->Frames();
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_LT(frames[3].begun - frames[2].time, 120ms) << "only answers to polls are held back";

    f = kvsim::Faults{};
    f.splitAnswerAt = 4;
    f.splitAnswerGap = 300ms;
    reg_->SetFaults(f);
    const Bytes query = Frame(100, kNumber, {0, 0, 0, 7});
    reg_->Queue(kNumber, kvsim::Answer::GoodsQuery(7));
    ASSERT_TRUE(peer_->Write(Poll(kNumber)));
    EXPECT_EQ(peer_->Read(4), Bytes(query.begin(), query.begin() + 4));
    EXPECT_TRUE(peer_->ReadSome(64, 100ms).empty()) << "the rest waits for the gap";
    EXPECT_EQ(peer_->Read(8), Bytes(query.begin() + 4, query.end()));
}

TEST_F(SimRegister, RandomNoiseArrivesWithoutPolls) {
    kvsim::Faults f;
    f.noiseInterval = 20ms;
    f.noiseBurst = 4;
    reg_->SetFaults(f);
    const Bytes got = peer_->Read(40, 10s);
    EXPECT_EQ(got.size(), 40u);
    ASSERT_TRUE(reg_->WaitFor(
        [](const std::vector<kvsim::FrameRecord> &r) {
            return r.size() >= 10 && std::all_of(r.begin(), r.end(), [](const auto &x) {
                       return x.noise && x.bytes.size() == 4;
                   });
        },
        5s));
    f.noiseInterval = 0ms;
    reg_->SetFaults(f);
    peer_->Drain(200ms);
    EXPECT_TRUE(peer_->Drain().empty());
}

TEST_F(SimRegister, BadBaseItemOnceThenTheRestartSucceeds) {
    ASSERT_TRUE(reg_->SetBase(kNumber, kvsim::SampleBase()));
    kvsim::Faults f;
    f.badBaseItemAt = 2;
    reg_->SetFaults(f);
    const size_t n = 8;  // items in the sample base
    const Bytes first = Ask(Frame(7, kNumber, {}), n * 58 + 8);
    ASSERT_EQ(first.size(), n * 58 + 8);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        const Bytes frame(first.begin() + static_cast<std::ptrdiff_t>(i * 58),
                          first.begin() + static_cast<std::ptrdiff_t>(i * 58 + 58));
        EXPECT_EQ(frame[0], 58);
        EXPECT_EQ(simtest::Sum(frame) != 0, i == 2);
    }
    EXPECT_EQ(reg_->GetFaults().badBaseItemAt, -1);
    const Bytes second = Ask(Frame(7, kNumber, {}), n * 58 + 8);
    ASSERT_EQ(second.size(), n * 58 + 8);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(simtest::Sum(Bytes(second.begin() + static_cast<std::ptrdiff_t>(i * 58),
                                     second.begin() + static_cast<std::ptrdiff_t>(i * 58 + 58))),
                  0);
    EXPECT_EQ(Bytes(second.begin() + 2 * 58, second.begin() + 3 * 58 - 1),
              Bytes(first.begin() + 2 * 58, first.begin() + 3 * 58 - 1));
}

TEST_F(SimRegister, AcksThatNeverCome) {
    const Bytes ack = Frame(165, kNumber, {});
    kvsim::Faults f;
    f.skipLoadAcks = 1;
    reg_->SetFaults(f);
    EXPECT_TRUE(Unanswered(GoodsLoad(kNumber, 4, GoodsLine("4", 4, 4, 0, 0, 0))));
    EXPECT_TRUE(reg_->GetItem(kNumber, 4).goodsLoaded);  // taken, only the Ack is lost
    EXPECT_EQ(Ask(GoodsLoad(kNumber, 4, GoodsLine("4", 4, 4, 0, 0, 0)), 8), ack);

    f.skipLoadAcks = 0;
    f.noAckLoads = true;
    reg_->SetFaults(f);
    EXPECT_TRUE(Unanswered(GoodsLoad(kNumber, 5, GoodsLine("5", 5, 5, 0, 0, 0))));
    EXPECT_TRUE(Unanswered(NameLoad(kNumber, 5, kBread866)));
    EXPECT_EQ(reg_->GetItem(kNumber, 5).Name(), std::string(kBread1251.begin(), kBread1251.end()));

    f.noAckLoads = false;
    f.noAckStreamEnd = true;
    reg_->SetFaults(f);
    const Bytes stream = Ask(Frame(7, kNumber, {}), 2 * 58);
    ASSERT_EQ(stream.size(), 2u * 58);    // items 4 and 5
    EXPECT_TRUE(peer_->Drain().empty());  // and no Ack
    EXPECT_EQ(stream[1], 105);
    EXPECT_EQ(stream[58 + 1], 105);

    // Cut after the first item: neither the rest nor the Ack.
    f.noAckStreamEnd = false;
    f.cutStreamAfter = 1;
    reg_->SetFaults(f);
    const Bytes cut = Ask(Frame(7, kNumber, {}), 58);
    ASSERT_EQ(cut.size(), 58u);
    EXPECT_TRUE(peer_->Drain().empty());
    EXPECT_EQ(cut[1], 105);
}

// ---- The line ------------------------------------------------------------------------------

TEST_F(SimRegister, DriverMayCloseAndReopenTheSlave) {
    reg_->Queue(kNumber, kvsim::Answer::Ack());
    reg_->Queue(kNumber, kvsim::Answer::Ack());
    EXPECT_EQ(Ask(Poll(kNumber), 8).size(), 8u);
    for (int round = 0; round < 3; ++round) {
        peer_->Close();
        std::this_thread::sleep_for(30ms);
        ASSERT_TRUE(peer_->Open(reg_->DevicePath()));
    }
    EXPECT_EQ(Ask(Poll(kNumber), 8), Frame(165, kNumber, {}));
}

TEST_F(SimRegister, AnswersAtTheLinesPace) {
    reg_->SetPace(true);
    ASSERT_TRUE(reg_->SetBase(kNumber, kvsim::SampleBase()));
    reg_->Queue(kNumber, kvsim::Answer::ShortReport(1, 2));
    EXPECT_EQ(Ask(Poll(kNumber), 11), Frame(103, kNumber, {1, 0, 2}));
    // Paced, the stream trickles in: a reader that takes what is there gets it in many pieces.
    ASSERT_TRUE(peer_->Write(Frame(7, kNumber, {})));
    Bytes stream;
    size_t reads = 0;
    while (stream.size() < 8 * 58 + 8) {
        const Bytes piece = peer_->ReadSome(8 * 58 + 8 - stream.size());
        if (piece.empty()) break;
        stream.insert(stream.end(), piece.begin(), piece.end());
        ++reads;
    }
    ASSERT_EQ(stream.size(), 8u * 58 + 8);
    EXPECT_EQ(Bytes(stream.end() - 8, stream.end()), Frame(165, kNumber, {}));
    EXPECT_GE(reads, 4u);

    // Both ways: the PC's load is taken only once the line has carried its last byte, and the
    // Ack's last byte is at the PC no sooner than its own eight byte times after that.
    reg_->SetPaceFromPc(true);
    reg_->ClearRecord();
    const Bytes load = GoodsLoad(kNumber, 9, GoodsLine("46", 100, 1, 0, 0, 1));
    EXPECT_EQ(Ask(load, 8), Frame(165, kNumber, {}));
    const auto frames = reg_->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes, load);
    EXPECT_GE(frames[0].time - frames[0].begun, load.size() * kvsim::kByteTimeAt19200);
    EXPECT_GE(frames[1].time - frames[0].time, 8 * kvsim::kByteTimeAt19200);
}

TEST(SimLine, VanishedDeviceComesBackBehindItsLink) {
    char dir[] = "/tmp/kvsimXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/com2";
    kvsim::Options options;
    options.numbers = {kNumber};
    options.linkPath = link;
    {
        kvsim::Register reg(options);
        std::string error;
        ASSERT_TRUE(reg.Start(&error)) << error;
        EXPECT_EQ(reg.DevicePath(), link);
        reg.Queue(kNumber, kvsim::Answer::Ack());
        reg.Queue(kNumber, kvsim::Answer::Ack());
        Peer peer(link);
        ASSERT_TRUE(peer.IsOpen());
        peer.Write(Poll(kNumber));
        EXPECT_EQ(peer.Read(8).size(), 8u);

        ASSERT_TRUE(reg.Vanish());
        uint8_t b;
        pollfd p{peer.fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        EXPECT_LE(read(peer.fd(), &b, 1), 0);  // the driver's side hangs up

        ASSERT_TRUE(reg.Reappear(&error)) << error;
        ASSERT_TRUE(peer.Open(link));
        peer.Write(Poll(kNumber));
        EXPECT_EQ(peer.Read(8), Frame(165, kNumber, {}));
    }
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0);  // the link goes with the register
    rmdir(dir);
}

// A terminal the register did not make (--device): a pty made here, the register on its slave,
// the test on its master. Between the PC's frames a read of the idle line finds nothing, which
// must not be taken for a line that has gone.
TEST(SimLine, AnswersOnATerminalItDidNotMake) {
    int master = -1, slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    Peer peer(master);
    kvsim::Options options;
    options.numbers = {kNumber};
    options.device = name;
    kvsim::Register reg(options);
    std::string error;
    ASSERT_TRUE(reg.Start(&error)) << error;
    close(slave);  // the register holds the slave now
    EXPECT_EQ(reg.DevicePath(), name);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        reg.Queue(kNumber, kvsim::Answer::ShortReport(1, static_cast<uint16_t>(round)));
        ASSERT_TRUE(peer.Write(Poll(kNumber)));
        EXPECT_EQ(peer.Read(11), Frame(103, kNumber, {1, 0, static_cast<uint8_t>(round)}));
        std::this_thread::sleep_for(100ms);  // the line idles between polls
    }
    reg.Stop();
}

TEST(SimLine, StartFailsClearly) {
    kvsim::Register none(kvsim::Options{});
    std::string error;
    EXPECT_FALSE(none.Start(&error));
    EXPECT_FALSE(error.empty());

    kvsim::Options options;
    options.numbers = {1};
    options.device = "/nonexistent/ttyS9";
    kvsim::Register missing(options);
    error.clear();
    EXPECT_FALSE(missing.Start(&error));
    EXPECT_NE(error.find("/nonexistent/ttyS9"), std::string::npos);
    missing.Stop();  // harmless when not running
}

TEST(SimLine, StopsWhileStreamingToAPeerThatDoesNotRead) {
    kvsim::Options options;
    options.numbers = {kNumber};
    options.stream = kvsim::StreamItems::All;
    auto reg = std::make_unique<kvsim::Register>(options);
    ASSERT_TRUE(reg->Start());
    Peer peer(reg->DevicePath());
    peer.Write(Frame(7, kNumber, {}));
    ASSERT_TRUE(reg->WaitForFrames(kvsim::Direction::FromPc, 7, 1, 5s));
    // The pty fills up long before 58 kB are out; stopping must not wait for the reader.
    reg->Stop();
    EXPECT_FALSE(reg->Running());
    EXPECT_LT(reg->CountFrames(kvsim::Direction::ToPc, 105), 1001u);
    reg.reset();
}

// SetFaults, Vanish and Reappear wake the register's thread through its pipe while another thread
// may be stopping it. A wake that came after Stop closed the pipe would write to whatever
// descriptor took its number next: here a pipe opened right after the stop, which must stay
// empty. (The thread sanitizer also sees an unguarded wake as a race on the descriptor.)
TEST(SimLine, WakesFromOtherThreadsNeverOutliveStop) {
    for (int round = 0; round < 20; ++round) {
        kvsim::Options options;
        options.numbers = {kNumber};
        kvsim::Register reg(options);
        ASSERT_TRUE(reg.Start());
        std::atomic<int> calls{0};
        std::thread other([&] {
            kvsim::Faults faults;
            for (int i = 0; i < 4000 && reg.Running(); ++i) {
                faults.corruptNext = i % 2;
                reg.SetFaults(faults);
                if (i % 64 == 0) reg.Vanish();
                ++calls;
            }
        });
        // Stop while the other thread is in full swing.
        while (calls < 100 && reg.Running()) std::this_thread::yield();
        reg.Stop();
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
        other.join();
        char c;
        EXPECT_EQ(read(fds[0], &c, 1), -1) << "a wake reached a descriptor opened after Stop";
        EXPECT_EQ(errno, EAGAIN);
        close(fds[0]);
        close(fds[1]);
        EXPECT_FALSE(reg.Running());
        // After the stop the calls are harmless and say so.
        EXPECT_FALSE(reg.Vanish());
        std::string error;
        EXPECT_FALSE(reg.Reappear(&error));
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(SimRegister, WaitForGivesUpAfterItsTimeOut) {
    EXPECT_FALSE(reg_->WaitForFrames(kvsim::Direction::FromPc, 1, 1, 100ms));
    std::thread later([this] {
        std::this_thread::sleep_for(50ms);
        peer_->Write(Poll(1));
    });
    EXPECT_TRUE(reg_->WaitForFrames(kvsim::Direction::FromPc, 1, 1, 5s));
    later.join();
}

}  // namespace
