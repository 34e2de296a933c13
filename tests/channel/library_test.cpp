// libkkmpoll.so as a host loads it: only the seven exports are visible, and the library can be
// loaded, used and unloaded again right after Done, many times over.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "host_loop.h"
#include "kkmpoll.h"
#include "kvantor_sim.h"

namespace {

using namespace std::chrono_literals;

// Loads the driver with dlopen and calls it through the pointers that Load fills in. One test
// looks up symbols and edits the channel list without a port; the other runs whole sessions
// against one simulated register and one host window that outlive each load. Done must come before
// Unload, since the poll thread runs the library's code, and the pointers must not be used after
// Unload, which clears only the handle.
struct Library {
    void *handle = nullptr;
    int32_t (*init)(KkmWindow, int32_t) = nullptr;
    int32_t (*initPort)(int32_t) = nullptr;
    int32_t (*openChannel)(int32_t, int32_t) = nullptr;
    int32_t (*closeChannel)(int32_t) = nullptr;
    int32_t (*done)() = nullptr;
    int32_t (*getType)() = nullptr;
    int32_t (*getChannelCount)() = nullptr;

    bool Load() {
        handle = dlopen(KKMPOLL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return false;
        // Binding stops at the first missing name; the handle stays open then and the later
        // pointers stay null.
        return Bind(init, "Init") && Bind(initPort, "InitPort") &&
               Bind(openChannel, "OpenChannel") && Bind(closeChannel, "CloseChannel") &&
               Bind(done, "Done") && Bind(getType, "GetType") &&
               Bind(getChannelCount, "GetChannelCount");
    }
    void Unload() {
        if (handle != nullptr) dlclose(handle);
        handle = nullptr;
    }

    // F is deduced from the member's own type, and dlsym gives an untyped address, so the declared
    // signature must match the export: the compiler cannot check it.
    template <typename F>
    bool Bind(F &f, const char *name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        return f != nullptr;
    }
};

TEST(Library, OnlyTheSevenExportsAreVisible) {
    Library lib;
    ASSERT_TRUE(lib.Load()) << dlerror();
    // The driver's own functions, the codec it carries and the test hooks stay inside.
    for (const char *hidden :
         {"_ZN7kkmpoll7testing9IdleWaitsEv", "_ZN7kkmpoll13CheckReceivedERKSt5arrayIhLm40EE",
          "_ZN3kkm8ChecksumEPKhm", "_ZN3kkm8Load32BEEPKh"}) {
        EXPECT_EQ(dlsym(lib.handle, hidden), nullptr) << hidden;
    }
    EXPECT_EQ(lib.getType(), 1);
    // The list works without Init or a port: one channel is added, counted and removed again.
    EXPECT_EQ(lib.openChannel(5, 0), 1);
    EXPECT_EQ(lib.getChannelCount(), 1);
    EXPECT_EQ(lib.closeChannel(5), 1);
    EXPECT_EQ(lib.done(), 1);
    lib.Unload();
}

TEST(Library, UnloadedRightAfterDoneAgainAndAgain) {
    kvsim::Options options;
    options.numbers = {100};
    kvsim::Register sim(options);
    std::string error;
    if (!sim.Start(&error)) GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
    ::setenv("KKM_COM6", sim.DevicePath().c_str(), 1);
    channeltest::HostLoop host;

    for (int cycle = 0; cycle < 6; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        Library lib;
        ASSERT_TRUE(lib.Load()) << dlerror();
        // The register's record starts afresh each cycle, while the host's notices add up: cycle 2
        // waits for one Ack but for three notices.
        sim.ClearRecord();
        ASSERT_TRUE(sim.Queue(100, kvsim::Answer::ShortReport(1, static_cast<uint16_t>(cycle))));
        int32_t initResult = 0;
        const KkmWindow w = host.Window();
        host.Call([&] { initResult = lib.init(w, 0x0400); });
        ASSERT_EQ(initResult, 1);
        ASSERT_EQ(lib.openChannel(100, 0), 1);
        ASSERT_EQ(lib.initPort(6), 1);
        ASSERT_TRUE(sim.WaitForFrames(kvsim::Direction::FromPc, 165, 1, 10s));
        ASSERT_TRUE(host.WaitForNotices(static_cast<size_t>(cycle) + 1, 10s));
        EXPECT_EQ(lib.done(), 1);
        lib.Unload();  // the poll thread is gone: nothing runs in the unmapped code
    }
    const auto notices = host.Notices();
    ASSERT_EQ(notices.size(), 6u);
    for (size_t i = 0; i < notices.size(); ++i) {
        EXPECT_EQ(notices[i].code, uint32_t(ChannelShortReport));
        // Each cycle sent its own number as the value, so a lost, doubled or reordered report
        // would show here.
        EXPECT_EQ(notices[i].Short().value, i);
    }
}

}  // namespace
