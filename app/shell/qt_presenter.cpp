#include "shell/qt_presenter.h"

#include <kkmplatform.h>

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

#include "resources/resources.h"

namespace {

QMessageBox::Icon IconOf(uint32_t flags) {
    switch (flags & 0x00F0u) {
        case KKM_MB_ICONSTOP:
            return QMessageBox::Critical;
        case KKM_MB_ICONWARNING:
            return QMessageBox::Warning;
        case KKM_MB_ICONINFORMATION:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

int ShowBox(void *, const char *caption, const char *text, uint32_t flags) {
    QWidget *owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    // A box without a caption of its own carries the program's name as the operator reads it;
    // left empty, the window system would show the executable's.
    const char *title = caption && caption[0] ? caption : res::LoadString(res::IdsDisplayName);
    QMessageBox box(IconOf(flags), QString::fromUtf8(title),
                    text ? QString::fromUtf8(text) : QString(), QMessageBox::Ok, owner);
    box.exec();
    return KKM_IDOK;
}

void Beep(void *, uint32_t) {
    QApplication::beep();
}

}  // namespace

void InstallQtPresenter() {
    const KkmPresenter presenter{&ShowBox, &Beep, nullptr};
    kkm_set_presenter(&presenter);
}

void RemoveQtPresenter() {
    kkm_set_presenter(nullptr);
}
