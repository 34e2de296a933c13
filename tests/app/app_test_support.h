// Shared helpers of the tests of the program's widgets (shell, exchange, end to end): message
// boxes captured through the platform presenter, a stand-in exchange front end, typing and modal
// dialogs; and, from the store's fixtures, the goods file in the test program's own directory.
#pragma once

#include <gtest/gtest.h>

#include <QListView>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/goods_list.h"
#include "shell/main_window.h"
#include "shell/my_list.h"
#include "store/goods_file.h"
#include "store_test_support.h"

namespace apptest {

using namespace storetest;

struct Box {
    std::string caption;
    std::string text;
    uint32_t flags;
};

// Captures kkm_message_box and kkm_message_beep for the life of the object.
class CapturedBoxes {
  public:
    CapturedBoxes();
    ~CapturedBoxes();
    CapturedBoxes(const CapturedBoxes &) = delete;
    CapturedBoxes &operator=(const CapturedBoxes &) = delete;

    std::vector<Box> boxes;
    std::vector<uint32_t> beeps;
    // Beeps and boxes in the order they came: "beep 16", "box Неверный ввод".
    std::vector<std::string> order;
};

// Answers each question box (QMessageBox) that opens while the object lives by clicking its
// button `answer`, and keeps what each one asked. A box without that button is closed and fails
// the test.
class AnsweredQuestions {
  public:
    explicit AnsweredQuestions(const char *answer);
    ~AnsweredQuestions();
    AnsweredQuestions(const AnsweredQuestions &) = delete;
    AnsweredQuestions &operator=(const AnsweredQuestions &) = delete;

    struct Question {
        std::string caption;
        std::string text;
        std::vector<std::string> buttons;
        std::string byDefault;  // the button Enter presses
    };
    std::vector<Question> asked;

  private:
    std::unique_ptr<QObject> poll_;
};

// Stands in for the exchange front end in a window: answers the shell's two calls on the
// window's router and records them ("StartLink", "OpenRegisterRow"). It must outlive the
// window's use of it.
class FakeExchange {
  public:
    FakeExchange(TMainWin &window, std::vector<std::string> *log);
    FakeExchange(const FakeExchange &) = delete;
    FakeExchange &operator=(const FakeExchange &) = delete;

    bool kkmDialogOk = true;  // the register row's answer: the numbers were confirmed
    std::function<void()> onStartLink;

  private:
    std::vector<std::string> *log_;
};

// Types text into a widget key by key, as the keyboard would; also letters QTest has no key for.
void Type(QWidget *widget, const QString &text);

// Double-clicks a row of a list, showing its window first so that the row has a place.
void DoubleClickRow(QListView *list, int row);

// Runs `script` on the modal dialog that `open` brings up, then returns what `open` returned.
// The script must close the dialog; a watchdog closes it after a few seconds and fails the test.
template <class Dialog>
int WithModal(const std::function<int()> &open, const std::function<void(Dialog &)> &script);

// Implementation detail of WithModal: hands the active modal widget to the script once it
// runs; clearing *alive withdraws the script.
QWidget *ActiveModal();
void ScheduleOnModal(std::shared_ptr<bool> alive, std::function<void(QWidget *)> script);

template <class Dialog>
int WithModal(const std::function<int()> &open, const std::function<void(Dialog &)> &script) {
    auto alive = std::make_shared<bool>(true);
    bool ran = false;
    ScheduleOnModal(alive, [&](QWidget *w) {
        ran = true;
        auto *dialog = qobject_cast<Dialog *>(w);
        if (dialog == nullptr) {
            ADD_FAILURE() << "the expected modal dialog did not open";
            if (w) w->close();
            return;
        }
        script(*dialog);
    });
    const int result = open();
    *alive = false;
    EXPECT_TRUE(ran) << "no modal dialog ran";
    return result;
}

// Selects `row` of the goods list and opens it as the user does, running `script` on the modal
// dialog that comes up.
template <class Dialog>
void OpenRowDialog(TMainWin &win, int row, const std::function<void(Dialog &)> &script) {
    win.GoodsList->SetSelIndex(row);
    WithModal<Dialog>(
        [&] {
            win.OpenSelectedRow();
            return 0;
        },
        script);
}

}  // namespace apptest
