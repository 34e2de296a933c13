// Which room answers what: a menu command, an enabler query, the link's notification, and the
// shell's own calls to the exchange (the link's start, the register row). The shell's window
// asks it; the rooms add their answers to it. It needs no window: the platform window that the
// link's notifications arrive at is its own, so the exchange can run on a router alone.
#pragma once

#include <kkmplatform.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "shell/command_enabler.h"

class QSocketNotifier;

constexpr uint32_t LinkNotify = 1024;  // the platform's first user message number

// Thrown when an answer is added for a command or an enabler id that already has one, for a
// second link notification or shell call, for an empty run of ids or an empty function. Each
// is added once, at start-up: a second would have been silently shadowed.
class RouteTaken : public std::logic_error {
  public:
    using std::logic_error::logic_error;
};

class Router {
  public:
    using Command = std::function<void(int id)>;
    using Enabler = std::function<void(TCommandEnabler &)>;
    using Notification = std::function<int32_t(uint32_t code, intptr_t param)>;
    // Runs the register row (the register numbers dialog); true when the list was confirmed.
    using RegisterRow = std::function<bool()>;

    // Makes the platform window, and serves its queue from the Qt loop that runs.
    Router();
    ~Router();
    Router(const Router &) = delete;
    Router &operator=(const Router &) = delete;

    // One id, or the run of ids from `first` to `last`; throws RouteTaken as said above.
    void AddCommand(int id, Command command);
    void AddCommands(int first, int last, Command command);
    void AddEnabler(int id, Enabler enabler);
    void AddEnablers(int first, int last, Enabler enabler);
    // The answer to every LinkNotify the platform window gets.
    void SetLinkNotify(Notification notify);
    // At start-up, once the window is set up: the link's start.
    void SetStartLink(std::function<void()> start);
    void SetRegisterRow(RegisterRow row);

    bool HasCommand(int id) const;
    // Runs the command's answer; nothing when no room answers it.
    void RunCommand(int id) const;
    // The enabler's answer; without one a command is enabled exactly when something answers it.
    void Enable(TCommandEnabler &ce) const;
    // 0 when nothing answers.
    int32_t Notify(uint32_t code, intptr_t param) const;
    void StartLink() const;
    // False when no room runs the row.
    bool OpenRegisterRow() const;

    // The platform window the link sends LinkNotify to; 0 when none could be made.
    KkmWindow Handle() const { return handle_; }

  private:
    template <typename F>
    struct Entry {
        int first;
        int last;
        F answer;
    };
    template <typename F>
    static void Add(std::vector<Entry<F>> &table, const char *what, int first, int last, F answer);
    template <typename F>
    static const F *Find(const std::vector<Entry<F>> &table, int id);
    static int32_t WindowProc(void *context, uint32_t message, uint32_t wParam, intptr_t lParam);

    std::vector<Entry<Command>> commands_;
    std::vector<Entry<Enabler>> enablers_;
    Notification notify_;
    std::function<void()> startLink_;
    RegisterRow registerRow_;
    KkmWindow handle_ = 0;
    std::unique_ptr<QSocketNotifier> loopNotifier_;
};
