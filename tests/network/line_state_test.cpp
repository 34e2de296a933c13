// Both drivers on network ports to small servers of the test on 127.0.0.1: a peer that accepts
// and never answers is told as a silent line, a line that goes is told with why it stays down,
// and a peer that floods the port holds up no exchange. Time-outs only guard against a hang.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "driver_testing.h"
#include "fake_server.h"
#include "host_loop.h"
#include "kkmlink.h"
#include "kkmplatform.h"
#include "kkmpoll.h"
#include "realtime_support.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;
using nettest::Behaviour;
using nettest::FakeServer;

constexpr int32_t kPort = 11;
constexpr uint32_t kMessage = 0x0457;
constexpr uint32_t kChannel = 700;

bool Eventually(const std::function<bool()> &condition, std::chrono::seconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// ---- kkmpoll ----

class PollLine : public ::testing::Test {
  protected:
    std::unique_ptr<channeltest::HostLoop> host;

    void Start(const std::string &device) {
        setenv(("KKM_COM" + std::to_string(kPort)).c_str(), device.c_str(), 1);
        host = std::make_unique<channeltest::HostLoop>();
        const KkmWindow w = host->Window();
        int32_t r = -1;
        host->Call([&] { r = Init(w, kMessage); });
        ASSERT_EQ(r, 1);
        OpenChannel(kChannel, 0);
        host->Call([&] { r = InitPort(kPort); });
        ASSERT_EQ(r, 1);
    }
    void TearDown() override {
        if (host) host->Call([] { Done(); });
        host.reset();
        unsetenv(("KKM_COM" + std::to_string(kPort)).c_str());
    }
    // What the host was told of the line, in order: gone and back (ChannelLineState) and the
    // rest (ChannelLineDetail), as KkmLineState values.
    std::vector<int32_t> States() const {
        std::vector<int32_t> out;
        for (const channeltest::Notice &n : host->Notices()) {
            if (n.code == ChannelLineState || n.code == ChannelLineDetail)
                out.push_back(n.Line().state);
        }
        return out;
    }
    bool Told(int32_t state) const {
        for (const int32_t s : States()) {
            if (s == state) return true;
        }
        return false;
    }
};

TEST_F(PollLine, APeerThatNeverAnswersIsSilentThenTheLineSaysWhyItIsDownAndWhenItIsBack) {
    FakeServer server(Behaviour::Silent);
    ASSERT_TRUE(server.Start());
    const uint16_t port = server.Port();
    ASSERT_NO_FATAL_FAILURE(Start(server.Name()));
    ASSERT_TRUE(Eventually([&] { return Told(KKM_LINE_SILENT); }));

    server.Stop();  // the connection goes; nothing listens for the attempts that follow
    ASSERT_TRUE(Eventually([&] { return Told(KKM_LINE_REFUSED); }));
    ASSERT_TRUE(server.Start(port));
    ASSERT_TRUE(Eventually([&] { return Told(KKM_LINE_BACK); }, 60s));
    const std::vector<int32_t> states = States();
    ASSERT_GE(states.size(), 5u);
    EXPECT_EQ(std::vector<int32_t>(states.begin(), states.begin() + 5),
              (std::vector<int32_t>{KKM_LINE_SILENT, KKM_LINE_GONE, KKM_LINE_DROPPED,
                                    KKM_LINE_REFUSED, KKM_LINE_BACK}));
}

// Peers that send without end: each exchange stays one exchange, passes go on, Done returns.
struct FloodCase {
    const char *name;
    Behaviour behaviour;
    int32_t told;  // what the host hears of it
};

class PollFlood : public PollLine, public ::testing::WithParamInterface<FloodCase> {};

TEST_P(PollFlood, HoldsUpNoExchange) {
    FakeServer server(GetParam().behaviour);
    ASSERT_TRUE(server.Start());
    ASSERT_NO_FATAL_FAILURE(Start(server.Name("rfc2217")));
    const uint64_t passes = kkmpoll::testing::PassesBegun();
    ASSERT_TRUE(Eventually([&] { return kkmpoll::testing::PassesBegun() >= passes + 20; }))
        << "an exchange with the peer never ended";
    EXPECT_TRUE(Eventually([&] { return Told(GetParam().told); }));
    int32_t r = -1;
    host->Call([&] { r = Done(); });
    EXPECT_EQ(r, 1);
}

INSTANTIATE_TEST_SUITE_P(Peers, PollFlood,
                         ::testing::Values(FloodCase{"Nop", Behaviour::NopStream, KKM_LINE_SILENT},
                                           FloodCase{"EndlessSubnegotiation", Behaviour::EndlessSb,
                                                     KKM_LINE_DROPPED}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- kkmlink ----

TEST(LinkLine, APeerThatNeverAnswersIsToldAsASilentLine) {
    FakeServer server(Behaviour::Silent);
    ASSERT_TRUE(server.Start());
    setenv(("KKM_COM" + std::to_string(kPort)).c_str(), server.Name().c_str(), 1);
    enginetest::TestHost host;
    ASSERT_EQ(STARTKVANTOR(static_cast<int16_t>(kPort), host.window), 1);
    enginetest::LeaveNoTransferRunning(host);
    ASSERT_EQ(ADDMACHINENUMBER(kChannel), 1);
    const bool told = enginetest::PumpUntil(
        [&] {
            for (const enginetest::Note &n : host.Of(NotifyLineDetail)) {
                if (n.lineState == KKM_LINE_SILENT) return true;
            }
            return false;
        },
        30s);
    EXPECT_TRUE(told);
    EXPECT_TRUE(host.Of(NotifyLineState).empty()) << "the line is up: nothing has gone";
    WEP(0);
    unsetenv(("KKM_COM" + std::to_string(kPort)).c_str());
}

}  // namespace
