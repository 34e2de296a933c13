// A line and a host for the poll step: bytes arrive when the test says so, and every write,
// pause, read and notification is kept in one transcript, in the order the step made them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "poll_step.h"

namespace channeltest {

using Bytes = std::vector<uint8_t>;

// Bytes from..to of a frame, both included; empty when the frame is shorter.
inline Bytes Slice(const Bytes &frame, size_t from, size_t to) {
    if (frame.size() <= to) return {};
    return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(from),
                 frame.begin() + static_cast<std::ptrdiff_t>(to) + 1);
}

inline Bytes Text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

inline Bytes Concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class FakeLine : public kkmpoll::PollLine, public kkmpoll::PollHost {
  public:
    // What each read finds, one entry a read; a read with none left finds silence.
    std::deque<Bytes> arrivals;
    bool gone = false;  // the device has vanished: reads give -1

    // The host: what it answers a notification, whether it is delivered, and whether it stops
    // the driver from inside it.
    std::function<int32_t(int32_t code, void *block)> handler = [](int32_t, void *) { return 1; };
    bool delivered = true;
    bool abandonInNotify = false;

    // "write C" (C the command byte), "pause MS", "read N in MS ms", "notify CODE".
    std::vector<std::string> transcript;
    std::vector<Bytes> written;
    // Copies of the blocks as the host was given them, one a delivered notification.
    std::vector<ItemBlock> items;
    std::vector<SectionBlock> sections;
    std::vector<ShortBlock> shorts;

    void Write(const uint8_t *bytes, uint32_t n) override {
        written.emplace_back(bytes, bytes + n);
        transcript.push_back("write " + std::to_string(n >= 2 ? bytes[1] : -1));
    }
    int32_t Read(uint8_t *buffer, uint32_t n, uint32_t ms) override {
        transcript.push_back("read " + std::to_string(n) + " in " + std::to_string(ms) + " ms");
        if (gone) return -1;
        if (arrivals.empty()) return 0;
        Bytes &next = arrivals.front();
        const size_t take = std::min<size_t>(n, next.size());
        std::copy_n(next.begin(), take, buffer);
        // What did not fit waits for the next read, as on a port.
        next.erase(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(take));
        if (next.empty()) arrivals.pop_front();
        return static_cast<int32_t>(take);
    }
    void Pause(std::chrono::milliseconds d) override {
        transcript.push_back("pause " + std::to_string(d.count()));
    }
    bool Notify(int32_t code, const void *block, int32_t *result) override {
        *result = 0;
        if (abandoned_) return false;
        transcript.push_back("notify " + std::to_string(code));
        if (!delivered) return false;
        if (abandonInNotify) abandoned_ = true;
        if (code == ChannelShortReport) {
            shorts.push_back(*static_cast<const ShortBlock *>(block));
        } else if (code == ChannelReportSection) {
            sections.push_back(*static_cast<const SectionBlock *>(block));
        } else {
            items.push_back(*static_cast<const ItemBlock *>(block));
        }
        // The host may write into the lookup block, as a window procedure does.
        *result = handler(code, const_cast<void *>(block));
        return true;
    }
    bool Abandoned() override { return abandoned_; }

    // One step against this line and host, for register `machine`.
    kkmpoll::StepEnd Serve(uint32_t machine) {
        return kkmpoll::ServeChannel(*this, *this, blocks, machine, 9);
    }

    kkmpoll::PollBlocks blocks;

  private:
    bool abandoned_ = false;
};

// The transcript of a step up to the read: the Poll, and the pauses around the read.
inline std::vector<std::string> PollAndRead() {
    return {"write 1", "pause 50", "pause 10", "read 40 in 5 ms", "pause 10"};
}

inline std::vector<std::string> operator+(std::vector<std::string> a,
                                          const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace channeltest
