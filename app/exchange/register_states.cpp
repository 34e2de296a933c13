/*
 * Stamps events against a register's number, turns long quiet into a silent mark and words the
 * result for the line column. Only Name adds or drops entries, so an event for an unnamed number
 * changes nothing. Silence is found nowhere but in Check, which therefore has to be called again
 * and again with the current polled list; Heard is what lifts it.
 */
#include "exchange/register_states.h"

#include <QDateTime>

#include "resources/resources.h"
#include "store/c_locale.h"

namespace {

bool Known(WallClock::time_point t) {
    return t != WallClock::time_point{};
}

}  // namespace

// Rebuilds the map, carrying over the state of numbers already known. A duplicate number collapses
// into one entry, and an empty list forgets every register. References got from Of do not outlive
// this call.
void RegisterStates::Name(const std::vector<uint32_t> &numbers) {
    std::map<uint32_t, RegisterState> kept;
    for (uint32_t n : numbers) {
        const auto at = states_.find(n);
        kept[n] = at != states_.end() ? at->second : RegisterState{};
    }
    states_ = std::move(kept);
}

void RegisterStates::Answered(uint32_t number, WallClock::time_point now) {
    const auto at = states_.find(number);
    if (at == states_.end()) return;
    at->second.answered = now;
    Heard(number, now);
}

void RegisterStates::Heard(uint32_t number, WallClock::time_point now) {
    const auto at = states_.find(number);
    if (at == states_.end()) return;
    at->second.quietSince = now;
    at->second.silent = false;
}

void RegisterStates::Reported(uint32_t number, WallClock::time_point now) {
    const auto at = states_.find(number);
    if (at != states_.end()) at->second.reported = now;
}

void RegisterStates::ReportedBefore(uint32_t number, WallClock::time_point when) {
    const auto at = states_.find(number);
    if (at != states_.end() && when > at->second.reported) at->second.reported = when;
}

void RegisterStates::LoadEnded(uint32_t number, WallClock::time_point now, bool complete,
                               std::string text) {
    const auto at = states_.find(number);
    if (at == states_.end()) return;
    // A failed load is recorded too, but leaves the silence count running.
    at->second.lastLoad = {now, complete, std::move(text)};
    // Whatever the load brought, the register was heard while it went on.
    if (complete) Heard(number, now);
}

std::vector<uint32_t> RegisterStates::Check(const std::vector<uint32_t> &polled,
                                            WallClock::time_point now) {
    std::vector<uint32_t> fell;
    for (auto &[number, state] : states_) {
        bool isPolled = false;
        for (uint32_t p : polled) isPolled = isPolled || p == number;
        // Silence counts only while the register is asked: from when polling begins, unless it
        // is silent already.
        if (isPolled && !state.polled && !state.silent) state.quietSince = now;
        // Set only after the test above, which needs the previous value to see polling begin.
        state.polled = isPolled;
        // With the limit at one minute and polling begun at 14:02:00, an unanswered register is
        // returned at 14:03:00 and not again until Heard clears the mark. quietSince stays at
        // 14:02, the time LineText shows.
        if (isPolled && !state.silent && now - state.quietSince >= limit_) {
            state.silent = true;
            fell.push_back(number);
        }
    }
    return fell;
}

const RegisterState &RegisterStates::Of(uint32_t number) const {
    static const RegisterState none;
    const auto at = states_.find(number);
    return at != states_.end() ? at->second : none;
}

std::string ClockText(WallClock::time_point t) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch());
    return QDateTime::fromSecsSinceEpoch(seconds.count())
        .toString(QStringLiteral("HH:mm"))
        .toStdString();
}

std::string LineText(const RegisterState &state, WallClock::time_point lineGoneSince) {
    if (Known(lineGoneSince))
        return FormatC(res::LoadString(res::IdsStateNoLink), ClockText(lineGoneSince).c_str());
    if (state.silent)
        return FormatC(res::LoadString(res::IdsStateNoLink), ClockText(state.quietSince).c_str());
    // An answer from before polling resumed still counts while polling goes on; once polling
    // stops, one older than quietSince no longer does.
    if (Known(state.answered) &&
        (state.polled || !Known(state.quietSince) || state.answered >= state.quietSince))
        return res::LoadString(res::IdsStateLinked);
    return std::string();
}
