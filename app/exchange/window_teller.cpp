#include "exchange/window_teller.h"

#include <kkmplatform.h>

#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <utility>

#include "resources/resources.h"
#include "shell/main_window.h"
#include "shell/message_bar.h"

void TWindowTeller::Tell(const std::string &text) {
    // A box opened inside a notification would hold up the link's tick, and with it every
    // register's online queries, for as long as it stays open.
    QTimer::singleShot(0, &win_, [text] {
        kkm_message_beep(KKM_BEEP_STOP);
        kkm_message_box("", text.c_str(), KKM_MB_OK | KKM_MB_ICONSTOP);
    });
}

void TWindowTeller::Show(const std::string &text) {
    win_.MessageBar->SetText(QString::fromUtf8(text));
    win_.MessageBar->repaint();
}

void TWindowTeller::OfferChanges(const std::string &question, std::function<void()> send) {
    // Asked from the event loop: a box opened inside the notification would hold up the link.
    QTimer::singleShot(0, &context_, [this, question, send = std::move(send)] {
        QMessageBox box(QMessageBox::Question,
                        QString::fromUtf8(res::LoadString(res::IdsDisplayName)),
                        QString::fromUtf8(question), QMessageBox::NoButton, &win_);
        QPushButton *yes = box.addButton(QString::fromUtf8(res::LoadString(res::IdsReconcileSend)),
                                         QMessageBox::YesRole);
        QPushButton *later = box.addButton(
            QString::fromUtf8(res::LoadString(res::IdsReconcileLater)), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(later);
        box.exec();
        if (box.clickedButton() == yes) send();
    });
}
