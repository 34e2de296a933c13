// A network port. It is driven by the calls made on it, so it needs no thread: each call first
// moves the connection on (takes what has arrived, sends what waits, or makes the next attempt
// to reconnect when its time has come) without waiting for the network, then does its part.
// While the connection is down the port reads and writes as a device that has gone (-1).
#include "net_port.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include "kkmplatform.h"
#include "net_name.h"
#include "net_socket.h"
#include "telnet.h"

namespace kkm {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Bytes held on each side at most; beyond them the kernel's buffers hold the rest.
constexpr size_t kMaxHeld = 64 * 1024;

class NetPort final : public Port {
  public:
    NetPort(std::string device, NetName name, std::vector<net::Address> addresses)
        : device_(std::move(device)), name_(std::move(name)), addresses_(std::move(addresses)) {
        mode_.baud = 19200;
        mode_.parity = 'n';
        mode_.dataBits = 8;
        mode_.stopBits = 1;
    }
    ~NetPort() override {
        if (socket_ != net::kNoSocket) net::Close(socket_);
    }
    NetPort(const NetPort &) = delete;
    NetPort &operator=(const NetPort &) = delete;

    // The first connection, waited for at most kNetConnectMs in all.
    bool Connect() {
        const auto deadline = Clock::now() + milliseconds(kNetConnectMs);
        for (const net::Address &address : addresses_) {
            const net::Socket s = net::StartConnect(address);
            if (s == net::kNoSocket) continue;
            const auto left =
                std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (net::FinishConnect(s, static_cast<int>(std::max<long long>(left, 0))) == 1) {
                std::lock_guard lock(mutex_);
                Connected(s);
                return true;
            }
            net::Close(s);
            if (Clock::now() >= deadline) break;
        }
        return false;
    }

    int SetMode(const ModeText &m) override {
        std::lock_guard lock(mutex_);
        if (m.baud != 0) mode_.baud = m.baud;
        if (m.parity != 0) mode_.parity = m.parity;
        if (m.dataBits != 0) mode_.dataBits = m.dataBits;
        if (m.stopBits != 0) mode_.stopBits = m.stopBits;
        // A raw port's far end keeps the settings its server gives it.
        if (name_.kind == NetKind::Rfc2217 && Up()) {
            const auto settings = telnet::ComPortSettings(m);
            tx_.insert(tx_.end(), settings.begin(), settings.end());
            Send();
        }
        return 1;
    }
    int SetQueues(uint32_t, uint32_t) override { return 1; }

    int32_t Read(void *buffer, uint32_t n) override {
        std::lock_guard lock(mutex_);
        Service();
        if (!Up() && rx_.empty()) return -1;
        return Take(static_cast<unsigned char *>(buffer), n);
    }

    int32_t ReadTimeout(void *buffer, uint32_t n, uint32_t total_ms) override {
        const auto deadline = Clock::now() + milliseconds(total_ms);
        auto *bytes = static_cast<unsigned char *>(buffer);
        std::lock_guard lock(mutex_);
        uint32_t have = 0;
        while (true) {
            Service();
            have += static_cast<uint32_t>(Take(bytes + have, n - have));
            if (have == n) break;
            if (!Up()) return have > 0 ? static_cast<int32_t>(have) : -1;
            const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            net::WaitReadable(socket_, static_cast<int>(left));
        }
        return static_cast<int32_t>(have);
    }

    int32_t Write(const void *buffer, uint32_t n) override {
        std::lock_guard lock(mutex_);
        Service();
        if (!Up()) return -1;
        const auto *bytes = static_cast<const unsigned char *>(buffer);
        const uint32_t room =
            tx_.size() < kMaxHeld ? static_cast<uint32_t>(kMaxHeld - tx_.size()) : 0;
        const uint32_t taken = std::min(n, room);
        if (name_.kind == NetKind::Rfc2217)
            telnet::Escape(bytes, taken, &tx_);
        else
            tx_.insert(tx_.end(), bytes, bytes + taken);
        Send();
        return Up() ? static_cast<int32_t>(taken) : -1;
    }

    int Flush(int queue) override {
        std::lock_guard lock(mutex_);
        Service();
        // What was handed to the network has left: only what arrived can be dropped.
        if (queue == KKM_COM_RX_QUEUE) rx_.clear();
        return 1;
    }
    int ClearError() override { return 1; }

  private:
    bool Up() const { return socket_ != net::kNoSocket && !connecting_; }

    int32_t Take(unsigned char *out, uint32_t n) {
        const size_t count = std::min<size_t>(n, rx_.size());
        std::copy_n(rx_.begin(), count, out);
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(count));
        return static_cast<int32_t>(count);
    }

    void Connected(net::Socket s) {
        socket_ = s;
        connecting_ = false;
        rx_.clear();
        tx_.clear();
        if (name_.kind == NetKind::Rfc2217) {
            receiver_ = telnet::Receiver();
            tx_ = telnet::Greeting();
            const auto settings = telnet::ComPortSettings(mode_);
            tx_.insert(tx_.end(), settings.begin(), settings.end());
            Send();
        }
    }

    // The connection has gone: the next attempt after the delay, which grows each time.
    void Drop() {
        net::Close(socket_);
        socket_ = net::kNoSocket;
        connecting_ = false;
        rx_.clear();
        tx_.clear();
        nextAttempt_ = Clock::now() + retry_;
        retry_ = std::min(retry_ * 2, milliseconds(kNetLastRetryMs));
    }

    void Service() {
        if (socket_ == net::kNoSocket) {
            if (Clock::now() < nextAttempt_) return;
            // One address an attempt, in turn.
            const net::Address &address = addresses_[nextAddress_++ % addresses_.size()];
            socket_ = net::StartConnect(address);
            if (socket_ == net::kNoSocket) {
                Drop();
                return;
            }
            connecting_ = true;
            connectStarted_ = Clock::now();
        }
        if (connecting_) {
            const int done = net::FinishConnect(socket_, 0);
            if (done == 1) {
                Connected(socket_);
            } else if (done < 0 || Clock::now() - connectStarted_ >= milliseconds(kNetConnectMs)) {
                Drop();
                return;
            } else {
                return;
            }
        }
        Send();
        Receive();
    }

    void Send() {
        while (socket_ != net::kNoSocket && !tx_.empty()) {
            const int32_t put = net::Send(socket_, tx_.data(), tx_.size());
            if (put < 0) {
                Drop();
                return;
            }
            if (put == 0) return;
            tx_.erase(tx_.begin(), tx_.begin() + put);
        }
    }

    void Receive() {
        unsigned char buffer[4096];
        while (socket_ != net::kNoSocket && rx_.size() < kMaxHeld) {
            const int32_t got =
                net::Receive(socket_, buffer, std::min(sizeof buffer, kMaxHeld - rx_.size()));
            if (got < 0) {
                Drop();
                return;
            }
            if (got == 0) return;
            // The connection carries bytes: a later drop retries from the first delay again, while
            // one that is refused or closed at once backs off.
            retry_ = milliseconds(kNetFirstRetryMs);
            if (name_.kind == NetKind::Raw) {
                rx_.insert(rx_.end(), buffer, buffer + got);
                continue;
            }
            std::vector<uint8_t> refused;
            receiver_.Feed(buffer, static_cast<size_t>(got), &rx_, &tx_, &refused);
            for (const uint8_t option : refused) Tell(option);
            Send();
        }
    }

    // An option the far end does not take, said once for the port.
    void Tell(uint8_t option) {
        if (told_[option]) return;
        told_[option] = true;
        std::fprintf(stderr, "kkmplatform: %s does not take the telnet option %s (%u)\n",
                     device_.c_str(), telnet::OptionName(option), static_cast<unsigned>(option));
        std::fflush(stderr);
    }

    const std::string device_;
    const NetName name_;
    const std::vector<net::Address> addresses_;  // resolved once, at the open

    std::mutex mutex_;  // one call at a time: each moves the connection on
    net::Socket socket_ = net::kNoSocket;
    bool connecting_ = false;
    Clock::time_point connectStarted_;
    Clock::time_point nextAttempt_;
    milliseconds retry_{kNetFirstRetryMs};
    size_t nextAddress_ = 0;
    std::vector<uint8_t> rx_;  // data that has arrived, telnet removed
    std::vector<uint8_t> tx_;  // bytes for the network, telnet included
    ModeText mode_;            // set again on the far port after a reconnect
    telnet::Receiver receiver_;
    bool told_[256] = {};
};

}  // namespace

std::shared_ptr<Port> OpenNetPort(const std::string &device, int *reason) {
    NetName name;
    *reason = KKM_COM_NO_DEVICE;
    if (!ParseNetName(device, &name)) return nullptr;
    auto addresses = net::Resolve(name.host, name.port);
    if (addresses.empty()) return nullptr;
    auto port = std::make_shared<NetPort>(device, name, std::move(addresses));
    if (!port->Connect()) return nullptr;
    return port;
}

}  // namespace kkm
