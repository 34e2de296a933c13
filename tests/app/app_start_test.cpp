// Program start through the application object: the main window is created, set up from the
// goods file (created when missing), shown with row 0 selected, and the port is started last.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "resources/resources.h"
#include "shell/app.h"
#include "shell/enter_dial.h"
#include "shell/main_window.h"
#include "shell/my_list.h"
#include "shell/restore_dial.h"
#include "store/catalogue.h"
#include "store/goods_file.h"

using namespace apptest;

TEST(AppStart, CreatesTheFileShowsTheListThenSelectsCom2) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/tavrelok";
    programPath = path.c_str();
    // The window keeps its place when it closes: here, not in the user's settings.
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    ASSERT_FALSE(GoodsExists());

    std::vector<std::string> log;
    bool shownAtStartLink = true;
    int rowsAtStartLink = -1;
    TMainWin *created = nullptr;
    std::unique_ptr<FakeExchange> fake;  // outlives the window
    int argc = 1;
    char name[] = "tavrelok";
    char *argv[] = {name, nullptr};
    TApp app(argc, argv, [&](TMainWin &w) {
        created = &w;
        fake = std::make_unique<FakeExchange>(w, &log);
        fake->onStartLink = [&] {
            shownAtStartLink = w.isVisible();
            rowsAtStartLink = w.GoodsList->GetCount();
        };
    });
    bool checked = false;
    QTimer::singleShot(0, &app, [&] {
        checked = true;
        TMainWin *w = app.GetMainWindow();
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w, created);
        EXPECT_TRUE(w->isVisible());
        EXPECT_EQ(w->GoodsList->GetCount(), 2);
        EXPECT_EQ(w->GoodsList->GetSelIndex(), 0);
        w->close();  // closing the main window ends the loop
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(GoodsExists());
    EXPECT_EQ(ReadGoodsBytes(), "");
    EXPECT_EQ(log, (std::vector<std::string>{"StartLink"}));
    EXPECT_FALSE(shownAtStartLink) << "the port starts before the window is first shown";
    EXPECT_EQ(rowsAtStartLink, 2);
    programPath = nullptr;
}

// A second program on a catalogue folder that another one holds: it says so in a message box and
// ends without creating the goods file, without a main window and without a port.
TEST(AppStart, ASecondProgramOnTheFolderSaysSoAndEnds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/tavrelok";
    programPath = path.c_str();
    CatalogueLock first;
    ASSERT_EQ(first.Acquire(dir.path().toStdString()), CatalogueLock::Result::Held);

    std::vector<std::string> log;
    bool windowMade = false;
    int argc = 1;
    char name[] = "tavrelok";
    char *argv[] = {name, nullptr};
    std::unique_ptr<FakeExchange> fake;
    TApp app(argc, argv, [&](TMainWin &w) {
        windowMade = true;
        fake = std::make_unique<FakeExchange>(w, &log);
    });
    // The real message box, answered as the operator would.
    QString shown, caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->text();
            caption = box->windowTitle();
            icon = box->icon();
            box->accept();
        }
    });
    poll.start(10);
    EXPECT_EQ(app.Run(), TApp::CatalogueBusyExit);
    // What is wrong, then what the operator can do about it.
    EXPECT_EQ(shown,
              QString::fromUtf8("Каталог уже открыт другой программой tavrelok.\n"
                                "Закройте ее или запустите эту программу с другим каталогом"));
    // The program's name as the operator reads it, not the executable's.
    EXPECT_EQ(caption, QString::fromUtf8("Таврелок"));
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_FALSE(windowMade);
    EXPECT_EQ(app.GetMainWindow(), nullptr);
    EXPECT_TRUE(log.empty()) << "no port was selected";
    EXPECT_FALSE(GoodsExists()) << "the goods file was not created";

    // Once the first program is gone, the folder is free.
    first.Release();
    CatalogueLock again;
    EXPECT_EQ(again.Acquire(dir.path().toStdString()), CatalogueLock::Result::Held);
    programPath = nullptr;
}

// The buttons Qt labels itself read Russian in the program's windows: the restore's question
// "Да" and "Нет", the restore list's "Отмена". A button the program labels keeps its own text:
// the entry dialog's Latin "Cancel".
TEST(AppStart, QtsOwnButtonsReadRussian) {
    const QString qm = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_ru.qm";
    if (!QFileInfo::exists(qm))
        GTEST_SKIP() << qm.toStdString() << " is missing (Debian's qt6-translations-l10n)";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string path = dir.path().toStdString() + "/tavrelok";
    programPath = path.c_str();
    qputenv("XDG_CONFIG_HOME", dir.path().toUtf8());
    // One kept catalogue, so that the restore list has a row to ask about.
    WriteGoods({Record(1, "Соль", 30, 10, true)});
    ASSERT_TRUE(ReplaceGoodsFile(GoodsFileName(), {Record(2, "Хлеб", 40, 5, true)},
                                 GenerationOrigin{GenerationOrigin::Kind::Import, "a.csv"}));

    std::vector<std::string> log;
    std::unique_ptr<FakeExchange> fake;
    int argc = 1;
    char name[] = "tavrelok";
    char *argv[] = {name, nullptr};
    TApp app(argc, argv, [&](TMainWin &w) { fake = std::make_unique<FakeExchange>(w, &log); });
    QString yes, no, listCancel, entryCancel;
    QTimer::singleShot(0, &app, [&] {
        TMainWin *w = app.GetMainWindow();
        ASSERT_NE(w, nullptr);
        WithModal<TRestoreDial>(
            [&] {
                w->FindCommand(res::CmRestoreCatalogueId)->trigger();
                return 0;
            },
            [&](TRestoreDial &list) {
                listCancel =
                    list.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->text();
                WithModal<QMessageBox>(
                    [&] {
                        list.RestoreButton()->click();
                        return 0;
                    },
                    [&](QMessageBox &question) {
                        yes = question.button(QMessageBox::Yes)->text();
                        no = question.button(QMessageBox::No)->text();
                        question.button(QMessageBox::No)->click();
                    });
                list.reject();
            });
        OpenRowDialog<TEnterDial>(*w, 2, [&](TEnterDial &entry) {
            entryCancel = entry.Button(res::IdCancel)->text();
            entry.Button(res::IdCancel)->click();
        });
        w->close();
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(yes.remove('&').toStdString(), "Да");
    EXPECT_EQ(no.remove('&').toStdString(), "Нет");
    EXPECT_EQ(listCancel.remove('&').toStdString(), "Отмена");
    EXPECT_EQ(entryCancel.toStdString(), "Cancel");
    EXPECT_EQ(ReadGoodsBytes(), GoodsBytes({Record(2, "Хлеб", 40, 5, true)}))
        << "answered \"Нет\", nothing was restored";
    programPath = nullptr;
}
