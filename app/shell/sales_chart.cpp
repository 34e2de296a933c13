/*
 * Draws the sales bars with QPainter, scaled to the largest value. SetBars stores the data, finds
 * that largest value and asks for a new layout and repaint; paintEvent then works out label, bar
 * and figure columns from the current size. Image and SavePng render the same widget, so a saved
 * picture matches its size and contents.
 */
#include "shell/sales_chart.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <map>

namespace {

// Colours told apart in print and by most colour-blind eyes.
const QColor kKindColours[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xff, 0x7f, 0x0e),
                               QColor(0x2c, 0xa0, 0x2c), QColor(0x94, 0x67, 0xbd),
                               QColor(0x8c, 0x56, 0x4b), QColor(0x7f, 0x7f, 0x7f)};
constexpr int kPad = 6;

}  // namespace

TSalesChart::TSalesChart(QWidget *parent) : QWidget(parent) {
    setObjectName(QLatin1String(ObjectName));
    // The Base role set next is painted only because filling is on.
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
}

void TSalesChart::SetBars(const QString &title, std::vector<ChartBar> bars) {
    title_ = title;
    bars_ = std::move(bars);
    // Starting at 0 means that bars with no positive value leave the scale at 0, which paintEvent
    // draws as zero length.
    largest_ = 0;
    for (const ChartBar &b : bars_) largest_ = std::max(largest_, b.value);
    // The size hint depends on the number of bars, so the layout must ask for it again.
    updateGeometry();
    update();
}

QImage TSalesChart::Image() {
    return grab().toImage();
}

bool TSalesChart::SavePng(const QString &path) {
    return Image().save(path, "PNG");
}

QSize TSalesChart::sizeHint() const {
    const int row = fontMetrics().height() + 4;
    // One row is for the title and at most 31 are for bars: with a row of 20 pixels, 24 bars ask
    // for 12 + 20 * 25 = 512, and from 31 bars on the hint stays at 652.
    return {40 * fontMetrics().horizontalAdvance(QLatin1Char('0')),
            2 * kPad + row * (1 + static_cast<int>(std::min<size_t>(bars_.size(), 31)))};
}

QSize TSalesChart::minimumSizeHint() const {
    return {20 * fontMetrics().horizontalAdvance(QLatin1Char('0')), 6 * fontMetrics().height()};
}

void TSalesChart::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QFontMetrics fm = fontMetrics();
    const QRect area = rect().adjusted(kPad, kPad, -kPad, -kPad);
    const int line = fm.height();
    p.setPen(palette().color(QPalette::Text));
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    p.drawText(QRect(area.left(), area.top(), area.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
               title_);
    p.setFont(font());
    const int top = area.top() + line + kPad;
    if (bars_.empty()) {
        p.drawText(QRect(area.left(), top, area.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Продаж нет"));
        return;
    }
    // Labels get at most two fifths of the area, 160 of 400 pixels, and longer ones are elided;
    // the figures keep their full width.
    int labelWidth = 0, textWidth = 0;
    for (const ChartBar &b : bars_) {
        labelWidth = std::max(labelWidth, fm.horizontalAdvance(b.label));
        textWidth = std::max(textWidth, fm.horizontalAdvance(b.text));
    }
    // A pixel or two over the advance: eliding measures in fractions of a pixel.
    labelWidth = std::min(labelWidth + 2, area.width() * 2 / 5);
    const int n = static_cast<int>(bars_.size());
    // Rows share the height, each at least a line and at most a line and a half.
    const int row = std::clamp((area.bottom() - top) / std::max(n, 1), line, line * 3 / 2);
    const int barLeft = area.left() + labelWidth + kPad;
    const int barSpace = std::max(1, area.right() - textWidth - kPad - barLeft);
    std::map<uint8_t, size_t> colours;  // each kind its colour, in the order they come
    for (int i = 0; i < n; ++i) {
        const ChartBar &b = bars_[static_cast<size_t>(i)];
        const int y = top + i * row;
        // Rows that would start below the area are left out.
        if (y > area.bottom()) break;
        p.drawText(QRect(area.left(), y, labelWidth, row), Qt::AlignLeft | Qt::AlignVCenter,
                   fm.horizontalAdvance(b.label) < labelWidth
                       ? b.label
                       : fm.elidedText(b.label, Qt::ElideRight, labelWidth));
        // With 200 pixels for a largest value of 1000, 250 gives 50, and 1 gives 0.2, raised to 1
        // so that a small sale still shows. Multiplying as double avoids integer overflow.
        const int length =
            largest_ <= 0 || b.value <= 0
                ? 0
                : std::max<int>(1, static_cast<int>(static_cast<double>(b.value) * barSpace /
                                                    static_cast<double>(largest_)));
        // The first kind met takes colour 0, the next new one colour 1; with six colours, a
        // seventh kind shares the first's.
        const size_t colour =
            colours.try_emplace(b.kind, colours.size()).first->second % std::size(kKindColours);
        p.fillRect(QRect(barLeft, y + 2, length, row - 4), kKindColours[colour]);
        p.drawText(QRect(barLeft + length + kPad, y, textWidth + kPad, row),
                   Qt::AlignLeft | Qt::AlignVCenter, b.text);
    }
}
