// The rows of the window "Отчеты ККМ": the report journal, newest first, filtered by register
// and by day, following the journal as reports arrive.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "store/report_journal.h"

class TReportsModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column {
        ColTime,
        ColRegister,
        ColReport,
        ColKind,
        ColSection,
        ColCode,
        ColName,
        ColPrice,
        ColQuantity,
        ColValue,
        ColRepeat,
        ColumnCount
    };

    // Reads the whole journal at `journal`; names come from the goods file at `goods`.
    TReportsModel(std::string journal, std::string goods, QObject *parent = nullptr);

    // Reads what was appended since; a journal moved away (archived) is read again from its
    // start. True when anything changed.
    bool Follow();
    // Only the reports of that register and that local day; nullopt: all of them.
    void SetFilter(std::optional<uint32_t> machine, std::optional<int32_t> day);

    // Every register and day the journal holds, in ascending order.
    const std::set<uint32_t> &Registers() const { return registers_; }
    const std::set<int32_t> &Days() const { return days_; }
    // The report a row shows, and whether it may be a repeat.
    const Report &At(int row) const;
    bool PossibleRepeat(int row) const;
    // The reports the filter lets through, in journal order.
    std::vector<Report> Shown() const;

    // The name of a code from the catalogue, and the quantity as the goods list shows it (a
    // count for piece goods, a weight with three decimals otherwise; as sent when the code is
    // not in the catalogue).
    QString GoodsName(int32_t code) const;
    QString QuantityText(int32_t code, int64_t quantity) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    struct Goods {
        QString name;
        bool piece = false;
    };
    void LoadGoods();
    // Adds what a read brought and moves the read position past it.
    void Take(const ReportRead &read);
    bool Passes(const Report &report) const;
    size_t IndexOf(int row) const { return shown_[shown_.size() - 1 - static_cast<size_t>(row)]; }

    std::string journal_;
    std::string goodsPath_;
    int64_t end_ = 0;
    uint64_t file_ = 0;  // the journal's inode at the last read
    std::vector<Report> all_;
    std::vector<bool> repeat_;
    RepeatMarker marker_;
    std::vector<size_t> shown_;  // indices into all_, oldest first; row 0 is the last
    std::optional<uint32_t> machine_;
    std::optional<int32_t> day_;
    std::set<uint32_t> registers_;
    std::set<int32_t> days_;
    std::map<int32_t, Goods> goods_;
};
