/*
 * Chooses the font for aligned columns: the system's fixed font when its measured advances agree,
 * otherwise DejaVu Sans Mono at the same point size.
 */
#include "shell/fixed_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

namespace {

bool LinesUp(const QFont &font) {
    if (!QFontInfo(font).fixedPitch()) return false;
    // A fixed-pitch family may still lack Cyrillic and fall back to a proportional one.
    const QFontMetrics m(font);
    return m.horizontalAdvance(QStringLiteral("Жж")) == m.horizontalAdvance(QStringLiteral("ii")) &&
           m.horizontalAdvance(QStringLiteral("ii")) == m.horizontalAdvance(QStringLiteral("WW"));
}

}  // namespace

QFont FixedSystemFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (LinesUp(font)) return font;
    QFont dejavu(QStringLiteral("DejaVu Sans Mono"));
    dejavu.setStyleHint(QFont::Monospace);
    dejavu.setFixedPitch(true);
    // A font sized in pixels reports -1 here; the replacement then keeps its default size.
    if (font.pointSizeF() > 0) dejavu.setPointSizeF(font.pointSizeF());
    return dejavu;
}
