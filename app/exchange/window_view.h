// The exchange's view in the program: the main window's bottom bar, goods list and register
// menu.
#pragma once

#include "exchange/exchange_view.h"

class TMainWin;

class WindowView : public ExchangeView {
  public:
    explicit WindowView(TMainWin &window) : win_(window) {}

    void ShowBar(const std::string &text) override;
    void HoldList() override;
    void ReleaseList() override;
    void ClearList() override;
    void AddListRow(const GoodsRecord &record, int32_t position) override;
    void ReloadList() override;
    void SetRegisterMenu(const std::vector<RegisterMenuItem> &items) override;
    QWidget *WindowParent() override;

  private:
    TMainWin &win_;
};
