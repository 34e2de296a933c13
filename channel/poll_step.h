// One exchange of the poll thread with one register, behind a seam: the line (write, read, the
// pauses of its pace) and the host (notifications) are interfaces, so that a test can drive the
// step exchange by exchange against a fake line without a thread or a clock.
// Not installed; the tests link the static build of the driver.
#pragma once

#include <chrono>
#include <cstdint>

#include "kkmpoll.h"

namespace kkmpoll {

// The pace of the line around each exchange.
inline constexpr std::chrono::milliseconds kAfterWrite{50};
inline constexpr std::chrono::milliseconds kBeforeRead{10};
inline constexpr std::chrono::milliseconds kAfterRead{10};
inline constexpr std::chrono::milliseconds kAfterFailedRead{50};
inline constexpr uint32_t kReadTotalMs = 5;  // a read ends when its buffer is full or after 5 ms

// What a poll step needs of the serial line. The driver's own goes to kkm_com_* and sleeps.
class PollLine {
  public:
    virtual ~PollLine() = default;
    // The result is not examined: a lost frame is a silent register to the other side.
    virtual void Write(const uint8_t *bytes, uint32_t n) = 0;
    // What arrives until n bytes are in or ms have passed since the call began: a count or -1
    // (kkm_com_read_timeout).
    virtual int32_t Read(uint8_t *buffer, uint32_t n, uint32_t ms) = 0;
    virtual void Pause(std::chrono::milliseconds d) = 0;
};

// What a poll step needs of the host side.
class PollHost {
  public:
    virtual ~PollHost() = default;
    // Sends a ChannelNotify and waits for the host's result; false when it was not delivered.
    virtual bool Notify(int32_t code, const void *block, int32_t *result) = 0;
    // The host has stopped the driver from inside a notification: the thread ends at once.
    virtual bool Abandoned() = 0;
};

// The blocks handed to the host; the poll thread's alone.
struct PollBlocks {
    ItemBlock item{};
    SectionBlock section{};
    ShortBlock shortBlock{};
};

enum class StepEnd {
    Next,  // go on with the next channel
    Stop,  // the thread is to end at once (the host stopped the driver inside a notification)
};

// Polls `machine` and serves what it sends back: a lookup answered from the host's block, a
// report acknowledged and then passed on, anything else left unanswered. `portNumber` names the
// line in the trace. With a `journal` (the setting REPORTS) a report is appended to it and
// flushed before its Ack; one that cannot be kept gets neither Ack nor notification, so the
// register sends it again.
StepEnd ServeChannel(PollLine &line, PollHost &host, PollBlocks &blocks, uint32_t machine,
                     int32_t portNumber, const char *journal = nullptr);

}  // namespace kkmpoll
