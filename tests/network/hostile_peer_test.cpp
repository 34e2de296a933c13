// A network port against peers that mean harm, and against name servers that are slow, silent
// or wrong. The port is driven here as the drivers drive it, call by call, and judged by what it
// counts: what one call took from the network, the bytes it held, the connections it made and
// dropped. The clock only guards against a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "kkmplatform.h"
#include "net_lookup.h"
#include "net_port.h"

namespace {

using namespace std::chrono_literals;
using nettest::Behaviour;
using nettest::FakeServer;

// Runs step until it gives true, at most `rounds` times and for at most `guard`.
int Rounds(const std::function<bool()> &step, int rounds, std::chrono::seconds guard = 20s) {
    const auto end = std::chrono::steady_clock::now() + guard;
    for (int i = 1; i <= rounds; ++i) {
        if (step()) return i;
        if (std::chrono::steady_clock::now() > end) break;
        std::this_thread::sleep_for(5ms);
    }
    return -1;
}

std::vector<std::string> Notes(kkm::Port &port) {
    std::vector<std::string> notes;
    char text[256];
    while (port.TakeNote(text, sizeof text) >= 0) notes.push_back(text);
    return notes;
}

bool AnyHas(const std::vector<std::string> &notes, const std::string &part) {
    for (const std::string &n : notes) {
        if (n.find(part) != std::string::npos) return true;
    }
    return false;
}

// ---- Peers that mean harm ----

struct HostilePeer {
    const char *what;
    Behaviour behaviour;
    bool floods;       // sends more than one call takes, all the while
    bool dropped;      // the port ends the connection and makes a new one
    const char *note;  // what the port says as it drops it
};

void PrintTo(const HostilePeer &p, std::ostream *os) {
    *os << p.what;
}

class HostilePeerTest : public ::testing::TestWithParam<HostilePeer> {};

// The driver's round: a poll-sized write when the peer reads, a buffer's worth when it never
// reads (so that the port's side fills in a few rounds, not in the hours a register's polls would
// take), a read without waiting, and a 5 ms read as the channel driver's.
void DriverRound(kkm::Port &port, bool reads) {
    static const std::vector<uint8_t> poll(12, 0x42);
    static const std::vector<uint8_t> buffer(kkm::kNetReceivePerCall, 0x42);
    const std::vector<uint8_t> &out = reads ? poll : buffer;
    port.Write(out.data(), static_cast<uint32_t>(out.size()));
    uint8_t in[512];
    port.Read(in, sizeof in);
    port.ReadTimeout(in, sizeof in, 5);
}

TEST_P(HostilePeerTest, EveryCallIsBoundedHeldBytesStayBoundedAndABadPeerIsDroppedAndRedialled) {
    const HostilePeer &peer = GetParam();
    FakeServer server(peer.behaviour);
    ASSERT_TRUE(server.Start());
    int reason = -1;
    const auto port = kkm::OpenNetPort(server.Name("rfc2217"), &reason);
    ASSERT_TRUE(port) << kkm_com_error_name(reason);

    bool goneTold = false;
    std::vector<std::string> notes;
    auto round = [&] {
        DriverRound(*port, nettest::Reads(peer.behaviour));
        const kkm::NetPortCounts c = kkm::CountsOf(*port);
        if (c.drops > 0 && c.connections == 1) goneTold |= port->LineError() == KKM_COM_GONE;
        auto more = Notes(*port);
        notes.insert(notes.end(), more.begin(), more.end());
        return peer.dropped ? c.connections >= 2 && server.Accepted() >= 2 : false;
    };
    if (peer.dropped) {
        // Dropped within some rounds, and redialled a second later.
        ASSERT_GT(Rounds(round, 2000), 0) << "the peer was not dropped and redialled";
        const kkm::NetPortCounts c = kkm::CountsOf(*port);
        EXPECT_GE(c.drops, 1u);
        EXPECT_TRUE(goneTold) << "a dropped peer reads as a connection that has gone";
        EXPECT_TRUE(AnyHas(notes, peer.note)) << "the note of the drop";
    } else {
        Rounds(round, 150);
        const kkm::NetPortCounts c = kkm::CountsOf(*port);
        EXPECT_EQ(c.drops, 0u);
        EXPECT_EQ(c.connections, 1u);
        EXPECT_EQ(server.Accepted(), 1);
        EXPECT_EQ(port->LineError(), KKM_COM_OK);
        uint8_t in[64];
        EXPECT_EQ(port->Read(in, sizeof in), 0) << "the line is up and carries no data";
    }
    // The counts are the most of any call or moment since the open.
    const kkm::NetPortCounts c = kkm::CountsOf(*port);
    EXPECT_LE(c.peakCallBytes, kkm::kNetReceivePerCall) << "one call took more than its share";
    EXPECT_LE(c.peakRxHeld, kkm::kNetMaxHeld);
    EXPECT_LE(c.peakTxHeld, kkm::kNetMaxHeld + kkm::kNetReceiveChunk);
    if (peer.floods) {
        EXPECT_EQ(kkm::CountsOf(*port).peakCallBytes, kkm::kNetReceivePerCall)
            << "the peer sent more than a call takes: the call stopped at its share";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, HostilePeerTest,
    ::testing::Values(HostilePeer{"endless DO, never reading", Behaviour::EndlessDo, true, true,
                                  "does not read what the port sends: dropped"},
                      HostilePeer{"endless subnegotiation", Behaviour::EndlessSb, false, true,
                                  "subnegotiation without end: dropped"},
                      HostilePeer{"a stream of NOP", Behaviour::NopStream, true, false, ""},
                      HostilePeer{"accepts and stays silent", Behaviour::Silent, false, false, ""},
                      HostilePeer{"never reads", Behaviour::NeverReads, false, true,
                                  "does not read what the port sends: dropped"}),
    [](const auto &info) {
        std::string name;
        for (const char *c = info.param.what; *c != 0; ++c) name += std::isalnum(*c) ? *c : '_';
        return name;
    });

// ---- Name servers ----

// The test's name server: "kassa.test" is 127.0.0.1 at g_target's port; every other name is not
// known. While g_gate is shut it answers nothing.
std::mutex g_mutex;
std::condition_variable g_opened;
bool g_gateShut = false;
std::atomic<uint16_t> g_target{0};
std::atomic<int> g_asked{0};

kkm::net::Resolved TestNameServer(const std::string &host, uint16_t) {
    ++g_asked;
    {
        std::unique_lock lock(g_mutex);
        g_opened.wait(lock, [] { return !g_gateShut; });
    }
    kkm::net::Resolved r;
    if (host != "kassa.test") {
        r.error = KKM_COM_NO_NAME;
        return r;
    }
    kkm::net::ResolveNumeric("127.0.0.1", g_target.load(), &r);
    return r;
}

void ShutGate(bool shut) {
    {
        std::lock_guard lock(g_mutex);
        g_gateShut = shut;
    }
    g_opened.notify_all();
}

class NameServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_asked = 0;
        ShutGate(false);
        kkm::net::SetResolver(TestNameServer);
    }
    void TearDown() override {
        ShutGate(false);
        // The helpers end once they are answered; none is left for the next test.
        Rounds([] { return kkm::net::LookupsUnderWay() == 0; }, 1000);
        kkm::net::SetResolver(nullptr);
    }
};

TEST_F(NameServerTest, AnOpenThatFailsSaysWhy) {
    FakeServer closed(Behaviour::Silent);
    ASSERT_TRUE(closed.Start());
    const uint16_t nobody = closed.Port();
    closed.Stop();
    struct Case {
        const char *what;
        std::string device;
        bool gateShut;
        int reason;
    };
    const Case cases[] = {
        {"a name not known", "tcp://nowhere.test:2001", false, KKM_COM_NO_NAME},
        {"nothing listens", "tcp://kassa.test:2001", false, KKM_COM_REFUSED},
        {"a name server that does not answer", "tcp://kassa.test:2001", true, KKM_COM_TIMED_OUT},
        {"not a network port's name", "tcp://kassa.test", false, KKM_COM_NO_DEVICE},
    };
    g_target = nobody;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ShutGate(c.gateShut);
        int reason = -1;
        EXPECT_FALSE(kkm::OpenNetPort(c.device, &reason));
        EXPECT_EQ(reason, c.reason) << kkm_com_error_name(reason);
        if (c.gateShut) {
            // The open came back while the name server still holds its lookup.
            EXPECT_EQ(kkm::net::LookupsUnderWay(), 1);
            ShutGate(false);
        }
    }
}

TEST_F(NameServerTest, EveryReconnectLooksTheNameUpAgain) {
    FakeServer first(Behaviour::Echo), moved(Behaviour::Echo);
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(moved.Start());
    g_target = first.Port();
    int reason = -1;
    const auto port = kkm::OpenNetPort("tcp://kassa.test:4001", &reason);
    ASSERT_TRUE(port) << kkm_com_error_name(reason);
    ASSERT_GT(Rounds([&] { return first.Accepted() == 1; }, 1000), 0);

    // The device server moves to another address; the one it had is gone.
    g_target = moved.Port();
    first.Stop();
    uint8_t byte = 0x33;
    ASSERT_GT(Rounds(
                  [&] {
                      uint8_t in[8];
                      port->Read(in, sizeof in);
                      return moved.Accepted() == 1;
                  },
                  4000),
              0)
        << "the port kept to the address it found first";
    EXPECT_GE(kkm::CountsOf(*port).lookups, 2u);
    ASSERT_EQ(port->Write(&byte, 1), 1);
    uint8_t in[8] = {};
    ASSERT_GT(Rounds([&] { return port->ReadTimeout(in, 1, 20) == 1; }, 500), 0);
    EXPECT_EQ(in[0], 0x33);
}

TEST_F(NameServerTest, ASilentNameServerHoldsUpNoCallOfAReconnect) {
    FakeServer server(Behaviour::Echo);
    ASSERT_TRUE(server.Start());
    g_target = server.Port();
    int reason = -1;
    const auto port = kkm::OpenNetPort("tcp://kassa.test:4001", &reason);
    ASSERT_TRUE(port) << kkm_com_error_name(reason);

    // The name server stops answering, then the connection goes.
    ShutGate(true);
    server.Hangup();
    const int asked = g_asked.load();
    // The calls go on while the lookup hangs; the attempt's second runs out and says why.
    int calls = 0;
    ASSERT_GT(Rounds(
                  [&] {
                      uint8_t in[8];
                      ++calls;
                      EXPECT_LE(port->Read(in, sizeof in), 0);
                      return port->LineError() == KKM_COM_TIMED_OUT;
                  },
                  4000),
              0);
    EXPECT_EQ(g_asked.load(), asked + 1) << "the lookup was asked once, and is still under way";
    EXPECT_EQ(kkm::net::LookupsUnderWay(), 1);
    EXPECT_GT(calls, 10) << "each call came back while the name server held its lookup";

    // It answers at last: a later call takes the answer up and connects.
    ShutGate(false);
    ASSERT_GT(Rounds(
                  [&] {
                      uint8_t in[8];
                      port->Read(in, sizeof in);
                      return server.Accepted() == 2;
                  },
                  8000, 40s),
              0);
    EXPECT_EQ(port->LineError(), KKM_COM_OK);
}

}  // namespace
