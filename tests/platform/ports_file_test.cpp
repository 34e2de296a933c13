// A port named once in the settings file serves both libraries: COM3 there points at the
// substitute register's pseudo-terminal, and each driver polls it with no variable set.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "kkm_protocol.h"
#include "kkmlink.h"
#include "kkmplatform.h"
#include "kkmpoll.h"
#include "kvantor_sim.h"

namespace {

using namespace std::chrono_literals;
using kvsim::Direction;

// The simulated register is given this number, and both drivers are told to poll it; the three
// uses must agree or no poll would be meant for this register.
constexpr uint32_t kNumber = 100;

// Answers 1 to whatever a driver sends the window. The tests judge the drivers by the frames the
// register counts, not by messages.
int32_t QuietWindow(void *, uint32_t, uint32_t, intptr_t) {
    return 1;
}

class PortsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/kkm-ports-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        root_ = dir;
        const char *config = std::getenv("XDG_CONFIG_HOME");
        if (config) savedConfig_ = config;
        // Kept apart from the text so that a variable that was set but empty comes back as empty
        // instead of being removed.
        hadConfig_ = config != nullptr;
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        // A variable for the port would win over the file, and the tests would then prove nothing
        // about the file.
        unsetenv("KKM_COM3");

        kvsim::Options options;
        options.numbers = {kNumber};
        sim_ = std::make_unique<kvsim::Register>(options);
        std::string error;
        // The skip leaves SetUp before the window exists, yet TearDown still runs; that is why it
        // checks window_ and sim_ first.
        if (!sim_->Start(&error)) GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
        ASSERT_EQ(mkdir((root_ + "/tavrelok").c_str(), 0700), 0);
        std::ofstream(root_ + "/tavrelok/ports")
            << "# the register's adapter\nCOM3 = " << sim_->DevicePath() << "\n";
        window_ = kkm_create_window(QuietWindow, nullptr);
        ASSERT_NE(window_, 0u);
    }
    void TearDown() override {
        if (window_ != 0) kkm_destroy_window(window_);
        if (sim_) sim_->Stop();
        if (hadConfig_) {
            setenv("XDG_CONFIG_HOME", savedConfig_.c_str(), 1);
        } else {
            unsetenv("XDG_CONFIG_HOME");
        }
        std::system(("rm -rf '" + root_ + "'").c_str());
    }

    // Serves this thread (the link's timer) until the register has seen `count` polls.
    bool PumpUntilPolled(size_t count) {
        // The count is checked before each pump of up to 20 ms, so the wait ends soon after the
        // poll asked for, and gives up after 10 seconds.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (sim_->CountFrames(Direction::FromPc, kkm::kPoll) >= count) return true;
            kkm_pump(20);
        }
        return false;
    }

    std::string root_, savedConfig_;
    bool hadConfig_ = false;
    std::unique_ptr<kvsim::Register> sim_;
    KkmWindow window_ = 0;
};

TEST_F(PortsFile, ChannelDriverPollsThePortTheFileNames) {
    char device[256];
    ASSERT_EQ(kkm_com_device("COM3", device, sizeof device), 1);
    EXPECT_EQ(std::string(device), sim_->DevicePath());
    ASSERT_EQ(Init(window_, 0x400), 1);
    ASSERT_EQ(InitPort(3), 1);
    // From here the test thread only blocks in WaitForFrames and pumps nothing, so the three polls
    // must come without the help of its loop. The link's test has to pump instead.
    OpenChannel(static_cast<int32_t>(kNumber), 0);
    EXPECT_TRUE(sim_->WaitForFrames(Direction::FromPc, kkm::kPoll, 3, 10s));
    EXPECT_EQ(Done(), 1);
}

TEST_F(PortsFile, LinkPollsThePortTheFileNames) {
    EXPECT_EQ(TESTCOM(3), 1);
    ASSERT_EQ(STARTKVANTOR(3, window_), 1);
    EXPECT_EQ(ADDMACHINENUMBER(kNumber), 1);
    EXPECT_TRUE(PumpUntilPolled(3));
    // The link is ended before the file is rewritten, so the lookup below meets no running driver.
    WEP(0);

    // Without the line the same port is the default device, which is not the register's.
    std::ofstream(root_ + "/tavrelok/ports", std::ios::trunc) << "# COM3 = nothing\n";
    char device[256];
    ASSERT_EQ(kkm_com_device("COM3", device, sizeof device), 1);
    EXPECT_STREQ(device, "/dev/ttyS2");
}

TEST_F(PortsFile, DriversLeaveTheReasonOnTheCallersThread) {
    // The program tells the operator why a port did not open from what the start left behind.
    std::ofstream(root_ + "/tavrelok/ports", std::ios::app)
        << "COM4=" << root_ << "/no-such-adapter\nCOM5=/dev/null\n";
    // Starting the driver succeeds on its own; the port's failure shows only in InitPort.
    ASSERT_EQ(Init(window_, 0x400), 1);
    EXPECT_EQ(InitPort(4), 0);
    EXPECT_EQ(kkm_com_last_error(), KKM_COM_NO_DEVICE);
    EXPECT_EQ(InitPort(5), 0);
    EXPECT_EQ(kkm_com_last_error(), KKM_COM_NOT_TERMINAL);
    Done();

    EXPECT_EQ(STARTKVANTOR(4, window_), 0);
    EXPECT_EQ(kkm_com_last_error(), KKM_COM_NO_DEVICE);
    EXPECT_EQ(TESTCOM(5), 0);
    EXPECT_EQ(kkm_com_last_error(), KKM_COM_NOT_TERMINAL);
    EXPECT_EQ(STARTKVANTOR(3, window_), 1);
    // TESTCOM(5) has just left KKM_COM_NOT_TERMINAL on this thread. A start that succeeds must
    // replace it, or the operator would be told of an old failure.
    EXPECT_EQ(kkm_com_last_error(), KKM_COM_OK);
    WEP(0);
}

}  // namespace

TEST_F(PortsFile, LinkPollsEveryRegisterOfAListOfPorts) {
    // COM6 a list of two pseudo-terminals, a register on each with a number of its own: the link
    // reaches both through the one port, and each register hears the polls to the other.
    constexpr uint32_t kOther = 101;
    kvsim::Options options;
    options.numbers = {kOther};
    kvsim::Register b(options);
    std::string error;
    if (!b.Start(&error)) GTEST_SKIP() << "no pseudo-terminal: " << error;
    kvsim::Register &a = *sim_;
    std::ofstream(root_ + "/tavrelok/ports", std::ios::app)
        << "COM6 = " << a.DevicePath() << "  " << b.DevicePath() << "\n";
    EXPECT_EQ(TESTCOM(6), 1);
    ASSERT_EQ(STARTKVANTOR(6, window_), 1);
    EXPECT_EQ(ADDMACHINENUMBER(kNumber), 1);
    EXPECT_EQ(ADDMACHINENUMBER(kOther), 1);
    auto pollsTo = [](const kvsim::Register &r, uint32_t number) {
        size_t n = 0;
        for (const auto &f : r.Frames())
            n += f.direction == Direction::FromPc && f.command == kkm::kPoll && f.machine == number;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline &&
           (pollsTo(a, kOther) < 2 || pollsTo(b, kNumber) < 2))
        kkm_pump(20);
    WEP(0);
    EXPECT_GE(pollsTo(a, kNumber), 2u);
    EXPECT_GE(pollsTo(a, kOther), 2u);
    EXPECT_GE(pollsTo(b, kNumber), 2u);
    EXPECT_GE(pollsTo(b, kOther), 2u);
    EXPECT_EQ(a.GarbageBytes() + b.GarbageBytes(), 0u);
}
