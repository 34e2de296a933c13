// The rows behind the goods list: texts in one arena and a 32-bit value per row, in a model the
// list view shows. A large catalogue is a few hundred thousand rows, so a row costs its UTF-8
// text and 16 bytes, and the text becomes a QString only when the view asks for it.
#pragma once

#include <QAbstractListModel>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// Row texts with their values, in the order they were added.
class RowTexts {
  public:
    RowTexts() = default;
    RowTexts(RowTexts &&) noexcept = default;
    RowTexts &operator=(RowTexts &&) noexcept = default;

    size_t Size() const { return rows_.size(); }
    void Reserve(size_t rows) { rows_.reserve(rows); }
    void Clear();

    // Adds a row at the end; the text is copied.
    void Add(std::string_view utf8, int32_t data) { Insert(rows_.size(), utf8, data); }
    // Places a row at an index (0 to Size()).
    void Insert(size_t index, std::string_view utf8, int32_t data);

    std::string_view Text(size_t index) const { return {rows_[index].text, rows_[index].size}; }
    QString String(size_t index) const;
    int32_t Data(size_t index) const { return rows_[index].data; }
    void SetData(size_t index, int32_t data) { rows_[index].data = data; }

    // Puts the rows in the list's order (see ListRowOrder), keeping the given order of equal rows.
    void Sort();

  private:
    struct Row {
        const char *text;
        uint32_t size;
        int32_t data;
    };
    const char *Store(std::string_view utf8);
    // True when the rows in this order are sorted, equal rows in their first order.
    bool InOrder(const std::vector<uint32_t> &order) const;

    std::vector<Row> rows_;
    // Texts are appended to blocks that never move, so a row's pointer stays valid.
    std::vector<std::unique_ptr<char[]>> blocks_;
    size_t blockUsed_ = 0;
    size_t blockSize_ = 0;
};

// The ordering of the list's rows: letter case ignored, in the platform's collation order.
// Negative, zero or positive.
int ListRowOrder(const QString &a, const QString &b);

// The model of the goods list: one column of texts, the value under Qt::UserRole.
class ListRows : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    const RowTexts &Rows() const { return rows_; }
    void Insert(int index, std::string_view utf8, int32_t data);
    void SetData(int index, int32_t data);
    // Replaces every row at once.
    void Reset(RowTexts rows);

  private:
    RowTexts rows_;
};
