// The window "Отчеты ККМ": the registers' reports from the journal, newest first, filtered by
// register and by day, with the day's totals and a chart of the sales; it follows the journal
// while it is open.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QTableView;
class QTableWidget;
class QTimer;
class TReportsModel;
class TSalesChart;
class QPushButton;

class TReportsWindow : public QWidget {
    Q_OBJECT

  public:
    // How often the window looks for new reports.
    static constexpr int FollowMs = 1000;

    TReportsWindow(QWidget *parent, std::string journal, std::string goods);

    TReportsModel *Model() const { return model_; }
    QComboBox *RegisterBox() const { return registerBox_; }
    QComboBox *DayBox() const { return dayBox_; }
    QTableView *List() const { return list_; }
    QTableWidget *Totals() const { return totals_; }
    // Which chart shows, in the order of the box "Картина:".
    enum Chart {
        ChartHours,
        ChartDays,
        ChartProductsByAmount,
        ChartProductsByQuantity,
        ChartRegisters
    };
    QComboBox *ChartBox() const { return chartBox_; }
    TSalesChart *SalesChart() const { return chart_; }
    // Writes the chart as it shows now to a PNG file: false when it cannot be written.
    bool SaveChart(const QString &path);
    // How many products the product charts show.
    static constexpr size_t TopProducts = 10;
    // Reads new reports now, as the window's timer does.
    void Follow();

  private:
    void SizeColumns();
    bool FillBoxes();
    void ApplyFilter();
    void FillTotals();
    void FillChart();
    void AskAndSaveChart();

    TReportsModel *model_ = nullptr;
    QComboBox *registerBox_ = nullptr;
    QComboBox *dayBox_ = nullptr;
    QTableView *list_ = nullptr;
    QLabel *totalsLabel_ = nullptr;
    QTableWidget *totals_ = nullptr;
    QComboBox *chartBox_ = nullptr;
    QPushButton *saveChart_ = nullptr;
    TSalesChart *chart_ = nullptr;
    QTimer *follow_ = nullptr;
    std::vector<int> neededWidths_;  // per column of the model, as SizeColumns last found
};
