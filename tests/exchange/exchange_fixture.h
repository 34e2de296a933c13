// The exchange front end on a stand-in link with a goods file of its own: on a router and a
// plain view, with no window and no widget (PlainExchangeFixture), or in a main window, for what
// the window's own widgets and the exchange's dialogs show (ExchangeFixture).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "exchange/window_view.h"
#include "exchange_test_support.h"
#include "shell/goods_list.h"
#include "shell/main_window.h"
#include "shell/message_bar.h"
#include "shell/my_list.h"
#include "shell/router.h"

namespace exchangetest {

class PlainExchangeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        apptest::RemoveGoods();
        router = std::make_unique<Router>();
        auto plain = std::make_unique<PlainView>();
        view = plain.get();
        auto fake = std::make_unique<FakeLink>(&log);
        link = fake.get();
        exchange = std::make_unique<TExchange>(*router, std::move(plain), std::move(fake));
    }
    void TearDown() override {
        exchange.reset();
        router.reset();
        apptest::RemoveGoods();
    }

    // What the main window does when it is set up: the list read, then the link's start.
    void SetupWindow() {
        view->ReloadList();
        router->StartLink();
    }
    // A menu command, as the window hands it to the router.
    void Command(int id) { router->RunCommand(id); }
    KkmWindow Handle() const { return router->Handle(); }
    QString BarText() const { return QString::fromStdString(view->bar); }
    bool ListEnabled() const { return !view->held; }
    int ListCount() const { return static_cast<int>(view->rows.size()); }
    TCommandEnabler Enabler(int id) const {
        TCommandEnabler ce(id);
        router->Enable(ce);
        return ce;
    }

    std::vector<std::string> log;
    std::unique_ptr<Router> router;
    PlainView *view = nullptr;
    FakeLink *link = nullptr;
    std::unique_ptr<TExchange> exchange;
    apptest::CapturedBoxes boxes;
};

class ExchangeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        apptest::RemoveGoods();
        win = std::make_unique<TMainWin>();
        AddExchange();
    }
    // The front end on a new stand-in link, the window's child, as the program makes it.
    void AddExchange() {
        auto fake = std::make_unique<FakeLink>(&log);
        link = fake.get();
        exchange = new TExchange(win->Routes(), std::make_unique<WindowView>(*win), std::move(fake),
                                 win.get());
    }
    void TearDown() override {
        win.reset();
        apptest::RemoveGoods();
    }

    void SetupWindow() { win->SetupWindow(); }
    KkmWindow Handle() const { return win->Handle(); }
    QString BarText() const { return win->MessageBar->GetText(); }
    TCommandEnabler Enabler(int id) const {
        TCommandEnabler ce(id);
        win->EvCommandEnable(ce);
        return ce;
    }

    std::vector<std::string> log;
    std::unique_ptr<TMainWin> win;
    FakeLink *link = nullptr;
    TExchange *exchange = nullptr;
    apptest::CapturedBoxes boxes;
};

}  // namespace exchangetest
