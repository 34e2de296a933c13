// libkkmlink.so loaded and unloaded at run time: only its nine exports are visible, and
// unloading it stops the link it runs.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "kkmplatform.h"
#include "kvantor_sim.h"
#include "test_host.h"

namespace enginetest {
namespace {

constexpr uint32_t kReg = 70002;

TEST(Unload, OnlyTheNineExportsAreVisibleAndUnloadingStopsTheLink) {
    kvsim::Options options;
    options.numbers = {kReg};
    kvsim::Register reg(options);
    std::string error;
    if (!reg.Start(&error)) {
        GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
    }
    setenv("KKM_COM9", reg.DevicePath().c_str(), 1);
    TestHost host;

    void *lib = dlopen(KKMLINK_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const char *name :
         {"WEP", "TESTCOM", "STARTKVANTOR", "ADDMACHINENUMBER", "DELETEMACHINENUMBER",
          "SENDBASEMODE", "RECEIVEBASEMODE", "SENDOPENCASE", "TIMERPROC"}) {
        EXPECT_NE(dlsym(lib, name), nullptr) << name;
    }
    // The engine and the codec stay inside.
    EXPECT_EQ(dlsym(lib, "_ZN7kkmlink3LibEv"), nullptr);
    EXPECT_EQ(dlsym(lib, "_ZN3kkm10CheckFrameEPKhm"), nullptr);

    auto start = reinterpret_cast<int16_t (*)(int16_t, KkmWindow)>(dlsym(lib, "STARTKVANTOR"));
    auto add = reinterpret_cast<int16_t (*)(uint32_t)>(dlsym(lib, "ADDMACHINENUMBER"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(start(9, host.window), 1);
    ASSERT_EQ(add(kReg), 1);

    // The timer runs: polls reach the register.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (reg.CountFrames(kvsim::Direction::FromPc, 1) < 3 &&
           std::chrono::steady_clock::now() < deadline) {
        kkm_pump(20);
    }
    ASSERT_GE(reg.CountFrames(kvsim::Direction::FromPc, 1), 3u);

    ASSERT_EQ(dlclose(lib), 0);
    // The port is free again and the timer is gone: the loop runs on without the library.
    const int32_t handle = kkm_com_open("COM9", 1024, 1024);
    EXPECT_GE(handle, 0);
    kkm_com_close(handle);
    const size_t polls = reg.CountFrames(kvsim::Direction::FromPc, 1);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
    while (std::chrono::steady_clock::now() < until) {
        kkm_pump(10);
    }
    EXPECT_EQ(reg.CountFrames(kvsim::Direction::FromPc, 1), polls);
    reg.Stop();
    unsetenv("KKM_COM9");
}

}  // namespace
}  // namespace enginetest
