// The router on its own, with no window: each answer added once, a second refused when it is
// added, and every query reaching the one answer there is.
#include "shell/router.h"

#include <gtest/gtest.h>
#include <kkmplatform.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct RefusalCase {
    const char *name;
    std::function<void(Router &)> second;
    const char *named;  // what the refusal's text names
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.name;
}

class RouterRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Each table already answers: commands 201, 18874 to 18877; enablers 202, 204 to 205; the
// link's notification, its start and the register row.
void AddFirstAnswers(Router &router, std::vector<std::string> &log) {
    router.AddCommand(201, [&log](int id) { log.push_back("first " + std::to_string(id)); });
    router.AddCommands(18874, 18877,
                       [&log](int id) { log.push_back("first " + std::to_string(id)); });
    router.AddEnabler(202, [](TCommandEnabler &ce) { ce.SetCheck(true); });
    router.AddEnablers(204, 205, [](TCommandEnabler &ce) { ce.Enable(false); });
    router.SetLinkNotify([](uint32_t, intptr_t) { return 7; });
    router.SetStartLink([&log] { log.push_back("first start"); });
    router.SetRegisterRow([&log] {
        log.push_back("first row");
        return true;
    });
}

TEST_P(RouterRefusalTest, IsRefusedWhenAddedAndTheFirstAnswerStays) {
    Router router;
    std::vector<std::string> log;
    AddFirstAnswers(router, log);
    try {
        GetParam().second(router);
        ADD_FAILURE() << "not refused";
    } catch (const RouteTaken &refused) {
        EXPECT_NE(std::string(refused.what()).find(GetParam().named), std::string::npos)
            << refused.what();
    }
    // Nothing of the refused answer came in: the first answers answer as before.
    router.RunCommand(201);
    router.RunCommand(18876);
    router.StartLink();
    EXPECT_TRUE(router.OpenRegisterRow());
    EXPECT_EQ(log,
              (std::vector<std::string>{"first 201", "first 18876", "first start", "first row"}));
    TCommandEnabler checked(202), greyed(205), plain(18875);
    router.Enable(checked);
    router.Enable(greyed);
    router.Enable(plain);
    EXPECT_TRUE(checked.Checked());
    EXPECT_FALSE(greyed.Enabled());
    EXPECT_TRUE(plain.Enabled());
    EXPECT_FALSE(plain.Checked());
    EXPECT_EQ(router.Notify(1, 0), 7);
}

const auto kNoCommand = [](int) {};
const auto kNoEnabler = [](TCommandEnabler &) {};

INSTANTIATE_TEST_SUITE_P(
    Second, RouterRefusalTest,
    ::testing::Values(
        RefusalCase{"SameCommand", [](Router &r) { r.AddCommand(201, kNoCommand); }, "201"},
        RefusalCase{"CommandInsideARun", [](Router &r) { r.AddCommand(18876, kNoCommand); },
                    "18876"},
        RefusalCase{"RunOverAnId", [](Router &r) { r.AddCommands(200, 201, kNoCommand); },
                    "200 to 201"},
        RefusalCase{"RunOverlappingARun",
                    [](Router &r) { r.AddCommands(18877, 18880, kNoCommand); }, "18874 to 18877"},
        RefusalCase{"SameEnabler", [](Router &r) { r.AddEnabler(202, kNoEnabler); }, "202"},
        RefusalCase{"EnablerInsideARun", [](Router &r) { r.AddEnabler(205, kNoEnabler); }, "205"},
        RefusalCase{"EmptyRun", [](Router &r) { r.AddCommands(300, 299, kNoCommand); },
                    "300 to 299"},
        RefusalCase{"NoCommandGiven", [](Router &r) { r.AddCommand(300, nullptr); }, "300"},
        RefusalCase{"NoEnablerGiven", [](Router &r) { r.AddEnablers(300, 301, nullptr); },
                    "300 to 301"},
        RefusalCase{"SecondLinkNotify",
                    [](Router &r) { r.SetLinkNotify([](uint32_t, intptr_t) { return 1; }); },
                    "notification"},
        RefusalCase{"SecondStart", [](Router &r) { r.SetStartLink([] {}); }, "start"},
        RefusalCase{"SecondRegisterRow", [](Router &r) { r.SetRegisterRow([] { return false; }); },
                    "register row"}),
    [](const ::testing::TestParamInfo<RefusalCase> &info) { return info.param.name; });

// A command and its enabler are two relations: each id may have one of each.
TEST(RouterTest, CommandsAndEnablersAreSeparateTables) {
    Router router;
    std::vector<int> ran;
    router.AddCommands(10000, 10099, [&](int id) { ran.push_back(id); });
    router.AddEnablers(10000, 10099, [](TCommandEnabler &ce) { ce.Enable(ce.GetId() != 10050); });
    router.AddCommand(10100, [&](int id) { ran.push_back(id); });  // just after the run
    for (int id : {9999, 10000, 10050, 10099, 10100, 10101}) router.RunCommand(id);
    EXPECT_EQ(ran, (std::vector<int>{10000, 10050, 10099, 10100})) << "each id handed on";
    EXPECT_TRUE(router.HasCommand(10099));
    EXPECT_FALSE(router.HasCommand(10101));

    // Without an enabler a command is enabled exactly when something answers it.
    const struct {
        int id;
        bool enabled;
    } cases[] = {{10000, true}, {10050, false}, {10100, true}, {10101, false}, {9999, false}};
    for (const auto &c : cases) {
        TCommandEnabler ce(c.id);
        router.Enable(ce);
        EXPECT_EQ(ce.Enabled(), c.enabled) << c.id;
        EXPECT_TRUE(ce.Handled()) << c.id;
    }
}

// With nothing added, every query is answered as "nobody": no command runs, nothing is enabled.
TEST(RouterTest, AnEmptyRouterAnswersNothing) {
    Router router;
    router.RunCommand(201);
    router.StartLink();
    EXPECT_FALSE(router.OpenRegisterRow());
    EXPECT_EQ(router.Notify(2, 0), 0);
    TCommandEnabler ce(201);
    router.Enable(ce);
    EXPECT_FALSE(ce.Enabled());
}

// The link's notifications arrive at the router's own platform window, with no window of Qt.
TEST(RouterTest, LinkNotifyAtItsHandleReachesTheAnswer) {
    Router router;
    ASSERT_NE(router.Handle(), 0);
    std::vector<std::string> log;
    int32_t answer = 1;
    router.SetLinkNotify([&](uint32_t code, intptr_t param) {
        log.push_back(std::to_string(code) + " " + std::to_string(param));
        return answer;
    });
    int32_t result = -7;
    ASSERT_EQ(kkm_send_message(router.Handle(), LinkNotify, 2, 77, &result), 1);
    EXPECT_EQ(result, 1);
    answer = 0;
    ASSERT_EQ(kkm_send_message(router.Handle(), LinkNotify, 100, 0x00050001, &result), 1);
    EXPECT_EQ(result, 0);
    answer = 1;
    ASSERT_EQ(kkm_send_message(router.Handle(), LinkNotify + 1, 1, 0, &result), 1);
    EXPECT_EQ(result, 0) << "only LinkNotify is the link's";
    EXPECT_EQ(log, (std::vector<std::string>{"2 77", "100 " + std::to_string(0x00050001)}));
}

}  // namespace
