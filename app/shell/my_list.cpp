/*
 * Keeps rows of text with a number each in a ListRows model and shows them in a single-selection
 * list view. Sorted adding finds a place by binary search and then goes through InsertString,
 * while a bulk load into an empty list replaces the model's contents at once. Key presses and
 * double clicks are passed to handlers that can be set at any time after construction.
 */
#include "shell/my_list.h"

#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "resources/resources.h"

TMyList::TMyList(QWidget *parent)
    : QListView(parent), rows_(new ListRows(this)), id_(res::GoodsListId) {
    setModel(rows_);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setUniformItemSizes(true);
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(1);
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && doubleClick_) doubleClick_();
    });
}

int TMyList::CompareRows(const QString &a, const QString &b) {
    return ListRowOrder(a, b);
}

// The search needs the rows already in CompareRows order. Adding "b" to a, b, b, c tries index 2
// (equal, so low becomes 3), then index 3 (greater, so high becomes 3), and inserts at 3, behind
// both equal rows.
int TMyList::AddString(const QString &text) {
    // After the last row that does not sort behind the new one, so equal rows keep their order.
    int low = 0, high = GetCount();
    while (low < high) {
        const int mid = (low + high) / 2;
        if (CompareRows(rows_->Rows().String(static_cast<size_t>(mid)), text) <= 0)
            low = mid + 1;
        else
            high = mid;
    }
    return InsertString(text, low);
}

void TMyList::AddStrings(RowTexts rows) {
    if (GetCount() == 0) {
        rows.Sort();
        rows_->Reset(std::move(rows));
        return;
    }
    // Each number is set at the index AddString returned, before the next insertion can shift that
    // row.
    for (size_t i = 0; i < rows.Size(); ++i) {
        const int index = AddString(rows.String(i));
        SetItemData(index, rows.Data(i));
    }
}

int TMyList::InsertString(const QString &text, int index) {
    // An index outside the list, such as -1, appends. The new row's number is 0 until SetItemData
    // changes it.
    if (index < 0 || index > GetCount()) index = GetCount();
    const QByteArray utf8 = text.toUtf8();
    rows_->Insert(index, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())), 0);
    return index;
}

void TMyList::ClearList() {
    rows_->Reset(RowTexts());
}

QString TMyList::GetString(int index) const {
    if (index < 0 || index >= GetCount()) return QString();
    return rows_->Rows().String(static_cast<size_t>(index));
}

int TMyList::GetSelIndex() const {
    const QModelIndexList selected = selectionModel()->selectedIndexes();
    return selected.isEmpty() ? -1 : selected.first().row();
}

void TMyList::SetSelIndex(int index) {
    if (index < 0 || index >= GetCount()) {
        clearSelection();
        return;
    }
    const QModelIndex at = rows_->index(index);
    // Moves the current index along with the selection, so the arrow keys go on from this row.
    selectionModel()->setCurrentIndex(at, QItemSelectionModel::ClearAndSelect);
    scrollTo(at);
}

void TMyList::SetItemData(int index, int32_t data) {
    if (index >= 0 && index < GetCount()) rows_->SetData(index, data);
}

// Returns -1 for an index outside the list, which a caller can't tell from a stored -1.
int32_t TMyList::GetItemData(int index) const {
    if (index < 0 || index >= GetCount()) return -1;
    return rows_->Rows().Data(static_cast<size_t>(index));
}

void TMyList::DefaultKeyPress(QKeyEvent *event) {
    QListView::keyPressEvent(event);
}

// An installed handler replaces the list's own handling: unless it calls DefaultKeyPress, arrows
// and paging do nothing. DefaultKeyPress goes straight to QListView, so it doesn't re-enter the
// handler.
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
    // Only the left edge of the resulting text rectangle is used; the width of 200 just gives the
    // style room to lay out an item.
    option.rect = QRect(0, 0, 200, fontMetrics().height());
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = QStringLiteral("0");
    const QRect text = style()->subElementRect(QStyle::SE_ItemViewItemText, &option, this);
    return frameWidth() + viewportMargins().left() + text.x() +
           style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
}
