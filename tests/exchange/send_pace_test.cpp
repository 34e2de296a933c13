// The time a send has left, told from the pace it has kept, and how the bar says it.
#include "exchange/send_pace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// The expected seconds are the remaining items times the average time per item so far, rounded up:
// 10 of 1001 in 2000 ms leaves 991 at 200 ms, 198.2 s, hence 199. -1 means no estimate can be
// given, while 0 means nothing remains.
TEST(SendPace, TheTimeLeftIsThePaceSoFarOverWhatRemains) {
    struct Case {
        const char *what;
        int done, total;
        std::chrono::milliseconds elapsed;
        int seconds;
    };
    const Case cases[] = {
        {"the protocol's tick: 200 ms an item", 10, 1001, 2000ms, 199},
        {"the fast send: 20 ms an item", 100, 1001, 2000ms, 19},
        {"a register that makes the link repeat: 1 s an item", 3, 1001, 3000ms, 998},
        {"a changes send of ten items", 4, 10, 1200ms, 2},
        {"a part of a second is a second", 1000, 1001, 1000ms, 1},
        {"all gone", 1001, 1001, 200000ms, 0},
        {"nothing gone yet", 0, 1001, 5000ms, -1},
        {"under a second: too few items for a rate", 4, 1001, 999ms, -1},
        {"more gone than there are", 12, 10, 5000ms, -1},
    };
    // Times are passed in as arguments, so a fixed epoch start makes the cases exact without any
    // waiting.
    const SendPace::Clock::time_point start{};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SendPace pace;
        pace.Start(start);
        EXPECT_EQ(pace.SecondsLeft(c.done, c.total, start + c.elapsed), c.seconds);
    }
}

// The same items at two paces: the estimate follows what was seen, not a rate taken for granted.
TEST(SendPace, ASlowerStartGivesALongerEstimate) {
    const SendPace::Clock::time_point start{};
    SendPace pace;
    pace.Start(start);
    // Both times reach the one second an estimate needs; a -1 on the left would pass without
    // comparing paces. Here 951 items remain, giving 20 s against 191 s.
    EXPECT_LT(pace.SecondsLeft(50, 1001, start + 1s), pace.SecondsLeft(50, 1001, start + 10s));
}

// Seconds round up to a multiple of five, so 41 gives 45. From 55 on, minutes round to the
// nearest, halves up: 89 gives 1, 90 gives 2.
TEST(SendPace, SaidInMinutesFromAMinuteAndInFiveSecondsBelow) {
    const std::pair<int, const char *> cases[] = {
        {-1, ""},
        {0, ""},
        {1, ", осталось ~5 с"},
        {5, ", осталось ~5 с"},
        {6, ", осталось ~10 с"},
        {41, ", осталось ~45 с"},
        {54, ", осталось ~55 с"},
        {55, ", осталось ~1 мин"},
        {89, ", осталось ~1 мин"},
        {90, ", осталось ~2 мин"},
        {199, ", осталось ~3 мин"},
        {210, ", осталось ~4 мин"},
        {3600, ", осталось ~60 мин"},
    };
    for (const auto &[seconds, text] : cases) EXPECT_EQ(TimeLeftText(seconds), text) << seconds;
}

}  // namespace
