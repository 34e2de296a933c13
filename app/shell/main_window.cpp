#include "shell/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "resources/resources.h"
#include "shell/enter_dial.h"
#include "shell/fixed_font.h"
#include "shell/goods_list.h"
#include "shell/message_bar.h"
#include "shell/my_list.h"
#include "shell/reports_window.h"
#include "shell/restore_dial.h"
#include "store/c_locale.h"
#include "store/catalogue.h"
#include "store/folder_lock.h"
#include "store/goods_place.h"
#include "store/report_journal.h"
#include "store/window_place.h"

namespace {

// Popups, separators and a null action give 0, which callers take as "no command".
int CommandId(const QAction *action) {
    if (!action || action->menu() || action->isSeparator()) return 0;
    return action->data().toInt();
}

}  // namespace

TMainWin::TMainWin() {
    // The shell's own answers; the exchange front end adds its commands, enablers and LinkNotify.
    router_.AddCommand(res::CmRestoreCatalogueId, [this](int) { RestoreCatalogue(*this); });
    // Not while a transfer holds the list.
    router_.AddEnabler(res::CmRestoreCatalogueId,
                       [this](TCommandEnabler &ce) { ce.Enable(GoodsList->isEnabled()); });
    router_.AddCommand(res::CmReportsId, [this](int) { CmReports(); });

    GoodsList = new TMyList;
    GoodsList->SetKeyHandler([this](QKeyEvent *e) { EvVKeyToItem(e); });
    GoodsList->SetDoubleClickHandler([this] { EvListDblClk(GoodsList->GetId()); });

    setWindowTitle(QString::fromUtf8(res::LoadString(res::IdsTitle)));
    BuildMenu();

    const QFont font = FixedSystemFont();
    MessageBar = new TMessageBar(font);
    headerBar_ = new TMessageBar(font);
    headerBar_->SetText(QString::fromUtf8(res::LoadString(res::IdsHeader)));
    // The header names the columns of the rows under it, also when they scroll sideways.
    connect(GoodsList->horizontalScrollBar(), &QScrollBar::valueChanged, headerBar_,
            [this] { headerBar_->SetTextScroll(GoodsList->HorizontalScroll()); });

    auto *client = new QWidget;
    auto *layout = new QVBoxLayout(client);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(headerBar_);
    layout->addWidget(GoodsList, 1);
    layout->addWidget(MessageBar);
    setCentralWidget(client);
}

TMainWin::~TMainWin() = default;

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
                    if (e.id == res::KkmMenuId) kkmMenu_ = menu;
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
    // The route is looked up when the item is chosen, not now, so commands whose routes are added
    // after the menu was built work too.
    connect(action, &QAction::triggered, this, [this, id] { EvCommand(id); });
    return action;
}

// Searches the popups with an explicit stack instead of recursion. The last popup is taken first,
// so if an id occurs in several menus, the one found need not be the first on screen.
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
        // An enabler that leaves the command undecided leaves the action as it was.
        if (!ce.Handled()) continue;
        action->setEnabled(ce.Enabled());
        // Checkable only while checked, so an unchecked command shows no empty box. Qt toggles a
        // checkable action when it is chosen; the next opening sets the mark again from the
        // enabler.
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
        char device[2048];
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
    PlaceWindow();
    const std::string goods = GoodsFileName();
    const GoodsFolderAccess access = ProbeGoodsFolder(goods);
    if (access != GoodsFolderAccess::Full) {
        // Said once, here, with the folder's whole path: what cannot be done, exactly.
        kkm_message_beep(KKM_BEEP_STOP);
        const std::string folder = AbsoluteFolder(GoodsFolder(goods));
        const std::string text = FormatC(
            res::LoadString(access == GoodsFolderAccess::Nothing ? res::IdsGoodsFolderNothingSaved
                                                                 : res::IdsGoodsFolderNoReplace),
            folder.c_str());
        kkm_message_box("", text.c_str(), KKM_MB_OK | KKM_MB_ICONSTOP);
    }
    router_.StartLink();
}

QSize TMainWin::SizeForRows(int rows) const {
    // Wide enough for a whole goods row (74 columns, 4 more than the header) and its scroll bar.
    constexpr int kRowColumns = 74;
    const QFontMetrics metrics(GoodsList->font());
    // 75 digits: the 74 columns and one spare.
    const int width = metrics.horizontalAdvance(QString(kRowColumns + 1, QLatin1Char('0'))) +
                      2 * GoodsList->TextOffset() +
                      GoodsList->verticalScrollBar()->sizeHint().width();
    // sizeHintForRow gives -1 for an empty list; the font's height then stands in.
    const int row = std::max(GoodsList->sizeHintForRow(0), metrics.height());
    const int height = rows * row + 2 * GoodsList->frameWidth() + menuBar()->sizeHint().height() +
                       headerBar_->sizeHint().height() + MessageBar->sizeHint().height();
    return QSize(width, height);
}

void TMainWin::PlaceWindow() {
    const std::optional<WindowPlace> saved = ReadWindowPlace(WindowPlaceFileName());
    QSize size = SizeForRows(kOpeningRows);
    QScreen *on = nullptr;
    if (saved) {
        // A place on a screen that is gone (a second monitor unplugged) is not taken.
        const QRect place(saved->x, saved->y, saved->width, saved->height);
        on = QGuiApplication::screenAt(place.center());
        // A window partly off its screen still counts. With one screen 1920 wide, a place at x
        // 1700 and 800 wide has its centre at 2099, off the screen, but its top left corner is on
        // it.
        if (!on) on = QGuiApplication::screenAt(place.topLeft());
        if (on) size = place.size();
    }
    QScreen *screenOpenedOn = on ? on : screen();
    if (!screenOpenedOn) {
        resize(size);
        return;
    }
    // Never beyond the screen: the frame's own width and height count too.
    const QRect room = screenOpenedOn->availableGeometry();
    // Before the window system has framed the window, both sizes may be equal and the frame counts
    // as 0.
    const QSize frame = (frameGeometry().size() - geometry().size()).expandedTo(QSize(0, 0));
    size = size.boundedTo(room.size() - frame);
    resize(size);
    if (on) {
        const QSize outer = size + frame;
        // The size was bounded above, so the upper limit is not below the lower one, as std::clamp
        // requires. In a room from 0 to 1920, an outer width of 800 limits x to 1120, so a saved
        // 1700 becomes 1120.
        move(std::clamp(saved->x, room.left(), room.left() + room.width() - outer.width()),
             std::clamp(saved->y, room.top(), room.top() + room.height() - outer.height()));
    }
}

bool TMainWin::FitFrameOnScreen() {
    const QSize frame = frameGeometry().size() - size();
    if (frame.width() <= 0 && frame.height() <= 0) return false;
    if (!screen()) return true;
    const QRect room = screen()->availableGeometry();
    const QSize inside = size().boundedTo(room.size() - frame);
    if (inside != size()) resize(inside);
    const QSize outer = inside + frame;
    const auto within = [](int at, int low, int high) { return std::max(low, std::min(at, high)); };
    const QPoint at(within(x(), room.left(), room.left() + room.width() - outer.width()),
                    within(y(), room.top(), room.top() + room.height() - outer.height()));
    if (at != pos()) move(at);
    return true;
}

void TMainWin::showEvent(QShowEvent *event) {
    QMainWindow::showEvent(event);
    // The size was chosen before the window system knew the frame (a title bar is tens of
    // pixels): fitted again as soon as the frame is known, which may be only after a move.
    fitPending_ = true;
    QTimer::singleShot(0, this, &TMainWin::FitWhilePending);
}

void TMainWin::FitWhilePending() {
    if (!fitPending_) return;
    fitPending_ = false;  // its own resize and move come back here
    if (!FitFrameOnScreen()) fitPending_ = true;
}

void TMainWin::moveEvent(QMoveEvent *event) {
    QMainWindow::moveEvent(event);
    FitWhilePending();
}

void TMainWin::resizeEvent(QResizeEvent *event) {
    QMainWindow::resizeEvent(event);
    FitWhilePending();
}

void TMainWin::SavePlace() const {
    // x() and y() are the frame's corner while width() and height() leave the frame out, which
    // matches the move and resize in PlaceWindow.
    WriteWindowPlace(WindowPlaceFileName(), WindowPlace{x(), y(), width(), height()});
}

bool TMainWin::CanClose() {
    // An exchange may have disabled the list; leave it usable for the next start of the window.
    GoodsList->setEnabled(true);
    GoodsList->setFocus();
    return true;
}

void TMainWin::closeEvent(QCloseEvent *event) {
    if (!CanClose()) {
        event->ignore();
        return;
    }
    // Saved only once the close is certain, while the window still has its geometry.
    SavePlace();
    event->accept();
}

void TMainWin::EvCommand(int id) {
    router_.RunCommand(id);
}

void TMainWin::EvCommandEnable(TCommandEnabler &ce) {
    router_.Enable(ce);
}

void TMainWin::EvListDblClk(int controlId) {
    if (controlId == res::GoodsListId) OpenSelectedRow();
}

void TMainWin::EvVKeyToItem(QKeyEvent *event) {
    // The list handles the key first, so the row opened is the one selected after that handling.
    GoodsList->DefaultKeyPress(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        OpenSelectedRow();
    }
}

void TMainWin::OpenSelectedRow() {
    const int row = GoodsList->GetSelIndex();
    if (row < 0) return;
    if (row == 0) {
        if (router_.OpenRegisterRow()) GoodsList->SetSelIndex(0);
        return;
    }
    TEnterDial dialog(this, row == 1);
    const int result = dialog.Execute();
    lastWrittenOffset = dialog.WrittenPosition();
    if (result == res::IdOk) LoadGoods(*GoodsList, lastWrittenOffset);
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
