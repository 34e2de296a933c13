#pragma once

#include <QListView>
#include <QString>
#include <cstdint>
#include <functional>

#include "shell/list_rows.h"

class QKeyEvent;

// The goods list: one text row and one signed 32-bit value per row. Rows added with AddString
// keep their sorted place (letter case ignored, in collation order); InsertString places a row
// at an index regardless of order. Every key press is first reported to the parent's key
// handler, which decides whether the list's own handling (DefaultKeyPress) runs.
class TMyList : public QListView {
    Q_OBJECT

  public:
    using KeyHandler = std::function<void(QKeyEvent *)>;
    using DoubleClickHandler = std::function<void()>;

    explicit TMyList(QWidget *parent = nullptr);

    int GetId() const { return id_; }

    int AddString(const QString &text);
    // Adds every row as AddString would, one after the other in the given order, but in one
    // step: into an empty list the rows are sorted and handed to the view at once.
    void AddStrings(RowTexts rows);
    int InsertString(const QString &text, int index);
    void ClearList();
    int GetCount() const { return rows_->rowCount(); }
    QString GetString(int index) const;

    // -1 when no row is selected.
    int GetSelIndex() const;
    // A negative index clears the selection.
    void SetSelIndex(int index);

    void SetItemData(int index, int32_t data);
    int32_t GetItemData(int index) const;

    void SetKeyHandler(KeyHandler handler) { keyHandler_ = std::move(handler); }
    void SetDoubleClickHandler(DoubleClickHandler handler) { doubleClick_ = std::move(handler); }
    void DefaultKeyPress(QKeyEvent *event);

    // Horizontal offset of a row's text inside the list, for lining up the header with it.
    int TextOffset() const;
    // How far the rows are scrolled sideways, in pixels.
    int HorizontalScroll() const { return horizontalOffset(); }

    // The ordering used by AddString: negative, zero or positive.
    static int CompareRows(const QString &a, const QString &b);

  protected:
    void keyPressEvent(QKeyEvent *event) override;

  private:
    ListRows *rows_;
    int id_;
    KeyHandler keyHandler_;
    DoubleClickHandler doubleClick_;
};
