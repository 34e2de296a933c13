/*
 * Drives the kkm_ windows, messages, timers and loops with real threads. A window belongs to the
 * thread that created it: a send from that thread calls the procedure directly, while a send from
 * another thread queues the message, makes the owner's loop descriptor readable and blocks until
 * the owner serves the message or drops it. OwnerThread supplies a second thread that serves a
 * window; PumpUntil and Readable let a thread serve its own queue or watch its descriptor within a
 * time limit. Because a send blocks, many results travel between threads in plain variables, read
 * only after the send or a join.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kkmplatform.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Proc handles this and kRun itself and the handler does not see them, so both lie far above the
// message numbers the tests use, such as 0x500 or 4000.
constexpr uint32_t kQuit = 0x7FFF0000;
constexpr uint32_t kRun = 0x7FFF0002;

// A thread that owns one window and serves it with kkm_run_loop until Stop.
class OwnerThread {
  public:
    using Handler = std::function<int32_t(uint32_t message, uint32_t wParam, intptr_t lParam)>;

    // Returns only once the new thread has created its window. The promise is a local captured by
    // reference, and waiting for its value keeps it alive until the thread has used it. A send
    // that arrives before kkm_run_loop has started simply waits in the queue.
    explicit OwnerThread(Handler handler) : handler_(std::move(handler)) {
        std::promise<KkmWindow> created;
        auto window = created.get_future();
        thread_ = std::thread([this, &created] {
            // Written before the promise is kept, so the constructing thread can read id() without
            // a lock as soon as the constructor returns.
            id_ = std::this_thread::get_id();
            created.set_value(kkm_create_window(&OwnerThread::Proc, this));
            kkm_run_loop();
        });
        window_ = window.get();
    }
    // Joins before the members go. Whatever a handler captures by reference has to be declared
    // before the OwnerThread, so that it is still alive while the last messages are served.
    ~OwnerThread() { Stop(); }

    void Stop() {
        // Makes a second call harmless: after an explicit Stop the destructor finds nothing to
        // join and sends nothing to the dead window.
        if (!thread_.joinable()) return;
        // Goes through a message because only the owner thread may destroy the window and end its
        // own loop. When the send returns, Proc has done both, and the join waits only for the
        // loop to unwind.
        kkm_send_message(window_, kQuit, 0, 0, nullptr);
        thread_.join();
    }

    KkmWindow window() const { return window_; }
    std::thread::id id() const { return id_; }

    // Runs fn on the owner thread, inside a message from the calling thread.
    void Run(const std::function<void()> &fn) {
        // The address of fn is enough, since the send blocks until Proc has run it. For the same
        // reason fn may write to plain locals of the caller.
        kkm_send_message(window_, kRun, 0, reinterpret_cast<intptr_t>(&fn), nullptr);
    }

  private:
    // Runs on the owner thread for each message to the window; context is the OwnerThread passed
    // to kkm_create_window.
    static int32_t Proc(void *context, uint32_t message, uint32_t wParam, intptr_t lParam) {
        auto *self = static_cast<OwnerThread *>(context);
        if (message == kRun) {
            (*reinterpret_cast<const std::function<void()> *>(lParam))();
            return 0;
        }
        if (message == kQuit) {
            // The window is destroyed from inside its own procedure. window_ is already set here,
            // because kQuit comes only from Stop, which runs after the constructor.
            kkm_destroy_window(self->window_);
            // Ends the kkm_run_loop call in the thread's body once this message has been answered;
            // without it the join in Stop would not return.
            kkm_quit_loop();
            return 0;
        }
        return self->handler_(message, wParam, lParam);
    }

    // Set in the initializer list, before the constructor body starts the thread that calls it.
    Handler handler_;
    std::thread thread_;
    std::thread::id id_;
    // Filled in by the constructing thread from the promise, not by the owner thread, which is why
    // Proc reaches the handle through self.
    KkmWindow window_ = 0;
};

// True only for real input: poll also returns 1 for an error or a closed descriptor, and the check
// of revents sorts those out. A timeout of 0 asks about the present moment without waiting.
bool Readable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN) != 0;
}

// Pumps the calling thread until `done` holds or a generous time has passed.
template <typename Done>
bool PumpUntil(Done done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    // The condition is tested before the deadline, so a condition already met gives true without
    // pumping, even with a limit of 0.
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        // Waits in slices of 50 ms, because `done` may depend on a flag that another thread sets
        // without sending anything; one long wait could sleep past it.
        kkm_pump(50);
    }
    return true;
}

// ---- Windows and sending -------------------------------------------------------------------

struct Seen {
    // The three arguments are those of the latest call, while calls counts them all. The fields
    // are plain, so a test reads them on the owner thread, or after the send or join that follows
    // the last write.
    uint32_t message = 0;
    uint32_t wParam = 0;
    intptr_t lParam = 0;
    int calls = 0;
};

// The context must be a Seen. Some tests create a window with this procedure and a null context;
// those windows must not receive a message, as the first write would go through a null pointer.
int32_t RecordingProc(void *context, uint32_t message, uint32_t wParam, intptr_t lParam) {
    auto *seen = static_cast<Seen *>(context);
    seen->message = message;
    seen->wParam = wParam;
    seen->lParam = lParam;
    ++seen->calls;
    // Derives the answer from the argument, so a result can be traced to its call: wParam 7 gives
    // 71 and wParam 4 gives 41.
    return static_cast<int32_t>(wParam) * 10 + 1;
}

TEST(SendMessage, OnTheOwnerThreadCallsTheProcedureAtOnce) {
    Seen seen;
    const KkmWindow w = kkm_create_window(RecordingProc, &seen);
    ASSERT_NE(w, 0u);
    EXPECT_EQ(kkm_is_window(w), 1);
    int block = 0;
    // A start value that the procedure cannot return for this wParam, so a result left unwritten
    // shows up.
    int32_t result = -5;
    ASSERT_EQ(kkm_send_message(w, 0x400, 7, reinterpret_cast<intptr_t>(&block), &result), 1);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.message, 0x400u);
    EXPECT_EQ(seen.wParam, 7u);
    EXPECT_EQ(reinterpret_cast<int *>(seen.lParam), &block) << "lParam carries a whole pointer";
    EXPECT_EQ(result, 71);
    // A null result pointer is allowed; the message is still delivered and counted.
    EXPECT_EQ(kkm_send_message(w, 1, 2, 3, nullptr), 1);
    EXPECT_EQ(seen.calls, 2);
    kkm_destroy_window(w);
}

TEST(SendMessage, NoLiveWindowIsNotDelivered) {
    Seen seen;
    const KkmWindow first = kkm_create_window(RecordingProc, &seen);
    kkm_destroy_window(first);
    // Created after the first one is gone, which is when a reused handle would show. It shares
    // `seen` with it, so a stale send that landed here would be counted.
    const KkmWindow second = kkm_create_window(RecordingProc, &seen);
    EXPECT_GT(second, first) << "handles are not reused";
    // Three kinds of dead handle: zero, one that was valid and has been destroyed, and one far
    // above what has been handed out.
    for (const KkmWindow w : {KkmWindow{0}, first, KkmWindow{0xFFFFFFF0u}}) {
        // Starts as 55 to show that a failed send sets the result to 0 and does not leave it as it
        // was.
        int32_t result = 55;
        EXPECT_EQ(kkm_send_message(w, 1, 2, 3, &result), 0) << w;
        EXPECT_EQ(result, 0) << w;
        EXPECT_EQ(kkm_is_window(w), 0) << w;
        EXPECT_EQ(kkm_destroy_window(w), 0) << w;  // does nothing
    }
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(kkm_is_window(second), 1);
    kkm_destroy_window(second);
    // A window needs a procedure; without one, creation fails with handle 0.
    EXPECT_EQ(kkm_create_window(nullptr, nullptr), 0u);
}

// Only the owner thread destroys a window: from any other thread the owner might be inside the
// procedure, using its context, while it is freed.
TEST(Window, DestroyFromAnotherThreadIsRefusedAndTheWindowLivesOn) {
    // Answers 7 to 0x500 only, so the send further down proves that this very window still works
    // after the refused attempts.
    OwnerThread owner(
        [](uint32_t message, uint32_t, intptr_t) -> int32_t { return message == 0x500 ? 7 : 0; });
    const KkmWindow w = owner.window();
    Seen unused;
    int fromFresh = -1;
    std::thread fresh([&] { fromFresh = kkm_destroy_window(w); });  // no platform state yet
    fresh.join();
    EXPECT_EQ(fromFresh, 0);
    const KkmWindow mine = kkm_create_window(RecordingProc, &unused);  // this thread has a queue
    EXPECT_EQ(kkm_destroy_window(w), 0);
    EXPECT_EQ(kkm_is_window(w), 1);
    int32_t result = 0;
    EXPECT_EQ(kkm_send_message(w, 0x500, 0, 0, &result), 1);
    EXPECT_EQ(result, 7);

    // Its owner may, once, and so may this thread with its own window.
    int first = -1, second = -1;
    KkmWindow extra = 0;
    // Run returns after the lambda has finished on the owner thread, so extra, first and second
    // need no lock.
    owner.Run([&] {
        extra = kkm_create_window(RecordingProc, &unused);
        first = kkm_destroy_window(extra);
        // Repeating the call on the same handle gives 0, which shows that 1 means a window was
        // really destroyed.
        second = kkm_destroy_window(extra);
    });
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(kkm_is_window(extra), 0);
    EXPECT_EQ(kkm_destroy_window(mine), 1);
    EXPECT_EQ(kkm_is_window(w), 1);
}

TEST(SendMessage, FromOtherThreadsRunsOnTheOwnerAndReturnsTheResult) {
    std::atomic<int> wrongThread{0};
    std::thread::id owner;
    std::atomic<bool> ownerKnown{false};
    OwnerThread thread([&](uint32_t message, uint32_t wParam, intptr_t lParam) {
        // The load of ownerKnown also publishes the plain variable owner, which the test thread
        // writes just before it sets the flag. The senders start after that, so a false flag here
        // would itself be an error.
        if (!ownerKnown.load() || std::this_thread::get_id() != owner) ++wrongThread;
        *reinterpret_cast<uint32_t *>(lParam) = wParam + 1;  // the block the sender lent
        // Depends on both arguments, so every sender can check that it got the answer to its own
        // message.
        return static_cast<int32_t>(message + wParam);
    });
    owner = thread.id();
    ownerKnown = true;

    constexpr int kSenders = 4;
    constexpr uint32_t kEach = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            for (uint32_t i = 0; i < kEach; ++i) {
                uint32_t block = 0;
                int32_t result = -1;
                // Each sender gets its own thousand. With i below 200 the results run from 1000 to
                // 1199, from 2000 to 2199 and so on without overlap, so an answer given to the
                // wrong sender is noticed. For s = 1 and i = 5 the result must be 2005 and the
                // block 6.
                const uint32_t message = 1000u * static_cast<uint32_t>(s + 1);
                if (kkm_send_message(thread.window(), message, i,
                                     reinterpret_cast<intptr_t>(&block), &result) != 1 ||
                    result != static_cast<int32_t>(message + i) || block != i + 1) {
                    ++wrong;
                }
            }
        });
    }
    // The counters are checked only after all senders have ended; `thread` is still serving until
    // then.
    for (auto &s : senders) s.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(wrongThread.load(), 0);
}

TEST(SendMessage, TwoThreadsSendingToEachOtherDoNotDeadlock) {
    // Both handlers capture these variables by reference before they have values. They are filled
    // in before the first send, and no handler runs earlier.
    KkmWindow windowA = 0;
    std::atomic<KkmWindow> windowB{0};
    std::thread::id idA;
    std::atomic<int> wrongThread{0};
    OwnerThread b([&](uint32_t message, uint32_t, intptr_t) -> int32_t {
        // A is blocked sending to B; it must serve this message while it waits.
        int32_t answer = 0;
        // The failure values differ by hop: -1000 here and -2000 in the other handler, so the
        // final result tells which send was not delivered.
        if (message != 2 || kkm_send_message(windowA, 3, 0, 0, &answer) != 1) return -1000;
        return 20 + answer;
    });
    OwnerThread a([&](uint32_t message, uint32_t, intptr_t) -> int32_t {
        // Message 3 arrives while A is blocked inside its own send. It has to run on A's thread
        // all the same, not on B's.
        if (std::this_thread::get_id() != idA) ++wrongThread;
        if (message == 3) return 30;
        int32_t answer = 0;
        // A blocks here until B answers, and B cannot answer before A has served message 3, so the
        // send must serve incoming messages while it waits.
        if (kkm_send_message(windowB.load(), 2, 0, 0, &answer) != 1) return -2000;
        return 10 + answer;
    });
    windowA = a.window();
    idA = a.id();
    windowB = b.window();
    int32_t result = 0;
    ASSERT_EQ(kkm_send_message(a.window(), 1, 0, 0, &result), 1);
    // The chain is A(1), B(2), A(3): the innermost call gives 30, B makes 20 + 30 = 50 and A makes
    // 10 + 50 = 60.
    EXPECT_EQ(result, 60);
    EXPECT_EQ(wrongThread.load(), 0);
}

TEST(SendMessage, WindowDestroyedBeforeServingReleasesTheSender) {
    Seen seen;
    std::promise<KkmWindow> created;
    std::promise<void> senderDone;
    std::atomic<int> served{-1};
    std::thread owner([&] {
        const KkmWindow w = kkm_create_window(RecordingProc, &seen);
        // Taken on the owner thread, since the descriptor belongs to the queue of the thread that
        // asks.
        const int fd = kkm_loop_fd();
        created.set_value(w);
        // Do not serve: wait until the message is queued, then destroy the window.
        if (!Readable(fd, 10000)) return;
        // The message is queued but not served at this point. Destroying the window has to wake
        // the blocked sender with 0, or the send below would hang.
        kkm_destroy_window(w);
        // Waits until the sender is back, so that the pump afterwards runs when the released
        // message would be nothing but a leftover in the queue.
        senderDone.get_future().wait();
        served = kkm_pump(0);
    });
    const KkmWindow w = created.get_future().get();
    int32_t result = 99;
    EXPECT_EQ(kkm_send_message(w, 1, 2, 3, &result), 0);
    EXPECT_EQ(result, 0);
    // Must come before the join, because the owner thread waits for it.
    senderDone.set_value();
    owner.join();
    EXPECT_EQ(seen.calls, 0);
    EXPECT_EQ(served.load(), 0) << "the released message was served after all";
}

TEST(SendMessage, OwnerThreadEndingReleasesTheSenderAndKillsItsWindows) {
    Seen seen;
    std::promise<KkmWindow> created;
    std::thread owner([&] {
        const KkmWindow w = kkm_create_window(RecordingProc, &seen);
        const int fd = kkm_loop_fd();
        created.set_value(w);
        // After this the thread returns without pumping or destroying the window, so ending the
        // thread alone has to release the sender.
        Readable(fd, 10000);  // the message is queued; end the thread without serving it
    });
    const KkmWindow w = created.get_future().get();
    int32_t result = 99;
    EXPECT_EQ(kkm_send_message(w, 1, 2, 3, &result), 0);
    EXPECT_EQ(result, 0);
    // Only after the join is the owner's state certain to be gone, so the checks on the dead
    // handle follow it.
    owner.join();
    EXPECT_EQ(kkm_is_window(w), 0);
    // A second send now fails without blocking, as no thread is left that could serve it.
    EXPECT_EQ(kkm_send_message(w, 1, 2, 3, &result), 0);
    EXPECT_EQ(seen.calls, 0);
}

// ---- Waiting while serving ------------------------------------------------------------------

TEST(WaitServing, ServesAMessageSentWhileItWaits) {
    Seen seen;
    const KkmWindow w = kkm_create_window(RecordingProc, &seen);
    std::atomic<bool> done{false};
    std::atomic<int32_t> result{0};
    std::thread sender([&] {
        int32_t r = 0;
        // The result is stored before done is set, and stays 0 if the send was not delivered.
        if (kkm_send_message(w, 5, 4, 0, &r) == 1) result = r;
        done = true;
    });
    // The callback is a plain function pointer, so the lambda captures nothing and reaches the
    // flag through its context.
    auto isDone = [](void *context) {
        return static_cast<std::atomic<bool> *>(context)->load() ? 1 : 0;
    };
    // This thread owns w, so the sender can finish only if the wait itself serves the message. The
    // 10000 ms are just a bound for a failure.
    EXPECT_EQ(kkm_wait_serving(isDone, &done, 10000), 1);
    sender.join();
    EXPECT_EQ(result.load(), 41);
    EXPECT_EQ(seen.calls, 1);
    kkm_destroy_window(w);
}

TEST(WaitServing, ChecksFirstServesTimersAndTimesOut) {
    int calls = 0;
    // True on its first call and counts its calls, so with a timeout of 0 the count shows that
    // ready was asked exactly once.
    auto count = [](void *context) { return ++*static_cast<int *>(context) > 0 ? 1 : 0; };
    EXPECT_EQ(kkm_wait_serving(count, &calls, 0), 1);
    EXPECT_EQ(calls, 1) << "ready is looked at before any wait";

    int ticks = 0;
    const uint32_t timer = kkm_set_timer(
        5, [](void *c, uint32_t) { ++*static_cast<int *>(c); }, &ticks);
    ASSERT_NE(timer, 0u);
    // Can become true only if the wait fires the timer on this thread, since nothing else raises
    // ticks.
    auto threeTicks = [](void *context) { return *static_cast<int *>(context) >= 3 ? 1 : 0; };
    EXPECT_EQ(kkm_wait_serving(threeTicks, &ticks, 10000), 1);
    kkm_kill_timer(timer);

    auto never = [](void *) { return 0; };
    const auto start = Clock::now();
    EXPECT_EQ(kkm_wait_serving(never, nullptr, 30), 0);
    // A loose upper bound: 30 ms were asked for, and 5 s leave room for a busy machine while still
    // catching a wait that ignores its limit.
    EXPECT_LT(Clock::now() - start, 5s);
}

// ---- Inside a message from another thread ----------------------------------------------------

int32_t InSendProc(void *context, uint32_t, uint32_t, intptr_t) {
    *static_cast<int *>(context) = kkm_in_send_message();
    return 0;
}

TEST(InSendMessage, ZeroOutsideAnyMessageAndInADirectSend) {
    EXPECT_EQ(kkm_in_send_message(), 0) << "outside any procedure";
    // Starts as -1, so a 0 can only come from the call. The join in the same statement lets a
    // plain int carry the answer back.
    int fresh = -1;
    std::thread([&] { fresh = kkm_in_send_message(); }).join();
    EXPECT_EQ(fresh, 0) << "on a thread that never used the platform";

    int inside = -1;
    const KkmWindow w = kkm_create_window(InSendProc, &inside);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(kkm_send_message(w, 1, 0, 0, nullptr), 1);
    EXPECT_EQ(inside, 0) << "a direct send on the owner thread";
    EXPECT_EQ(kkm_in_send_message(), 0) << "after the direct send";
    kkm_destroy_window(w);
}

TEST(InSendMessage, OneInsideAMessageFromAnotherThreadOnly) {
    std::atomic<int> inside{-1};
    std::atomic<int> inTimer{-1};
    OwnerThread owner([&](uint32_t message, uint32_t, intptr_t) -> int32_t {
        if (message == 1) {
            inside = kkm_in_send_message();
            // Fired later from the owner's loop, outside any window procedure.
            kkm_set_timer(
                1,
                [](void *c, uint32_t id) {
                    // The timer was set inside the message but fires from the owner's loop after
                    // the procedure has returned, so the value must be back to 0.
                    static_cast<std::atomic<int> *>(c)->store(kkm_in_send_message());
                    // Kills itself on its first call, so a later tick cannot overwrite the answer.
                    kkm_kill_timer(id);
                },
                &inTimer);
        }
        return 0;
    });
    ASSERT_EQ(kkm_send_message(owner.window(), 1, 0, 0, nullptr), 1);
    EXPECT_EQ(inside.load(), 1);
    EXPECT_EQ(kkm_in_send_message(), 0) << "the sender itself is not inside a message";
    // Sleeps and does not pump, because the timer belongs to the owner thread; pumping here could
    // not make it fire.
    const auto deadline = Clock::now() + 10s;
    while (inTimer.load() == -1 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(inTimer.load(), 0) << "the owner's loop after the message returned";
}

// The answer is that of the innermost window procedure call and comes back as each returns.
TEST(InSendMessage, InnermostCallCounts) {
    struct Step {
        std::string where;
        int value;
    };
    std::vector<Step> trace;  // written on the owner thread only
    // Records the answer for the thread that calls it, so it has to be called from inside the
    // procedure under examination.
    auto note = [&trace](const char *where) { trace.push_back({where, kkm_in_send_message()}); };

    // The lambdas capture this and `direct` by reference, and both get their values before the
    // first message that needs them is sent.
    KkmWindow ownerWindow = 0;
    std::function<int32_t()> direct;  // the procedure of a second window of the owner thread
    // A thread whose procedure sends back to the owner while the owner waits on it.
    OwnerThread echo([&](uint32_t, uint32_t, intptr_t) -> int32_t {
        // The owner is blocked sending to this thread when message 4 reaches it, so the trace gets
        // an entry from a message served inside a send.
        return kkm_send_message(ownerWindow, 4, 0, 0, nullptr) == 1 ? 0 : -1;
    });
    // Message 1 comes from the test thread and drives the rest, 3 comes from the helper thread and
    // 4 from echo. Message 2 goes to the second window and calls `direct`.
    OwnerThread owner([&](uint32_t message, uint32_t, intptr_t) -> int32_t {
        switch (message) {
            case 1: {
                note("cross");
                const KkmWindow second = kkm_create_window(
                    [](void *c, uint32_t, uint32_t, intptr_t) {
                        return (*static_cast<std::function<int32_t()> *>(c))();
                    },
                    &direct);
                // The second window belongs to this same thread, so the send is a plain nested
                // call and the answer inside it is 0, although the outer message came from another
                // thread.
                kkm_send_message(second, 2, 0, 0, nullptr);
                kkm_destroy_window(second);
                note("cross after a direct send");
                int fired = -1;
                const uint32_t timer = kkm_set_timer(
                    1,
                    [](void *c, uint32_t) {
                        auto *f = static_cast<int *>(c);
                        // Keeps the first answer only, since the timer may fire again before it is
                        // killed.
                        if (*f == -1) *f = kkm_in_send_message();
                    },
                    &fired);
                // Pumps inside the handling of message 1. A timer proc is not a window procedure
                // call, so the innermost one is still message 1 and the answer stays 1.
                PumpUntil([&] { return fired != -1; });
                kkm_kill_timer(timer);
                trace.push_back({"timer in a loop inside cross", fired});
                // Blocks until echo has answered, and echo answers only after this thread has
                // served message 4. The next note shows that the outer value is back after both.
                kkm_send_message(echo.window(), 1, 0, 0, nullptr);
                note("cross after sending to another thread");
                return 0;
            }
            case 3:
                note("cross inside direct");
                return 0;
            case 4:
                note("cross served while sending");
                return 0;
            default:
                return 0;
        }
    });
    ownerWindow = owner.window();
    direct = [&]() -> int32_t {
        note("direct inside cross");
        // A message from another thread served by a loop inside this direct call.
        std::atomic<bool> served{false};
        // Needs a thread of its own: a send from this one would be direct again and would not give
        // the nested case.
        std::thread helper([&] {
            kkm_send_message(ownerWindow, 3, 0, 0, nullptr);
            served = true;
        });
        // The helper is blocked until this thread serves message 3, so the pump must come before
        // the join; the other way round both would wait for each other.
        PumpUntil([&] { return served.load(); });
        helper.join();
        note("direct after a nested cross");
        return 0;
    };

    ASSERT_EQ(kkm_send_message(owner.window(), 1, 0, 0, nullptr), 1);
    EXPECT_EQ(kkm_in_send_message(), 0);
    // In the order in which the entries are made. The first five show the value following the
    // nesting: 1 in the message, 0 in the direct call, 1 in the helper's message, then 0 and 1
    // again as each call returns.
    const std::vector<std::pair<std::string, int>> expected = {
        {"cross", 1},
        {"direct inside cross", 0},
        {"cross inside direct", 1},
        {"direct after a nested cross", 0},
        {"cross after a direct send", 1},
        {"timer in a loop inside cross", 1},
        {"cross served while sending", 1},
        {"cross after sending to another thread", 1},
    };
    // A fatal check, since the loop below indexes trace by the length of expected.
    ASSERT_EQ(trace.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(trace[i].where, expected[i].first) << i;
        EXPECT_EQ(trace[i].value, expected[i].second) << trace[i].where;
    }
}

// ---- Which thread waits --------------------------------------------------------------------

TEST(ThreadToken, NonZeroStablePerThreadAndNeverShared) {
    const uint64_t mine = kkm_thread_token();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(kkm_thread_token(), mine);
    // Threads that run at once and threads that end before the next begins: all distinct.
    std::vector<uint64_t> tokens{mine};
    // One slot per thread, sized beforehand, so the threads write to different elements and the
    // vector does not move under them.
    std::vector<uint64_t> together(8, 0);
    std::vector<std::thread> threads;
    for (auto &slot : together) threads.emplace_back([&slot] { slot = kkm_thread_token(); });
    for (auto &t : threads) t.join();
    tokens.insert(tokens.end(), together.begin(), together.end());
    for (int i = 0; i < 8; ++i) {
        // The two start values differ, so the comparison fails if the thread did not assign them.
        uint64_t first = 0, again = 1;
        // Each thread is joined before the next one starts. This is where the system may hand out
        // an old thread id again, and the tokens must still differ.
        std::thread([&] {
            first = kkm_thread_token();
            again = kkm_thread_token();
        }).join();
        EXPECT_EQ(first, again);
        tokens.push_back(first);
    }
    for (uint64_t t : tokens) EXPECT_NE(t, 0u);
    // Sorting puts equal tokens side by side, so one pass over neighbours finds a duplicate among
    // the 17: this thread's, eight from the overlapping threads and eight from the consecutive
    // ones.
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(std::adjacent_find(tokens.begin(), tokens.end()), tokens.end())
        << "a token was reused";
}

TEST(SenderToken, NoneOutsideAMessageFromAnotherThread) {
    EXPECT_EQ(kkm_sender_token(), 0u);
    // Zero is not a thread's token, so nobody is reported as waiting for it.
    EXPECT_EQ(kkm_waits_for_caller(0), 0);
    EXPECT_EQ(kkm_waits_for_caller(kkm_thread_token()), 0);
    // This and waitsInDirect start with values other than the expected 0, so the test fails if the
    // procedure did not run.
    uint64_t inDirect = 1;
    int waitsInDirect = -1;
    struct Probe {
        uint64_t *sender;
        int *waits;
    } probe{&inDirect, &waitsInDirect};
    const KkmWindow w = kkm_create_window(
        [](void *c, uint32_t, uint32_t, intptr_t) -> int32_t {
            auto *p = static_cast<Probe *>(c);
            *p->sender = kkm_sender_token();
            *p->waits = kkm_waits_for_caller(kkm_thread_token());
            return 0;
        },
        &probe);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(kkm_send_message(w, 1, 0, 0, nullptr), 1);
    EXPECT_EQ(inDirect, 0u) << "a direct send outside any message from another thread";
    EXPECT_EQ(waitsInDirect, 0);
    kkm_destroy_window(w);
}

// The sender of the innermost message from another thread, and every thread that waits for the
// call under way, through nesting on one thread and along chains of senders across threads.
TEST(SenderToken, InnermostSenderAndEveryThreadThatWaits) {
    struct Step {
        std::string where;
        std::string sender;  // the role of kkm_sender_token(), "-" for 0
        std::string waits;   // the roles for which kkm_waits_for_caller gives 1
    };
    std::mutex tokensMutex;
    // The order of entry matters: note appends the waiting roles in this order, which here is T,
    // O, E and then H. That is why the expected strings read TOE and TH.
    std::vector<std::pair<std::string, uint64_t>> roles;  // written before the sends it names
    // Stores the token of the thread that calls it, so it must run on the very thread that the
    // role names.
    auto setRole = [&](const std::string &role) {
        std::lock_guard<std::mutex> lock(tokensMutex);
        roles.emplace_back(role, kkm_thread_token());
    };
    std::vector<Step> trace;  // written by one thread at a time: each waits on the next
    auto note = [&](const char *where) {
        std::lock_guard<std::mutex> lock(tokensMutex);
        // The sender stays "-" when no known role has the token, so a sender whose role was not
        // stored in time would show in the comparison.
        Step step{where, "-", ""};
        const uint64_t sender = kkm_sender_token();
        for (const auto &[role, token] : roles) {
            if (token == sender) step.sender = role;
            // Asks about each known thread in turn, so the string lists direct senders as well as
            // those further up the chain.
            if (kkm_waits_for_caller(token) == 1) step.waits += role;
        }
        trace.push_back(step);
    };

    setRole("T");  // this thread
    KkmWindow ownerWindow = 0;
    std::function<int32_t()> direct;
    OwnerThread echo([&](uint32_t, uint32_t, intptr_t) -> int32_t {
        // Here O waits for E, and T waits for O, so both count as waiting although only O is the
        // sender.
        note("E serving O's message");
        return kkm_send_message(ownerWindow, 4, 0, 0, nullptr) == 1 ? 0 : -1;
    });
    OwnerThread owner([&](uint32_t message, uint32_t, intptr_t) -> int32_t {
        switch (message) {
            case 1: {
                note("T's message");
                const KkmWindow second = kkm_create_window(
                    [](void *c, uint32_t, uint32_t, intptr_t) {
                        return (*static_cast<std::function<int32_t()> *>(c))();
                    },
                    &direct);
                kkm_send_message(second, 2, 0, 0, nullptr);
                kkm_destroy_window(second);
                bool fired = false;
                // The timer proc is a plain function and cannot capture, so this pair hands it the
                // flag and a pointer to the capturing lambda. It lives on the stack, and the timer
                // is killed before it goes out of scope.
                struct TimerCall {
                    bool *fired;
                    decltype(note) *record;
                } call{&fired, &note};
                const uint32_t timer = kkm_set_timer(
                    1,
                    [](void *c, uint32_t) {
                        auto *tc = static_cast<TimerCall *>(c);
                        // Later ticks are ignored, which keeps the trace at one entry for the
                        // timer.
                        if (*tc->fired) return;
                        *tc->fired = true;
                        (*tc->record)("timer in a loop inside T's message");
                    },
                    &call);
                PumpUntil([&] { return fired; });
                kkm_kill_timer(timer);
                kkm_send_message(echo.window(), 1, 0, 0, nullptr);
                note("T's message after sending to E");
                return 0;
            }
            case 3:
                note("H's message inside the direct send");
                return 0;
            case 4:
                note("E's message while O sends to E");
                return 0;
            default:
                return 0;
        }
    });
    ownerWindow = owner.window();
    // Runs on the owner thread to record that thread's token. It must precede message 1, or note
    // would not know O and E.
    owner.Run([&] { setRole("O"); });
    echo.Run([&] { setRole("E"); });
    direct = [&]() -> int32_t {
        note("direct send inside T's message");
        std::atomic<bool> served{false};
        std::promise<void> named;
        std::thread helper([&] {
            // Comes before the send, so that the note made while serving message 3 already finds H
            // among the roles.
            setRole("H");
            named.set_value();
            kkm_send_message(ownerWindow, 3, 0, 0, nullptr);
            served = true;
        });
        named.get_future().wait();
        PumpUntil([&] { return served.load(); });
        helper.join();
        return 0;
    };

    ASSERT_EQ(kkm_send_message(owner.window(), 1, 0, 0, nullptr), 1);
    EXPECT_EQ(kkm_sender_token(), 0u);
    // The entry with TOE shows the longest chain: T waits for O, O waits for E, and E waits for
    // the call that O is now running. O therefore counts as waiting for a call on its own thread.
    const std::vector<Step> expected = {
        {"T's message", "T", "T"},
        {"direct send inside T's message", "T", "T"},
        {"H's message inside the direct send", "H", "TH"},
        {"timer in a loop inside T's message", "T", "T"},
        {"E serving O's message", "O", "TO"},
        {"E's message while O sends to E", "E", "TOE"},
        {"T's message after sending to E", "T", "T"},
    };
    ASSERT_EQ(trace.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(trace[i].where, expected[i].where) << i;
        EXPECT_EQ(trace[i].sender, expected[i].sender) << trace[i].where;
        EXPECT_EQ(trace[i].waits, expected[i].waits) << trace[i].where;
    }
}

// ---- After the thread's state is gone --------------------------------------------------------

// What the platform answers once the calling thread's state has been destroyed.
struct LateAnswers {
    // Every field starts with a value other than the one expected of a late call, so an answer
    // that was not filled in cannot pass for a right one.
    int loopFd = 0;
    int killTimer = -1;
    int pumpNoWait = -1;
    int pumpForever = -1;
    int ownIsWindow = -1;
    int otherIsWindowAfterDestroy = -1;
    int sendOwn = -1;
    int32_t sendOwnResult = -1;
    int sendOther = -1;
    int32_t sendOtherResult = -1;
    int inSend = -1;
    uint32_t createWindow = 1;
    uint32_t setTimer = 1;
    int waitReady = -1;
    int waitNever = -1;
};

// Puts the calls to a thread whose state is destroyed and keeps the answers for later, because the
// places it runs in, a thread_local destructor and an exit handler, are poor places for test
// assertions. None of the calls may block or crash.
LateAnswers AskLate(KkmWindow own, uint32_t timer, KkmWindow other) {
    LateAnswers a;
    a.loopFd = kkm_loop_fd();
    a.killTimer = kkm_kill_timer(timer);
    a.pumpNoWait = kkm_pump(0);
    // Has to return at once: the thread has no queue left from which anything could end the wait.
    a.pumpForever = kkm_pump(-1);
    kkm_destroy_window(own);
    a.ownIsWindow = kkm_is_window(own);
    a.sendOwn = kkm_send_message(own, 1, 2, 3, &a.sendOwnResult);
    // The owner of `other` is blocked in a join on this thread and does not pump, so a send that
    // waited for delivery would hang both.
    a.sendOther = kkm_send_message(other, 1, 2, 3, &a.sendOtherResult);
    kkm_destroy_window(other);  // not this thread's: left alone
    a.otherIsWindowAfterDestroy = kkm_is_window(other);
    a.inSend = kkm_in_send_message();
    a.createWindow = kkm_create_window(RecordingProc, nullptr);
    a.setTimer = kkm_set_timer(
        1, [](void *, uint32_t) {}, nullptr);
    kkm_quit_loop();
    kkm_run_loop();  // returns at once: nothing to run
    // The condition is still looked at: one that holds gives 1, and one that does not gives 0
    // after its timeout.
    a.waitReady = kkm_wait_serving([](void *) { return 1; }, nullptr, -1);
    a.waitNever = kkm_wait_serving([](void *) { return 0; }, nullptr, 10);
    return a;
}

void ExpectFailureValues(const LateAnswers &a) {
    // Using long long for both columns holds int and uint32_t values unchanged, so -1 stays
    // distinct from a large unsigned number, and one loop can name the failing call.
    const struct {
        const char *call;
        long long got, want;
    } rows[] = {
        {"kkm_loop_fd", a.loopFd, -1},
        {"kkm_kill_timer", a.killTimer, 0},
        {"kkm_pump(0)", a.pumpNoWait, 0},
        {"kkm_pump(-1)", a.pumpForever, 0},
        {"kkm_is_window(own)", a.ownIsWindow, 0},
        {"kkm_send_message(own)", a.sendOwn, 0},
        {"result of kkm_send_message(own)", a.sendOwnResult, 0},
        {"kkm_send_message(other thread's)", a.sendOther, 0},
        {"result of kkm_send_message(other thread's)", a.sendOtherResult, 0},
        {"kkm_is_window(other thread's) after kkm_destroy_window", a.otherIsWindowAfterDestroy, 1},
        {"kkm_in_send_message", a.inSend, 0},
        {"kkm_create_window", a.createWindow, 0},
        {"kkm_set_timer", a.setTimer, 0},
        {"kkm_wait_serving(ready)", a.waitReady, 1},
        {"kkm_wait_serving(never)", a.waitNever, 0},
    };
    for (const auto &row : rows) EXPECT_EQ(row.got, row.want) << row.call;
}

// Constructed before the platform's state on its thread, so destroyed after it.
struct LateCaller {
    KkmWindow own = 0;
    uint32_t timer = 0;
    KkmWindow other = 0;
    // Stays null until the thread sets it, and then the destructor asks nothing.
    LateAnswers *out = nullptr;
    // Runs at thread exit. thread_local objects are destroyed in reverse order of construction, so
    // this one, constructed first, goes after the platform's state.
    ~LateCaller() {
        if (out != nullptr) *out = AskLate(own, timer, other);
    }
};

TEST(AfterStateGone, ThreadLocalDestroyedLaterGetsFailureValues) {
    Seen otherSeen;
    const KkmWindow other = kkm_create_window(RecordingProc, &otherSeen);
    ASSERT_NE(other, 0u);
    LateAnswers answers;
    std::atomic<bool> ready{false};
    std::thread t([&] {
        thread_local LateCaller late;
        late.out = &answers;  // constructed here, before any platform call on this thread
        // The first platform call on this thread, so the thread's state is created after `late`.
        // The null context is allowed because no message is to reach this window.
        late.own = kkm_create_window(RecordingProc, nullptr);
        // One hour in milliseconds: long enough that it stays pending until the thread ends.
        late.timer = kkm_set_timer(
            3600 * 1000, [](void *, uint32_t) {}, nullptr);
        late.other = other;
        ready = late.own != 0 && late.timer != 0;
    });
    // The late sends must not wait for this thread, which only joins.
    t.join();
    // Without a window and a timer of its own the late answers would prove nothing, so the setup
    // is checked first.
    ASSERT_TRUE(ready.load());
    ExpectFailureValues(answers);
    EXPECT_EQ(otherSeen.calls, 0) << "a send after the state was gone was delivered";
    EXPECT_EQ(kkm_is_window(other), 1);
    kkm_destroy_window(other);
}

// The main thread's thread_local objects are destroyed before exit handlers and the static
// destructors of shared libraries run.
KkmWindow g_exitWindow = 0;
uint32_t g_exitTimer = 0;

void AskAfterExit() {
    // No second thread is involved here, so `other` is 0; the answers about it are left out of the
    // check below.
    const LateAnswers a = AskLate(g_exitWindow, g_exitTimer, 0);
    const bool ok = a.loopFd == -1 && a.killTimer == 0 && a.pumpNoWait == 0 && a.pumpForever == 0 &&
                    a.ownIsWindow == 0 && a.sendOwn == 0 && a.sendOwnResult == 0 && a.inSend == 0 &&
                    a.createWindow == 0 && a.setTimer == 0 && a.waitReady == 1 && a.waitNever == 0;
    std::fprintf(stderr, "late calls: %s\n", ok ? "failure values" : "wrong values");
    std::fflush(stderr);
    // Ends the process on the spot with a code for the parent: 7 for the right answers and 3 for
    // wrong ones. It replaces the 0 given to std::exit and skips the remaining exit handlers.
    _exit(ok ? 7 : 3);
}

TEST(AfterStateGone, ExitHandlerOfTheMainThreadGetsFailureValues) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: nothing shared
    // The statement runs in the child process. std::exit first destroys the main thread's
    // thread_local objects and then calls AskAfterExit, so the late calls meet a destroyed state.
    // Code 2 marks a failed setup.
    EXPECT_EXIT(
        {
            g_exitWindow = kkm_create_window(RecordingProc, nullptr);
            g_exitTimer = kkm_set_timer(
                3600 * 1000, [](void *, uint32_t) {}, nullptr);
            if (g_exitWindow == 0 || g_exitTimer == 0) _exit(2);
            std::atexit(AskAfterExit);
            std::exit(0);
        },
        ::testing::ExitedWithCode(7), "late calls: failure values");
}

// ---- Timers ---------------------------------------------------------------------------------

TEST(Timer, FiresOnItsOwnThreadOnly) {
    // Zero means not yet created, which works because a valid timer id is not 0; the test thread
    // waits for it to change.
    std::atomic<uint32_t> workerTimer{0};
    std::atomic<int> wrongThread{0};
    std::atomic<bool> killedFromOutside{false};
    std::atomic<bool> checked{false};
    struct Ctx {
        std::thread::id owner;
        std::atomic<int> *wrong;
        int ticks = 0;
    } ctx;
    std::thread worker([&] {
        ctx.owner = std::this_thread::get_id();
        ctx.wrong = &wrongThread;
        const uint32_t id = kkm_set_timer(
            5,
            [](void *c, uint32_t) {
                auto *x = static_cast<Ctx *>(c);
                if (std::this_thread::get_id() != x->owner) ++*x->wrong;
                ++x->ticks;
            },
            &ctx);
        workerTimer = id;
        // Keeps the timer alive until the outside attempt has been made, and then still needs
        // three ticks in all.
        PumpUntil([&] { return checked.load() && ctx.ticks >= 3; });
        // The result 1 shows that the timer was still there, so the attempt from the other thread
        // did not remove it.
        EXPECT_EQ(kkm_kill_timer(id), 1);
    });
    while (workerTimer.load() == 0) std::this_thread::sleep_for(1ms);
    killedFromOutside = kkm_kill_timer(workerTimer.load()) == 1;
    kkm_pump(30);  // this thread has no timers of its own; nothing of the worker's runs here
    checked = true;
    worker.join();
    EXPECT_FALSE(killedFromOutside.load()) << "another thread stopped the worker's timer";
    EXPECT_GE(ctx.ticks, 3);
    EXPECT_EQ(wrongThread.load(), 0);
}

TEST(Timer, KilledInsideItsProcOrByAnotherNeverFiresAgain) {
    struct State {
        uint32_t self = 0, other = 0;
        int selfCalls = 0, otherCalls = 0;
    } s;
    // Created before `other` with the same interval, so it falls due first. Its first call kills
    // the other timer, which must then not fire even if both were due in the same pump.
    s.self = kkm_set_timer(
        5,
        [](void *c, uint32_t id) {
            auto *st = static_cast<State *>(c);
            // The id is already in the state here, since timers fire only while the thread pumps,
            // and that starts after both have been set.
            EXPECT_EQ(id, st->self);
            if (++st->selfCalls == 1) {
                EXPECT_EQ(kkm_kill_timer(st->other), 1);
            }
            if (st->selfCalls == 3) {
                // Kills the timer from inside its own proc on the third call, so the count must
                // stay at 3.
                EXPECT_EQ(kkm_kill_timer(id), 1);
            }
        },
        &s);
    s.other = kkm_set_timer(
        5, [](void *c, uint32_t) { ++static_cast<State *>(c)->otherCalls; }, &s);
    ASSERT_NE(s.self, 0u);
    ASSERT_GT(s.other, s.self) << "identifiers increase";
    ASSERT_TRUE(PumpUntil([&] { return s.selfCalls >= 3; }));
    // A further 100 ms, about twenty intervals of 5 ms, give a timer that was not really dead time
    // to show itself.
    const auto until = Clock::now() + 100ms;
    while (Clock::now() < until) kkm_pump(20);
    EXPECT_EQ(s.selfCalls, 3);
    EXPECT_EQ(s.otherCalls, 0);
    // Killing a dead timer or id 0 gives 0, so 1 means that a live timer was stopped.
    EXPECT_EQ(kkm_kill_timer(s.self), 0);
    EXPECT_EQ(kkm_kill_timer(0), 0);
}

TEST(Timer, NeverReentersItsProcEvenFromANestedLoop) {
    struct State {
        int outerCalls = 0, depth = 0, maxDepth = 0;
        int innerCalls = 0;
        int outerCallsAtQuit = -1;
        bool nested = false;
    } s;
    // The outer timer runs a nested loop on its first call; the inner timer keeps firing in it
    // and ends it, while the outer one must not fire inside itself.
    const uint32_t outer = kkm_set_timer(
        5,
        [](void *c, uint32_t) {
            auto *st = static_cast<State *>(c);
            ++st->outerCalls;
            // depth goes up on entry and down on exit, so maxDepth would reach 2 if the proc were
            // entered again while it runs.
            st->maxDepth = std::max(st->maxDepth, ++st->depth);
            if (st->outerCalls == 1) {
                st->nested = true;
                // Blocks inside the proc for several intervals of the outer timer, which is when a
                // re-entry would happen. The inner timer ends this loop.
                kkm_run_loop();
                st->nested = false;
            }
            --st->depth;
        },
        &s);
    const uint32_t inner = kkm_set_timer(
        5,
        [](void *c, uint32_t) {
            auto *st = static_cast<State *>(c);
            // Counts only while the nested loop runs. The fifth tick ends it, and afterwards
            // nested is false and the count stays at 5.
            if (st->nested && ++st->innerCalls == 5) {
                st->outerCallsAtQuit = st->outerCalls;
                kkm_quit_loop();
            }
        },
        &s);
    // Also shows that the outer timer is not lost: after its long first call it fires again.
    ASSERT_TRUE(PumpUntil([&] { return s.outerCalls >= 3; }));
    kkm_kill_timer(outer);
    kkm_kill_timer(inner);
    EXPECT_EQ(s.maxDepth, 1);
    EXPECT_EQ(s.innerCalls, 5);
    EXPECT_EQ(s.outerCallsAtQuit, 1);
}

// ---- The loop and its descriptor -------------------------------------------------------------

TEST(Loop, DescriptorIsReadableOnlyWhileSomethingIsDue) {
    const int fd = kkm_loop_fd();
    ASSERT_GE(fd, 0);
    // Asking again gives the same descriptor, so a foreign loop may register it once and keep it.
    EXPECT_EQ(kkm_loop_fd(), fd);
    Seen seen;
    const KkmWindow w = kkm_create_window(RecordingProc, &seen);
    int ticks = 0;
    // A timer that is set but not due for an hour must not make the descriptor readable.
    const uint32_t slow = kkm_set_timer(
        3600 * 1000, [](void *c, uint32_t) { ++*static_cast<int *>(c); }, &ticks);
    // Serves whatever the setup may have left due, so the next check sees an idle queue.
    kkm_pump(0);
    EXPECT_FALSE(Readable(fd, 0)) << "readable with nothing due: a foreign loop would spin";
    EXPECT_EQ(kkm_pump(20), 0);

    std::thread sender([w] { kkm_send_message(w, 9, 1, 0, nullptr); });
    EXPECT_TRUE(Readable(fd, 10000));
    // The return value counts what was served: 0 in the idle pump above and 1 for this message. It
    // must precede the join, as the sender is blocked until then.
    EXPECT_EQ(kkm_pump(0), 1);
    sender.join();
    EXPECT_EQ(seen.calls, 1);

    const uint32_t fast = kkm_set_timer(
        5, [](void *c, uint32_t) { ++*static_cast<int *>(c); }, &ticks);
    EXPECT_TRUE(Readable(fd, 10000)) << "a due timer wakes the descriptor";
    EXPECT_EQ(kkm_pump(0), 1);
    // Only the fast timer has fired; the slow one shares the counter and would have raised it to
    // 2.
    EXPECT_EQ(ticks, 1);
    kkm_kill_timer(fast);
    kkm_kill_timer(slow);
    kkm_destroy_window(w);
}

TEST(Loop, DrivenFromPollOnTheDescriptor) {
    struct State {
        // Atomic like stop, while ticks is a plain int: the host thread alone writes it, and the
        // test reads it after the join.
        std::atomic<int> messages{0};
        int ticks = 0;
        std::atomic<bool> stop{false};
        std::promise<void> ticked;  // kept once the timer has come round three times
    } s;
    std::future<void> ticked = s.ticked.get_future();
    std::promise<KkmWindow> created;
    std::thread host([&] {
        const int fd = kkm_loop_fd();
        const KkmWindow w = kkm_create_window(
            [](void *c, uint32_t message, uint32_t, intptr_t) -> int32_t {
                auto *st = static_cast<State *>(c);
                // This window is not an OwnerThread's, so kQuit is handled here and only sets a
                // flag. There is no kkm_run_loop to end; the poll loop sees the flag on its next
                // round.
                if (message == kQuit) {
                    st->stop = true;
                    return 0;
                }
                ++st->messages;
                return 1234;
            },
            &s);
        kkm_set_timer(
            10,
            [](void *c, uint32_t) {
                auto *st = static_cast<State *>(c);
                // Tests for exactly 3, because setting a promise a second time throws.
                if (++st->ticks == 3) st->ticked.set_value();
            },
            &s);
        created.set_value(w);
        const auto deadline = Clock::now() + 20s;
        while (!s.stop && Clock::now() < deadline) {
            // Pumps without waiting, since poll has already done the waiting. The limit of 1000 ms
            // lets the loop look at stop and the deadline even when nothing arrives.
            if (Readable(fd, 1000)) kkm_pump(0);
        }
    });
    const KkmWindow w = created.get_future().get();
    int32_t result = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(kkm_send_message(w, 1, 0, 0, &result), 1);
        EXPECT_EQ(result, 1234);
    }
    // The same loop serves the timer between the messages.
    EXPECT_EQ(ticked.wait_for(10s), std::future_status::ready) << "the timer did not come round";
    kkm_send_message(w, kQuit, 0, 0, nullptr);
    host.join();
    EXPECT_EQ(s.messages.load(), 3);
    EXPECT_GE(s.ticks, 3);
}

TEST(Loop, QuitBeforeTheLoopEndsItAtOnceAndQuitInsideEndsIt) {
    std::promise<KkmWindow> created;
    std::promise<void> firstLoopEnded;
    std::atomic<int> quitsServed{0};
    std::thread t([&] {
        const KkmWindow w = kkm_create_window(
            [](void *c, uint32_t, uint32_t, intptr_t) -> int32_t {
                ++*static_cast<std::atomic<int> *>(c);
                kkm_quit_loop();
                return 0;
            },
            &quitsServed);
        created.set_value(w);
        // No loop is running yet, so the request has to be remembered and used up by the next one.
        // The loop after that must run until a message ends it.
        kkm_quit_loop();
        kkm_run_loop();  // nothing is due: only the earlier quit can end it
        firstLoopEnded.set_value();
        kkm_run_loop();  // ended by the message below
        kkm_destroy_window(w);
    });
    const KkmWindow w = created.get_future().get();
    // Waits with a limit so that a lost quit is reported as a failure and does not hang the test.
    const bool ended = firstLoopEnded.get_future().wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "a quit before the loop was lost";
    if (!ended) kkm_send_message(w, 0, 0, 0, nullptr);  // release the stuck loop
    EXPECT_EQ(kkm_send_message(w, 0, 0, 0, nullptr), 1);
    t.join();
    // One message is served in the normal case, and a second one if the first loop had to be
    // released.
    EXPECT_EQ(quitsServed.load(), ended ? 1 : 2);
}

// ---- A timer descriptor that cannot be armed ---------------------------------------------------

std::set<int> TimerDescriptors() {
    std::set<int> fds;
    DIR *dir = opendir("/proc/self/fd");
    // The empty set makes BreakTimerDescriptor report false, because it then finds no new
    // descriptor.
    if (dir == nullptr) return fds;
    while (const dirent *e = readdir(dir)) {
        char target[64] = {};
        const std::string path = std::string("/proc/self/fd/") + e->d_name;
        // readlink does not terminate the string, so the length comes from n. The entries for the
        // directory itself are not links and give -1. A longer target is cut at 63 bytes and
        // cannot equal the short name compared with.
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == "anon_inode:[timerfd]")
            fds.insert(std::atoi(e->d_name));
    }
    closedir(dir);
    return fds;
}

// Creates the calling thread's queue and puts an eventfd over its timer descriptor, so that
// arming it fails from now on as it would for a descriptor gone bad. False when the descriptor
// cannot be told apart.
bool BreakTimerDescriptor() {
    // Timer descriptors of other threads are already in this set, so the difference leaves only
    // what the next call creates. The calling thread must not have a queue yet, or nothing new
    // would appear.
    const std::set<int> before = TimerDescriptors();
    if (kkm_loop_fd() < 0) return false;
    std::vector<int> added;
    for (int fd : TimerDescriptors())
        if (before.count(fd) == 0) added.push_back(fd);
    // With several new ones it would be unclear which belongs to this thread, so none is touched.
    if (added.size() != 1) return false;
    // An open descriptor of another kind: the number stays valid, but a call to set a timer on it
    // fails.
    const int stand_in = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // dup2 closes the timer descriptor and gives its number to the eventfd in one step, so the
    // number held by the platform now leads to the eventfd.
    if (stand_in < 0 || dup2(stand_in, added[0]) < 0) return false;
    close(stand_in);
    return true;
}

TEST(Loop, TimerDescriptorThatCannotBeArmedIsReplacedForAForeignLoop) {
    bool broken = false, readable = false;
    int fired = 0;
    std::thread t([&] {
        // Must be the first thing on a fresh thread, before another call creates its queue.
        broken = BreakTimerDescriptor();
        if (!broken) return;
        const uint32_t id = kkm_set_timer(
            20, [](void *c, uint32_t) { ++*static_cast<int *>(c); }, &fired);
        // Waits with plain poll, as a foreign loop would. Only a timer descriptor that really
        // works can wake it, so this shows that the bad one was replaced when the timer was set.
        readable = Readable(kkm_loop_fd(), 10000);
        kkm_pump(0);
        kkm_kill_timer(id);
    });
    t.join();
    ASSERT_TRUE(broken) << "the thread's timer descriptor was not found";
    EXPECT_TRUE(readable) << "a foreign loop never woke for the timer";
    EXPECT_EQ(fired, 1);
}

TEST(Loop, OwnLoopKeepsItsTimersWhenNoDescriptorCanBeArmed) {
    std::promise<KkmWindow> created;
    std::promise<void> loopEnded;
    bool broken = false, limited = false;
    int fired = 0;
    std::thread t([&] {
        broken = BreakTimerDescriptor();
        // Any message to this window ends the loop; the test thread uses that if the timer does
        // not.
        const KkmWindow w = kkm_create_window(
            [](void *, uint32_t, uint32_t, intptr_t) -> int32_t {
                kkm_quit_loop();
                return 0;
            },
            nullptr);
        // No new descriptor either: the lowest free number becomes the limit for a while.
        rlimit old{};
        getrlimit(RLIMIT_NOFILE, &old);
        // dup returns the lowest free number, which is closed again at once. Used as the limit, it
        // blocks new descriptors: if 0 to 9 are open, dup gives 10, and a limit of 10 allows only
        // the numbers 0 to 9.
        const int lowest = dup(0);
        if (lowest >= 0) close(lowest);
        // Only the soft limit is lowered; the hard limit stays, so the old value can be set again
        // later.
        rlimit tight = old;
        tight.rlim_cur = static_cast<rlim_t>(lowest);
        limited = broken && lowest >= 0 && setrlimit(RLIMIT_NOFILE, &tight) == 0;
        // Comes before the loop starts, so the test thread already has the handle with which it
        // can release a stuck loop.
        created.set_value(w);
        if (limited) {
            kkm_set_timer(
                20,
                [](void *c, uint32_t id) {
                    ++*static_cast<int *>(c);
                    kkm_kill_timer(id);
                    kkm_quit_loop();
                },
                &fired);
            // With the timer descriptor broken and no new one to be had, the loop has to work out
            // from the timer's due time how long it may sleep.
            kkm_run_loop();  // only the timer ends it
        }
        // The limit applies to the whole process, so it is put back before the test thread is told
        // to go on.
        setrlimit(RLIMIT_NOFILE, &old);
        loopEnded.set_value();
        kkm_destroy_window(w);
    });
    const KkmWindow w = created.get_future().get();
    auto ended = loopEnded.get_future();
    const bool inTime = ended.wait_for(10s) == std::future_status::ready;
    if (!inTime) kkm_send_message(w, 0, 0, 0, nullptr);  // release the stuck loop
    t.join();
    ASSERT_TRUE(broken) << "the thread's timer descriptor was not found";
    ASSERT_TRUE(limited) << "the descriptor limit could not be lowered";
    EXPECT_TRUE(inTime) << "the loop slept through its timer";
    EXPECT_EQ(fired, 1);
}

// ---- Message box and beep ---------------------------------------------------------------------

TEST(Presenter, DefaultWritesToStandardErrorAndInstalledOneIsCalled) {
    // Captures what the default presenter writes: caption, colon, space, text and a line end, with
    // the UTF-8 bytes unchanged.
    testing::internal::CaptureStderr();
    EXPECT_EQ(kkm_message_box("kkmpoll", "Дорогой Зачем Два раза подряд InitPort", KKM_MB_ICONSTOP),
              KKM_IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "kkmpoll: Дорогой Зачем Два раза подряд InitPort\n");

    struct Log {
        std::string caption, text;
        // The start value of beep differs from the type passed later, so a beep that did not
        // arrive is noticed.
        uint32_t flags = 0, beep = 0xFFFF;
    } log;
    KkmPresenter p{};
    p.message_box = [](void *c, const char *caption, const char *text, uint32_t flags) {
        auto *l = static_cast<Log *>(c);
        l->caption = caption;
        l->text = text;
        l->flags = flags;
        return 7;
    };
    p.beep = [](void *c, uint32_t type) { static_cast<Log *>(c)->beep = type; };
    // log is a local, so the presenter has to be removed before the test returns; the call with
    // nullptr further down does that.
    p.context = &log;
    kkm_set_presenter(&p);
    p.message_box = nullptr;  // the platform keeps its own copy
    // The 7 comes from the installed function, which shows that its return value reaches the
    // caller.
    EXPECT_EQ(kkm_message_box("", "Неверный ввод", KKM_MB_OK | KKM_MB_ICONSTOP), 7);
    kkm_message_beep(KKM_BEEP_WARNING);
    EXPECT_EQ(log.text, "Неверный ввод");
    EXPECT_EQ(log.caption, "");
    // The flags arrive unchanged; KKM_MB_OK adds no bit of its own, so only the icon flag is left
    // to compare.
    EXPECT_EQ(log.flags, KKM_MB_ICONSTOP);
    EXPECT_EQ(log.beep, KKM_BEEP_WARNING);

    // Null brings back the default presenter, which the following output confirms.
    kkm_set_presenter(nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(kkm_message_box("a", "b", 0), KKM_IDOK);
    kkm_message_beep(KKM_BEEP_STOP);  // standard error is not a terminal here: no bell
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a: b\n");
}

}  // namespace
