// The main window of tavrelok: menu, header bar, goods list and bottom message bar. Its menu
// commands, their enablers and the link's notifications go to the rooms through its router.
#pragma once

#include <kkmplatform.h>

#include <QMainWindow>
#include <QSize>
#include <cstdint>

#include "shell/command_enabler.h"
#include "shell/router.h"
#include "store/goods_file.h"

class QAction;
class QKeyEvent;
class QMenu;
class TMessageBar;
class TMyList;

class TMainWin : public QMainWindow {
    Q_OBJECT

  public:
    TMainWin();
    ~TMainWin() override;

    // Before the window is first shown: font, goods list from the file, row 0, the port.
    virtual void SetupWindow();
    // The close query.
    virtual bool CanClose();

    // Where the shell's own answers are and where the exchange adds its own.
    Router &Routes() { return router_; }

    TMyList *GoodsList = nullptr;
    TMessageBar *MessageBar = nullptr;
    // The position of the record the goods entry dialog wrote last; NoGoodsPosition when none,
    // or when the last dialog closed without writing. A list reload at the end of a receive
    // selects its row, as the reload after the dialog did.
    int32_t lastWrittenOffset = NoGoodsPosition;

    TMessageBar *HeaderBar() const { return headerBar_; }
    // The platform window the link sends LinkNotify to; 0 when none could be made.
    KkmWindow Handle() const { return router_.Handle(); }
    // The register popup, "&2 Управление ККМ": the menu's popup of id res::KkmMenuId.
    QMenu *KkmMenu() const { return kkmMenu_; }
    // The menu action of a command id, or nullptr.
    QAction *FindCommand(int id) const;
    // Appends an item whose command is routed like the menu's own; for the register menu.
    QAction *AddMenuCommand(QMenu *menu, const QString &text, int id);

    // A menu command and an enabler query, as the router answers them.
    void EvCommand(int id);
    void EvCommandEnable(TCommandEnabler &ce);
    // A double click on a list; the goods list's opens the selected row.
    void EvListDblClk(int controlId);
    void EvVKeyToItem(QKeyEvent *event);

    // Opens the selected row: row 0 the register numbers dialog, row 1 the new-goods dialog, a
    // goods row the dialog that changes its record. After a record was written the list is
    // rebuilt with that record's row selected.
    void OpenSelectedRow();
    // "Отчеты ККМ": the window of the registers' reports, one at a time.
    void CmReports();

  protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

    // Rows of the list the window opens with.
    static constexpr int kOpeningRows = 30;
    // The size that shows a whole goods row across and `rows` rows of the list.
    QSize SizeForRows(int rows) const;
    // Opens where the window was when it last closed, or at the size for kOpeningRows rows;
    // either way within the screen it opens on.
    void PlaceWindow();
    // Keeps the window's place for the next run.
    void SavePlace() const;
    // Shrinks and moves the window so that it lies within its screen frame and all; false while
    // the window system has not told the frame (before the window is shown, and on X11 until the
    // window manager has framed it).
    bool FitFrameOnScreen();
    void FitWhilePending();

  private:
    void BuildMenu();
    void UpdateCommands(QMenu *menu);
    void ShowHint(QAction *action);

    Router router_;
    TMessageBar *headerBar_ = nullptr;
    QMenu *kkmMenu_ = nullptr;
    bool fitPending_ = false;  // shown, and its frame not yet fitted on the screen
};
