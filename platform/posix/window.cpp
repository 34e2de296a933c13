// Windows, synchronous messages, timers and the per-thread loop.
//
// Every thread that uses them has a queue of its own, served only by that thread. Its one
// pollable descriptor is an epoll set holding an eventfd (signalled when a message is queued or
// a send completes) and a timerfd (armed for the earliest due timer), so that a foreign loop
// wakes for both; the ports the thread watches (serial.cpp) join the same set. Timers belong to
// their thread alone and need no lock.
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "kkmplatform.h"
#include "posix/loop.h"

namespace {

using Clock = std::chrono::steady_clock;

enum RequestState { kPending, kDone, kNotDelivered };

struct ThreadQueue;

// A message sent from another thread; lives on the sender's stack until its state leaves
// kPending. Whoever finishes it stores the state last and then touches only `sender`.
struct Request {
    KkmWindow window;
    uint32_t message;
    uint32_t wParam;
    intptr_t lParam;
    int32_t result = 0;
    std::atomic<int> state{kPending};
    std::shared_ptr<ThreadQueue> sender;
    // Who waits on it, for kkm_sender_token and kkm_waits_for_caller. Written before the request
    // is queued (sender side) or before its procedure runs (`outer`, serving side), and read only
    // while it is being served, when its sender is blocked and every request these point to is
    // still being served too.
    uint64_t senderToken = 0;
    const Request *senderServing = nullptr;  // what the sender was serving when it sent this
    const Request *outer = nullptr;          // what the serving thread served around this one
};

struct ThreadQueue {
    ThreadQueue() = default;
    ThreadQueue(const ThreadQueue &) = delete;
    ThreadQueue &operator=(const ThreadQueue &) = delete;
    ~ThreadQueue() {
        if (epollFd >= 0) close(epollFd);
        if (eventFd >= 0) close(eventFd);
        if (timerFd >= 0) close(timerFd);
    }

    bool Open() {
        eventFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
        epollFd = epoll_create1(EPOLL_CLOEXEC);
        if (eventFd < 0 || timerFd < 0 || epollFd < 0) return false;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = eventFd;
        if (epoll_ctl(epollFd, EPOLL_CTL_ADD, eventFd, &ev) != 0) return false;
        ev.data.fd = timerFd;
        return epoll_ctl(epollFd, EPOLL_CTL_ADD, timerFd, &ev) == 0;
    }

    void Wake() const {
        const uint64_t one = 1;
        // Only a counter at its maximum refuses, and then the descriptor is readable anyway.
        while (write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }

    void DrainWake() const {
        uint64_t count;
        while (read(eventFd, &count, sizeof count) < 0 && errno == EINTR) {
        }
    }

    int eventFd = -1;
    int timerFd = -1;
    int epollFd = -1;

    std::mutex mutex;
    std::deque<Request *> pending;  // guarded by mutex
    bool dead = false;              // guarded by mutex: the thread has ended
};

struct WindowEntry {
    KkmWindowProc proc;
    void *context;
    std::shared_ptr<ThreadQueue> owner;
};

// Never destroyed: threads may still end after static destruction has begun.
struct Registry {
    std::mutex mutex;
    std::unordered_map<KkmWindow, WindowEntry> windows;
    KkmWindow lastWindow = 0;
};
Registry &Windows() {
    static Registry *registry = new Registry;
    return *registry;
}

std::atomic<uint32_t> g_lastTimer{0};

struct Timer {
    uint32_t periodMs;
    KkmTimerProc proc;
    void *context;
    Clock::time_point due;
    bool running = false;
};

void Finish(Request *request, int state, int32_t result) {
    std::shared_ptr<ThreadQueue> sender = std::move(request->sender);
    request->result = result;
    request->state.store(state, std::memory_order_release);
    sender->Wake();
}

// Set when this thread's ThreadState has been destroyed (thread or process exit). Trivially
// destructible, so it can still be read from destructors that run after the state is gone.
thread_local bool t_stateGone = false;

// What the innermost window procedure call on this thread serves: 1 for a message that another
// thread sent and waits for, 0 for a direct call. Trivially destructible, like t_stateGone.
thread_local int t_inSend = 0;

// This thread's token, 0 until first asked for; tokens come from one counter and are never
// reused. Trivially destructible, like t_stateGone.
std::atomic<uint64_t> g_lastToken{0};
thread_local uint64_t t_token = 0;

uint64_t ThreadToken() {
    if (t_token == 0) t_token = g_lastToken.fetch_add(1, std::memory_order_relaxed) + 1;
    return t_token;
}

// The innermost message from another thread that this thread is serving, null when none. Direct
// sends and timers leave it as it is: the sender of that message still waits meanwhile.
thread_local const Request *t_serving = nullptr;

// Marks the serving of a message from another thread; nests, restoring the outer one.
class ServingScope {
  public:
    explicit ServingScope(Request *request) : outer_(t_serving) {
        request->outer = outer_;
        t_serving = request;
    }
    ~ServingScope() { t_serving = outer_; }
    ServingScope(const ServingScope &) = delete;
    ServingScope &operator=(const ServingScope &) = delete;

  private:
    const Request *outer_;
};

// True when the thread with `token` sent a request reachable from `request`: one that this
// chain's threads are serving, at any depth, or that the senders of those were serving when they
// sent. Every link points to an older request that is still being served, so the walk ends and
// touches only live requests.
bool WaitsOn(const Request *request, uint64_t token) {
    for (; request != nullptr; request = request->outer) {
        if (request->senderToken == token) return true;
        if (WaitsOn(request->senderServing, token)) return true;
    }
    return false;
}

// Marks a window procedure call for kkm_in_send_message; nests, restoring the outer value.
class InSendScope {
  public:
    explicit InSendScope(int fromOtherThread) : outer_(t_inSend) { t_inSend = fromOtherThread; }
    ~InSendScope() { t_inSend = outer_; }
    InSendScope(const InSendScope &) = delete;
    InSendScope &operator=(const InSendScope &) = delete;

  private:
    int outer_;
};

struct ThreadState {
    ThreadState() = default;
    ThreadState(const ThreadState &) = delete;
    ThreadState &operator=(const ThreadState &) = delete;

    // The thread has ended: its windows die, and whoever still waits on them is released.
    ~ThreadState() {
        t_stateGone = true;
        if (!queue) return;
        Registry &r = Windows();
        {
            std::lock_guard lock(r.mutex);
            for (auto it = r.windows.begin(); it != r.windows.end();) {
                it = it->second.owner == queue ? r.windows.erase(it) : std::next(it);
            }
        }
        std::deque<Request *> orphans;
        {
            std::lock_guard lock(queue->mutex);
            queue->dead = true;
            orphans.swap(queue->pending);
        }
        for (Request *request : orphans) Finish(request, kNotDelivered, 0);
    }

    ThreadQueue *Queue() {
        if (!queue) {
            auto q = std::make_shared<ThreadQueue>();
            if (!q->Open()) return nullptr;
            queue = std::move(q);
        }
        return queue.get();
    }

    std::shared_ptr<ThreadQueue> queue;
    std::map<uint32_t, Timer> timers;
    std::vector<bool *> loops;  // the quit flags of the running loops, innermost last
    bool quitPending = false;   // kkm_quit_loop while no loop ran
    // When the earliest timer that may fire is due (max: none). The thread's own waits never
    // sleep past it, so its timers keep firing even when the timer descriptor cannot be armed.
    Clock::time_point nextDue = Clock::time_point::max();
};

// This thread's state, or null once it has been destroyed: a destructor that runs later at
// thread or process exit must not touch it (nor create it anew).
ThreadState *Self() {
    if (t_stateGone) return nullptr;
    thread_local ThreadState state;
    return &state;
}

// Runs one request on its owner's thread, unless its window has died meanwhile.
void Serve(ThreadQueue *self, Request *request) {
    KkmWindowProc proc = nullptr;
    void *context = nullptr;
    {
        Registry &r = Windows();
        std::lock_guard lock(r.mutex);
        const auto it = r.windows.find(request->window);
        if (it != r.windows.end() && it->second.owner.get() == self) {
            proc = it->second.proc;
            context = it->second.context;
        }
    }
    if (proc == nullptr) {
        Finish(request, kNotDelivered, 0);
        return;
    }
    int32_t result;
    {
        InSendScope scope(1);
        ServingScope serving(request);
        result = proc(context, request->message, request->wParam, request->lParam);
    }
    Finish(request, kDone, result);
}

// Serves the messages queued when it was called (later ones wait for the next round, so that a
// busy sender cannot keep a pump from returning). Returns their number.
int ServeMessages(ThreadQueue *self) {
    size_t budget;
    {
        std::lock_guard lock(self->mutex);
        budget = self->pending.size();
    }
    int served = 0;
    while (budget-- > 0) {
        Request *request;
        {
            std::lock_guard lock(self->mutex);
            if (self->pending.empty()) break;
            request = self->pending.front();
            self->pending.pop_front();
        }
        Serve(self, request);
        ++served;
    }
    return served;
}

// Puts a new timer descriptor in place of one that cannot be armed any more. False when no new
// one can be made.
bool RenewTimerFd(ThreadQueue &q) {
    const int fresh = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fresh < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fresh;
    if (epoll_ctl(q.epollFd, EPOLL_CTL_ADD, fresh, &ev) != 0) {
        close(fresh);
        return false;
    }
    epoll_ctl(q.epollFd, EPOLL_CTL_DEL, q.timerFd, nullptr);  // may have left the set already
    close(q.timerFd);
    q.timerFd = fresh;
    return true;
}

// Arms the timerfd for the earliest timer that may fire; a timer whose proc still runs cannot.
void ArmTimers(ThreadState &s) {
    const Clock::time_point *earliest = nullptr;
    for (const auto &[id, timer] : s.timers) {
        if (!timer.running && (earliest == nullptr || timer.due < *earliest)) earliest = &timer.due;
    }
    s.nextDue = earliest != nullptr ? *earliest : Clock::time_point::max();
    itimerspec spec{};
    if (earliest != nullptr) {
        // steady_clock is CLOCK_MONOTONIC on Linux; 1 ns stands for "already due" (0 disarms).
        const auto ns = std::max<int64_t>(
            1, std::chrono::duration_cast<std::chrono::nanoseconds>(earliest->time_since_epoch())
                   .count());
        spec.it_value.tv_sec = static_cast<time_t>(ns / 1000000000);
        spec.it_value.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    if (timerfd_settime(s.queue->timerFd, TFD_TIMER_ABSTIME, &spec, nullptr) == 0) return;
    // The descriptor refused: a foreign loop on kkm_loop_fd would no longer wake for the timers.
    if (RenewTimerFd(*s.queue))
        timerfd_settime(s.queue->timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
}

int ServeTimers(ThreadState &s) {
    const auto now = Clock::now();
    std::vector<std::pair<Clock::time_point, uint32_t>> due;
    for (const auto &[id, timer] : s.timers) {
        if (!timer.running && timer.due <= now) due.emplace_back(timer.due, id);
    }
    std::sort(due.begin(), due.end());
    int served = 0;
    for (const auto &[when, id] : due) {
        // Earlier procs may have killed or restarted this timer, or be running it in a nest.
        auto it = s.timers.find(id);
        if (it == s.timers.end() || it->second.running || it->second.due > now) continue;
        Timer &t = it->second;
        const auto period = std::chrono::milliseconds(t.periodMs);
        t.due += period;
        if (t.due <= now) t.due = now + period;  // missed periods are dropped, not caught up
        t.running = true;
        const KkmTimerProc proc = t.proc;
        void *const context = t.context;
        ArmTimers(s);  // so that a nested loop inside the proc still wakes for the other timers
        proc(context, id);
        ++served;
        it = s.timers.find(id);  // the proc may have killed it
        if (it != s.timers.end()) it->second.running = false;
    }
    return served;
}

// Serves everything due now, once.
int ServeOnce(ThreadState &s) {
    ThreadQueue *q = s.Queue();
    if (q == nullptr) return 0;
    q->DrainWake();
    uint64_t expirations;
    while (read(q->timerFd, &expirations, sizeof expirations) < 0 && errno == EINTR) {
    }
    int served = ServeMessages(q);
    served += ServeTimers(s);
    served += kkm::ServePortWatches(q->epollFd);
    ArmTimers(s);
    return served;
}

// Sleeps until the descriptor is readable or `deadline` passes (none when `forever`).
void WaitFor(int fd, bool forever, Clock::time_point deadline) {
    int timeoutMs = -1;
    if (!forever) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return;
        // Rounded up, so that a wait never ends just before its deadline and spins.
        timeoutMs = static_cast<int>(
            std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(left).count(), 1 << 30));
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, timeoutMs);
}

// Sleeps on the thread's queue until something is due or `deadline` passes, and never past its
// next timer.
void WaitOnQueue(ThreadState &s, bool forever, Clock::time_point deadline) {
    if (s.nextDue != Clock::time_point::max()) {
        deadline = forever ? s.nextDue : std::min(deadline, s.nextDue);
        forever = false;
    }
    WaitFor(s.queue->epollFd, forever, deadline);
}

Clock::time_point DeadlineAfter(int32_t timeoutMs) {
    return Clock::now() + std::chrono::milliseconds(std::max<int32_t>(timeoutMs, 0));
}

}  // namespace

namespace kkm {

int ThreadLoopSet() {
    ThreadState *state = Self();
    ThreadQueue *q = state != nullptr ? state->Queue() : nullptr;
    return q != nullptr ? q->epollFd : -1;
}

}  // namespace kkm

extern "C" {

KKM_API KkmWindow kkm_create_window(KkmWindowProc proc, void *context) {
    if (proc == nullptr) return 0;
    ThreadState *state = Self();
    if (state == nullptr || state->Queue() == nullptr) return 0;
    ThreadState &s = *state;
    Registry &r = Windows();
    std::lock_guard lock(r.mutex);
    if (r.lastWindow == UINT32_MAX) return 0;  // handles are never reused
    const KkmWindow window = ++r.lastWindow;
    r.windows.emplace(window, WindowEntry{proc, context, s.queue});
    return window;
}

KKM_API int kkm_destroy_window(KkmWindow window) {
    // After this thread's state is gone its windows are gone too.
    ThreadState *state = Self();
    if (state == nullptr) return 0;
    std::shared_ptr<ThreadQueue> owner;
    {
        Registry &r = Windows();
        std::lock_guard lock(r.mutex);
        const auto it = r.windows.find(window);
        if (it == r.windows.end()) return 0;
        // A window of another thread is not this thread's to destroy: its owner may be inside
        // its procedure, using the context, right now.
        if (!state->queue || it->second.owner != state->queue) return 0;
        owner = std::move(it->second.owner);
        r.windows.erase(it);
    }
    std::vector<Request *> released;
    {
        std::lock_guard lock(owner->mutex);
        auto &pending = owner->pending;
        for (auto it = pending.begin(); it != pending.end();) {
            if ((*it)->window == window) {
                released.push_back(*it);
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Request *request : released) Finish(request, kNotDelivered, 0);
    return 1;
}

KKM_API int kkm_is_window(KkmWindow window) {
    Registry &r = Windows();
    std::lock_guard lock(r.mutex);
    return r.windows.count(window) != 0 ? 1 : 0;
}

KKM_API int kkm_send_message(KkmWindow window, uint32_t message, uint32_t wParam, intptr_t lParam,
                             int32_t *result) {
    if (result != nullptr) *result = 0;
    // A send needs the sender's queue to wait on; once it is gone nothing is delivered.
    ThreadState *state = Self();
    if (state == nullptr) return 0;
    ThreadState &s = *state;
    KkmWindowProc proc;
    void *context;
    std::shared_ptr<ThreadQueue> owner;
    {
        Registry &r = Windows();
        std::lock_guard lock(r.mutex);
        const auto it = r.windows.find(window);
        if (it == r.windows.end()) return 0;
        proc = it->second.proc;
        context = it->second.context;
        owner = it->second.owner;
    }
    if (owner == s.queue) {
        int32_t answer;
        {
            InSendScope scope(0);
            answer = proc(context, message, wParam, lParam);
        }
        if (result != nullptr) *result = answer;
        return 1;
    }
    ThreadQueue *self = s.Queue();
    if (self == nullptr) return 0;

    Request request;
    request.window = window;
    request.message = message;
    request.wParam = wParam;
    request.lParam = lParam;
    request.sender = s.queue;
    request.senderToken = ThreadToken();
    request.senderServing = t_serving;
    {
        std::lock_guard lock(owner->mutex);
        if (owner->dead) return 0;
        owner->pending.push_back(&request);
    }
    owner->Wake();
    owner.reset();

    // Serve what is sent to this thread meanwhile, but not its timers: they wait for its loop.
    while (request.state.load(std::memory_order_acquire) == kPending) {
        self->DrainWake();
        ServeMessages(self);
        if (request.state.load(std::memory_order_acquire) != kPending) break;
        pollfd p{self->eventFd, POLLIN, 0};
        poll(&p, 1, -1);
    }
    if (request.state.load(std::memory_order_acquire) != kDone) return 0;
    if (result != nullptr) *result = request.result;
    return 1;
}

KKM_API uint32_t kkm_set_timer(uint32_t ms, KkmTimerProc proc, void *context) {
    if (proc == nullptr) return 0;
    ThreadState *state = Self();
    if (state == nullptr || state->Queue() == nullptr) return 0;
    ThreadState &s = *state;
    uint32_t id = g_lastTimer.load();
    do {
        if (id == UINT32_MAX) return 0;  // identifiers are never reused
    } while (!g_lastTimer.compare_exchange_weak(id, id + 1));
    ++id;
    const uint32_t period = std::max<uint32_t>(ms, 1);
    s.timers.emplace(
        id, Timer{period, proc, context, Clock::now() + std::chrono::milliseconds(period)});
    ArmTimers(s);
    return id;
}

KKM_API int kkm_kill_timer(uint32_t timerId) {
    ThreadState *state = Self();
    if (state == nullptr) return 0;
    ThreadState &s = *state;
    if (s.timers.erase(timerId) == 0) return 0;
    ArmTimers(s);
    return 1;
}

KKM_API int kkm_loop_fd(void) {
    return kkm::ThreadLoopSet();
}

KKM_API int kkm_pump(int32_t timeout_ms) {
    ThreadState *state = Self();
    if (state == nullptr) return 0;  // nothing left to serve or to wait for
    ThreadState &s = *state;
    ThreadQueue *q = s.Queue();
    if (q == nullptr) return 0;
    const bool forever = timeout_ms < 0;
    const auto deadline = DeadlineAfter(timeout_ms);
    int served = ServeOnce(s);
    while (served == 0 && timeout_ms != 0 && (forever || Clock::now() < deadline)) {
        WaitOnQueue(s, forever, deadline);
        served = ServeOnce(s);
    }
    return served;
}

KKM_API void kkm_run_loop(void) {
    ThreadState *state = Self();
    if (state == nullptr) return;
    ThreadState &s = *state;
    ThreadQueue *q = s.Queue();
    if (q == nullptr) return;
    bool quit = false;
    if (s.quitPending) {
        s.quitPending = false;
        return;
    }
    s.loops.push_back(&quit);
    while (!quit) {
        if (ServeOnce(s) == 0 && !quit) WaitOnQueue(s, true, Clock::time_point{});
    }
    s.loops.pop_back();
}

KKM_API void kkm_quit_loop(void) {
    ThreadState *state = Self();
    if (state == nullptr) return;
    ThreadState &s = *state;
    if (s.loops.empty()) {
        s.quitPending = true;
    } else {
        *s.loops.back() = true;
    }
}

KKM_API int kkm_wait_serving(int (*ready)(void *context), void *context, int32_t timeout_ms) {
    if (ready == nullptr) return 0;
    if (ready(context)) return 1;
    // Once this thread's state is gone there is nothing to serve: the wait only sleeps and checks.
    ThreadState *state = Self();
    ThreadQueue *q = state != nullptr ? state->Queue() : nullptr;
    const bool forever = timeout_ms < 0;
    const auto deadline = DeadlineAfter(timeout_ms);
    // The condition may be changed by another thread without a word to this one: look again
    // every few milliseconds.
    constexpr auto kSlice = std::chrono::milliseconds(2);
    while (true) {
        if (q != nullptr) ServeOnce(*state);
        if (ready(context)) return 1;
        const auto now = Clock::now();
        if (!forever && now >= deadline) return 0;
        const auto until = forever ? now + kSlice : std::min(deadline, now + kSlice);
        if (q != nullptr) {
            WaitOnQueue(*state, false, until);
        } else {
            pollfd none{-1, 0, 0};
            poll(&none, 0,
                 static_cast<int>(
                     std::chrono::ceil<std::chrono::milliseconds>(until - now).count()));
        }
    }
}

KKM_API int kkm_in_send_message(void) {
    return t_inSend;
}

KKM_API uint64_t kkm_thread_token(void) {
    return ThreadToken();
}

KKM_API uint64_t kkm_sender_token(void) {
    return t_serving != nullptr ? t_serving->senderToken : 0;
}

KKM_API int kkm_waits_for_caller(uint64_t token) {
    return token != 0 && WaitsOn(t_serving, token) ? 1 : 0;
}

}  // extern "C"
