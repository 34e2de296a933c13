// libkkmlink.so through ser2net on 127.0.0.1, raw and with RFC 2217, in front of the substitute
// register's pseudo-terminal: the online queries, a base send and a base receive, and ser2net
// stopped in the middle of a receive and started again. The test thread runs the platform loop,
// so the link's timer fires as in the program; time-outs are generous and never a measure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kkmlink.h"
#include "kkmplatform.h"
#include "kvantor_sim.h"
#include "realtime_support.h"
#include "ser2net.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;
using enginetest::Count;
using enginetest::EndedIdle;
using enginetest::PumpUntil;
using enginetest::TestHost;
using kvsim::Answer;
using kvsim::Direction;

constexpr uint32_t kReg = 80002;
constexpr int16_t kPort = 8;

kvsim::Base NumberedBase(int count) {
    kvsim::Base base = kvsim::EmptyBase();
    for (int n = 0; n < count; ++n) {
        // "Сыр N" in Windows-1251; every price byte pattern, 0xFF among them.
        base[static_cast<size_t>(n)] = kvsim::Item::Make(
            "\xD1\xFB\xF0 " + std::to_string(n), std::to_string(4810000000000LL + n),
            0xFFu * static_cast<uint32_t>(n) + 0xFF, 1000u + static_cast<uint32_t>(n), n % 2 == 0,
            static_cast<uint8_t>(n % 7), static_cast<uint8_t>(n % 5));
    }
    return base;
}

// The base items the host was given, against the register's base: all of them, once, in order.
void ExpectWholeBase(const TestHost &host, const kvsim::Base &base, int count) {
    const auto items = host.Of(NotifyBaseItem);
    ASSERT_EQ(items.size(), static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        SCOPED_TRACE(n);
        enginetest::ExpectItemFields(items[static_cast<size_t>(n)].block,
                                     base[static_cast<size_t>(n)]);
    }
}

class LinkThroughSer2net : public ::testing::TestWithParam<bool> {
  protected:
    std::unique_ptr<kvsim::Register> reg;
    std::unique_ptr<nettest::Ser2net> server;
    TestHost host;

    void SetUp() override {
        if (!nettest::Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed";
        kvsim::Options options;
        options.numbers = {kReg};
        reg = std::make_unique<kvsim::Register>(options);
        std::string error;
        if (!reg->Start(&error)) GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
        server = std::make_unique<nettest::Ser2net>(reg->SlavePath(), GetParam());
        ASSERT_TRUE(server->Start(&error)) << error;
        setenv("KKM_COM8", server->Name().c_str(), 1);
        ASSERT_EQ(STARTKVANTOR(kPort, host.window), 1);
        ASSERT_EQ(ADDMACHINENUMBER(kReg), 1);
        enginetest::LeaveNoTransferRunning(host);
    }
    void TearDown() override {
        WEP(0);
        if (server) server->Stop();
        if (reg) reg->Stop();
        unsetenv("KKM_COM8");
    }
    // The link serves the register again: a query raised now is answered.
    bool Served(Answer query, uint8_t reply, std::chrono::seconds timeout) {
        const size_t before = reg->CountFrames(Direction::FromPc, reply);
        reg->ClearQueue(kReg);
        reg->Queue(kReg, query);
        return PumpUntil([&] { return reg->CountFrames(Direction::FromPc, reply) > before; },
                         timeout);
    }
};

TEST_P(LinkThroughSer2net, OnlineQueriesAreAnswered) {
    reg->Queue(kReg, Answer::GoodsQuery(7));
    reg->Queue(kReg, Answer::NameQuery(1));
    reg->Queue(kReg, Answer::BarcodeQuery("46007"));
    ASSERT_TRUE(PumpUntil([&] { return reg->CountFrames(Direction::FromPc, 4) >= 1; }, 30s));
    EXPECT_EQ(Count(host, NotifyGoodsQuery), 1u);
    EXPECT_EQ(Count(host, NotifyNameQuery), 1u);
    EXPECT_EQ(Count(host, NotifyBarcodeQuery), 1u);
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, 2), 1u);
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, 3), 1u);
    // The answers carry the catalogue's fields: the goods of code 7, "Хлеб" in code page 866.
    for (const kvsim::FrameRecord &f : reg->Frames()) {
        if (f.direction != Direction::FromPc) continue;
        if (f.command == 2) {
            EXPECT_EQ(std::string(f.bytes.begin() + 7, f.bytes.begin() + 12), "46007");
        } else if (f.command == 3) {
            EXPECT_EQ(f.bytes[7], 0x95);
        } else if (f.command == 4) {
            EXPECT_EQ(f.bytes[10], 7);
        }
    }
}

TEST_P(LinkThroughSer2net, BaseSendLoadsTheItemsInOrder) {
    SENDBASEMODE();
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (const enginetest::Note &n : host.notes) {
                if (n.code == NotifyProgress && n.phase == KKM_PHASE_SEND && n.item >= 12)
                    return true;
            }
            return false;
        },
        60s));
    SENDBASEMODE();
    for (int n = 0; n < 12; ++n) {
        SCOPED_TRACE(n);
        const kvsim::Item item = reg->GetItem(kReg, n);
        EXPECT_TRUE(item.goodsLoaded);
        EXPECT_TRUE(item.nameLoaded);
        const auto it = host.catalogue.find(n);
        if (it != host.catalogue.end()) {
            EXPECT_EQ(item.Name(), it->second.name);
        }
    }
    EXPECT_EQ(Count(host, NotifyTransferFailed), 0u);
}

TEST_P(LinkThroughSer2net, BaseReceiveIsWhole) {
    const kvsim::Base base = NumberedBase(60);
    reg->SetBase(kReg, base);
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 60s));
    EXPECT_EQ(Count(host, NotifyTransferFailed), 0u);
    EXPECT_EQ(Count(host, NotifyReceiveRestart), 0u);
    ExpectWholeBase(host, base, 60);
}

TEST_P(LinkThroughSer2net, ServerStoppedInAReceiveFailsItAndTheLinkComesBackByItself) {
    const kvsim::Base base = NumberedBase(120);
    reg->SetBase(kReg, base);
    reg->SetPace(true);
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return Count(host, NotifyBaseItem) >= 10; }, 30s));
    server->Stop();
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 60s));
    EXPECT_EQ(Count(host, NotifyTransferFailed), 1u) << "a part of a base is not a base";
    EXPECT_LT(Count(host, NotifyBaseItem), 120u);

    // The host heard of the loss before the failure.
    std::vector<std::string> order;
    for (const enginetest::Note &n : host.notes) {
        if (n.code == NotifyLineState) order.push_back("line " + std::to_string(n.lineState));
        if (n.code == NotifyTransferFailed) order.push_back("failed");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"line 0", "failed"}));

    // Back without a new start of the link: the port reconnects by itself, and says so.
    std::string error;
    ASSERT_TRUE(server->Restart(&error)) << error;
    ASSERT_TRUE(PumpUntil([&] { return host.Of(NotifyLineState).size() >= 2; }, 90s));
    // The query is asked once the register hears the link's polls again: an answer that a
    // freshly opened server delays across two ticks is not what this test is about.
    constexpr uint8_t kPollCommand = 1;
    const size_t polls = reg->CountFrames(Direction::FromPc, kPollCommand);
    ASSERT_TRUE(PumpUntil(
        [&] { return reg->CountFrames(Direction::FromPc, kPollCommand) >= polls + 3; }, 30s));
    ASSERT_TRUE(Served(Answer::GoodsQuery(7), 2, 30s));
    const auto states = host.Of(NotifyLineState);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[1].lineState, uint32_t(KKM_LINE_BACK));
    host.notes.clear();
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 120s));
    EXPECT_EQ(Count(host, NotifyTransferFailed), 0u);
    ExpectWholeBase(host, base, 120);
}

INSTANTIATE_TEST_SUITE_P(Modes, LinkThroughSer2net, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "rfc2217" : "raw"; });

}  // namespace
