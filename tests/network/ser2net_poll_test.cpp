// The channel driver through ser2net on 127.0.0.1, raw and with RFC 2217: requests served, and
// ser2net stopped and started again while the poll thread runs, which goes on by itself; Done
// while the connection is down or being made returns as after any exchange.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "host_loop.h"
#include "kkmpoll.h"
#include "kvantor_sim.h"
#include "ser2net.h"

namespace {

using namespace std::chrono_literals;
using channeltest::HostLoop;
using kvsim::Answer;
using kvsim::Direction;

// Has to agree with KKM_COM8, which SetUp points at ser2net before InitPort opens port 8.
constexpr int32_t kPort = 8;
constexpr uint32_t kMessage = 0x0456;
// The simulated register answers under this number, OpenChannel opens it, and the short report
// must carry it as machineNumber.
constexpr uint32_t kChannel = 500;

// Tests the condition before the clock, so it is evaluated at least once even with a zero timeout.
// The time is only looked at between evaluations, so a slow condition can overrun it.
bool Eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The parameter goes to Ser2net as it is: false for a raw connection, true for RFC 2217. Requests
// queued in the simulator come out of its pseudo-terminal, pass through ser2net and reach the
// library, whose notices end in the HostLoop.
class PollThroughSer2net : public ::testing::TestWithParam<bool> {
  protected:
    // All three stay null when SetUp skips early, which is why TearDown tests each before use.
    std::unique_ptr<kvsim::Register> sim;
    std::unique_ptr<nettest::Ser2net> server;
    std::unique_ptr<HostLoop> host;

    void SetUp() override {
        if (!nettest::Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed";
        kvsim::Options options;
        options.numbers = {kChannel};
        sim = std::make_unique<kvsim::Register>(options);
        std::string error;
        if (!sim->Start(&error)) GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
        server = std::make_unique<nettest::Ser2net>(sim->SlavePath(), GetParam());
        ASSERT_TRUE(server->Start(&error)) << error;
        setenv("KKM_COM8", server->Name().c_str(), 1);
        host = std::make_unique<HostLoop>();
        // The type of the block depends on the code, so it is cast only for ChannelLookup. A
        // lookup of code 7 is answered with "Item 7" at 12.5.
        host->SetHandler([](uint32_t code, void *block) -> int32_t {
            if (code != ChannelLookup) return 0;
            auto &b = *static_cast<ItemBlock *>(block);
            b.price = 12.5;
            b.quantity = 1;
            std::snprintf(b.name, sizeof b.name, "Item %d", static_cast<int>(b.code));
            return 0;
        });
        const KkmWindow w = host->Window();
        // Starts at -1 so that a call that never ran cannot pass for the expected 1.
        int32_t r = -1;
        host->Call([&] { r = Init(w, kMessage); });
        ASSERT_EQ(r, 1);
        OpenChannel(kChannel, 0);
        host->Call([&] { r = InitPort(kPort); });
        ASSERT_EQ(r, 1);
    }
    // GoogleTest runs this after a skipped or failed SetUp as well. Done comes first, while the
    // host it is called through still exists; after a test that used DoneOnHost it is a second
    // call.
    void TearDown() override {
        if (host) host->Call([] { Done(); });
        host.reset();
        if (server) server->Stop();
        if (sim) sim->Stop();
        unsetenv("KKM_COM8");
    }
    int32_t DoneOnHost() {
        int32_t r = -1;
        host->Call([&] { r = Done(); });
        return r;
    }
    // A goods query raised now is answered with the host's goods.
    bool Served(std::chrono::milliseconds timeout) {
        // Counted before the query is queued, so that answers to earlier queries do not satisfy
        // the wait. This lets a test call Served again after a restart.
        const size_t before = sim->CountFrames(Direction::FromPc, 2);
        sim->ClearQueue(kChannel);
        sim->Queue(kChannel, Answer::GoodsQuery(7));
        return Eventually([&] { return sim->CountFrames(Direction::FromPc, 2) > before; }, timeout);
    }
};

TEST_P(PollThroughSer2net, RequestsAreServed) {
    ASSERT_TRUE(Served(30s));
    sim->Queue(kChannel, Answer::ShortReport(3, 77));
    ASSERT_TRUE(Eventually([&] { return sim->CountFrames(Direction::FromPc, 165) >= 1; }));
    // The frame seen by the simulator does not prove that the host has its notice yet, so each is
    // waited for separately.
    ASSERT_TRUE(Eventually([&] { return !host->NoticesOf(ChannelShortReport).empty(); }));
    const auto reports = host->NoticesOf(ChannelShortReport);
    // Asserted rather than expected, because the next lines index the first element.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Short().machineNumber, kChannel);
    EXPECT_EQ(reports[0].Short().value, 77u);
    // Served queued one goods query, with code 7, so exactly one lookup may have reached the host.
    ASSERT_EQ(host->NoticesOf(ChannelLookup).size(), 1u);
    EXPECT_EQ(host->NoticesOf(ChannelLookup)[0].Item().code, 7);
    EXPECT_EQ(DoneOnHost(), 1);
}

TEST_P(PollThroughSer2net, PollingGoesOnByItselfOnceTheServerIsBack) {
    ASSERT_TRUE(Served(30s));
    server->Stop();
    std::this_thread::sleep_for(1500ms);  // the link finds it gone and starts to reconnect
    std::string error;
    ASSERT_TRUE(server->Restart(&error)) << error;
    // Allows 90 s instead of 30 s, since the time until the link is made again counts too.
    ASSERT_TRUE(Served(90s)) << "no InitPort again: the port reconnects by itself";
    EXPECT_EQ(DoneOnHost(), 1);
}

TEST_P(PollThroughSer2net, DoneWhileTheConnectionIsDownReturns) {
    ASSERT_TRUE(Served(30s));
    server->Stop();
    std::this_thread::sleep_for(2500ms);  // down, with attempts to reconnect under way
    EXPECT_EQ(DoneOnHost(), 1);
    // SetUp opened one channel; Done has to drop it even though the server is gone.
    EXPECT_EQ(GetChannelCount(), 0);
}

// The generator turns the parameter into the end of the test name, as in
// Modes/PollThroughSer2net.RequestsAreServed/raw.
INSTANTIATE_TEST_SUITE_P(Modes, PollThroughSer2net, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "rfc2217" : "raw"; });

}  // namespace
