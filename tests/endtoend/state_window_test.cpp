// The registers' state window of the whole program against two substitute registers on one
// pseudo-terminal: it follows a register that falls silent and comes back, and starts a changes
// send of what the register's image lacks.
#include <gtest/gtest.h>
#include <kkm_protocol.h>
#include <kkmlink.h>
#include <kvantor_sim.h>
#include <stdlib.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "exchange/changes.h"
#include "exchange/enter_kkm.h"
#include "exchange/exchange.h"
#include "exchange/kkm_state_window.h"
#include "resources/resources.h"
#include "shell/main_window.h"
#include "shell/message_bar.h"
#include "store/catalogue.h"
#include "store/register_image.h"
#include "store/report_journal.h"
#include "two_registers.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

using namespace endtoend;

// Runs the real main window, link library and catalogue file against one simulated device that
// answers as both registers 1001 and 1002. SetUp leaves the link configured for both numbers, so a
// test only opens the state window and waits. Those waits run the event loop, which has to keep
// turning for anything in the window to change.
class StateWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // Leftovers of an earlier run would change the counts: the second test relies on register
        // 1002 having no image at all.
        RemoveGoods();
        for (uint32_t n : {kFirst, kSecond}) std::remove(RegisterImageName(Folder(), n).c_str());
        std::remove(ReportJournalName().c_str());
        kvsim::Options options;
        options.numbers = {kFirst, kSecond};
        // Each register has a report to give every tenth of a second: it answers its polls.
        options.reportCount = 100000;
        options.reportEvery = 100ms;
        reg = std::make_unique<kvsim::Register>(options);
        std::string error;
        ASSERT_TRUE(reg->Start(&error)) << error;
        // Only the second port leads to the simulator. The other three get a path that does not
        // exist, so no real device of the machine is opened. All of this is set before the main
        // window is built.
        setenv("KKM_COM2", reg->DevicePath().c_str(), 1);
        for (const char *name : {"KKM_COM1", "KKM_COM3", "KKM_COM4"})
            setenv(name, "/nonexistent/tavrelok-state", 1);
        setenv("KKM_FAST_SEND", "1", 1);
        WriteGoods(Catalogue());

        win = std::make_unique<TMainWin>();
        exchange = MakeExchange(*win);
        // The minute of a shop, made short for the test.
        exchange->SetSilenceLimit(1500ms);
        win->SetupWindow();
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        // The callback works on the dialog while it is open: one number a line, then OK. Row order
        // in the state window follows, 1001 in row 0 and 1002 in row 1.
        OpenRowDialog<TEnterKKM>(*win, 0, [&](TEnterKKM &dialog) {
            dialog.NumberEdit()->setPlainText(QStringLiteral("1001\n1002\n"));
            QTest::mouseClick(dialog.Button(res::IdOk), Qt::LeftButton);
        });
    }
    void TearDown() override {
        // The window goes first, while the library and the simulated line are still there, then
        // the library, then the register. After a failed Start gtest skips the test body but still
        // comes here, with `win` still null, which reset() accepts.
        win.reset();
        WEP(0);
        if (reg) reg->Stop();
        for (const char *name : {"KKM_COM1", "KKM_COM2", "KKM_COM3", "KKM_COM4", "KKM_FAST_SEND"})
            unsetenv(name);
        for (uint32_t n : {kFirst, kSecond}) std::remove(RegisterImageName(Folder(), n).c_str());
        std::remove(ReportJournalName().c_str());
        RemoveGoods();
    }
    // Opened from its menu item, as the operator does.
    TKkmStateWindow *Open() {
        win->FindCommand(res::CmKkmStateId)->trigger();
        auto *window = win->findChild<TKkmStateWindow *>(QStringLiteral("kkmStateWindow"));
        // Null is passed on to the caller, which asserts on it. ASSERT_* cannot be used here,
        // since it needs a function returning void.
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        }
        return window;
    }
    // A cell without an item reads as an empty string, so an isEmpty() check covers both a missing
    // and a blank cell.
    static QString Cell(TKkmStateWindow *w, int row, int column) {
        QTableWidgetItem *item = w->Table()->item(row, column);
        return item ? item->text() : QString();
    }
    static bool StandsOut(TKkmStateWindow *w, int row) {
        QTableWidgetItem *item = w->Table()->item(row, TKkmStateWindow::ColLine);
        return item && item->font().bold();
    }
    std::string Bar() const { return win->MessageBar->GetText().toStdString(); }

    std::unique_ptr<kvsim::Register> reg;
    std::unique_ptr<TMainWin> win;
    // Dangles once TearDown has reset `win`.
    TExchange *exchange = nullptr;  // the window's child
    // As a fixture member it is built before SetUp and outlives TearDown, so a box raised during
    // set-up also fails the tests' final check that there were none.
    CapturedBoxes boxes;
};

TEST_F(StateWindow, FollowsARegisterThatFallsSilentAndComesBack) {
    TKkmStateWindow *w = Open();
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Table()->rowCount(), 2);
    EXPECT_EQ(Cell(w, 0, TKkmStateWindow::ColNumber), "1001");
    EXPECT_EQ(Cell(w, 1, TKkmStateWindow::ColNumber), "1002");
    const QString linked = QStringLiteral("есть связь");
    // Holds only when both rows show the link in plain type and have an answer and a report filled
    // in. It is used again after the silence, where row 1 must also have lost its bold type.
    auto bothLinked = [&] {
        for (int row : {0, 1}) {
            if (Cell(w, row, TKkmStateWindow::ColLine) != linked || StandsOut(w, row)) return false;
            if (Cell(w, row, TKkmStateWindow::ColAnswered).isEmpty()) return false;
            if (Cell(w, row, TKkmStateWindow::ColReported).isEmpty()) return false;
        }
        return true;
    };
    ASSERT_TRUE(WaitUntil(bothLinked, 10000))
        << Cell(w, 0, 1).toStdString() << " / " << Cell(w, 1, 1).toStdString();

    kvsim::Faults faults = reg->GetFaults();
    // Only 1002 goes silent; 1001 keeps answering on the same line, so its row must not change.
    faults.silentNumbers = {kSecond};
    reg->SetFaults(faults);
    const int readsBefore = w->ImageReads();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Cell(w, 1, TKkmStateWindow::ColLine)
                       .startsWith(QStringLiteral("нет связи с ")) &&
                   StandsOut(w, 1);
        },
        10000))
        << Cell(w, 1, 1).toStdString();
    EXPECT_EQ(Cell(w, 0, TKkmStateWindow::ColLine), linked);
    EXPECT_FALSE(StandsOut(w, 0));
    // The time it has been silent since is the one the bar says, once.
    const std::string since = Cell(w, 1, TKkmStateWindow::ColLine)
                                  .toStdString()
                                  .substr(std::string("нет связи с ").size());
    EXPECT_EQ(Bar(), "ККМ N 1002 не отвечает с " + since);
    // A marker in place of the message: if the bar were written again during the wait, which is
    // twice the 1500 ms silence limit, the marker would be gone.
    win->MessageBar->SetText(QStringLiteral("-"));
    QTest::qWait(3000);
    EXPECT_EQ(Bar(), "-");
    EXPECT_TRUE(StandsOut(w, 1));
    // Following the link reads no image.
    EXPECT_EQ(w->ImageReads(), readsBefore);

    faults.silentNumbers.clear();
    reg->SetFaults(faults);
    ASSERT_TRUE(WaitUntil(bothLinked, 10000)) << Cell(w, 1, 1).toStdString();
    // The return of the register is shown in the table alone; the bar still holds the marker.
    EXPECT_EQ(Bar(), "-");
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
}

TEST_F(StateWindow, ShowsWhatTheImageLacksAndSendsTheChanges) {
    // The register holds the catalogue but for item 7's old price; of item 3 nothing is known.
    const CatalogueItems catalogue = CatalogueItems::Of(Catalogue());
    ImageItems image;
    // Numbers without a record are copied too. Left empty they would count as still to be sent, as
    // they do for the second register.
    for (int i = 0; i < ImageItemCount; ++i) image[static_cast<size_t>(i)] = catalogue.LineItem(i);
    image[3] = ImageItem{};
    std::vector<GoodsRecord> old = Catalogue();
    // Index 3 of the vector is the record of item 7, not item 3: the records are numbers 0, 1, 3,
    // 7 and 500. Its price becomes 65 against the catalogue's 70.
    old[3].price = 65;
    image[7] = CatalogueItems::Of(old).LineItem(7);
    ASSERT_TRUE(ReplaceRegisterImage(Folder(), kFirst, image));

    TKkmStateWindow *w = Open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->ToSend(kFirst), (std::vector<uint16_t>{3, 7}));
    // Five records less the unknown item 3 make 4. Item 7 counts as loaded in spite of its old
    // price, and is also one of the 2 to send.
    EXPECT_EQ(Cell(w, 0, TKkmStateWindow::ColLoaded), "4");
    EXPECT_EQ(Cell(w, 0, TKkmStateWindow::ColToSend), "2");
    // The second register has no image: every item is still to be sent.
    EXPECT_EQ(Cell(w, 1, TKkmStateWindow::ColLoaded), "0");
    // Counts every item number, not just the five that have a record.
    EXPECT_EQ(Cell(w, 1, TKkmStateWindow::ColToSend), "1001");

    // A double click lists them.
    QStringList listed;
    // Looked for until it is open: the click's own event processing may run a timer first.
    QTimer closer;
    // Each timeout returns until the dialog is visible, then copies the lines and accepts it, so
    // that the double click below can return.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto *dialog = w->findChild<QDialog *>(QStringLiteral("kkmStateItems"));
        if (!dialog || !dialog->isVisible()) return;
        auto *list = dialog->findChild<QListWidget *>();
        for (int i = 0; list && i < list->count(); ++i) listed << list->item(i)->text();
        closer.stop();
        dialog->accept();
    });
    closer.start(20);
    const QRect cell = w->Table()->visualItemRect(w->Table()->item(0, 0));
    QTest::mouseClick(w->Table()->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(w->Table()->viewport(), Qt::LeftButton, {}, cell.center());
    closer.stop();
    EXPECT_EQ(listed, (QStringList{QStringLiteral("3 Сахар"), QStringLiteral("7 Молоко")}));

    ASSERT_TRUE(WaitUntil([&] { return w->Button(res::CmSendChangesId)->isEnabled(); }, 5000));
    w->Table()->selectRow(0);
    // Drops the frames recorded so far, so the check below sees only what this send wrote.
    reg->ClearRecord();
    QTest::mouseClick(w->Button(res::CmSendChangesId), Qt::LeftButton);
    const QString done = QStringLiteral("Изменения загружены в ККМ N 1001: товаров 2");
    // Idle alone would already hold before the send has begun, so the result text is required as
    // well.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return exchange->TransferMode() == BaseTransfer::Idle &&
                   Cell(w, 0, TKkmStateWindow::ColLastLoad).endsWith(done);
        },
        60000))
        << Bar() << " / " << Cell(w, 0, TKkmStateWindow::ColLastLoad).toStdString();
    // One NameLoad is expected for each item, so comparing the whole list shows the order, that
    // nothing was repeated and that no unchanged item went out.
    std::vector<int> loaded;
    for (const kvsim::FrameRecord &f : reg->Frames()) {
        if (f.direction != kvsim::Direction::FromPc || f.command != kkm::kNameLoad) continue;
        loaded.push_back(kkm::Load16BE(f.Payload().data() + kkm::kLoadNumber));
        EXPECT_EQ(f.machine, kFirst);
    }
    EXPECT_EQ(loaded, (std::vector<int>{3, 7}));
    EXPECT_EQ(reg->GetItem(kFirst, 7).Price(), 70u);
    // What the image says now, read again because the send ended.
    EXPECT_EQ(Cell(w, 0, TKkmStateWindow::ColToSend), "0");
    EXPECT_EQ(Cell(w, 0, TKkmStateWindow::ColLoaded), "5");
    EXPECT_TRUE(w->ToSend(kFirst).empty());
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
}

}  // namespace
