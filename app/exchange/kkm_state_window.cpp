/*
 * Shows a table of the named registers and starts transfers for the selected one. A redraw joins
 * two sources: the line states, read afresh from the shared RegisterStates, and the counts cached
 * in held_, which ReadImages rebuilds from the register images and the catalogue. ReadImages
 * therefore has to run before Refresh when either of those may have changed, while RefreshSoon
 * redraws with the cached counts. Button presses go through Command to the shared RegisterSends.
 */
#include "exchange/kkm_state_window.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "exchange/changes.h"
#include "exchange/register_list.h"
#include "exchange/register_sends.h"
#include "exchange/register_states.h"
#include "resources/resources.h"
#include "store/ansi_text.h"
#include "store/c_locale.h"
#include "store/catalogue.h"
#include "store/goods_file.h"
#include "store/register_image.h"

namespace {

// Coalesces a burst of answers (every poll of every register) into one redraw.
constexpr int kRefreshDelayMs = 200;

QString Utf8(const std::string &text) {
    return QString::fromUtf8(text);
}

// A default time point stands for "has not happened" and gives an empty cell.
QString TimeCell(WallClock::time_point t) {
    return t == WallClock::time_point{} ? QString() : Utf8(ClockText(t));
}

// The flags leave out editing, so a double click on a cell opens the list of items and not an
// editor.
QTableWidgetItem *Cell(const QString &text, bool number = false) {
    auto *item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (number) item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

}  // namespace

// The states, list and sends are kept by reference and must outlive the window. Closing deletes
// the window, so a plain pointer to it is no longer valid after that.
TKkmStateWindow::TKkmStateWindow(QWidget *parent, const RegisterStates &states,
                                 const RegisterList &registers, RegisterSends &sends)
    : QWidget(parent, Qt::Window), states_(states), registers_(registers), sends_(sends) {
    setObjectName(QStringLiteral("kkmStateWindow"));
    setWindowTitle(Utf8(res::LoadString(res::IdsStateCaption)));
    setAttribute(Qt::WA_DeleteOnClose);

    // The text's parts set the column count, so it needs seven, in the order of Column: Refresh
    // styles a cell in each column, and one it had not filled would be null.
    const QStringList headers = Utf8(res::LoadString(res::IdsStateColumns)).split(QLatin1Char('|'));
    table_ = new QTableWidget(0, static_cast<int>(headers.size()));
    table_->setObjectName(QStringLiteral("kkmStateTable"));
    table_->setHorizontalHeaderLabels(headers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        if (QTableWidgetItem *item = table_->item(row, ColNumber))
            ShowToSend(item->data(Qt::UserRole).toUInt());
    });
    connect(table_, &QTableWidget::itemSelectionChanged, this, [this] { Enable(); });

    auto *buttons = new QHBoxLayout;
    const std::pair<int, int> commands[] = {{res::CmSendChangesId, res::IdsStateSendChanges},
                                            {res::CmSendBaseId, res::IdsStateSendBase},
                                            {res::CmReconcileId, res::IdsStateReconcile}};
    for (const auto &[id, text] : commands) {
        auto *button = new QPushButton(Utf8(res::LoadString(text)));
        connect(button, &QPushButton::clicked, this, [this, id = id] { Command(id); });
        buttons->addWidget(button);
        buttons_[id] = button;
    }
    buttons->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(table_);
    layout->addLayout(buttons);

    ReadImages();
    Refresh();
    if (table_->rowCount() > 0) table_->selectRow(0);
    // Within a small screen too.
    QSize size(900, 300);
    // With 800 by 600 available the bound is 720 by 540, so the window opens at 720 by 300.
    if (const QScreen *s = screen()) size = size.boundedTo(s->availableGeometry().size() * 0.9);
    resize(size);
}

QPushButton *TKkmStateWindow::Button(int id) const {
    const auto at = buttons_.find(id);
    return at != buttons_.end() ? at->second : nullptr;
}

// Returns a copy, as ReadImages clears held_; a register not read yet gives an empty list.
std::vector<uint16_t> TKkmStateWindow::ToSend(uint32_t number) const {
    const auto at = held_.find(number);
    return at != held_.end() ? at->second.toSend : std::vector<uint16_t>();
}

void TKkmStateWindow::ReadImages() {
    ++imageReads_;
    held_.clear();
    const std::string folder = GoodsFolder(GoodsFileName());
    // Read once for the whole pass, so that every register is compared with the same catalogue.
    const CatalogueItems catalogue = CatalogueItems::Read();
    for (uint32_t number : registers_.Named()) {
        const ImageItems image = ReadRegisterImage(folder, number);
        Held held;
        // Only known items that are not empty count as loaded: three known items, one of them
        // empty, give 2.
        for (const ImageItem &item : image)
            if (item.known && !item.Empty()) ++held.loaded;
        held.toSend = ChangedItems(catalogue, image);
        held_[number] = std::move(held);
    }
}

void TKkmStateWindow::ImagesChanged() {
    ReadImages();
    Refresh();
}

// The first call of a burst sets the time: ten calls within 200 ms give one redraw, 200 ms after
// the first. The flag is cleared before Refresh, so a change told during the redraw books another.
// With the window as the timer's context, nothing runs once it is deleted.
void TKkmStateWindow::RefreshSoon() {
    if (refreshDue_) return;
    refreshDue_ = true;
    QTimer::singleShot(kRefreshDelayMs, this, [this] {
        refreshDue_ = false;
        Refresh();
    });
}

void TKkmStateWindow::Refresh() {
    // The selection is remembered by register number, not by row, because the list may have
    // changed: if 7 was in row 1 and the register above it is gone, row 0 is selected below.
    const uint32_t selected = Selected();
    const std::vector<uint32_t> numbers = registers_.Named();
    // A register named since the images were read has none read yet.
    for (uint32_t n : numbers) {
        // One call reads the images of all named registers and makes an entry for each, so the
        // first one missing is enough.
        if (held_.find(n) == held_.end()) {
            ReadImages();
            break;
        }
    }
    const WallClock::time_point gone = states_.LineGoneSince();
    table_->setRowCount(static_cast<int>(numbers.size()));
    for (int row = 0; row < static_cast<int>(numbers.size()); ++row) {
        const uint32_t n = numbers[static_cast<size_t>(row)];
        const RegisterState &state = states_.Of(n);
        const Held &held = held_[n];
        QTableWidgetItem *number = Cell(QString::number(n), true);
        number->setData(Qt::UserRole, n);
        const QString lastLoad =
            state.lastLoad.text.empty()
                ? QString()
                : TimeCell(state.lastLoad.when) + QStringLiteral(" ") + Utf8(state.lastLoad.text);
        // The table owns its cells, and setItem deletes the one it replaces.
        table_->setItem(row, ColNumber, number);
        table_->setItem(row, ColLine, Cell(Utf8(LineText(state, gone))));
        table_->setItem(row, ColAnswered, Cell(TimeCell(state.answered)));
        table_->setItem(row, ColReported, Cell(TimeCell(state.reported)));
        table_->setItem(row, ColLoaded, Cell(QString::number(held.loaded), true));
        table_->setItem(row, ColToSend, Cell(QString::number(held.toSend.size()), true));
        table_->setItem(row, ColLastLoad, Cell(lastLoad));
        // A silent register, or one whose port has gone, stands out.
        const bool lost = state.silent || gone != WallClock::time_point{};
        for (int c = 0; c < table_->columnCount(); ++c) {
            QTableWidgetItem *item = table_->item(row, c);
            QFont font = item->font();
            font.setBold(lost);
            item->setFont(font);
            item->setForeground(lost ? QBrush(Qt::red) : QBrush());
        }
        if (n == selected) table_->selectRow(row);
    }
    // A few rows: their widest texts are measured at once.
    table_->resizeColumnsToContents();
    // Called even when the selection stayed the same, since CanStart may answer differently by
    // now.
    Enable();
}

// Gives 0 when nothing is selected, which Enable and Command take as no register.
uint32_t TKkmStateWindow::Selected() const {
    const QList<QTableWidgetItem *> items = table_->selectedItems();
    for (QTableWidgetItem *item : items)
        if (item->column() == ColNumber) return item->data(Qt::UserRole).toUInt();
    return 0;
}

void TKkmStateWindow::Enable() {
    const bool can = Selected() != 0 && sends_.CanStart();
    for (auto &[id, button] : buttons_) button->setEnabled(can);
}

void TKkmStateWindow::Command(int id) {
    const uint32_t number = Selected();
    if (number == 0) return;
    sends_.RegisterWindowCommand(number, id);
    // The command may have started a transfer, so the buttons are set again at once.
    Enable();
}

void TKkmStateWindow::ShowToSend(uint32_t number) {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("kkmStateItems"));
    dialog.setWindowTitle(Utf8(
        FormatC(res::LoadString(res::IdsStateItemsCaption), static_cast<unsigned long>(number))));
    auto *list = new QListWidget(&dialog);
    // The catalogue is read anew here, while the item numbers come from the last ReadImages; an
    // item with no goods in the catalogue now is listed with the text for an empty one.
    const CatalogueItems catalogue = CatalogueItems::Read();
    for (uint16_t item : ToSend(number)) {
        const ImageItem line = catalogue.LineItem(item);
        const QString name =
            line.Empty() ? Utf8(res::LoadString(res::IdsStateItemEmpty))
                         : AnsiToQString(reinterpret_cast<const char *>(line.name), ImagePartSize);
        list->addItem(Utf8(FormatC(res::LoadString(res::IdsStateItemRow), static_cast<int>(item),
                                   name.toUtf8().constData())));
    }
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(list);
    auto *close = new QPushButton(QStringLiteral("OK"), &dialog);
    connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
    layout->addWidget(close);
    dialog.resize(360, 320);
    dialog.exec();
}

void TKkmStateWindow::changeEvent(QEvent *event) {
    // Back to the window: the catalogue may have been edited meanwhile.
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // The event comes on losing activation too; the check above lets only the return to the
        // window read the files.
        ReadImages();
        Refresh();
    }
    QWidget::changeEvent(event);
}
