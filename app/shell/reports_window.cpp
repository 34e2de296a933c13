/*
 * Builds a window with filter boxes, the report rows, the totals of a day and a sales chart, all
 * fed by one model. The boxes themselves hold the choice, as item data that is absent for "Все",
 * and the other methods read it from there. A change of register or day goes through ApplyFilter
 * to the model and then to FillTotals, which also redraws the chart. A timer drives Follow, which
 * refreshes column widths, boxes and totals when the journal has changed. The filter must reach
 * the model before the totals are filled, since they are computed from what it lets through.
 */
#include "shell/reports_window.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "shell/reports_model.h"
#include "shell/sales_chart.h"
#include "store/report_journal.h"

namespace {

// The same order as the cells built in FillTotals, which also treats columns 1 and 4 as text.
const char *const kTotalsHeaders[] = {"ККМ",   "Отчет", "Вид",        "Код",
                                      "Товар", "Число", "Количество", "Сумма, руб."};

QString DayLabel(int32_t day) {
    return QString::fromLatin1(OperatorDayText(day));
}

QString Russian(int64_t value, int decimals) {
    return QString::fromStdString(FixedText(value, decimals, RussianNumbers));
}

QString Money(int64_t hundredths) {
    return QString::fromStdString(MoneyText(hundredths, RussianNumbers)) + QStringLiteral(" руб.");
}

QString WithKind(const QString &label, uint8_t kind) {
    return label + QStringLiteral(", вид ") + QString::number(kind);
}

QTableWidgetItem *Cell(const QString &text, bool number) {
    auto *item = new QTableWidgetItem(text);
    item->setTextAlignment(number ? Qt::AlignRight | Qt::AlignVCenter
                                  : Qt::AlignLeft | Qt::AlignVCenter);
    return item;
}

}  // namespace

TReportsWindow::TReportsWindow(QWidget *parent, std::string journal, std::string goods)
    : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Отчеты ККМ"));
    // The window frees itself when closed, so it must be created with new, and a pointer kept
    // elsewhere is dead after that.
    setAttribute(Qt::WA_DeleteOnClose);
    model_ = new TReportsModel(std::move(journal), std::move(goods), this);

    registerBox_ = new QComboBox;
    dayBox_ = new QComboBox;
    // The boxes fill as reports come: each keeps the width of its widest entry.
    registerBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    dayBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto *filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("ККМ:")));
    filters->addWidget(registerBox_);
    filters->addWidget(new QLabel(QStringLiteral("День:")));
    filters->addWidget(dayBox_);
    filters->addStretch(1);

    list_ = new QTableView;
    list_->setModel(model_);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setAlternatingRowColors(true);
    list_->setWordWrap(false);
    // A year of reports is a million rows: every row the same height, and no column measured
    // against all of them.
    list_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    list_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    list_->verticalHeader()->hide();
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));

    totalsLabel_ = new QLabel;
    totals_ = new QTableWidget(0, static_cast<int>(std::size(kTotalsHeaders)));
    QStringList headers;
    for (const char *h : kTotalsHeaders) headers << QString::fromUtf8(h);
    totals_->setHorizontalHeaderLabels(headers);
    totals_->verticalHeader()->hide();
    totals_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    totals_->setWordWrap(false);
    totals_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    totals_->resizeColumnsToContents();

    chartBox_ = new QComboBox;
    // The position of a name is what FillChart switches on, so the order has to follow the Chart
    // values.
    for (const char *name : {"Сумма по часам", "Сумма по дням месяца", "Товары по сумме",
                             "Товары по количеству", "Сумма по ККМ"})
        chartBox_->addItem(QString::fromUtf8(name));
    chartBox_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    saveChart_ = new QPushButton(QStringLiteral("Сохранить PNG..."));
    chart_ = new TSalesChart;
    auto *chartBar = new QHBoxLayout;
    chartBar->addWidget(new QLabel(QStringLiteral("Картина:")));
    chartBar->addWidget(chartBox_);
    chartBar->addWidget(saveChart_);
    chartBar->addStretch(1);

    // The widgets were made without a parent; as this layout belongs to the window, adding them
    // makes them its children, and they are destroyed with it.
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(list_, 3);
    layout->addWidget(totalsLabel_);
    layout->addWidget(totals_, 1);
    layout->addLayout(chartBar);
    layout->addWidget(chart_, 2);

    // Filled only now that all the widgets exist, since FillTotals also draws the chart, and
    // before the connections, so that nothing here runs ApplyFilter. The model starts without a
    // filter, which agrees with both boxes standing at "Все".
    FillBoxes();
    FillTotals();
    connect(registerBox_, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
    connect(dayBox_, &QComboBox::currentIndexChanged, this, [this] { ApplyFilter(); });
    connect(chartBox_, &QComboBox::currentIndexChanged, this, [this] { FillChart(); });
    connect(saveChart_, &QPushButton::clicked, this, [this] { AskAndSaveChart(); });

    // A child of the window, so the polling ends when the window is destroyed.
    follow_ = new QTimer(this);
    connect(follow_, &QTimer::timeout, this, &TReportsWindow::Follow);
    follow_->start(FollowMs);
    SizeColumns();
    // As wide as the rows, within the screen.
    int width = 2 * list_->frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent) + digit;
    for (int c = 0; c < TReportsModel::ColumnCount; ++c) width += list_->columnWidth(c);
    const QMargins margins = layout->contentsMargins();
    width += margins.left() + margins.right();
    // Tall enough for 56 text rows: with a font 16 pixels high that is 56 * 20 = 1120. Width and
    // height are each cut to nine tenths of the available screen area, so 1080 available pixels
    // leave 972.
    QSize size(width, 56 * (fontMetrics().height() + 4));
    if (const QScreen *screen = this->screen())
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    resize(size);
}

// Each column as wide as its header or the widest text it may show, whichever is wider; a column
// grows when reports bring wider numbers, and is never narrowed under the operator's hand.
void TReportsWindow::SizeColumns() {
    const QFontMetrics metrics = list_->fontMetrics();
    // The delegate's margins on both sides and the grid line, and a little air.
    const int margin =
        2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list_) + 1) + 1 + 4;
    QHeaderView *header = list_->horizontalHeader();
    neededWidths_.resize(TReportsModel::ColumnCount);
    for (int c = 0; c < TReportsModel::ColumnCount; ++c) {
        int needed = header->sectionSizeHint(c);
        for (const QString &text : model_->WidestTexts(c))
            needed = std::max(needed, metrics.horizontalAdvance(text) + margin);
        const size_t at = static_cast<size_t>(c);
        // neededWidths_ is the largest need seen so far, not the present width. With a need of 80,
        // a column the operator narrowed to 50 stays at 50 until the need grows; a need of 90 then
        // sets it to 90. Had it been widened to 120, it would stay at 120.
        if (needed > neededWidths_[at]) {
            // The first time, the column takes its width; later it only grows.
            const bool first = neededWidths_[at] == 0;
            neededWidths_[at] = needed;
            list_->setColumnWidth(c, first ? needed : std::max(needed, list_->columnWidth(c)));
        }
    }
}

void TReportsWindow::Follow() {
    if (!model_->Follow()) return;
    SizeColumns();
    // A journal begun again may no longer hold the register or the day chosen.
    if (!FillBoxes())
        ApplyFilter();
    else
        FillTotals();
}

// The boxes list what the journal holds, "Все" first; the choice made stays, and the result is
// false when the journal no longer holds it.
bool TReportsWindow::FillBoxes() {
    const QVariant machine = registerBox_->currentData();
    const QVariant day = dayBox_->currentData();
    // clear and addItem change the current index, which would run ApplyFilter on a half-filled
    // box. The blockers last until the return, so a choice that changes here does not reach the
    // model by itself: the caller applies it on false.
    const QSignalBlocker blockRegisters(registerBox_), blockDays(dayBox_);
    registerBox_->clear();
    // An entry without data gives an invalid QVariant, which ApplyFilter turns into no filter.
    registerBox_->addItem(QStringLiteral("Все"));
    for (uint32_t n : model_->Registers())
        registerBox_->addItem(QString::number(n), QVariant::fromValue(n));
    dayBox_->clear();
    dayBox_->addItem(QStringLiteral("Все"));
    const std::set<int32_t> &days = model_->Days();
    // The set is ascending; walking it backwards puts the latest day right under "Все".
    for (auto it = days.rbegin(); it != days.rend(); ++it) dayBox_->addItem(DayLabel(*it), *it);
    // findData gives -1 for a value no longer listed, and max turns that into index 0, "Все". The
    // comparison below then fails against the old choice.
    registerBox_->setCurrentIndex(std::max(0, registerBox_->findData(machine)));
    dayBox_->setCurrentIndex(std::max(0, dayBox_->findData(day)));
    return registerBox_->currentData() == machine && dayBox_->currentData() == day;
}

void TReportsWindow::ApplyFilter() {
    const QVariant machine = registerBox_->currentData();
    const QVariant day = dayBox_->currentData();
    model_->SetFilter(machine.isValid() ? std::optional<uint32_t>(machine.toUInt()) : std::nullopt,
                      day.isValid() ? std::optional<int32_t>(day.toInt()) : std::nullopt);
    FillTotals();
}

// The totals of the day chosen, per register, report, kind and code; none for all days.
void TReportsWindow::FillTotals() {
    // Done before the early return below, so the chart is redrawn for all days too.
    FillChart();
    totals_->setRowCount(0);
    const QVariant day = dayBox_->currentData();
    if (!day.isValid()) {
        totalsLabel_->setText(QStringLiteral("Итоги дня: выберите день"));
        totals_->resizeColumnsToContents();
        return;
    }
    totalsLabel_->setText(QStringLiteral("Итоги дня ") + DayLabel(day.toInt()));
    const std::vector<ReportTotal> totals = ReportTotals(model_->Shown());
    totals_->setRowCount(static_cast<int>(totals.size()));
    for (int row = 0; row < static_cast<int>(totals.size()); ++row) {
        const ReportTotal &t = totals[static_cast<size_t>(row)];
        const bool item = t.command == kkmjournal::kItemReport;
        // A report that is not an item report has its value in the quantity column, and its code,
        // name and amount stay blank.
        const QString cells[] = {
            QString::number(t.machine),
            item ? QStringLiteral("товар") : QStringLiteral("краткий"),
            QString::number(t.kind),
            item ? QString::number(t.code) : QString(),
            item ? model_->GoodsName(t.code) : QString(),
            Russian(t.count, 0),
            item ? model_->QuantityText(t.code, t.quantity) : Russian(t.value, 0),
            item ? QString::fromStdString(MoneyText(t.amount, RussianNumbers)) : QString(),
        };
        for (int c = 0; c < static_cast<int>(std::size(cells)); ++c)
            totals_->setItem(row, c, Cell(cells[c], c != 1 && c != 4));
    }
    totals_->resizeColumnsToContents();
}

// The chart the box names, of the reports the filters let through; the days of a month are those
// of the month of the day chosen, or of the last day the journal holds.
void TReportsWindow::FillChart() {
    const QVariant day = dayBox_->currentData();
    const QVariant machine = registerBox_->currentData();
    QString period = day.isValid() ? DayLabel(day.toInt()) : QStringLiteral("все дни");
    if (machine.isValid()) period += QStringLiteral(", ККМ ") + machine.toString();
    std::vector<ChartBar> bars;
    QString title;
    // Adds a bar for each total, with the amount as its value. label turns the key into text,
    // since a key is an hour, a day or a register number depending on the SalesBy asked for.
    const auto amounts = [&](const std::vector<SalesTotal> &totals, auto label) {
        for (const SalesTotal &t : totals)
            bars.push_back({WithKind(label(t.key), t.kind), t.amount, Money(t.amount), t.kind});
    };
    switch (chartBox_->currentIndex()) {
        case ChartHours:
            title = QStringLiteral("Сумма по часам, ") + period;
            // Pads to two digits: hour 9 becomes 09:00.
            amounts(model_->Sales(SalesBy::Hour), [](int64_t hour) {
                return QStringLiteral("%1:00").arg(hour, 2, 10, QLatin1Char('0'));
            });
            break;
        case ChartDays: {
            const std::set<int32_t> &days = model_->Days();
            // Without a day chosen the last one is taken from the set, which must not be empty for
            // that; an empty journal gives a title and no bars.
            if (!day.isValid() && days.empty()) {
                title = QStringLiteral("Сумма по дням месяца");
                break;
            }
            const int32_t shown = day.isValid() ? day.toInt() : *days.rbegin();
            // The label is cut by position and must keep the form 05.03.2024: mid(3) gives 03.2024
            // for the title, and left(5) below gives 05.03 for a bar. period is not used, since it
            // may name a single day.
            title = QStringLiteral("Сумма по дням, ") + DayLabel(shown).mid(3);
            if (machine.isValid()) title += QStringLiteral(", ККМ ") + machine.toString();
            amounts(model_->MonthSales(shown),
                    [](int64_t d) { return DayLabel(static_cast<int32_t>(d)).left(5); });
            break;
        }
        case ChartProductsByAmount:
        case ChartProductsByQuantity: {
            // Ranking, bar value and caption all follow this flag, so they agree. Quantities are
            // in thousandths and amounts in hundredths; one chart holds only one of the two.
            const bool byQuantity = chartBox_->currentIndex() == ChartProductsByQuantity;
            title = (byQuantity ? QStringLiteral("Товары по количеству, ")
                                : QStringLiteral("Товары по сумме, ")) +
                    period;
            for (const SalesTotal &t :
                 TopSales(model_->Sales(SalesBy::Product), byQuantity, TopProducts)) {
                const auto code = static_cast<int32_t>(t.key);
                QString label = QString::number(code);
                const QString name = model_->GoodsName(code);
                // A code the catalogue lacks is shown by its number alone.
                if (!name.isEmpty()) label += QLatin1Char(' ') + name;
                bars.push_back(
                    {WithKind(label, t.kind), byQuantity ? t.quantity : t.amount,
                     byQuantity ? model_->QuantityText(code, t.quantity) : Money(t.amount),
                     t.kind});
            }
            break;
        }
        case ChartRegisters:
            title = QStringLiteral("Сумма по ККМ, ") + period;
            amounts(model_->Sales(SalesBy::Register),
                    [](int64_t n) { return QStringLiteral("ККМ ") + QString::number(n); });
            break;
        default:
            break;
    }
    // Reached from every case, so one without data clears the bars drawn before.
    chart_->SetBars(title, std::move(bars));
}

bool TReportsWindow::SaveChart(const QString &path) {
    return chart_->SavePng(path);
}

void TReportsWindow::AskAndSaveChart() {
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Сохранить картину"),
                                                QStringLiteral("продажи.png"),
                                                QStringLiteral("Картинки PNG (*.png)"));
    if (path.isEmpty()) return;
    // "sales" becomes "sales.png", "sales.PNG" stays, and "sales.jpg" becomes "sales.jpg.png".
    if (!path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) path += QLatin1String(".png");
    if (!SaveChart(path))
        QMessageBox::warning(this, windowTitle(),
                             QStringLiteral("Картину не удалось записать в ") + path);
}
