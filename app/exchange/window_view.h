// The exchange's view in the program: the main window's bottom bar and message boxes, goods
// list and register menu.
#pragma once

#include <QObject>

#include "exchange/exchange_view.h"
#include "exchange/window_teller.h"

class TMainWin;

class WindowView : public ExchangeView {
  public:
    explicit WindowView(TMainWin &window) : win_(window), teller_(window, questions_) {}

    void Tell(const std::string &text) override { teller_.Tell(text); }
    void Show(const std::string &text) override { teller_.Show(text); }
    void OfferChanges(const std::string &question, std::function<void()> send) override {
        teller_.OfferChanges(question, std::move(send));
    }
    void HoldList() override;
    void ReleaseList() override;
    void ClearList() override;
    void AddListRow(const GoodsRecord &record, int32_t position) override;
    void ReloadList() override;
    void SetRegisterMenu(const std::vector<RegisterMenuItem> &items) override;
    QWidget *WindowParent() override;

  private:
    TMainWin &win_;
    QObject questions_;  // a question still to be asked goes with the view
    TWindowTeller teller_;
};
