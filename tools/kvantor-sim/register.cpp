// The register's thread: one poll loop over the device and a wake-up pipe. The line opening
// (line.cpp) and the frames built from the base (answer.cpp) are its parts.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "kvantor_sim.h"
#include "register_parts.h"
#include "wire.h"

namespace kvsim {

namespace {

// What the register's thread reports to the callbacks, in line order.
struct Event {
    bool garbage = false;
    FrameRecord frame;
    std::vector<uint8_t> bytes;  // the skipped bytes when garbage
};

// How the input is cut: an incomplete frame at the front waits for its rest, or (when nothing
// more has come for a while) is skipped a byte at a time like any other garbage.
enum class Cut { KeepPartial, SkipPartial };

// The register's side of the line as Vanish() and Reappear() move it: open, to be closed by the
// thread, closed by it.
enum class LineState { Open, Closing, Closed };

// An incomplete frame that has had no more bytes for this long is taken for garbage.
constexpr auto kStaleAfter = std::chrono::milliseconds(20);

// A byte the PC wrote, on its way to the register: when it was read from the device, and when a
// line at 19200 baud would have carried its last bit across (the same moment when unpaced).
struct Arriving {
    uint8_t byte;
    Clock::time_point read;
    Clock::time_point due;
};

struct OutChunk {
    std::vector<uint8_t> bytes;
    size_t sent = 0;
    FrameRecord record;
    Clock::time_point notBefore{};  // no byte goes out before this
    size_t pauseAt = 0;             // after this many bytes sent, a pause of pauseFor (0: none)
    Clock::duration pauseFor{};
};

}  // namespace

// ---- State -----------------------------------------------------------------------------------

struct Register::State {
    Options options;

    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::map<uint32_t, std::deque<Answer>> queues;
    std::map<uint32_t, Answer> unacked;  // the report each number repeats until its Ack
    std::map<uint32_t, size_t> acknowledged;
    std::map<uint32_t, size_t> scheduled;  // scheduled reports raised so far
    Clock::time_point started;
    std::map<uint32_t, Base> bases;
    Faults faults;
    bool pace = false;
    bool paceFromPc = false;
    StreamItems stream = StreamItems::Set;
    std::vector<FrameRecord> record;
    size_t garbage = 0;
    std::string slavePath;
    bool running = false;
    bool stopRequested = false;
    LineState line = LineState::Open;
    int adoptFd = -1;  // a device opened by Reappear(), handed to the thread
    bool faultsChanged = false;

    std::thread thread;
    int wakeRead = -1;
    int wakeWrite = -1;

    // Thread-only state.
    int fd = -1;
    std::deque<Arriving> arriving;          // read from the device, not yet across the line
    Clock::time_point inboundFree;          // paced: when the PC's direction of the line is free
    std::vector<uint8_t> in;                // across the line, waiting to be cut into frames
    std::vector<Clock::time_point> inRead;  // when each byte of `in` was read from the device
    Clock::time_point lastInput;
    std::deque<OutChunk> out;
    Clock::time_point nextByte;
    Clock::time_point hungUntil;
    Clock::time_point nextNoise = Clock::time_point::max();
    std::mt19937 rng;

    // Wakes the thread to look at what changed. Called under mu: Stop closes the pipe under it,
    // so a caller on another thread never writes to a closed (or reused) descriptor.
    void Wake() const {
        if (wakeWrite < 0) return;
        const char c = 1;
        // Non-blocking: a full pipe already wakes the thread.
        [[maybe_unused]] ssize_t r = write(wakeWrite, &c, 1);
    }

    bool Ours(uint32_t machine, uint32_t *number) const {
        for (uint32_t n : options.numbers)
            if (n == machine) {
                *number = n;
                return true;
            }
        if (options.answerAnyNumber && !options.numbers.empty()) {
            *number = options.numbers.front();
            return true;
        }
        return false;
    }

    // The thread's loop and its steps. All but Run and Report are called under mu.
    void Run();
    void TakeLineChanges();  // Vanish(), Reappear() and new faults, as the thread sees them
    // What to wait for on the device (into *device) and until when.
    Clock::time_point PlanWait(Clock::time_point now, pollfd *device) const;
    // After the wait: read, answer, write. revents are the device's.
    void Serve(short revents, Clock::time_point now, std::vector<Event> *events);
    bool ReadLine(Clock::time_point now);  // true: hung up
    bool Arrive(Clock::time_point until);  // the bytes across the line by then into `in`
    void HangUp(Clock::time_point now);
    void AddNoise(Clock::time_point now);                 // a burst of random noise when one is due
    void Report(const std::vector<Event> &events) const;  // to the callbacks, outside mu
    void CloseDevice();
    void HandleInput(std::vector<Event> *events, Cut cut);
    void HandleFrame(const uint8_t *frame, size_t length);
    void Enqueue(std::vector<uint8_t> bytes, FrameRecord rec, bool front);
    void EnqueueFrame(std::vector<uint8_t> frame);
    void DelayAnswer();  // the answer just queued, as the delay and split faults say
    void RaiseScheduled(uint32_t number);
    void EnqueueNoise(const std::vector<uint8_t> &bytes, bool afterCurrent);
    void ScheduleNoise(Clock::time_point now);
    void Write(Clock::time_point now, std::vector<Event> *events);
};

namespace {

FrameRecord MakeRecord(Direction direction, const uint8_t *bytes, size_t n) {
    FrameRecord r;
    r.direction = direction;
    r.bytes.assign(bytes, bytes + n);
    if (n >= 2) r.command = bytes[1];
    if (n >= 6) r.machine = wire::Load32BE(bytes + 2);
    return r;
}

}  // namespace

void Register::State::Enqueue(std::vector<uint8_t> bytes, FrameRecord rec, bool afterCurrent) {
    OutChunk chunk{std::move(bytes), 0, std::move(rec)};
    // Paced, the first byte is at the PC a byte time after the register starts to send it.
    if (out.empty()) nextByte = std::max(nextByte, Clock::now() + kByteTimeAt19200);
    if (afterCurrent && !out.empty() && out.front().sent > 0)
        out.insert(out.begin() + 1, std::move(chunk));
    else if (afterCurrent)
        out.push_front(std::move(chunk));
    else
        out.push_back(std::move(chunk));
}

// A frame built by the register: checksum faults apply here. Called under mu.
void Register::State::EnqueueFrame(std::vector<uint8_t> frame) {
    FrameRecord rec = MakeRecord(Direction::ToPc, frame.data(), frame.size());
    if (faults.corruptAll || faults.corruptNext > 0) {
        if (faults.corruptNext > 0) --faults.corruptNext;
        frame.back() = static_cast<uint8_t>(frame.back() + 1);
        rec.bytes = frame;
        rec.checksumOk = false;
    }
    Enqueue(std::move(frame), std::move(rec), false);
}

void Register::State::EnqueueNoise(const std::vector<uint8_t> &bytes, bool afterCurrent) {
    if (bytes.empty()) return;
    FrameRecord rec;
    rec.direction = Direction::ToPc;
    rec.bytes = bytes;
    rec.noise = true;
    rec.checksumOk = false;
    Enqueue(bytes, std::move(rec), afterCurrent);
}

void Register::State::ScheduleNoise(Clock::time_point now) {
    if (faults.noiseInterval.count() <= 0) {
        nextNoise = Clock::time_point::max();
        return;
    }
    std::exponential_distribution<double> gap(1.0 /
                                              static_cast<double>(faults.noiseInterval.count()));
    nextNoise = now + std::chrono::microseconds(static_cast<int64_t>(gap(rng) * 1000.0));
}

// One complete frame from the PC whose sum is 0. Called under mu.
void Register::State::HandleFrame(const uint8_t *frame, size_t length) {
    const uint8_t command = frame[1];
    const uint32_t machine = wire::Load32BE(frame + 2);
    uint32_t number = 0;
    if (!Ours(machine, &number) || faults.silent) return;
    const std::vector<uint32_t> &mute = faults.silentNumbers;
    if (std::find(mute.begin(), mute.end(), number) != mute.end()) return;

    const uint8_t *payload = frame + 7;
    auto answerAck = [&] { EnqueueFrame(Answer::Ack().Bytes(number)); };

    switch (command) {
        case wire::kPoll: {
            auto &queue = queues[number];
            const auto repeat = unacked.find(number);
            if (repeat == unacked.end() && queue.empty()) RaiseScheduled(number);
            if (repeat == unacked.end() && queue.empty()) return;
            Answer answer;
            if (repeat != unacked.end()) {
                answer = repeat->second;
            } else {
                answer = std::move(queue.front());
                queue.pop_front();
                if (options.repeatReports && answer.IsReport()) unacked[number] = answer;
            }
            EnqueueNoise(faults.noiseBeforeAnswer, false);
            std::vector<uint8_t> bytes = answer.Bytes(number);
            if (!answer.IsRaw()) {
                EnqueueFrame(std::move(bytes));
            } else {
                FrameRecord rec = MakeRecord(Direction::ToPc, bytes.data(), bytes.size());
                rec.checksumOk = wire::Sum(bytes.data(), bytes.size()) == 0;
                Enqueue(std::move(bytes), std::move(rec), false);
            }
            DelayAnswer();
            return;
        }
        case wire::kGoodsLoad:
        case wire::kNameLoad: {
            if (length < wire::FrameLength(command)) return;
            if (faults.silentFromItem >= 0 && parts::LoadItem(payload) >= faults.silentFromItem) {
                faults.silent = true;  // unplugged: this load and everything after it go unheard
                return;
            }
            parts::StoreLoad(bases[number], command, payload);
            if (faults.noAckLoads) return;
            if (faults.skipLoadAcks > 0) {
                --faults.skipLoadAcks;
                return;
            }
            EnqueueNoise(faults.noiseBeforeAnswer, false);
            answerAck();
            return;
        }
        case wire::kBaseRequest: {
            // A new request replaces what is left of an earlier stream, after the frame on the
            // line.
            if (!out.empty()) {
                const bool started = out.front().sent > 0;
                out.erase(out.begin() + (started ? 1 : 0), out.end());
            }
            EnqueueNoise(faults.noiseBeforeAnswer, false);
            const Base &base = bases[number];
            int position = 0;
            bool cut = false;
            for (int index = 0; index < kItemCount; ++index) {
                const Item &item = base[index];
                if (!item.Set() && stream == StreamItems::Set) continue;
                if (faults.cutStreamAfter >= 0 && position >= faults.cutStreamAfter) {
                    cut = true;  // silence: neither the rest nor the Ack
                    break;
                }
                std::vector<uint8_t> f = parts::BaseItemFrame(item, index, number);
                if (position == faults.badBaseItemAt) {
                    faults.badBaseItemAt = -1;
                    FrameRecord rec = MakeRecord(Direction::ToPc, f.data(), f.size());
                    f.back() = static_cast<uint8_t>(f.back() ^ 0x55);
                    rec.bytes = f;
                    rec.checksumOk = false;
                    Enqueue(std::move(f), std::move(rec), false);
                } else {
                    EnqueueFrame(std::move(f));
                }
                ++position;
            }
            if (faults.badBaseItemAt >= position) faults.badBaseItemAt = -1;
            if (!faults.noAckStreamEnd && !cut) answerAck();
            return;
        }
        case wire::kAck:
            if (unacked.erase(number) > 0) ++acknowledged[number];
            return;
        default:
            return;  // replies and anything else: recorded only
    }
}

// The answer to a Poll queued last: held back, or split in two, as the faults say. Called under
// mu.
void Register::State::DelayAnswer() {
    if (out.empty()) return;
    OutChunk &chunk = out.back();
    if (faults.answerDelayMax > std::chrono::milliseconds(0)) {
        const auto low = std::chrono::microseconds(faults.answerDelayMin).count();
        const auto high = std::chrono::microseconds(faults.answerDelayMax).count();
        std::uniform_int_distribution<int64_t> delay(std::min(low, high), high);
        chunk.notBefore = Clock::now() + std::chrono::microseconds(delay(rng));
    }
    if (faults.splitAnswerAt > 0 && faults.splitAnswerAt < chunk.bytes.size()) {
        chunk.pauseAt = faults.splitAnswerAt;
        chunk.pauseFor = faults.splitAnswerGap;
    }
}

// Queues the next scheduled report of `number` when it is due. Called under mu.
void Register::State::RaiseScheduled(uint32_t number) {
    size_t &raised = scheduled[number];
    if (raised >= options.reportCount) return;
    const auto due = started + options.reportEvery * static_cast<int64_t>(raised + 1);
    if (Clock::now() < due) return;
    queues[number].push_back(Answer::ScheduledReport(raised));
    ++raised;
}

// Cuts frames from the front of `in`.
void Register::State::HandleInput(std::vector<Event> *events, Cut cut) {
    std::vector<uint8_t> skipped;
    size_t pos = 0;
    auto skip = [&] { skipped.push_back(in[pos++]); };
    auto flushSkipped = [&] {
        if (skipped.empty()) return;
        garbage += skipped.size();
        events->push_back(Event{true, {}, std::move(skipped)});
        skipped.clear();
    };
    while (pos < in.size()) {
        const size_t avail = in.size() - pos;
        const uint8_t length = in[pos];
        if (length < 8 || length > 80) {
            skip();
            continue;
        }
        if (avail >= 2 && wire::FrameLength(in[pos + 1]) != length) {
            skip();
            continue;
        }
        if (avail < length) {
            if (cut == Cut::KeepPartial) break;
            skip();
            continue;
        }
        if (wire::Sum(&in[pos], length) != 0) {
            skip();
            continue;
        }
        flushSkipped();
        FrameRecord rec = MakeRecord(Direction::FromPc, &in[pos], length);
        rec.begun = inRead[pos];
        rec.time = Clock::now();
        record.push_back(rec);
        events->push_back(Event{false, std::move(rec), {}});
        HandleFrame(&in[pos], length);
        pos += length;
    }
    flushSkipped();
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(pos));
    inRead.erase(inRead.begin(), inRead.begin() + static_cast<std::ptrdiff_t>(pos));
}

void Register::State::Write(Clock::time_point now, std::vector<Event> *events) {
    while (!out.empty() && fd >= 0) {
        OutChunk &chunk = out.front();
        if (now < chunk.notBefore) return;
        size_t n = chunk.bytes.size() - chunk.sent;
        if (chunk.pauseAt > chunk.sent) n = std::min(n, chunk.pauseAt - chunk.sent);
        if (pace) {
            if (now < nextByte) return;
            n = 1;
        }
        if (chunk.sent == 0) chunk.record.begun = now;
        const ssize_t w = write(fd, chunk.bytes.data() + chunk.sent, n);
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR) return;
            out.clear();  // the other side is gone
            return;
        }
        chunk.sent += static_cast<size_t>(w);
        if (chunk.pauseAt > 0 && chunk.sent == chunk.pauseAt) {
            chunk.notBefore = now + chunk.pauseFor;
            chunk.pauseAt = 0;
        }
        if (pace) {
            // Keep the average exact during a stream; after a pause start from now.
            const auto base = now - nextByte > 2 * kByteTimeAt19200 ? now : nextByte;
            nextByte = base + kByteTimeAt19200;
        }
        if (chunk.sent == chunk.bytes.size()) {
            chunk.record.time = Clock::now();
            record.push_back(chunk.record);
            events->push_back(Event{false, std::move(chunk.record), {}});
            out.pop_front();
            changed.notify_all();
        }
        if (pace) return;
    }
}

void Register::State::CloseDevice() {
    if (fd >= 0) close(fd);
    fd = -1;
    arriving.clear();
    in.clear();
    inRead.clear();
    out.clear();
}

void Register::State::TakeLineChanges() {
    if (line == LineState::Closing) {
        CloseDevice();
        // The system takes a pulled adapter's name away: while it is gone nothing is found under
        // it, not even another program's pseudo-terminal that got the old number meanwhile.
        if (!options.linkPath.empty()) unlink(options.linkPath.c_str());
        line = LineState::Closed;
        changed.notify_all();
    }
    if (adoptFd >= 0) {
        CloseDevice();
        fd = adoptFd;
        adoptFd = -1;
        line = LineState::Open;
        hungUntil = Clock::time_point();
        changed.notify_all();
    }
    if (faultsChanged) {
        faultsChanged = false;
        ScheduleNoise(Clock::now());
    }
}

Clock::time_point Register::State::PlanWait(Clock::time_point now, pollfd *device) const {
    Clock::time_point deadline = Clock::time_point::max();
    if (fd < 0) return deadline;
    if (now < hungUntil) return hungUntil;
    device->fd = fd;
    device->events = POLLIN;
    if (!out.empty()) {
        const Clock::time_point ready = std::max(out.front().notBefore, pace ? nextByte : now);
        if (now >= ready)
            device->events |= POLLOUT;
        else
            deadline = std::min(deadline, ready);
    }
    if (!arriving.empty()) deadline = std::min(deadline, arriving.front().due);
    if (!in.empty()) deadline = std::min(deadline, lastInput + kStaleAfter);
    return std::min(deadline, nextNoise);
}

namespace {

// Waits for the descriptors or the deadline (max: no deadline). False when the wait itself fails.
bool WaitReady(pollfd *fds, nfds_t count, Clock::time_point deadline) {
    timespec ts{};
    timespec *tsp = nullptr;
    if (deadline != Clock::time_point::max()) {
        auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        if (wait.count() < 0) wait = std::chrono::nanoseconds(0);
        ts.tv_sec = static_cast<time_t>(wait.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(wait.count() % 1000000000);
        tsp = &ts;
    }
    const int ready = ppoll(fds, count, tsp, nullptr);
    return ready >= 0 || errno == EINTR;
}

void DrainWakeups(int wakeRead) {
    char drain[64];
    while (read(wakeRead, drain, sizeof drain) > 0) {
    }
}

}  // namespace

bool Register::State::ReadLine(Clock::time_point now) {
    uint8_t buf[1024];
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r > 0) {
            for (ssize_t i = 0; i < r; ++i) {
                // Paced, each byte takes its time on the line after the one before it.
                Clock::time_point due = now;
                if (paceFromPc) due = inboundFree = std::max(now, inboundFree) + kByteTimeAt19200;
                arriving.push_back(Arriving{buf[i], now, due});
            }
            continue;
        }
        if (r < 0 && errno == EAGAIN) return false;
        if (r < 0 && errno == EINTR) continue;
        return true;  // EIO: no one holds the slave; 0: the device has gone
    }
}

bool Register::State::Arrive(Clock::time_point until) {
    bool any = false;
    while (!arriving.empty() && (!paceFromPc || arriving.front().due <= until)) {
        in.push_back(arriving.front().byte);
        inRead.push_back(arriving.front().read);
        arriving.pop_front();
        any = true;
    }
    if (any) lastInput = Clock::now();
    return any;
}

void Register::State::HangUp(Clock::time_point now) {
    // Nothing sent now would reach a driver that opens the line later.
    out.clear();
    arriving.clear();
    in.clear();
    inRead.clear();
    hungUntil = now + std::chrono::milliseconds(options.device.empty() ? 10 : 50);
}

void Register::State::AddNoise(Clock::time_point now) {
    if (now < nextNoise) return;
    std::vector<uint8_t> noise(std::max<size_t>(faults.noiseBurst, 1));
    for (auto &b : noise) b = static_cast<uint8_t>(rng());
    EnqueueNoise(noise, true);
    ScheduleNoise(now);
}

void Register::State::Serve(short revents, Clock::time_point now, std::vector<Event> *events) {
    const bool hung = (revents & (POLLIN | POLLHUP | POLLERR)) && ReadLine(now);
    // What the PC wrote before it let go of the line is still taken, at once.
    if (Arrive(hung ? Clock::time_point::max() : now)) HandleInput(events, Cut::KeepPartial);
    if (hung) {
        HangUp(now);
        return;
    }
    if (!in.empty() && now - lastInput >= kStaleAfter) HandleInput(events, Cut::SkipPartial);
    AddNoise(now);
    if (!out.empty()) Write(now, events);
}

void Register::State::Report(const std::vector<Event> &events) const {
    for (const Event &e : events) {
        if (e.garbage && options.onGarbage) options.onGarbage(e.bytes);
        if (!e.garbage && options.onFrame) options.onFrame(e.frame);
    }
}

void Register::State::Run() {
    rng.seed(options.seed);
    {
        std::lock_guard<std::mutex> lock(mu);
        ScheduleNoise(Clock::now());
    }
    for (;;) {
        pollfd fds[2] = {{wakeRead, POLLIN, 0}, {-1, 0, 0}};
        Clock::time_point deadline;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (stopRequested) break;
            TakeLineChanges();
            deadline = PlanWait(Clock::now(), &fds[1]);
        }
        if (!WaitReady(fds, fds[1].fd >= 0 ? 2 : 1, deadline)) break;
        if (fds[0].revents & POLLIN) DrainWakeups(wakeRead);

        std::vector<Event> events;
        {
            std::lock_guard<std::mutex> lock(mu);
            if (fds[1].fd >= 0 && fd == fds[1].fd) Serve(fds[1].revents, Clock::now(), &events);
            if (!events.empty()) changed.notify_all();
        }
        Report(events);
    }
    std::lock_guard<std::mutex> lock(mu);
    CloseDevice();
    if (adoptFd >= 0) close(adoptFd);
    adoptFd = -1;
}

// ---- Register --------------------------------------------------------------------------------

Register::Register(Options options) : s_(std::make_unique<State>()) {
    s_->options = std::move(options);
    s_->pace = s_->options.pace;
    s_->paceFromPc = s_->options.paceFromPc;
    s_->stream = s_->options.stream;
    for (uint32_t n : s_->options.numbers) {
        s_->queues[n];
        s_->bases[n] = EmptyBase();
    }
}

Register::~Register() {
    Stop();
}

bool Register::Start(std::string *error) {
    State &s = *s_;
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.running) return true;
    if (s.options.numbers.empty()) {
        if (error) *error = "no factory number given";
        return false;
    }
    parts::Opened dev;
    if (!parts::OpenLine(s.options, &dev, error)) return false;
    int pipeFds[2];
    if (pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        if (error) *error = std::string("pipe: ") + std::strerror(errno);
        close(dev.fd);
        return false;
    }
    s.wakeRead = pipeFds[0];
    s.wakeWrite = pipeFds[1];
    s.fd = dev.fd;
    s.slavePath = dev.slave;
    s.stopRequested = false;
    s.line = LineState::Open;
    s.hungUntil = Clock::time_point();
    s.running = true;
    s.started = Clock::now();
    s.thread = std::thread([&s] { s.Run(); });
    return true;
}

void Register::Stop() {
    State &s = *s_;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!s.running) return;
        s.stopRequested = true;
        s.Wake();
    }
    if (s.thread.joinable()) s.thread.join();
    std::lock_guard<std::mutex> lock(s.mu);
    close(s.wakeRead);
    close(s.wakeWrite);
    s.wakeRead = s.wakeWrite = -1;
    s.running = false;
    if (!s.options.linkPath.empty() && !s.slavePath.empty()) unlink(s.options.linkPath.c_str());
    s.changed.notify_all();
}

bool Register::Running() const {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->running;
}

std::string Register::DevicePath() const {
    std::lock_guard<std::mutex> lock(s_->mu);
    if (!s_->options.linkPath.empty() && !s_->slavePath.empty()) return s_->options.linkPath;
    if (!s_->slavePath.empty()) return s_->slavePath;
    return s_->options.device;
}

std::string Register::SlavePath() const {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->slavePath;
}

std::vector<uint32_t> Register::Numbers() const {
    return s_->options.numbers;
}

bool Register::Queue(uint32_t number, Answer answer) {
    std::lock_guard<std::mutex> lock(s_->mu);
    auto it = s_->queues.find(number);
    if (it == s_->queues.end()) return false;
    it->second.push_back(std::move(answer));
    return true;
}

size_t Register::Pending(uint32_t number) const {
    std::lock_guard<std::mutex> lock(s_->mu);
    auto it = s_->queues.find(number);
    return it == s_->queues.end() ? 0 : it->second.size();
}

void Register::ClearQueue(uint32_t number) {
    std::lock_guard<std::mutex> lock(s_->mu);
    auto it = s_->queues.find(number);
    if (it != s_->queues.end()) it->second.clear();
}

Base Register::GetBase(uint32_t number) const {
    std::lock_guard<std::mutex> lock(s_->mu);
    auto it = s_->bases.find(number);
    return it == s_->bases.end() ? EmptyBase() : it->second;
}

Item Register::GetItem(uint32_t number, int index) const {
    std::lock_guard<std::mutex> lock(s_->mu);
    auto it = s_->bases.find(number);
    if (it == s_->bases.end() || index < 0 || index >= kItemCount) return Item{};
    return it->second[static_cast<size_t>(index)];
}

bool Register::SetBase(uint32_t number, Base base) {
    std::lock_guard<std::mutex> lock(s_->mu);
    auto it = s_->bases.find(number);
    if (it == s_->bases.end()) return false;
    base.resize(kItemCount);
    it->second = std::move(base);
    s_->changed.notify_all();
    return true;
}

bool Register::SetItem(uint32_t number, int index, const Item &item) {
    std::lock_guard<std::mutex> lock(s_->mu);
    auto it = s_->bases.find(number);
    if (it == s_->bases.end() || index < 0 || index >= kItemCount) return false;
    it->second[static_cast<size_t>(index)] = item;
    s_->changed.notify_all();
    return true;
}

Faults Register::GetFaults() const {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->faults;
}

void Register::SetFaults(const Faults &faults) {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->faults = faults;
    s_->faultsChanged = true;
    if (s_->running) s_->Wake();
}

void Register::SetPace(bool pace) {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->pace = pace;
}

void Register::SetPaceFromPc(bool pace) {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->paceFromPc = pace;
    s_->Wake();  // unpaced, what is on its way is there at once
}

void Register::SetStreamItems(StreamItems which) {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->stream = which;
}

std::vector<FrameRecord> Register::Frames() const {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->record;
}

size_t Register::CountFrames(Direction direction, uint8_t command) const {
    std::lock_guard<std::mutex> lock(s_->mu);
    return static_cast<size_t>(
        std::count_if(s_->record.begin(), s_->record.end(), [&](const FrameRecord &r) {
            return r.direction == direction && r.command == command && !r.noise;
        }));
}

size_t Register::ReportsAcknowledged(uint32_t number) const {
    std::lock_guard<std::mutex> lock(s_->mu);
    const auto it = s_->acknowledged.find(number);
    return it == s_->acknowledged.end() ? 0 : it->second;
}

size_t Register::ScheduledRaised(uint32_t number) const {
    std::lock_guard<std::mutex> lock(s_->mu);
    const auto it = s_->scheduled.find(number);
    return it == s_->scheduled.end() ? 0 : it->second;
}

size_t Register::GarbageBytes() const {
    std::lock_guard<std::mutex> lock(s_->mu);
    return s_->garbage;
}

void Register::ClearRecord() {
    std::lock_guard<std::mutex> lock(s_->mu);
    s_->record.clear();
    s_->garbage = 0;
}

bool Register::WaitFor(const Predicate &pred, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(s_->mu);
    return s_->changed.wait_for(lock, timeout, [&] { return pred(s_->record); });
}

bool Register::WaitForFrames(Direction direction, uint8_t command, size_t count,
                             std::chrono::milliseconds timeout) const {
    return WaitFor(
        [&](const std::vector<FrameRecord> &record) {
            size_t n = 0;
            for (const FrameRecord &r : record)
                if (r.direction == direction && r.command == command && !r.noise) ++n;
            return n >= count;
        },
        timeout);
}

bool Register::Vanish() {
    State &s = *s_;
    std::unique_lock<std::mutex> lock(s.mu);
    if (!s.running) return false;
    s.line = LineState::Closing;
    s.Wake();
    s.changed.wait(lock, [&] { return s.line == LineState::Closed || !s.running; });
    return s.line == LineState::Closed;
}

bool Register::Reappear(std::string *error) {
    State &s = *s_;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        if (!s.running) {
            if (error) *error = "the register is not running";
            return false;
        }
    }
    parts::Opened dev;
    if (!parts::OpenLine(s.options, &dev, error)) return false;
    std::unique_lock<std::mutex> lock(s.mu);
    if (!s.running) {  // stopped meanwhile: no thread to hand the line to
        close(dev.fd);
        if (error) *error = "the register is not running";
        return false;
    }
    if (s.adoptFd >= 0) close(s.adoptFd);
    s.adoptFd = dev.fd;
    if (!dev.slave.empty()) s.slavePath = dev.slave;
    s.Wake();
    s.changed.wait(lock, [&] { return s.adoptFd < 0 || !s.running; });
    return true;
}

}  // namespace kvsim
