#include "exchange/register_sends.h"

#include <kkm_bytes.h>
#include <kkmlink.h>

#include <QTimer>
#include <algorithm>
#include <cstring>
#include <string>

#include "exchange/changes.h"
#include "exchange/find_goods.h"
#include "resources/resources.h"
#include "store/c_locale.h"
#include "store/catalogue.h"

namespace {

// A whole-base send has loaded every item when it ends past this one.
constexpr int16_t kLastSendItem = 1000;
constexpr int kWholeSendItems = kLastSendItem + 1;

std::string CatalogueFolder() {
    return GoodsFolder(GoodsFileName());
}

bool IsRegister(MachineNumber n) {
    return n != 0 && n != KKM_NO_MACHINE;
}

// A register's image before its stream: the register streams what it holds, so an item that
// does not come, it does not hold.
std::unique_ptr<ImageItems> NothingHeld() {
    auto image = std::make_unique<ImageItems>();
    image->fill(ImageItem::Nothing());
    return image;
}

}  // namespace

RegisterSends::RegisterSends(TLinkCalls &link, const RegisterList &registers, SendsOperator &teller)
    : link_(link), registers_(registers), teller_(teller) {}

MachineNumber RegisterSends::Target() const {
    return targetChosen_ ? target_ : registers_.Number(0);
}

int16_t RegisterSends::SlotOf(MachineNumber number) const {
    return IsRegister(number) ? link_.SlotOf(number) : -1;
}

bool RegisterSends::CanStart() const {
    return portOpen_ && mode_ == BaseTransfer::Idle && !toAll_;
}

void RegisterSends::StopOrStart(bool running, void (TLinkCalls::*stop)(),
                                const std::function<void()> &start) {
    stopAsked_ = running;
    if (stopAsked_)
        (link_.*stop)();
    else
        start();
    stopAsked_ = false;
}

// ---- Commands ----------------------------------------------------------------------------------

void RegisterSends::CmSendBase() {
    // A greyed command does nothing, whichever way it is reached.
    TCommandEnabler ce(res::CmSendBaseId);
    CeSendBase(ce);
    if (!ce.Enabled()) return;
    StopOrStart(mode_ != BaseTransfer::Idle, &TLinkCalls::SendBaseMode,
                [this] { StartSend(registers_.Number(0), SendKind::Whole); });
}

// Without a port a transfer would only lock the list; one already running (its port lost to a
// failed choice) can still be stopped.
void RegisterSends::CeSendBase(TCommandEnabler &ce) {
    ce.SetCheck(mode_ == BaseTransfer::Sending);
    ce.Enable(mode_ == BaseTransfer::Sending || (portOpen_ && mode_ == BaseTransfer::Idle));
}

void RegisterSends::CmReceiveBase() {
    TCommandEnabler ce(res::CmReceiveBaseId);
    CeReceiveBase(ce);
    if (!ce.Enabled()) return;
    // Ended by this command, it ends as a receive.
    if (receiveState_ == BaseReceive::None) receiveState_ = BaseReceive::Asked;
    StopOrStart(mode_ != BaseTransfer::Idle, &TLinkCalls::ReceiveBaseMode,
                [this] { StartReceive(registers_.Number(0), ReceiveKind::Catalogue); });
}

void RegisterSends::CeReceiveBase(TCommandEnabler &ce) {
    ce.SetCheck(mode_ == BaseTransfer::Receiving);
    ce.Enable(mode_ == BaseTransfer::Receiving || (portOpen_ && mode_ == BaseTransfer::Idle));
}

void RegisterSends::CmSendChanges() {
    TCommandEnabler ce(res::CmSendChangesId);
    CeSendChanges(ce);
    if (!ce.Enabled()) return;
    StopOrStart(mode_ != BaseTransfer::Idle, &TLinkCalls::SendBaseMode,
                [this] { StartSend(registers_.Number(0), SendKind::Changes); });
}

void RegisterSends::CeSendChanges(TCommandEnabler &ce) {
    const bool running =
        mode_ == BaseTransfer::Sending && sendKind_ == SendKind::Changes && !toAll_;
    ce.SetCheck(running);
    ce.Enable(running || (CanStart() && SlotOf(registers_.Number(0)) >= 0));
}

void RegisterSends::CmSendBaseToAll() {
    SendToAll(SendKind::Whole, res::CmSendBaseAllId);
}

void RegisterSends::CmSendChangesToAll() {
    SendToAll(SendKind::Changes, res::CmSendChangesAllId);
}

void RegisterSends::SendToAll(SendKind kind, int command) {
    TCommandEnabler ce(command);
    CeSendToAll(ce);
    if (!ce.Enabled()) return;
    if (toAll_ && mode_ == BaseTransfer::Idle) {
        // Between two registers of the round nothing runs on the line: the round ends here, and
        // the link is not asked, as its own send would start.
        toAll_ = false;
        allPending_.clear();
        return;
    }
    // While a send of the round runs, the command ends it and the round with it.
    StopOrStart(toAll_, &TLinkCalls::SendBaseMode, [this, kind] {
        // Each register once, in the order named.
        allKind_ = kind;
        allPending_.clear();
        allResults_.clear();
        for (MachineNumber n : registers_.Named())
            if (SlotOf(n) >= 0) allPending_.push_back(n);
        toAll_ = true;
        NextOfAll();
    });
}

void RegisterSends::CeSendToAll(TCommandEnabler &ce) {
    ce.SetCheck(toAll_);
    ce.Enable(toAll_ || (CanStart() && SlotOf(registers_.Number(0)) >= 0));
}

void RegisterSends::CmReconcile() {
    TCommandEnabler ce(res::CmReconcileId);
    CeReconcile(ce);
    if (!ce.Enabled()) return;
    StopOrStart(mode_ != BaseTransfer::Idle, &TLinkCalls::ReceiveBaseMode,
                [this] { StartReceive(registers_.Number(0), ReceiveKind::Image); });
}

// The image is a named register's: without one there is nothing to reconcile.
void RegisterSends::CeReconcile(TCommandEnabler &ce) {
    const bool running = mode_ == BaseTransfer::Receiving && receiveKind_ == ReceiveKind::Image;
    ce.SetCheck(running);
    ce.Enable(running || (CanStart() && SlotOf(registers_.Number(0)) >= 0));
}

void RegisterSends::SendBaseTo(MachineNumber number) {
    if (CanStart() && SlotOf(number) >= 0) StartSend(number, SendKind::Whole);
}

void RegisterSends::SendChangesTo(MachineNumber number) {
    if (CanStart() && SlotOf(number) >= 0) StartSend(number, SendKind::Changes);
}

void RegisterSends::ReceiveBaseFrom(MachineNumber number) {
    if (CanStart() && SlotOf(number) >= 0) StartReceive(number, ReceiveKind::Catalogue);
}

void RegisterSends::ReconcileWith(MachineNumber number) {
    if (CanStart() && SlotOf(number) >= 0) StartReceive(number, ReceiveKind::Image);
}

void RegisterSends::RegisterWindowCommand(MachineNumber number, int id) {
    // The window names its register by number: the list may have changed since it opened, and
    // a number the link no longer holds starts nothing.
    if (id == res::CmSendBaseId) SendBaseTo(number);
    if (id == res::CmSendChangesId) SendChangesTo(number);
    if (id == res::CmReceiveBaseId) ReceiveBaseFrom(number);
    if (id == res::CmReconcileId) ReconcileWith(number);
}

// ---- Starting ----------------------------------------------------------------------------------

bool RegisterSends::StartSend(MachineNumber number, SendKind kind) {
    target_ = number;
    targetChosen_ = true;
    sendKind_ = kind;
    loaded_ = toLoad_ = 0;
    image_.reset();
    const int16_t slot = SlotOf(number);
    const auto shown = static_cast<unsigned long>(number);
    if (slot < 0) {
        // No register named: the link's own send of the base, to whatever its first slot holds.
        if (kind != SendKind::Whole) return false;
        link_.SendBaseMode();
        return true;
    }
    auto image = std::make_unique<RegisterImage>();
    if (!image->Open(CatalogueFolder(), number)) {
        // Without its image nothing could say later what the register holds.
        teller_.Tell(FormatC(res::LoadString(res::IdsImageFailed), shown));
        if (toAll_) allResults_.push_back(FormatC(res::LoadString(res::IdsAllFailed), shown, 0));
        return false;
    }
    if (kind == SendKind::Whole) {
        image_ = std::move(image);
        link_.SendBaseTo(slot);
        return true;
    }
    const std::vector<uint16_t> items = ChangedItems(CatalogueItems::Read(), image->Items());
    if (items.empty()) {
        image->Close();
        teller_.Show(FormatC(res::LoadString(res::IdsNoChanges), shown));
        if (toAll_) allResults_.push_back(FormatC(res::LoadString(res::IdsAllNothing), shown));
        return false;
    }
    toLoad_ = static_cast<int>(items.size());
    image_ = std::move(image);
    link_.SendItemsTo(slot, items.data(), static_cast<int16_t>(items.size()));
    return true;
}

void RegisterSends::StartReceive(MachineNumber number, ReceiveKind kind) {
    target_ = number;
    targetChosen_ = true;
    receiveState_ = BaseReceive::Asked;
    receiveKind_ = kind;
    const int16_t slot = SlotOf(number);
    // Slot 0 is what the link's own receive asks.
    if (slot > 0)
        link_.ReceiveBaseFrom(slot);
    else
        link_.ReceiveBaseMode();
}

// ---- What the exchange hands on ----------------------------------------------------------------

void RegisterSends::PortChanged(bool open) {
    portOpen_ = open;
}

void RegisterSends::TransferBegins() {
    goodsSent_.reset();
    pace_.Start(SendPace::Clock::now());
}

void RegisterSends::ModeReported(BaseTransfer mode) {
    mode_ = mode;
}

// ---- Progress and the end of a send ------------------------------------------------------------

std::string RegisterSends::SendProgress(int16_t item) {
    lastItem_ = item;
    const auto number = static_cast<unsigned long>(Target());
    const SendPace::Clock::time_point now = SendPace::Clock::now();
    if (sendKind_ == SendKind::Changes) {
        return FormatC(res::LoadString(res::IdsSendingChangesProgress), static_cast<int>(item),
                       std::min(loaded_ + 1, toLoad_), toLoad_, number) +
               TimeLeftText(pace_.SecondsLeft(loaded_, toLoad_, now));
    }
    // Items 0 to 1000 go in order: those before the one under way have gone.
    const int done = std::clamp(static_cast<int>(item), 0, kWholeSendItems);
    return FormatC(res::LoadString(res::IdsSendingProgress), static_cast<int>(item), number) +
           FormatC(res::LoadString(res::IdsSendingPlace), std::min(done + 1, kWholeSendItems),
                   kWholeSendItems) +
           TimeLeftText(pace_.SecondsLeft(done, kWholeSendItems, now));
}

std::string RegisterSends::SendEnded(int16_t item, const TransferOutcome &outcome) {
    const bool whole = sendKind_ == SendKind::Whole;
    const bool complete =
        !outcome.linkFailed && (whole ? item > kLastSendItem : loaded_ >= toLoad_);
    const auto number = static_cast<unsigned long>(Target());
    const int stoppedAt = outcome.linkFailed ? outcome.failedItem : item;
    if (image_ && !image_->Close())
        teller_.Tell(FormatC(res::LoadString(res::IdsImageFailed), number));
    image_.reset();
    if (stopAsked_) {
        // The operator ends it; a round of all registers ends with it. Said without alarm, but
        // the register may now hold part of what was to go.
        toAll_ = false;
        allPending_.clear();
        return FormatC(res::LoadString(whole ? res::IdsSendStopped : res::IdsChangesStopped),
                       number, static_cast<int>(lastItem_));
    }
    // A whole send counts the catalogue's goods that went; the rest of its items went as "no
    // item". A changes send counts every item the register took, deletions included.
    const int sent = whole ? static_cast<int>(goodsSent_.count()) : loaded_;
    std::string text;
    if (!complete) {
        text = FormatC(res::LoadString(whole ? res::IdsSendIncomplete : res::IdsChangesIncomplete),
                       number, stoppedAt);
        teller_.Tell(text);
    } else {
        text =
            FormatC(res::LoadString(whole ? res::IdsSendDone : res::IdsChangesDone), number, sent);
    }
    if (toAll_) {
        allResults_.push_back(complete
                                  ? FormatC(res::LoadString(res::IdsAllSent), number, sent)
                                  : FormatC(res::LoadString(res::IdsAllFailed), number, stoppedAt));
        // The next register once this notification has been answered.
        QTimer::singleShot(0, this, [this] { NextOfAll(); });
    }
    return text;
}

void RegisterSends::TransferEnded() {
    target_ = 0;
    targetChosen_ = false;
    sendKind_ = SendKind::Whole;
    receiveKind_ = ReceiveKind::Catalogue;
    loaded_ = toLoad_ = 0;
}

void RegisterSends::NextOfAll() {
    while (toAll_ && !allPending_.empty()) {
        if (mode_ != BaseTransfer::Idle) {
            toAll_ = false;  // something else runs now
            return;
        }
        const MachineNumber number = allPending_.front();
        allPending_.erase(allPending_.begin());
        if (StartSend(number, allKind_)) return;
    }
    if (!toAll_) return;
    toAll_ = false;
    std::string text = res::LoadString(res::IdsAllHeading);
    for (const std::string &line : allResults_) text += "\n" + line;
    teller_.Tell(text);
}

// ---- The image ---------------------------------------------------------------------------------

int32_t RegisterSends::LoadGoods(uint8_t *block) {
    int32_t item = 0;
    std::memcpy(&item, block, sizeof item);  // host order
    if (image_ && !image_->Forget(item)) {
        // What the register holds could no longer be told: the send ends before the item goes.
        image_.reset();
        teller_.Tell(
            FormatC(res::LoadString(res::IdsImageFailed), static_cast<unsigned long>(Target())));
        link_.SendBaseMode();
        return 0;
    }
    const int32_t found = FindGoods(nullptr, item, block, nullptr);
    // Counted once, however often the link asks for the item again.
    if (found == 1 && item >= 0 && static_cast<size_t>(item) < goodsSent_.size())
        goodsSent_.set(static_cast<size_t>(item));
    return found;
}

void RegisterSends::ItemLoaded(const uint8_t *block) {
    ++loaded_;
    if (!image_) return;
    const int item = kkm::Load16LE(block + KKM_BI_NUMBER);
    // A record that is not written stays unknown: the item is sent again next time.
    image_->Keep(item, ImageItem::Of(block + KKM_BI_NAME, block + KKM_BI_GOODS));
}

void RegisterSends::StreamBegins() {
    receivedImage_.reset();
    // A reconciliation's register is named; a receive's image is kept only for one the link
    // holds.
    if (receiveKind_ == ReceiveKind::Image || SlotOf(Target()) >= 0) receivedImage_ = NothingHeld();
}

void RegisterSends::ImageReceived(const uint8_t *item) {
    if (!receivedImage_) return;
    const int n = kkm::Load16LE(item + KKM_BI_NUMBER);
    if (n < ImageItemCount)
        (*receivedImage_)[static_cast<size_t>(n)] =
            ImageItem::Of(item + KKM_BI_NAME, item + KKM_BI_GOODS);
}

bool RegisterSends::ReceiveRestarted() {
    if (receiveState_ != BaseReceive::Appending) return false;
    receivedImage_.reset();
    receiveState_ = BaseReceive::Asked;
    return true;
}

void RegisterSends::ImageReceiveWhole() {
    const std::unique_ptr<ImageItems> image = std::move(receivedImage_);
    if (!image) return;
    if (!ReplaceRegisterImage(CatalogueFolder(), Target(), *image))
        teller_.Tell(
            FormatC(res::LoadString(res::IdsImageFailed), static_cast<unsigned long>(Target())));
}

// ---- Reconciliation ----------------------------------------------------------------------------

std::string RegisterSends::EndReconcile(const TransferOutcome &outcome) {
    std::unique_ptr<ImageItems> image = std::move(receivedImage_);
    const MachineNumber number = Target();
    const auto shown = static_cast<unsigned long>(number);
    if (stopAsked_) return FormatC(res::LoadString(res::IdsReconcileStopped), shown);
    const std::string incomplete = FormatC(res::LoadString(res::IdsReconcileIncomplete), shown,
                                           static_cast<int>(outcome.received));
    // Only a whole base says what the register holds: part of one leaves the image as it was.
    if (outcome.linkFailed) {
        teller_.Tell(incomplete + "\n" +
                     res::LoadString(outcome.answered ? res::IdsReconcileUnchanged
                                                      : res::IdsReconcileNoAnswer));
        return incomplete;
    }
    // The register's Ack with no item before it: it holds nothing.
    if (!image) image = NothingHeld();
    if (!ReplaceRegisterImage(CatalogueFolder(), number, *image)) {
        teller_.Tell(FormatC(res::LoadString(res::IdsImageFailed), shown));
        return incomplete;
    }
    const size_t differ = ChangedItems(CatalogueItems::Read(), *image).size();
    if (differ == 0) return FormatC(res::LoadString(res::IdsReconcileSame), shown);
    const std::string done =
        FormatC(res::LoadString(res::IdsReconcileDone), shown, static_cast<int>(differ));
    OfferChanges(number, done);
    return done;
}

void RegisterSends::OfferChanges(MachineNumber number, const std::string &text) {
    // The changes as the catalogue and the image stand when the operator answers.
    teller_.OfferChanges(text + "\n" + res::LoadString(res::IdsReconcileOffer),
                         [this, number] { RegisterWindowCommand(number, res::CmSendChangesId); });
}
