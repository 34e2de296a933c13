// kkm_com_watch on a pseudo-terminal: the thread's loop calls the proc while bytes wait.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <string>
#include <vector>

#include "kkmplatform.h"
#include "pty.h"

namespace {

using Clock = std::chrono::steady_clock;

// What a proc saw, and what it does on each call.
struct Watcher {
    int32_t handle = -1;
    uint32_t id = 0;
    uint32_t readAtMost = 64;  // bytes taken per call; 0: none
    bool nestLoop = false;     // runs a nested loop before reading
    bool unwatchSelf = false;
    int calls = 0;
    int depth = 0, deepest = 0;
    int nestedServed = 0;
    std::vector<int32_t> reads;  // what each call's read gave
    std::string got;

    static void Proc(void *context, int32_t handle) {
        auto *w = static_cast<Watcher *>(context);
        EXPECT_EQ(handle, w->handle);
        ++w->calls;
        ++w->depth;
        w->deepest = std::max(w->deepest, w->depth);
        if (w->nestLoop) {
            w->nestedServed += kkm_pump(100);
        }
        if (w->unwatchSelf) {
            EXPECT_EQ(kkm_com_unwatch(w->id), 1);
        }
        if (w->readAtMost > 0) {
            char buf[64];
            const int32_t n = kkm_com_read(handle, buf, std::min<uint32_t>(w->readAtMost, 64));
            w->reads.push_back(n);
            if (n > 0) w->got.append(buf, static_cast<size_t>(n));
        }
        --w->depth;
    }
};

// Pumps until pred holds or a generous time has passed.
template <typename Pred>
bool PumpUntil(Pred pred) {
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (!pred()) {
        if (Clock::now() >= deadline) return false;
        kkm_pump(50);
    }
    return true;
}

class PortWatch : public PtyPort {
  protected:
    void SetUp() override {
        PtyPort::SetUp();
        w.handle = kkm_com_open(PortName(), 1024, 1024);
        ASSERT_GE(w.handle, 0);
    }
    void TearDown() override {
        if (w.id != 0) kkm_com_unwatch(w.id);
        if (w.handle >= 0) kkm_com_close(w.handle);
        PtyPort::TearDown();
    }
    void Watch() {
        w.id = kkm_com_watch(w.handle, &Watcher::Proc, &w);
        ASSERT_NE(w.id, 0u);
    }
    Watcher w;
};

TEST_F(PortWatch, BytesThatArriveCallTheProcFromTheLoopUntilTheyAreRead) {
    Watch();
    EXPECT_EQ(kkm_pump(0), 0);  // nothing has arrived
    EXPECT_EQ(w.calls, 0);
    WriteMaster(std::string("\x08\xA5\x00", 3));  // a 0 byte too
    ASSERT_TRUE(PumpUntil([&] { return w.got.size() == 3; }));
    EXPECT_EQ(w.got, std::string("\x08\xA5\x00", 3));
    const int calls = w.calls;
    EXPECT_EQ(kkm_pump(100), 0);  // all read: the loop sleeps again
    EXPECT_EQ(w.calls, calls);
    WriteMaster("xy");
    ASSERT_TRUE(PumpUntil([&] { return w.got.size() == 5; }));
}

TEST_F(PortWatch, ProcIsCalledAgainWhileUnreadBytesRemain) {
    w.readAtMost = 1;
    Watch();
    WriteMaster("abcde");
    ASSERT_TRUE(PumpUntil([&] { return w.got.size() == 5; }));
    EXPECT_EQ(w.got, "abcde");
    EXPECT_EQ(w.calls, 5);
    EXPECT_EQ(w.reads, (std::vector<int32_t>{1, 1, 1, 1, 1}));
}

TEST_F(PortWatch, NestedLoopInsideTheProcNeitherCallsItAgainNorWakesForThePort) {
    w.nestLoop = true;
    Watch();
    WriteMaster("abc");
    const auto start = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return w.calls >= 1; }));
    EXPECT_EQ(w.deepest, 1);
    EXPECT_EQ(w.nestedServed, 0);
    // The nested loop slept its full time-out instead of waking for the unread bytes.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
    EXPECT_EQ(w.got, "abc");
    w.nestLoop = false;
    WriteMaster("d");
    ASSERT_TRUE(PumpUntil([&] { return w.got == "abcd"; }));  // watched again afterwards
}

TEST_F(PortWatch, ForeignLoopWakesOnTheLoopDescriptor) {
    Watch();
    const int fd = kkm_loop_fd();
    ASSERT_GE(fd, 0);
    kkm_pump(0);
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
    WriteMaster("z");
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_GE(kkm_pump(0), 1);
    EXPECT_EQ(w.got, "z");
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST_F(PortWatch, RefusalsAndTheEndOfAWatch) {
    EXPECT_EQ(kkm_com_watch(-1, &Watcher::Proc, &w), 0u);
    EXPECT_EQ(kkm_com_watch(12345, &Watcher::Proc, &w), 0u);
    EXPECT_EQ(kkm_com_watch(w.handle, nullptr, &w), 0u);
    EXPECT_EQ(kkm_com_unwatch(0), 0);
    Watch();
    EXPECT_EQ(kkm_com_watch(w.handle, &Watcher::Proc, &w), 0u);  // one watch a port
    EXPECT_EQ(kkm_com_unwatch(w.id), 1);
    EXPECT_EQ(kkm_com_unwatch(w.id), 0);
    WriteMaster("a");
    EXPECT_EQ(kkm_pump(100), 0);
    EXPECT_EQ(w.calls, 0);
    // A new watch of the same port, ended from inside its proc.
    const uint32_t old = w.id;
    w.unwatchSelf = true;
    Watch();
    EXPECT_GT(w.id, old);  // identifiers are not reused
    ASSERT_TRUE(PumpUntil([&] { return w.calls == 1; }));
    WriteMaster("b");
    EXPECT_EQ(kkm_pump(100), 0);
    EXPECT_EQ(w.calls, 1);
    w.id = 0;
}

TEST_F(PortWatch, HangUpCallsTheProcOnceMoreAndEndsTheWatch) {
    Watch();
    close(master_);
    master_ = -1;
    ASSERT_TRUE(PumpUntil([&] { return w.calls == 1; }));
    ASSERT_EQ(w.reads.size(), 1u);
    EXPECT_LE(w.reads[0], 0);
    EXPECT_EQ(kkm_pump(100), 0);  // no spinning on the hung line
    EXPECT_EQ(w.calls, 1);
    EXPECT_EQ(kkm_com_unwatch(w.id), 0);  // ended by itself
    w.id = 0;
}

TEST_F(PortWatch, ClosingThePortEndsTheWatchAndANewOpenIsNotWatched) {
    Watch();
    ASSERT_EQ(kkm_com_close(w.handle), 1);
    kkm_pump(0);
    EXPECT_EQ(kkm_com_unwatch(w.id), 0);
    // The same port opened again, likely under the same handle.
    w.handle = kkm_com_open(PortName(), 1024, 1024);
    ASSERT_GE(w.handle, 0);
    WriteMaster("q");
    EXPECT_EQ(kkm_pump(100), 0);
    EXPECT_EQ(w.calls, 0);
    w.id = 0;
    Watch();  // and it may be watched anew
    ASSERT_TRUE(PumpUntil([&] { return w.got == "q"; }));
}

// A device that goes while watched, found gone by a read outside the watch: the proc is still
// called once more and the watch ends; once the device is back under its name, the port is
// watched anew and its bytes call the proc.
TEST(PortWatchReopen, DeviceBackUnderItsNameIsWatchedAgain) {
    PluggedPty adapter;
    ASSERT_TRUE(adapter.PlugIn());
    setenv("KKM_COM8", adapter.Name().c_str(), 1);
    Watcher w;
    w.handle = kkm_com_open("COM8", 1024, 1024);
    ASSERT_GE(w.handle, 0);
    w.id = kkm_com_watch(w.handle, &Watcher::Proc, &w);
    ASSERT_NE(w.id, 0u);
    adapter.Unplug();
    char buf[8];
    EXPECT_EQ(kkm_com_read(w.handle, buf, 0), -1);
    ASSERT_TRUE(PumpUntil([&] { return w.calls == 1; }));
    ASSERT_EQ(w.reads.size(), 1u);
    EXPECT_EQ(w.reads[0], -1);
    EXPECT_EQ(kkm_com_unwatch(w.id), 0) << "ended by itself";

    ASSERT_TRUE(adapter.PlugIn());
    bool back = false;
    for (int i = 0; i < 200 && !back; ++i) {
        back = kkm_com_read(w.handle, buf, 0) == 0;
        if (!back) kkm_pump(25);
    }
    ASSERT_TRUE(back) << "not opened again";
    w.id = kkm_com_watch(w.handle, &Watcher::Proc, &w);
    ASSERT_NE(w.id, 0u);
    ASSERT_EQ(write(adapter.Master(), "z", 1), 1);
    EXPECT_TRUE(PumpUntil([&] { return w.got == "z"; }));
    kkm_com_unwatch(w.id);
    EXPECT_EQ(kkm_com_close(w.handle), 1);
    unsetenv("KKM_COM8");
}

}  // namespace
