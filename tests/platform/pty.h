// A pseudo-terminal pair with its slave named as port COMn, for the serial tests.
#ifndef KKM_TESTS_PLATFORM_PTY_H
#define KKM_TESTS_PLATFORM_PTY_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

class PtyPort : public ::testing::Test {
  protected:
    void SetUp() override {
        int slave = -1;
        char name[256] = {};
        ASSERT_EQ(openpty(&master_, &slave, name, nullptr, nullptr), 0);
        slavePath_ = name;
        close(slave);  // the port under test is then the slave's only opener
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        ASSERT_EQ(setenv(("KKM_COM" + std::to_string(kPort)).c_str(), slavePath_.c_str(), 1), 0);
    }
    void TearDown() override {
        if (master_ >= 0) close(master_);
        unsetenv(("KKM_COM" + std::to_string(kPort)).c_str());
    }

    // Reads from the master until `n` bytes are in or a generous time has passed.
    std::string ReadMaster(size_t n, int timeoutMs = 5000) {
        std::string got;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            const ssize_t r = read(master_, buf, std::min(sizeof buf, n - got.size()));
            if (r > 0) got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

    // Everything the master can read now, waiting `quietMs` for more after each piece.
    std::string DrainMaster(int quietMs = 200) {
        std::string got;
        while (true) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, quietMs) <= 0) return got;
            char buf[4096];
            const ssize_t r = read(master_, buf, sizeof buf);
            if (r <= 0) return got;
            got.append(buf, static_cast<size_t>(r));
        }
    }

    void WriteMaster(const std::string &bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // The slave's line settings, seen through the master.
    termios Settings() {
        termios t{};
        EXPECT_EQ(tcgetattr(master_, &t), 0);
        return t;
    }

    static constexpr int kPort = 7;
    const char *PortName() const { return "COM7"; }

    int master_ = -1;
    std::string slavePath_;
};

#endif
