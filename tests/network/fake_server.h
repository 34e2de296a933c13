// A TCP server on 127.0.0.1 for the network port's tests, with the faults of a device server:
// it accepts and never answers, closes at once, or answers one byte a second; and the peers that
// mean harm: telnet negotiation or NOPs without end, a subnegotiation that never ends, a peer that
// never reads. One thread; every wait is bounded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

enum class Behaviour {
    Echo,         // sends back what it gets
    Silent,       // accepts and never answers
    CloseAtOnce,  // closes every connection as soon as it is made
    Trickle,      // sends `reply` one byte a second, reads and keeps what it gets
    EndlessDo,    // sends IAC DO TERMINAL-TYPE without end and never reads
    EndlessSb,    // begins a subnegotiation (IAC SB 44) and never ends it; reads what it gets
    NopStream,    // sends IAC NOP without end; reads what it gets
    NeverReads,   // accepts, sends nothing and never reads
};

// What a flooding peer sends over and over, after `FloodStart` once a connection.
inline std::vector<uint8_t> FloodUnit(Behaviour b) {
    std::vector<uint8_t> unit;
    for (int i = 0; i < 1024; ++i) {
        if (b == Behaviour::EndlessDo) unit.insert(unit.end(), {255, 253, 24});
        if (b == Behaviour::EndlessSb) unit.insert(unit.end(), {'x', 'y', 'z'});
        if (b == Behaviour::NopStream) unit.insert(unit.end(), {255, 241});
    }
    return unit;
}
inline std::vector<uint8_t> FloodStart(Behaviour b) {
    return b == Behaviour::EndlessSb ? std::vector<uint8_t>{255, 250, 44, 101}
                                     : std::vector<uint8_t>{};
}
inline bool Reads(Behaviour b) {
    return b != Behaviour::EndlessDo && b != Behaviour::NeverReads;
}

class FakeServer {
  public:
    explicit FakeServer(Behaviour behaviour, std::vector<uint8_t> reply = {})
        : behaviour_(behaviour), reply_(std::move(reply)) {}
    ~FakeServer() { Stop(); }

    // Listens on a free port of 127.0.0.1 (or on `port` when it is given).
    bool Start(uint16_t port = 0) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) return false;
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (!Reads(behaviour_)) {
            // A peer that never reads fills a small buffer soon: the port's side then fills.
            const int small = 4096;
            setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        socklen_t length = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
            close(listener_);
            listener_ = -1;
            return false;
        }
        port_ = ntohs(a.sin_port);
        running_ = true;
        thread_ = std::thread([this] { Run(); });
        return true;
    }
    void Stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) close(listener_);
        listener_ = -1;
    }
    uint16_t Port() const { return port_; }
    std::string Name(const char *scheme = "tcp") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    int Accepted() const { return accepted_.load(); }
    std::vector<uint8_t> Received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void Send(std::vector<uint8_t> bytes) {
        std::lock_guard lock(mutex_);
        toSend_.insert(toSend_.end(), bytes.begin(), bytes.end());
    }
    // Ends the connection under way (the server goes on listening).
    void Hangup() { hangup_ = true; }

  private:
    void Run() {
        int peer = -1;
        auto nextTrickle = std::chrono::steady_clock::now();
        size_t trickled = 0;
        const std::vector<uint8_t> flood = FloodUnit(behaviour_);
        const bool reads = Reads(behaviour_);
        while (running_) {
            const short events =
                static_cast<short>((reads ? POLLIN : 0) | (flood.empty() ? 0 : POLLOUT));
            pollfd p[2] = {{listener_, POLLIN, 0}, {peer, events, 0}};
            poll(p, peer >= 0 ? 2 : 1, 20);
            if (p[0].revents & POLLIN) {
                const int fresh = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fresh >= 0) {
                    ++accepted_;
                    if (behaviour_ == Behaviour::CloseAtOnce) {
                        close(fresh);
                    } else {
                        if (peer >= 0) close(peer);
                        peer = fresh;
                        trickled = 0;
                        const std::vector<uint8_t> start = FloodStart(behaviour_);
                        if (!start.empty()) send(peer, start.data(), start.size(), MSG_NOSIGNAL);
                        continue;
                    }
                }
            }
            if (peer < 0) continue;
            if (hangup_.exchange(false) || (p[1].revents & (POLLERR | POLLNVAL)) ||
                (!reads && (p[1].revents & POLLHUP))) {
                close(peer);
                peer = -1;
                continue;
            }
            if (reads && (p[1].revents & (POLLIN | POLLHUP))) {
                unsigned char buffer[4096];
                const ssize_t got = recv(peer, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    close(peer);
                    peer = -1;
                    continue;
                }
                std::lock_guard lock(mutex_);
                received_.insert(received_.end(), buffer, buffer + got);
                if (behaviour_ == Behaviour::Echo) send(peer, buffer, got, MSG_NOSIGNAL);
            }
            if (!flood.empty() && (p[1].revents & POLLOUT) &&
                send(peer, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
                errno != EAGAIN && errno != EWOULDBLOCK) {
                close(peer);  // the port has dropped it
                peer = -1;
                continue;
            }
            if (behaviour_ == Behaviour::Trickle && trickled < reply_.size() &&
                std::chrono::steady_clock::now() >= nextTrickle) {
                send(peer, &reply_[trickled++], 1, MSG_NOSIGNAL);
                nextTrickle = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            }
            std::vector<uint8_t> out;
            {
                std::lock_guard lock(mutex_);
                out.swap(toSend_);
            }
            if (!out.empty()) send(peer, out.data(), out.size(), MSG_NOSIGNAL);
        }
        if (peer >= 0) close(peer);
    }

    const Behaviour behaviour_;
    const std::vector<uint8_t> reply_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> hangup_{false};
    std::atomic<int> accepted_{0};
    mutable std::mutex mutex_;
    std::vector<uint8_t> received_;
    std::vector<uint8_t> toSend_;
    std::thread thread_;
};

}  // namespace nettest
