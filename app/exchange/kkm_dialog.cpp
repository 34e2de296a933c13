/*
 * Builds one register's window from a dialog template and turns presses of its buttons into
 * command ids. The constructor sorts the buttons into the two closing ones and the register's own
 * commands; a press of a command button hands its id to the callback set through OnCommand, and
 * Button finds a button again by the same id.
 */
#include "exchange/kkm_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "resources/resources.h"
#include "shell/dialog_template.h"
#include "store/c_locale.h"

TKKMDialog::TKKMDialog(QWidget *parent, uint32_t number) : QDialog(parent), number_(number) {
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setModal(false);
    setWindowTitle(QString::fromStdString(
        FormatC(res::LoadString(res::IdsKkmWindowCaption), static_cast<unsigned long>(number))));
    const res::DialogTemplate &t = res::Dialog3;
    // OK and Cancel only close the window; the object stays for its entry of the list.
    const TDialogUnits du =
        BuildTemplateControls(this, t, [this](const res::DialogControl &c) -> QWidget * {
            if (c.kind == res::ControlKind::Label) {
                auto *label = new QLabel(QString::fromUtf8(c.text), this);
                label->setWordWrap(true);
                return label;
            }
            QPushButton *button = NewTemplateButton(this, c);
            // The closing buttons return here, before the connection below, so they never reach
            // command_ and Button has to look for them apart from the list.
            if (c.id == res::IdOk || c.id == res::IdCancel) {
                (c.id == res::IdOk ? okButton_ : cancelButton_) = button;
                return button;
            }
            button->setProperty("commandId", c.id);
            // command_ is read at the press, so a callback set after construction still works and
            // a press before that does nothing.
            connect(button, &QPushButton::clicked, this, [this, id = c.id] {
                if (command_) command_(id);
            });
            commandButtons_.push_back(button);
            return button;
        });
    resize(du.X(t.cx), du.Y(t.cy));
}

QPushButton *TKKMDialog::Button(int id) const {
    if (id == res::IdOk) return okButton_;
    if (id == res::IdCancel) return cancelButton_;
    for (QPushButton *b : commandButtons_)
        if (b->property("commandId").toInt() == id) return b;
    return nullptr;
}
