#include "exchange/exchange.h"

#include <kkm_bytes.h>
#include <kkmlink.h>
#include <kkmplatform.h>

#include <QAction>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <string>

#include "exchange/enter_kkm.h"
#include "exchange/find_goods.h"
#include "exchange/kkm_dialog.h"
#include "exchange/kkm_state_window.h"
#include "exchange/window_view.h"
#include "resources/resources.h"
#include "shell/main_window.h"
#include "store/c_locale.h"
#include "store/kept_registers.h"
#include "store/report_journal.h"

namespace {

constexpr int kPorts = 4;
constexpr uint32_t kAllNumbers = 0xFFFFFFFFu;
// "KKM: " alone: no number to show.
constexpr size_t kIdleTextMin = 6;

std::string PortName(int16_t port) {
    return "COM" + std::to_string(port);
}

// COMn of the commands COM1 to COM4.
int16_t PortOfCommand(int id) {
    return static_cast<int16_t>(id - res::CmCom1Id + 1);
}

// Whether the device, a list of ports separated by blanks, is the member or names it.
bool NamesMember(const std::string &device, const std::string &member) {
    if (device == member) return true;
    size_t at = 0;
    while (at < device.size()) {
        const size_t start = device.find_first_not_of(" \t", at);
        if (start == std::string::npos) return false;
        const size_t end = std::min(device.find_first_of(" \t", start), device.size());
        if (device.compare(start, end - start, member) == 0) return true;
        at = end;
    }
    return false;
}

}  // namespace

std::string ComDevice(int16_t port) {
    char path[2048];
    if (!kkm_com_device(PortName(port).c_str(), path, sizeof path)) return std::string();
    return path;
}

std::string PortFailureReason(int16_t port, int error, const std::string &member) {
    const std::string device = ComDevice(port);
    const std::string name = !member.empty() ? member : device.empty() ? PortName(port) : device;
    switch (error) {
        case KKM_COM_NO_DEVICE:
            return FormatC(res::LoadString(res::IdsPortNoDevice), name.c_str());
        case KKM_COM_NO_PERMISSION: {
            char group[256];
            if (member.empty() &&
                kkm_com_device_group(PortName(port).c_str(), group, sizeof group) > 0)
                return FormatC(res::LoadString(res::IdsPortNoPermissionGroup), name.c_str(), group);
            return FormatC(res::LoadString(res::IdsPortNoPermission), name.c_str());
        }
        case KKM_COM_BUSY:
            return FormatC(res::LoadString(res::IdsPortBusy), name.c_str());
        case KKM_COM_NOT_TERMINAL:
            return FormatC(res::LoadString(res::IdsPortNotTerminal), name.c_str());
        case KKM_COM_OTHER:
            return FormatC(res::LoadString(res::IdsPortFailed), name.c_str());
        case KKM_COM_NO_NAME:
            return FormatC(res::LoadString(res::IdsPortNoName), name.c_str());
        case KKM_COM_REFUSED:
            return FormatC(res::LoadString(res::IdsPortRefused), name.c_str());
        case KKM_COM_TIMED_OUT:
            return FormatC(res::LoadString(res::IdsPortTimedOut), name.c_str());
        default:
            return std::string();
    }
}

TExchange::TExchange(Router &router, std::unique_ptr<ExchangeView> view,
                     std::unique_ptr<TLinkCalls> link, QObject *parent)
    : QObject(parent),
      router_(router),
      view_(std::move(view)),
      link_(std::move(link)),
      sends_(*link_, registers_, *view_) {
    AddRoutes();
    // Only clocks are compared: the link's own notifications say who answered.
    silenceCheck_ = new QTimer(this);
    connect(silenceCheck_, &QTimer::timeout, this, [this] { CheckSilence(); });
    silenceCheck_->start(1000);
}

void TExchange::AddRoutes() {
    Router &router = router_;
    router.AddCommand(res::CmReceiveBaseId, [this](int) { sends_.CmReceiveBase(); });
    router.AddEnabler(res::CmReceiveBaseId,
                      [this](TCommandEnabler &ce) { sends_.CeReceiveBase(ce); });
    router.AddCommand(res::CmSendBaseId, [this](int) { sends_.CmSendBase(); });
    router.AddEnabler(res::CmSendBaseId, [this](TCommandEnabler &ce) { sends_.CeSendBase(ce); });
    router.AddCommands(res::CmCom1Id, res::CmCom4Id,
                       [this](int id) { CmComPort(PortOfCommand(id)); });
    router.AddEnablers(res::CmCom1Id, res::CmCom4Id,
                       [this](TCommandEnabler &ce) { CeComPort(PortOfCommand(ce.GetId()), ce); });
    // Register items have no enabler: routed, they are always enabled.
    router.AddCommands(res::KkmMenuBase, res::KkmMenuLast,
                       [this](int id) { OpenKkmWindow(id - res::KkmMenuBase); });
    router.AddCommand(res::CmKkmStateId, [this](int) { OpenStateWindow(); });
    router.SetLinkNotify(
        [this](uint32_t code, intptr_t param) { return EvLinkNotify(code, param); });
    router.SetStartLink([this] { StartLink(); });
    router.SetRegisterRow([this] { return OpenRegisterRow(); });
    AddSendRoutes();
}

void TExchange::AddSendRoutes() {
    Router &router = router_;
    router.AddCommand(res::CmSendChangesId, [this](int) { sends_.CmSendChanges(); });
    router.AddEnabler(res::CmSendChangesId,
                      [this](TCommandEnabler &ce) { sends_.CeSendChanges(ce); });
    router.AddCommand(res::CmSendBaseAllId, [this](int) { sends_.CmSendBaseToAll(); });
    router.AddCommand(res::CmSendChangesAllId, [this](int) { sends_.CmSendChangesToAll(); });
    router.AddEnablers(res::CmSendBaseAllId, res::CmSendChangesAllId,
                       [this](TCommandEnabler &ce) { sends_.CeSendToAll(ce); });
    router.AddCommand(res::CmReconcileId, [this](int) { sends_.CmReconcile(); });
    router.AddEnabler(res::CmReconcileId, [this](TCommandEnabler &ce) { sends_.CeReconcile(ce); });
}

TExchange *MakeExchange(TMainWin &window) {
    return new TExchange(window.Routes(), std::make_unique<WindowView>(window), KkmLinkCalls(),
                         &window);
}

bool TExchange::PortAvailable(int16_t port) const {
    return port >= 1 && port <= kPorts && portAvailable_[port - 1] != 0;
}

// ---- Port selection ----------------------------------------------------------------------------

void TExchange::StartLink() {
    const std::string path = KeptRegistersFileName();
    const KeptRead read = ReadKeptRegisters(path);
    keptPort_ = read.kept.port;
    registers_.Assign(read.kept.numbers);
    // Said here, once: the operator names the registers again, and the file is written anew
    // when they are confirmed or a port is chosen.
    if (read.state == KeptState::Bad)
        ShowBar(FormatC(res::LoadString(res::IdsKeptRegistersBad), path.c_str(),
                        static_cast<int>(KeptDefaultPort)));
    else
        ShowBar(RegisterListText());
    SelectPort(keptPort_);
}

void TExchange::CmComPort(int16_t port) {
    SelectPort(port);
    // A port that did not open is not the one to start on tomorrow.
    if (!PortOpen()) return;
    keptPort_ = port;
    KeepRegisters();
}

void TExchange::KeepRegisters() {
    KeptRegisters kept;
    kept.port = keptPort_;
    for (MachineNumber n : registers_.Numbers()) {
        if (kept.numbers.size() >= KeptNumbersMax) break;
        kept.numbers.push_back(n);
    }
    // Not kept, the list is only typed again tomorrow; today's work goes on as it is.
    WriteKeptRegisters(KeptRegistersFileName(), kept);
}

void TExchange::SetPort(int16_t port) {
    currentPort_ = port;
    sends_.PortChanged(PortOpen());
}

void TExchange::SelectPort(int16_t port) {
    SetPort(port);
    const int16_t started = link_->StartKvantor(port, router_.Handle());
    // The probes below open ports too and would replace the reason.
    const int error = started ? KKM_COM_OK : link_->PortError();
    // Of a list of ports, the one that did not open.
    char member[2048] = "";
    if (!started && kkm_com_failed_member(member, sizeof member) > 0 &&
        !NamesMember(ComDevice(port), member))
        member[0] = 0;  // left by an earlier open, not this port's
    // After the start in every case, so the port just started reports available.
    for (int16_t n = 1; n <= kPorts; ++n) portAvailable_[n - 1] = link_->TestCom(n);
    if (started) {
        RebuildKkmMenu();
        return;
    }
    SetPort(-1);
    // Told the line had gone: now nothing holds the port to bring it back.
    if (lineGone_) ShowBar(FormatC(res::LoadString(res::IdsLineGone), ComDevice(port).c_str()));
    kkm_message_beep(KKM_BEEP_STOP);
    std::string text = FormatC(res::LoadString(res::IdsComUnavailable), static_cast<int>(port));
    const std::string reason = PortFailureReason(port, error, member);
    if (!reason.empty()) text += "\n" + reason;
    kkm_message_box("", text.c_str(), KKM_MB_OK | KKM_MB_ICONSTOP);
}

void TExchange::CeComPort(int16_t port, TCommandEnabler &ce) {
    ce.Enable(PortAvailable(port));
    ce.SetCheck(currentPort_ == port);
}

// ---- The link's notifications ------------------------------------------------------------------

bool TExchange::PortOpen() const {
    return currentPort_ >= 1;
}

TransferOutcome TExchange::Outcome() const {
    return {.linkFailed = linkFailed_,
            .failedItem = failedItem_,
            .answered = answered_,
            .received = received_};
}

int32_t TExchange::EvLinkNotify(uint32_t code, intptr_t param) {
    auto *block = reinterpret_cast<uint8_t *>(param);
    auto codeAt = [block] {
        int32_t code = 0;
        std::memcpy(&code, block, sizeof code);  // host order
        return code;
    };
    switch (code) {
        case NotifyLoadGoods:
            if (!block) return 0;
            return sends_.LoadGoods(block);
        case NotifyGoodsQuery:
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
            states_.Heard(sends_.Target(), WallClock::now());
            if (block) StoreBaseItem(block);
            return 1;
        case NotifyItemLoaded:
            states_.Heard(sends_.Target(), WallClock::now());
            if (block) sends_.ItemLoaded(block);
            return 1;
        case NotifyRegisterAnswered:
            states_.Answered(static_cast<uint32_t>(param), WallClock::now());
            emit RegistersChanged();
            return 1;
        case NotifyReceiveRestart:
            ReceiveRestarted();
            return 1;
        case NotifyTransferFailed:
            // The progress report that ends the transfer follows at once.
            linkFailed_ = true;
            failedItem_ = static_cast<int16_t>(KKM_PROGRESS_ITEM(static_cast<uint32_t>(param)));
            return 1;
        case NotifyItemReport:
        case NotifyShortReport:
            if (!block) return 0;
            return KeepReport(code, block) ? 1 : 0;
        case NotifyLineState:
            LineStateChanged(static_cast<int>(param));
            return 1;
        case NotifyLineDetail:
            LineDetailChanged(static_cast<int>(param));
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

// The report goes to the journal and to the disk before the link acknowledges it; one that is
// not kept is not acknowledged, so the register keeps it and sends it again.
bool TExchange::KeepReport(uint32_t code, const uint8_t *block) {
    const uint32_t machine = kkm::Load32LE(block + KKM_REPORT_REGISTER);
    const Report report =
        code == NotifyItemReport
            ? kkmjournal::ItemReport(machine, block[0], block[1], block + 2,
                                     static_cast<int32_t>(kkm::Load32LE(block + 4)),
                                     static_cast<int32_t>(kkm::Load32LE(block + 8)),
                                     static_cast<int32_t>(kkm::Load32LE(block + 12)))
            : kkmjournal::ShortReport(machine, block[0], kkm::Load16LE(block + 1));
    if (StoreReport(ReportJournalName(), report)) {
        reportFailureTold_ = false;
        states_.Reported(machine, WallClock::now());
        emit RegistersChanged();
        return true;
    }
    // Said once: the register repeats the report at every poll until the disk takes it.
    if (!reportFailureTold_) Tell(res::LoadString(res::IdsReportWriteFailed));
    reportFailureTold_ = true;
    return false;
}

void TExchange::StoreBaseItem(const uint8_t *item) {
    answered_ = true;
    if (sends_.ReceivingInto() == ReceiveKind::Image) {
        if (sends_.ReceiveState() != BaseReceive::Appending) {
            // The first item of a stream: what the register holds is what this stream brings.
            received_ = 0;
            sends_.StreamBegins();
            sends_.Appending();
        }
        sends_.ImageReceived(item);
        if (!IsEmptyBaseItem(item)) ++received_;
        return;
    }
    if (stageFailed_) return;  // the receive is ending; the catalogue stays as it is
    if (sends_.ReceiveState() != BaseReceive::Appending || !stage_ || !stage_->Open()) {
        // The first item of a stream, an empty one included: the list shows the new base from
        // here, and the items go to a stage beside the catalogue, which stays in force.
        view_->ClearList();
        received_ = 0;
        sends_.StreamBegins();
        stage_ = std::make_unique<GoodsStage>();
        if (!stage_->Begin(GoodsFileName())) {
            StageFailed(stage_->Error());
            return;
        }
    }
    sends_.Appending();
    sends_.ImageReceived(item);
    if (IsEmptyBaseItem(item)) return;
    const GoodsRecord record = RecordFromBaseItem(item);
    const auto position = static_cast<int32_t>(stage_->Count() * GoodsRecordSize);
    if (!stage_->Append(record)) {
        StageFailed(stage_->Error());
        return;
    }
    ++received_;
    view_->AddListRow(record, position);
}

void TExchange::StageFailed(int error) {
    stageFailed_ = true;
    if (stage_) stage_->Abort();
    TellWriteFailed(error);
    // What cannot be kept is not worth receiving: the receive ends here.
    if (sends_.TransferMode() == BaseTransfer::Receiving) link_->ReceiveBaseMode();
}

void TExchange::ReceiveRestarted() {
    // The link asks for the base again from its start: the items of the broken attempt are
    // void. The next item begins a new stage; if the receive ends before one arrives, the
    // catalogue in force stays.
    if (sends_.ReceiveRestarted()) {
        if (stage_) stage_->Abort();
        received_ = 0;
    }
}

// Every port comes back by itself: a network port reconnects, a local device is opened again.
// Once it is back the bar shows what it shows when all is well; a transfer under way keeps its
// progress there.
void TExchange::LineStateChanged(int state) {
    lineGone_ = state != KKM_LINE_BACK;
    states_.SetLineGoneSince(lineGone_ ? WallClock::now() : WallClock::time_point{});
    emit RegistersChanged();
    if (lineGone_) {
        const std::string device = ComDevice(currentPort_);
        ShowBar(FormatC(res::LoadString(res::IdsLineReconnecting), device.c_str()));
    } else if (sends_.TransferMode() == BaseTransfer::Idle) {
        ShowBar(RegisterListText());
    }
}

void TExchange::ShowBar(const std::string &text) {
    view_->Show(text);
}

void TExchange::LineDetailChanged(int state) {
    const std::string device = ComDevice(currentPort_);
    int id = 0;
    switch (state) {
        case KKM_LINE_NO_NAME:
            id = res::IdsLineNoName;
            break;
        case KKM_LINE_REFUSED:
            id = res::IdsLineRefused;
            break;
        case KKM_LINE_TIMED_OUT:
            id = res::IdsLineTimedOut;
            break;
        case KKM_LINE_DROPPED:
            id = res::IdsLineDropped;
            break;
        case KKM_LINE_SILENT:
            id = res::IdsLineSilent;
            break;
        case KKM_LINE_ANSWERS:
            // Answers again: while no transfer shows its progress, the register list is back.
            if (sends_.TransferMode() == BaseTransfer::Idle && !lineGone_)
                ShowBar(RegisterListText());
            return;
        case KKM_LINE_TRACE_FAILED: {
            // Each start of the link says it again; the operator hears it once a run.
            if (traceFailureTold_) return;
            traceFailureTold_ = true;
            char path[4096];
            if (kkm_setting("TRACE", path, sizeof path) < 0) path[0] = 0;
            Tell(FormatC(res::LoadString(res::IdsTraceFailed), path));
            return;
        }
        default:
            return;
    }
    ShowBar(FormatC(res::LoadString(id), device.c_str()));
}

std::string TExchange::RegisterListText() const {
    std::string text = res::LoadString(res::IdsIdlePrefix);
    for (MachineNumber n : registers_.Numbers())
        text += FormatC(res::LoadString(res::IdsIdleNumber), static_cast<unsigned long>(n));
    return text.size() < kIdleTextMin ? std::string() : text;
}

void TExchange::Tell(const std::string &text) {
    view_->Tell(text);
}

GenerationOrigin TExchange::ReceiveOrigin() const {
    return {GenerationOrigin::Kind::Receive, std::to_string(sends_.Target())};
}

void TExchange::TellWriteFailed(int error) {
    Tell(FormatC(res::LoadString(res::IdsWriteFailedBecause), res::WriteFailureReason(error)));
}

std::string TExchange::EndReceive() {
    if (sends_.ReceivingInto() == ReceiveKind::Image) return sends_.EndReconcile(Outcome());
    const std::unique_ptr<GoodsStage> stage = std::move(stage_);
    const bool staged = stage && stage->Open();
    const auto first = static_cast<unsigned long>(sends_.Target());
    const std::string incomplete =
        FormatC(res::LoadString(res::IdsReceiveIncomplete), first, static_cast<int>(received_));
    if (stageFailed_) return incomplete;  // told when it happened
    // A stream that did not end whole (the operator's stop, a cut, a link that gave up) never
    // becomes the catalogue; what arrived is kept apart, for the operator to take.
    const bool whole = !sends_.StopAsked() && !linkFailed_;
    if (!whole && staged && stage->Count() > 0 && !stage->KeepIncomplete(ReceiveOrigin())) {
        TellWriteFailed(stage->Error());
        return incomplete;
    }
    if (sends_.StopAsked()) return FormatC(res::LoadString(res::IdsReceiveStopped), first);
    if (!whole || !staged) {
        if (linkFailed_ && !answered_)
            Tell(incomplete + "\n" + res::LoadString(res::IdsReceiveNoAnswer));
        else if (staged && stage->Count() > 0)
            Tell(incomplete + "\n" + res::LoadString(res::IdsReceiveKept));
        else
            Tell(incomplete);
        return incomplete;
    }
    // Ended by the register's Ack, or silent after its last item: the whole base, and the
    // register's image is what came.
    sends_.ImageReceiveWhole();
    if (!stage->Commit(ReceiveOrigin())) {
        TellWriteFailed(stage->Error());
        return incomplete;
    }
    return FormatC(res::LoadString(res::IdsReceiveDone), first, static_cast<int>(received_));
}

void TExchange::SetLinkStatus(int16_t phase, int16_t item) {
    std::string text = res::LoadString(res::IdsIdlePrefix);
    const auto first = static_cast<unsigned long>(sends_.Target());
    const BaseTransfer mode = sends_.TransferMode();
    if ((phase == KKM_PHASE_SEND || phase == KKM_PHASE_RECEIVE) && mode == BaseTransfer::Idle) {
        // A transfer begins: nothing of the one before counts.
        stageFailed_ = linkFailed_ = false;
        failedItem_ = 0;
        received_ = 0;
        answered_ = false;
        sends_.TransferBegins();
        QTimer::singleShot(0, this, [this] { emit RegistersChanged(); });
    }
    switch (phase) {
        case KKM_PHASE_SEND:
            text = sends_.SendProgress(item);
            view_->HoldList();
            sends_.ModeReported(BaseTransfer::Sending);
            break;
        case KKM_PHASE_RECEIVE:
            text = FormatC(res::LoadString(sends_.ReceivingInto() == ReceiveKind::Image
                                               ? res::IdsReconcilingProgress
                                               : res::IdsReceivingProgress),
                           static_cast<int>(item), first);
            view_->HoldList();
            sends_.ModeReported(BaseTransfer::Receiving);
            break;
        case KKM_PHASE_IDLE:
        case NumbersConfirmedPhase: {
            // Idle reported while idle ends nothing (the register's late Ack for a load frame
            // sent just before a stop makes the link enter idle again): what the bar says of the
            // transfer's end stays there for the operator to read.
            const bool receiving = sends_.ReceiveState() != BaseReceive::None;
            if (phase == KKM_PHASE_IDLE && mode == BaseTransfer::Idle && !receiving) return;
            text = RegisterListText();
            std::string ending;
            const bool ended = mode != BaseTransfer::Idle || receiving;
            const uint32_t target = sends_.Target();
            if (mode == BaseTransfer::Sending && phase == KKM_PHASE_IDLE)
                ending = sends_.SendEnded(item, Outcome());
            sends_.ModeReported(BaseTransfer::Idle);
            if (receiving) {
                ending = EndReceive();
                // A reconciliation left the catalogue, and the list, as they were.
                if (sends_.ReceivingInto() == ReceiveKind::Catalogue) view_->ReloadList();
                sends_.ReceiveEnded();
            }
            if (ended && !ending.empty()) {
                states_.LoadEnded(target, WallClock::now(),
                                  !linkFailed_ && !sends_.StopAsked() && !stageFailed_, ending);
            }
            if (!ending.empty()) text = ending;
            sends_.TransferEnded();
            view_->ReleaseList();
            if (ended) {
                emit TransferFinished();
                emit RegistersChanged();
            }
            break;
        }
        default:
            break;
    }
    if (text.size() < kIdleTextMin) text.clear();
    ShowBar(text);
}

// ---- Registers ---------------------------------------------------------------------------------

bool TExchange::RunKkmNumbersDialog() {
    // Without a window there is nobody to ask.
    QWidget *parent = view_->WindowParent();
    if (!parent) return false;
    TEnterKKM dialog(parent, registers_);
    if (dialog.Execute() != res::IdOk) return false;
    KeepRegisters();
    return true;
}

bool TExchange::OpenRegisterRow() {
    if (!RunKkmNumbersDialog()) return false;
    SetLinkStatus(NumbersConfirmedPhase, NumbersConfirmedItem);
    RebuildKkmMenu();
    return true;
}

void TExchange::RebuildKkmMenu() {
    link_->DeleteMachineNumber(kAllNumbers);
    const std::vector<MachineNumber> numbers = registers_.Numbers();
    std::vector<RegisterMenuItem> items;
    for (size_t i = 0; i < numbers.size(); ++i) {
        link_->AddMachineNumber(numbers[i]);
        items.push_back({FormatC("%lu", static_cast<unsigned long>(numbers[i])),
                         res::KkmMenuBase + static_cast<int>(i)});
    }
    view_->SetRegisterMenu(items);
    states_.Name(registers_.Named());
    emit RegistersChanged();
}

void TExchange::OpenKkmWindow(int index) {
    QWidget *parent = view_->WindowParent();
    if (!parent || index < 0 || index >= MaxMachineNumbers) return;
    const MachineNumber number = registers_.Number(index);
    // The same register chosen again: its window comes to the front instead of a second one
    // on top of it.
    if (TKKMDialog *open = registers_.Window(index); open && open->Number() == number) {
        if (open->isMinimized())
            open->showNormal();
        else
            open->show();
        open->raise();
        open->activateWindow();
        return;
    }
    auto *dialog = new TKKMDialog(parent, number);
    dialog->OnCommand([this, number](int id) { sends_.RegisterWindowCommand(number, id); });
    registers_.SetWindow(index, dialog);
    dialog->show();
}

// ---- The registers' state ----------------------------------------------------------------------

void TExchange::CheckSilence() {
    // The link polls the registers of its table while it is idle on a port that reads.
    std::vector<uint32_t> polled;
    if (PortOpen() && !lineGone_ && sends_.TransferMode() == BaseTransfer::Idle) {
        for (MachineNumber n : registers_.Numbers())
            if (link_->SlotOf(n) >= 0) polled.push_back(n);
    }
    const std::vector<uint32_t> fell = states_.Check(polled, WallClock::now());
    if (fell.empty()) return;
    // Said once, when it happens; the state window keeps showing it.
    std::string text;
    for (uint32_t n : fell) {
        if (!text.empty()) text += "; ";
        text += FormatC(res::LoadString(res::IdsStateSilentBar), static_cast<unsigned long>(n),
                        ClockText(states_.Of(n).quietSince).c_str());
    }
    ShowBar(text);
    emit RegistersChanged();
}

void TExchange::OpenStateWindow() {
    QWidget *parent = view_->WindowParent();
    if (!parent) return;
    if (auto *open = parent->findChild<TKkmStateWindow *>()) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    // The reports before this run, from the journal's end only: the window opens at once on a
    // long journal, and a register that reports at all has reported there.
    constexpr int64_t kJournalTail = 4 << 20;  // about 100 000 reports
    for (const auto &[number, ms] : LastReportTimes(ReportJournalName(), kJournalTail))
        states_.ReportedBefore(number, WallClock::time_point(std::chrono::milliseconds(ms)));
    auto *window = new TKkmStateWindow(parent, states_, registers_, sends_);
    connect(this, &TExchange::RegistersChanged, window, &TKkmStateWindow::RefreshSoon);
    connect(this, &TExchange::TransferFinished, window, &TKkmStateWindow::ImagesChanged);
    window->show();
}
