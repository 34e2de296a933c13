// A tiny PC side for the register's tests: raw writes and reads on the pty slave.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace simtest {

using Bytes = std::vector<uint8_t>;

inline uint8_t Sum(const Bytes &b, size_t from = 0, size_t n = SIZE_MAX) {
    unsigned s = 0;
    for (size_t i = from; i < b.size() && i - from < n; ++i) s += b[i];
    return static_cast<uint8_t>(s);
}

// A frame built by hand: length, command, number big-endian, 0, payload, checksum.
inline Bytes Frame(uint8_t command, uint32_t machine, const Bytes &payload) {
    Bytes f = {static_cast<uint8_t>(payload.size() + 8),
               command,
               static_cast<uint8_t>(machine >> 24),
               static_cast<uint8_t>(machine >> 16),
               static_cast<uint8_t>(machine >> 8),
               static_cast<uint8_t>(machine),
               0};
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(static_cast<uint8_t>(0x100 - Sum(f)));
    return f;
}

inline Bytes Poll(uint32_t machine) {
    return Frame(1, machine, {});
}

class Peer {
  public:
    explicit Peer(const std::string &path) { Open(path); }
    // Takes over a descriptor opened elsewhere (the master of a pty made by the test).
    explicit Peer(int fd) : fd_(fd) {}
    ~Peer() { Close(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool Open(const std::string &path) {
        Close();
        fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return fd_ >= 0;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    bool IsOpen() const { return fd_ >= 0; }

    bool Write(const Bytes &bytes) {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t w = write(fd_, bytes.data() + done, bytes.size() - done);
            if (w < 0) return false;
            done += static_cast<size_t>(w);
        }
        return true;
    }

    // Reads until `count` bytes are in or the time-out passes; returns what arrived.
    Bytes Read(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        Bytes out;
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (out.size() < count) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            uint8_t buf[4096];
            const size_t want = std::min(sizeof buf, count - out.size());
            const ssize_t r = read(fd_, buf, want);
            if (r <= 0) break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }

    // One read of what has arrived, waiting up to `timeout` for the first byte.
    Bytes ReadSome(size_t max, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
        Bytes out(max);
        const ssize_t r = read(fd_, out.data(), max);
        out.resize(r > 0 ? static_cast<size_t>(r) : 0);
        return out;
    }

    // Whatever arrives within `quiet` (for silence: expect an empty result).
    Bytes Drain(std::chrono::milliseconds quiet = std::chrono::milliseconds(300)) {
        return Read(SIZE_MAX / 2, quiet);
    }

    int fd() const { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace simtest
