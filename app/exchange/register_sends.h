// The transfers with a chosen register: the base sent or received, the changes sent, the base
// received into the register's image alone, the send to all the named registers, and the image
// of each register's base that they keep. A register is named by its factory number throughout;
// its slot is asked of the link as each transfer starts.
//
// Built on the link calls, the register list and a way to tell the operator. The exchange hands
// it what the link reports (the port, the phase, the items); it calls nothing back up.
#pragma once

#include <QObject>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/link_calls.h"
#include "exchange/register_list.h"
#include "exchange/send_pace.h"
#include "shell/command_enabler.h"
#include "store/register_image.h"

// What the link is doing with the whole base, as its progress reports say.
enum class BaseTransfer : int16_t { Idle, Sending, Receiving };

// Where a receive stands: Asked when it was asked for (or restarted) and no item has arrived yet
// (the first item begins a new stage beside the goods file), Appending once received items are
// being staged. The catalogue in force is replaced only when the receive has ended as a whole.
enum class BaseReceive : int16_t { None, Asked, Appending };

// Where a receive's items go: into the catalogue (and the register's image), or, for a
// reconciliation with the register, into its image alone.
enum class ReceiveKind : int16_t { Catalogue, Image };

// How the sends speak to the operator.
class SendsOperator {
  public:
    virtual ~SendsOperator() = default;
    // The warning beep and a message box, once the notification under way has been answered.
    virtual void Tell(const std::string &text) = 0;
    // The bottom bar's text.
    virtual void Show(const std::string &text) = 0;
    // Asks, once the notification under way has been answered, whether to send the changes that
    // `question` tells of; `send` runs when the operator agrees.
    virtual void OfferChanges(const std::string &question, std::function<void()> send) = 0;
};

// How a transfer ended, as the exchange saw it in the link's notifications.
struct TransferOutcome {
    bool linkFailed = false;  // the link said it failed
    int16_t failedItem = 0;   // the item it had reached then
    bool answered = false;    // an item of the receive came, in any of its streams
    int32_t received = 0;     // goods (not empty items) of the receive's last stream
};

class RegisterSends : public QObject {
    Q_OBJECT

  public:
    RegisterSends(TLinkCalls &link, const RegisterList &registers, SendsOperator &teller);

    // ---- Commands: the menu's own talk to the first register of the list -----------------
    // While a transfer runs each of them ends it, and the link reports the end before it
    // returns; StopAsked() says so meanwhile.
    void CmSendBase();
    void CeSendBase(TCommandEnabler &ce);
    void CmReceiveBase();
    void CeReceiveBase(TCommandEnabler &ce);
    void CmSendChanges();
    void CeSendChanges(TCommandEnabler &ce);
    void CmSendBaseToAll();
    void CmSendChangesToAll();
    void CeSendToAll(TCommandEnabler &ce);
    // "Сверка с ККМ": the register's base received into its image alone, the catalogue left as
    // it is; when the base differs from the catalogue the changes send is offered.
    void CmReconcile();
    void CeReconcile(TCommandEnabler &ce);

    // The transfers of one register, named by its factory number; nothing happens unless a
    // transfer could start and the link holds the number.
    void SendBaseTo(MachineNumber number);
    void SendChangesTo(MachineNumber number);
    void ReceiveBaseFrom(MachineNumber number);
    void ReconcileWith(MachineNumber number);
    // A command of a register's own (its window's or the state window's): res::CmSendBaseId,
    // CmSendChangesId, CmReceiveBaseId or CmReconcileId for register `number`.
    void RegisterWindowCommand(MachineNumber number, int id);
    // A transfer could start now.
    bool CanStart() const;

    // ---- What the exchange hands it ------------------------------------------------------
    // After each start of the link: whether a port is open.
    void PortChanged(bool open);
    // A transfer's first progress report: nothing of the one before counts.
    void TransferBegins();
    void ModeReported(BaseTransfer mode);
    // NotifyLoadGoods: the goods block of the item asked for, from the catalogue; 1 when it has
    // the item. 0, and the send ends, when its image could not be kept.
    int32_t LoadGoods(uint8_t *block);
    // NotifyItemLoaded: what the register took, for its image.
    void ItemLoaded(const uint8_t *block);
    // The first item of a receive's stream: what the register holds is what the stream brings.
    void StreamBegins();
    // The stream's items are being staged.
    void Appending() { receiveState_ = BaseReceive::Appending; }
    // A base item received, for the register's image.
    void ImageReceived(const uint8_t *item);
    // The receive asked for again from its start; true when a stream had begun (now void).
    bool ReceiveRestarted();
    // The receive into the catalogue ended as a whole: the register's image is what came.
    void ImageReceiveWhole();
    // The bar text of a send's progress.
    std::string SendProgress(int16_t item);
    // The text that ends a send, empty for the idle text; a failure is told. Ends the image.
    std::string SendEnded(int16_t item, const TransferOutcome &outcome);
    // The bar text that ends a reconciliation; a failure is told, a difference offered.
    std::string EndReconcile(const TransferOutcome &outcome);
    // The receive has ended.
    void ReceiveEnded() { receiveState_ = BaseReceive::None; }
    // Back to the menu's own register and kind, for whatever the link reports next.
    void TransferEnded();

    // ---- State ---------------------------------------------------------------------------
    // The register the transfer under way talks to; the list's first when none was chosen.
    MachineNumber Target() const;
    BaseTransfer TransferMode() const { return mode_; }
    BaseReceive ReceiveState() const { return receiveState_; }
    ReceiveKind ReceivingInto() const { return receiveKind_; }
    // The operator's own command is ending the transfer under way.
    bool StopAsked() const { return stopAsked_; }

  private:
    enum class SendKind { Whole, Changes };

    // The link's slot of a register, -1 when it holds none.
    int16_t SlotOf(MachineNumber number) const;
    // The operator's command: ends what is `running` with `stop`, or starts one.
    void StopOrStart(bool running, void (TLinkCalls::*stop)(), const std::function<void()> &start);
    bool StartSend(MachineNumber number, SendKind kind);
    void SendToAll(SendKind kind, int command);
    void StartReceive(MachineNumber number, ReceiveKind kind);
    void NextOfAll();
    // Asks, once the notification under way has been answered, whether to send register
    // `number` the items that differ; `text` says how many.
    void OfferChanges(MachineNumber number, const std::string &text);

    TLinkCalls &link_;
    const RegisterList &registers_;
    SendsOperator &teller_;

    bool portOpen_ = false;
    BaseTransfer mode_ = BaseTransfer::Idle;
    BaseReceive receiveState_ = BaseReceive::None;
    bool stopAsked_ = false;

    // The register the transfer under way talks to (none: the list's first), and what it sends.
    MachineNumber target_ = 0;
    bool targetChosen_ = false;
    SendKind sendKind_ = SendKind::Whole;
    ReceiveKind receiveKind_ = ReceiveKind::Catalogue;
    std::unique_ptr<RegisterImage> image_;       // kept up to date by the send
    std::unique_ptr<ImageItems> receivedImage_;  // what the receive brought, for its image
    int loaded_ = 0;                             // items the register took in this send
    int toLoad_ = 0;                             // items a changes send has to load
    int16_t lastItem_ = 0;                       // the item a send reported last
    // The items, 0 to 1000, of a whole send that the catalogue had.
    std::bitset<1001> goodsSent_;
    SendPace pace_;  // from the send's first progress report

    // A send to all the named registers: those still to go, and what each got.
    bool toAll_ = false;
    SendKind allKind_ = SendKind::Whole;
    std::vector<MachineNumber> allPending_;
    std::vector<std::string> allResults_;
};
