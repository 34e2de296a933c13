// The register as the drivers see it: through the platform's serial port, opened by COM name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "kkmplatform.h"
#include "kvantor_sim.h"
#include "peer.h"

using namespace std::chrono_literals;
using simtest::Bytes;
using simtest::Frame;

namespace {

// A simulated register is driven through the platform's kkm_com calls instead of raw pty access.
// The fixture starts the register, then puts its device path in the environment variable KKM_COM4,
// which lets the tests open it as COM4; this has to happen before the port is opened. ReadPort
// gathers an answer from reads that do not wait.
constexpr uint32_t kNumber = 4242;

class SimPlatformPort : public ::testing::Test {
  protected:
    void SetUp() override {
        kvsim::Options options;
        options.numbers = {kNumber};
        reg_ = std::make_unique<kvsim::Register>(options);
        std::string error;
        ASSERT_TRUE(reg_->Start(&error)) << error;
        ASSERT_EQ(setenv("KKM_COM4", reg_->DevicePath().c_str(), 1), 0);
    }
    void TearDown() override { unsetenv("KKM_COM4"); }

    // Reads up to n bytes with the non-waiting read, as the link library does, for at most 5 s.
    static Bytes ReadPort(int32_t port, size_t n) {
        // A time-out or a read error ends the loop early and the buffer is cut to what arrived, so
        // a shortfall shows in the size.
        Bytes b(n);
        size_t have = 0;
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (have < n && std::chrono::steady_clock::now() < end) {
            const int32_t got =
                kkm_com_read(port, b.data() + have, static_cast<uint32_t>(n - have));
            if (got < 0) break;
            if (got == 0) std::this_thread::sleep_for(1ms);
            have += static_cast<size_t>(got);
        }
        b.resize(have);
        return b;
    }

    std::unique_ptr<kvsim::Register> reg_;
};

TEST_F(SimPlatformPort, ExclusivePortOpenedAndClosedRepeatedly) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // The round number is the code in the answer, so a reply left over from an earlier round
        // would not match. Opening again also needs the previous close to have released the port.
        reg_->Queue(kNumber, kvsim::Answer::GoodsQuery(static_cast<uint32_t>(round)));
        const int32_t port = kkm_com_open("COM4", 1024, 1024);
        ASSERT_GE(port, 0);
        ASSERT_EQ(kkm_com_set_mode(port, "COM4:19200,n,8,1"), 1);
        const Bytes poll = simtest::Poll(kNumber);
        ASSERT_EQ(kkm_com_write(port, poll.data(), static_cast<uint32_t>(poll.size())), 8);
        EXPECT_EQ(ReadPort(port, 12), Frame(100, kNumber, {0, 0, 0, static_cast<uint8_t>(round)}));
        EXPECT_EQ(kkm_com_close(port), 1);
    }
}

TEST_F(SimPlatformPort, WholeStreamArrivesWhenReadWithoutFlushing) {
    reg_->SetStreamItems(kvsim::StreamItems::All);
    const int32_t port = kkm_com_open("COM4", 1024, 1024);
    ASSERT_GE(port, 0);
    const Bytes request = Frame(7, kNumber, {});
    ASSERT_EQ(kkm_com_write(port, request.data(), 8), 8);
    // 1001 item frames of 58 bytes and the closing 8-byte frame make 58066 bytes, far beyond the
    // 1024 asked for as buffer sizes.
    const size_t total = 1001 * 58 + 8;
    const Bytes got = ReadPort(port, total);
    ASSERT_EQ(got.size(), total);
    for (size_t i = 0; i < 1001; ++i) {
        ASSERT_EQ(got[i * 58], 58) << i;
        // The checksum byte is 0x100 minus the sum of the others, so an intact frame adds up to 0
        // modulo 256.
        ASSERT_EQ(simtest::Sum(got, i * 58, 58), 0) << i;
    }
    kkm_com_close(port);
}

}  // namespace
