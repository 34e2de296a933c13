// The trace's writer: a bounded buffer that the drivers' threads hand lines to, emptied into the
// file by a thread of its own, so that a slow disk never holds up the link's tick or the poll
// thread. When the buffer is full a line is not kept but counted; the count goes to the file as a
// line of its own once the writer has caught up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "trace_format.h"

namespace kkmtrace {

// Where the lines go.
class Sink {
  public:
    virtual ~Sink() = default;
    // Writes n bytes of whole lines. False when they could not all be written.
    virtual bool Write(const char *data, size_t n) = 0;
    // Why the last Write failed, in a few words.
    virtual std::string WriteError() const { return "write failed"; }
};

// A file opened for appending, each Write going to it at once. nullptr when it cannot be opened,
// with the reason in *error.
std::unique_ptr<Sink> OpenFileSink(const std::string &path, std::string *error);

constexpr size_t kDefaultCapacity = 256;  // lines held while the writer is busy

class Writer {
  public:
    // Opens the sink (on the writer's thread, so that a slow open holds up no driver either),
    // writes `header` as the first line, then the lines pushed. When open gives nullptr, or a
    // write fails (a full disk), the writer fails: onFailed is called once on its thread, with
    // why the write failed ("" when the sink did not open: the opener says why), and every push
    // is refused from then on.
    using Opener = std::function<std::unique_ptr<Sink>()>;
    using FailureHandler = std::function<void(const std::string &writeError)>;
    Writer(Opener open, std::string header, size_t capacity = kDefaultCapacity,
           FailureHandler onFailed = {});
    // Stops and waits for the thread to end, however long it takes (also after a Stop that
    // gave false).
    ~Writer();
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // Hands a line over without waiting for the sink. False when it was not kept: the buffer is
    // full (the line is counted as lost), the writer has stopped or has failed.
    bool Push(const Entry &entry);

    // Waits at most `timeout` until every line pushed before the call is in the sink. False on
    // time-out; true at once when the writer has failed (there is nothing to wait for). Once a
    // flush has timed out with the sink still opening (a FIFO that no one reads opens only when
    // someone does), later flushes return false at once until it opens.
    bool Flush(std::chrono::milliseconds timeout);

    // Refuses further lines, lets the thread write what it holds and waits at most `timeout`
    // for it to end; not at all when a flush found the sink stuck opening. False when it had
    // not ended: it is left to finish on its own.
    bool Stop(std::chrono::milliseconds timeout);

    bool Failed() const;
    bool Opened() const;         // the sink is open (and has not failed)
    uint64_t LostTotal() const;  // lines not kept for want of room, since the start

  private:
    void Run();
    bool WriteBatch(Sink &sink, std::string &chunk);
    // Refuses every line from now on, tells onFailed_, and waits for the stop.
    void FailAndWait(const std::string &writeError);

    Opener open_;
    std::string header_;
    size_t capacity_;
    FailureHandler onFailed_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;     // lines, or a stop, for the thread
    std::condition_variable written_;  // a batch is in the sink, or the thread has ended
    std::vector<Entry> pending_;       // filled by Push, never beyond capacity_
    std::vector<Entry> batch_;         // the thread's, swapped with pending_
    uint64_t pushed_ = 0;              // lines kept so far
    uint64_t done_ = 0;                // of those, lines in the sink
    uint64_t lost_ = 0;                // lost since the last batch
    int64_t lostMillis_ = 0;           // the first of them
    int16_t lostPort_ = 0;
    uint64_t lostTotal_ = 0;
    bool stopping_ = false;
    bool failed_ = false;
    bool opened_ = false;
    bool stuckOpening_ = false;  // a flush timed out before the sink opened
    bool finished_ = false;
    std::thread thread_;
};

}  // namespace kkmtrace
