/*
 * Lets a test drive and observe the program's windows without an operator. Message boxes and beeps
 * that go through the platform presenter are recorded and answered OK at once, with no window.
 * Qt's own modal dialogs block the code that opens them in a nested event loop, so timers firing
 * every 10 ms inside that loop find the active modal widget and act on it. Each timer must
 * therefore be started before the dialog opens. The callbacks hold pointers to the helper objects
 * or to a shared flag, so those lifetimes decide when a callback may still run.
 */
#include "app_test_support.h"

#include <kkmplatform.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <string>

namespace apptest {

namespace {

int CaptureBox(void *context, const char *caption, const char *text, uint32_t flags) {
    auto *self = static_cast<CapturedBoxes *>(context);
    // A null caption or text is stored as an empty string, because a std::string cannot be built
    // from a null pointer.
    self->boxes.push_back({caption ? caption : "", text ? text : "", flags});
    self->order.push_back(std::string("box ") + (text ? text : ""));
    return KKM_IDOK;
}

void CaptureBeep(void *context, uint32_t type) {
    auto *self = static_cast<CapturedBoxes *>(context);
    self->beeps.push_back(type);
    self->order.push_back("beep " + std::to_string(type));
}

}  // namespace

CapturedBoxes::CapturedBoxes() {
    // The callbacks cast this pointer back to reach the vectors, so it must stay valid until the
    // destructor replaces the presenter.
    const KkmPresenter presenter{&CaptureBox, &CaptureBeep, this};
    kkm_set_presenter(&presenter);
}

CapturedBoxes::~CapturedBoxes() {
    // Back to a presenter that records nothing but never opens a window either.
    kkm_set_presenter(nullptr);
}

AnsweredQuestions::AnsweredQuestions(const char *answer) {
    auto *poll = new QTimer;
    poll_.reset(poll);
    QObject::connect(poll, &QTimer::timeout, [this, wanted = QString::fromUtf8(answer)] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        Question q{box->windowTitle().toStdString(), box->text().toStdString(), {}, {}};
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *b : box->buttons()) {
            q.buttons.push_back(b->text().toStdString());
            // The match is exact, so the answer must be spelled as text() gives it, including any
            // & mnemonic.
            if (b->text() == wanted) chosen = b;
        }
        if (box->defaultButton()) q.byDefault = box->defaultButton()->text().toStdString();
        asked.push_back(q);
        if (chosen) {
            chosen->click();
        } else {
            ADD_FAILURE() << "the question has no button " << wanted.toStdString();
            box->reject();
        }
    });
    poll->start(10);
}

// Destroying poll_ deletes the timer and its connection, so no later tick can touch the vector of
// answers.
AnsweredQuestions::~AnsweredQuestions() = default;

FakeExchange::FakeExchange(TMainWin &window, std::vector<std::string> *log) : log_(log) {
    window.Routes().SetStartLink([this] {
        log_->push_back("StartLink");
        if (onStartLink) onStartLink();
    });
    window.Routes().SetRegisterRow([this] {
        // The answer is read at each call, so a test can change it between two openings.
        log_->push_back("OpenRegisterRow");
        return kkmDialogOk;
    });
}

void Type(QWidget *widget, const QString &text) {
    for (const QChar ch : text) {
        // The key code is 0 and the letter travels as the event's text, which is what allows
        // Cyrillic.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(widget, &release);
    }
}

void DoubleClickRow(QListView *list, int row) {
    QWidget *window = list->window();
    window->show();
    if (!QTest::qWaitForWindowExposed(window)) ADD_FAILURE() << "the window was not exposed";
    const QRect place = list->visualRect(list->model()->index(row, 0));
    if (place.isEmpty()) ADD_FAILURE() << "row " << row << " has no place on screen";
    // The order a real pointer gives: press, release, press, double click, release.
    const QPoint at = place.center();
    QWidget *viewport = list->viewport();
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mousePress(viewport, Qt::LeftButton, {}, at);
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &dbl);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
}

QWidget *ActiveModal() {
    return QApplication::activeModalWidget();
}

void ScheduleOnModal(std::shared_ptr<bool> alive, std::function<void(QWidget *)> script) {
    // Polls until the dialog's own loop runs, then hands it over once.
    auto *poll = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, ticks, alive, script] {
        // Once WithModal has returned, the references its script captured are dead, so the timer
        // must end without calling it.
        if (!*alive) {
            poll->stop();
            poll->deleteLater();
            return;
        }
        QWidget *modal = ActiveModal();
        // Only ticks without a modal widget count: after 500 of them, about 5 seconds, the script
        // gets null and can report the failure.
        if (modal == nullptr && ++*ticks < 500) return;
        // Stopped before the script runs, because the script may open a nested dialog whose loop
        // would fire this timer again.
        poll->stop();
        poll->deleteLater();
        script(modal);
        // Watchdog: a script that leaves the dialog open must not hang the test.
        if (QWidget *still = ActiveModal()) {
            // The dialog is the timer's context object, so destroying it within the 5 seconds
            // cancels the watchdog.
            QTimer::singleShot(5000, still, [still] {
                ADD_FAILURE() << "the dialog stayed open after the script";
                if (auto *d = qobject_cast<QDialog *>(still)) d->reject();
            });
        }
    });
    poll->start(10);
}

}  // namespace apptest
