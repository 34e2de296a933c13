// The main window of tavrelok: menu, header bar, goods list, bottom message bar, and the
// routing table that sends menu commands, list events and the link's notifications on.
#pragma once

#include <kkmplatform.h>

#include <QMainWindow>
#include <array>
#include <cstdint>
#include <memory>

#include "shell/command_enabler.h"
#include "shell/exchange_handlers.h"
#include "store/goods_file.h"

class QAction;
class QKeyEvent;
class QMenu;
class QSocketNotifier;
class TKKMDialog;
class TMessageBar;
class TMyList;

using MachineNumber = uint32_t;

constexpr uint32_t LinkNotify = 1024;  // the platform's first user message number
constexpr int MaxMachineNumbers = 100;

class TMainWin : public QMainWindow {
    Q_OBJECT

  public:
    TMainWin();
    ~TMainWin() override;

    // Before the window is first shown: font, goods list from the file, row 0, the port.
    virtual void SetupWindow();
    // The close query.
    virtual bool CanClose();

    // Installs the exchange front end that the port, base and register events are routed to.
    void SetExchange(std::unique_ptr<TExchangeHandlers> exchange);
    TExchangeHandlers *GetExchange() const { return exchange_.get(); }

    // State used by the exchange front end.
    std::array<MachineNumber, MaxMachineNumbers> MachineNumbers{};
    std::array<TKKMDialog *, MaxMachineNumbers> KkmDialogs{};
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

    // Handlers, routed to the exchange front end when one is installed.
    void CmComPort(int16_t port);
    void CeComPort(int16_t port, TCommandEnabler &ce);
    void CmSendBase();
    void CeSendBase(TCommandEnabler &ce);
    void CmReceiveBase();
    void CeReceiveBase(TCommandEnabler &ce);
    int32_t EvLinkNotify(uint32_t code, intptr_t param);
    void SelectPort(int16_t port);
    bool RunKkmNumbersDialog();
    void SetLinkStatus(int16_t phase, int16_t item);
    // After the register numbers were confirmed: the bottom bar shows the new list.
    void ShowMachineNumbers();
    void RebuildKkmMenu();
    void OpenKkmWindow(int slot);
    // "Отчеты ККМ": the window of the registers' reports.
    void CmReports();

  protected:
    void closeEvent(QCloseEvent *event) override;

    // Rows of the list the window opens with.
    static constexpr int kOpeningRows = 30;
    // Sizes the window for a whole goods row across and `rows` rows of the list, within the
    // screen.
    void ResizeForRows(int rows);

  private:
    void BuildMenu();
    void UpdateCommands(QMenu *menu);
    void ShowHint(QAction *action);
    static int32_t WindowProc(void *context, uint32_t message, uint32_t wParam, intptr_t lParam);

    std::unique_ptr<TExchangeHandlers> exchange_;
    TMessageBar *headerBar_ = nullptr;
    QMenu *kkmMenu_ = nullptr;
    KkmWindow handle_ = 0;
    QSocketNotifier *loopNotifier_ = nullptr;
};
