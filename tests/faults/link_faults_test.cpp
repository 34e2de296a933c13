// libkkmlink.so against the substitute register while the line misbehaves: noise, corrupted
// answers, a bad item in the middle of a base, a register that falls silent, a device that goes
// away and comes back. The test thread runs the platform loop, so the link's 50 ms timer fires as
// it does in the program. The tests assert what reaches the host and the register, in order;
// time-outs are generous and never a measure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kkmlink.h"
#include "kkmplatform.h"
#include "kvantor_sim.h"
#include "realtime_support.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;
using enginetest::Count;
using enginetest::EndedIdle;
using enginetest::Goods;
using enginetest::Le32;
using enginetest::Note;
using enginetest::PumpFor;
using enginetest::PumpUntil;
using enginetest::TestHost;
using kvsim::Answer;
using kvsim::Direction;
using kvsim::FrameRecord;

constexpr uint32_t kReg = 80001;
constexpr int16_t kPort = 9;

// The register the host's `during` hooks act on (they cannot capture).
kvsim::Register *g_reg = nullptr;
uint32_t g_atItem = 0;       // the item number at which a hook acts
kvsim::Faults g_faultsThen;  // what it switches on
bool g_hookFired = false;

// On NotifyProgress (loading, item g_atItem) the register's faults become g_faultsThen.
void FaultsAtItem(TestHost &host, uint32_t code) {
    if (code != NotifyProgress || g_hookFired) {
        return;
    }
    const Note &n = host.notes.back();
    if (n.phase == KKM_PHASE_SEND && n.item == g_atItem) {
        g_reg->SetFaults(g_faultsThen);
        g_hookFired = true;
    }
}

// The register builds a whole stream when it is asked for it, so by the first item it hands over
// the faults set now apply to the next attempt: that one gets a bad item as well.
void BadAgainNextAttempt(TestHost &, uint32_t code) {
    if (code == NotifyBaseItem && !g_hookFired) {
        g_reg->SetFaults(g_faultsThen);
        g_hookFired = true;
    }
}

// The register builds a whole stream when asked for it: re-armed at each item handed over, the
// fault spoils the same position of every later attempt.
void BadInEveryAttempt(TestHost &, uint32_t code) {
    if (code == NotifyBaseItem) {
        g_reg->SetFaults(g_faultsThen);
    }
}

bool SawProgress(const TestHost &host, uint32_t phase, uint32_t item) {
    for (const Note &n : host.notes) {
        if (n.code == NotifyProgress && n.phase == phase && n.item == item) {
            return true;
        }
    }
    return false;
}

// The base items the host was handed since the last restart, in the order they came.
std::vector<const Note *> ReceivedSinceRestart(const TestHost &host) {
    std::vector<const Note *> items;
    for (const Note &n : host.notes) {
        if (n.code == NotifyReceiveRestart) {
            items.clear();
        } else if (n.code == NotifyBaseItem) {
            items.push_back(&n);
        }
    }
    return items;
}

uint16_t ItemNumber(const Note &n) {
    return static_cast<uint16_t>(n.block[0] | n.block[1] << 8);
}

// The whole base, each set item exactly once, in item order, with its contents.
void ExpectWholeBaseOnce(const TestHost &host, const kvsim::Base &base) {
    const std::vector<const Note *> got = ReceivedSinceRestart(host);
    std::vector<uint16_t> numbers;
    for (const Note *n : got) {
        numbers.push_back(ItemNumber(*n));
    }
    std::vector<uint16_t> want;
    for (int i = 0; i < kvsim::kItemCount; ++i) {
        if (base[static_cast<size_t>(i)].Set()) {
            want.push_back(static_cast<uint16_t>(i));
        }
    }
    ASSERT_EQ(numbers, want);
    for (const Note *n : got) {
        const kvsim::Item &item = base[ItemNumber(*n)];
        SCOPED_TRACE(ItemNumber(*n));
        enginetest::ExpectItemFields(n->block, item);
    }
}

// `count` items at numbers 0, 7, 14, ...; every fifth name fills all 24 bytes.
kvsim::Base SpreadBase(int count) {
    kvsim::Base base = kvsim::EmptyBase();
    for (int i = 0; i < count; ++i) {
        const int number = (i * 7) % kvsim::kItemCount;
        std::string name = "\xD1\xFB\xF0 " + std::to_string(number);  // "Сыр N"
        if (i % 5 == 0) {
            name = std::string(24, static_cast<char>('a' + i % 26));
        }
        base[static_cast<size_t>(number)] = kvsim::Item::Make(
            name, std::to_string(4810000000000LL + number), 37u * static_cast<uint32_t>(number) + 5,
            static_cast<uint32_t>(1000 + i), i % 3 == 0, static_cast<uint8_t>(i % 7),
            static_cast<uint8_t>(i % 5));
    }
    return base;
}

// The register's item against the host's catalogue, as a load leaves it.
void ExpectLoaded(const kvsim::Item &item, int number) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(item.goodsLoaded);
    EXPECT_TRUE(item.nameLoaded);
    const auto catalogue = enginetest::SmallCatalogue();
    const auto it = catalogue.find(number);
    if (it == catalogue.end()) {
        EXPECT_EQ(item.goods[0], KKM_NO_ITEM);
        EXPECT_EQ(item.name[0], KKM_NO_ITEM);
        return;
    }
    const Goods &g = it->second;
    EXPECT_EQ(item.Name(), g.name);
    EXPECT_EQ(item.Barcode(), g.barcode);
    EXPECT_EQ(item.Price(), g.price);
    EXPECT_EQ(item.Quantity(), g.quantity);
    EXPECT_EQ(item.Flags(), g.piece ? 0x80 : 0);
}

// The item numbers of the PC's loads of one command, in line order.
std::vector<uint16_t> LoadNumbers(const std::vector<FrameRecord> &frames, uint8_t command) {
    std::vector<uint16_t> out;
    for (const FrameRecord &f : frames) {
        if (f.direction == Direction::FromPc && f.command == command && f.bytes.size() == 34) {
            out.push_back(static_cast<uint16_t>(f.bytes[7 + 24] << 8 | f.bytes[7 + 25]));
        }
    }
    return out;
}

size_t NoiseBursts(const std::vector<FrameRecord> &frames) {
    return static_cast<size_t>(
        std::count_if(frames.begin(), frames.end(), [](const FrameRecord &f) { return f.noise; }));
}

std::vector<uint32_t> Progress(const TestHost &host, uint32_t phase) {
    std::vector<uint32_t> out;
    for (const Note &n : host.notes) {
        if (n.code == NotifyProgress && n.phase == phase) {
            out.push_back(n.item);
        }
    }
    return out;
}

class LinkFaults : public ::testing::Test {
  protected:
    std::unique_ptr<kvsim::Register> reg;
    TestHost host;
    std::string dir;
    std::string device;  // a fixed name, kept pointing at the register's current pty

    void SetUp() override {
        char tmpl[] = "/tmp/faults_link_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        device = dir + "/ttyKVANTOR";
        kvsim::Options options;
        options.numbers = {kReg};
        options.linkPath = device;
        reg = std::make_unique<kvsim::Register>(options);
        std::string error;
        if (!reg->Start(&error)) {
            GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
        }
        g_reg = reg.get();
        g_hookFired = false;
        setenv("KKM_COM9", device.c_str(), 1);
        StartLink();
        enginetest::LeaveNoTransferRunning(host);
    }
    void TearDown() override {
        host.during = nullptr;
        WEP(0);
        if (reg) {
            reg->Stop();
        }
        g_reg = nullptr;
        unsetenv("KKM_COM9");
        if (!dir.empty()) {
            unlink(device.c_str());
            rmdir(dir.c_str());
        }
    }
    // As the program does when the operator picks the port: start the link, name the register.
    void StartLink() {
        ASSERT_EQ(STARTKVANTOR(kPort, host.window), 1);
        ASSERT_EQ(ADDMACHINENUMBER(kReg), 1);
    }
    // Until the register has handed out every queued answer and the link has polled once more.
    bool DrainQueue(std::chrono::seconds timeout) {
        return PumpUntil([&] { return reg->Pending(kReg) == 0; }, timeout) && [&] {
            const size_t polls = reg->CountFrames(Direction::FromPc, 1);
            return PumpUntil([&] { return reg->CountFrames(Direction::FromPc, 1) > polls + 2; },
                             timeout);
        }();
    }
};

// ---- Online service on a bad line
// ----------------------------------------------------------------

struct Query {
    Answer answer;
    uint32_t notify;                  // the LinkNotify it becomes
    uint8_t reply;                    // what the PC sends back (0: nothing)
    std::vector<uint8_t> replyStart;  // payload bytes the reply begins with
};

std::vector<Query> Queries() {
    return {
        {Answer::GoodsQuery(7), NotifyGoodsQuery, 2, {'4', '6', '0', '0', '7', 0}},
        {Answer::NameQuery(1), NotifyNameQuery, 3, {0x95, 0xAB, 0xA5, 0xA1, 0}},  // "Хлеб", cp866
        {Answer::BarcodeQuery("46007"), NotifyBarcodeQuery, 4, {0, 0, 0, 7}},
        {Answer::GoodsQuery(99), NotifyGoodsQuery, 2, {0xFF}},  // not in the catalogue
        {Answer::ItemReport(0x10, 2, 7, 6990, 500), NotifyItemReport, 165, {}},
        {Answer::NameQuery(99), NotifyNameQuery, 0, {}},  // unknown: nothing is sent
        {Answer::ShortReport(5, 258), NotifyShortReport, 165, {}},
    };
}

// Every reply the PC sent answers the good query the register sent just before it, and is right.
void ExpectRepliesMatchQueries(const std::vector<FrameRecord> &frames) {
    const std::vector<Query> table = Queries();
    const FrameRecord *lastQuery = nullptr;
    size_t replies = 0;
    for (const FrameRecord &f : frames) {
        if (f.direction == Direction::ToPc) {
            if (!f.noise) {
                lastQuery = &f;
            }
            continue;
        }
        if (f.command == 1) {
            continue;
        }
        ++replies;
        ASSERT_NE(lastQuery, nullptr) << kvsim::Describe(f);
        ASSERT_TRUE(lastQuery->checksumOk)
            << "a corrupted frame was answered: " << kvsim::Describe(f);
        const Query *q = nullptr;
        for (const Query &candidate : table) {
            if (candidate.answer.Bytes(kReg) == lastQuery->bytes) {
                q = &candidate;
            }
        }
        ASSERT_NE(q, nullptr) << kvsim::Describe(*lastQuery);
        EXPECT_EQ(f.command, q->reply)
            << kvsim::Describe(*lastQuery) << " -> " << kvsim::Describe(f);
        EXPECT_EQ(f.machine, kReg);
        const std::vector<uint8_t> start(
            f.bytes.begin() + 7,
            f.bytes.begin() + 7 +
                static_cast<long>(std::min(q->replyStart.size(), f.bytes.size() - 8)));
        EXPECT_EQ(start, q->replyStart) << kvsim::Describe(f);
        lastQuery = nullptr;  // one reply per query
    }
    EXPECT_GT(replies, 0u);
}

TEST_F(LinkFaults, NoiseOnTheLineNeverGetsAWrongAnswerAndServiceGoesOn) {
    kvsim::Faults faults;
    faults.noiseInterval = 40ms;
    faults.noiseBurst = 4;
    reg->SetFaults(faults);
    const std::vector<Query> table = Queries();
    for (int round = 0; round < 6; ++round) {
        for (const Query &q : table) {
            reg->Queue(kReg, q.answer);
        }
    }
    ASSERT_TRUE(DrainQueue(60s));
    reg->SetFaults(kvsim::Faults{});
    ExpectRepliesMatchQueries(reg->Frames());
    EXPECT_GT(NoiseBursts(reg->Frames()), 0u) << "no noise was sent";

    // Once the line is quiet again every query is served, in order.
    host.notes.clear();
    reg->ClearRecord();
    for (const Query &q : table) {
        reg->Queue(kReg, q.answer);
    }
    ASSERT_TRUE(DrainQueue(30s));
    std::vector<uint32_t> codes;
    for (const Note &n : host.notes) {
        codes.push_back(n.code);
    }
    std::vector<uint32_t> want;
    for (const Query &q : table) {
        want.push_back(q.notify);
    }
    EXPECT_EQ(codes, want);
    ExpectRepliesMatchQueries(reg->Frames());
}

TEST_F(LinkFaults, CorruptedAnswersAreDroppedWithoutAReply) {
    // The first three answers go out with a wrong checksum: the host never hears of them.
    const std::vector<Query> table = Queries();
    kvsim::Faults faults;
    faults.corruptNext = 3;
    reg->SetFaults(faults);
    for (const Query &q : table) {
        reg->Queue(kReg, q.answer);
    }
    ASSERT_TRUE(DrainQueue(30s));
    std::vector<uint32_t> codes;
    for (const Note &n : host.notes) {
        codes.push_back(n.code);
    }
    std::vector<uint32_t> want;
    for (size_t i = 3; i < table.size(); ++i) {
        want.push_back(table[i].notify);
    }
    EXPECT_EQ(codes, want);
    ExpectRepliesMatchQueries(reg->Frames());

    // A register whose every answer is corrupt is polled on and on, and served once it mends.
    host.notes.clear();
    faults = {};
    faults.corruptAll = true;
    reg->SetFaults(faults);
    for (const Query &q : table) {
        reg->Queue(kReg, q.answer);
    }
    ASSERT_TRUE(DrainQueue(30s));
    EXPECT_TRUE(host.notes.empty());
    reg->SetFaults(kvsim::Faults{});
    reg->Queue(kReg, Answer::GoodsQuery(1));
    ASSERT_TRUE(PumpUntil([&] { return reg->CountFrames(Direction::FromPc, 2) >= 2; }, 20s));
    ASSERT_EQ(host.notes.size(), 1u);
    EXPECT_EQ(host.notes[0].code, uint32_t(NotifyGoodsQuery));
    EXPECT_EQ(Le32(host.notes[0].block.data()), 1u);
}

// ---- Loading the base
// ------------------------------------------------------------------------------

TEST_F(LinkFaults, LoadRepeatsAnItemWhoseAcksWereCorruptAndGoesOn) {
    g_atItem = 3;
    g_faultsThen = {};
    g_faultsThen.corruptNext = 3;  // the Acks of GoodsLoad(3), its repeat and the next frame
    host.during = &FaultsAtItem;
    SENDBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return SawProgress(host, KKM_PHASE_SEND, 8); }, 60s));
    SENDBASEMODE();  // the operator ends it
    ASSERT_TRUE(EndedIdle(host));
    ASSERT_TRUE(g_hookFired);
    EXPECT_EQ(Count(host, NotifyTransferFailed), 0u) << "the operator's stop is no failure";

    // Every item number reported once, none skipped.
    const std::vector<uint32_t> progress = Progress(host, KKM_PHASE_SEND);
    ASSERT_GE(progress.size(), 9u);
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(progress[i], i);
    }
    // The loads on the line: in order, item 3 more than once, nothing after item 8 but item 8.
    const std::vector<uint16_t> goods = LoadNumbers(reg->Frames(), 5);
    size_t threes = 0;
    for (size_t i = 1; i < goods.size(); ++i) {
        EXPECT_LE(goods[i - 1], goods[i]) << "at " << i;
        threes += goods[i] == 3 ? 1 : 0;
    }
    EXPECT_GE(threes, 2u);
    for (int n = 0; n < 8; ++n) {
        ExpectLoaded(reg->GetItem(kReg, n), n);
    }
}

TEST_F(LinkFaults, ShortSilenceInALoadResumesTheSameItem) {
    g_atItem = 2;
    g_faultsThen = {};
    g_faultsThen.skipLoadAcks = 4;
    host.during = &FaultsAtItem;
    SENDBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return SawProgress(host, KKM_PHASE_SEND, 9); }, 60s));
    SENDBASEMODE();
    ASSERT_TRUE(g_hookFired);
    const std::vector<uint16_t> goods = LoadNumbers(reg->Frames(), 5);
    const std::vector<uint16_t> names = LoadNumbers(reg->Frames(), 6);
    // Each item's name went out after its goods, once the goods were acknowledged; no item of
    // 0 to 8 is missing.
    for (uint16_t n = 0; n < 9; ++n) {
        EXPECT_NE(std::find(goods.begin(), goods.end(), n), goods.end()) << n;
        EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
        ExpectLoaded(reg->GetItem(kReg, n), n);
    }
    EXPECT_GE(goods.size(), 9u + 2u) << "the unacknowledged loads were repeated";
    for (size_t i = 1; i < goods.size(); ++i) {
        EXPECT_LE(goods[i - 1], goods[i]);
    }
}

TEST_F(LinkFaults, RegisterSilentInALoadEndsItAfterTheRetryLimit) {
    g_atItem = 4;
    g_faultsThen = {};
    g_faultsThen.silent = true;
    host.during = &FaultsAtItem;
    SENDBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 60s));
    ASSERT_TRUE(g_hookFired);

    // Item 4 was asked for and sent 50 times, then the load ended as failed at item 4; the
    // items before it stay loaded in the register.
    ASSERT_GE(host.notes.size(), 2u);
    EXPECT_EQ(host.notes[host.notes.size() - 2].Text(), "F1/4");
    EXPECT_EQ(host.notes.back().Text(), "P0/4");
    EXPECT_EQ(Count(host, NotifyTransferFailed), 1u);
    const std::vector<uint16_t> goods = LoadNumbers(reg->Frames(), 5);
    EXPECT_EQ(std::count(goods.begin(), goods.end(), 4), 50);
    EXPECT_EQ(goods.back(), 4);
    size_t askedFor4 = 0;
    for (const Note &n : host.Of(NotifyLoadGoods)) {
        askedFor4 += Le32(n.block.data()) == 4 ? 1 : 0;
    }
    EXPECT_EQ(askedFor4, 50u);
    for (const Note &n : host.Of(NotifyLoadName)) {
        EXPECT_LT(Le32(n.block.data()), 4u);
    }
    for (int n = 0; n < 4; ++n) {
        ExpectLoaded(reg->GetItem(kReg, n), n);
    }
    EXPECT_FALSE(reg->GetItem(kReg, 5).goodsLoaded);

    // Idle again: the link polls, and a new load starts from item 0 once the register is back.
    reg->SetFaults(kvsim::Faults{});
    host.during = nullptr;
    host.notes.clear();
    reg->ClearRecord();
    SENDBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return SawProgress(host, KKM_PHASE_SEND, 2); }, 30s));
    SENDBASEMODE();
    EXPECT_EQ(LoadNumbers(reg->Frames(), 5).front(), 0);
}

// ---- Receiving the base
// ------------------------------------------------------------------------------

struct BadItemCase {
    const char *name;
    int badAt;  // position in the stream (-1: the last item)
    bool pace;
    bool badTwice;  // the second attempt has a bad item too
};

class BadItemInStream : public LinkFaults, public ::testing::WithParamInterface<BadItemCase> {};

TEST_P(BadItemInStream, RestartsAndDeliversTheWholeBaseOnce) {
    const BadItemCase &c = GetParam();
    constexpr int kItems = 45;
    const kvsim::Base base = SpreadBase(kItems);
    reg->SetBase(kReg, base);
    reg->SetPace(c.pace);
    reg->SetPaceFromPc(c.pace);
    kvsim::Faults faults;
    faults.badBaseItemAt = c.badAt >= 0 ? c.badAt : kItems - 1;
    reg->SetFaults(faults);
    if (c.badTwice) {
        g_faultsThen = {};
        g_faultsThen.badBaseItemAt = 10;
        host.during = &BadAgainNextAttempt;
    }
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 120s));
    const size_t restarts = c.badTwice ? 2 : 1;
    EXPECT_EQ(Count(host, NotifyReceiveRestart), restarts);
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, 7), restarts + 1);
    ExpectWholeBaseOnce(host, base);
    // Ended by the register's Ack after the last item.
    EXPECT_EQ(host.notes.back().Text(), "P0/" + std::to_string((kItems - 1) * 7));
    EXPECT_EQ(Count(host, NotifyTransferFailed), 0u);
}

INSTANTIATE_TEST_SUITE_P(Faults, BadItemInStream,
                         ::testing::Values(BadItemCase{"FirstFast", 0, false, false},
                                           BadItemCase{"MiddleFast", 23, false, false},
                                           BadItemCase{"LastFast", -1, false, false},
                                           BadItemCase{"FirstPaced", 0, true, false},
                                           BadItemCase{"MiddlePaced", 23, true, false},
                                           BadItemCase{"LastPaced", -1, true, false},
                                           BadItemCase{"TwiceFast", 30, false, true},
                                           BadItemCase{"TwicePaced", 30, true, true}),
                         [](const ::testing::TestParamInfo<BadItemCase> &info) {
                             return std::string(info.param.name);
                         });

// A register whose stream goes bad at item 3 every time: each attempt brings items 0 to 2, the
// link asks again as often as it may, then ends the receive as failed instead of for ever.
class BadInEveryStream : public LinkFaults, public ::testing::WithParamInterface<bool> {};

TEST_P(BadInEveryStream, EndsFailedAfterTheRestartLimit) {
    const kvsim::Base base = SpreadBase(30);
    reg->SetBase(kReg, base);
    reg->SetPace(GetParam());
    reg->SetPaceFromPc(GetParam());
    kvsim::Faults faults;
    faults.badBaseItemAt = 3;
    reg->SetFaults(faults);
    g_faultsThen = faults;
    host.during = &BadInEveryAttempt;
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 120s));
    host.during = nullptr;
    reg->SetFaults(kvsim::Faults{});

    EXPECT_EQ(Count(host, NotifyReceiveRestart), size_t{KKM_RECEIVE_RESTART_LIMIT});
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, 7), size_t{KKM_RECEIVE_RESTART_LIMIT} + 1);
    // Every attempt handed over the same three good items, then the link gave up: told as a
    // failure at the last good item, then the end of the transfer.
    std::vector<std::vector<uint16_t>> attempts(1);
    for (const Note &n : host.notes) {
        if (n.code == NotifyReceiveRestart) {
            attempts.emplace_back();
        } else if (n.code == NotifyBaseItem) {
            attempts.back().push_back(ItemNumber(n));
        }
    }
    ASSERT_EQ(attempts.size(), size_t{KKM_RECEIVE_RESTART_LIMIT} + 1);
    for (const std::vector<uint16_t> &a : attempts) {
        EXPECT_EQ(a, (std::vector<uint16_t>{0, 7, 14}));
    }
    ASSERT_GE(host.notes.size(), 2u);
    EXPECT_EQ(host.notes[host.notes.size() - 2].Text(), "F2/14");
    EXPECT_EQ(host.notes.back().Text(), "P0/14");
    EXPECT_EQ(Count(host, NotifyTransferFailed), 1u);

    // No further attempt: the link polls again.
    const size_t polls = reg->CountFrames(Direction::FromPc, 1);
    ASSERT_TRUE(PumpUntil([&] { return reg->CountFrames(Direction::FromPc, 1) > polls + 3; }, 20s));
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, 7), size_t{KKM_RECEIVE_RESTART_LIMIT} + 1);

    // Mended, the register's next receive arrives whole, with a count of its own.
    host.notes.clear();
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 120s));
    EXPECT_EQ(Count(host, NotifyReceiveRestart), 0u);
    EXPECT_EQ(Count(host, NotifyTransferFailed), 0u);
    ExpectWholeBaseOnce(host, base);
}

INSTANTIATE_TEST_SUITE_P(Faults, BadInEveryStream, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Paced" : "Fast");
                         });

TEST_F(LinkFaults, NoiseInAStreamRestartsItUntilAWholeBaseArrives) {
    const kvsim::Base base = SpreadBase(25);
    reg->SetBase(kReg, base);
    reg->SetPace(true);
    reg->SetPaceFromPc(true);
    // Bursts of noise between the items break the first attempt; then the line is quiet.
    kvsim::Faults faults;
    faults.noiseInterval = 60ms;
    faults.noiseBurst = 3;
    reg->SetFaults(faults);
    host.during = [](TestHost &, uint32_t code) {
        if (code == NotifyReceiveRestart) {
            g_reg->SetFaults(kvsim::Faults{});
        }
    };
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 120s));
    EXPECT_GE(Count(host, NotifyReceiveRestart), 1u);
    ExpectWholeBaseOnce(host, base);
}

TEST_F(LinkFaults, StreamThatFallsSilentIsWholeOnlyAfterItsItem1000) {
    // The register stops without the closing Ack after item 203: the stream was cut. Every item
    // that came is handed on, and the receive ends as failed after the retry limit.
    const kvsim::Base base = SpreadBase(30);
    reg->SetBase(kReg, base);
    kvsim::Faults faults;
    faults.noAckStreamEnd = true;
    reg->SetFaults(faults);
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 60s));
    EXPECT_EQ(Count(host, NotifyReceiveRestart), 0u);
    ExpectWholeBaseOnce(host, base);
    const std::string last = std::to_string(29 * 7);
    ASSERT_GE(host.notes.size(), 2u);
    EXPECT_EQ(host.notes[host.notes.size() - 2].Text(), "F2/" + last);
    EXPECT_EQ(host.notes.back().Text(), "P0/" + last);
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, 7), 1u);

    // The same silence after item 1000: the whole base has come.
    host.notes.clear();
    kvsim::Base full = base;
    full[1000] = base[7];
    reg->SetBase(kReg, full);
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 60s));
    ExpectWholeBaseOnce(host, full);
    EXPECT_EQ(Count(host, NotifyTransferFailed), 0u) << "silence after item 1000 is the end";
    EXPECT_EQ(host.notes.back().Text(), "P0/1000");

    // A register that says nothing at all: the receive ends with no item, so nothing is emptied.
    host.notes.clear();
    faults = {};
    faults.silent = true;
    reg->SetFaults(faults);
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 60s));
    EXPECT_EQ(Count(host, NotifyBaseItem), 0u);
    EXPECT_EQ(host.notes.back().Text(), "P0/0");
}

// ---- The device goes away and comes back
// -----------------------------------------------------------

TEST_F(LinkFaults, DeviceBackAfterVanishingInAReceiveDeliversTheWholeBase) {
    const kvsim::Base base = SpreadBase(120);
    reg->SetBase(kReg, base);
    reg->SetPace(true);
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return Count(host, NotifyBaseItem) >= 10; }, 30s));
    ASSERT_TRUE(reg->Vanish());
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 60s));
    const size_t partial = Count(host, NotifyBaseItem);
    EXPECT_LT(partial, 120u);
    PumpFor(500ms);  // a link on a line that has gone: no crash, no busy loop, no hang
    EXPECT_EQ(TESTCOM(kPort), 1) << "the link still holds its port";

    // The device is back under the same name; the operator picks the port again.
    ASSERT_TRUE(reg->Reappear());
    reg->ClearRecord();
    StartLink();
    host.notes.clear();
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 120s));
    EXPECT_EQ(Count(host, NotifyReceiveRestart), 0u);
    ExpectWholeBaseOnce(host, base);
}

TEST_F(LinkFaults, DeviceBackAfterVanishingInALoadLoadsFromTheStart) {
    SENDBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return SawProgress(host, KKM_PHASE_SEND, 3); }, 30s));
    ASSERT_TRUE(reg->Vanish());
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 60s));
    const uint32_t endedAt = host.notes.back().item;
    EXPECT_GE(endedAt, 3u);

    ASSERT_TRUE(reg->Reappear());
    reg->ClearRecord();
    StartLink();
    host.notes.clear();
    SENDBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return SawProgress(host, KKM_PHASE_SEND, 9); }, 60s));
    SENDBASEMODE();
    const std::vector<uint16_t> goods = LoadNumbers(reg->Frames(), 5);
    ASSERT_FALSE(goods.empty());
    EXPECT_EQ(goods.front(), 0);
    for (int n = 0; n < 9; ++n) {
        ExpectLoaded(reg->GetItem(kReg, n), n);
    }
}

// What the host heard, in order: the line's states ("gone", "back") and the queries.
std::vector<std::string> LineAndQueries(const TestHost &host) {
    std::vector<std::string> out;
    for (const Note &n : host.notes) {
        if (n.code == NotifyLineState) {
            out.push_back(n.lineState == KKM_LINE_GONE ? "gone" : "back");
        } else if (n.code == NotifyGoodsQuery || n.code == NotifyNameQuery) {
            out.push_back("query " + std::to_string(n.code));
        }
    }
    return out;
}

// The operator picks the port again while the line is told gone: the new link says it is back
// before it serves anything.
TEST_F(LinkFaults, QueriesAreServedAgainOnceTheDeviceIsBack) {
    reg->Queue(kReg, Answer::GoodsQuery(7));
    ASSERT_TRUE(PumpUntil([&] { return reg->CountFrames(Direction::FromPc, 2) >= 1; }, 20s));
    ASSERT_TRUE(reg->Vanish());
    ASSERT_TRUE(PumpUntil([&] { return Count(host, NotifyLineState) == 1; }, 20s));
    ASSERT_TRUE(reg->Reappear());
    StartLink();
    host.notes.clear();
    reg->ClearRecord();
    reg->Queue(kReg, Answer::NameQuery(1));
    ASSERT_TRUE(PumpUntil([&] { return reg->CountFrames(Direction::FromPc, 3) >= 1; }, 20s));
    EXPECT_EQ(LineAndQueries(host), (std::vector<std::string>{"back", "query 2"}));
    ExpectRepliesMatchQueries(reg->Frames());
}

// An adapter pulled out and plugged in again under the same name: the link opens it again by
// itself, tells the host both ways, and polls and serves the register as before.
TEST_F(LinkFaults, DeviceThatComesBackIsOpenedAgainByItself) {
    reg->Queue(kReg, Answer::GoodsQuery(7));
    ASSERT_TRUE(PumpUntil([&] { return reg->CountFrames(Direction::FromPc, 2) >= 1; }, 20s));
    ASSERT_TRUE(reg->Vanish());
    ASSERT_TRUE(PumpUntil([&] { return Count(host, NotifyLineState) == 1; }, 20s));
    PumpFor(1500ms);  // tries to open it again while it is away: no crash, no busy loop
    ASSERT_TRUE(reg->Reappear());
    reg->ClearRecord();
    reg->Queue(kReg, Answer::NameQuery(1));
    ASSERT_TRUE(PumpUntil([&] { return reg->CountFrames(Direction::FromPc, 3) >= 1; }, 30s));
    EXPECT_EQ(LineAndQueries(host),
              (std::vector<std::string>{"query 1", "gone", "back", "query 2"}));
    ExpectRepliesMatchQueries(reg->Frames());
    const size_t polls = reg->CountFrames(Direction::FromPc, 1);
    EXPECT_TRUE(PumpUntil([&] { return reg->CountFrames(Direction::FromPc, 1) >= polls + 5; }, 20s))
        << "polling goes on";
    EXPECT_EQ(Count(host, NotifyLineState), 2u);
}

// ---- Answers that reach the PC late or in pieces
// ---------------------------------------------------------

// The register asks `count` queries and reports of the table, one at a time as a cashier does
// (the next once the answer to the one before has come, or a time-out has passed), on a line
// paced both ways. Returns how many were answered.
size_t AskOneByOne(kvsim::Register &reg, size_t count) {
    std::vector<Query> table;
    for (const Query &q : Queries()) {
        if (q.reply != 0) table.push_back(q);
    }
    size_t answered = 0;
    for (size_t i = 0; i < count; ++i) {
        const Query &q = table[i % table.size()];
        const size_t before = reg.CountFrames(Direction::FromPc, q.reply);
        reg.Queue(kReg, q.answer);
        answered +=
            PumpUntil([&] { return reg.CountFrames(Direction::FromPc, q.reply) > before; }, 3s) ? 1
                                                                                                : 0;
        reg.ClearQueue(kReg);  // one not taken is not asked again
    }
    return answered;
}

// A relay that splits each answer with a 60 ms gap, so that a tick falls between its pieces, and
// a device server whose delay spreads over 0 to 80 ms: every answer is served, and right.
TEST_F(LinkFaults, AnswersDelayedOrSplitAcrossATickAreAllServed) {
    reg->SetPace(true);
    reg->SetPaceFromPc(true);
    struct Case {
        const char *name;
        kvsim::Faults faults;
    };
    Case split{"split with a 60 ms gap", {}};
    split.faults.splitAnswerAt = 5;
    split.faults.splitAnswerGap = 60ms;
    Case late{"0 to 80 ms late", {}};
    late.faults.answerDelayMax = 80ms;
    for (const Case &c : {split, late}) {
        SCOPED_TRACE(c.name);
        reg->ClearRecord();
        host.notes.clear();
        reg->SetFaults(c.faults);
        EXPECT_EQ(AskOneByOne(*reg, 20), 20u);
        ExpectRepliesMatchQueries(reg->Frames());
    }
}

}  // namespace
