#include "shell/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <algorithm>
#include <string>
#include <vector>

#include "resources/resources.h"
#include "shell/fixed_font.h"
#include "shell/goods_folder.h"
#include "shell/goods_list.h"
#include "shell/message_bar.h"
#include "shell/my_list.h"
#include "shell/reports_window.h"
#include "store/c_locale.h"
#include "store/report_journal.h"

namespace {

constexpr int kAnyId = -1;

enum class RouteKind { ListDblClk, VKeyToItem, Command, CommandEnable, LinkNotify };

// One entry of the routing table; the handler field that fits the kind is set.
struct Route {
    RouteKind kind;
    int id;  // control or command id, or kAnyId
    void (*command)(TMainWin &) = nullptr;
    void (*enable)(TMainWin &, TCommandEnabler &) = nullptr;
    void (*key)(TMainWin &, QKeyEvent *) = nullptr;
    int32_t (*notify)(TMainWin &, uint32_t, intptr_t) = nullptr;
};

const Route kRoutes[] = {
    {.kind = RouteKind::ListDblClk,
     .id = res::GoodsListId,
     .command = [](TMainWin &w) { OpenSelectedRow(w); }},
    {.kind = RouteKind::VKeyToItem,
     .id = kAnyId,
     .key = [](TMainWin &w, QKeyEvent *e) { w.EvVKeyToItem(e); }},
    {.kind = RouteKind::Command,
     .id = res::CmReceiveBaseId,
     .command = [](TMainWin &w) { w.CmReceiveBase(); }},
    {.kind = RouteKind::Command,
     .id = res::CmSendBaseId,
     .command = [](TMainWin &w) { w.CmSendBase(); }},
    {.kind = RouteKind::Command,
     .id = res::CmReportsId,
     .command = [](TMainWin &w) { w.CmReports(); }},
    {.kind = RouteKind::Command,
     .id = res::CmCom1Id,
     .command = [](TMainWin &w) { w.CmComPort(1); }},
    {.kind = RouteKind::Command,
     .id = res::CmCom2Id,
     .command = [](TMainWin &w) { w.CmComPort(2); }},
    {.kind = RouteKind::Command,
     .id = res::CmCom3Id,
     .command = [](TMainWin &w) { w.CmComPort(3); }},
    {.kind = RouteKind::Command,
     .id = res::CmCom4Id,
     .command = [](TMainWin &w) { w.CmComPort(4); }},
    {.kind = RouteKind::CommandEnable,
     .id = res::CmCom1Id,
     .enable = [](TMainWin &w, TCommandEnabler &ce) { w.CeComPort(1, ce); }},
    {.kind = RouteKind::CommandEnable,
     .id = res::CmCom2Id,
     .enable = [](TMainWin &w, TCommandEnabler &ce) { w.CeComPort(2, ce); }},
    {.kind = RouteKind::CommandEnable,
     .id = res::CmCom3Id,
     .enable = [](TMainWin &w, TCommandEnabler &ce) { w.CeComPort(3, ce); }},
    {.kind = RouteKind::CommandEnable,
     .id = res::CmCom4Id,
     .enable = [](TMainWin &w, TCommandEnabler &ce) { w.CeComPort(4, ce); }},
    {.kind = RouteKind::CommandEnable,
     .id = res::CmSendBaseId,
     .enable = [](TMainWin &w, TCommandEnabler &ce) { w.CeSendBase(ce); }},
    {.kind = RouteKind::CommandEnable,
     .id = res::CmReceiveBaseId,
     .enable = [](TMainWin &w, TCommandEnabler &ce) { w.CeReceiveBase(ce); }},
    {.kind = RouteKind::LinkNotify,
     .id = kAnyId,
     .notify = [](TMainWin &w, uint32_t code,
                  intptr_t param) { return w.EvLinkNotify(code, param); }},
};

const Route *FindRoute(RouteKind kind, int id) {
    for (const Route &r : kRoutes) {
        if (r.kind == kind && (r.id == kAnyId || r.id == id)) return &r;
    }
    return nullptr;
}

bool IsKkmMenuId(int id) {
    return id >= res::KkmMenuBase && id <= res::KkmMenuLast;
}

int CommandId(const QAction *action) {
    if (!action || action->menu() || action->isSeparator()) return 0;
    return action->data().toInt();
}

}  // namespace

TMainWin::TMainWin() {
    GoodsList = new TMyList;
    GoodsList->SetKeyHandler([this](QKeyEvent *e) {
        if (const Route *r = FindRoute(RouteKind::VKeyToItem, e->key()))
            r->key(*this, e);
        else
            GoodsList->DefaultKeyPress(e);
    });
    GoodsList->SetDoubleClickHandler([this] { EvListDblClk(GoodsList->GetId()); });

    setWindowTitle(QString::fromUtf8(res::LoadString(res::IdsTitle)));
    BuildMenu();

    MachineNumbers.fill(0);
    KkmDialogs.fill(nullptr);

    const QFont font = FixedSystemFont();
    MessageBar = new TMessageBar(font);
    headerBar_ = new TMessageBar(font);
    headerBar_->SetText(QString::fromUtf8(res::LoadString(res::IdsHeader)));

    auto *client = new QWidget;
    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(headerBar_);
    layout->addWidget(GoodsList, 1);
    layout->addWidget(MessageBar);
    setCentralWidget(client);

    // The link sends its notifications to this handle and runs its timer from the platform's
    // queue, which the Qt loop serves whenever the queue's descriptor is readable.
    handle_ = kkm_create_window(&TMainWin::WindowProc, this);
    const int fd = kkm_loop_fd();
    if (fd >= 0) {
        loopNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(loopNotifier_, &QSocketNotifier::activated, this, [] { kkm_pump(0); });
    }
}

TMainWin::~TMainWin() {
    // The register windows are children of this window and go with it.
    KkmDialogs.fill(nullptr);
    kkm_destroy_window(handle_);
}

void TMainWin::SetExchange(std::unique_ptr<TExchangeHandlers> exchange) {
    exchange_ = std::move(exchange);
}

void TMainWin::BuildMenu() {
    QMenuBar *bar = menuBar();
    std::vector<QMenu *> open;
    for (size_t i = 0; i < res::Menu1Size; ++i) {
        const res::MenuEntry &e = res::Menu1[i];
        switch (e.kind) {
            case res::MenuKind::Popup: {
                const QString title = QString::fromUtf8(e.text);
                QMenu *menu = open.empty() ? bar->addMenu(title) : open.back()->addMenu(title);
                connect(menu, &QMenu::aboutToShow, this, [this, menu] { UpdateCommands(menu); });
                connect(menu, &QMenu::hovered, this, &TMainWin::ShowHint);
                if (open.empty()) {
                    // The popup itself is highlighted first: it has no hint. Closing the menu gives
                    // the bar its own text back.
                    connect(menu, &QMenu::aboutToShow, this,
                            [this] { MessageBar->SetHintText(QString()); });
                    connect(menu, &QMenu::aboutToHide, this,
                            [this] { MessageBar->ClearHintText(); });
                    if (bar->actions().size() == 2) kkmMenu_ = menu;
                }
                open.push_back(menu);
                break;
            }
            case res::MenuKind::EndPopup:
                if (!open.empty()) open.pop_back();
                break;
            case res::MenuKind::Item:
                if (!open.empty()) AddMenuCommand(open.back(), QString::fromUtf8(e.text), e.id);
                break;
            case res::MenuKind::Separator:
                if (!open.empty()) open.back()->addSeparator();
                break;
        }
    }
}

QAction *TMainWin::AddMenuCommand(QMenu *menu, const QString &text, int id) {
    QAction *action = menu->addAction(text);
    action->setData(id);
    connect(action, &QAction::triggered, this, [this, id] { EvCommand(id); });
    return action;
}

QAction *TMainWin::FindCommand(int id) const {
    std::vector<QMenu *> menus;
    for (QAction *a : menuBar()->actions())
        if (a->menu()) menus.push_back(a->menu());
    while (!menus.empty()) {
        QMenu *menu = menus.back();
        menus.pop_back();
        for (QAction *a : menu->actions()) {
            if (a->menu())
                menus.push_back(a->menu());
            else if (CommandId(a) == id)
                return a;
        }
    }
    return nullptr;
}

void TMainWin::UpdateCommands(QMenu *menu) {
    for (QAction *action : menu->actions()) {
        const int id = CommandId(action);
        if (id == 0) continue;
        TCommandEnabler ce(id);
        EvCommandEnable(ce);
        if (!ce.Handled()) continue;
        action->setEnabled(ce.Enabled());
        action->setCheckable(ce.Checked());
        action->setChecked(ce.Checked());
    }
}

void TMainWin::ShowHint(QAction *action) {
    const int id = CommandId(action);
    const char *hint = id ? res::LoadString(id) : nullptr;
    if (hint && id >= res::CmCom1Id && id <= res::CmCom4Id) {
        // Read when shown: an edit of the ports file counts at once.
        const std::string name = "COM" + std::to_string(id - res::CmCom1Id + 1);
        char device[512];
        if (kkm_com_device(name.c_str(), device, sizeof device)) {
            MessageBar->SetHintText(QString::fromStdString(
                FormatC(res::LoadString(res::IdsComHintDevice), hint, device)));
            return;
        }
    }
    MessageBar->SetHintText(hint ? QString::fromUtf8(hint) : QString());
}

void TMainWin::SetupWindow() {
    GoodsList->setFont(HeaderBar()->font());
    // Start the bars' text where the rows' text starts.
    // A frame's contents margins include its frame, so the inset is the text's own x.
    const int inset = GoodsList->TextOffset();
    headerBar_->SetTextInset(inset);
    MessageBar->SetTextInset(inset);
    LoadGoods(*GoodsList, NoGoodsPosition);
    GoodsList->SetSelIndex(0);
    ResizeForRows(kOpeningRows);
    if (!GoodsFolderWritable()) {
        // Said once, here: a later write that fails keeps silent, as every file failure does.
        kkm_message_beep(KKM_BEEP_STOP);
        const std::string text =
            FormatC(res::LoadString(res::IdsGoodsFolderReadOnly), GoodsFolder().c_str());
        kkm_message_box("", text.c_str(), KKM_MB_OK | KKM_MB_ICONSTOP);
    }
    SelectPort(2);
}

void TMainWin::ResizeForRows(int rows) {
    // Wide enough for a whole goods row (74 columns, 4 more than the header) and its scroll bar.
    constexpr int kRowColumns = 74;
    const QFontMetrics metrics(GoodsList->font());
    const int width = metrics.horizontalAdvance(QString(kRowColumns + 1, QLatin1Char('0'))) +
                      2 * GoodsList->TextOffset() +
                      GoodsList->verticalScrollBar()->sizeHint().width();
    const int row = std::max(GoodsList->sizeHintForRow(0), metrics.height());
    int height = rows * row + 2 * GoodsList->frameWidth() + menuBar()->sizeHint().height() +
                 headerBar_->sizeHint().height() + MessageBar->sizeHint().height();
    // Never taller than the screen leaves room for.
    if (const QScreen *s = screen()) {
        const int frame = frameGeometry().height() - geometry().height();
        height = std::min(height, s->availableGeometry().height() - std::max(frame, 0));
    }
    resize(width, height);
}

bool TMainWin::CanClose() {
    // An exchange may have disabled the list; leave it usable for the next start of the window.
    GoodsList->setEnabled(true);
    GoodsList->setFocus();
    return true;
}

void TMainWin::closeEvent(QCloseEvent *event) {
    if (CanClose())
        event->accept();
    else
        event->ignore();
}

void TMainWin::EvCommand(int id) {
    if (IsKkmMenuId(id)) OpenKkmWindow(id - res::KkmMenuBase);
    if (const Route *r = FindRoute(RouteKind::Command, id)) r->command(*this);
}

void TMainWin::EvCommandEnable(TCommandEnabler &ce) {
    const int id = ce.GetId();
    if (IsKkmMenuId(id)) return;  // register items stay as they are: always enabled
    if (const Route *r = FindRoute(RouteKind::CommandEnable, id)) {
        r->enable(*this, ce);
        return;
    }
    // Without an enabler a command is enabled exactly when something handles it.
    ce.Enable(FindRoute(RouteKind::Command, id) != nullptr);
}

void TMainWin::EvListDblClk(int controlId) {
    if (const Route *r = FindRoute(RouteKind::ListDblClk, controlId)) r->command(*this);
}

void TMainWin::EvVKeyToItem(QKeyEvent *event) {
    GoodsList->DefaultKeyPress(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        OpenSelectedRow(*this);
    }
}

int32_t TMainWin::EvUserMessage(uint32_t message, uint32_t wParam, intptr_t lParam) {
    if (message == LinkNotify) {
        if (const Route *r = FindRoute(RouteKind::LinkNotify, static_cast<int>(wParam)))
            return r->notify(*this, wParam, lParam);
    }
    return 0;
}

int32_t TMainWin::WindowProc(void *context, uint32_t message, uint32_t wParam, intptr_t lParam) {
    return static_cast<TMainWin *>(context)->EvUserMessage(message, wParam, lParam);
}

void TMainWin::CmComPort(int16_t port) {
    SelectPort(port);
}

void TMainWin::CeComPort(int16_t port, TCommandEnabler &ce) {
    if (exchange_) exchange_->CeComPort(port, ce);
}

void TMainWin::CmSendBase() {
    if (exchange_) exchange_->CmSendBase();
}

void TMainWin::CeSendBase(TCommandEnabler &ce) {
    if (exchange_) exchange_->CeSendBase(ce);
}

void TMainWin::CmReceiveBase() {
    if (exchange_) exchange_->CmReceiveBase();
}

void TMainWin::CeReceiveBase(TCommandEnabler &ce) {
    if (exchange_) exchange_->CeReceiveBase(ce);
}

int32_t TMainWin::EvLinkNotify(uint32_t code, intptr_t param) {
    return exchange_ ? exchange_->EvLinkNotify(code, param) : 0;
}

void TMainWin::SelectPort(int16_t port) {
    if (exchange_) exchange_->SelectPort(port);
}

bool TMainWin::RunKkmNumbersDialog() {
    return exchange_ && exchange_->RunKkmNumbersDialog();
}

void TMainWin::SetLinkStatus(int16_t phase, int16_t item) {
    if (exchange_) exchange_->SetLinkStatus(phase, item);
}

void TMainWin::ShowMachineNumbers() {
    SetLinkStatus(NumbersConfirmedPhase, NumbersConfirmedItem);
}

void TMainWin::RebuildKkmMenu() {
    if (exchange_) exchange_->RebuildKkmMenu();
}

void TMainWin::OpenKkmWindow(int slot) {
    if (exchange_) exchange_->OpenKkmWindow(slot);
}

void TMainWin::CmReports() {
    // One window: chosen again, it comes to the front.
    if (auto *open = findChild<TReportsWindow *>()) {
        open->showNormal();
        open->raise();
        open->activateWindow();
        return;
    }
    auto *window = new TReportsWindow(this, ReportJournalName(), GoodsFileName());
    window->show();
}
