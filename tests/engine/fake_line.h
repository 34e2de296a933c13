// A serial line for the engine tests: bytes arrive when the test says so, frames written are kept.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "engine_internal.h"
#include "kkm_protocol.h"

namespace enginetest {

using Bytes = std::vector<uint8_t>;

class FakeLine : public kkmlink::LinePort {
  public:
    static constexpr int32_t kHandle = 7;

    std::set<std::string> ports{"COM2"};  // the names that open
    bool gone = false;                    // the device has vanished: reads and writes fail
    bool ackLoads = false;                // answer every GoodsLoad and NameLoad with an Ack
    uint32_t ackMachine = 12345;

    // The platform's watch of the port (kkm_com_watch): off unless the test makes it watchable.
    bool watchable = false;
    uint32_t watchId = 0;  // the watch in force, 0: none
    uint32_t lastWatchId = 0;
    int watchCalls = 0;
    KkmPortProc watchProc = nullptr;
    void *watchContext = nullptr;

    std::deque<uint8_t> rx;      // arrived and not yet read
    std::vector<Bytes> written;  // every write, in order
    std::vector<std::string> opened, modes;
    int closes = 0, rxFlushes = 0, txFlushes = 0, reads = 0, clears = 0;

    void Arrive(const Bytes &bytes) { rx.insert(rx.end(), bytes.begin(), bytes.end()); }

    int32_t Open(const char *name, uint32_t rxQueue, uint32_t txQueue) override {
        opened.push_back(name);
        EXPECT_EQ(rxQueue, 1024u);
        EXPECT_EQ(txQueue, 1024u);
        return ports.count(name) != 0 ? kHandle : -1;
    }
    int SetMode(int32_t handle, const char *mode) override {
        EXPECT_EQ(handle, kHandle);
        modes.push_back(mode);
        return 1;
    }
    int32_t Read(int32_t handle, uint8_t *buffer, uint32_t n) override {
        EXPECT_EQ(handle, kHandle);
        ++reads;
        // Every read lands inside the first 500 bytes of the frame buffer.
        const kkmlink::TBlock *b = kkmlink::Lib().link;
        if (b != nullptr) {
            EXPECT_GE(buffer, b->frame);
            EXPECT_LE(buffer + n, b->frame + 500);
        }
        if (gone) {
            return -1;
        }
        const size_t take = std::min<size_t>(n, rx.size());
        std::copy_n(rx.begin(), take, buffer);
        rx.erase(rx.begin(), rx.begin() + static_cast<std::ptrdiff_t>(take));
        return static_cast<int32_t>(take);
    }
    int32_t Write(int32_t handle, const uint8_t *buffer, uint32_t n) override {
        EXPECT_EQ(handle, kHandle);
        if (gone) {
            return -1;
        }
        written.emplace_back(buffer, buffer + n);
        if (ackLoads && n >= 2 && (buffer[1] == kkm::kGoodsLoad || buffer[1] == kkm::kNameLoad)) {
            Arrive(Frame(kkm::kAck, ackMachine));
        }
        return static_cast<int32_t>(n);
    }
    int Flush(int32_t, int queue) override {
        if (queue == KKM_COM_RX_QUEUE) {
            ++rxFlushes;
            rx.clear();
        } else {
            ++txFlushes;
        }
        return 1;
    }
    int ClearError(int32_t) override {
        ++clears;
        return 1;
    }
    int Close(int32_t handle) override {
        EXPECT_EQ(handle, kHandle);
        ++closes;
        return 1;
    }

    uint32_t Watch(int32_t handle, KkmPortProc proc, void *context) override {
        EXPECT_EQ(handle, kHandle);
        ++watchCalls;
        if (!watchable || watchId != 0) {
            return 0;
        }
        watchProc = proc;
        watchContext = context;
        watchId = ++lastWatchId;
        return watchId;
    }
    int Unwatch(uint32_t id) override {
        if (id == 0 || id != watchId) {
            return 0;
        }
        watchId = 0;
        return 1;
    }
    // One round of the thread's loop for the watched port: its proc runs when bytes wait.
    bool Ready() {
        if (watchId == 0 || rx.empty()) {
            return false;
        }
        watchProc(watchContext, kHandle);
        return true;
    }

    // A frame as a register sends it; payload in line order, cut or padded to the length.
    static Bytes Frame(uint8_t command, uint32_t machine, Bytes payload = {}) {
        const size_t length = kkm::FrameLength(command);
        Bytes f(length);
        payload.resize(length - 8);
        std::copy(payload.begin(), payload.end(), f.begin() + 7);
        kkm::BuildFrame(f.data(), f.size(), command, machine);
        return f;
    }
};

inline Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace enginetest
