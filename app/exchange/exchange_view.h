// What the exchange shows, through whatever serves it: the bottom bar and the message boxes (as
// its sends tell the operator), the goods list during a transfer, the register menu, and the
// window its own windows open over. The program's is the main window (window_view.h); without a
// window a plain one will do, so the exchange runs and is tested on a router and a view alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exchange/register_sends.h"
#include "store/goods_file.h"

class QWidget;

// One item of the register menu: its text and the command it sends.
struct RegisterMenuItem {
    std::string text;
    int id;
};

class ExchangeView : public SendsOperator {
  public:
    // A transfer holds the list: no row opens and no key moves it until it is given back, with
    // the keyboard's focus.
    virtual void HoldList() = 0;
    virtual void ReleaseList() = 0;
    // A receive's rows: the list emptied, then each received record at its place, with its
    // position in the new catalogue.
    virtual void ClearList() = 0;
    virtual void AddListRow(const GoodsRecord &record, int32_t position) = 0;
    // The list read again from the goods file, the row of the record written last selected.
    virtual void ReloadList() = 0;
    // The register menu's items, in order; with none it shows its greyed placeholder.
    virtual void SetRegisterMenu(const std::vector<RegisterMenuItem> &items) = 0;
    // The window the exchange's dialogs and windows open over; nullptr when there is none.
    virtual QWidget *WindowParent() = 0;
};
