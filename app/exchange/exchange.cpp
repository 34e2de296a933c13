#include "exchange/exchange.h"

#include <kkmlink.h>
#include <kkmplatform.h>

#include <QAction>
#include <QMenu>
#include <cstring>
#include <string>

#include "exchange/enter_kkm.h"
#include "exchange/find_goods.h"
#include "exchange/kkm_dialog.h"
#include "resources/resources.h"
#include "shell/goods_list.h"
#include "shell/main_window.h"
#include "shell/message_bar.h"
#include "shell/my_list.h"
#include "store/c_locale.h"

namespace {

constexpr int kPorts = 4;
constexpr uint32_t kAllNumbers = 0xFFFFFFFFu;
// "KKM: " alone: no number to show.
constexpr size_t kIdleTextMin = 6;

std::string PortName(int16_t port) {
    return "COM" + std::to_string(port);
}

}  // namespace

std::string ComDevice(int16_t port) {
    char path[512];
    if (!kkm_com_device(PortName(port).c_str(), path, sizeof path)) return std::string();
    return path;
}

std::string PortFailureReason(int16_t port, int error) {
    const std::string device = ComDevice(port);
    const std::string name = device.empty() ? PortName(port) : device;
    switch (error) {
        case KKM_COM_NO_DEVICE:
            return FormatC(res::LoadString(res::IdsPortNoDevice), name.c_str());
        case KKM_COM_NO_PERMISSION: {
            char group[256];
            if (kkm_com_device_group(PortName(port).c_str(), group, sizeof group) > 0)
                return FormatC(res::LoadString(res::IdsPortNoPermissionGroup), name.c_str(), group);
            return FormatC(res::LoadString(res::IdsPortNoPermission), name.c_str());
        }
        case KKM_COM_BUSY:
            return FormatC(res::LoadString(res::IdsPortBusy), name.c_str());
        case KKM_COM_NOT_TERMINAL:
            return FormatC(res::LoadString(res::IdsPortNotTerminal), name.c_str());
        case KKM_COM_OTHER:
            return FormatC(res::LoadString(res::IdsPortFailed), name.c_str());
        default:
            return std::string();
    }
}

TExchange::TExchange(TMainWin &window, std::unique_ptr<TLinkCalls> link)
    : win_(window), link_(std::move(link)) {}

std::unique_ptr<TExchangeHandlers> MakeExchange(TMainWin &window) {
    return std::make_unique<TExchange>(window, KkmLinkCalls());
}

bool TExchange::PortAvailable(int16_t port) const {
    return port >= 1 && port <= kPorts && portAvailable_[port - 1] != 0;
}

// ---- Port selection ----------------------------------------------------------------------------

void TExchange::SelectPort(int16_t port) {
    currentPort_ = port;
    const int16_t started = link_->StartKvantor(port, win_.Handle());
    // The probes below open ports too and would replace the reason.
    const int error = started ? KKM_COM_OK : link_->PortError();
    // After the start in every case, so the port just started reports available.
    for (int16_t n = 1; n <= kPorts; ++n) portAvailable_[n - 1] = link_->TestCom(n);
    if (started) {
        RebuildKkmMenu();
        return;
    }
    currentPort_ = -1;
    kkm_message_beep(KKM_BEEP_STOP);
    std::string text = FormatC(res::LoadString(res::IdsComUnavailable), static_cast<int>(port));
    const std::string reason = PortFailureReason(port, error);
    if (!reason.empty()) text += "\n" + reason;
    kkm_message_box("", text.c_str(), KKM_MB_OK | KKM_MB_ICONSTOP);
}

void TExchange::CeComPort(int16_t port, TCommandEnabler &ce) {
    ce.Enable(PortAvailable(port));
    ce.SetCheck(currentPort_ == port);
}

// ---- Base send and receive ---------------------------------------------------------------------

void TExchange::CmSendBase() {
    // A greyed command does nothing, whichever way it is reached.
    TCommandEnabler ce(res::CmSendBaseId);
    CeSendBase(ce);
    if (ce.Enabled()) link_->SendBaseMode();
}

bool TExchange::PortOpen() const {
    return currentPort_ >= 1;
}

// Without a port a transfer would only lock the list; one already running (its port lost to a
// failed choice) can still be stopped.
void TExchange::CeSendBase(TCommandEnabler &ce) {
    ce.SetCheck(transferMode_ == BaseTransfer::Sending);
    ce.Enable(transferMode_ == BaseTransfer::Sending ||
              (PortOpen() && transferMode_ == BaseTransfer::Idle));
}

void TExchange::CmReceiveBase() {
    TCommandEnabler ce(res::CmReceiveBaseId);
    CeReceiveBase(ce);
    if (!ce.Enabled()) return;
    receiveState_ = BaseReceive::Asked;
    link_->ReceiveBaseMode();
}

void TExchange::CeReceiveBase(TCommandEnabler &ce) {
    ce.SetCheck(transferMode_ == BaseTransfer::Receiving);
    ce.Enable(transferMode_ == BaseTransfer::Receiving ||
              (PortOpen() && transferMode_ == BaseTransfer::Idle));
}

int32_t TExchange::EvLinkNotify(uint32_t code, intptr_t param) {
    auto *block = reinterpret_cast<uint8_t *>(param);
    auto codeAt = [block] {
        int32_t code = 0;
        std::memcpy(&code, block, sizeof code);  // host order
        return code;
    };
    switch (code) {
        case NotifyGoodsQuery:
        case NotifyLoadGoods:
            if (!block) return 0;
            return FindGoods(nullptr, codeAt(), block, nullptr);
        case NotifyNameQuery:
        case NotifyLoadName:
            if (!block) return 0;
            return FindGoods(nullptr, codeAt(), block, reinterpret_cast<char *>(block));
        case NotifyBarcodeQuery:
            if (!block) return 0;
            return FindGoods(reinterpret_cast<const char *>(block), 0, block, nullptr);
        case NotifyBaseItem:
            if (block) StoreBaseItem(block);
            return 1;
        case NotifyReceiveRestart:
            ReceiveRestarted();
            return 1;
        case NotifyItemReport:
        case NotifyShortReport:
            return 1;
        case NotifyProgress: {
            const auto value = static_cast<uint32_t>(param);
            SetLinkStatus(static_cast<int16_t>(KKM_PROGRESS_PHASE(value)),
                          static_cast<int16_t>(KKM_PROGRESS_ITEM(value)));
            return 1;
        }
        default:
            return 0;
    }
}

void TExchange::StoreBaseItem(const uint8_t *item) {
    if (receiveState_ == BaseReceive::Asked) {
        // The first item of a receive, an empty slot included: the old catalogue goes now and
        // not when the receive was merely asked for.
        win_.GoodsList->ClearList();
        CreateGoodsFile();
    }
    receiveState_ = BaseReceive::Appending;
    if (IsEmptyBaseItem(item)) return;
    const GoodsRecord record = RecordFromBaseItem(item);
    // A record that could not be written is not listed: the list shows what the file holds.
    const int32_t position = AppendGoodsRecord(record);
    if (position >= 0) AddGoodsRow(*win_.GoodsList, record, position);
}

void TExchange::ReceiveRestarted() {
    // The link asks for the base again from its start: the items of the broken attempt are
    // void. The next item empties the file and the list again instead of appending a second
    // copy; if the receive is stopped before one arrives, what arrived so far stays.
    if (receiveState_ == BaseReceive::Appending) receiveState_ = BaseReceive::Asked;
}

void TExchange::SetLinkStatus(int16_t phase, int16_t item) {
    std::string text = res::LoadString(res::IdsIdlePrefix);
    const auto first = static_cast<unsigned long>(win_.MachineNumbers[0]);
    switch (phase) {
        case KKM_PHASE_SEND:
            text = FormatC(res::LoadString(res::IdsSendingProgress), static_cast<int>(item), first);
            win_.GoodsList->setEnabled(false);
            transferMode_ = BaseTransfer::Sending;
            break;
        case KKM_PHASE_RECEIVE:
            text =
                FormatC(res::LoadString(res::IdsReceivingProgress), static_cast<int>(item), first);
            win_.GoodsList->setEnabled(false);
            transferMode_ = BaseTransfer::Receiving;
            break;
        case KKM_PHASE_IDLE:
        case NumbersConfirmedPhase:
            for (MachineNumber n : win_.MachineNumbers) {
                if (n == 0) break;
                text += FormatC(res::LoadString(res::IdsIdleNumber), static_cast<unsigned long>(n));
            }
            transferMode_ = BaseTransfer::Idle;
            if (receiveState_ != BaseReceive::None) {
                LoadGoods(*win_.GoodsList, win_.lastWrittenOffset);
                receiveState_ = BaseReceive::None;
            }
            win_.GoodsList->setEnabled(true);
            win_.GoodsList->setFocus();
            break;
        default:
            break;
    }
    if (text.size() < kIdleTextMin) text.clear();
    win_.MessageBar->SetText(QString::fromUtf8(text));
    win_.MessageBar->repaint();
}

// ---- Registers ---------------------------------------------------------------------------------

bool TExchange::RunKkmNumbersDialog() {
    TEnterKKM dialog(&win_);
    return dialog.Execute() == res::IdOk;
}

void TExchange::RebuildKkmMenu() {
    link_->DeleteMachineNumber(kAllNumbers);
    QMenu *menu = win_.KkmMenu();
    if (menu) {
        for (QAction *action : menu->actions()) {
            menu->removeAction(action);
            action->deleteLater();
        }
    }
    for (int i = 0; i < MaxMachineNumbers && win_.MachineNumbers[i] != 0; ++i) {
        const MachineNumber n = win_.MachineNumbers[i];
        link_->AddMachineNumber(n);
        if (menu) {
            win_.AddMenuCommand(
                menu, QString::fromStdString(FormatC("%lu", static_cast<unsigned long>(n))),
                res::KkmMenuBase + i);
        }
    }
    // A popup opened empty leaves the menu bar waiting for it to close, and it never opens
    // again; the greyed placeholder keeps it from being empty.
    if (menu && menu->actions().isEmpty())
        win_.AddMenuCommand(menu, QString(), res::KkmMenuPlaceholderId);
}

void TExchange::OpenKkmWindow(int slot) {
    if (slot < 0 || slot >= MaxMachineNumbers) return;
    const MachineNumber number = win_.MachineNumbers[slot];
    // The same register chosen again: its window comes to the front instead of a second one
    // on top of it.
    if (TKKMDialog *open = win_.KkmDialogs[slot]; open && open->Number() == number) {
        if (open->isMinimized())
            open->showNormal();
        else
            open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    auto *dialog = new TKKMDialog(&win_, number);
    win_.KkmDialogs[slot] = dialog;
    dialog->show();
}
