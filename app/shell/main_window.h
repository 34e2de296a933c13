// The main window of tavrelok: menu, header bar, goods list, bottom message bar, and the
// routing table that sends menu commands, list events and the link's notifications on.
#pragma once

#include <kkmplatform.h>

#include <QMainWindow>
#include <QSize>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "shell/command_enabler.h"
#include "shell/exchange_handlers.h"
#include "store/goods_file.h"

class QAction;
class QKeyEvent;
class QMenu;
class QSocketNotifier;
class TMessageBar;
class TMyList;

constexpr uint32_t LinkNotify = 1024;  // the platform's first user message number

// One entry of the main window's routing table: what a list event, a menu command, an enabler
// query or a LinkNotify reaches. The shell adds its own entries and the exchange front end its
// own; the first entry that fits wins. The handler that fits the kind is set.
enum class RouteKind { ListDblClk, VKeyToItem, Command, CommandEnable, LinkNotify };
struct Route {
    static constexpr int AnyId = -1;

    RouteKind kind;
    int id = AnyId;  // control or command id, or AnyId
    int lastId = 0;  // for a run of command ids from id to lastId; 0: id alone
    std::function<void(int id)> command = nullptr;
    std::function<void(TCommandEnabler &)> enable = nullptr;
    std::function<void(QKeyEvent *)> key = nullptr;
    std::function<int32_t(uint32_t code, intptr_t param)> notify = nullptr;

    bool Fits(RouteKind k, int n) const {
        return k == kind && (id == AnyId || n == id || (lastId != 0 && n >= id && n <= lastId));
    }
};

class TMainWin : public QMainWindow {
    Q_OBJECT

  public:
    TMainWin();
    ~TMainWin() override;

    // Before the window is first shown: font, goods list from the file, row 0, the port.
    virtual void SetupWindow();
    // The close query.
    virtual bool CanClose();

    // The exchange front end's answers to the shell's own calls (the start-up port, the
    // register row); set by the front end, which lives as a child of this window.
    void SetExchange(TExchangeHandlers exchange);

    // Adds an entry at the end of the routing table.
    void AddRoute(Route route);

    TMyList *GoodsList = nullptr;
    TMessageBar *MessageBar = nullptr;
    // The position of the record the goods entry dialog wrote last; NoGoodsPosition when none,
    // or when the last dialog closed without writing. A list reload at the end of a receive
    // selects its row, as the reload after the dialog did.
    int32_t lastWrittenOffset = NoGoodsPosition;

    TMessageBar *HeaderBar() const { return headerBar_; }
    // The platform window the link sends LinkNotify to; 0 when none could be made.
    KkmWindow Handle() const { return handle_; }
    // The register popup, "&2 Управление ККМ" (position 1 of the menu bar).
    QMenu *KkmMenu() const { return kkmMenu_; }
    // The menu action of a command id, or nullptr.
    QAction *FindCommand(int id) const;
    // Appends an item whose command is routed like the menu's own; for the register menu.
    QAction *AddMenuCommand(QMenu *menu, const QString &text, int id);

    // Event entry points of the routing table.
    void EvCommand(int id);
    void EvCommandEnable(TCommandEnabler &ce);
    void EvListDblClk(int controlId);
    void EvVKeyToItem(QKeyEvent *event);
    int32_t EvUserMessage(uint32_t message, uint32_t wParam, intptr_t lParam);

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
    static int32_t WindowProc(void *context, uint32_t message, uint32_t wParam, intptr_t lParam);
    const Route *FindRoute(RouteKind kind, int id) const;

    std::vector<Route> routes_;
    TExchangeHandlers exchange_;
    TMessageBar *headerBar_ = nullptr;
    QMenu *kkmMenu_ = nullptr;
    KkmWindow handle_ = 0;
    QSocketNotifier *loopNotifier_ = nullptr;
    bool fitPending_ = false;  // shown, and its frame not yet fitted on the screen
};
