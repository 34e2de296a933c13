// Dialog units of a font, as the dialog manager measures them: a quarter of the average
// character width across, an eighth of the character height down.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>

struct TDialogUnits {
    explicit TDialogUnits(const QFont &font) {
        const QFontMetrics m(font);
        const int letters =
            m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX = (letters / 26 + 1) / 2;
        baseY = m.height();
    }
    int X(int units) const { return units * baseX / 4; }
    int Y(int units) const { return units * baseY / 8; }
    QRect Rect(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }

    int baseX;
    int baseY;
};
