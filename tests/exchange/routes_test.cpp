// The exchange's routes on a router of its own, with no window: what it adds, what a second
// front end on the same router is refused, and what it does where a window would be needed.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exchange_fixture.h"
#include "resources/resources.h"

using namespace apptest;
using namespace exchangetest;

namespace {

class RoutesTest : public PlainExchangeFixture {};

// Every item of the link's and the register menu, the state window and the register items are
// the exchange's; the shell's own and the placeholder are not.
TEST_F(RoutesTest, TheExchangeAnswersItsOwnCommands) {
    const int exchangeIds[] = {res::CmReceiveBaseId, res::CmSendBaseId,       res::CmSendChangesId,
                               res::CmSendBaseAllId, res::CmSendChangesAllId, res::CmReconcileId,
                               res::CmKkmStateId,    res::CmCom1Id,           res::CmCom4Id,
                               res::KkmMenuBase,     res::KkmMenuLast};
    for (int id : exchangeIds) EXPECT_TRUE(router->HasCommand(id)) << id;
    const int otherIds[] = {res::CmRestoreCatalogueId, res::CmReportsId,  res::KkmMenuPlaceholderId,
                            res::CmCom1Id - 1,         res::CmCom4Id + 1, res::KkmMenuLast + 1};
    for (int id : otherIds) EXPECT_FALSE(router->HasCommand(id)) << id;
}

// Two front ends on one router would each think a command theirs: the second is refused at
// once, and the first still answers.
TEST_F(RoutesTest, ASecondFrontEndOnTheSameRouterIsRefused) {
    std::vector<std::string> secondLog;
    EXPECT_THROW(
        TExchange(*router, std::make_unique<PlainView>(), std::make_unique<FakeLink>(&secondLog)),
        RouteTaken);
    SetupWindow();
    log.clear();
    Command(res::CmSendBaseId);
    EXPECT_EQ(log, (std::vector<std::string>{"Send"}));
    EXPECT_TRUE(secondLog.empty());
}

// The start goes through the router, and the link is given the router's own window: its
// progress reaches the exchange with no window of Qt.
TEST_F(RoutesTest, TheLinkStartsOnTheRoutersWindow) {
    SetupWindow();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front(), "Start 2");
    exchange->Registers().Assign({1001});
    EXPECT_EQ(Progress(Handle(), NumbersConfirmedPhase, NumbersConfirmedItem), 1);
    EXPECT_EQ(BarText(), QString::fromUtf8("KKM: 1001 "));
    Command(res::CmSendBaseId);
    EXPECT_EQ(BarText().toStdString(), "Идет загрузка товара 0 в ККМ N 1001: 1 из 1001");
    EXPECT_FALSE(ListEnabled());
}

// The register menu is the view's: one item a number, in the list's order, each with its
// entry's command; none for an empty list.
TEST_F(RoutesTest, TheRegisterMenuIsHandedToTheView) {
    exchange->Registers().Assign({1001, 4000000000u, 1001});
    exchange->RebuildKkmMenu();
    ASSERT_EQ(view->menu.size(), 3u);
    const std::pair<const char *, int> want[] = {{"1001", res::KkmMenuBase},
                                                 {"4000000000", res::KkmMenuBase + 1},
                                                 {"1001", res::KkmMenuBase + 2}};
    for (size_t i = 0; i < view->menu.size(); ++i) {
        EXPECT_EQ(view->menu[i].text, want[i].first) << i;
        EXPECT_EQ(view->menu[i].id, want[i].second) << i;
    }
    exchange->Registers().Assign({});
    exchange->RebuildKkmMenu();
    EXPECT_TRUE(view->menu.empty());
}

// What needs a window to open over does nothing without one: no dialog, no window, no widget
// (a widget made here would end the program: it has a QCoreApplication alone).
TEST_F(RoutesTest, WithoutAWindowNothingOpens) {
    SetupWindow();
    exchange->Registers().Assign({1001});
    log.clear();
    EXPECT_FALSE(router->OpenRegisterRow());
    Command(res::KkmMenuBase);
    Command(res::CmKkmStateId);
    EXPECT_EQ(exchange->Registers().Number(0), 1001u);
    EXPECT_TRUE(log.empty());
}

}  // namespace
