// Sends and receives for a chosen register, the changes send, the send to all registers, and the
// image of each register's base that they keep.
#include <kkm_bytes.h>
#include <kkmlink.h>
#include <kkmplatform.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <string>

#include "exchange/changes.h"
#include "exchange/exchange.h"
#include "exchange/find_goods.h"
#include "resources/resources.h"
#include "shell/main_window.h"
#include "shell/message_bar.h"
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

uint32_t TExchange::Target() const {
    return target_ >= 0 && target_ < MaxMachineNumbers ? registers_.Number(target_) : 0;
}

int16_t TExchange::LinkSlot(int index) const {
    const MachineNumber n = registers_.Number(index);
    return IsRegister(n) ? link_->SlotOf(n) : -1;
}

bool TExchange::CanStart() const {
    return PortOpen() && transferMode_ == BaseTransfer::Idle && !toAll_;
}

// ---- Commands ----------------------------------------------------------------------------------

void TExchange::AddSendRoutes(Router &router) {
    router.AddCommand(res::CmSendChangesId, [this](int) { CmSendChanges(); });
    router.AddEnabler(res::CmSendChangesId, [this](TCommandEnabler &ce) { CeSendChanges(ce); });
    router.AddCommand(res::CmSendBaseAllId, [this](int) { CmSendBaseToAll(); });
    router.AddCommand(res::CmSendChangesAllId, [this](int) { CmSendChangesToAll(); });
    router.AddEnablers(res::CmSendBaseAllId, res::CmSendChangesAllId,
                       [this](TCommandEnabler &ce) { CeSendToAll(ce); });
    router.AddCommand(res::CmReconcileId, [this](int) { CmReconcile(); });
    router.AddEnabler(res::CmReconcileId, [this](TCommandEnabler &ce) { CeReconcile(ce); });
}

void TExchange::CmSendChanges() {
    TCommandEnabler ce(res::CmSendChangesId);
    CeSendChanges(ce);
    if (!ce.Enabled()) return;
    stopAsked_ = transferMode_ != BaseTransfer::Idle;
    if (stopAsked_)
        link_->SendBaseMode();
    else
        StartSend(0, SendKind::Changes);
    stopAsked_ = false;
}

void TExchange::CeSendChanges(TCommandEnabler &ce) {
    const bool running =
        transferMode_ == BaseTransfer::Sending && sendKind_ == SendKind::Changes && !toAll_;
    ce.SetCheck(running);
    ce.Enable(running || (CanStart() && LinkSlot(0) >= 0));
}

void TExchange::CmSendBaseToAll() {
    SendToAll(SendKind::Whole, res::CmSendBaseAllId);
}

void TExchange::CmSendChangesToAll() {
    SendToAll(SendKind::Changes, res::CmSendChangesAllId);
}

void TExchange::SendToAll(SendKind kind, int command) {
    TCommandEnabler ce(command);
    CeSendToAll(ce);
    if (!ce.Enabled()) return;
    if (toAll_) {
        stopAsked_ = true;
        link_->SendBaseMode();
        stopAsked_ = false;
        return;
    }
    // Each register once, in the order named.
    allKind_ = kind;
    allPending_.clear();
    allResults_.clear();
    std::vector<MachineNumber> seen;
    const std::vector<MachineNumber> numbers = registers_.Numbers();
    for (int i = 0; i < static_cast<int>(numbers.size()); ++i) {
        const MachineNumber n = numbers[static_cast<size_t>(i)];
        if (LinkSlot(i) < 0 || std::find(seen.begin(), seen.end(), n) != seen.end()) continue;
        seen.push_back(n);
        allPending_.push_back(i);
    }
    toAll_ = true;
    NextOfAll();
}

void TExchange::CeSendToAll(TCommandEnabler &ce) {
    ce.SetCheck(toAll_);
    ce.Enable(toAll_ || (CanStart() && LinkSlot(0) >= 0));
}

void TExchange::SendBaseTo(int index) {
    if (CanStart() && LinkSlot(index) >= 0) StartSend(index, SendKind::Whole);
}

void TExchange::SendChangesTo(int index) {
    if (CanStart() && LinkSlot(index) >= 0) StartSend(index, SendKind::Changes);
}

void TExchange::ReceiveBaseFrom(int index) {
    if (!CanStart() || LinkSlot(index) < 0) return;
    receiveState_ = BaseReceive::Asked;
    receiveKind_ = ReceiveKind::Catalogue;
    StartReceive(index);
}

void TExchange::CmReconcile() {
    TCommandEnabler ce(res::CmReconcileId);
    CeReconcile(ce);
    if (!ce.Enabled()) return;
    stopAsked_ = transferMode_ != BaseTransfer::Idle;
    if (stopAsked_)
        link_->ReceiveBaseMode();
    else
        StartReconcile(0);
    stopAsked_ = false;
}

// The image is a named register's: without one there is nothing to reconcile.
void TExchange::CeReconcile(TCommandEnabler &ce) {
    const bool running =
        transferMode_ == BaseTransfer::Receiving && receiveKind_ == ReceiveKind::Image;
    ce.SetCheck(running);
    ce.Enable(running || (CanStart() && LinkSlot(0) >= 0));
}

void TExchange::ReconcileWith(int index) {
    if (CanStart() && LinkSlot(index) >= 0) StartReconcile(index);
}

void TExchange::RegisterWindowCommand(uint32_t number, int id) {
    // The window names its register by number: the list may have changed since it opened.
    int index = -1;
    const std::vector<MachineNumber> numbers = registers_.Numbers();
    for (int i = 0; i < static_cast<int>(numbers.size()); ++i) {
        if (numbers[static_cast<size_t>(i)] == number) {
            index = i;
            break;
        }
    }
    if (index < 0) return;
    if (id == res::CmSendBaseId) SendBaseTo(index);
    if (id == res::CmSendChangesId) SendChangesTo(index);
    if (id == res::CmReceiveBaseId) ReceiveBaseFrom(index);
    if (id == res::CmReconcileId) ReconcileWith(index);
}

// ---- Starting ----------------------------------------------------------------------------------

bool TExchange::StartSend(int index, SendKind kind) {
    target_ = index;
    sendKind_ = kind;
    loaded_ = toLoad_ = 0;
    image_.reset();
    const int16_t slot = LinkSlot(index);
    const auto number = static_cast<unsigned long>(Target());
    if (slot < 0) {
        // No register named: the link's own send of the base, to whatever its first slot holds.
        if (kind != SendKind::Whole) return false;
        link_->SendBaseMode();
        return true;
    }
    auto image = std::make_unique<RegisterImage>();
    if (!image->Open(CatalogueFolder(), Target())) {
        // Without its image nothing could say later what the register holds.
        Tell(FormatC(res::LoadString(res::IdsImageFailed), number));
        if (toAll_) allResults_.push_back(FormatC(res::LoadString(res::IdsAllFailed), number, 0));
        return false;
    }
    if (kind == SendKind::Whole) {
        image_ = std::move(image);
        link_->SendBaseTo(slot);
        return true;
    }
    const std::vector<uint16_t> items = ChangedItems(CatalogueItems::Read(), image->Items());
    if (items.empty()) {
        image->Close();
        ShowBar(FormatC(res::LoadString(res::IdsNoChanges), number));
        if (toAll_) allResults_.push_back(FormatC(res::LoadString(res::IdsAllNothing), number));
        return false;
    }
    toLoad_ = static_cast<int>(items.size());
    image_ = std::move(image);
    link_->SendItemsTo(slot, items.data(), static_cast<int16_t>(items.size()));
    return true;
}

void TExchange::StartReconcile(int index) {
    receiveState_ = BaseReceive::Asked;
    receiveKind_ = ReceiveKind::Image;
    StartReceive(index);
}

void TExchange::StartReceive(int index) {
    target_ = index;
    const int16_t slot = LinkSlot(index);
    // Slot 0 is what the link's own receive asks.
    if (slot > 0)
        link_->ReceiveBaseFrom(slot);
    else
        link_->ReceiveBaseMode();
}

// ---- Progress and the end of a send ------------------------------------------------------------

std::string TExchange::SendingText(int16_t item) const {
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

std::string TExchange::SendEnded(int16_t item) {
    const bool whole = sendKind_ == SendKind::Whole;
    const bool complete = !linkFailed_ && (whole ? item > kLastSendItem : loaded_ >= toLoad_);
    const auto number = static_cast<unsigned long>(Target());
    const int stoppedAt = linkFailed_ ? failedItem_ : item;
    if (image_ && !image_->Close()) Tell(FormatC(res::LoadString(res::IdsImageFailed), number));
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
        Tell(text);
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

void TExchange::TransferEnded() {
    target_ = 0;
    sendKind_ = SendKind::Whole;
    receiveKind_ = ReceiveKind::Catalogue;
    loaded_ = toLoad_ = 0;
}

void TExchange::NextOfAll() {
    while (toAll_ && !allPending_.empty()) {
        if (transferMode_ != BaseTransfer::Idle) {
            toAll_ = false;  // something else runs now
            return;
        }
        const int index = allPending_.front();
        allPending_.erase(allPending_.begin());
        if (StartSend(index, allKind_)) return;
    }
    if (!toAll_) return;
    toAll_ = false;
    std::string text = res::LoadString(res::IdsAllHeading);
    for (const std::string &line : allResults_) text += "\n" + line;
    Tell(text);
}

// ---- The image ---------------------------------------------------------------------------------

bool TExchange::ImageLoadGoods(const uint8_t *block) {
    if (!image_) return true;
    int32_t item = 0;
    std::memcpy(&item, block, sizeof item);
    if (image_->Forget(item)) return true;
    // What the register holds could no longer be told: the send ends before the item goes.
    const auto number = static_cast<unsigned long>(Target());
    image_.reset();
    Tell(FormatC(res::LoadString(res::IdsImageFailed), number));
    link_->SendBaseMode();
    return false;
}

void TExchange::ImageItemLoaded(const uint8_t *block) {
    ++loaded_;
    if (!image_) return;
    const int item = kkm::Load16LE(block + KKM_BI_NUMBER);
    // A record that is not written stays unknown: the item is sent again next time.
    image_->Keep(item, ImageItem::Of(block + KKM_BI_NAME, block + KKM_BI_GOODS));
}

void TExchange::ImageReceiveBegins() {
    receivedImage_.reset();
    if (LinkSlot(target_) < 0) return;
    receivedImage_ = NothingHeld();
}

void TExchange::ImageReceived(const uint8_t *item) {
    if (!receivedImage_) return;
    const int n = kkm::Load16LE(item + KKM_BI_NUMBER);
    if (n < ImageItemCount)
        (*receivedImage_)[static_cast<size_t>(n)] =
            ImageItem::Of(item + KKM_BI_NAME, item + KKM_BI_GOODS);
}

void TExchange::ImageReceiveWhole() {
    const std::unique_ptr<ImageItems> image = std::move(receivedImage_);
    if (!image) return;
    if (!ReplaceRegisterImage(CatalogueFolder(), Target(), *image))
        Tell(FormatC(res::LoadString(res::IdsImageFailed), static_cast<unsigned long>(Target())));
}

// ---- Reconciliation ----------------------------------------------------------------------------

void TExchange::ReconcileItem(const uint8_t *item) {
    if (receiveState_ != BaseReceive::Appending) {
        // The first item of a stream: what the register holds is what this stream brings.
        received_ = 0;
        receivedImage_ = NothingHeld();
        receiveState_ = BaseReceive::Appending;
    }
    ImageReceived(item);
    if (!IsEmptyBaseItem(item)) ++received_;
}

std::string TExchange::EndReconcile() {
    std::unique_ptr<ImageItems> image = std::move(receivedImage_);
    const uint32_t number = Target();
    const auto shown = static_cast<unsigned long>(number);
    if (stopAsked_) return FormatC(res::LoadString(res::IdsReconcileStopped), shown);
    const std::string incomplete =
        FormatC(res::LoadString(res::IdsReconcileIncomplete), shown, static_cast<int>(received_));
    // Only a whole base says what the register holds: part of one leaves the image as it was.
    if (linkFailed_) {
        Tell(incomplete + "\n" +
             res::LoadString(answered_ ? res::IdsReconcileUnchanged : res::IdsReconcileNoAnswer));
        return incomplete;
    }
    // The register's Ack with no item before it: it holds nothing.
    if (!image) image = NothingHeld();
    if (!ReplaceRegisterImage(CatalogueFolder(), number, *image)) {
        Tell(FormatC(res::LoadString(res::IdsImageFailed), shown));
        return incomplete;
    }
    const size_t differ = ChangedItems(CatalogueItems::Read(), *image).size();
    if (differ == 0) return FormatC(res::LoadString(res::IdsReconcileSame), shown);
    const std::string done =
        FormatC(res::LoadString(res::IdsReconcileDone), shown, static_cast<int>(differ));
    OfferChanges(number, done);
    return done;
}

void TExchange::OfferChanges(uint32_t number, const std::string &text) {
    // Asked from the event loop: a box opened inside the notification would hold up the link.
    QWidget *parent = view_->WindowParent();
    if (!parent) return;  // nobody to ask
    QTimer::singleShot(0, this, [this, parent, number, text] {
        const std::string question = text + "\n" + res::LoadString(res::IdsReconcileOffer);
        QMessageBox box(QMessageBox::Question,
                        QString::fromUtf8(res::LoadString(res::IdsDisplayName)),
                        QString::fromUtf8(question), QMessageBox::NoButton, parent);
        QPushButton *send = box.addButton(QString::fromUtf8(res::LoadString(res::IdsReconcileSend)),
                                          QMessageBox::YesRole);
        QPushButton *later = box.addButton(
            QString::fromUtf8(res::LoadString(res::IdsReconcileLater)), QMessageBox::NoRole);
        box.setDefaultButton(send);
        box.setEscapeButton(later);
        box.exec();
        // The changes as the catalogue and the image stand when the operator answers.
        if (box.clickedButton() == send) RegisterWindowCommand(number, res::CmSendChangesId);
    });
}
