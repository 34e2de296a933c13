// The shared libraries loaded and unloaded at run time with a trace on and their driver still
// running: unloading writes out what the trace holds, and does not hang.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "host_loop.h"
#include "kkmplatform.h"
#include "kkmpoll.h"
#include "kvantor_sim.h"
#include "test_host.h"
#include "trace_lines.h"

namespace {

using namespace std::chrono_literals;
constexpr uint32_t kReg = 70003;

// Threads of this process.
size_t Threads() {
    size_t n = 0;
    // The kernel keeps one directory in /proc/self/task per live thread, so counting entries
    // counts threads, the caller's included; the entry itself is not needed.
    for ([[maybe_unused]] const auto &entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// Relies on ParseTrace having replaced each time by "T": rfind from position 0 matches only at the
// start of a line, so "T COM9 > Poll 08 01" adds 1 and a poll on another port adds 0. Lines with a
// bad time are not in trace.lines and do not count.
size_t PollLines(const tracetest::TraceFile &trace) {
    size_t n = 0;
    for (const std::string &line : trace.lines) n += line.rfind("T COM9 > Poll ", 0) == 0 ? 1 : 0;
    return n;
}

// Gives each test a simulated register on its own pseudo-terminal, named in KKM_COM9, and a trace
// path of its own in KKM_TRACE. Both variables are set before the test body loads the library, and
// the trace is read back only after dlclose.
class UnloadTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        kvsim::Options options;
        options.numbers = {kReg};
        reg = std::make_unique<kvsim::Register>(options);
        std::string error;
        // The skip returns from SetUp here, so path stays empty and the test body does not run,
        // but TearDown still does.
        if (!reg->Start(&error)) GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
        ::setenv("KKM_COM9", reg->DevicePath().c_str(), 1);
        // The test name and clock ticks keep tests and repeated runs from sharing a file, whose
        // older polls would be counted too.
        path = (std::filesystem::temp_directory_path() /
                ("kkm_unload_trace_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                 "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
                   .string();
        ::setenv("KKM_TRACE", path.c_str(), 1);
    }
    void TearDown() override {
        if (reg) reg->Stop();
        ::unsetenv("KKM_COM9");
        ::unsetenv("KKM_TRACE");
        if (!path.empty()) std::filesystem::remove(path);
    }
    // Every poll the register saw before the unload began is in the trace.
    void ExpectPollsTraced(const char *module, size_t pollsBeforeUnload) {
        const tracetest::TraceFile trace = tracetest::ReadTrace(path);
        // A trace that was never written reads back with an empty header and fails here.
        EXPECT_EQ(trace.header.rfind(std::string("# ") + module + " trace, ", 0), 0u)
            << trace.header;
        // The message is evaluated only on failure, so front() is not called on an empty vector.
        EXPECT_TRUE(trace.badTimes.empty()) << trace.badTimes.front();
        // At least, not equal: the link goes on polling between the count and the unload.
        EXPECT_GE(PollLines(trace), pollsBeforeUnload);
    }
    std::unique_ptr<kvsim::Register> reg;
    std::string path;
};

TEST_F(UnloadTrace, LinkLibraryWritesItsTraceOutWhenUnloadedWhileTheLinkRuns) {
    enginetest::TestHost host;
    // The baseline is taken once the register and host exist and before the library loads, so any
    // surplus after dlclose comes from the library.
    const size_t threads = Threads();
    void *lib = dlopen(KKMLINK_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto start = reinterpret_cast<int16_t (*)(int16_t, KkmWindow)>(dlsym(lib, "STARTKVANTOR"));
    auto add = reinterpret_cast<int16_t (*)(uint32_t)>(dlsym(lib, "ADDMACHINENUMBER"));
    ASSERT_NE(start, nullptr);
    ASSERT_NE(add, nullptr);
    ASSERT_EQ(start(9, host.window), 1);
    ASSERT_EQ(add(kReg), 1);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Waits by pumping on this thread; if the deadline passes first, the check of polls below
    // fails.
    while (reg->CountFrames(kvsim::Direction::FromPc, 1) < 5 &&
           std::chrono::steady_clock::now() < deadline) {
        kkm_pump(20);
    }
    const size_t polls = reg->CountFrames(kvsim::Direction::FromPc, 1);
    ASSERT_GE(polls, 5u);
    ASSERT_EQ(dlclose(lib), 0);  // no WEP: the unload stops the link and the trace
    ExpectPollsTraced("kkmlink", polls);
    EXPECT_EQ(Threads(), threads) << "the trace's writer outlived the library";
}

TEST_F(UnloadTrace, ChannelLibraryWritesItsTraceOutWhenUnloadedWithoutDone) {
    channeltest::HostLoop host;
    const size_t threads = Threads();
    void *lib = dlopen(KKMPOLL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto init = reinterpret_cast<int32_t (*)(KkmWindow, int32_t)>(dlsym(lib, "Init"));
    auto initPort = reinterpret_cast<int32_t (*)(int32_t)>(dlsym(lib, "InitPort"));
    auto open = reinterpret_cast<int32_t (*)(int32_t, int32_t)>(dlsym(lib, "OpenChannel"));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(initPort, nullptr);
    ASSERT_NE(open, nullptr);
    // Stays 0, and fails the check, if the call does not run.
    int32_t r = 0;
    const KkmWindow w = host.Window();
    host.Call([&] { r = init(w, 0x0401); });
    ASSERT_EQ(r, 1);
    ASSERT_EQ(open(static_cast<int32_t>(kReg), 0), 1);
    ASSERT_EQ(initPort(9), 1);
    ASSERT_TRUE(reg->WaitForFrames(kvsim::Direction::FromPc, 1, 5, 20s));
    // Counted afresh, since more than the five awaited may have arrived.
    const size_t polls = reg->CountFrames(kvsim::Direction::FromPc, 1);
    ASSERT_EQ(dlclose(lib), 0);  // no Done: the unload stops the poll thread and the trace
    ExpectPollsTraced("kkmpoll", polls);
    EXPECT_EQ(Threads(), threads) << "a thread of the library outlived it";
}

}  // namespace
