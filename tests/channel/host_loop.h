// A host of the channel driver for tests: a window on a thread of its own that runs the
// platform's loop, records every notification with a copy of its block, and answers lookups
// through a handler the test sets. Call() runs a function on that thread, so that the exports
// can be called from the window's own thread as a real host does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "kkmplatform.h"
#include "kkmpoll.h"

namespace channeltest {

using Clock = std::chrono::steady_clock;

struct Notice {
    uint32_t message = 0;
    uint32_t code = 0;
    std::vector<uint8_t> block;  // the block as the host saw it on entry
    Clock::time_point time;

    ItemBlock Item() const {
        ItemBlock b{};
        std::memcpy(&b, block.data(), std::min(block.size(), sizeof b));
        return b;
    }
    SectionBlock Section() const {
        SectionBlock b{};
        std::memcpy(&b, block.data(), std::min(block.size(), sizeof b));
        return b;
    }
    ShortBlock Short() const {
        ShortBlock b{};
        std::memcpy(&b, block.data(), std::min(block.size(), sizeof b));
        return b;
    }
    LineBlock Line() const {
        LineBlock b{};
        std::memcpy(&b, block.data(), std::min(block.size(), sizeof b));
        return b;
    }
};

inline size_t BlockSize(uint32_t code) {
    switch (code) {
        case ChannelShortReport:
            return sizeof(ShortBlock);
        case ChannelReportSection:
            return sizeof(SectionBlock);
        case ChannelLineState:
        case ChannelLineDetail:
            return sizeof(LineBlock);
        default:
            return sizeof(ItemBlock);
    }
}

class HostLoop {
  public:
    // Runs on the loop thread inside the notification; the result goes back to the driver.
    using Handler = std::function<int32_t(uint32_t code, void *block)>;

    HostLoop() {
        thread_ = std::thread([this] { Run(); });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }

    ~HostLoop() {
        Call([] { kkm_quit_loop(); });
        thread_.join();
    }

    HostLoop(const HostLoop &) = delete;
    HostLoop &operator=(const HostLoop &) = delete;

    // The window that receives the notifications.
    KkmWindow Window() const { return window_; }

    // Runs fn on the loop thread and waits for it. fn runs inside a message sent from the calling
    // thread, so kkm_in_send_message() is 1 there.
    void Call(const std::function<void()> &fn) {
        kkm_send_message(control_, kRunMessage, 0, reinterpret_cast<intptr_t>(&fn), nullptr);
    }

    // Runs fn on the loop thread from the loop itself (a timer), outside any window procedure, as
    // a host's own code runs, and waits for it without serving this thread.
    void CallFromLoop(const std::function<void()> &fn) {
        Job job{this, &fn, false};
        Call([&job] { kkm_set_timer(0, &HostLoop::RunJob, &job); });
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&job] { return job.done; });
    }

    void SetHandler(Handler handler) {
        std::lock_guard<std::mutex> lock(mutex_);
        handler_ = std::move(handler);
    }

    std::vector<Notice> Notices() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return notices_;
    }

    std::vector<Notice> NoticesOf(uint32_t code) const {
        std::vector<Notice> out;
        for (const Notice &n : Notices()) {
            if (n.code == code) out.push_back(n);
        }
        return out;
    }

    // Waits until at least `count` notifications have arrived.
    bool WaitForNotices(size_t count, std::chrono::milliseconds timeout) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return notices_.size() >= count; });
    }

    // Notifications whose handler has returned.
    size_t Completed() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return completed_;
    }

    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.clear();
        completed_ = 0;
    }

    // Destroys the host window (on its thread): later notifications cannot be delivered.
    void DestroyWindow() {
        const KkmWindow w = window_;
        Call([w] { kkm_destroy_window(w); });
    }

  private:
    static constexpr uint32_t kRunMessage = 0x7FFF0001u;  // never a 16-bit notification number

    struct Job {
        HostLoop *self;
        const std::function<void()> *fn;
        bool done;  // guarded by mutex_
    };

    static void RunJob(void *context, uint32_t timer) {
        kkm_kill_timer(timer);
        auto *job = static_cast<Job *>(context);
        (*job->fn)();
        {
            std::lock_guard<std::mutex> lock(job->self->mutex_);
            job->done = true;
        }
        job->self->changed_.notify_all();
    }

    static int32_t Proc(void *context, uint32_t message, uint32_t wParam, intptr_t lParam) {
        auto *self = static_cast<HostLoop *>(context);
        if (message == kRunMessage) {
            (*reinterpret_cast<const std::function<void()> *>(lParam))();
            return 0;
        }
        return self->Notify(message, wParam, reinterpret_cast<void *>(lParam));
    }

    int32_t Notify(uint32_t message, uint32_t code, void *block) {
        Notice n;
        n.message = message;
        n.code = code;
        n.time = Clock::now();
        if (block != nullptr) {
            const auto *p = static_cast<const uint8_t *>(block);
            n.block.assign(p, p + BlockSize(code));
        }
        Handler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            notices_.push_back(n);
            handler = handler_;
        }
        changed_.notify_all();
        const int32_t result = handler ? handler(code, block) : 1;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++completed_;
        }
        changed_.notify_all();
        return result;
    }

    void Run() {
        window_ = kkm_create_window(&HostLoop::Proc, this);
        control_ = kkm_create_window(&HostLoop::Proc, this);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            started_ = true;
        }
        changed_.notify_all();
        kkm_run_loop();
        kkm_destroy_window(window_);
        kkm_destroy_window(control_);
    }

    std::thread thread_;
    KkmWindow window_ = 0;
    KkmWindow control_ = 0;  // for Call, so that the host window can be destroyed on its own
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool started_ = false;
    Handler handler_;
    std::vector<Notice> notices_;
    size_t completed_ = 0;
};

}  // namespace channeltest
