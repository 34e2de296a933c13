// The exports in the states that need no line: the channel list rules, ports that cannot be
// opened, Init and Done in Idle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "driver_testing.h"
#include "kkmpoll.h"
#include "presenter_capture.h"

namespace {

namespace hooks = kkmpoll::testing;

// Checks the driver's exported calls by their return values, with test hooks to look at the
// channel list, the thread and the port behind them. The driver's state outlives a single test, so
// the fixture calls Done on both sides of each one to start from an empty list and no port.
// Message boxes are captured meanwhile, which lets tests assert that none appeared. Two derived
// fixtures run tables of cases: sequences of list operations, and ports that fail to open.
class ExportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Done();
        boxes.Install();
    }
    void TearDown() override {
        Done();
        boxes.Remove();
    }
    channeltest::PresenterCapture boxes;
};

// ---- Channel list -------------------------------------------------------------------------------

// OpenOutOfMemory: an OpenChannel for which no memory is left.
enum class Op { Open, OpenOutOfMemory, Close, Count, Done };

// One call and the result it must give. Count and Done take no argument, so their steps carry 0
// there.
struct Step {
    Op op;
    int32_t argument;
    int32_t result;
};

struct ListCase {
    const char *name;
    std::vector<Step> steps;
    // Unsigned, while the steps pass signed numbers: INT32_MIN opened is 0x80000000 here.
    std::vector<uint32_t> list;  // afterwards, in order
};

// GoogleTest finds this by argument type and prints the name in place of the raw bytes of the
// case; it has to stay in the namespace of the type.
void PrintTo(const ListCase &c, std::ostream *os) {
    *os << c.name;
}

class ChannelListTest : public ExportsTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(ChannelListTest, Steps) {
    const ListCase &c = GetParam();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &s = c.steps[i];
        // No step expects -100, so an operation left out of the switch fails instead of passing by
        // chance.
        int32_t r = -100;
        switch (s.op) {
            case Op::Open:
                r = OpenChannel(s.argument, 12345);
                break;
            case Op::OpenOutOfMemory:
                // Armed right before the call it should hit. It spends itself on that one append:
                // in the case that uses it, the next open, of 7, succeeds.
                hooks::FailNextChannelAppend();
                r = OpenChannel(s.argument, 12345);
                break;
            case Op::Close:
                r = CloseChannel(s.argument);
                break;
            case Op::Count:
                r = GetChannelCount();
                break;
            case Op::Done:
                r = Done();
                break;
        }
        EXPECT_EQ(r, s.result) << "step " << i;
    }
    // Compares order as well as contents: closing 5 in 7, 5, 5, 9 must leave 7, 9.
    EXPECT_EQ(hooks::Channels(), c.list);
    EXPECT_EQ(GetChannelCount(), static_cast<int32_t>(c.list.size()));
    EXPECT_EQ(GetType(), 1);
}

// Closing a number removes all its duplicates at once and returns 1, not how many went; closing an
// absent number returns 0. The case name becomes part of the test name, so it must be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChannelListTest,
    ::testing::Values(
        ListCase{"open_5_twice_close_twice",
                 {{Op::Open, 5, 1},
                  {Op::Open, 5, 1},
                  {Op::Count, 0, 2},
                  {Op::Close, 5, 1},
                  {Op::Count, 0, 0},
                  {Op::Close, 5, 0}},
                 {}},
        ListCase{"7_5_5_9_close_5_keeps_order",
                 {{Op::Open, 7, 1},
                  {Op::Open, 5, 1},
                  {Op::Open, 5, 1},
                  {Op::Open, 9, 1},
                  {Op::Count, 0, 4},
                  {Op::Close, 5, 1}},
                 {7, 9}},
        ListCase{"close_absent_number_changes_nothing",
                 {{Op::Open, 1, 1}, {Op::Open, 2, 1}, {Op::Close, 3, 0}},
                 {1, 2}},
        ListCase{"close_on_empty_list", {{Op::Close, 0, 0}, {Op::Count, 0, 0}}, {}},
        ListCase{"any_32_bit_value",
                 {{Op::Open, -1, 1},
                  {Op::Open, 0, 1},
                  {Op::Open, INT32_MIN, 1},
                  {Op::Open, INT32_MAX, 1},
                  {Op::Close, -1, 1}},
                 {0u, 0x80000000u, 0x7FFFFFFFu}},
        ListCase{"done_empties_the_list_and_twice_is_fine",
                 {{Op::Open, 3, 1},
                  {Op::Open, 4, 1},
                  {Op::Done, 0, 1},
                  {Op::Count, 0, 0},
                  {Op::Done, 0, 1},
                  {Op::Open, 8, 1}},
                 {8}},
        ListCase{
            "open_without_memory_gives_0_and_keeps_the_list",
            {{Op::Open, 5, 1}, {Op::OpenOutOfMemory, 6, 0}, {Op::Count, 0, 1}, {Op::Open, 7, 1}},
            {5, 7}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ExportsTest, ListGrowsWithoutBound) {
    // The numbers cycle through 0 to 6. As 10000 is 7 × 1428 + 4, the numbers 0 to 3 occur 1429
    // times and 4 to 6 occur 1428 times, so closing 3 leaves 8571.
    for (int32_t i = 0; i < 10000; ++i) ASSERT_EQ(OpenChannel(i % 7, 0), 1);
    EXPECT_EQ(GetChannelCount(), 10000);
    EXPECT_EQ(CloseChannel(3), 1);
    EXPECT_EQ(GetChannelCount(), 10000 - 1429);
}

// ---- Ports that cannot be opened --------------------------------------------------------------

struct PortCase {
    const char *name;
    int32_t port;
    // Only a non-null device touches the environment, so the cases for ports 0 and -3 rely on the
    // port number being refused by itself.
    const char *device;  // for KKM_COM<port>; null: leave unset
};

void PrintTo(const PortCase &c, std::ostream *os) {
    *os << c.name;
}

class MissingPortTest : public ExportsTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(MissingPortTest, FailsAndHoldsNothing) {
    const PortCase &c = GetParam();
    // The last argument 1 overwrites an existing value, which matters because two cases use port 8
    // with different devices.
    if (c.device != nullptr) {
        ::setenv(("KKM_COM" + std::to_string(c.port)).c_str(), c.device, 1);
    }
    // A channel opened beforehand shows that the failed InitPort leaves the list alone; the Done
    // at the end then empties it.
    ASSERT_EQ(OpenChannel(5, 0), 1);
    EXPECT_EQ(InitPort(c.port), 0);
    EXPECT_FALSE(hooks::ThreadAlive());
    EXPECT_FALSE(hooks::PortHeld());
    // The list stays as it was, and the open flag is clear: Init is accepted without a box.
    EXPECT_EQ(GetChannelCount(), 1);
    EXPECT_EQ(Init(0, 0x400), 1);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ(GetType(), 1);
    EXPECT_EQ(Done(), 1);
    EXPECT_EQ(GetChannelCount(), 0);
}

// The two devices fail at different points: the first path cannot be opened at all, while
// /dev/null opens but refuses terminal settings.
INSTANTIATE_TEST_SUITE_P(
    Cases, MissingPortTest,
    ::testing::Values(PortCase{"device_does_not_exist", 8, "/nonexistent/kkmpoll-test-device"},
                      PortCase{"device_is_not_a_terminal", 8, "/dev/null"},
                      PortCase{"port_zero", 0, nullptr}, PortCase{"negative_port", -3, nullptr}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Init and Done in Idle ----------------------------------------------------------------------

TEST_F(ExportsTest, InitInIdleIsAcceptedEveryTime) {
    // With no port open, the result is 1 whatever the arguments, negative values included, and no
    // box appears.
    EXPECT_EQ(Init(0, 0), 1);
    EXPECT_EQ(Init(12345, 0x10400), 1);
    EXPECT_EQ(Init(0, -1), 1);
    EXPECT_TRUE(boxes.Boxes().empty());
}

// The second call finds nothing left to release and still returns 1, which the fixture relies on
// when it calls Done around tests that have called it themselves.
TEST_F(ExportsTest, DoneWithoutPortReturnsAtOnce) {
    EXPECT_EQ(Done(), 1);
    EXPECT_EQ(Done(), 1);
    EXPECT_FALSE(hooks::ThreadAlive());
    EXPECT_FALSE(hooks::PortHeld());
}

}  // namespace
