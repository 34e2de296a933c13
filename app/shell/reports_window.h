// The window "Отчеты ККМ": the registers' reports from the journal, newest first, filtered by
// register and by day, with the day's totals; it follows the journal while it is open.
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
    // Reads new reports now, as the window's timer does.
    void Follow();

  private:
    void SizeColumns();
    bool FillBoxes();
    void ApplyFilter();
    void FillTotals();

    TReportsModel *model_ = nullptr;
    QComboBox *registerBox_ = nullptr;
    QComboBox *dayBox_ = nullptr;
    QTableView *list_ = nullptr;
    QLabel *totalsLabel_ = nullptr;
    QTableWidget *totals_ = nullptr;
    QTimer *follow_ = nullptr;
    std::vector<int> neededWidths_;  // per column of the model, as SizeColumns last found
};
