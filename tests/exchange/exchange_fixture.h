// A main window with the exchange front end on a stand-in link, and a goods file of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange.h"
#include "exchange_test_support.h"
#include "shell/goods_list.h"
#include "shell/main_window.h"
#include "shell/message_bar.h"
#include "shell/my_list.h"

namespace exchangetest {

class ExchangeFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        apptest::RemoveGoods();
        win = std::make_unique<TMainWin>();
        auto fake = std::make_unique<FakeLink>(&log);
        link = fake.get();
        exchange = new TExchange(*win, std::move(fake));  // the window's child
    }
    void TearDown() override {
        win.reset();
        apptest::RemoveGoods();
    }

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
