// The driver state, the seven exports and the poll thread.
//
// Threads: the host's thread calls the exports; the poll thread does all serial traffic and
// calls the host window. The channel list is guarded by a mutex held only while the count or one
// entry is read or the list is changed, never across a frame, a pause or a notification. The
// flags are atomics. The port handle and the thread object are touched by the host's thread
// while no poll thread runs, and by a poll thread only after Done has left it to end on its own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "driver_testing.h"
#include "kkm_trace.h"
#include "kkmplatform.h"
#include "kkmpoll.h"
#include "line_watch.h"
#include "poll_step.h"

namespace kkmpoll {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kQueueSize = 1024;
constexpr char kSettings[] = "19200,n,8,1";

constexpr char kModuleName[] = "kkmpoll";
constexpr char kInitWhileOpen[] = "Дорогой Зачем Два раза подряд InitPort";

// How long the unloading of the library waits for a thread that the host did not stop.
constexpr auto kUnloadWait = 2s;

static_assert(int{ChannelLineGone} == int{KKM_LINE_GONE} &&
              int{ChannelLineBack} == int{KKM_LINE_BACK});

// Exchanges in a row that bring nothing before the line is told as silent: about 2 s of polls
// (an unanswered exchange takes 125 ms).
constexpr uint32_t kSilentExchanges = 16;
// Notes taken from the port after an exchange at most: as many as it holds.
constexpr int kNotesPerExchange = 8;

struct Driver {
    // Host window and message number: written by Init, read by the poll thread.
    std::atomic<KkmWindow> window{0};
    std::atomic<uint32_t> message{0};

    std::atomic<int32_t> port{-1};
    std::atomic<int32_t> portNumber{0};  // COMn, for the trace

    std::mutex listMutex;
    std::condition_variable listChanged;  // OpenChannel or a stop, for the idle poll thread
    std::condition_variable threadEnded;  // for the unloading of the library only
    std::vector<uint32_t> channels;

    std::atomic<bool> open{false};       // the port is open and polled
    std::atomic<bool> run{false};        // the poll thread is to go on
    std::atomic<bool> ended{false};      // the poll thread has finished
    std::atomic<bool> abandoned{false};  // Done could not wait: the thread ends on its own
    std::atomic<bool> threadAlive{false};
    // What the host was last told of the line (ChannelLineState), kept across InitPort, so that a
    // host told it had gone hears that it is back once a new port reads.
    std::atomic<bool> lineGoneTold{false};

    // Set by the poll thread around each ChannelNotify send.
    std::atomic<bool> notifying{false};
    // The platform's token of the running (or last) poll thread, set by the thread itself before
    // its first send.
    std::atomic<uint64_t> pollToken{0};

    std::mutex joinMutex;  // two host threads stopping at once join the thread once
    std::thread thread;

    PollBlocks blocks;  // the poll thread's alone
    // The report journal (the setting REPORTS), empty for none: set by InitPort before the
    // thread starts, read by the thread.
    std::string journal;

    std::atomic<uint64_t> idleWaits{0};
    std::atomic<uint64_t> passes{0};
    std::atomic<bool> failNextStart{false};
    std::atomic<bool> failNextAppend{false};

    // The trace outlives the driver: the poll thread is stopped before the trace is written out.
    Driver() { kkmtrace::WriteOutAtUnload(); }
    ~Driver();
};

Driver g_driver;  // the one driver of the process: the state behind the seven exports

void WakePollThread() {
    { std::lock_guard<std::mutex> lock(g_driver.listMutex); }
    g_driver.listChanged.notify_all();
}

// ---- Poll thread ------------------------------------------------------------------------------

// The driver's line: the open port, at the line's pace in real time.
class ComLine final : public PollLine {
  public:
    explicit ComLine(int32_t port) : port_(port) {}
    void Write(const uint8_t *bytes, uint32_t n) override { kkm_com_write(port_, bytes, n); }
    int32_t Read(uint8_t *buffer, uint32_t n, uint32_t ms) override {
        const int32_t got = kkm_com_read_timeout(port_, buffer, n, ms);
        readGone_ = got < 0;
        return got;
    }
    void Pause(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
    // A look that reads nothing: whether the device or the connection has gone (which also moves
    // its return on).
    bool Gone() { return kkm_com_read(port_, nullptr, 0) < 0; }

    int32_t Port() const { return port_; }
    bool ReadGone() const { return readGone_; }  // the last read found the port gone

  private:
    int32_t port_;
    bool readGone_ = false;
};

// The driver's host: the window and message given to Init.
class WindowHost final : public PollHost {
  public:
    // False when it could not be delivered (no window, a destroyed one, or the host has stopped
    // the driver from inside a notification).
    bool Notify(int32_t code, const void *block, int32_t *result) override {
        *result = 0;
        if (g_driver.abandoned.load()) return false;
        g_driver.notifying.store(true);
        const int delivered = kkm_send_message(g_driver.window.load(), g_driver.message.load(),
                                               static_cast<uint32_t>(code),
                                               reinterpret_cast<intptr_t>(block), result);
        g_driver.notifying.store(false);
        return delivered != 0;
    }
    bool Abandoned() override { return g_driver.abandoned.load(); }
};

// Between exchanges: what the port had to say goes to the trace, and what became of the line
// beyond gone and back to the host (ChannelLineDetail). False when the host stopped the driver
// from the notification.
bool TellLine(ComLine &line, PollHost &host, kkmtrace::LineWatch &watch) {
    char note[256];
    for (int i = 0; i < kNotesPerExchange && kkm_com_take_note(line.Port(), note, sizeof note) >= 0;
         ++i) {
        kkmtrace::Note(g_driver.portNumber.load(), note);
    }
    KkmComLine state{};
    const bool known = kkm_com_line(line.Port(), &state) == 1;
    std::vector<int32_t> tell;
    watch.Step(line.ReadGone(), known ? &state : nullptr, true, &tell);
    for (const int32_t value : tell) {
        if (value == KKM_LINE_GONE || value == KKM_LINE_BACK) continue;  // ChannelLineState's
        const LineBlock block{value};
        int32_t ignored = 0;
        host.Notify(ChannelLineDetail, &block, &ignored);
        if (host.Abandoned()) return false;
    }
    return true;
}

// Tells the host when the line has gone or is back, once on each change. False when the host
// stopped the driver from inside the notification.
bool TellLineState(ComLine &line, WindowHost &host) {
    const bool gone = line.Gone();
    if (gone == g_driver.lineGoneTold.load()) return true;
    g_driver.lineGoneTold.store(gone);
    const LineBlock block{gone ? ChannelLineGone : ChannelLineBack};
    int32_t ignored = 0;
    host.Notify(ChannelLineState, &block, &ignored);
    return !host.Abandoned();
}

void PollLoop() {
    g_driver.pollToken.store(kkm_thread_token());
    // The port stays open while this thread runs: Done closes it after the join, or this thread
    // itself when it is left to end on its own.
    ComLine line(g_driver.port.load());
    WindowHost host;
    kkmtrace::LineWatch watch(kSilentExchanges);
    while (g_driver.run.load()) {
        {
            std::unique_lock<std::mutex> lock(g_driver.listMutex);
            if (g_driver.channels.empty()) {
                // Nothing to poll: sleep until OpenChannel or Done instead of testing the flag
                // in a loop.
                g_driver.idleWaits.fetch_add(1);
                g_driver.listChanged.wait(
                    lock, [] { return !g_driver.run.load() || !g_driver.channels.empty(); });
                continue;
            }
        }
        g_driver.passes.fetch_add(1);
        bool stop = false;
        // The run flag is looked at before every channel, so that Done waits for the exchange
        // under way and not for the rest of a pass: nothing on the line depends on a whole pass.
        for (size_t i = 0; g_driver.run.load(); ++i) {
            uint32_t machine = 0;
            {
                // The count and entry i under one lock: a CloseChannel in between cannot make the
                // read run past the end.
                std::lock_guard<std::mutex> lock(g_driver.listMutex);
                if (i >= g_driver.channels.size()) break;
                machine = g_driver.channels[i];
            }
            // Gone or back first, then why, both of what the exchanges so far found.
            if (g_driver.abandoned.load() || !TellLineState(line, host) ||
                !TellLine(line, host, watch) ||
                ServeChannel(line, host, g_driver.blocks, machine, g_driver.portNumber.load(),
                             g_driver.journal.c_str()) == StepEnd::Stop) {
                stop = true;
                break;
            }
        }
        if (stop) break;
    }

    // Left to end on its own: close what Done could not.
    if (g_driver.abandoned.load()) {
        const int32_t port = g_driver.port.exchange(-1);
        if (port >= 0) kkm_com_close(port);
    }
    {
        std::lock_guard<std::mutex> lock(g_driver.listMutex);
        g_driver.ended.store(true);
    }
    g_driver.threadEnded.notify_all();
}

// ---- Host side ----------------------------------------------------------------------------------

int Ended(void *) {
    return g_driver.ended.load() ? 1 : 0;
}

// The caller runs inside a ChannelNotify handler: the poll thread waits, directly or through a
// chain of sends, for the call under way, so waiting for it would never end. A message from any
// other thread is not such a handler.
bool InsideNotification() {
    const uint64_t poller = g_driver.pollToken.load();
    return poller != 0 && kkm_waits_for_caller(poller) == 1;
}

// Waits until the poll thread has ended, serving this thread's messages meanwhile (so that a
// notification on its way to this thread completes), and joins it. False when it cannot be
// waited for: the call comes from inside one of its notifications, which waits for this caller.
bool JoinPollThread() {
    if (!g_driver.threadAlive.load()) return true;
    if (InsideNotification()) return false;
    kkm_wait_serving(Ended, nullptr, -1);
    // A stop nested in this wait (a timer of the host, say) or on another thread may have joined
    // it already.
    std::lock_guard<std::mutex> lock(g_driver.joinMutex);
    if (g_driver.thread.joinable()) {
        g_driver.thread.join();
        g_driver.threadAlive.store(false);
    }
    return true;
}

void ClosePort() {
    const int32_t port = g_driver.port.exchange(-1);
    if (port >= 0) kkm_com_close(port);
}

void ClearChannels() {
    std::lock_guard<std::mutex> lock(g_driver.listMutex);
    g_driver.channels.clear();
}

// Done's steps. False when the poll thread could not be waited for and was left to end on its
// own (the call came from inside a notification).
bool Stop() {
    g_driver.run.store(false);
    WakePollThread();
    if (!JoinPollThread()) {
        g_driver.abandoned.store(true);
        ClearChannels();
        g_driver.open.store(false);
        return false;
    }
    ClosePort();
    ClearChannels();
    g_driver.abandoned.store(false);
    g_driver.open.store(false);
    kkmtrace::Flush();
    return true;
}

Driver::~Driver() {
    // The host should have called Done. If it did not, stop the thread so that it does not run on
    // in an unloaded library; a thread held in a notification that never returns is let go.
    if (!thread.joinable()) return;
    run.store(false);
    abandoned.store(true);
    WakePollThread();
    bool hasEnded = false;
    {
        std::unique_lock<std::mutex> lock(listMutex);
        hasEnded = threadEnded.wait_for(lock, kUnloadWait, [this] { return ended.load(); });
    }
    if (hasEnded) {
        thread.join();
        ClosePort();
    } else {
        thread.detach();
    }
}

int32_t OpenPortAndStart(int32_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "COM%d", static_cast<int>(n));
    // Exclusive, existing devices only, with the 1024-byte queues.
    kkmtrace::Start(kModuleName);
    char journal[4096];
    g_driver.journal = kkm_setting("REPORTS", journal, sizeof journal) > 0 ? journal : "";
    const int32_t handle = kkm_com_open(name, kQueueSize, kQueueSize);
    if (handle < 0) return 0;

    char mode[64];
    std::snprintf(mode, sizeof mode, "COM%d:%s", static_cast<int>(n), kSettings);
    const bool ready =
        kkm_com_set_mode(handle, mode) && kkm_com_set_queues(handle, kQueueSize, kQueueSize) &&
        kkm_com_flush(handle, KKM_COM_TX_QUEUE) && kkm_com_flush(handle, KKM_COM_RX_QUEUE);
    // The 5 ms total read time-out is given to every read (kkm_com_read_timeout); writes have none.
    if (!ready) {
        kkm_com_close(handle);
        return 0;
    }

    g_driver.port.store(handle);
    g_driver.portNumber.store(n);
    g_driver.abandoned.store(false);
    g_driver.open.store(true);
    g_driver.run.store(true);
    g_driver.ended.store(false);
    try {
        if (g_driver.failNextStart.exchange(false)) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        std::lock_guard<std::mutex> lock(g_driver.joinMutex);
        g_driver.thread = std::thread(PollLoop);
        g_driver.threadAlive.store(true);
    } catch (...) {
        g_driver.run.store(false);
        g_driver.open.store(false);
        g_driver.ended.store(true);
        ClosePort();
        return 0;
    }
    return 1;
}

}  // namespace

// ---- Test hooks ---------------------------------------------------------------------------------

namespace testing {
std::vector<uint32_t> Channels() {
    std::lock_guard<std::mutex> lock(g_driver.listMutex);
    return g_driver.channels;
}
uint64_t IdleWaits() {
    return g_driver.idleWaits.load();
}
uint64_t PassesBegun() {
    return g_driver.passes.load();
}
bool NotificationInFlight() {
    return g_driver.notifying.load();
}
bool ThreadAlive() {
    return g_driver.threadAlive.load();
}
bool ThreadEnded() {
    return g_driver.ended.load();
}
bool PortHeld() {
    return g_driver.port.load() >= 0;
}
void FailNextThreadStart() {
    g_driver.failNextStart.store(true);
}
void FailNextChannelAppend() {
    g_driver.failNextAppend.store(true);
}
}  // namespace testing

}  // namespace kkmpoll

using namespace kkmpoll;

// ---- Exports ------------------------------------------------------------------------------------

extern "C" int32_t Init(KkmWindow window, int32_t message) {
    if (g_driver.open.load()) {
        kkm_message_box(kModuleName, kInitWhileOpen, KKM_MB_OK | KKM_MB_ICONSTOP);
        return 0;
    }
    g_driver.window.store(window);
    g_driver.message.store(static_cast<uint32_t>(message) & 0xFFFFu);
    return 1;
}

extern "C" int32_t InitPort(int32_t port) {
    if (g_driver.open.load() && !Stop()) return 0;
    // A thread that an earlier Done left to end on its own has to be gone before the port is
    // opened again; from inside one of its notifications it cannot be.
    if (!JoinPollThread()) return 0;
    ClosePort();
    return OpenPortAndStart(port);
}

extern "C" int32_t OpenChannel(int32_t machineNumber, int32_t /*unused*/) {
    try {
        std::lock_guard<std::mutex> lock(g_driver.listMutex);
        if (g_driver.failNextAppend.exchange(false)) throw std::bad_alloc();
        g_driver.channels.push_back(static_cast<uint32_t>(machineNumber));
    } catch (const std::bad_alloc &) {
        return 0;
    }
    g_driver.listChanged.notify_all();
    return 1;
}

extern "C" int32_t CloseChannel(int32_t machineNumber) {
    std::lock_guard<std::mutex> lock(g_driver.listMutex);
    const auto removed = std::erase(g_driver.channels, static_cast<uint32_t>(machineNumber));
    return removed > 0 ? 1 : 0;
}

extern "C" int32_t Done(void) {
    Stop();
    return 1;
}

extern "C" int32_t GetType(void) {
    return 1;
}

extern "C" int32_t GetChannelCount(void) {
    std::lock_guard<std::mutex> lock(g_driver.listMutex);
    const size_t count = g_driver.channels.size();
    return count > static_cast<size_t>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(count);
}
