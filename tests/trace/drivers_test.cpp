// The trace of both drivers in real time against kvantor-sim over a pseudo-terminal: line by line
// (times masked) what the register recorded on its side of the line, and a trace file that cannot
// be opened leaving the driver's exchange as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_loop.h"
#include "kkmlink.h"
#include "kkmplatform.h"
#include "kkmpoll.h"
#include "kvantor_sim.h"
#include "realtime_support.h"
#include "test_host.h"
#include "trace_lines.h"
#include "trace_testing.h"

namespace {

using namespace std::chrono_literals;
using kvsim::Answer;
using kvsim::Direction;
using kvsim::FrameRecord;
using tracetest::Bytes;

constexpr int kPort = 9;
constexpr uint32_t kReg = 12345;
constexpr uint32_t kMessage = 0x0401;

// An Ack from kReg with its checksum one off: the receivers drop it.
const Bytes kSpoiltAck = tracetest::FromHex("08 A5 00 00 30 39 00 EB");
const char kSpoiltReason[] = "checksum: the bytes sum to 01, not 00";

bool Eventually(const std::function<bool()> &condition, std::chrono::seconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The lines the trace should hold for what the register recorded, in the register's order: a
// frame from the PC was written, a frame to the PC was read, the spoilt one was dropped.
std::vector<std::string> ExpectedLines(const std::vector<FrameRecord> &record) {
    std::vector<std::string> out;
    const std::string port = "T COM" + std::to_string(kPort);
    for (const FrameRecord &f : record) {
        const std::string hex = tracetest::ToHex(f.bytes);
        if (f.direction == Direction::FromPc) {
            out.push_back(port + " > " + kvsim::CommandName(f.command) + " " + hex);
        } else if (f.checksumOk) {
            out.push_back(port + " < " + kvsim::CommandName(f.command) + " " + hex);
        } else {
            EXPECT_EQ(f.bytes, kSpoiltAck);
            out.push_back(port + " < dropped " + hex + " -- " + kSpoiltReason);
        }
    }
    return out;
}

size_t Written(const tracetest::TraceFile &trace) {
    size_t n = 0;
    for (const std::string &line : trace.lines) {
        n += line.find(" > ") != std::string::npos ? 1 : 0;
    }
    return n;
}

size_t CountFromPc(const kvsim::Register &reg) {
    size_t n = 0;
    for (const FrameRecord &f : reg.Frames()) n += f.direction == Direction::FromPc ? 1 : 0;
    return n;
}

std::string Dump(const tracetest::TraceFile &trace, const std::vector<FrameRecord> &record) {
    std::string out = "trace:\n" + trace.header + "\n";
    for (const std::string &line : trace.lines) out += line + "\n";
    out += "register:\n";
    for (const std::string &line : ExpectedLines(record)) out += line + "\n";
    return out;
}

// The register on a pty as COM9, and the trace going to a file of the test's own.
class TraceFixture : public ::testing::Test {
  protected:
    void StartRegister(std::vector<uint32_t> numbers) {
        kvsim::Options options;
        options.numbers = std::move(numbers);
        reg = std::make_unique<kvsim::Register>(options);
        std::string error;
        if (!reg->Start(&error)) GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
        ::setenv(("KKM_COM" + std::to_string(kPort)).c_str(), reg->DevicePath().c_str(), 1);
    }

    void TraceTo(const std::string &path) {
        tracePath = path;
        std::filesystem::remove(tracePath);
        ::setenv("KKM_TRACE", tracePath.c_str(), 1);
        kkmtrace::testing::Restart();  // the next driver start reads the setting
    }

    std::string OwnTraceFile() const {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        return (std::filesystem::temp_directory_path() /
                ("kkm_trace_" + std::string(info->name()) + "_" +
                 std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                 std::to_string(static_cast<long>(
                     std::chrono::steady_clock::now().time_since_epoch().count()))))
            .string();
    }

    // After the driver has stopped: the trace and the register's record agree line by line. The
    // driver's stop discards its transmit queue, so the last Poll it wrote may never have reached
    // the register: one written Poll at the end may be the trace's alone.
    void ExpectTraceMatchesRecord(const char *module) {
        tracetest::TraceFile trace = tracetest::ReadTrace(tracePath);
        Eventually([&] { return CountFromPc(*reg) >= Written(trace); }, 3s);
        const std::vector<FrameRecord> record = reg->Frames();
        EXPECT_TRUE(trace.badTimes.empty()) << trace.badTimes.front();
        EXPECT_EQ(trace.header.rfind(std::string("# ") + module + " trace, ", 0), 0u)
            << trace.header;
        const std::vector<std::string> expected = ExpectedLines(record);
        ASSERT_GE(trace.lines.size(), expected.size()) << Dump(trace, record);
        ASSERT_LE(trace.lines.size(), expected.size() + 1) << Dump(trace, record);
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(trace.lines[i], expected[i]) << "line " << i + 2;
        }
        if (trace.lines.size() > expected.size()) {
            EXPECT_EQ(trace.lines.back().rfind("T COM" + std::to_string(kPort) + " > Poll ", 0), 0u)
                << trace.lines.back();
        }
        EXPECT_EQ(kkmtrace::testing::LostTotal(), 0u);
    }

    void TearDown() override {
        if (reg) reg->Stop();
        ::unsetenv(("KKM_COM" + std::to_string(kPort)).c_str());
        ::unsetenv("KKM_TRACE");
        kkmtrace::testing::Restart();
        if (!tracePath.empty()) std::filesystem::remove(tracePath);
    }

    std::unique_ptr<kvsim::Register> reg;
    std::string tracePath;
};

// ---- kkmlink, its tick on this thread's loop -------------------------------------------------

class LinkTrace : public TraceFixture {
  protected:
    void SetUp() override {
        StartRegister({kReg});
        if (IsSkipped()) return;
    }
    void StartLink() {
        ASSERT_EQ(STARTKVANTOR(static_cast<int16_t>(kPort), host.window), 1);
        ASSERT_EQ(ADDMACHINENUMBER(kReg), 1);
        enginetest::LeaveNoTransferRunning(host);
    }
    // Queries, a spoilt answer and a base received: every kind of line the link writes.
    void Exchange() {
        ASSERT_TRUE(reg->Queue(kReg, Answer::GoodsQuery(7)));
        ASSERT_TRUE(reg->Queue(kReg, Answer::Raw(kSpoiltAck)));
        ASSERT_TRUE(reg->Queue(kReg, Answer::NameQuery(1)));
        ASSERT_TRUE(enginetest::PumpUntil(
            [&] { return reg->CountFrames(Direction::FromPc, 3) >= 1; }, 20s));
        reg->SetBase(kReg, kvsim::SampleBase());
        RECEIVEBASEMODE();
        ASSERT_TRUE(enginetest::PumpUntil([&] { return enginetest::EndedIdle(host); }, 30s));
        EXPECT_EQ(enginetest::Count(host, NotifyReceiveRestart), 0u);
    }
    void TearDown() override {
        WEP(0);
        TraceFixture::TearDown();
    }
    enginetest::TestHost host;
};

TEST_F(LinkTrace, EveryFrameOnTheLineIsALine) {
    TraceTo(OwnTraceFile());
    ASSERT_NO_FATAL_FAILURE(StartLink());
    ASSERT_NO_FATAL_FAILURE(Exchange());
    WEP(0);  // stopping the link writes the trace out

    ExpectTraceMatchesRecord("kkmlink");
    // The exchange is all there: the query and its reply, the base and the Ack that ended it.
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, 2), 1u);
    EXPECT_EQ(reg->CountFrames(Direction::ToPc, 105), 8u);
}

TEST_F(LinkTrace, TraceFileThatCannotBeOpenedLeavesTheLinkWorkingAndIsToldToTheHost) {
    TraceTo((std::filesystem::temp_directory_path() / "kkm-no-such-folder" / "trace").string());
    ::testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(StartLink());
    ASSERT_NO_FATAL_FAILURE(Exchange());
    WEP(0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a library writes no stderr";
    EXPECT_FALSE(std::filesystem::exists(tracePath));
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, 2), 1u);  // GoodsReply
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, 3), 1u);  // NameReply
    EXPECT_EQ(enginetest::Count(host, NotifyBaseItem), 8u);
    const auto told = host.Of(NotifyLineDetail);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].lineState, uint32_t(KKM_LINE_TRACE_FAILED));
}

// ---- kkmpoll, its poll thread and a host on a thread of its own --------------------------------

class PollTrace : public TraceFixture {
  protected:
    void SetUp() override {
        Done();
        StartRegister({kReg});
        if (IsSkipped()) return;
        host = std::make_unique<channeltest::HostLoop>();
        host->SetHandler([](uint32_t code, void *block) -> int32_t {
            if (code != ChannelLookup) return 1;
            auto *item = static_cast<ItemBlock *>(block);
            item->barcode = 4607001234567.0;
            item->price = 12.5;
            item->quantity = 3;
            item->section = 2;
            return 0;
        });
        int32_t r = -1;
        const KkmWindow w = host->Window();
        host->Call([&] { r = Init(w, static_cast<int32_t>(kMessage)); });
        ASSERT_EQ(r, 1);
    }
    void Exchange() {
        ASSERT_TRUE(reg->Queue(kReg, Answer::GoodsQuery(7)));
        ASSERT_TRUE(reg->Queue(kReg, Answer::Raw(kSpoiltAck)));
        ASSERT_TRUE(reg->Queue(kReg, Answer::ShortReport(5, 258)));
        ASSERT_EQ(OpenChannel(static_cast<int32_t>(kReg), 0), 1);
        ASSERT_EQ(InitPort(kPort), 1);
        ASSERT_TRUE(reg->WaitForFrames(Direction::FromPc, 165, 1, 20s));
        ASSERT_TRUE(Eventually([&] { return !host->NoticesOf(ChannelShortReport).empty(); }));
    }
    void TearDown() override {
        Done();
        host.reset();
        TraceFixture::TearDown();
    }
    std::unique_ptr<channeltest::HostLoop> host;
};

TEST_F(PollTrace, EveryFrameOnTheLineIsALine) {
    TraceTo(OwnTraceFile());
    ASSERT_NO_FATAL_FAILURE(Exchange());
    ASSERT_EQ(Done(), 1);  // stopping the driver writes the trace out

    ExpectTraceMatchesRecord("kkmpoll");
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, 2), 1u);  // GoodsReply
}

TEST_F(PollTrace, TraceFileThatCannotBeOpenedLeavesTheDriverWorkingAndIsToldToTheHost) {
    TraceTo((std::filesystem::temp_directory_path() / "kkm-no-such-folder" / "trace").string());
    ::testing::internal::CaptureStderr();
    ASSERT_NO_FATAL_FAILURE(Exchange());
    ASSERT_TRUE(Eventually([&] { return !host->NoticesOf(ChannelLineDetail).empty(); }));
    ASSERT_EQ(Done(), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "a library writes no stderr";
    EXPECT_FALSE(std::filesystem::exists(tracePath));
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, 2), 1u);
    EXPECT_EQ(host->NoticesOf(ChannelLookup).size(), 1u);
    const auto told = host->NoticesOf(ChannelLineDetail);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].Line().state, KKM_LINE_TRACE_FAILED);
}

}  // namespace
