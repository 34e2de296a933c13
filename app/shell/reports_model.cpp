/*
 * Turns the report journal into table rows and keeps them current. Follow reads on from end_ and
 * passes the result to Take, which appends to all_ and repeat_ in step and puts the index of each
 * report that passes the filter into shown_. Rows are looked up through shown_ from its end, so
 * new reports appear on top without any stored index changing. A new filter rebuilds shown_ alone
 * from all_, while a replaced journal clears everything read so far and starts again.
 */
#include "shell/reports_model.h"

#include <QDateTime>

#include "store/ansi_text.h"
#include "store/c_locale.h"
#include "store/goods_file.h"

namespace {

// In the order of the Column enum, since headerData indexes this array by section number.
const char *const kHeaders[TReportsModel::ColumnCount] = {
    "Дата и время", "ККМ",  "Отчет",      "Вид",      "Секция", "Код",
    "Товар",        "Цена", "Количество", "Значение", "Повтор"};

bool IsItem(const Report &r) {
    return r.command == kkmjournal::kItemReport;
}

}  // namespace

TReportsModel::TReportsModel(std::string journal, std::string goods, QObject *parent)
    : QAbstractTableModel(parent), journal_(std::move(journal)), goodsPath_(std::move(goods)) {
    LoadGoods();
    Follow();
}

// Without a goods file the map stays empty: names are then blank and quantities appear as sent.
void TReportsModel::LoadGoods() {
    goods_.clear();
    GoodsFile file = OpenGoodsFileAt(goodsPath_, "rb");
    if (!file) return;
    // The first record of a code answers the register's lookups: it names the code here too.
    ScanGoodsFile(file.get(), [this](const GoodsRecord &r, int32_t) {
        goods_.try_emplace(r.code, Goods{AnsiToQString(::GoodsName(r)), r.pieceGoods != 0});
        return true;
    });
}

bool TReportsModel::Follow() {
    ReportRead read;
    // While end_ is 0 the inode isn't compared, because file_ may not have been set by an earlier
    // read. Later a different inode means another file now has the journal's path, and end_ is no
    // position in it.
    const bool same = ReadReports(journal_, end_, &read) && (end_ == 0 || read.file == file_);
    if (!same) {
        // Moved away and begun again, or gone: what the journal holds now is all there is.
        beginResetModel();
        all_.clear();
        repeat_.clear();
        shown_.clear();
        registers_.clear();
        days_.clear();
        // The marker carries state from one report to the next, so it restarts with the journal.
        marker_ = RepeatMarker();
        read = ReportRead();
        ReadReports(journal_, 0, &read);
        Take(read);
        endResetModel();
        return true;
    }
    if (read.reports.empty()) {
        // Take still runs with no reports, to store the read's end position and inode.
        Take(read);
        return false;
    }
    // Counted before Take because beginInsertRows must announce the range while shown_ is still
    // unchanged. Three passing reports are announced as rows 0 to 2, and the older rows move down
    // by three.
    size_t passing = 0;
    for (const Report &r : read.reports) passing += Passes(r) ? 1 : 0;
    // The newest rows come on top.
    if (passing > 0) beginInsertRows(QModelIndex(), 0, static_cast<int>(passing) - 1);
    Take(read);
    if (passing > 0) endInsertRows();
    // True even if the filter hid every new report, as Registers() and Days() may have grown.
    return true;
}

// The marker sees every report in journal order whatever the filter, so a row's repeat mark
// doesn't depend on what is shown. The caller wraps this in the model's reset or insert calls when
// rows change.
void TReportsModel::Take(const ReportRead &read) {
    for (const Report &r : read.reports) {
        repeat_.push_back(marker_.Next(r));
        all_.push_back(r);
        registers_.insert(r.machine);
        days_.insert(LocalDay(r));
        if (Passes(r)) shown_.push_back(all_.size() - 1);
    }
    end_ = read.end;
    file_ = read.file;
}

bool TReportsModel::Passes(const Report &r) const {
    return (!machine_ || r.machine == *machine_) && (!day_ || LocalDay(r) == *day_);
}

void TReportsModel::SetFilter(std::optional<uint32_t> machine, std::optional<int32_t> day) {
    beginResetModel();
    machine_ = machine;
    day_ = day;
    // Rereads the catalogue, so changed names and piece flags show from the next filter change on;
    // Follow doesn't reload them.
    LoadGoods();
    shown_.clear();
    for (size_t i = 0; i < all_.size(); ++i)
        if (Passes(all_[i])) shown_.push_back(i);
    endResetModel();
}

// The row must be below rowCount(). With shown_ holding 2, 5, 9, row 0 gives all_[9] and row 2
// gives all_[2].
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

QString TReportsModel::GoodsName(int32_t code) const {
    const auto found = goods_.find(code);
    return found == goods_.end() ? QString() : found->second.name;
}

QString TReportsModel::QuantityText(int32_t code, int64_t quantity) const {
    const auto found = goods_.find(code);
    if (found == goods_.end() || found->second.piece)
        return QString::number(static_cast<qlonglong>(quantity));
    // Goods not sold by the piece are divided by 1000: a quantity of 1250 reads 1.250.
    return QString::fromStdString(FormatC("%1.3f", static_cast<double>(quantity) / 1000.0));
}

int TReportsModel::rowCount(const QModelIndex &parent) const {
    // A flat table: cells have no children, so any valid parent gets zero rows.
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
    const bool item = IsItem(r);
    switch (index.column()) {
        case ColTime:
            // Qt::UTC prints the LocalMs value as it stands; local time here would apply the zone
            // offset a second time.
            return QDateTime::fromMSecsSinceEpoch(LocalMs(r), Qt::UTC)
                .toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        case ColRegister:
            return QString::number(r.machine);
        case ColReport:
            return item ? QStringLiteral("товар") : QStringLiteral("краткий");
        case ColKind:
            return QString::number(r.kind);
        // Item reports fill section, code, name, price and quantity and leave the value blank; the
        // short ones do the reverse.
        case ColSection:
            return item ? QString::number(r.section) : QString();
        case ColCode:
            return item ? QString::number(r.code) : QString();
        case ColName:
            return item ? GoodsName(r.code) : QString();
        case ColPrice:
            return item ? QString::number(r.price) : QString();
        case ColQuantity:
            return item ? QuantityText(r.code, r.quantity) : QString();
        case ColValue:
            return item ? QString() : QString::number(r.value);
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
