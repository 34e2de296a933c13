// The KKM exchange front end of the main window: port selection and link start, the register
// list with its menu and windows, and the answers to the link's notifications, including the
// base send and receive with the progress shown in the message bar.
#pragma once

#include <QObject>
#include <array>
#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange_view.h"
#include "exchange/link_calls.h"
#include "exchange/register_list.h"
#include "exchange/register_states.h"
#include "exchange/send_pace.h"
#include "shell/command_enabler.h"
#include "shell/router.h"
#include "store/catalogue.h"
#include "store/kept_registers.h"
#include "store/register_image.h"

class QTimer;
class TMainWin;
class QWidget;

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

// What the link is doing with the whole base, as its progress reports say.
enum class BaseTransfer : int16_t { Idle, Sending, Receiving };

// Where a receive stands: Asked when it was asked for (or restarted) and no item has arrived yet
// (the first item begins a new stage beside the goods file), Appending once received items are
// being staged. The catalogue in force is replaced only when the receive has ended as a whole.
enum class BaseReceive : int16_t { None, Asked, Appending };

// Where a receive's items go: into the catalogue (and the register's image), or, for a
// reconciliation with the register, into its image alone.
enum class ReceiveKind : int16_t { Catalogue, Image };

// Made on a router and a view, it adds its routes to the router (the port and base commands
// with their enablers, the register items, LinkNotify, the link's start and the register row)
// and shows what it does through the view. The program makes it for its main window, as a child
// of it (MakeExchange); with a plain view it needs no window and no widget.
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
    void CmSendBase();
    void CeSendBase(TCommandEnabler &ce);
    void CmReceiveBase();
    void CeReceiveBase(TCommandEnabler &ce);
    int32_t EvLinkNotify(uint32_t code, intptr_t param);
    // Opens the register window of an entry of the list.
    void OpenKkmWindow(int index);

    // The sends and receives of one register or all (register_sends.cpp). `index` is the
    // register's entry in the list; the menu's own commands talk to entry 0.
    void CmSendChanges();
    void CeSendChanges(TCommandEnabler &ce);
    void CmSendBaseToAll();
    void CmSendChangesToAll();
    void CeSendToAll(TCommandEnabler &ce);
    void SendBaseTo(int index);
    void SendChangesTo(int index);
    void ReceiveBaseFrom(int index);
    // "Сверка с ККМ": the register's base received into its image alone, the catalogue left as
    // it is; when the base differs from the catalogue the changes send is offered.
    void CmReconcile();
    void CeReconcile(TCommandEnabler &ce);
    void ReconcileWith(int index);
    // The register's slot in the link's table, -1 when the link holds no slot for it.
    int16_t LinkSlot(int index) const;
    // A command of a register's own (its window's or the state window's): res::CmSendBaseId,
    // CmSendChangesId, CmReceiveBaseId or CmReconcileId for register `number`.
    void RegisterWindowCommand(uint32_t number, int id);
    // A transfer could start now.
    bool CanStart() const;

    // "Состояние ККМ": the one state window, opened or brought to the front.
    void OpenStateWindow();
    // The named registers, each once, in the order of the list.
    std::vector<uint32_t> NamedRegisters() const;
    const RegisterStates &States() const { return states_; }
    // The registers named, with their windows.
    RegisterList &Registers() { return registers_; }
    // When the port itself went away; epoch while it is up.
    WallClock::time_point LineGoneSince() const { return lineGoneSince_; }
    // A register polled and silent this long is told (a minute unless set).
    void SetSilenceLimit(std::chrono::milliseconds limit) { states_.SetSilenceLimit(limit); }
    // Looks once for registers fallen silent while polled; the exchange does it every second.
    void CheckSilence();

    BaseTransfer TransferMode() const { return transferMode_; }
    BaseReceive ReceiveState() const { return receiveState_; }
    ReceiveKind ReceivingInto() const { return receiveKind_; }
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
    bool KeepReport(uint32_t code, const uint8_t *block);
    void AddSendRoutes(Router &router);  // register_sends.cpp
    enum class SendKind { Whole, Changes };
    // register_sends.cpp
    bool StartSend(int index, SendKind kind);
    void SendToAll(SendKind kind, int command);
    void StartReceive(int index);
    void StartReconcile(int index);
    void ReconcileItem(const uint8_t *item);
    // The bar text that ends a reconciliation; a failure is told, a difference offered.
    std::string EndReconcile();
    // Asks, once the notification under way has been answered, whether to send register
    // `number` the items that differ; `text` says how many.
    void OfferChanges(uint32_t number, const std::string &text);
    uint32_t Target() const;  // the register's factory number
    std::string SendingText(int16_t item) const;
    bool ImageLoadGoods(const uint8_t *block);
    void ImageItemLoaded(const uint8_t *block);
    void ImageReceiveBegins();
    void ImageReceived(const uint8_t *item);
    void ImageReceiveWhole();
    // The text that ends a send, empty for the idle text; a failure is told. Ends the image.
    std::string SendEnded(int16_t item);
    void NextOfAll();
    // Back to the menu's own register and kind, for whatever the link reports next.
    void TransferEnded();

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
    std::unique_ptr<ExchangeView> view_;
    std::unique_ptr<TLinkCalls> link_;
    RegisterList registers_;
    BaseTransfer transferMode_ = BaseTransfer::Idle;
    BaseReceive receiveState_ = BaseReceive::None;
    int16_t currentPort_ = 0;
    std::array<int16_t, 4> portAvailable_{};

    // The transfer under way, from its first progress report to its end.
    std::unique_ptr<GoodsStage> stage_;
    ReceiveKind receiveKind_ = ReceiveKind::Catalogue;
    int32_t received_ = 0;            // goods (not empty slots) of the receive's current stream
    bool answered_ = false;           // an item of the receive came, in any of its streams
    bool stopAsked_ = false;          // the operator's own command is ending it
    bool stageFailed_ = false;        // a received item could not be kept; told already
    bool linkFailed_ = false;         // the link said it failed
    int16_t failedItem_ = 0;          // the item it reached then
    int16_t lastItem_ = 0;            // the item a send reported last
    bool reportFailureTold_ = false;  // a report was not kept and that was told; till one is
    bool traceFailureTold_ = false;   // the line trace cannot be written, and that was told
    bool lineGone_ = false;           // the link last told that its line had gone

    // The register the transfer under way talks to, and what it sends.
    int target_ = 0;
    SendKind sendKind_ = SendKind::Whole;
    std::unique_ptr<RegisterImage> image_;       // kept up to date by the send
    std::unique_ptr<ImageItems> receivedImage_;  // what the receive brought, for its image
    int loaded_ = 0;                             // items the register took in this send
    int toLoad_ = 0;                             // items a changes send has to load
    // The items, 0 to 1000, of a whole send that the catalogue had.
    std::bitset<1001> goodsSent_;
    SendPace pace_;                       // from the send's first progress report
    int16_t keptPort_ = KeptDefaultPort;  // the port the next run starts on
    // A send to all the named registers: those still to go, and what each got.
    bool toAll_ = false;
    SendKind allKind_ = SendKind::Whole;
    std::vector<int> allPending_;
    std::vector<std::string> allResults_;

    RegisterStates states_;
    WallClock::time_point lineGoneSince_{};
    QTimer *silenceCheck_ = nullptr;
};

// The front end the program adds to its window, on the window's router and its view: the real
// link library. The window owns it.
TExchange *MakeExchange(TMainWin &window);
