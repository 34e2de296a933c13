// The trace's writer thread and its bounded buffer.
#include "trace_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace kkmtrace {
namespace {

// Lines are gathered into writes of about this size.
constexpr size_t kChunk = 64 * 1024;

// Owns the stdio handle from construction on. Copying is deleted because two sinks holding one
// handle would both close it.
class FileSink final : public Sink {
  public:
    explicit FileSink(std::FILE *file) : file_(file) {}
    ~FileSink() override { std::fclose(file_); }
    FileSink(const FileSink &) = delete;
    FileSink &operator=(const FileSink &) = delete;

    bool Write(const char *data, size_t n) override {
        // Unbuffered: one write of whole lines, so that a process tracing from two libraries
        // into one file appends whole lines.
        errno = 0;
        if (std::fwrite(data, 1, n, file_) == n) return true;
        // errno is zeroed before the write because fwrite need not set it; a leftover value would
        // otherwise be reported as the cause.
        error_ = errno != 0 ? std::strerror(errno) : "write failed";
        return false;
    }
    std::string WriteError() const override { return error_; }

  private:
    std::FILE *file_;
    std::string error_;
};

}  // namespace

std::unique_ptr<Sink> OpenFileSink(const std::string &path, std::string *error) {
    std::FILE *file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) {
        if (error != nullptr) {
            *error = std::strerror(errno);
        }
        return nullptr;
    }
    // Has to come before the first write: setvbuf is only valid on a stream that has not been used
    // yet.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return std::make_unique<FileSink>(file);
}

Writer::Writer(Opener open, std::string header, size_t capacity, FailureHandler onFailed)
    : open_(std::move(open)),
      header_(std::move(header)),
      capacity_(capacity > 0 ? capacity : 1),
      onFailed_(std::move(onFailed)) {
    // Both vectors get the full capacity because Run swaps them, and either one may be the one
    // Push fills next.
    pending_.reserve(capacity_);
    batch_.reserve(capacity_);
    thread_ = std::thread([this] { Run(); });
}

Writer::~Writer() {
    // Also after a Stop that timed out: the detached thread is waited for here.
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    // No time limit here: until finished_ is set the thread still uses the mutex, the buffers and
    // the sink opener of this object.
    written_.wait(lock, [&] { return finished_; });
    lock.unlock();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool Writer::Push(const Entry &entry) {
    bool wasEmpty = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || failed_) {
            return false;
        }
        if (pending_.size() >= capacity_) {
            // Only the first line of a gap leaves its time and port. With capacity 256 and 256
            // lines pending, the next push sets them and makes lost_ 1; the one after only makes
            // it 2.
            if (lost_ == 0) {
                lostMillis_ = entry.millis;
                lostPort_ = entry.port;
            }
            ++lost_;
            ++lostTotal_;
            return false;
        }
        wasEmpty = pending_.empty();
        pending_.push_back(entry);  // within the reserved capacity: no allocation
        ++pushed_;
    }
    // Only the step from empty to non-empty needs a wake-up: with lines already pending, the
    // thread has been notified or will see them when it next tests its condition.
    if (wasEmpty) {
        wake_.notify_one();
    }
    return true;
}

bool Writer::Flush(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (stuckOpening_ && !opened_ && !failed_) return false;
    // Fixes the goal at the time of the call, so later pushes cannot prolong the wait. With
    // pushed_ at 10 and done_ at 7, it waits for three more lines.
    const uint64_t target = pushed_;
    const bool done = written_.wait_for(lock, timeout, [&] {
        return failed_ || finished_ || done_ >= target;
    }) && (failed_ || done_ >= target);
    if (!done && !opened_ && !failed_) stuckOpening_ = true;
    return done;
}

bool Writer::Stop(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    const bool stuck = stuckOpening_ && !opened_ && !failed_;
    const bool ended = !stuck && written_.wait_for(lock, timeout, [&] { return finished_; });
    lock.unlock();
    // An earlier Stop has already joined or detached the thread, and doing either twice would
    // throw.
    if (!thread_.joinable()) {
        return ended;
    }
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
    return ended;
}

bool Writer::Failed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
}

bool Writer::Opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_ && !failed_;
}

uint64_t Writer::LostTotal() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lostTotal_;
}

// Formats on the writer's thread, sparing the pushing one. Whole chunks go out here; a remainder
// below kChunk stays in `chunk` for the caller to write.
bool Writer::WriteBatch(Sink &sink, std::string &chunk) {
    for (const Entry &e : batch_) {
        chunk += FormatEntry(e, ToClockTime(e.millis));
        chunk += '\n';
        if (chunk.size() >= kChunk) {
            if (!sink.Write(chunk.data(), chunk.size())) return false;
            chunk.clear();
        }
    }
    return true;
}

void Writer::FailAndWait(const std::string &writeError) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        pending_.clear();
    }
    written_.notify_all();
    // Called without the lock, since a handler that asks Failed() or pushes a line would otherwise
    // deadlock on the mutex.
    if (onFailed_) {
        onFailed_(writeError);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return stopping_; });
    finished_ = true;
    written_.notify_all();
}

void Writer::Run() {
    std::unique_ptr<Sink> sink = open_();
    if (!sink) {
        FailAndWait(std::string());
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_ = true;
    }

    std::string chunk;
    chunk.reserve(kChunk + 4096);
    chunk = header_ + '\n';
    if (!sink->Write(chunk.data(), chunk.size())) {
        FailAndWait(sink->WriteError());
        return;
    }
    chunk.clear();

    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !pending_.empty() || lost_ > 0; });
        // A stop alone does not end the loop: lines still pending are written first, and the next
        // pass leaves.
        if (pending_.empty() && lost_ == 0) {
            break;  // stopping, and everything is written
        }
        // batch_ was cleared after the last pass, so Push gets an empty vector that keeps its
        // reserved room.
        std::swap(pending_, batch_);
        const uint64_t lost = lost_;
        const int64_t lostMillis = lostMillis_;
        const int16_t lostPort = lostPort_;
        lost_ = 0;
        const uint64_t target = done_ + batch_.size();
        lock.unlock();

        // Every line lost came after the lines in this batch and before any pushed later.
        bool written = WriteBatch(*sink, chunk);
        if (lost > 0) {
            chunk += FormatLost(lost, lostPort, ToClockTime(lostMillis));
            chunk += '\n';
        }
        if (written && !chunk.empty()) written = sink->Write(chunk.data(), chunk.size());
        chunk.clear();
        batch_.clear();
        if (!written) {
            // A full disk: said once, and nothing more is traced, so a stop never waits on it.
            FailAndWait(sink->WriteError());
            return;
        }

        lock.lock();
        // Moved on only after the sink took the batch, which is what Flush relies on. From 300, a
        // batch of 40 gives 340.
        done_ = target;
        written_.notify_all();
    }
    lock.unlock();
    sink.reset();  // closing may be slow too: not under the lock that Push takes
    lock.lock();
    // Set after the sink is closed, so a Stop that gives true here means the file is closed too.
    finished_ = true;
    written_.notify_all();
}

}  // namespace kkmtrace
