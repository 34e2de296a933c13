// What the exchange knows of each named register this run: when it last answered a poll and
// last sent a report, whether it has fallen silent while polled, and how its last load ended.
// Plain data and rules with the time given, so that the window and the tests read the same.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

using WallClock = std::chrono::system_clock;

// The end of a register's last load or receive, as the bar said it.
struct RegisterLoadEnd {
    WallClock::time_point when{};  // epoch: none this run
    bool complete = false;
    std::string text;
};

struct RegisterState {
    WallClock::time_point answered{};  // last answer to a poll; epoch: none this run
    WallClock::time_point reported{};  // last report kept
    // Silence counts from here: the last sign of life, or when polling it began.
    WallClock::time_point quietSince{};
    bool polled = false;
    bool silent = false;  // polled and quiet for the limit
    RegisterLoadEnd lastLoad;
};

class RegisterStates {
  public:
    // A register polled and quiet this long is silent.
    void SetSilenceLimit(std::chrono::milliseconds limit) { limit_ = limit; }
    std::chrono::milliseconds SilenceLimit() const { return limit_; }

    // The named registers; those no longer named are forgotten.
    void Name(const std::vector<uint32_t> &numbers);
    // It answered a poll (or took or sent an item): it is not silent.
    void Answered(uint32_t number, WallClock::time_point now);
    void Heard(uint32_t number, WallClock::time_point now);
    void Reported(uint32_t number, WallClock::time_point now);
    // A report found in the journal: kept when it is later than the one known.
    void ReportedBefore(uint32_t number, WallClock::time_point when);
    void LoadEnded(uint32_t number, WallClock::time_point now, bool complete, std::string text);
    // Whether each register is polled now; silence begins to count when polling begins.
    // Returns the registers that have just become silent.
    std::vector<uint32_t> Check(const std::vector<uint32_t> &polled, WallClock::time_point now);

    // The state of a named register; a default one for any other.
    const RegisterState &Of(uint32_t number) const;

    // When the port the registers share went away; epoch while it is up.
    void SetLineGoneSince(WallClock::time_point since) { lineGoneSince_ = since; }
    WallClock::time_point LineGoneSince() const { return lineGoneSince_; }

  private:
    std::chrono::milliseconds limit_ = std::chrono::minutes(1);
    WallClock::time_point lineGoneSince_{};
    std::map<uint32_t, RegisterState> states_;
};

// "14:02", local time.
std::string ClockText(WallClock::time_point t);
// The line column: "есть связь", "нет связи с 14:02", or empty while nothing is known (not
// polled, or polled for less than the limit without an answer). `lineGoneSince` is the time the
// port itself went away, epoch while it is up.
std::string LineText(const RegisterState &state, WallClock::time_point lineGoneSince);
