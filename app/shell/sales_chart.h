// A bar chart of sales drawn with Qt's own painting: one horizontal bar a row, its label on the
// left and its figure on the right, the bars of each report kind in a colour of their own.
#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

struct ChartBar {
    QString label;      // what the bar stands for, with the kind: "09:00, вид 16"
    int64_t value = 0;  // its length, in the unit of the chart (hundredths, thousandths)
    QString text;       // the value as the operator reads it: "1 234,50 руб."
    uint8_t kind = 0;
};

class TSalesChart : public QWidget {
    Q_OBJECT

  public:
    // The object name a screenshot script finds the chart by.
    static constexpr const char *ObjectName = "salesChart";

    explicit TSalesChart(QWidget *parent = nullptr);

    void SetBars(const QString &title, std::vector<ChartBar> bars);
    const QString &Title() const { return title_; }
    const std::vector<ChartBar> &Bars() const { return bars_; }
    // The chart as drawn now, and written to a PNG file: false when it cannot be written.
    QImage Image();
    bool SavePng(const QString &path);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QString title_;
    std::vector<ChartBar> bars_;
    int64_t largest_ = 0;
};
