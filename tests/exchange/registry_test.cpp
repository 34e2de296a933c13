// The register numbers dialog, the register menu with its windows, and what the link is told.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "exchange/enter_kkm.h"
#include "exchange/kkm_dialog.h"
#include "exchange_fixture.h"
#include "resources/resources.h"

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
    std::vector<MachineNumber> Numbers() const {
        std::vector<MachineNumber> numbers;
        for (MachineNumber n : win->MachineNumbers) {
            if (n == 0) break;
            numbers.push_back(n);
        }
        return numbers;
    }
    // The register menu as "id text" lines.
    std::vector<std::string> MenuItems() const {
        std::vector<std::string> items;
        for (QAction *a : win->KkmMenu()->actions())
            items.push_back(std::to_string(a->data().toInt()) + " " + a->text().toStdString());
        return items;
    }
    void Choose(int slot) { win->FindCommand(res::KkmMenuBase + slot)->trigger(); }
};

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
    EXPECT_TRUE(MenuItems().empty());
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
    EXPECT_EQ(win->MachineNumbers[99], 0u);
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
    QPointer<TKKMDialog> firstOfSlot0 = win->KkmDialogs[0];
    Choose(0);  // the same item again: a second window with the same caption
    ASSERT_TRUE(firstOfSlot0 && win->KkmDialogs[0]);
    EXPECT_NE(win->KkmDialogs[0], firstOfSlot0.data());
    EXPECT_EQ(firstOfSlot0->windowTitle(), QStringLiteral("KKM: 11"));
    EXPECT_EQ(win->KkmDialogs[0]->windowTitle(), QStringLiteral("KKM: 11"));
    EXPECT_TRUE(win->KkmDialogs[0]->isVisible());
    EXPECT_FALSE(win->KkmDialogs[0]->isModal());
    Choose(2);
    Choose(3);
    QPointer<TKKMDialog> slot0 = win->KkmDialogs[0], slot2 = win->KkmDialogs[2],
                         slot3 = win->KkmDialogs[3];
    EXPECT_EQ(slot3->windowTitle(), QStringLiteral("KKM: 44"));

    // OK in a register window only closes it; its slot keeps it.
    QTest::mouseClick(slot2->Button(res::IdOk), Qt::LeftButton);
    EXPECT_FALSE(slot2->isVisible());
    EXPECT_EQ(win->KkmDialogs[2], slot2.data());

    // Three lines read: slots 0 to 2 are closed and destroyed, slot 3 stays open.
    Confirm(QStringLiteral("55\n\n"));
    EXPECT_TRUE(slot0.isNull());
    EXPECT_TRUE(slot2.isNull());
    EXPECT_EQ(win->KkmDialogs[0], nullptr);
    EXPECT_EQ(win->KkmDialogs[2], nullptr);
    ASSERT_FALSE(slot3.isNull());
    EXPECT_TRUE(slot3->isVisible());
    EXPECT_EQ(win->KkmDialogs[3], slot3.data());
    // The window no slot referred to any more is not touched either.
    EXPECT_FALSE(firstOfSlot0.isNull());
    EXPECT_EQ(Numbers(), (std::vector<MachineNumber>{55}));
}

TEST_F(RegistryTest, CancelChangesNothing) {
    Confirm(QStringLiteral("11\n22"));
    Choose(1);
    QPointer<TKKMDialog> window = win->KkmDialogs[1];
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

}  // namespace
