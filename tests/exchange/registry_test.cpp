// The register numbers dialog, the register menu with its windows, and what the link is told.
#include <grp.h>
#include <gtest/gtest.h>
#include <kkmplatform.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include "exchange/enter_kkm.h"
#include "exchange/kkm_dialog.h"
#include "exchange/register_list.h"
#include "exchange_fixture.h"
#include "kkmlink.h"
#include "resources/resources.h"
#include "shell/enter_dial.h"

using namespace apptest;
using namespace exchangetest;

namespace {

class RegistryTest : public ExchangeFixture {
  protected:
    void SetUp() override {
        ExchangeFixture::SetUp();
        win->SetupWindow();
        log.clear();
    }
    // Opens the numbers dialog from row 0 of the list, as the user does, and closes it with OK
    // or Cancel after putting `text` into the edit (when given).
    void RunDialog(const QString *text, int button) {
        OpenRowDialog<TEnterKKM>(*win, 0, [&](TEnterKKM &dialog) {
            if (text) dialog.NumberEdit()->setPlainText(*text);
            QTest::mouseClick(dialog.Button(button), Qt::LeftButton);
        });
    }
    void Confirm(const QString &text) { RunDialog(&text, res::IdOk); }
    std::vector<MachineNumber> Numbers() const { return exchange->Registers().Numbers(); }
    TKKMDialog *Window(int index) const { return exchange->Registers().Window(index); }
    // The register menu as "id text" lines.
    std::vector<std::string> MenuItems() const {
        std::vector<std::string> items;
        for (QAction *a : win->KkmMenu()->actions())
            items.push_back(std::to_string(a->data().toInt()) + " " + a->text().toStdString());
        return items;
    }
    void Choose(int index) { win->FindCommand(res::KkmMenuBase + index)->trigger(); }
};

// The list ends at its first 0 and holds at most 99 numbers; the entries past its end read 0,
// whatever was there before.
TEST(RegisterListTest, EndsAtItsFirstZeroAndKeepsRoomForTheEnd) {
    std::vector<MachineNumber> many;
    for (uint32_t n = 1; n <= 120; ++n) many.push_back(n);
    struct Case {
        const char *what;
        std::vector<MachineNumber> given, numbers, named;
    };
    const Case cases[] = {
        {"empty", {}, {}, {}},
        {"repeats and the free marker",
         {7, 0xFFFFFFFFu, 8, 7},
         {7, 0xFFFFFFFFu, 8, 7},
         {7, 0xFFFFFFFFu, 8}},
        {"a 0 ends it", {5, 0, 6}, {5}, {5}},
        {"too many", many, {many.begin(), many.begin() + 99}, {many.begin(), many.begin() + 99}},
    };
    RegisterList list;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        list.Assign({1, 2, 3, 4, 5, 6});  // a longer list before
        list.Assign(c.given);
        EXPECT_EQ(list.Numbers(), c.numbers);
        EXPECT_EQ(list.Named(), c.named);
        EXPECT_EQ(list.Number(static_cast<int>(c.numbers.size())), 0u);
        EXPECT_EQ(list.Number(MaxMachineNumbers - 1), 0u);
    }
    EXPECT_EQ(list.Number(-1), 0u);
    EXPECT_EQ(list.Number(MaxMachineNumbers), 0u);
    EXPECT_EQ(list.Window(MaxMachineNumbers), nullptr);
    list.SetWindow(MaxMachineNumbers, nullptr);  // out of range: nothing happens
    list.CloseWindow(-1);
}

TEST(MachineNumberText, LeadingNumberIn32Bits) {
    struct Case {
        const char *line;
        uint32_t value;
    };
    const Case cases[] = {
        {"123", 123},
        {"   456", 456},
        {"\t7", 7},
        {"+12abc", 12},
        {"12 34", 12},
        {"", 0},
        {"abc", 0},
        {"0", 0},
        {"-1", 0xFFFFFFFFu},
        {"-5", 4294967291u},
        {"4294967295", 0xFFFFFFFFu},
        {"4294967296", 0},
        {"4294967297", 1},
        {"- 5", 0},
        {"1001\r", 1001},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ParseMachineNumber(QString::fromUtf8(c.line)), c.value) << c.line;
}

TEST_F(RegistryTest, FiveLinesGiveTheTwoNumbersInOrder) {
    OpenRowDialog<TEnterKKM>(*win, 0, [&](TEnterKKM &dialog) {
        // Typed: Enter makes a new line inside the edit instead of pressing OK.
        QPlainTextEdit *edit = dialog.NumberEdit();
        edit->setFocus();
        for (const char *line : {"123", "", "abc", "0", "   456"}) {
            Type(edit, QString::fromUtf8(line));
            if (std::string(line) != "   456") QTest::keyClick(edit, Qt::Key_Return);
        }
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(edit->document()->blockCount(), 5);
        QTest::mouseClick(dialog.Button(res::IdOk), Qt::LeftButton);
    });
    EXPECT_EQ(Numbers(), (std::vector<MachineNumber>{123, 456}));
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"10000 123", "10001 456"}));
    EXPECT_EQ(log, (std::vector<std::string>{"Delete 4294967295", "Add 123", "Add 456"}));
    EXPECT_EQ(BarText(), QString::fromUtf8("KKM: 123 456 "));
    EXPECT_EQ(win->GoodsList->GetSelIndex(), 0);
}

TEST_F(RegistryTest, MinusSignAndDuplicates) {
    Confirm(QStringLiteral("-5\n77\n77\n"));
    EXPECT_EQ(Numbers(), (std::vector<MachineNumber>{4294967291u, 77, 77}));
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"10000 4294967291", "10001 77", "10002 77"}));
    // Each is handed to the link, which keeps a number once.
    EXPECT_EQ(
        log, (std::vector<std::string>{"Delete 4294967295", "Add 4294967291", "Add 77", "Add 77"}));
    EXPECT_EQ(BarText(), QString::fromUtf8("KKM: 4294967291 77 77 "));
}

TEST_F(RegistryTest, AnEmptyEditLeavesNoRegisters) {
    Confirm(QStringLiteral("5\n6"));
    log.clear();
    Confirm(QString());
    EXPECT_TRUE(Numbers().empty());
    // Only the greyed placeholder: an empty popup would never open again.
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"51682 "}));
    EXPECT_FALSE(Enabler(res::KkmMenuPlaceholderId).Enabled());
    EXPECT_EQ(log, (std::vector<std::string>{"Delete 4294967295"}));
    EXPECT_EQ(BarText(), QString());
}

TEST_F(RegistryTest, OnlyTheFirst99LinesAreRead) {
    QString text;
    for (int i = 1; i <= 120; ++i) text += QString::number(i) + QLatin1Char('\n');
    Confirm(text);
    const std::vector<MachineNumber> numbers = Numbers();
    ASSERT_EQ(numbers.size(), 99u);
    EXPECT_EQ(numbers.back(), 99u);
    EXPECT_EQ(exchange->Registers().Number(99), 0u);
    EXPECT_EQ(MenuItems().size(), 99u);
    EXPECT_EQ(MenuItems().back(), "10098 99");
}

TEST_F(RegistryTest, ALineOf100CharactersEndsTheReading) {
    Confirm(QStringLiteral("1\n") + QString(99, QLatin1Char('7')) + QStringLiteral("\n2\n") +
            QString(100, QLatin1Char('8')) + QStringLiteral("\n3"));
    // 99 sevens still count (as a wrapped 32-bit value); the 100 eights stop the loop.
    const std::vector<MachineNumber> numbers = Numbers();
    ASSERT_EQ(numbers.size(), 3u);
    EXPECT_EQ(numbers[0], 1u);
    EXPECT_EQ(numbers[1], ParseMachineNumber(QString(99, QLatin1Char('7'))));
    EXPECT_EQ(numbers[2], 2u);
}

TEST_F(RegistryTest, ReopeningShowsOneNumberALine) {
    Confirm(QStringLiteral("  1001\n\n2002"));
    OpenRowDialog<TEnterKKM>(*win, 0, [&](TEnterKKM &dialog) {
        EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Подключение ККМ"));
        EXPECT_EQ(dialog.NumberEdit()->toPlainText(), QStringLiteral("1001\n2002\n"));
        // Tabbing into the edit selects nothing.
        dialog.NumberEdit()->selectAll();
        dialog.Button(res::IdOk)->setFocus();
        dialog.NumberEdit()->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_FALSE(dialog.NumberEdit()->textCursor().hasSelection());
        QTest::mouseClick(dialog.Button(res::IdCancel), Qt::LeftButton);
    });
}

TEST_F(RegistryTest, RegisterItemsOpenWindowsAndConfirmingClosesThoseOfTheLinesRead) {
    Confirm(QStringLiteral("11\n22\n33\n44"));
    Choose(0);
    QPointer<TKKMDialog> firstOfEntry0 = Window(0);
    ASSERT_TRUE(firstOfEntry0);
    EXPECT_EQ(firstOfEntry0->windowTitle(), QStringLiteral("KKM: 11"));
    EXPECT_TRUE(firstOfEntry0->isVisible());
    EXPECT_FALSE(firstOfEntry0->isModal());
    // The same item again, also after its window was closed: that window comes back, no second.
    Choose(0);
    EXPECT_EQ(Window(0), firstOfEntry0.data());
    QTest::mouseClick(firstOfEntry0->Button(res::IdCancel), Qt::LeftButton);
    ASSERT_FALSE(firstOfEntry0->isVisible());
    Choose(0);
    EXPECT_EQ(Window(0), firstOfEntry0.data());
    EXPECT_TRUE(firstOfEntry0->isVisible());
    int windowsOf11 = 0;
    for (TKKMDialog *d : win->findChildren<TKKMDialog *>())
        if (d->windowTitle() == QStringLiteral("KKM: 11")) ++windowsOf11;
    EXPECT_EQ(windowsOf11, 1);
    Choose(1);
    Choose(0);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), firstOfEntry0.data()) << "brought to the front";
    Choose(2);
    Choose(3);
    QPointer<TKKMDialog> entry0 = Window(0), entry2 = Window(2), entry3 = Window(3);
    EXPECT_EQ(entry3->windowTitle(), QStringLiteral("KKM: 44"));

    // OK in a register window only closes it; its entry keeps it.
    QTest::mouseClick(entry2->Button(res::IdOk), Qt::LeftButton);
    EXPECT_FALSE(entry2->isVisible());
    EXPECT_EQ(Window(2), entry2.data());

    // Three lines read: the windows of entries 0 to 2 are closed and destroyed, entry 3's stays
    // open.
    Confirm(QStringLiteral("55\n\n"));
    EXPECT_TRUE(entry0.isNull());
    EXPECT_TRUE(entry2.isNull());
    EXPECT_EQ(Window(0), nullptr);
    EXPECT_EQ(Window(2), nullptr);
    ASSERT_FALSE(entry3.isNull());
    EXPECT_TRUE(entry3->isVisible());
    EXPECT_EQ(Window(3), entry3.data());
    EXPECT_EQ(Numbers(), (std::vector<MachineNumber>{55}));
}

TEST_F(RegistryTest, CancelChangesNothing) {
    Confirm(QStringLiteral("11\n22"));
    Choose(1);
    QPointer<TKKMDialog> window = Window(1);
    log.clear();
    const QString text = QStringLiteral("99\n98\n97");
    RunDialog(&text, res::IdCancel);
    EXPECT_EQ(Numbers(), (std::vector<MachineNumber>{11, 22}));
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"10000 11", "10001 22"}));
    EXPECT_TRUE(log.empty());
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(BarText(), QString::fromUtf8("KKM: 11 22 "));
}

TEST_F(RegistryTest, EveryPortStartRegistersTheNumbersAgain) {
    Confirm(QStringLiteral("11\n22"));
    log.clear();
    win->EvCommand(res::CmCom2Id);
    EXPECT_EQ(log, (std::vector<std::string>{"Start 2", "Test 1", "Test 2", "Test 3", "Test 4",
                                             "Delete 4294967295", "Add 11", "Add 22"}));
    EXPECT_TRUE(boxes.boxes.empty());

    // A failed start registers nothing and keeps the menu.
    link->startResult = 0;
    log.clear();
    win->EvCommand(res::CmCom3Id);
    EXPECT_EQ(log, (std::vector<std::string>{"Start 3", "Test 1", "Test 2", "Test 3", "Test 4"}));
    EXPECT_EQ(MenuItems(), (std::vector<std::string>{"10000 11", "10001 22"}));
    EXPECT_EQ(boxes.order, (std::vector<std::string>{
                               "beep 16", "box COM3 недоступен.\nУстановите другой порт"}));
}

// The exchange adds its own routes to the window's table: each of its menu items, chosen as
// the operator chooses it, reaches it and through it the link.
TEST_F(RegistryTest, TheExchangesMenuItemsReachItThroughTheWindowsTable) {
    const std::pair<int, const char *> routes[] = {
        {res::CmCom1Id, "Start 1"},        {res::CmCom4Id, "Start 4"},
        {res::CmCom3Id, "Start 3"},        {res::CmSendBaseId, "Send"},
        {res::CmSendBaseId, "Send"},       {res::CmReceiveBaseId, "Receive"},
        {res::CmReceiveBaseId, "Receive"}, {res::CmCom2Id, "Start 2"},
    };
    for (const auto &[id, call] : routes) {
        log.clear();
        QAction *item = win->FindCommand(id);
        ASSERT_NE(item, nullptr) << id;
        item->trigger();
        ASSERT_FALSE(log.empty()) << id;
        EXPECT_EQ(log.front(), call) << id;
    }
    EXPECT_EQ(exchange->CurrentPort(), 2);
    EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
}

// As the operator meets it: the register popup opened right after start, when no register is
// named, and again once registers are named.
TEST_F(RegistryTest, TheRegisterMenuOpensAgainAfterItWasOpenedWithNoRegisters) {
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    QMenuBar *bar = win->menuBar();
    QAction *title = bar->actions().at(1);
    ASSERT_EQ(title->menu(), win->KkmMenu());
    const auto openFromTheBar = [&] {
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
        const bool open = QTest::qWaitForWindowExposed(win->KkmMenu(), 1000);
        std::vector<std::string> items = MenuItems();
        win->KkmMenu()->hide();
        QApplication::processEvents();
        return open ? items : std::vector<std::string>{"(did not open)"};
    };
    // Nothing named yet: the popup still opens, on its greyed placeholder.
    EXPECT_EQ(openFromTheBar(), (std::vector<std::string>{"51682 "}));
    EXPECT_FALSE(win->KkmMenu()->actions().at(0)->isEnabled());
    Confirm(QStringLiteral("11\n22"));
    EXPECT_EQ(openFromTheBar(), (std::vector<std::string>{"10000 11", "10001 22"}));
    // And a register window is reached through it.
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win->KkmMenu()));
    QMenu *menu = win->KkmMenu();
    QTest::mouseClick(menu, Qt::LeftButton, {},
                      menu->actionGeometry(menu->actions().at(1)).center());
    ASSERT_NE(Window(1), nullptr);
    EXPECT_EQ(Window(1)->windowTitle(), QStringLiteral("KKM: 22"));
    // Emptied again, the popup goes back to the placeholder and still opens.
    Confirm(QString());
    EXPECT_EQ(openFromTheBar(), (std::vector<std::string>{"51682 "}));
}

// A dialog asks for a caption and a system menu with its close button, never for minimise or
// maximise; stated as customized, so that a window manager adds none of its own.
TEST_F(RegistryTest, DialogsHaveACaptionAndASystemMenuOnly) {
    TEnterKKM numbers(win.get(), exchange->Registers());
    TEnterDial goods(win.get(), true);
    for (QDialog *dialog : std::initializer_list<QDialog *>{&numbers, &goods}) {
        SCOPED_TRACE(dialog->windowTitle().toStdString());
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
    }
}

TEST_F(RegistryTest, APortRefusedForPermissionNamesTheGroupToJoin) {
    // The device's own group, named as the platform finds it (dialout on a usual system).
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string device = dir.path().toStdString() + "/ttyS2";
    std::ofstream(device) << "";
    if (geteuid() == 0) {
        if (const group *dialout = getgrnam("dialout")) {
            ASSERT_EQ(chown(device.c_str(), 0, dialout->gr_gid), 0);
        }
    }
    struct stat st {};
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    const group *owner = getgrgid(st.st_gid);
    ASSERT_NE(owner, nullptr);
    ComPorts ports({"", "", device, ""});
    link->startResult = 0;
    link->startError = KKM_COM_NO_PERMISSION;
    ASSERT_EQ(chmod(device.c_str(), 0660), 0);
    win->EvCommand(res::CmCom3Id);
    EXPECT_EQ(
        boxes.order,
        (std::vector<std::string>{
            "beep 16", "box COM3 недоступен.\nУстановите другой порт\nНет доступа к " + device +
                           ": пользователь должен быть в группе " + owner->gr_name}));
    // A group that may not read and write the device is no help: it is not named.
    boxes.order.clear();
    ASSERT_EQ(chmod(device.c_str(), 0600), 0);
    win->EvCommand(res::CmCom3Id);
    EXPECT_EQ(
        boxes.order,
        (std::vector<std::string>{
            "beep 16", "box COM3 недоступен.\nУстановите другой порт\nНет доступа к " + device}));
    // Without a device there is no group to name.
    boxes.order.clear();
    ComPorts none({"", "", "", ""});
    win->EvCommand(res::CmCom3Id);
    EXPECT_EQ(boxes.order,
              (std::vector<std::string>{
                  "beep 16",
                  "box COM3 недоступен.\nУстановите другой порт\nНет доступа к " + NoDevice(3)}));
}

TEST_F(RegistryTest, EachReasonGetsItsOwnThirdLine) {
    ComPorts ports({"", "/dev/ttyUSB7", "", ""});
    const std::pair<int, std::string> reasons[] = {
        {KKM_COM_NO_DEVICE, "\nНет такого устройства: /dev/ttyUSB7"},
        {KKM_COM_BUSY, "\n/dev/ttyUSB7 занят другой программой"},
        {KKM_COM_NOT_TERMINAL, "\n/dev/ttyUSB7 не последовательный порт"},
        {KKM_COM_OTHER, "\n/dev/ttyUSB7 не удалось настроить"},
        {KKM_COM_OK, ""},  // a start that failed for no port reason keeps the two lines
    };
    link->startResult = 0;
    for (const auto &[error, line] : reasons) {
        SCOPED_TRACE(kkm_com_error_name(error));
        boxes.order.clear();
        link->startError = error;
        win->EvCommand(res::CmCom2Id);
        EXPECT_EQ(boxes.order,
                  (std::vector<std::string>{
                      "beep 16", "box COM2 недоступен.\nУстановите другой порт" + line}));
    }
}

TEST_F(RegistryTest, ATransferWhosePortWasLostCanStillBeStopped) {
    ASSERT_TRUE(Enabler(res::CmSendBaseId).Enabled());
    win->EvCommand(res::CmSendBaseId);
    ASSERT_EQ(exchange->TransferMode(), BaseTransfer::Sending);
    link->startResult = 0;
    win->EvCommand(res::CmCom3Id);  // fails: no port now, the link keeps its phase
    EXPECT_TRUE(Enabler(res::CmSendBaseId).Enabled());
    EXPECT_TRUE(Enabler(res::CmSendBaseId).Checked());
    EXPECT_FALSE(Enabler(res::CmReceiveBaseId).Enabled());
    win->EvCommand(res::CmSendBaseId);
    EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
    EXPECT_TRUE(win->GoodsList->isEnabled());
    // Idle without a port: both greyed.
    EXPECT_FALSE(Enabler(res::CmSendBaseId).Enabled());
    EXPECT_FALSE(Enabler(res::CmReceiveBaseId).Enabled());

    // The same for a receive.
    link->startResult = 1;
    win->EvCommand(res::CmCom2Id);
    win->EvCommand(res::CmReceiveBaseId);
    ASSERT_EQ(exchange->TransferMode(), BaseTransfer::Receiving);
    link->startResult = 0;
    win->EvCommand(res::CmCom3Id);
    EXPECT_TRUE(Enabler(res::CmReceiveBaseId).Enabled());
    EXPECT_FALSE(Enabler(res::CmSendBaseId).Enabled());
    win->EvCommand(res::CmReceiveBaseId);
    EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
    EXPECT_EQ(log.back(), "Receive");
}

}  // namespace

TEST_F(RegistryTest, TheBarSaysWhenThePortsLineGoesAndWhenItIsBack) {
    // Every kind of port is brought back by itself, a local device as a network port.
    const char *devices[] = {"tcp://127.0.0.1:4001", "rfc2217://[::1]:4002", "/dev/ttyUSB7"};
    Confirm(QStringLiteral("1001\n1002\n"));
    for (const char *device : devices) {
        SCOPED_TRACE(device);
        ComPorts ports({"", device, "", ""});
        win->EvCommand(res::CmCom2Id);
        EXPECT_EQ(Notify(Handle(), NotifyLineState, KKM_LINE_GONE), 1);
        EXPECT_EQ(BarText().toStdString(),
                  std::string("Нет связи с ") + device + ", идет переподключение");
        // Back: the bar shows the registers again, as when all is well.
        EXPECT_EQ(Notify(Handle(), NotifyLineState, KKM_LINE_BACK), 1);
        EXPECT_EQ(BarText(), QStringLiteral("KKM: 1001 1002 "));
    }
}

// The port command while the line is gone: a start that fails leaves no port to bring the line
// back, and the bar says so; one that succeeds leaves the bar to the link, which tells that its
// line is back once the new port reads, and a send's progress is not overwritten by it.
TEST_F(RegistryTest, ThePortCommandAfterTheLineWentLeavesTheBarTruthful) {
    ComPorts ports({"", "/dev/ttyUSB7", "", ""});
    Confirm(QStringLiteral("1001\n"));
    win->EvCommand(res::CmCom2Id);
    ASSERT_EQ(Notify(Handle(), NotifyLineState, KKM_LINE_GONE), 1);

    link->startResult = 0;
    win->EvCommand(res::CmCom2Id);
    EXPECT_EQ(BarText(), QStringLiteral("Нет связи с /dev/ttyUSB7"));
    ASSERT_EQ(boxes.boxes.size(), 1u);

    link->startResult = 1;
    win->EvCommand(res::CmCom2Id);
    EXPECT_EQ(BarText(), QStringLiteral("Нет связи с /dev/ttyUSB7"));
    win->EvCommand(res::CmSendBaseId);
    ASSERT_EQ(exchange->TransferMode(), BaseTransfer::Sending);
    const QString sending = BarText();
    ASSERT_TRUE(sending.startsWith(QStringLiteral("Идет загрузка"))) << sending.toStdString();
    EXPECT_EQ(Notify(Handle(), NotifyLineState, KKM_LINE_BACK), 1);
    EXPECT_EQ(BarText(), sending);
}

TEST_F(RegistryTest, TheBarSaysWhyANetworkLineIsDownAndThatNothingAnswersOnIt) {
    ComPorts ports({"", "tcp://127.0.0.1:4001", "", ""});
    win->EvCommand(res::CmCom2Id);
    Confirm(QStringLiteral("11\n22"));
    struct Case {
        int detail;
        const char *bar;
    };
    const Case cases[] = {
        {KKM_LINE_DROPPED, "Связь с tcp://127.0.0.1:4001 прервана, идет переподключение"},
        {KKM_LINE_REFUSED,
         "Нет связи с tcp://127.0.0.1:4001: подключение отклонено, идет переподключение"},
        {KKM_LINE_NO_NAME,
         "Нет связи с tcp://127.0.0.1:4001: имя не найдено, идет переподключение"},
        {KKM_LINE_TIMED_OUT, "Нет связи с tcp://127.0.0.1:4001: нет ответа, идет переподключение"},
        {KKM_LINE_SILENT, "Нет ответа от ККМ по tcp://127.0.0.1:4001"},
        // Answers again: the register list is back.
        {KKM_LINE_ANSWERS, "KKM: 11 22 "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.detail);
        EXPECT_EQ(Notify(Handle(), NotifyLineDetail, c.detail), 1);
        EXPECT_EQ(win->MessageBar->GetText().toStdString(), c.bar);
    }
}

TEST_F(RegistryTest, ATraceThatCannotBeWrittenIsToldOnceARun) {
    setenv("KKM_TRACE", "/nonexistent-folder/trace", 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Notify(Handle(), NotifyLineDetail, KKM_LINE_TRACE_FAILED), 1);
        QApplication::processEvents();
    }
    unsetenv("KKM_TRACE");
    EXPECT_EQ(boxes.order,
              (std::vector<std::string>{
                  "beep 16", "box Трасса линии не записывается в /nonexistent-folder/trace"}));
}

TEST_F(RegistryTest, AListOfPortsThatDoesNotOpenNamesTheMember) {
    const std::string missing = NoDevice(2);
    ComPorts ports({"", "tcp://127.0.0.1:1 " + missing, "", ""});
    // The link's start opens the port on this thread, which leaves the member that failed.
    ASSERT_LT(kkm_com_open("COM2", 1024, 1024), 0);
    link->startResult = 0;
    link->startError = kkm_com_last_error();
    win->EvCommand(res::CmCom2Id);
    const std::string reason =
        link->startError == KKM_COM_REFUSED ? "Подключение отклонено: tcp://127.0.0.1:1" : "";
    ASSERT_FALSE(reason.empty()) << "nothing listens on port 1: "
                                 << kkm_com_error_name(link->startError);
    EXPECT_EQ(boxes.order,
              (std::vector<std::string>{
                  "beep 16", "box COM2 недоступен.\nУстановите другой порт\n" + reason}));
}

TEST_F(RegistryTest, ANetworkPortThatDoesNotOpenSaysWhy) {
    ComPorts ports({"", "rfc2217://kassa.shop.lan:2217", "", ""});
    const std::pair<int, std::string> reasons[] = {
        {KKM_COM_NO_NAME, "\nИмя не найдено: rfc2217://kassa.shop.lan:2217"},
        {KKM_COM_REFUSED, "\nПодключение отклонено: rfc2217://kassa.shop.lan:2217"},
        {KKM_COM_TIMED_OUT, "\nНет ответа: rfc2217://kassa.shop.lan:2217"},
    };
    link->startResult = 0;
    for (const auto &[error, line] : reasons) {
        SCOPED_TRACE(kkm_com_error_name(error));
        boxes.order.clear();
        link->startError = error;
        win->EvCommand(res::CmCom2Id);
        EXPECT_EQ(boxes.order,
                  (std::vector<std::string>{
                      "beep 16", "box COM2 недоступен.\nУстановите другой порт" + line}));
    }
}
