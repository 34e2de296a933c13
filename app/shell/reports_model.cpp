/*
 * Holds the reports of a journal in memory and serves them to a view as a filtered table. Follow
 * reads on from the stored end and hands the result to Take, which appends to the full list and,
 * for reports the filter passes, to a list of indexes that the rows and the Sales totals go
 * through. A change of filter rebuilds those indexes and reloads the goods, without reading the
 * journal again. Row 0 is the last index, so reports appended at the back appear at the top.
 */
#include "shell/reports_model.h"

#include "store/ansi_text.h"

namespace {

// The order must match the Column enum, which headerData uses as the index. ColumnCount fixes the
// size: a title too many does not compile, one too few leaves a null entry at the end.
const char *const kHeaders[TReportsModel::ColumnCount] = {
    "Дата и время", "ККМ",        "Отчет",      "Вид",      "Секция", "Код",
    "Товар",        "Цена, руб.", "Количество", "Значение", "Повтор"};

bool IsItem(const Report &r) {
    return r.command == kkmjournal::kItemReport;
}

}  // namespace

TReportsModel::TReportsModel(std::string journal, std::string goods, QObject *parent)
    : QAbstractTableModel(parent), journal_(std::move(journal)), goodsPath_(std::move(goods)) {
    LoadGoods();
    Follow();
}

void TReportsModel::LoadGoods() {
    goods_ = ReportGoodsOf(goodsPath_);
}

bool TReportsModel::Follow() {
    ReportRead read;
    // The stored end means something only in the file it was taken from, so another identity makes
    // it useless even when the read succeeds. With end_ at 0 there is no earlier file to compare
    // with.
    const bool same = ReadReports(journal_, end_, &read) && (end_ == 0 || read.file == file_);
    if (!same) {
        // Moved away and begun again, or gone: what the journal holds now is all there is.
        beginResetModel();
        // All that was derived from the old reports goes together: repeat_ runs parallel to all_,
        // and shown_ holds indexes into it. The filter stays, so Take applies it to the new
        // contents as well.
        all_.clear();
        repeat_.clear();
        shown_.clear();
        registers_.clear();
        days_.clear();
        codes_ = prices_ = quantities_ = values_ = Span();
        marker_ = RepeatMarker();
        read = ReportRead();
        ReadReports(journal_, 0, &read);
        Take(read);
        endResetModel();
        return true;
    }
    if (read.reports.empty()) {
        Take(read);
        return false;
    }
    // Qt must be told the range before rowCount changes, so the passing reports are counted ahead
    // of Take, which tests them with the same Passes. Three passing reports are announced as rows
    // 0 to 2.
    size_t passing = 0;
    for (const Report &r : read.reports) passing += Passes(r) ? 1 : 0;
    // The newest rows come on top.
    if (passing > 0) beginInsertRows(QModelIndex(), 0, static_cast<int>(passing) - 1);
    Take(read);
    if (passing > 0) endInsertRows();
    // True even when the filter hides all the new reports: the registers, the days and the number
    // ranges may still have grown.
    return true;
}

// Repeats are judged over every report in journal order, whatever the filter, and marker_ keeps
// its state from one read to the next. One entry goes into repeat_ for each in all_, so the same
// index serves both.
void TReportsModel::Take(const ReportRead &read) {
    for (const Report &r : read.reports) {
        repeat_.push_back(marker_.Next(r));
        all_.push_back(r);
        registers_.insert(r.machine);
        days_.insert(LocalDay(r));
        if (IsItem(r)) {
            codes_.Take(r.code);
            prices_.Take(r.price);
            quantities_.Take(r.quantity);
        } else {
            values_.Take(r.value);
        }
        if (Passes(r)) shown_.push_back(all_.size() - 1);
    }
    end_ = read.end;
    file_ = read.file;
}

bool TReportsModel::Passes(const Report &r) const {
    return (!machine_ || r.machine == *machine_) && (!day_ || LocalDay(r) == *day_);
}

// Any row may come or go, hence a full reset instead of row insertions. Indexes are collected in
// ascending order, which IndexOf relies on to put the newest first.
void TReportsModel::SetFilter(std::optional<uint32_t> machine, std::optional<int32_t> day) {
    beginResetModel();
    machine_ = machine;
    day_ = day;
    LoadGoods();
    shown_.clear();
    for (size_t i = 0; i < all_.size(); ++i)
        if (Passes(all_[i])) shown_.push_back(i);
    endResetModel();
}

// The row is not checked here: it must be below rowCount(). With five reports shown, row 0 is
// shown_[4] and row 4 is shown_[0].
const Report &TReportsModel::At(int row) const {
    return all_[IndexOf(row)];
}

bool TReportsModel::PossibleRepeat(int row) const {
    return repeat_[IndexOf(row)];
}

std::vector<Report> TReportsModel::Shown() const {
    std::vector<Report> out;
    out.reserve(shown_.size());
    for (size_t i : shown_) out.push_back(all_[i]);
    return out;
}

std::vector<SalesTotal> TReportsModel::Sales(SalesBy by) const {
    SalesTally tally(by);
    for (size_t i : shown_) tally.Add(all_[i]);
    return tally.Totals();
}

// Goes through all_ instead of shown_, because a day filter would leave a single day of the month;
// the register filter is therefore tested here. The month runs from first up to, but without,
// next: for 15 December 2023 that is 1 December 2023 and 1 January 2024.
std::vector<SalesTotal> TReportsModel::MonthSales(int32_t day) const {
    int64_t year = 0;
    unsigned month = 0, unused = 0;
    CivilFromDays(day, &year, &month, &unused);
    const int32_t first = DaysFromCivil(year, month, 1);
    const int32_t next =
        month == 12 ? DaysFromCivil(year + 1, 1, 1) : DaysFromCivil(year, month + 1, 1);
    SalesTally tally(SalesBy::Day);
    for (const Report &r : all_) {
        const int32_t d = LocalDay(r);
        if (d >= first && d < next && (!machine_ || r.machine == *machine_)) tally.Add(r);
    }
    return tally.Totals();
}

QString TReportsModel::GoodsName(int32_t code) const {
    const auto found = goods_.find(code);
    return found == goods_.end() ? QString() : AnsiToQString(found->second.name);
}

QString TReportsModel::QuantityText(int32_t code, int64_t thousandths) const {
    const auto found = goods_.find(code);
    const bool piece = found != goods_.end() && found->second.piece;
    // The leading :: picks the free function; without it the name would find this member.
    return QString::fromStdString(::QuantityText(thousandths, piece, RussianNumbers));
}

QStringList TReportsModel::WidestTexts(int column) const {
    const auto number = [](int64_t v) { return QString::number(static_cast<qlonglong>(v)); };
    const auto fixed = [](int64_t v, int decimals) {
        return QString::fromStdString(FixedText(v, decimals, RussianNumbers));
    };
    switch (column) {
        case ColTime:
            return {QStringLiteral("00.00.0000 00:00:00")};
        case ColRegister:
            return {registers_.empty() ? QString() : number(*registers_.rbegin())};
        case ColReport:
            return {QStringLiteral("товар"), QStringLiteral("краткий")};
        case ColKind:
        case ColSection:
            return {QStringLiteral("000")};
        case ColCode:
            // Both ends are measured, because a negative low may be wider than the high: -1000
            // takes five characters, 999 only three.
            return {number(codes_.low), number(codes_.high)};
        case ColName: {
            QStringList names;
            for (const auto &[code, goods] : goods_) names << AnsiToQString(goods.name);
            return names;
        }
        case ColPrice:
            return {fixed(prices_.low, 2), fixed(prices_.high, 2)};
        case ColQuantity:
            return {fixed(quantities_.low, 3), fixed(quantities_.high, 3)};
        case ColValue:
            return {fixed(values_.high, 0)};
        case ColRepeat:
            return {QStringLiteral("возможен повтор")};
        default:
            return {};
    }
}

int TReportsModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int TReportsModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TReportsModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::TextAlignmentRole)
        return index.column() == ColTime || index.column() == ColName ||
                       index.column() == ColReport || index.column() == ColRepeat
                   ? QVariant(Qt::AlignLeft | Qt::AlignVCenter)
                   : QVariant(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    const Report &r = At(index.row());
    // The two sorts of report fill different cells: section, code, name, price and quantity for an
    // item report, the value for the other. The rest stay empty.
    const bool item = IsItem(r);
    switch (index.column()) {
        case ColTime:
            return QString::fromLatin1(OperatorTimeText(r));
        case ColRegister:
            return QString::number(r.machine);
        case ColReport:
            return item ? QStringLiteral("товар") : QStringLiteral("краткий");
        case ColKind:
            return QString::number(r.kind);
        case ColSection:
            return item ? QString::number(r.section) : QString();
        case ColCode:
            return item ? QString::number(r.code) : QString();
        case ColName:
            return item ? GoodsName(r.code) : QString();
        case ColPrice:
            return item ? QString::fromStdString(MoneyText(r.price, RussianNumbers)) : QString();
        case ColQuantity:
            return item ? QuantityText(r.code, r.quantity) : QString();
        case ColValue:
            return item ? QString() : QString::fromStdString(FixedText(r.value, 0, RussianNumbers));
        case ColRepeat:
            return PossibleRepeat(index.row()) ? QStringLiteral("возможен повтор") : QString();
        default:
            return {};
    }
}

QVariant TReportsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= ColumnCount)
        return {};
    return QString::fromUtf8(kHeaders[section]);
}
