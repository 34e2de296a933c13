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
#include <cstdio>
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

// A pseudo-terminal behind a fixed name, a link, as a by-id name follows its adapter: Unplug()
// closes its master, so that the slave's opener hangs up; PlugIn() makes a new pseudo-terminal
// and points the name at it.
class PluggedPty {
  public:
    PluggedPty() {
        char dir[] = "/tmp/kkmplatform-XXXXXX";
        if (mkdtemp(dir) != nullptr) dir_ = dir;
        name_ = dir_ + "/ttyADAPTER";
    }
    ~PluggedPty() {
        Unplug();
        unlink(name_.c_str());
        rmdir(dir_.c_str());
    }
    PluggedPty(const PluggedPty &) = delete;
    PluggedPty &operator=(const PluggedPty &) = delete;

    bool PlugIn() {
        Unplug();
        int slave = -1;
        char path[256] = {};
        if (dir_.empty() || openpty(&master_, &slave, path, nullptr, nullptr) != 0) return false;
        close(slave);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        slave_ = path;
        const std::string next = name_ + ".next";
        return symlink(path, next.c_str()) == 0 && rename(next.c_str(), name_.c_str()) == 0;
    }
    void Unplug() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    const std::string &Name() const { return name_; }
    const std::string &Slave() const { return slave_; }
    int Master() const { return master_; }

    // Reads from the master until `n` bytes are in or a generous time has passed.
    std::string ReadMaster(size_t n) const {
        std::string got;
        for (int i = 0; i < 100 && got.size() < n; ++i) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[64];
            const ssize_t r = read(master_, buf, sizeof buf);
            if (r > 0) got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }

  private:
    std::string dir_, name_, slave_;
    int master_ = -1;
};

#endif
