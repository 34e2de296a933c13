// Windows, synchronous messages, timers and the loop on Win32. A window handle is the HWND and
// the calls are the system's: SendMessageA gives the cross-thread semantics, thread timers
// (SetTimer without a window) fire from the thread's message loop.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "kkmplatform.h"
#include "win32/module.h"

namespace {

constexpr char kClassName[] = "KkmPlatformWindow";
// No busy loop: a wait looks at its condition at least this often.
constexpr DWORD kWaitSliceMs = 5;
// Posted messages one kkm_pump serves at most.
constexpr int kServeBatch = 64;

// Window handles are 32-bit significant on 64-bit Windows too; widening sign-extends them, as
// the system does.
HWND ToHwnd(KkmWindow window) {
    return reinterpret_cast<HWND>(static_cast<intptr_t>(static_cast<int32_t>(window)));
}

KkmWindow FromHwnd(HWND hwnd) {
    return static_cast<KkmWindow>(reinterpret_cast<uintptr_t>(hwnd));
}

// ---- Thread tokens and the senders that wait ------------------------------------------------

std::atomic<uint64_t> g_nextToken{1};
thread_local uint64_t t_token = 0;

uint64_t Token() {
    if (t_token == 0) t_token = g_nextToken.fetch_add(1);
    return t_token;
}

// A thread blocked in kkm_send_message on a window of another thread.
struct Waiting {
    DWORD thread;  // the sender
    DWORD target;  // the window's owner
};

std::mutex g_waitMutex;
std::unordered_map<uint64_t, Waiting> g_waiting;  // by the sender's token

class WaitEntry {
  public:
    WaitEntry(uint64_t token, DWORD target) : token_(token) {
        std::lock_guard lock(g_waitMutex);
        g_waiting[token_] = Waiting{GetCurrentThreadId(), target};
    }
    ~WaitEntry() {
        std::lock_guard lock(g_waitMutex);
        g_waiting.erase(token_);
    }
    WaitEntry(const WaitEntry &) = delete;
    WaitEntry &operator=(const WaitEntry &) = delete;

  private:
    uint64_t token_;
};

// ---- Per-thread state ------------------------------------------------------------------------

struct Timer {
    UINT_PTR systemId = 0;
    KkmTimerProc proc = nullptr;
    void *context = nullptr;
    bool running = false;
};

struct ThreadState {
    std::map<uint32_t, Timer> timers;         // by our identifier
    std::map<UINT_PTR, uint32_t> bySystemId;  // the system's identifier to ours
    std::vector<bool> serving;                // per procedure call: a message from elsewhere
    bool nextIsDirect = false;                // the coming call is a send on the same thread
    int quitRequests = 0;
    int served = 0;  // messages from other threads and timer calls, for kkm_pump's count
};

// The state stays trivially reachable during thread exit and after the module's statics go:
// the thread keeps a plain pointer, and the module frees every state when it is unloaded. The
// system destroys a thread's windows and timers when the thread ends.
std::mutex g_statesMutex;
std::vector<std::unique_ptr<ThreadState>> *g_states = nullptr;
thread_local ThreadState *t_state = nullptr;

struct StatesOwner {
    StatesOwner() {
        std::lock_guard lock(g_statesMutex);
        g_states = new std::vector<std::unique_ptr<ThreadState>>();
    }
    ~StatesOwner() {
        std::lock_guard lock(g_statesMutex);
        delete g_states;
        g_states = nullptr;
    }
    StatesOwner(const StatesOwner &) = delete;
    StatesOwner &operator=(const StatesOwner &) = delete;
};
const StatesOwner g_statesOwner;

// The calling thread's state, made on first use; null once the module is going away.
ThreadState *State() {
    if (t_state != nullptr) return t_state;
    std::lock_guard lock(g_statesMutex);
    if (g_states == nullptr) return nullptr;
    g_states->push_back(std::make_unique<ThreadState>());
    t_state = g_states->back().get();
    return t_state;
}

UINT WakeMessage() {
    static const UINT message = RegisterWindowMessageA("KkmPlatformWake");
    return message;
}

// ---- The window class ---------------------------------------------------------------------------

struct WindowData {
    KkmWindowProc proc;
    void *context;
};

LRESULT CALLBACK WindowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto *create = reinterpret_cast<const CREATESTRUCTA *>(lParam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    auto *data = reinterpret_cast<WindowData *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        delete data;
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    // The numbers below WM_USER are the system's own messages to every window.
    if (data == nullptr || message < WM_USER) return DefWindowProcA(hwnd, message, wParam, lParam);

    ThreadState *state = State();
    bool fromElsewhere = InSendMessage() != FALSE;
    if (state != nullptr) {
        if (state->nextIsDirect) fromElsewhere = false;
        state->nextIsDirect = false;
        if (fromElsewhere) ++state->served;
        state->serving.push_back(fromElsewhere);
    }
    const int32_t answer = data->proc(data->context, message, static_cast<uint32_t>(wParam),
                                      static_cast<intptr_t>(lParam));
    if (state != nullptr && !state->serving.empty()) state->serving.pop_back();
    return static_cast<LRESULT>(answer);
}

bool RegisterClassOnce() {
    static const bool registered = kkm::RegisterModuleClass(kClassName, WindowProcedure);
    return registered;
}

// ---- Timers -------------------------------------------------------------------------------------

void CALLBACK TimerThunk(HWND, UINT, UINT_PTR systemId, DWORD) {
    ThreadState *state = t_state;
    if (state == nullptr) return;
    const auto id = state->bySystemId.find(systemId);
    if (id == state->bySystemId.end()) return;
    const uint32_t timerId = id->second;
    auto timer = state->timers.find(timerId);
    if (timer == state->timers.end() || timer->second.running) return;  // never re-entrantly
    timer->second.running = true;
    ++state->served;
    timer->second.proc(timer->second.context, timerId);
    // The procedure may have killed its timer, or others.
    timer = state->timers.find(timerId);
    if (timer != state->timers.end()) timer->second.running = false;
}

std::atomic<uint32_t> g_nextTimerId{1};

// ---- Serving ------------------------------------------------------------------------------------

// Counts what one serving step ran: the dispatches of posted messages to windows, plus the
// messages from other threads and timer calls that the window class and the timers saw.
int ServeAll() {
    ThreadState *state = State();
    const int before = state != nullptr ? state->served : 0;
    int dispatched = 0;
    MSG msg;
    // Bounded: a timer whose procedure outlasts its period is due again at once.
    for (int n = 0; n < kServeBatch && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (msg.hwnd == nullptr && msg.message == WakeMessage()) continue;
        if (msg.message != WM_TIMER) ++dispatched;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return dispatched + (state != nullptr ? state->served - before : 0);
}

DWORD WaitTime(int32_t timeout_ms) {
    return timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
}

}  // namespace

extern "C" {

KKM_API KkmWindow kkm_create_window(KkmWindowProc proc, void *context) {
    if (proc == nullptr || State() == nullptr || !RegisterClassOnce()) return 0;
    auto *data = new (std::nothrow) WindowData{proc, context};
    if (data == nullptr) return 0;
    // A message-only window: it takes sent messages and is never shown.
    HWND hwnd = kkm::CreateMessageWindow(kClassName, data);
    if (hwnd == nullptr) {
        delete data;
        return 0;
    }
    return FromHwnd(hwnd);
}

KKM_API int kkm_destroy_window(KkmWindow window) {
    HWND hwnd = ToHwnd(window);
    if (window == 0 || !IsWindow(hwnd)) return 0;
    // The system refuses another thread's window too; asking first keeps its error unset.
    if (GetWindowThreadProcessId(hwnd, nullptr) != GetCurrentThreadId()) return 0;
    return DestroyWindow(hwnd) ? 1 : 0;
}

KKM_API int kkm_is_window(KkmWindow window) {
    return window != 0 && IsWindow(ToHwnd(window)) ? 1 : 0;
}

KKM_API int kkm_send_message(KkmWindow window, uint32_t message, uint32_t wParam, intptr_t lParam,
                             int32_t *result) {
    if (result != nullptr) *result = 0;
    HWND hwnd = ToHwnd(window);
    if (window == 0 || !IsWindow(hwnd)) return 0;
    const DWORD owner = GetWindowThreadProcessId(hwnd, nullptr);
    LRESULT answer = 0;
    if (owner == GetCurrentThreadId()) {
        if (ThreadState *state = State()) state->nextIsDirect = true;
        answer = SendMessageA(hwnd, message, wParam, lParam);
        if (ThreadState *state = t_state) state->nextIsDirect = false;
    } else {
        const WaitEntry waiting(Token(), owner);
        answer = SendMessageA(hwnd, message, wParam, lParam);
    }
    // A window that went away during the call did not serve it (the system answers 0 then).
    if (answer == 0 && !IsWindow(hwnd)) return 0;
    if (result != nullptr) *result = static_cast<int32_t>(answer);
    return 1;
}

KKM_API int kkm_in_send_message(void) {
    const ThreadState *state = t_state;
    if (state != nullptr && !state->serving.empty()) return state->serving.back() ? 1 : 0;
    return InSendMessage() ? 1 : 0;
}

KKM_API uint64_t kkm_thread_token(void) {
    return Token();
}

KKM_API uint64_t kkm_sender_token(void) {
    if (!InSendMessage()) return 0;
    const DWORD me = GetCurrentThreadId();
    std::lock_guard lock(g_waitMutex);
    for (const auto &[token, waiting] : g_waiting) {
        if (waiting.target == me) return token;
    }
    return 0;
}

KKM_API int kkm_waits_for_caller(uint64_t token) {
    if (token == 0 || !InSendMessage()) return 0;
    const DWORD me = GetCurrentThreadId();
    std::lock_guard lock(g_waitMutex);
    // Along the chain of senders: the thread waits for a thread that waits ... for this one.
    uint64_t current = token;
    for (size_t step = 0; step <= g_waiting.size(); ++step) {
        const auto it = g_waiting.find(current);
        if (it == g_waiting.end()) return 0;
        if (it->second.target == me) return 1;
        uint64_t next = 0;
        for (const auto &[other, waiting] : g_waiting) {
            if (waiting.thread == it->second.target) next = other;
        }
        if (next == 0) return 0;
        current = next;
    }
    return 0;
}

KKM_API uint32_t kkm_set_timer(uint32_t ms, KkmTimerProc proc, void *context) {
    ThreadState *state = State();
    if (proc == nullptr || state == nullptr) return 0;
    const UINT_PTR systemId = SetTimer(nullptr, 0, ms == 0 ? 1 : ms, TimerThunk);
    if (systemId == 0) return 0;
    const uint32_t id = g_nextTimerId.fetch_add(1);
    state->timers[id] = Timer{systemId, proc, context, false};
    state->bySystemId[systemId] = id;
    return id;
}

KKM_API int kkm_kill_timer(uint32_t timerId) {
    ThreadState *state = t_state;
    if (state == nullptr) return 0;
    const auto it = state->timers.find(timerId);
    if (it == state->timers.end()) return 0;
    KillTimer(nullptr, it->second.systemId);
    state->bySystemId.erase(it->second.systemId);
    state->timers.erase(it);
    return 1;
}

KKM_API int kkm_loop_fd(void) {
    return -1;  // the thread's message queue is what a Windows loop waits on
}

KKM_API int kkm_pump(int32_t timeout_ms) {
    if (State() == nullptr) return 0;
    const int now = ServeAll();
    if (now > 0 || timeout_ms == 0) return now;
    MsgWaitForMultipleObjectsEx(0, nullptr, WaitTime(timeout_ms), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return ServeAll();
}

KKM_API void kkm_run_loop(void) {
    ThreadState *state = State();
    if (state == nullptr) return;
    while (true) {
        if (state->quitRequests > 0) {
            --state->quitRequests;
            return;
        }
        MSG msg;
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {
            if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        if (msg.hwnd == nullptr && msg.message == WakeMessage()) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

KKM_API void kkm_quit_loop(void) {
    ThreadState *state = State();
    if (state == nullptr) return;
    ++state->quitRequests;
    // A loop blocked in GetMessage while it serves a sent message must look again.
    PostThreadMessageA(GetCurrentThreadId(), WakeMessage(), 0, 0);
}

KKM_API int kkm_wait_serving(int (*ready)(void *context), void *context, int32_t timeout_ms) {
    if (ready == nullptr) return 0;
    const ULONGLONG start = GetTickCount64();
    while (true) {
        if (ready(context)) return 1;
        DWORD slice = kWaitSliceMs;
        if (timeout_ms >= 0) {
            const ULONGLONG spent = GetTickCount64() - start;
            if (spent >= static_cast<ULONGLONG>(timeout_ms)) return 0;
            slice = static_cast<DWORD>(
                std::min<ULONGLONG>(slice, static_cast<ULONGLONG>(timeout_ms) - spent));
        }
        // Sent messages and timers only: the host's input and paint wait for its own loop.
        MsgWaitForMultipleObjectsEx(0, nullptr, slice, QS_SENDMESSAGE | QS_TIMER,
                                    MWMO_INPUTAVAILABLE);
        MSG msg;
        // Looking at the queue serves the sent messages; the timers are dispatched.
        PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        for (int n = 0;
             n < kServeBatch && PeekMessageA(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE); ++n)
            DispatchMessageA(&msg);
    }
}

}  // extern "C"
