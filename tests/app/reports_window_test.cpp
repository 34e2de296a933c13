// The window "Отчеты ККМ" over a journal written by hand: rows newest first with the goods'
// names, the filters, the day's totals in roubles, repeats marked, new reports followed, and
// columns and boxes as wide as what they show.
#include "shell/reports_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "goods-tool/goods_tool.h"
#include "resources/resources.h"
#include "shell/main_window.h"
#include "shell/reports_model.h"
#include "shell/sales_chart.h"
#include "store/report_journal.h"

using namespace apptest;

namespace {

// Drives the reports window through a real main window and a journal file on disk. The fixture
// stores goods and five reports, then opens the window by its menu command, and the tests read the
// model's cells, the two filter boxes and the totals table. Journal and goods file are shared by
// name between tests, so they are removed before and after each one. Tests that append to the
// journal check that the window picks the change up, by its timer or by a direct Follow call.
constexpr int64_t k20261224 = 1798070400000;  // 2026-12-24 00:00 UTC
constexpr int64_t kHour = 3600000;

// Builds an item report with a chosen time, since the journal's own builder takes none. The offset
// of 180 minutes moves the shown clock three hours ahead of UTC: 09:00 UTC appears as 12:00.
Report Item(int64_t utcMs, uint32_t machine, int32_t code, int32_t price, int32_t quantity) {
    const uint8_t unused[2] = {0, 0};
    Report r = kkmjournal::ItemReport(machine, 16, 2, unused, code, price, quantity);
    r.timeMs = utcMs;
    r.utcOffsetMinutes = 180;
    return r;
}

Report Short(int64_t utcMs, uint32_t machine, uint16_t value) {
    Report r = kkmjournal::ShortReport(machine, 5, value);
    r.timeMs = utcMs;
    r.utcOffsetMinutes = 180;
    return r;
}

// A register reports a price in hundredths and a quantity in thousandths: 4200 is 42,00 руб.,
// 1500 is 1,500 kg, 2000 of kefir is 2 pieces.
class ReportsWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Open({Record(7, "Хлеб", 4200, 1500, false), Record(9, "Кефир", 8900, 3, true)},
             {Item(k20261224 + 9 * kHour, 1001, 7, 4200, 1500),
              Item(k20261224 + 9 * kHour + 3000, 1001, 7, 4200, 1500),
              Short(k20261224 + 10 * kHour, 2002, 258),
              Item(k20261224 + 11 * kHour, 1001, 9, 8900, 2000),
              Item(k20261224 + 33 * kHour, 2002, 55, 10, 1000)});
    }
    // The catalogue and the journal, then the window opened through its menu command.
    void Open(const std::vector<GoodsRecord> &goods, const std::vector<Report> &reports) {
        win.reset();
        RemoveGoods();
        std::remove(ReportJournalName().c_str());
        WriteGoods(goods);
        for (const Report &r : reports) ASSERT_TRUE(StoreReport(ReportJournalName(), r));
        win = std::make_unique<TMainWin>();
        win->FindCommand(res::CmReportsId)->trigger();
        window = win->findChild<TReportsWindow *>();
        ASSERT_NE(window, nullptr);
    }
    void TearDown() override {
        win.reset();
        std::remove(ReportJournalName().c_str());
        RemoveGoods();
    }
    QString Cell(int row, int column) const {
        return window->Model()->index(row, column).data().toString();
    }
    std::unique_ptr<TMainWin> win;
    TReportsWindow *window = nullptr;
};

TEST_F(ReportsWindowTest, NewestFirstWithTheGoodsNamesAndRepeatsMarked) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Отчеты ККМ"));
    TReportsModel &m = *window->Model();
    ASSERT_EQ(m.rowCount(), 5);
    using C = TReportsModel;
    const std::vector<std::vector<const char *>> want = {
        // time, register, report, kind, section, code, name, price, quantity, value, repeat
        {"25.12.2026 12:00:00", "2002", "товар", "16", "2", "55", "", "0,10", "1,000", "", ""},
        {"24.12.2026 14:00:00", "1001", "товар", "16", "2", "9", "Кефир", "89,00", "2", "", ""},
        {"24.12.2026 13:00:00", "2002", "краткий", "5", "", "", "", "", "", "258", ""},
        {"24.12.2026 12:00:03", "1001", "товар", "16", "2", "7", "Хлеб", "42,00", "1,500", "",
         "возможен повтор"},
        {"24.12.2026 12:00:00", "1001", "товар", "16", "2", "7", "Хлеб", "42,00", "1,500", "", ""},
    };
    for (int row = 0; row < 5; ++row)
        for (int c = 0; c < C::ColumnCount; ++c)
            EXPECT_EQ(Cell(row, c), QString::fromUtf8(want[row][c])) << row << ":" << c;
}

TEST_F(ReportsWindowTest, FiltersByRegisterAndDayWithTheDaysTotals) {
    ASSERT_EQ(window->RegisterBox()->count(), 3);  // Все, 1001, 2002
    ASSERT_EQ(window->DayBox()->count(), 3);       // Все, 25.12, 24.12
    EXPECT_EQ(window->DayBox()->itemText(1), QStringLiteral("25.12.2026"));
    EXPECT_EQ(window->Totals()->rowCount(), 0);

    window->RegisterBox()->setCurrentIndex(window->RegisterBox()->findText("1001"));
    window->DayBox()->setCurrentIndex(window->DayBox()->findText("24.12.2026"));
    TReportsModel &m = *window->Model();
    ASSERT_EQ(m.rowCount(), 3);
    QTableWidget &t = *window->Totals();
    ASSERT_EQ(t.rowCount(), 2);
    const auto row = [&](int r) {
        QStringList cells;
        for (int c = 0; c < t.columnCount(); ++c) cells << t.item(r, c)->text();
        return cells.join(QLatin1Char('|'));
    };
    // Weighed bread: 2 × 1,500 kg at 42,00 руб.; kefir in pieces, 2 at 89,00 руб.
    EXPECT_EQ(row(0), QString::fromUtf8("1001|товар|16|7|Хлеб|2|3,000|126,00"));
    EXPECT_EQ(row(1), QString::fromUtf8("1001|товар|16|9|Кефир|1|2|178,00"));

    window->RegisterBox()->setCurrentIndex(0);
    EXPECT_EQ(m.rowCount(), 4);
    EXPECT_EQ(t.rowCount(), 3);
}

TEST_F(ReportsWindowTest, FollowsNewReportsAndAJournalBegunAgain) {
    window->DayBox()->setCurrentIndex(window->DayBox()->findText("25.12.2026"));
    ASSERT_EQ(window->Model()->rowCount(), 1);
    // The first falls on 25.12 at 13:00 local time and passes the day filter; the second is on
    // 24.12 and stays hidden. So the count goes from 1 to 2, not 3.
    ASSERT_TRUE(StoreReport(ReportJournalName(), Short(k20261224 + 34 * kHour, 3003, 1)));
    ASSERT_TRUE(StoreReport(ReportJournalName(), Short(k20261224 + 10 * kHour, 3003, 2)));
    // The window's own timer finds them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->Model()->rowCount() == 2; },
                                10 * TReportsWindow::FollowMs));
    EXPECT_EQ(Cell(0, TReportsModel::ColRegister), QStringLiteral("3003"));
    EXPECT_EQ(window->RegisterBox()->count(), 4);
    EXPECT_EQ(window->DayBox()->currentText(), QStringLiteral("25.12.2026"));

    // Archived: moved away, and the next reports begin a new journal, longer already than the
    // old one was.
    const std::string archive = ReportJournalName() + ".2026";
    ASSERT_EQ(std::rename(ReportJournalName().c_str(), archive.c_str()), 0);
    // Nine reports against the seven of the old journal, so a shrinking file cannot be the sign of
    // a new one. They lie on 25.12 too, which keeps the chosen day valid.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(StoreReport(ReportJournalName(), Short(k20261224 + 35 * kHour + i, 4004, 3)));
    window->Follow();
    EXPECT_EQ(window->Model()->rowCount(), 9);
    EXPECT_EQ(Cell(8, TReportsModel::ColRegister), QStringLiteral("4004"));
    // The entry for all registers and 4004: the registers of the old journal are dropped, not
    // merged.
    EXPECT_EQ(window->RegisterBox()->count(), 2);

    // The day chosen is gone with the old journal: the window shows all days again.
    std::remove(ReportJournalName().c_str());
    // 60 hours after the base is 15:00 local time on 26.12, so 25.12 no longer occurs in the
    // journal.
    ASSERT_TRUE(StoreReport(ReportJournalName(), Short(k20261224 + 60 * kHour, 5005, 4)));
    window->Follow();
    EXPECT_EQ(window->DayBox()->currentIndex(), 0);
    EXPECT_EQ(window->Model()->rowCount(), 1);
    // TearDown removes the journal under its usual name alone, so the archive has to go here.
    std::remove(archive.c_str());
}

// Sugar at 3,00 руб. a kilogram, 3 kg of it: 9,00 руб., not "900.000". Cheese at 1 500,00 руб.,
// 10 kg: 15 000,00 руб. The headers say the unit.
TEST_F(ReportsWindowTest, SumsAreRoublesInTheRussianFormAndSayTheirUnit) {
    Open({Record(12, "Сахар", 300, 50000, false), Record(5, "Сыр российский", 150000, 0, false)},
         {Item(k20261224 + 9 * kHour, 1001, 12, 300, 3000),
          Item(k20261224 + 10 * kHour, 1001, 5, 150000, 10000)});
    const QString nbsp(QChar(0x00A0));
    TReportsModel &m = *window->Model();
    EXPECT_EQ(m.headerData(TReportsModel::ColPrice, Qt::Horizontal).toString(),
              QStringLiteral("Цена, руб."));
    EXPECT_EQ(Cell(0, TReportsModel::ColPrice), "1" + nbsp + "500,00");
    EXPECT_EQ(Cell(0, TReportsModel::ColQuantity), QStringLiteral("10,000"));
    EXPECT_EQ(Cell(1, TReportsModel::ColPrice), QStringLiteral("3,00"));
    EXPECT_EQ(Cell(1, TReportsModel::ColQuantity), QStringLiteral("3,000"));

    window->DayBox()->setCurrentIndex(window->DayBox()->findText("24.12.2026"));
    QTableWidget &t = *window->Totals();
    ASSERT_EQ(t.rowCount(), 2);
    EXPECT_EQ(t.horizontalHeaderItem(6)->text(), QStringLiteral("Количество"));
    EXPECT_EQ(t.horizontalHeaderItem(7)->text(), QStringLiteral("Сумма, руб."));
    EXPECT_EQ(t.item(0, 4)->text(), QStringLiteral("Сыр российский"));
    EXPECT_EQ(t.item(0, 7)->text(), "15" + nbsp + "000,00");
    EXPECT_EQ(t.item(1, 4)->text(), QStringLiteral("Сахар"));
    EXPECT_EQ(t.item(1, 6)->text(), QStringLiteral("3,000"));
    EXPECT_EQ(t.item(1, 7)->text(), QStringLiteral("9,00"));
}

// The width the view's delegate asks for the column's rows (QTableView hides it).
int Widest(const QAbstractItemView &view, int column) {
    return view.sizeHintForColumn(column);
}

// Opened on an empty journal, then reports come: the day box widens to the days it lists, every
// column holds its header and its widest cell, and the totals keep a long name on one line.
TEST_F(ReportsWindowTest, ColumnsAndBoxesAreAsWideAsWhatTheyShow) {
    const char *const longName = "Сыр российский весовой 1";
    Open({Record(5, longName, 150000, 0, false)}, {});
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    for (const Report &r : {Item(k20261224 + 9 * kHour, 4000000001u, 5, 123456789, 123456789),
                            Item(k20261224 + 10 * kHour, 1001, -32768, 1, -1000),
                            Short(k20261224 + 34 * kHour, 2002, 65535)})
        ASSERT_TRUE(StoreReport(ReportJournalName(), r));
    window->Follow();
    QCoreApplication::processEvents();
    ASSERT_EQ(window->Model()->rowCount(), 3);

    QComboBox &days = *window->DayBox();
    ASSERT_EQ(days.count(), 3);
    const QFontMetrics metrics = days.fontMetrics();
    EXPECT_GT(days.sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("24.12.2026")));
    EXPECT_GE(days.width(), days.sizeHint().width());
    EXPECT_GE(window->RegisterBox()->width(), window->RegisterBox()->sizeHint().width());

    QTableView &list = *window->List();
    for (int c = 0; c < TReportsModel::ColumnCount; ++c) {
        EXPECT_GE(list.columnWidth(c), list.horizontalHeader()->sectionSizeHint(c)) << c;
        EXPECT_GE(list.columnWidth(c), Widest(list, c)) << c;
    }

    days.setCurrentIndex(days.findText("24.12.2026"));
    QCoreApplication::processEvents();
    QTableWidget &t = *window->Totals();
    ASSERT_EQ(t.rowCount(), 2);
    EXPECT_FALSE(t.wordWrap());
    EXPECT_EQ(t.item(1, 4)->text(), QString::fromUtf8(longName));  // after register 1001
    for (int c = 0; c < t.columnCount(); ++c) {
        EXPECT_GE(t.columnWidth(c), t.horizontalHeader()->sectionSizeHint(c)) << c;
        EXPECT_GE(t.columnWidth(c), Widest(t, c)) << c;
    }
}

// SetUp has already triggered the command once, so this is the second time, and a second window
// would show up in the count.
TEST_F(ReportsWindowTest, TheCommandAgainBringsTheOneWindowToTheFront) {
    win->FindCommand(res::CmReportsId)->trigger();
    EXPECT_EQ(win->findChildren<TReportsWindow *>().size(), 1);
}

Report Sale(int64_t utcMs, uint32_t machine, uint8_t kind, int32_t code, int32_t price,
            int32_t quantity) {
    Report r = Item(utcMs, machine, code, price, quantity);
    r.kind = kind;
    return r;
}

constexpr int64_t k20261102 = 1793577600000;  // 2026-11-02 00:00 UTC

// A day of sales at +03:00 by hand: bread weighed, kefir in pieces, a code not in the catalogue,
// two kinds and two registers; the next day, and a day of another month.
class SalesChartTest : public ReportsWindowTest {
  protected:
    void SetUp() override {
        Open({Record(7, "Хлеб", 4200, 1500, false), Record(9, "Кефир", 8900, 3, true)},
             {Sale(k20261224 + 6 * kHour + 15 * 60000, 1001, 16, 7, 4200, 1500),  // 09:15 63,00
              Sale(k20261224 + 6 * kHour + 40 * 60000, 1001, 16, 9, 8900, 2000),  // 178,00
              Sale(k20261224 + 6 * kHour + 50 * 60000, 2002, 32, 7, 4200, 1000),  // 42,00
              Sale(k20261224 + 8 * kHour + 5 * 60000, 2002, 16, 55, 333, 333),    // 11:05 1,11
              Short(k20261224 + 9 * kHour, 1001, 258),                            // no sale
              Sale(k20261224 + 31 * kHour, 1001, 16, 9, 8900, 1000),              // 25.12 89,00
              Sale(k20261224 + 44 * kHour, 2002, 16, 9, 123456, 10000),           // 12 345,60
              Sale(k20261102 + 9 * kHour, 1001, 16, 7, 4200, 10000)});            // November
        window->DayBox()->setCurrentIndex(window->DayBox()->findText("24.12.2026"));
    }
    // What the chart shows, a bar a line: "label = value | text".
    QStringList Shown(int chart) {
        window->ChartBox()->setCurrentIndex(chart);
        QStringList lines;
        for (const ChartBar &b : window->SalesChart()->Bars())
            lines << QStringLiteral("%1 = %2 | %3").arg(b.label).arg(b.value).arg(b.text);
        return lines;
    }
    static QStringList Lines(std::initializer_list<const char *> lines) {
        QStringList out;
        for (const char *l : lines) out << QString::fromUtf8(l).replace('_', QChar(0x00A0));
        return out;
    }
};

TEST_F(SalesChartTest, EachChartShowsTheSumsOfTheHandWrittenJournal) {
    using W = TReportsWindow;
    EXPECT_EQ(Shown(W::ChartHours),
              Lines({"09:00, вид 16 = 24100 | 241,00 руб.", "11:00, вид 16 = 111 | 1,11 руб.",
                     "09:00, вид 32 = 4200 | 42,00 руб."}));
    EXPECT_EQ(window->SalesChart()->Title(), QStringLiteral("Сумма по часам, 24.12.2026"));
    // The month of the day chosen, without November's day.
    EXPECT_EQ(Shown(W::ChartDays), Lines({"24.12, вид 16 = 24211 | 242,11 руб.",
                                          "25.12, вид 16 = 1243460 | 12_434,60 руб.",
                                          "24.12, вид 32 = 4200 | 42,00 руб."}));
    EXPECT_EQ(window->SalesChart()->Title(), QStringLiteral("Сумма по дням, 12.2026"));
    EXPECT_EQ(Shown(W::ChartProductsByAmount),
              Lines({"9 Кефир, вид 16 = 17800 | 178,00 руб.", "7 Хлеб, вид 16 = 6300 | 63,00 руб.",
                     "7 Хлеб, вид 32 = 4200 | 42,00 руб.", "55, вид 16 = 111 | 1,11 руб."}));
    EXPECT_EQ(Shown(W::ChartProductsByQuantity),
              Lines({"9 Кефир, вид 16 = 2000 | 2", "7 Хлеб, вид 16 = 1500 | 1,500",
                     "7 Хлеб, вид 32 = 1000 | 1,000", "55, вид 16 = 333 | 0,333"}));
    EXPECT_EQ(Shown(W::ChartRegisters),
              Lines({"ККМ 1001, вид 16 = 24100 | 241,00 руб.", "ККМ 2002, вид 16 = 111 | 1,11 руб.",
                     "ККМ 2002, вид 32 = 4200 | 42,00 руб."}));

    // A register chosen: only its sales, in every chart.
    window->RegisterBox()->setCurrentIndex(window->RegisterBox()->findText("1001"));
    EXPECT_EQ(Shown(W::ChartHours), Lines({"09:00, вид 16 = 24100 | 241,00 руб."}));
    EXPECT_EQ(Shown(W::ChartDays),
              Lines({"24.12, вид 16 = 24100 | 241,00 руб.", "25.12, вид 16 = 8900 | 89,00 руб."}));
    // All days: the hours of every day, and the days of the last month.
    window->RegisterBox()->setCurrentIndex(0);
    window->DayBox()->setCurrentIndex(0);
    EXPECT_EQ(
        Shown(W::ChartHours),
        Lines({"09:00, вид 16 = 24100 | 241,00 руб.", "10:00, вид 16 = 8900 | 89,00 руб.",
               "11:00, вид 16 = 111 | 1,11 руб.", "12:00, вид 16 = 42000 | 420,00 руб.",
               "23:00, вид 16 = 1234560 | 12_345,60 руб.", "09:00, вид 32 = 4200 | 42,00 руб."}));
    EXPECT_EQ(Shown(W::ChartDays).size(), 3);
    EXPECT_EQ(window->SalesChart()->Title(), QStringLiteral("Сумма по дням, 12.2026"));
}

TEST_F(SalesChartTest, TheChartFollowsNewReports) {
    window->ChartBox()->setCurrentIndex(TReportsWindow::ChartRegisters);
    ASSERT_TRUE(StoreReport(ReportJournalName(),
                            Sale(k20261224 + 12 * kHour, 3003, 16, 7, 1000, 2500)));  // 25,00
    window->Follow();
    const std::vector<ChartBar> &bars = window->SalesChart()->Bars();
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_EQ(bars[2].label, QStringLiteral("ККМ 3003, вид 16"));
    EXPECT_EQ(bars[2].value, 2500);
}

// The colour of each kind's bars: the chart drawn offscreen holds them, and the PNG the window
// saves is that picture.
TEST_F(SalesChartTest, TheChartIsDrawnAndSavedAsAPng) {
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->ChartBox()->setCurrentIndex(TReportsWindow::ChartHours);
    TSalesChart *chart = window->findChild<TSalesChart *>(QLatin1String(TSalesChart::ObjectName));
    ASSERT_EQ(chart, window->SalesChart());
    const QImage image = chart->Image();
    ASSERT_FALSE(image.isNull());
    const auto has = [&image](QRgb colour) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) return true;
        return false;
    };
    EXPECT_TRUE(has(qRgb(0x1f, 0x77, 0xb4)));  // kind 16
    EXPECT_TRUE(has(qRgb(0xff, 0x7f, 0x0e)));  // kind 32

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("продажи.png"));
    ASSERT_TRUE(window->SaveChart(path));
    QImage saved(path, "PNG");
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), image.size());
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32),
              image.convertToFormat(QImage::Format_RGB32));
    EXPECT_FALSE(window->SaveChart(dir.filePath(QStringLiteral("no/such/folder/x.png"))));
}

// The tool's --by sums of the same journal are the chart's figures, row for row.
TEST_F(SalesChartTest, TheToolsTotalsAreTheCharts) {
    window->DayBox()->setCurrentIndex(0);
    const struct {
        int chart;
        const char *by;
    } cases[] = {{TReportsWindow::ChartHours, "hour"},
                 {TReportsWindow::ChartProductsByAmount, "product"},
                 {TReportsWindow::ChartRegisters, "register"}};
    for (const auto &c : cases) {
        std::ostringstream out, err;
        ASSERT_EQ(RunGoodsTool({"reports", "--by", c.by, GoodsFileName()}, out, err), GoodsToolOk)
            << err.str();
        QStringList rows =
            QString::fromStdString(out.str()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        rows.removeFirst();  // the header
        window->ChartBox()->setCurrentIndex(c.chart);
        const std::vector<ChartBar> &bars = window->SalesChart()->Bars();
        ASSERT_EQ(static_cast<size_t>(rows.size()), bars.size()) << c.by;
        for (size_t i = 0; i < bars.size(); ++i) {
            const QStringList f = rows[static_cast<int>(i)].split(QLatin1Char(';'));
            // Every row ends kind;count;quantity;amount.
            EXPECT_EQ(f[f.size() - 4].toInt(), bars[i].kind) << c.by << i;
            EXPECT_EQ(qRound64(f.last().toDouble() * 100), bars[i].value) << c.by << i;
        }
    }
}

}  // namespace
