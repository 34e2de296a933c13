// The main window: texts, fonts, menu, hints, routes, enablers, LinkNotify, close.
#include "shell/main_window.h"

#include <gtest/gtest.h>
#include <kkmplatform.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "resources/resources.h"
#include "shell/enter_dial.h"
#include "shell/goods_list.h"
#include "shell/message_bar.h"
#include "shell/my_list.h"

using namespace apptest;

namespace {

// Fixture that gives each test a fresh window over an empty catalogue. Window, fake exchange and
// route handlers all report into one log, so a test can compare the whole sequence of events at
// once. The handlers capture this object or the test's locals by reference, so the log has to
// outlive the window.
class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Goods left by an earlier test would add rows, and several tests count on the two fixed
        // rows alone, so the file goes before the window is built.
        RemoveGoods();
        win = std::make_unique<TMainWin>();
    }
    void TearDown() override {
        // The window is destroyed first, while the exchange and the log that its routes may refer
        // to still exist.
        win.reset();
        RemoveGoods();
    }
    // Call this before SetupWindow when a test needs to see StartLink, since that is where the
    // link is started. The returned reference stays good until the next call replaces the exchange
    // or the fixture ends.
    FakeExchange &InstallFake() {
        exchange = std::make_unique<FakeExchange>(*win, &log);
        return *exchange;
    }
    // Routes for the exchange's commands, as the exchange adds them: a greyed item shows no hint.
    void RouteExchangeCommands() {
        // The handler writes the id it was given, not a fixed text, so a route that covers several
        // ids shows which one arrived.
        auto logCommand = [this](int id) { log.push_back("command " + std::to_string(id)); };
        for (int id : {201, 202}) win->Routes().AddCommand(id, logCommand);
        // Both ends of the run belong to it: 18874, 18875, 18876 and 18877 are routed, while 18873
        // and 18878 are not.
        win->Routes().AddCommands(18874, 18877, logCommand);
    }
    // The index counts from zero along the menu bar, so 0 is the link menu and 1 the one KkmMenu
    // returns; at() needs an index that exists.
    QMenu *TopMenu(int i) { return win->menuBar()->actions().at(i)->menu(); }
    QAction *Action(int id) {
        QAction *a = win->FindCommand(id);
        // EXPECT and not ASSERT, because the fatal macros return without a value and so cannot be
        // used in a function that returns one.
        EXPECT_NE(a, nullptr) << "command " << id;
        return a;
    }

    // Members are destroyed in reverse order of declaration, so the log, declared first, goes
    // last, after the exchange that holds a pointer to it.
    std::vector<std::string> log;
    std::unique_ptr<FakeExchange> exchange;
    std::unique_ptr<TMainWin> win;
    CapturedBoxes boxes;
};

TEST_F(MainWindowTest, TitleHeaderAndEmptyState) {
    EXPECT_EQ(win->windowTitle(), QString::fromUtf8("Таврелок v1.0"));
    EXPECT_EQ(win->HeaderBar()->text(),
              QString::fromUtf8(
                  "Номер Наименование товара          Цена  Количество   Сек Гр Штрих-код"));
    EXPECT_EQ(win->MessageBar->text(), QString());
    EXPECT_EQ(win->GoodsList->GetId(), 100);
    EXPECT_EQ(win->centralWidget()->findChild<TMyList *>(), win->GoodsList);
    EXPECT_NE(win->Handle(), 0u);
}

TEST_F(MainWindowTest, ListAndBarsShareOneFixedPitchFont) {
    win->SetupWindow();
    const QFont list = win->GoodsList->font();
    EXPECT_TRUE(QFontInfo(list).fixedPitch()) << QFontInfo(list).family().toStdString();
    EXPECT_EQ(win->HeaderBar()->font(), list);
    EXPECT_EQ(win->MessageBar->font(), list);
    // Both strings below have five characters. Their widths agree only if Cyrillic letters,
    // digits, the blank and thin signs such as the dot and the i advance equally, which a
    // substituted font for one script would upset.
    const QFontMetrics m(list);
    // Cyrillic and Latin letters, digits and blanks all take one column.
    EXPECT_EQ(m.horizontalAdvance(QString::fromUtf8("Штрих")),
              m.horizontalAdvance(QStringLiteral("12 .i")));
}

TEST_F(MainWindowTest, SetupFillsTheListSelectsRowZeroThenStartsTheLink) {
    FakeExchange &fake = InstallFake();
    WriteGoods({Record(3, "Чай", 10, 1, true)});
    // No count or selection seen here can be -1, so these values would show that the callback did
    // not run.
    int rowsAtStart = -1, selectedAtStart = -1;
    // The list is sampled inside the callback because the order matters: after SetupWindow
    // returns, one could no longer tell whether the rows were there before the link started. One
    // record plus the two fixed rows gives 3.
    fake.onStartLink = [&] {
        rowsAtStart = win->GoodsList->GetCount();
        selectedAtStart = win->GoodsList->GetSelIndex();
    };
    win->SetupWindow();
    EXPECT_EQ(log, (std::vector<std::string>{"StartLink"}));
    EXPECT_EQ(rowsAtStart, 3);
    EXPECT_EQ(selectedAtStart, 0);
}

// Which pixel columns of a strip of a widget hold ink (dark pixels).
std::vector<bool> InkColumns(const QImage &image, const QRect &strip) {
    // Entry i stands for column strip.left() + i, and QRect's right edge is inclusive, so a strip
    // of width w gives w entries. A column's scan stops at its first dark pixel. The threshold
    // assumes dark text on a light ground.
    std::vector<bool> ink;
    for (int x = strip.left(); x <= strip.right(); ++x) {
        bool dark = false;
        for (int y = strip.top(); y <= strip.bottom() && !dark; ++y)
            dark = image.pixelColor(x, y).lightness() < 110;
        ink.push_back(dark);
    }
    return ink;
}

TEST_F(MainWindowTest, RowTextStartsExactlyUnderTheHeaderText) {
    WriteGoods({Record(700, "Молоко", 8900, 24, true, 16, 99, "4600000000001")});
    win->SetupWindow();
    win->show();
    // Positions and sizes are final only once the window is on screen; measuring earlier could
    // give coordinates from before the layout.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    // The same text in the header bar and in a row must cover the same pixel columns.
    const QString row = win->GoodsList->GetString(2);
    // Putting the row's own text into the header turns the question of alignment into a plain
    // comparison: equal text in an equal font at an equal offset must leave ink in the same
    // columns.
    win->HeaderBar()->SetText(row);
    QApplication::processEvents();
    const QImage image = win->grab().toImage();
    const QRect rowRect = win->GoodsList->visualRect(win->GoodsList->model()->index(2, 0));
    const QPoint rowAt = win->GoodsList->viewport()->mapTo(win.get(), rowRect.topLeft());
    const QPoint headerAt = win->HeaderBar()->mapTo(win.get(), QPoint(0, 0));
    // Two pixels are left off at each side, so frames and edges do not count as ink. With a header
    // 620 wide and a viewport 600 wide, 596 columns are compared, beginning 2 pixels to the right
    // of the later left edge.
    const int width = std::min(win->HeaderBar()->width(), win->GoodsList->viewport()->width()) - 4;
    const int from = std::max(rowAt.x(), headerAt.x()) + 2;
    // Both strips begin at the same x of the window and have the same width, so equal indexes in
    // the two vectors mean the same screen column. Only the vertical trim differs between row and
    // header.
    const std::vector<bool> rowInk =
        InkColumns(image, QRect(from, rowAt.y() + 1, width, rowRect.height() - 2));
    const std::vector<bool> headerInk =
        InkColumns(image, QRect(from, headerAt.y() + 3, width, win->HeaderBar()->height() - 6));
    // Two blank strips would compare equal and prove nothing, so the row has to show some ink
    // first.
    ASSERT_NE(std::count(rowInk.begin(), rowInk.end(), true), 0);
    EXPECT_EQ(rowInk, headerInk);
}

// A window narrower than the rows: scrolled sideways, the header's text moves with the rows, and
// the bottom bar stays.
TEST_F(MainWindowTest, TheHeaderFollowsTheRowsScrolledSideways) {
    WriteGoods({Record(700, "Молоко", 8900, 24, true, 16, 99, "4600000000001")});
    win->SetupWindow();
    win->resize(260, 300);
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    TMyList &list = *win->GoodsList;
    QScrollBar *across = list.horizontalScrollBar();
    // This also makes the scroll position 37 used below a real one, short of the far end.
    ASSERT_GT(across->maximum(), 100) << "the rows are wider than the window";
    const QString row = list.GetString(2);
    win->HeaderBar()->SetText(row);
    win->MessageBar->SetText(row);
    const QPoint viewAt = list.viewport()->mapTo(win.get(), QPoint(0, 0));
    const QRect rowRect = list.visualRect(list.model()->index(2, 0));
    const int rowY = viewAt.y() + rowRect.top();
    // With a bar given, the strip comes from the bar's own place and height, and top and height
    // are ignored; with a null bar they are used as passed. The horizontal extent is the list's
    // viewport in every case, so all the results can be compared with each other.
    const auto ink = [&](const QImage &image, const QWidget *bar, int top, int height) {
        const int y = bar ? bar->mapTo(win.get(), QPoint(0, 0)).y() + 3 : top;
        const int h = bar ? bar->height() - 6 : height;
        return InkColumns(image, QRect(viewAt.x() + 2, y, list.viewport()->width() - 4, h));
    };
    const QImage still = win->grab().toImage();
    // The bottom bar is recorded before any scrolling and serves as the reference for each
    // position in the loop.
    const std::vector<bool> bottomStill = ink(still, win->MessageBar, 0, 0);
    // The far end, a position between the ends that is no round number, and back to the left edge,
    // so that the way back is tested as well.
    for (const int scroll : {across->maximum(), 37, 0}) {
        SCOPED_TRACE(scroll);
        across->setValue(scroll);
        // The repaint that follows the scroll is handled here, before the picture is taken.
        QApplication::processEvents();
        const QImage image = win->grab().toImage();
        const std::vector<bool> rowInk = ink(image, nullptr, rowY + 1, rowRect.height() - 2);
        ASSERT_NE(std::count(rowInk.begin(), rowInk.end(), true), 0);
        EXPECT_EQ(ink(image, win->HeaderBar(), 0, 0), rowInk);
        EXPECT_EQ(ink(image, win->MessageBar, 0, 0), bottomStill) << "the bottom bar moved";
    }
}

// One menu entry in flattened form. Separators and entries that open a submenu carry the id 0, as
// they are no commands.
struct MenuLine {
    int level;
    std::string text;  // "-" for a separator
    int id;
};

// Goes depth first and writes a submenu's own line before its children, so order and level
// together describe the tree: COM1 has level 2 because it sits in a submenu (level 1) of a top
// menu (level 0). Separators are tested first, since they have neither a text nor a submenu to
// record.
void Walk(QMenu *menu, int level, std::vector<MenuLine> &out) {
    for (QAction *a : menu->actions()) {
        if (a->isSeparator())
            out.push_back({level, "-", 0});
        else if (a->menu()) {
            out.push_back({level, a->text().toStdString(), 0});
            Walk(a->menu(), level + 1, out);
        } else
            out.push_back({level, a->text().toStdString(), a->data().toInt()});
    }
}

TEST_F(MainWindowTest, MenuTextsAndCommandIds) {
    std::vector<MenuLine> lines;
    for (QAction *top : win->menuBar()->actions()) {
        lines.push_back({0, top->text().toStdString(), 0});
        Walk(top->menu(), 1, lines);
    }
    const std::vector<MenuLine> expected = {
        {0, "&1 Связь с ККМ", 0},
        {1, "&1 Установка COM-порта", 0},
        {2, "COM1", 18874},
        {2, "COM2", 18875},
        {2, "COM3", 18876},
        {2, "COM4", 18877},
        {1, "-", 0},
        {1, "&2 Посылка базы в ККМ", 202},
        {1, "&3 Прием базы с ККМ", 201},
        {1, "&4 Посылка изменений в ККМ", 203},
        {1, "&5 Посылка базы во все ККМ", 204},
        {1, "&6 Посылка изменений во все ККМ", 205},
        {1, "&7 Сверка с ККМ", 206},
        {0, "&2 Управление ККМ", 0},
        {1, "", 51682},
        {0, "&3 Каталог", 0},
        {1, "&1 Восстановить каталог…", 301},
        {1, "&2 Отчеты ККМ", 302},
        {1, "&3 Состояние ККМ", 303},
    };
    // Fatal on purpose: the loop below indexes both vectors by the size of one.
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].level, expected[i].level) << i;
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
        EXPECT_EQ(lines[i].id, expected[i].id) << i;
    }
    EXPECT_EQ(win->KkmMenu(), TopMenu(1));
}

struct HintCase {
    int id;
    const char *hint;
};

// Sets or unsets an environment variable for the life of the object.
class ScopedEnv {
  public:
    // The old value is copied into a string before the change, because the pointer from getenv may
    // no longer be valid after setenv. A null value means that the variable is to be absent for
    // the time being.
    ScopedEnv(const char *name, const char *value) : name_(name) {
        if (const char *old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // An empty optional means the variable did not exist, which differs from existing with an
    // empty text, so it is unset again and not set to "".
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

TEST_F(MainWindowTest, HintOfTheHighlightedItemThenTheBarsOwnText) {
    // COM1 as the system names it, COM3 by the environment, COM4 by the ports file.
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    ASSERT_TRUE(QDir(config.path()).mkpath(QStringLiteral("tavrelok")));
    const std::string ports = config.path().toStdString() + "/tavrelok/ports";
    {
        // The inner block closes the stream, so the line is on disk before a hint reads the file.
        std::ofstream out(ports);
        out << "COM4=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n";
    }
    // Set before any hint is asked for, so that the ports file is looked up in the temporary
    // folder and not in the user's own configuration.
    const ScopedEnv home("XDG_CONFIG_HOME", config.path().toUtf8().constData());
    // Ports whose variable should play no part are unset explicitly; otherwise a value in the
    // tester's environment would win and change the expected device names.
    const ScopedEnv com1("KKM_COM1", nullptr), com2("KKM_COM2", nullptr),
        com3("KKM_COM3", "/dev/ttyUSB0"), com4("KKM_COM4", nullptr);

    RouteExchangeCommands();
    // This is the bar's own text, which the hints cover for a while and which must be back at the
    // end.
    win->MessageBar->SetText(QStringLiteral("KKM: 7 "));
    win->show();
    QMenu *link = TopMenu(0);
    QMenu *portMenu = link->actions().at(0)->menu();
    link->popup(QPoint(10, 10));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(link));
    EXPECT_EQ(win->MessageBar->text(), QString()) << "the popup itself has no hint";
    const HintCase cases[] = {
        {18874, "Подключение COM1 (/dev/ttyS0)"},
        {18876, "Подключение COM3 (/dev/ttyUSB0)"},
        {18877, "Подключение COM4 (/dev/serial/by-id/usb-FTDI_FT232R-if00-port0)"},
        {202, "База товаров посылается в данную ККМ"},
        {201, ""},
        {18875, "Подключение COM2 (/dev/ttyS1)"}};
    for (const HintCase &c : cases) {
        QAction *a = Action(c.id);
        // The port ids are the high ones, from 18874 up, and live in the submenu; 201 and 202
        // stand directly in the link menu.
        QMenu *menu = c.id >= 18874 ? portMenu : link;
        if (menu == portMenu) {
            // The parent entry is highlighted before its submenu opens, as when a user moves
            // there. The cases alternate between the two menus, so a hint left over from the other
            // menu would be noticed.
            link->setActiveAction(link->actions().at(0));
            portMenu->popup(QPoint(40, 40));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(portMenu));
        }
        menu->setActiveAction(a);
        EXPECT_EQ(win->MessageBar->text().toStdString(), c.hint) << c.id;
    }
    // The file is read when the hint shows: an edit counts without a restart.
    {
        std::ofstream out(ports);
        out << "COM4=/dev/ttyACM0\n";
    }
    portMenu->setActiveAction(Action(18874));
    portMenu->setActiveAction(Action(18877));
    EXPECT_EQ(win->MessageBar->text().toStdString(), "Подключение COM4 (/dev/ttyACM0)");
    portMenu->hide();
    EXPECT_TRUE(win->MessageBar->ShowsHint()) << "closing the submenu alone ends no tracking";
    // Closing the outermost menu is what ends the hints and brings the bar's own text back.
    link->hide();
    EXPECT_FALSE(win->MessageBar->ShowsHint());
    EXPECT_EQ(win->MessageBar->text(), QStringLiteral("KKM: 7 "));
}

// Routes a room adds reach the real menu items: one id, a run of ids, and nothing for an id
// that no route names. The shell's own commands are taken: a room cannot add them again.
TEST_F(MainWindowTest, CommandsAreRoutedByTheirIds) {
    RouteExchangeCommands();
    // The loop further down expects exactly one log entry for 202, so it also shows that the
    // refused handler neither replaced the first one nor was added to it.
    EXPECT_THROW(win->Routes().AddCommand(202, [this](int) { log.push_back("second 202"); }),
                 RouteTaken);
    for (int id : {res::CmRestoreCatalogueId, res::CmReportsId})
        EXPECT_THROW(win->Routes().AddCommand(id, [](int) {}), RouteTaken) << id;
    EXPECT_THROW(win->Routes().AddEnabler(res::CmRestoreCatalogueId, [](TCommandEnabler &) {}),
                 RouteTaken);
    for (int id : {201, 202, 18874, 18875, 18876, 18877}) {
        log.clear();
        Action(id)->trigger();  // the real menu item
        EXPECT_EQ(log, (std::vector<std::string>{"command " + std::to_string(id)})) << "once";
    }
    log.clear();
    Action(51682)->trigger();
    win->EvCommand(9999);
    // The ids just outside the run 18874 to 18877 check that neither end reaches one too far.
    win->EvCommand(18873);
    win->EvCommand(18878);
    EXPECT_TRUE(log.empty()) << "no handler: nothing happens";
}

// A command routed without an enabler is enabled and unchecked; one with neither is greyed.
TEST_F(MainWindowTest, RegisterItemsOpenTheirWindowAndStayEnabled) {
    win->Routes().AddCommands(res::KkmMenuBase, res::KkmMenuLast,
                              [this](int id) { log.push_back("register " + std::to_string(id)); });
    QMenu *kkm = win->KkmMenu();
    // The menu is rebuilt with two registers and the placeholder, in that order, which the at(0),
    // at(1) and at(2) below rely on.
    kkm->clear();
    win->AddMenuCommand(kkm, QStringLiteral("123"), 10000);
    win->AddMenuCommand(kkm, QStringLiteral("456"), 10099);
    win->AddMenuCommand(kkm, QString(), res::KkmMenuPlaceholderId);
    // Everything starts greyed, so an item found enabled afterwards must have been enabled by the
    // opening of the menu.
    for (QAction *a : kkm->actions()) a->setEnabled(false);
    kkm->popup(QPoint(0, 0));  // runs the enabler queries
    ASSERT_TRUE(QTest::qWaitForWindowExposed(kkm));
    EXPECT_TRUE(kkm->actions().at(0)->isEnabled());
    EXPECT_TRUE(kkm->actions().at(1)->isEnabled());
    EXPECT_FALSE(kkm->actions().at(1)->isChecked());
    EXPECT_FALSE(kkm->actions().at(2)->isEnabled()) << "the placeholder is routed nowhere";
    // Triggered in the opposite order to the menu's, so the log shows that each item passes on its
    // own id and not its position.
    kkm->actions().at(1)->trigger();
    kkm->actions().at(0)->trigger();
    kkm->hide();
    EXPECT_EQ(log, (std::vector<std::string>{"register 10099", "register 10000"}));
}

TEST_F(MainWindowTest, EnablersSetStateWhenTheMenuOpens) {
    // One enabler serves the whole run and tells the items apart by GetId: 18876 comes out greyed,
    // 18875 checked, and the other two enabled and unchecked.
    win->Routes().AddEnablers(18874, 18877, [](TCommandEnabler &ce) {
        ce.Enable(ce.GetId() != 18876);
        ce.SetCheck(ce.GetId() == 18875);
    });
    win->Routes().AddEnabler(202, [](TCommandEnabler &ce) { ce.SetCheck(true); });
    win->Routes().AddEnabler(201, [](TCommandEnabler &ce) { ce.Enable(false); });
    QMenu *link = TopMenu(0);
    QMenu *ports = link->actions().at(0)->menu();
    link->popup(QPoint(0, 0));
    // The submenu is opened as well, since states are set when a menu opens and the port items
    // belong to this one.
    ports->popup(QPoint(30, 30));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ports));
    EXPECT_TRUE(Action(18874)->isEnabled());
    EXPECT_FALSE(Action(18874)->isChecked());
    EXPECT_TRUE(Action(18875)->isChecked());
    EXPECT_FALSE(Action(18876)->isEnabled());
    EXPECT_TRUE(Action(18877)->isEnabled());
    EXPECT_TRUE(Action(202)->isChecked());
    EXPECT_FALSE(Action(201)->isEnabled());
    ports->hide();
    link->hide();

    // The placeholder has neither handler nor enabler: it is greyed.
    win->KkmMenu()->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win->KkmMenu()));
    EXPECT_FALSE(Action(51682)->isEnabled());
    win->KkmMenu()->hide();
}

TEST_F(MainWindowTest, LinkNotifyReachesItsRouteAndTheAnswerGoesBack) {
    // The route captures this by reference, so the test can change the reply between messages
    // without adding a second route.
    int32_t answer = 1;
    win->Routes().SetLinkNotify([&](uint32_t code, intptr_t param) {
        log.push_back("notify " + std::to_string(code) + " " + std::to_string(param));
        return answer;
    });
    // Neither 0 nor 1, so a result that was left unwritten would be noticed.
    int32_t result = -7;
    int block = 0;
    // A real address is sent to check that a value of pointer size arrives whole.
    const auto param = reinterpret_cast<intptr_t>(&block);
    ASSERT_EQ(kkm_send_message(win->Handle(), LinkNotify, 2, param, &result), 1);
    EXPECT_EQ(result, 1);
    answer = 0;
    // Both 16-bit halves are filled, 5 above and 1 below, so losing the upper half would log 1
    // instead of 327681.
    ASSERT_EQ(kkm_send_message(win->Handle(), LinkNotify, 100, 0x00050001, &result), 1);
    EXPECT_EQ(result, 0);
    // Back to 1, so the 0 expected next cannot have come from the route.
    answer = 1;
    ASSERT_EQ(kkm_send_message(win->Handle(), LinkNotify + 1, 1, 0, &result), 1);
    EXPECT_EQ(result, 0) << "other messages go to the standard handling";
    EXPECT_EQ(log, (std::vector<std::string>{"notify 2 " + std::to_string(param),
                                             "notify 100 " + std::to_string(0x00050001)}));
}

TEST_F(MainWindowTest, WithoutAnExchangeTheHooksDoNothing) {
    // Only the shell's own routes: no command of the exchange, no LinkNotify.
    int32_t result = -7;
    // The message is still delivered, hence the return value 1; with no route set the answer is 0.
    ASSERT_EQ(kkm_send_message(win->Handle(), LinkNotify, 1, 0, &result), 1);
    EXPECT_EQ(result, 0);
    win->SetupWindow();
    Action(202)->trigger();
    Action(18874)->trigger();
    // With no goods file, the two fixed rows are all there is.
    EXPECT_EQ(win->GoodsList->GetCount(), 2);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MainWindowTest, CloseEnablesAndFocusesTheListThenCloses) {
    win->SetupWindow();
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    // Disabled first, so that finding it enabled after close() shows that closing did it.
    win->GoodsList->setEnabled(false);
    EXPECT_TRUE(win->close());
    EXPECT_TRUE(win->GoodsList->isEnabled());
    // focusWidget is asked of the window because the window is hidden by now: it still names the
    // child that would get the focus, whereas hasFocus would be false.
    EXPECT_EQ(win->focusWidget(), win->GoodsList);
    EXPECT_FALSE(win->isVisible());
}

TEST_F(MainWindowTest, DisabledListOpensNoRow) {
    InstallFake();
    win->SetupWindow();
    // Drops the StartLink entry, so that what follows concerns the double clicks alone.
    log.clear();
    win->GoodsList->setEnabled(false);
    DoubleClickRow(win->GoodsList, 1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ActiveModal(), nullptr);
    win->GoodsList->setEnabled(true);
    // The counter-check: the same kind of click on an enabled list is acted on, so the silence
    // above came from the disabled state and not from a click that missed.
    DoubleClickRow(win->GoodsList, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"OpenRegisterRow"}));
}

}  // namespace

namespace {

// The window opens with room for about 30 rows of the list, and never beyond the screen.
TEST_F(MainWindowTest, OpensWithRoomForThirtyRows) {
    // With 60 records the list has more rows than the window should show, so the height measured
    // is the window's choice and not a lack of rows.
    std::vector<GoodsRecord> records;
    for (int16_t code = 1; code <= 60; ++code) records.push_back(Record(code, "Товар", 1, 1, true));
    WriteGoods(records);
    win->SetupWindow();
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    TMyList &list = *win->GoodsList;
    const int row = list.sizeHintForRow(0);
    ASSERT_GT(row, 0);
    // Integer division counts whole rows: a viewport 610 high with rows of 20 gives 30, and the 10
    // pixels left over are not counted.
    const int rows = list.viewport()->height() / row;
    const QRect screen = win->screen()->availableGeometry();
    // On a low screen the window cannot reach thirty rows. The limit to the screen is checked
    // instead, and the rest of the test is skipped.
    if (win->frameGeometry().height() >= screen.height()) {
        EXPECT_LE(win->frameGeometry().height(), screen.height()) << "kept within the screen";
        GTEST_SKIP() << "a screen of " << screen.height() << " pixels holds only " << rows
                     << " rows";
    }
    EXPECT_GE(rows, 30);
    EXPECT_LE(rows, 32);
    // The whole row is seen across, as before.
    EXPECT_LE(QFontMetrics(list.font()).horizontalAdvance(list.GetString(2)),
              list.viewport()->width());
}

}  // namespace

namespace {

// Points the goods file into another folder for the life of the object.
class ProgramIn {
  public:
    // The folder must end with a slash, because the name is simply appended: "/tmp/x/" gives
    // "/tmp/x/tavrelok", and the goods file is then /tmp/x/tavrelok.dat. programPath points into
    // path_, so the redirection is good just as long as this object lives.
    explicit ProgramIn(const std::string &folder)
        : path_(folder + "tavrelok"), saved_(programPath) {
        programPath = path_.c_str();
    }
    // Puts back the earlier pointer, not a copy of its text. Nested objects must therefore end in
    // reverse order, which block scope ensures.
    ~ProgramIn() { programPath = saved_; }

  private:
    std::string path_;
    const char *saved_;
};

// A folder no one may make a file in, root included.
constexpr const char *kUnwritableFolder = "/proc/self";

TEST_F(MainWindowTest, AnUnwritableCatalogueFolderIsSaidOnceAtStartUp) {
    FakeExchange &fake = InstallFake();
    // Counted at the moment the link starts; the later failure of the dialog adds a second box, so
    // the total at the end would not show the order.
    size_t boxesAtLink = 0;
    fake.onStartLink = [&] { boxesAtLink = boxes.boxes.size(); };
    {
        const ProgramIn program(std::string(kUnwritableFolder) + "/");
        win->SetupWindow();
        EXPECT_EQ(win->GoodsList->GetCount(), 2) << "the program goes on with the fixed rows";
        // A later edit fails the way every file failure does: the dialog stays and says so.
        TEnterDial dialog(win.get(), true);
        // All five fields get a plain value, so that CanClose gets past checking the input and
        // fails at the writing.
        dialog.Edit(res::CodeEditId)->setText(QStringLiteral("1"));
        dialog.Edit(res::PriceEditId)->setText(QStringLiteral("1"));
        dialog.Edit(res::QuantityEditId)->setText(QStringLiteral("1"));
        dialog.Edit(res::SectionEditId)->setText(QStringLiteral("1"));
        dialog.Edit(res::GroupEditId)->setText(QStringLiteral("1"));
        EXPECT_FALSE(dialog.CanClose());
    }
    // Beeps and boxes share one sequence, which checks that each beep comes before its box. The
    // path is made canonical because /proc/self is a link to the directory of the running process,
    // and the message names the real one.
    EXPECT_EQ(boxes.order, (std::vector<std::string>{
                               "beep 16",
                               std::string("box Нельзя записывать в файл товаров в папке ") +
                                   std::filesystem::canonical(kUnwritableFolder).string() +
                                   ".\nИзменения товаров не будут сохранены",
                               "beep 16", "box Не удалось записать файл товаров"}));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].flags, KKM_MB_OK | KKM_MB_ICONSTOP);
    EXPECT_EQ(boxesAtLink, 1u) << "said before the port is started";
    EXPECT_EQ(log, (std::vector<std::string>{"StartLink"}));
}

TEST_F(MainWindowTest, AWritableCatalogueFolderIsNotMentionedAndKeepsNoProbe) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Declared after the temporary folder and so destroyed before it: programPath is put back
    // before the folder is removed.
    const ProgramIn program(folder.path().toStdString() + "/");
    win->SetupWindow();
    EXPECT_TRUE(boxes.order.empty());
    // Only the goods file is left behind.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("tavrelok.dat")});
}

// What cannot be written is said once at start-up, exactly, with the folder's whole path; the
// catalogue is shown all the same. Root passes permission bits: a read-only or a full disk then.
TEST_F(MainWindowTest, WhatCannotBeWrittenIsSaidAtStartUp) {
    // Root can write in spite of the permission bits, so chmod would not produce the failures
    // wanted here. A small disk of its own takes the place of the temporary folder in that case.
    const bool root = geteuid() == 0;
    // A goods file that cannot be updated: nothing can be saved.
    {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        std::unique_ptr<SmallDisk> disk;
        std::string folder = dir.path().toStdString();
        if (root) {
            disk = std::make_unique<SmallDisk>(1 << 20);
            // The skip leaves the whole test, so the second half does not run either.
            if (!disk->Ok()) GTEST_SKIP() << "running as root, and " << disk->Reason();
            folder = disk->Folder();
        }
        const ProgramIn program(folder + "/");
        WriteGoods({Record(1, "Хлеб", 1, 1, true)});
        // The file has to be written first and locked afterwards. Without root, making the file
        // itself read-only is enough, and the folder stays writable, so the temporary directory
        // can still be removed.
        ASSERT_TRUE(root ? disk->MakeReadOnly() : chmod(GoodsFileName().c_str(), 0444) == 0);
        win->SetupWindow();
        EXPECT_EQ(win->GoodsList->GetCount(), 3) << "the catalogue is still shown";
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Нельзя записывать в файл товаров в папке " + folder +
                                           ".\nИзменения товаров не будут сохранены");
        // The same window is set up a second time below, and its box is counted from zero again.
        boxes.boxes.clear();
    }
    // A goods file that can be updated, in a folder where nothing can be created.
    {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        std::unique_ptr<SmallDisk> disk;
        std::string folder = dir.path().toStdString();
        if (root) {
            // Room for the folder and the goods file, and no third file.
            disk = std::make_unique<SmallDisk>(1 << 20, 2);
            if (!disk->Ok()) GTEST_SKIP() << "running as root, and " << disk->Reason();
            folder = disk->Folder();
        }
        const ProgramIn program(folder + "/");
        WriteGoods({Record(1, "Хлеб", 1, 1, true)});
        if (!root) {
            // Taking write permission from the folder forbids new entries in it, while the goods
            // file, which already exists, can still be updated under its own permissions.
            ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        }
        win->SetupWindow();
        // Done before the fatal check, so that the folder can be emptied and removed even if the
        // test stops there.
        chmod(folder.c_str(), 0755);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text,
                  "В папке " + folder +
                      " нельзя создавать файлы.\nИзменения товаров сохраняются, но прием базы, "
                      "импорт и восстановление каталога невозможны");
    }
}

}  // namespace
