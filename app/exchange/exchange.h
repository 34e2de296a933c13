// The KKM exchange front end: port selection and link start, the register list with its menu
// and windows, and the answers to the link's notifications, including the base received into
// the catalogue and the progress shown in the message bar. The transfers themselves are started and
// stopped by its RegisterSends, which it tells what the link reports.
#pragma once

#include <QObject>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange_view.h"
#include "exchange/link_calls.h"
#include "exchange/register_list.h"
#include "exchange/register_sends.h"
#include "exchange/register_states.h"
#include "shell/command_enabler.h"
#include "shell/router.h"
#include "store/catalogue.h"
#include "store/kept_registers.h"

class QTimer;
class TMainWin;

// The device COMn maps to ("" when the name cannot be resolved).
std::string ComDevice(int16_t port);
// The port message's third line for a KKM_COM_ reason, in the operator's words and naming the
// device (of a list of ports, the member that did not open); for a permission the group to join.
// Empty for KKM_COM_OK.
std::string PortFailureReason(int16_t port, int error, const std::string &member = {});

// The status call's phase and item after the register numbers were confirmed, which no
// transfer reports: as at the end of a transfer, the bottom bar shows the register list.
constexpr int16_t NumbersConfirmedPhase = -1;
constexpr int16_t NumbersConfirmedItem = -1;

// Made on a router and a view, it adds its routes to the router (the port and base commands
// with their enablers, the register items, LinkNotify, the link's start and the register row)
// and shows what it does through the view, which its sends speak through too. The program makes
// it for its main window, as a child of it (MakeExchange); with a plain view it needs no window
// and no widget.
class TExchange : public QObject {
    Q_OBJECT

  public:
    TExchange(Router &router, std::unique_ptr<ExchangeView> view, std::unique_ptr<TLinkCalls> link,
              QObject *parent = nullptr);

    // At start-up: the registers and the port kept from the last run (or none and COM2), the
    // link started on that port with those registers.
    void StartLink();
    void SelectPort(int16_t port);
    // A port command: the port selected, and kept for the next run once it is open.
    void CmComPort(int16_t port);
    bool RunKkmNumbersDialog();
    // The register row of the goods list: the numbers dialog, and once it is confirmed the bar
    // and the register menu as they now stand; true then.
    bool OpenRegisterRow();
    void SetLinkStatus(int16_t phase, int16_t item);
    void RebuildKkmMenu();

    void CeComPort(int16_t port, TCommandEnabler &ce);
    int32_t EvLinkNotify(uint32_t code, intptr_t param);
    // Opens the register window of an entry of the list.
    void OpenKkmWindow(int index);

    // "Состояние ККМ": the one state window, opened or brought to the front.
    void OpenStateWindow();
    const RegisterStates &States() const { return states_; }
    // The registers named, with their windows.
    RegisterList &Registers() { return registers_; }
    // The transfers with the registers.
    RegisterSends &Sends() { return sends_; }
    // A register polled and silent this long is told (a minute unless set).
    void SetSilenceLimit(std::chrono::milliseconds limit) { states_.SetSilenceLimit(limit); }
    // Looks once for registers fallen silent while polled; the exchange does it every second.
    void CheckSilence();

    BaseTransfer TransferMode() const { return sends_.TransferMode(); }
    BaseReceive ReceiveState() const { return sends_.ReceiveState(); }
    ReceiveKind ReceivingInto() const { return sends_.ReceivingInto(); }
    // The port the link was last started on; -1 after a failed start, 0 before any.
    int16_t CurrentPort() const { return currentPort_; }
    bool PortAvailable(int16_t port) const;
    // The link was last started successfully: a port is open.
    bool PortOpen() const;

  signals:
    // What the state window shows has changed: a register answered, reported, fell silent, the
    // line went or came back, the list of registers changed.
    void RegistersChanged();
    // A transfer has ended: what a register holds (its image) may have changed.
    void TransferFinished();

  private:
    void AddRoutes();
    void AddSendRoutes();
    bool KeepReport(uint32_t code, const uint8_t *block);
    // The port the link was started on, told to the sends.
    void SetPort(int16_t port);
    // What the link's notifications have said of the transfer under way.
    TransferOutcome Outcome() const;

    void StoreBaseItem(const uint8_t *item);
    void ReceiveRestarted();
    void LineStateChanged(int state);
    void LineDetailChanged(int state);  // NotifyLineDetail
    // Writes the register list and the port for the next run.
    void KeepRegisters();
    void ShowBar(const std::string &text);
    // "KKM: " and the registers' numbers; empty when none is named.
    std::string RegisterListText() const;
    void StageFailed(int error);
    GenerationOrigin ReceiveOrigin() const;
    void TellWriteFailed(int error);
    // The bar text that ends a receive, empty for the idle text; a failure is also told.
    std::string EndReceive();
    // The warning beep and a message box, once the notification under way has been answered.
    void Tell(const std::string &text);

    Router &router_;
    std::unique_ptr<ExchangeView> view_;  // the bar, the list, the menu and message boxes
    std::unique_ptr<TLinkCalls> link_;
    RegisterList registers_;
    RegisterSends sends_;
    int16_t currentPort_ = 0;
    std::array<int16_t, 4> portAvailable_{};

    // The transfer under way, from its first progress report to its end.
    std::unique_ptr<GoodsStage> stage_;
    int32_t received_ = 0;            // goods (not empty items) of the receive's current stream
    bool answered_ = false;           // an item of the receive came, in any of its streams
    bool stageFailed_ = false;        // a received item could not be kept; told already
    bool linkFailed_ = false;         // the link said it failed
    int16_t failedItem_ = 0;          // the item it reached then
    bool reportFailureTold_ = false;  // a report was not kept and that was told; till one is
    bool traceFailureTold_ = false;   // the line trace cannot be written, and that was told
    bool lineGone_ = false;           // the link last told that its line had gone

    int16_t keptPort_ = KeptDefaultPort;  // the port the next run starts on

    RegisterStates states_;
    QTimer *silenceCheck_ = nullptr;
};

// The front end the program adds to its window, on the window's router and its view: the real
// link library. The window owns it.
TExchange *MakeExchange(TMainWin &window);
