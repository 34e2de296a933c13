/*
 * Turns a dialog layout into placed widgets. BuildTemplateControls walks the controls in order,
 * asks the caller's make function for each widget and sets its place and tab order; that function
 * may use NewTemplateButton for ordinary buttons.
 */
#include "shell/dialog_template.h"

#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <algorithm>

void SetModalDialogFrame(QDialog *dialog) {
    // Customized: without it a window manager is left to pick the buttons, and adds minimise
    // and maximise.
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog->setModal(true);
}

QPushButton *NewTemplateButton(QDialog *dialog, const res::DialogControl &control) {
    auto *button = new QPushButton(QString::fromUtf8(control.text), dialog);
    button->setDefault(control.kind == res::ControlKind::DefButton);
    // The id is captured by value, so the handler does not depend on the control description after
    // this call.
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, id = control.id] {
        if (id == res::IdOk)
            dialog->accept();
        else
            dialog->reject();
    });
    return button;
}

TDialogUnits BuildTemplateControls(QDialog *dialog, const res::DialogTemplate &layout,
                                   const std::function<QWidget *(const res::DialogControl &)> &make,
                                   LabelWidth labels) {
    const TDialogUnits du(dialog->font());
    QWidget *previous = nullptr;
    for (size_t i = 0; i < layout.count; ++i) {
        const res::DialogControl &c = layout.controls[i];
        QWidget *w = make(c);
        if (!w) continue;
        QRect place = du.Rect(c.x, c.y, c.cx, c.cy);
        // A label is widened, never narrowed: one 31 units wide at base 8 gets 62 pixels, or 70 if
        // its text needs 70.
        if (labels == LabelWidth::AtLeastText && qobject_cast<QLabel *>(w))
            place.setWidth(std::max(place.width(), w->sizeHint().width()));
        w->setGeometry(place);
        // Labels normally take no focus and are passed over, so the chain links one input to the
        // next.
        if (w->focusPolicy() != Qt::NoFocus) {
            if (previous) QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
    return du;
}
