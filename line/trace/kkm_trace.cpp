// The process's trace: the setting, the one writer, and its stop when the library unloads.
#include "kkm_trace.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "kkmplatform.h"
#include "trace_testing.h"
#include "trace_writer.h"

namespace kkmtrace {

namespace detail {
std::atomic<bool> g_on{false};
}  // namespace detail

namespace {

using namespace std::chrono_literals;

// A driver's stop runs on a host's thread (the link's on the UI thread): it waits this long at
// most for a slow disk.
constexpr auto kStopWait = 500ms;
// Unloading the library waits as long as the channel driver waits for its thread.
constexpr auto kUnloadWait = 2s;

std::mutex g_mutex;  // Start, and the writer's replacement in tests
bool g_started = false;
std::atomic<bool> g_failed{false};
std::atomic<Writer *> g_writer{nullptr};
// The library stays loaded until the process ends, whose end has stopped the writer's thread.
bool g_pinned = false;

// The one place the setting is read.
std::string TraceSetting() {
    char value[4096];
    return kkm_setting("TRACE", value, sizeof value) > 0 ? std::string(value) : std::string();
}

int64_t NowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void Push(const Entry &entry) {
    if (Writer *w = g_writer.load(std::memory_order_acquire)) {
        w->Push(entry);
    }
}

// The writer is never destroyed while a driver may still call in: at unload it is stopped and
// left, so that a poll thread still ending finds a writer that refuses its lines.
void Shutdown(std::chrono::milliseconds wait) {
    detail::g_on.store(false);
    if (g_pinned) return;  // the thread is gone: nothing to wait for, and no lock to take
    if (Writer *w = g_writer.load(std::memory_order_acquire)) {
        w->Stop(wait);
    }
}

struct ShutdownAtUnload {
    ShutdownAtUnload() = default;
    ShutdownAtUnload(const ShutdownAtUnload &) = delete;
    ShutdownAtUnload &operator=(const ShutdownAtUnload &) = delete;
    ~ShutdownAtUnload() { Shutdown(kUnloadWait); }
};

}  // namespace

void WriteOutAtUnload() {
    // Destroyed in the reverse order of construction: after every global object whose
    // construction was under way when this first ran.
    static const ShutdownAtUnload shutdown;
}

void Start(const char *module) {
    WriteOutAtUnload();
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_started) {
        return;
    }
    g_started = true;
    const std::string path = TraceSetting();
    if (path.empty()) {
        return;
    }
    const std::string name = module != nullptr ? module : "kkm";
    auto open = [path]() -> std::unique_ptr<Sink> {
        std::string error;
        std::unique_ptr<Sink> sink = OpenFileSink(path, &error);
        if (!sink) g_failed.store(true);
        return sink;
    };
    // Where an unload cannot wait for the writer's thread, the library is not unloaded before
    // the process ends; the drivers' stops flush the lines meanwhile.
    g_pinned = kkm_pin_module(&g_mutex) == 1;
    auto told = [](const std::string &) {
        detail::g_on.store(false);
        g_failed.store(true);
    };
    auto *writer = new Writer(open, FormatHeader(name.c_str(), ToClockTime(NowMillis())),
                              kDefaultCapacity, told);
    g_writer.store(writer, std::memory_order_release);
    detail::g_on.store(true);
}

namespace detail {

void Record(Event event, int port, const uint8_t *bytes, size_t count, Drop drop) {
    Entry e;
    e.millis = NowMillis();
    e.port = static_cast<int16_t>(port);
    e.event = event;
    e.drop = drop;
    e.count = static_cast<uint32_t>(std::min<size_t>(count, UINT32_MAX));
    if (bytes != nullptr) {
        std::memcpy(e.bytes, bytes, std::min(count, kEntryBytes));
    } else {
        e.count = 0;
    }
    Push(e);
}

void RecordRefusal(int port, const uint8_t *bytes, size_t count, size_t available,
                   const FrameRules &rules) {
    Record(Event::Dropped, port, bytes, count, ExplainRefusal(bytes, count, available, rules));
}

void RecordStreamItem(int port, const uint8_t *bytes, size_t held, uint32_t machine) {
    Record(Event::Dropped, port, bytes, held, ExplainStreamItem(bytes, held, machine));
}

void RecordReceived(int port, const uint8_t *bytes, size_t count, size_t available,
                    const FrameRules &) {
    // The receiver took the frame its length byte names; a short read leaves the rest of it as
    // it was in the buffer, which is what the receiver took.
    const size_t length = std::min<size_t>(bytes[0], std::max(available, count));
    Record(Event::Read, port, bytes, length, {});
    if (count > length) {
        Record(Event::Dropped, port, bytes + length, count - length, {Reason::BehindFrame, 0, 0});
    }
}

void FlushFor() {
    // A FIFO that no one reads holds its lines until someone does; the stop does not wait for it.
    if (Writer *w = g_writer.load(std::memory_order_acquire)) w->Flush(kStopWait);
}

void RecordNote(int port, const char *text) {
    Entry e;
    e.millis = NowMillis();
    e.port = static_cast<int16_t>(port);
    e.event = Event::Note;
    const size_t n = text != nullptr ? std::strlen(text) : 0;
    e.count = static_cast<uint32_t>(std::min(n, kEntryBytes));
    if (n != 0) std::memcpy(e.bytes, text, e.count);
    Push(e);
}

}  // namespace detail

bool Failed() {
    return g_failed.load();
}

namespace testing {

void Restart() {
    std::lock_guard<std::mutex> lock(g_mutex);
    detail::g_on.store(false);
    Writer *old = g_writer.exchange(nullptr);
    delete old;  // waits for its thread: no driver runs while a test restarts the trace
    g_started = false;
    g_failed.store(false);
}

uint64_t LostTotal() {
    Writer *w = g_writer.load(std::memory_order_acquire);
    return w != nullptr ? w->LostTotal() : 0;
}

}  // namespace testing

}  // namespace kkmtrace
