// How long a send has left, told from the pace it has kept so far: the protocol's tick loads an
// item in about 200 ms, the fast send in a fraction of that, and a register that makes the link
// repeat its frames slows either. So the rate is measured, never assumed.
#pragma once

#include <chrono>
#include <string>

class SendPace {
  public:
    using Clock = std::chrono::steady_clock;

    void Start(Clock::time_point now) { start_ = now; }
    // Seconds left when `done` of `total` items have gone by `now`; -1 while the pace cannot be
    // told yet (nothing has gone, or under a second has passed: too few items for a rate).
    int SecondsLeft(int done, int total, Clock::time_point now) const;

  private:
    Clock::time_point start_{};
};

// The progress text's end for the time left, in whole minutes from a minute on and in steps of
// five seconds under it (", осталось ~3 мин", ", осталось ~40 с"); "" when it is not known (-1)
// or nothing is left.
std::string TimeLeftText(int seconds);
