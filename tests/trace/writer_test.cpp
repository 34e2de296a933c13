// The trace's writer against a sink that the test can hold up, as a slow disk would: lines in
// order, a full buffer losing lines with a count, a file that cannot be opened, a stop that does
// not wait for a stuck disk.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "trace_format.h"
#include "trace_lines.h"
#include "trace_writer.h"

namespace {

using namespace std::chrono_literals;
using kkmtrace::Entry;
using kkmtrace::Event;
using kkmtrace::Sink;
using kkmtrace::Writer;

constexpr auto kWait = 10s;  // generous: nothing here asserts a time

// A sink whose writes wait while its gate is closed.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    int writesBegun = 0;
    std::string text;

    void Set(bool isOpen) {
        std::lock_guard<std::mutex> lock(mutex);
        open = isOpen;
        changed.notify_all();
    }
    bool WaitForWrites(int n) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, kWait, [&] { return writesBegun >= n; });
    }
    std::string Text() {
        std::lock_guard<std::mutex> lock(mutex);
        return text;
    }
};

class GateSink final : public Sink {
  public:
    explicit GateSink(std::shared_ptr<Gate> gate) : gate_(std::move(gate)) {}
    bool Write(const char *data, size_t n) override {
        std::unique_lock<std::mutex> lock(gate_->mutex);
        ++gate_->writesBegun;
        gate_->changed.notify_all();
        gate_->changed.wait(lock, [&] { return gate_->open; });
        gate_->text.append(data, n);
        return true;
    }

  private:
    std::shared_ptr<Gate> gate_;
};

Writer::Opener OpenGate(const std::shared_ptr<Gate> &gate) {
    return [gate] { return std::make_unique<GateSink>(gate); };
}

// A Poll to register n, so that each line says which it was.
Entry PollTo(uint8_t n) {
    Entry e;
    e.event = Event::Written;
    e.port = 2;
    const tracetest::Bytes poll = tracetest::Sealed({8, 1, 0, 0, 0, n, 0, 0});
    e.count = static_cast<uint32_t>(poll.size());
    for (size_t i = 0; i < poll.size(); ++i) e.bytes[i] = poll[i];
    return e;
}

std::string PollLine(uint8_t n) {
    return "T COM2 > Poll " + tracetest::ToHex(tracetest::Sealed({8, 1, 0, 0, 0, n, 0, 0}));
}

// The sink's text as lines, the header kept and the other lines' times masked.
std::vector<std::string> Lines(const std::string &text) {
    std::istringstream in(text);
    const tracetest::TraceFile file = tracetest::ParseTrace(in);
    EXPECT_TRUE(file.badTimes.empty()) << file.badTimes.front();
    std::vector<std::string> lines = {file.header};
    lines.insert(lines.end(), file.lines.begin(), file.lines.end());
    return lines;
}

TEST(TraceWriter, LinesFollowTheHeaderInTheOrderPushed) {
    auto gate = std::make_shared<Gate>();
    Writer writer(OpenGate(gate), "# header", 8);
    std::vector<std::string> expected = {"# header"};
    for (uint8_t round = 0; round < 3; ++round) {
        for (uint8_t i = 0; i < 5; ++i) {
            const uint8_t n = static_cast<uint8_t>(10 * round + i);
            ASSERT_TRUE(writer.Push(PollTo(n)));
            expected.push_back(PollLine(n));
        }
        ASSERT_TRUE(writer.Flush(kWait));
    }
    EXPECT_EQ(Lines(gate->Text()), expected);
    EXPECT_EQ(writer.LostTotal(), 0u);
}

TEST(TraceWriter, FullBufferLosesLinesWithoutWaitingAndCountsThemOnALine) {
    auto gate = std::make_shared<Gate>();
    gate->Set(false);  // the disk holds up the first write, the header
    Writer writer(OpenGate(gate), "# header", 4);
    ASSERT_TRUE(gate->WaitForWrites(1));

    // The driver's side never waits for the disk: all seven pushes return while it is held up.
    auto pushes = std::async(std::launch::async, [&] {
        std::vector<bool> kept;
        for (uint8_t n = 1; n <= 7; ++n) kept.push_back(writer.Push(PollTo(n)));
        return kept;
    });
    ASSERT_EQ(pushes.wait_for(kWait), std::future_status::ready) << "a push waited for the sink";
    EXPECT_EQ(pushes.get(), (std::vector<bool>{true, true, true, true, false, false, false}));
    EXPECT_EQ(writer.LostTotal(), 3u);
    EXPECT_FALSE(writer.Flush(50ms));  // still held up

    gate->Set(true);
    ASSERT_TRUE(writer.Flush(kWait));
    ASSERT_TRUE(writer.Push(PollTo(8)));  // room again
    ASSERT_TRUE(writer.Flush(kWait));

    EXPECT_EQ(Lines(gate->Text()),
              (std::vector<std::string>{
                  "# header", PollLine(1), PollLine(2), PollLine(3), PollLine(4),
                  "T COM2 ! 3 lines lost: the trace file could not keep up", PollLine(8)}));
}

TEST(TraceWriter, FileThatCannotBeOpenedLeavesTheWriterRefusingLines) {
    const std::string path =
        (std::filesystem::temp_directory_path() / "kkm-no-such-folder" / "sub" / "trace.txt")
            .string();
    std::string error;
    EXPECT_EQ(kkmtrace::OpenFileSink(path, &error), nullptr);
    EXPECT_FALSE(error.empty());

    std::promise<void> told;
    std::future<void> toldOnce = told.get_future();
    Writer writer([path] { return kkmtrace::OpenFileSink(path, nullptr); }, "# header", 4,
                  [&](const std::string &writeError) {
                      EXPECT_EQ(writeError, "") << "the opener says why it did not open";
                      told.set_value();
                  });
    EXPECT_EQ(toldOnce.wait_for(kWait), std::future_status::ready) << "the failure was not told";
    EXPECT_TRUE(writer.Failed());
    EXPECT_FALSE(writer.Push(PollTo(1)));
    EXPECT_TRUE(writer.Flush(kWait));  // nothing to wait for
    EXPECT_FALSE(std::filesystem::exists(path));
}

// A full disk: the first write that fails is told once, with its reason, and from then on the
// writer refuses lines, so that no stop waits for a disk that takes nothing.
TEST(TraceWriter, AWriteThatFailsIsToldOnceAndEndsTheTrace) {
    std::promise<std::string> told;
    std::future<std::string> reason = told.get_future();
    int calls = 0;
    Writer writer([] { return kkmtrace::OpenFileSink("/dev/full", nullptr); }, "# header", 4,
                  [&](const std::string &writeError) {
                      if (++calls == 1) told.set_value(writeError);
                  });
    ASSERT_EQ(reason.wait_for(kWait), std::future_status::ready) << "the failure was not told";
    EXPECT_EQ(reason.get(), std::strerror(ENOSPC));
    EXPECT_TRUE(writer.Failed());
    EXPECT_FALSE(writer.Push(PollTo(1)));
    EXPECT_TRUE(writer.Flush(0ms)) << "a failed trace has nothing to wait for";
    EXPECT_TRUE(writer.Stop(kWait));
    EXPECT_EQ(calls, 1);
}

// A sink that does not open (a FIFO that no one reads) holds up one flush for its time-out, and
// after it no flush and no stop: they return while it is still opening. A wait for the hour
// would fail the test by its time-out.
TEST(TraceWriter, ASinkStillOpeningHoldsUpNoFlushAndNoStop) {
    auto gate = std::make_shared<Gate>();
    gate->Set(false);
    std::promise<void> opening;
    {
        Writer writer(
            [gate, &opening]() -> std::unique_ptr<Sink> {
                opening.set_value();
                std::unique_lock<std::mutex> lock(gate->mutex);
                gate->changed.wait(lock, [&] { return gate->open; });
                return std::make_unique<GateSink>(gate);
            },
            "# header", 4);
        opening.get_future().wait();
        EXPECT_TRUE(writer.Push(PollTo(1))) << "held until the sink opens";
        EXPECT_FALSE(writer.Opened());
        EXPECT_FALSE(writer.Flush(20ms));
        EXPECT_FALSE(writer.Flush(std::chrono::hours(1)));
        EXPECT_FALSE(writer.Stop(std::chrono::hours(1)));
        gate->Set(true);  // let it open, so that the writer can be destroyed
    }
    EXPECT_EQ(Lines(gate->Text()), (std::vector<std::string>{"# header", PollLine(1)}));
}

TEST(TraceWriter, FileIsAppendedTo) {
    const std::string path =
        (std::filesystem::temp_directory_path() /
         ("kkm_writer_append_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
          ".txt"))
            .string();
    {
        std::ofstream out(path, std::ios::binary);
        out << "an earlier run\n";
    }
    {
        Writer writer([path] { return kkmtrace::OpenFileSink(path, nullptr); }, "# header", 4);
        ASSERT_TRUE(writer.Push(PollTo(1)));
        ASSERT_TRUE(writer.Flush(kWait));
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(path);
    const std::string got = text.str();
    ASSERT_EQ(got.rfind("an earlier run\n# header\n", 0), 0u) << got;
    EXPECT_NE(got.find(" COM2 > Poll 08 01 00 00 00 01 00 F6\n"), std::string::npos) << got;
}

TEST(TraceWriter, StopDoesNotWaitForAStuckDisk) {
    auto gate = std::make_shared<Gate>();
    gate->Set(false);
    auto writer = std::make_unique<Writer>(OpenGate(gate), "# header", 4);
    ASSERT_TRUE(gate->WaitForWrites(1));
    ASSERT_TRUE(writer->Push(PollTo(1)));

    auto stop = std::async(std::launch::async, [&] { return writer->Stop(100ms); });
    ASSERT_EQ(stop.wait_for(kWait), std::future_status::ready) << "Stop waited for the sink";
    EXPECT_FALSE(stop.get());
    EXPECT_FALSE(writer->Push(PollTo(2)));  // stopped: no more lines

    // The disk comes back: what was held is still written, and the writer can go.
    gate->Set(true);
    writer.reset();
    EXPECT_EQ(Lines(gate->Text()), (std::vector<std::string>{"# header", PollLine(1)}));
}

}  // namespace
