// The rows of the window "Отчеты ККМ": the report journal, newest first, filtered by register
// and by day, following the journal as reports arrive.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <algorithm>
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
    // The sales of the reports the filter lets through.
    std::vector<SalesTotal> Sales(SalesBy by) const;
    // The sales by day of the month that holds `day`, of the register the filter lets through.
    std::vector<SalesTotal> MonthSales(int32_t day) const;

    // The name of a code from the catalogue, and a quantity in thousandths in the Russian form:
    // a count for piece goods, three decimals otherwise (also for a code not in the catalogue).
    QString GoodsName(int32_t code) const;
    QString QuantityText(int32_t code, int64_t thousandths) const;
    // The texts of a column that may be its widest, so that it is sized without measuring a
    // million rows: the extremes of the numbers the journal holds, every name, the fixed words.
    QStringList WidestTexts(int column) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

  private:
    // The smallest and largest value of an item report's field the journal holds.
    struct Span {
        int64_t low = 0, high = 0;
        void Take(int64_t v) {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    };
    void LoadGoods();
    // Adds what a read brought and moves the read position past it.
    void Take(const ReportRead &read);
    bool Passes(const Report &report) const;
    size_t IndexOf(int row) const { return shown_[shown_.size() - 1 - static_cast<size_t>(row)]; }

    std::string journal_;
    std::string goodsPath_;
    int64_t end_ = 0;
    FileIdentity file_;  // the journal's identity at the last read
    std::vector<Report> all_;
    std::vector<bool> repeat_;
    RepeatMarker marker_;
    std::vector<size_t> shown_;  // indices into all_, oldest first; row 0 is the last
    std::optional<uint32_t> machine_;
    std::optional<int32_t> day_;
    std::set<uint32_t> registers_;
    std::set<int32_t> days_;
    std::map<int32_t, ReportGoods> goods_;
    Span codes_, prices_, quantities_, values_;
};
