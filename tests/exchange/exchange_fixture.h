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

// What both share: the router the exchange's routes are on, the stand-in link and its log.
class RoutedFixture : public ::testing::Test {
  protected:
    virtual Router &Routes() const = 0;

    // A menu command and an enabler query, as the window hands them to the router.
    void Command(int id) { Routes().RunCommand(id); }
    TCommandEnabler Enabler(int id) const {
        TCommandEnabler ce(id);
        Routes().Enable(ce);
        return ce;
    }
    // Where the link sends its notifications.
    KkmWindow Handle() const { return Routes().Handle(); }

    apptest::CapturedBoxes boxes;
    std::vector<std::string> log;
    FakeLink *link = nullptr;
    std::unique_ptr<FakeLink> NewLink() {
        auto fake = std::make_unique<FakeLink>(&log);
        link = fake.get();
        return fake;
    }
};

class PlainExchangeFixture : public RoutedFixture {
  protected:
    void SetUp() override {
        apptest::RemoveGoods();
        router = std::make_unique<Router>();
        auto plain = std::make_unique<PlainView>();
        view = plain.get();
        exchange = std::make_unique<TExchange>(*router, std::move(plain), NewLink());
    }
    void TearDown() override {
        exchange.reset();
        router.reset();
        apptest::RemoveGoods();
    }
    Router &Routes() const override { return *router; }

    // What the main window does when it is set up: the list read, then the link's start.
    void SetupWindow() {
        view->ReloadList();
        router->StartLink();
    }
    QString BarText() const { return QString::fromStdString(view->bar); }
    bool ListEnabled() const { return !view->held; }
    int ListCount() const { return static_cast<int>(view->rows.size()); }

    std::unique_ptr<Router> router;
    PlainView *view = nullptr;
    std::unique_ptr<TExchange> exchange;
};

class ExchangeFixture : public RoutedFixture {
  protected:
    void SetUp() override {
        apptest::RemoveGoods();
        win = std::make_unique<TMainWin>();
        AddExchange();
    }
    void TearDown() override {
        win.reset();
        apptest::RemoveGoods();
    }
    Router &Routes() const override { return win->Routes(); }

    // The front end on a new stand-in link, the window's child, as the program makes it.
    void AddExchange() {
        exchange =
            new TExchange(win->Routes(), std::make_unique<WindowView>(*win), NewLink(), win.get());
    }
    void SetupWindow() { win->SetupWindow(); }
    QString BarText() const { return win->MessageBar->GetText(); }

    std::unique_ptr<TMainWin> win;
    TExchange *exchange = nullptr;
};

// A receive over either fixture: a catalogue of two records, the window set up, the items
// as the link hands them and its end.
template <class Base>
class ReceiveFixture : public Base {
  protected:
    void SetUp() override {
        Base::SetUp();
        apptest::WriteGoods(
            {apptest::Record(1, "Старый", 1, 1, true), apptest::Record(2, "Прежний", 2, 2, true)});
        this->SetupWindow();
        oldFile = apptest::ReadGoodsBytes();
    }
    int32_t Item(Block b) { return Notify(this->Handle(), NotifyBaseItem, b.Param()); }
    Block Goods(int16_t code) { return BaseItem(code, "Товар", "100", 10u * code, 1, 0x80, 1, 1); }
    // The link ends the transfer by itself (the stream's end, silence, a limit).
    void LinkEnds(int item) {
        this->link->phase = 0;
        Progress(this->Handle(), 0, item);
    }
    std::vector<int> FileCodes() {
        std::vector<int> codes;
        for (const GoodsRecord &r : apptest::ReadGoods()) codes.push_back(r.code);
        return codes;
    }
    std::string oldFile;
};

}  // namespace exchangetest
