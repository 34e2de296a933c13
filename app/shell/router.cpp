/*
 * Keeps tables from command and enabler ids to functions, plus single slots for the link and the
 * register row, and calls whichever matches. Answers are registered first through Add and the
 * setters, which throw on an overlap, a second answer or an empty function; the const methods then
 * only look up and call. The link's messages come in through the platform window and WindowProc to
 * Notify, and a Qt socket notifier pumps the platform's queue.
 */
#include "shell/router.h"

#include <QSocketNotifier>
#include <string>
#include <utility>

namespace {

// Gives "5" for a run from 5 to 5 and "5 to 9" for a run from 5 to 9.
std::string IdsText(int first, int last) {
    return first == last ? std::to_string(first)
                         : std::to_string(first) + " to " + std::to_string(last);
}

// Does not return: the checks that call it rely on the throw to leave the table or slot unchanged.
void Refuse(const std::string &text) {
    throw RouteTaken("router: " + text);
}

}  // namespace

Router::Router() {
    // The link sends its notifications to this handle and runs its timer from the platform's
    // queue, which the Qt loop serves whenever the queue's descriptor is readable.
    handle_ = kkm_create_window(&Router::WindowProc, this);
    const int fd = kkm_loop_fd();
    // A negative descriptor leaves the router without a notifier, and the queue is then not served
    // from here.
    if (fd >= 0) {
        loopNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(loopNotifier_.get(), &QSocketNotifier::activated, [] { kkm_pump(0); });
    }
}

// The window holds this router as its context, so it is destroyed before the members that Notify
// uses.
Router::~Router() {
    kkm_destroy_window(handle_);
}

template <typename F>
void Router::Add(std::vector<Entry<F>> &table, const char *what, int first, int last, F answer) {
    if (first > last)
        Refuse(std::string("an empty run of ") + what + " ids " + IdsText(first, last));
    if (!answer) Refuse(std::string("no answer given for ") + what + " " + IdsText(first, last));
    for (const Entry<F> &e : table) {
        // Two runs overlap when each starts no later than the other ends. With 10 to 20 in the
        // table, 20 to 25 is refused, while 21 to 25 is accepted.
        if (first <= e.last && e.first <= last) {
            Refuse(std::string("a second answer for ") + what + " " + IdsText(first, last) +
                   ", which " + IdsText(e.first, e.last) + " has already");
        }
    }
    table.push_back({first, last, std::move(answer)});
}

// Add lets no two runs overlap, so the first match is the only one. The pointer leads into the
// vector, and a later Add to that table may invalidate it.
template <typename F>
const F *Router::Find(const std::vector<Entry<F>> &table, int id) {
    for (const Entry<F> &e : table)
        if (id >= e.first && id <= e.last) return &e.answer;
    return nullptr;
}

void Router::AddCommand(int id, Command command) {
    Add(commands_, "command", id, id, std::move(command));
}

void Router::AddCommands(int first, int last, Command command) {
    Add(commands_, "command", first, last, std::move(command));
}

void Router::AddEnabler(int id, Enabler enabler) {
    Add(enablers_, "enabler", id, id, std::move(enabler));
}

void Router::AddEnablers(int first, int last, Enabler enabler) {
    Add(enablers_, "enabler", first, last, std::move(enabler));
}

void Router::SetLinkNotify(Notification notify) {
    if (!notify) Refuse("no answer given for the link's notification");
    if (notify_) Refuse("a second answer for the link's notification");
    notify_ = std::move(notify);
}

void Router::SetStartLink(std::function<void()> start) {
    if (!start) Refuse("no answer given for the link's start");
    if (startLink_) Refuse("a second answer for the link's start");
    startLink_ = std::move(start);
}

void Router::SetRegisterRow(RegisterRow row) {
    if (!row) Refuse("no answer given for the register row");
    if (registerRow_) Refuse("a second answer for the register row");
    registerRow_ = std::move(row);
}

bool Router::HasCommand(int id) const {
    return Find(commands_, id) != nullptr;
}

void Router::RunCommand(int id) const {
    // The id is passed on, so that one function registered for a run can tell which command was
    // chosen.
    if (const Command *command = Find(commands_, id)) (*command)(id);
}

// An enabler has the whole say, even for an id that no command answers; the fallback is reached
// only without one.
void Router::Enable(TCommandEnabler &ce) const {
    if (const Enabler *enabler = Find(enablers_, ce.GetId())) {
        (*enabler)(ce);
        return;
    }
    ce.Enable(HasCommand(ce.GetId()));
}

int32_t Router::Notify(uint32_t code, intptr_t param) const {
    return notify_ ? notify_(code, param) : 0;
}

void Router::StartLink() const {
    if (startLink_) startLink_();
}

bool Router::OpenRegisterRow() const {
    return registerRow_ && registerRow_();
}

// The context is the router given to kkm_create_window; wParam carries the notification's code and
// lParam its parameter.
int32_t Router::WindowProc(void *context, uint32_t message, uint32_t wParam, intptr_t lParam) {
    if (message != LinkNotify) return 0;
    return static_cast<const Router *>(context)->Notify(wParam, lParam);
}
