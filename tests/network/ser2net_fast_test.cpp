// The link's fast send and fast answers (FAST_SEND=1, FAST_ANSWER=1) through ser2net on
// 127.0.0.1, raw and with RFC 2217, against the same on the register's own pseudo-terminal: the
// register sees the same bytes either way, 0xFF (which telnet doubles) among them. The test thread
// runs the platform loop, so the link's timer and its watch of the port fire as in the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kkm_protocol.h"
#include "kkmlink.h"
#include "kkmplatform.h"
#include "kvantor_sim.h"
#include "realtime_support.h"
#include "ser2net.h"
#include "test_host.h"

namespace {

using namespace std::chrono_literals;
using enginetest::EndedIdle;
using enginetest::PumpUntil;
using enginetest::TestHost;
using kvsim::Answer;
using kvsim::Direction;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kReg = 80003;
constexpr int16_t kPort = 8;

// What the register got from the PC besides its polls, frame by frame; empty when the session
// did not run to its end.
std::vector<Bytes> Session(const std::string &via, bool telnet) {
    std::vector<Bytes> out;
    kvsim::Options options;
    options.numbers = {kReg};
    options.pace = true;  // the answers come byte by byte, as on a line
    kvsim::Register reg(options);
    std::string error;
    if (!reg.Start(&error)) {
        ADD_FAILURE() << error;
        return out;
    }
    std::unique_ptr<nettest::Ser2net> server;
    std::string device = reg.DevicePath();
    if (via == "ser2net") {
        server = std::make_unique<nettest::Ser2net>(reg.SlavePath(), telnet,
                                                    std::vector<std::string>{"chardelay: false"});
        if (!server->Start(&error)) {
            ADD_FAILURE() << error;
            return out;
        }
        device = server->Name();
    }
    TestHost host;
    // 0xFF in a name ("я" in Windows-1251 is 0xFF), a price and a barcode's neighbours.
    host.catalogue[255] = {"\xFF\xFF\xFF \xFF", "4600000000255", 0x00FFFFFFu, 0xFFu, true, 255, 1};
    setenv("KKM_COM8", device.c_str(), 1);
    setenv("KKM_FAST_SEND", "1", 1);
    setenv("KKM_FAST_ANSWER", "1", 1);
    const bool started = STARTKVANTOR(kPort, host.window) == 1 && ADDMACHINENUMBER(kReg) == 1;
    unsetenv("KKM_FAST_SEND");
    unsetenv("KKM_FAST_ANSWER");
    unsetenv("KKM_COM8");
    EXPECT_TRUE(started);
    bool whole = started;
    if (whole) {
        enginetest::LeaveNoTransferRunning(host);
        const uint16_t items[] = {1, 7, 255, 300};
        SENDITEMSTO(0, items, 4);
        whole = PumpUntil([&] { return EndedIdle(host); }, 60s);
        EXPECT_TRUE(whole) << via << ": the send did not end";
    }
    if (whole) {
        reg.Queue(kReg, Answer::GoodsQuery(255));
        reg.Queue(kReg, Answer::NameQuery(255));
        whole = PumpUntil(
            [&] {
                return reg.CountFrames(Direction::FromPc, kkm::kGoodsReply) == 1 &&
                       reg.CountFrames(Direction::FromPc, kkm::kNameReply) == 1;
            },
            30s);
        EXPECT_TRUE(whole) << via << ": the queries were not answered";
    }
    WEP(0);
    if (!whole) return out;
    for (const kvsim::FrameRecord &f : reg.Frames()) {
        if (f.direction == Direction::FromPc && f.command != kkm::kPoll) out.push_back(f.bytes);
    }
    return out;
}

class FastThroughSer2net : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (!nettest::Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed";
    }
};

TEST_P(FastThroughSer2net, RegisterSeesTheBytesItSeesOnItsOwnLine) {
    const std::vector<Bytes> local = Session("pty", false);
    const std::vector<Bytes> network = Session("ser2net", GetParam());
    // Four items of two frames each, then the two replies.
    ASSERT_EQ(local.size(), 10u);
    size_t ffs = 0;
    for (const Bytes &frame : local)
        for (const uint8_t byte : frame) ffs += byte == 0xFF;
    EXPECT_GE(ffs, 8u) << "the frames carry 0xFF";
    ASSERT_EQ(network.size(), local.size());
    for (size_t i = 0; i < local.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(network[i], local[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, FastThroughSer2net, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "rfc2217" : "raw"; });

}  // namespace
