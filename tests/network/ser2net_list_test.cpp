// Three registers, each behind a ser2net of its own on 127.0.0.1, as one line of the channel
// driver (KKM_COMn a list of the three): every register is served, each hears the line as on a
// serial port, and one server stopped and started again mid-work leaves the others answering.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "host_loop.h"
#include "kkmpoll.h"
#include "kvantor_sim.h"
#include "ser2net.h"
#include "trace_testing.h"

namespace {

using namespace std::chrono_literals;
using channeltest::HostLoop;
using kvsim::Answer;
using kvsim::Direction;

// This number and the variable name KKM_COM8 set in SetUp have to agree: InitPort(8) is meant to
// open the list stored there.
constexpr int32_t kPort = 8;
constexpr uint32_t kMessage = 0x0456;
constexpr uint32_t kChannels[] = {500, 501, 502};
constexpr uint8_t kPollCommand = 1;

// Checks the condition before looking at the clock, so one that already holds succeeds even with a
// zero timeout. The condition runs on the calling thread, and a slow one can overrun the limit.
bool Eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Index i ties a register, its server and its channel number together across the arrays. The bool
// parameter goes to each Ser2net and picks the mode, raw for false and rfc2217 for true.
class ThreePortsAsOneLine : public ::testing::TestWithParam<bool> {
  protected:
    std::unique_ptr<kvsim::Register> sims[3];
    std::unique_ptr<nettest::Ser2net> servers[3];
    std::unique_ptr<HostLoop> host;
    std::string traceDir;

    void SetUp() override {
        // A skip or a failed assertion leaves SetUp at once, yet googletest still runs TearDown,
        // which is why that tests its pointers before use.
        if (!nettest::Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed";
        std::string list, error;
        for (int i = 0; i < 3; ++i) {
            kvsim::Options options;
            options.numbers = {kChannels[i]};
            sims[i] = std::make_unique<kvsim::Register>(options);
            if (!sims[i]->Start(&error)) GTEST_SKIP() << "no pseudo-terminal: " << error;
            servers[i] = std::make_unique<nettest::Ser2net>(sims[i]->SlavePath(), GetParam());
            ASSERT_TRUE(servers[i]->Start(&error)) << error;
            list += servers[i]->Name() + " ";
        }
        // Both variables have to be in place before the driver starts: the list before InitPort,
        // the trace path before Restart.
        setenv("KKM_COM8", list.c_str(), 1);
        // mkdtemp writes the final name over the X's, so this must be a writable array. traceDir
        // is filled only on success, so TearDown removes nothing but a directory made here.
        char dir[] = "/tmp/kkm-list-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        traceDir = dir;
        setenv("KKM_TRACE", (traceDir + "/trace").c_str(), 1);
        kkmtrace::testing::Restart();  // the driver's start reads the setting afresh
        host = std::make_unique<HostLoop>();
        host->SetHandler([](uint32_t code, void *block) -> int32_t {
            if (code != ChannelLookup) return 0;
            auto &b = *static_cast<ItemBlock *>(block);
            b.price = 12.5;
            b.quantity = 1;
            std::snprintf(b.name, sizeof b.name, "Item %d", static_cast<int>(b.code));
            return 0;
        });
        const KkmWindow w = host->Window();
        // Starting from -1 makes the assertion fail if the lambda never stores a result.
        int32_t r = -1;
        host->Call([&] { r = Init(w, kMessage); });
        ASSERT_EQ(r, 1);
        for (const uint32_t channel : kChannels) OpenChannel(channel, 0);
        host->Call([&] { r = InitPort(kPort); });
        ASSERT_EQ(r, 1);
    }
    void TearDown() override {
        // The driver is closed through the host loop while that still exists; servers stop next,
        // and the registers behind them last.
        if (host) host->Call([] { Done(); });
        host.reset();
        for (auto &server : servers)
            if (server) server->Stop();
        for (auto &sim : sims)
            if (sim) sim->Stop();
        unsetenv("KKM_COM8");
        unsetenv("KKM_TRACE");
        if (!traceDir.empty()) std::system(("rm -rf '" + traceDir + "'").c_str());
    }
    std::string Trace() const {
        std::ifstream in(traceDir + "/trace");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // A goods query raised now on register i is answered with the host's goods.
    bool Served(int i, std::chrono::milliseconds timeout = 30s) {
        kvsim::Register &sim = *sims[i];
        // Counted before the query is queued; taken afterwards, a quick answer could already be
        // included and the wait would run out.
        const size_t before = sim.CountFrames(Direction::FromPc, 2);
        sim.ClearQueue(kChannels[i]);
        sim.Queue(kChannels[i], Answer::GoodsQuery(7 + i));
        return Eventually([&] { return sim.CountFrames(Direction::FromPc, 2) > before; }, timeout);
    }
    // Whether register i has heard the PC poll every register of the line.
    bool HeardPollsToAll(int i) {
        // Looks only at frames recorded so far and does not wait, so call it after the registers
        // have been served.
        for (const uint32_t channel : kChannels) {
            bool heard = false;
            for (const auto &f : sims[i]->Frames())
                heard |= f.direction == Direction::FromPc && f.command == kPollCommand &&
                         f.machine == channel;
            if (!heard) return false;
        }
        return true;
    }
};

TEST_P(ThreePortsAsOneLine, EveryRegisterIsServedAndHearsTheWholeLine) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Served(i)) << "register " << i;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(HeardPollsToAll(i)) << "register " << i << " does not hear the whole line";
        EXPECT_EQ(sims[i]->GarbageBytes(), 0u) << "register " << i;
    }
    const auto lookups = host->NoticesOf(ChannelLookup);
    // Stops here on a wrong count, as the loop below indexes three entries. Served waits for each
    // answer in turn, so the codes come in order: 7, 8, 9.
    ASSERT_EQ(lookups.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lookups[i].Item().code, 7 + i);
}

TEST_P(ThreePortsAsOneLine, AMemberStoppedAndStartedLeavesTheOthersAnswering) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Served(i)) << "register " << i;
    servers[1]->Stop();
    EXPECT_TRUE(Served(0)) << "the first register while the second's server is down";
    EXPECT_TRUE(Served(2)) << "the third register while the second's server is down";
    std::string error;
    ASSERT_TRUE(servers[1]->Restart(&error)) << error;
    // Nothing reopens the port or rewrites the list after the restart, so the link must recover
    // unaided; hence 90 s instead of the usual 30.
    EXPECT_TRUE(Served(1, 90s)) << "the member reconnects by itself";
    EXPECT_TRUE(Served(0));
    EXPECT_TRUE(Served(2));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sims[i]->GarbageBytes(), 0u) << "register " << i;
    // TearDown calls Done again after this one.
    host->Call([] { Done(); });
    // The trace names the member that went and came back.
    const std::string gone = servers[1]->Name() + ": gone";
    const std::string back = servers[1]->Name() + ": back on the line";
    // Both texts must be present, but their order is not checked.
    EXPECT_TRUE(Eventually(
        [&] {
            const std::string trace = Trace();
            return trace.find(gone) != std::string::npos && trace.find(back) != std::string::npos;
        },
        10s))
        << Trace();
    EXPECT_EQ(Trace().find(servers[0]->Name() + ": gone"), std::string::npos) << Trace();
}

INSTANTIATE_TEST_SUITE_P(Modes, ThreePortsAsOneLine, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "rfc2217" : "raw"; });

}  // namespace
