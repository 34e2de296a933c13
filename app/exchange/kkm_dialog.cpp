#include "kkm_dialog.h"

#include "c_locale.h"
#include "dialog_units.h"
#include "resources.h"

#include <QPushButton>

TKKMDialog::TKKMDialog(QWidget *parent, uint32_t number) : QDialog(parent) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setModal(false);
    setWindowTitle(QString::fromStdString(
        FormatC(res::LoadString(res::IdsKkmWindowCaption), static_cast<unsigned long>(number))));
    const TDialogUnits du(font());
    const res::DialogTemplate &t = res::Dialog3;
    for (size_t i = 0; i < t.count; ++i) {
        const res::DialogControl &c = t.controls[i];
        auto *button = new QPushButton(QString::fromUtf8(c.text), this);
        button->setDefault(c.kind == res::ControlKind::DefButton);
        button->setGeometry(du.Rect(c.x, c.y, c.cx, c.cy));
        // Either button only closes the window; the object stays for its menu slot.
        connect(button, &QPushButton::clicked, this, [this, id = c.id] {
            if (id == res::IdOk) accept();
            else reject();
        });
        (c.id == res::IdOk ? okButton_ : cancelButton_) = button;
    }
    resize(du.X(t.cx), du.Y(t.cy));
}

QPushButton *TKKMDialog::Button(int id) const {
    return id == res::IdOk ? okButton_ : id == res::IdCancel ? cancelButton_ : nullptr;
}
