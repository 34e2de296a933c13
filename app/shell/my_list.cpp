#include "shell/my_list.h"

#include <QCollator>
#include <QKeyEvent>
#include <QLocale>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "resources/resources.h"

namespace {

const QCollator &RowCollator() {
    static const QCollator collator = [] {
        QCollator c(QLocale(QLocale::Russian, QLocale::Russia));
        c.setCaseSensitivity(Qt::CaseInsensitive);
        c.setIgnorePunctuation(false);
        c.setNumericMode(false);
        return c;
    }();
    return collator;
}

constexpr int kDataRole = Qt::UserRole;

}  // namespace

TMyList::TMyList(QWidget *parent) : QListWidget(parent), id_(res::GoodsListId) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformItemSizes(true);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *) {
        if (doubleClick_) doubleClick_();
    });
}

int TMyList::CompareRows(const QString &a, const QString &b) {
    return RowCollator().compare(a, b);
}

int TMyList::AddString(const QString &text) {
    // After the last row that does not sort behind the new one, so equal rows keep their order.
    int low = 0, high = count();
    while (low < high) {
        const int mid = (low + high) / 2;
        if (CompareRows(item(mid)->text(), text) <= 0)
            low = mid + 1;
        else
            high = mid;
    }
    return InsertString(text, low);
}

int TMyList::InsertString(const QString &text, int index) {
    if (index < 0 || index > count()) index = count();
    auto *row = new QListWidgetItem(text);
    row->setData(kDataRole, 0);
    insertItem(index, row);
    return index;
}

void TMyList::ClearList() {
    clear();
}

QString TMyList::GetString(int index) const {
    const QListWidgetItem *row = item(index);
    return row ? row->text() : QString();
}

int TMyList::GetSelIndex() const {
    const QList<QListWidgetItem *> selected = selectedItems();
    return selected.isEmpty() ? -1 : row(selected.first());
}

void TMyList::SetSelIndex(int index) {
    if (index < 0 || index >= count()) {
        clearSelection();
        return;
    }
    setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
    scrollToItem(item(index));
}

void TMyList::SetItemData(int index, int32_t data) {
    if (QListWidgetItem *row = item(index)) row->setData(kDataRole, data);
}

int32_t TMyList::GetItemData(int index) const {
    const QListWidgetItem *row = item(index);
    return row ? row->data(kDataRole).toInt() : -1;
}

void TMyList::DefaultKeyPress(QKeyEvent *event) {
    QListWidget::keyPressEvent(event);
}

void TMyList::keyPressEvent(QKeyEvent *event) {
    if (keyHandler_)
        keyHandler_(event);
    else
        DefaultKeyPress(event);
}

int TMyList::TextOffset() const {
    // Where the item delegate puts a row's text: the style's text rectangle of an item, inset by
    // the focus frame margin and one pixel, inside the frame.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = QRect(0, 0, 200, fontMetrics().height());
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("0");
    const QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    return frameWidth() + viewportMargins().left() + text.x() +
           style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
}
