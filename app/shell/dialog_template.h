// Dialogs built from the layouts of the resources, which are drawn in dialog units.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>
#include <functional>

#include "resources/resources.h"

class QDialog;
class QPushButton;
class QWidget;

// Dialog units of a font, as the dialog manager measures them: a quarter of the average
// character width across, an eighth of the character height down.
struct TDialogUnits {
    explicit TDialogUnits(const QFont &font) {
        const QFontMetrics m(font);
        const int letters = m.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        baseX = (letters / 26 + 1) / 2;
        baseY = m.height();
    }
    int X(int units) const { return units * baseX / 4; }
    int Y(int units) const { return units * baseY / 8; }
    QRect Rect(int x, int y, int cx, int cy) const { return QRect(X(x), Y(y), X(cx), Y(cy)); }

    int baseX;
    int baseY;
};

// The frame of a modal dialog: title bar with system menu and close button, no other buttons.
void SetModalDialogFrame(QDialog *dialog);

// A push button for a button control: the default button for DefButton; OK accepts the dialog
// and any other button rejects it.
QPushButton *NewTemplateButton(QDialog *dialog, const res::DialogControl &control);

enum class LabelWidth { AsDrawn, AtLeastText };

// Creates the controls of a layout in its order: make returns the widget for a control, or null
// to leave the control out. Each widget is placed at its rectangle in the dialog font's units
// (a label widened to its text with LabelWidth::AtLeastText, since this font may be wider than
// the one the layout was drawn for), and those that take focus follow one another in the tab
// order. Returns the units, for the dialog's own size.
TDialogUnits BuildTemplateControls(QDialog *dialog, const res::DialogTemplate &layout,
                                   const std::function<QWidget *(const res::DialogControl &)> &make,
                                   LabelWidth labels = LabelWidth::AsDrawn);
