#include "shell/list_rows.h"

#include <QCollator>
#include <QLocale>
#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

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

// The characters a goods row begins with (the right-aligned code and the blanks after it),
// ranked as the collator orders them when each stands alone. Usable only when the collator
// tells every one of them apart.
struct LeadRanks {
    uint8_t rank[256] = {};  // 0: not a lead character
    bool usable = false;
};

const LeadRanks &Ranks() {
    static const LeadRanks ranks = [] {
        LeadRanks r;
        std::vector<char> chars = {' ', '-', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
        const auto one = [](char c) { return QString(QLatin1Char(c)); };
        std::stable_sort(chars.begin(), chars.end(),
                         [&](char a, char b) { return ListRowOrder(one(a), one(b)) < 0; });
        for (size_t i = 1; i < chars.size(); ++i) {
            if (ListRowOrder(one(chars[i - 1]), one(chars[i])) >= 0) return r;
        }
        for (size_t i = 0; i < chars.size(); ++i)
            r.rank[static_cast<unsigned char>(chars[i])] = static_cast<uint8_t>(i + 1);
        r.usable = true;
        return r;
    }();
    return ranks;
}

// The leading run of lead characters of a text, packed four bits a character (its rank, first
// character highest) and ended by a zero nibble; at most 15 characters are kept.
uint64_t LeadKey(std::string_view text, const LeadRanks &ranks) {
    uint64_t key = 0;
    const size_t n = std::min<size_t>(text.size(), 15);
    size_t i = 0;
    for (; i < n; ++i) {
        const uint8_t rank = ranks.rank[static_cast<unsigned char>(text[i])];
        if (rank == 0) break;
        key |= static_cast<uint64_t>(rank) << (60 - 4 * i);
    }
    return key;
}

// The order of two texts by the first difference in their leading runs of lead characters; 0
// when the runs do not differ before one of them ends. This is only a guess at the collator's
// answer (right for a collator that weighs blanks and punctuation as characters); Sort checks
// its result against the collator.
int LeadOrder(uint64_t a, uint64_t b) {
    if (a == b) return 0;
    const int shift = (63 - std::countl_zero(a ^ b)) / 4 * 4;  // the first differing nibble
    if (((a >> shift) & 0xF) == 0 || ((b >> shift) & 0xF) == 0) return 0;
    return a < b ? -1 : 1;
}

constexpr size_t kBlockSize = 64 * 1024;

}  // namespace

int ListRowOrder(const QString &a, const QString &b) {
    return RowCollator().compare(a, b);
}

void RowTexts::Clear() {
    rows_.clear();
    rows_.shrink_to_fit();
    blocks_.clear();
    blockUsed_ = 0;
    blockSize_ = 0;
}

const char *RowTexts::Store(std::string_view utf8) {
    if (utf8.empty()) return "";
    if (blocks_.empty() || blockSize_ - blockUsed_ < utf8.size()) {
        blockSize_ = std::max(kBlockSize, utf8.size());
        blocks_.push_back(std::make_unique<char[]>(blockSize_));
        blockUsed_ = 0;
    }
    char *at = blocks_.back().get() + blockUsed_;
    std::memcpy(at, utf8.data(), utf8.size());
    blockUsed_ += utf8.size();
    return at;
}

void RowTexts::Insert(size_t index, std::string_view utf8, int32_t data) {
    const auto size = static_cast<uint32_t>(std::min<size_t>(utf8.size(), UINT32_MAX));
    const Row row{Store(utf8.substr(0, size)), size, data};
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(std::min(index, rows_.size())), row);
}

QString RowTexts::String(size_t index) const {
    const Row &row = rows_[index];
    return QString::fromUtf8(row.text, static_cast<qsizetype>(row.size));
}

bool RowTexts::InOrder(const std::vector<uint32_t> &order) const {
    if (order.empty()) return true;
    QString previous = String(order[0]);
    for (size_t k = 1; k < order.size(); ++k) {
        QString current = String(order[k]);
        const int c = ListRowOrder(previous, current);
        if (c > 0 || (c == 0 && order[k - 1] > order[k])) return false;
        previous = std::move(current);
    }
    return true;
}

void RowTexts::Sort() {
    const size_t n = rows_.size();
    if (n < 2) return;
    std::vector<uint32_t> order(n);
    const auto exact = [this](uint32_t i, uint32_t j) {
        return ListRowOrder(String(i), String(j)) < 0;
    };
    // Most rows differ in their item code, which the lead characters settle without the
    // collator; the collator then checks each neighbouring pair once. Should it disagree, the
    // rows are sorted again by the collator alone.
    bool sorted = false;
    const LeadRanks &ranks = Ranks();
    if (ranks.usable) {
        struct Keyed {
            uint64_t lead;
            uint32_t index;
        };
        std::vector<Keyed> keyed(n);
        for (uint32_t i = 0; i < n; ++i) keyed[i] = {LeadKey(Text(i), ranks), i};
        std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed &a, const Keyed &b) {
            const int lead = LeadOrder(a.lead, b.lead);
            return lead != 0 ? lead < 0 : exact(a.index, b.index);
        });
        for (size_t k = 0; k < n; ++k) order[k] = keyed[k].index;
        keyed = {};
        sorted = InOrder(order);
    }
    if (!sorted) {
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), exact);
    }
    // Row k takes the row at order[k], one cycle of the permutation at a time, in place: a copy of
    // the rows would be one more large allocation at the peak of a start-up.
    std::vector<bool> placed(n);
    for (size_t start = 0; start < n; ++start) {
        if (placed[start]) continue;
        const Row first = rows_[start];
        size_t k = start;
        while (order[k] != start) {
            rows_[k] = rows_[order[k]];
            placed[k] = true;
            k = order[k];
        }
        rows_[k] = first;
        placed[k] = true;
    }
}

int ListRows::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.Size());
}

QVariant ListRows::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto row = static_cast<size_t>(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return rows_.String(row);
        case Qt::UserRole:
            return rows_.Data(row);
        default:
            return {};
    }
}

Qt::ItemFlags ListRows::flags(const QModelIndex &index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
}

void ListRows::Insert(int index, std::string_view utf8, int32_t data) {
    beginInsertRows(QModelIndex(), index, index);
    rows_.Insert(static_cast<size_t>(index), utf8, data);
    endInsertRows();
}

void ListRows::SetData(int index, int32_t data) {
    rows_.SetData(static_cast<size_t>(index), data);
    const QModelIndex at = this->index(index);
    emit dataChanged(at, at, {Qt::UserRole});
}

void ListRows::Reset(RowTexts rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}
