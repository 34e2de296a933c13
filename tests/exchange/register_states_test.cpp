// The rules of each register's state: when a polled register counts as silent, that it is told
// once, what the line column says.
#include "exchange/register_states.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kOne = 1001;
constexpr uint32_t kTwo = 1002;

// A fixed moment of the wall clock, and whole seconds after it.
WallClock::time_point At(int seconds) {
    return WallClock::time_point{} + std::chrono::hours(24 * 365 * 57) +
           std::chrono::seconds(seconds);
}

std::string NoLinkSince(int seconds) {
    return "нет связи с " + ClockText(At(seconds));
}

enum class Op { Check, Answer, Heard, LoadFailed, LoadDone };

struct Step {
    Op op;
    int at;                        // seconds
    std::vector<uint32_t> polled;  // Check: the registers polled now
    uint32_t number;               // the others: whose
    std::vector<uint32_t> fell;    // Check: told as gone silent
    std::string lineOne, lineTwo;  // the line column of each after the step
};

struct Timeline {
    const char *name;
    std::vector<Step> steps;
};

void PrintTo(const Timeline &t, std::ostream *os) {
    *os << t.name;
}

class StatesTimeline : public ::testing::TestWithParam<Timeline> {};

TEST_P(StatesTimeline, FollowsThePollsAndTheAnswers) {
    RegisterStates states;
    states.Name({kOne, kTwo});
    int i = 0;
    for (const Step &s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(i++));
        std::vector<uint32_t> fell;
        switch (s.op) {
            case Op::Check:
                fell = states.Check(s.polled, At(s.at));
                break;
            case Op::Answer:
                states.Answered(s.number, At(s.at));
                break;
            case Op::Heard:
                states.Heard(s.number, At(s.at));
                break;
            case Op::LoadFailed:
            case Op::LoadDone:
                states.LoadEnded(s.number, At(s.at), s.op == Op::LoadDone, "text");
                break;
        }
        EXPECT_EQ(fell, s.fell);
        EXPECT_EQ(LineText(states.Of(kOne), {}), s.lineOne);
        EXPECT_EQ(LineText(states.Of(kTwo), {}), s.lineTwo);
    }
}

const std::vector<uint32_t> kBoth = {kOne, kTwo};
const std::string kLinked = "есть связь";

INSTANTIATE_TEST_SUITE_P(
    Registers, StatesTimeline,
    ::testing::Values(Timeline{"SilentAfterAMinuteOfPollsToldOnceAndBackOnItsAnswer",
                               {{Op::Check, 0, kBoth, 0, {}, "", ""},
                                {Op::Answer, 1, {}, kOne, {}, kLinked, ""},
                                {Op::Answer, 2, {}, kTwo, {}, kLinked, kLinked},
                                {Op::Answer, 30, {}, kTwo, {}, kLinked, kLinked},
                                {Op::Check, 60, kBoth, 0, {}, kLinked, kLinked},
                                {Op::Check, 61, kBoth, 0, {kOne}, NoLinkSince(1), kLinked},
                                {Op::Check, 62, kBoth, 0, {}, NoLinkSince(1), kLinked},
                                {Op::Check, 95, kBoth, 0, {kTwo}, NoLinkSince(1), NoLinkSince(30)},
                                {Op::Check, 200, kBoth, 0, {}, NoLinkSince(1), NoLinkSince(30)},
                                {Op::Answer, 201, {}, kOne, {}, kLinked, NoLinkSince(30)},
                                {Op::Check, 202, kBoth, 0, {}, kLinked, NoLinkSince(30)}}},
                      // A transfer stops the polls: the time it takes is not silence, and the count
                      // begins again when polling does.
                      Timeline{
                          "OnlyTheTimePolledCounts",
                          {{Op::Check, 0, kBoth, 0, {}, "", ""},
                           {Op::Answer, 10, {}, kOne, {}, kLinked, ""},
                           {Op::Check, 20, {}, 0, {}, kLinked, ""},
                           {Op::Check, 300, {}, 0, {}, kLinked, ""},
                           {Op::Check, 301, kBoth, 0, {}, kLinked, ""},
                           {Op::Check, 360, kBoth, 0, {}, kLinked, ""},
                           {Op::Check, 361, kBoth, 0, kBoth, NoLinkSince(301), NoLinkSince(301)}}},
                      // Items taken in a load are signs of life; a load that failed is none.
                      Timeline{"ALoadThatWentWellIsHeard",
                               {{Op::Check, 0, {kOne}, 0, {}, "", ""},
                                {Op::Check, 60, {kOne}, 0, {kOne}, NoLinkSince(0), ""},
                                {Op::LoadFailed, 70, {}, kOne, {}, NoLinkSince(0), ""},
                                {Op::Heard, 80, {}, kOne, {}, "", ""},
                                {Op::Check, 139, {kOne}, 0, {}, "", ""},
                                {Op::Check, 140, {kOne}, 0, {kOne}, NoLinkSince(80), ""},
                                {Op::LoadDone, 150, {}, kOne, {}, "", ""}}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RegisterStates, TheLineGoneSaysItForEveryRegisterAndTheListKeepsItsOwn) {
    RegisterStates states;
    states.SetSilenceLimit(5s);
    states.Name({kOne, kTwo});
    states.Check({kOne, kTwo}, At(0));
    states.Answered(kOne, At(1));
    states.Reported(kOne, At(2));
    states.Answered(kTwo, At(3));
    EXPECT_EQ(LineText(states.Of(kOne), At(4)), NoLinkSince(4));
    EXPECT_EQ(LineText(states.Of(kTwo), At(4)), NoLinkSince(4));
    // A shorter limit counts in the same way.
    EXPECT_EQ(states.Check({kOne, kTwo}, At(7)), (std::vector<uint32_t>{kOne}));

    // Named again without the second: the first keeps what was known of it.
    states.Name({kOne});
    EXPECT_EQ(states.Of(kOne).answered, At(1));
    EXPECT_EQ(states.Of(kOne).reported, At(2));
    EXPECT_TRUE(states.Of(kOne).silent);
    EXPECT_EQ(states.Of(kTwo).answered, WallClock::time_point{});
    // A register not named is told nothing of.
    states.Answered(kTwo, At(9));
    EXPECT_EQ(states.Of(kTwo).answered, WallClock::time_point{});
}

}  // namespace
