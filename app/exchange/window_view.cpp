#include "exchange/window_view.h"

#include <QAction>
#include <QMenu>

#include "resources/resources.h"
#include "shell/goods_list.h"
#include "shell/main_window.h"
#include "shell/my_list.h"

void WindowView::HoldList() {
    win_.GoodsList->setEnabled(false);
}

void WindowView::ReleaseList() {
    win_.GoodsList->setEnabled(true);
    win_.GoodsList->setFocus();
}

void WindowView::ClearList() {
    win_.GoodsList->ClearList();
}

void WindowView::AddListRow(const GoodsRecord &record, int32_t position) {
    AddGoodsRow(*win_.GoodsList, record, position);
}

void WindowView::ReloadList() {
    LoadGoods(*win_.GoodsList, win_.lastWrittenOffset);
}

void WindowView::SetRegisterMenu(const std::vector<RegisterMenuItem> &items) {
    QMenu *menu = win_.KkmMenu();
    if (!menu) return;
    for (QAction *action : menu->actions()) {
        menu->removeAction(action);
        action->deleteLater();
    }
    for (const RegisterMenuItem &item : items)
        win_.AddMenuCommand(menu, QString::fromStdString(item.text), item.id);
    // A popup opened empty leaves the menu bar waiting for it to close, and it never opens
    // again; the greyed placeholder keeps it from being empty.
    if (items.empty()) win_.AddMenuCommand(menu, QString(), res::KkmMenuPlaceholderId);
}

QWidget *WindowView::WindowParent() {
    return &win_;
}
