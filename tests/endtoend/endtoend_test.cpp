// The whole program against the substitute register on a pseudo-terminal: the main window with
// its real front end and the real link library, driven through its menu and dialogs on the
// offscreen platform; and the built program itself answering a register from its goods file.
//
// Set TAVRELOK_SHOTS to a directory to get pictures of the windows along the way.
#include <gtest/gtest.h>
#include <kkm_protocol.h>
#include <kkmlink.h>
#include <kkmplatform.h>
#include <kvantor_sim.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "catalogue_samples.h"
#include "exchange/enter_kkm.h"
#include "exchange/exchange.h"
#include "exchange/kkm_dialog.h"
#include "resources/resources.h"
#include "shell/enter_dial.h"
#include "shell/goods_list.h"
#include "shell/main_window.h"
#include "shell/message_bar.h"
#include "shell/my_list.h"
#include "shell/restore_dial.h"
#include "store/ansi_text.h"
#include "store/catalogue.h"

extern char **environ;

using namespace apptest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kRegister = 1001;

void Shot(QWidget *widget, const char *name) {
    const QByteArray dir = qgetenv("TAVRELOK_SHOTS");
    if (dir.isEmpty()) return;
    widget->grab().save(QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromUtf8(name) +
                        ".png");
}

// The record a register item becomes in the goods file.
GoodsRecord FromItem(int code, const kvsim::Item &item) {
    GoodsRecord r;
    r.code = static_cast<int16_t>(code);
    const std::string name = item.Name(), barcode = item.Barcode();
    std::memcpy(r.name, name.data(), std::min(name.size(), GoodsNameChars));
    std::memcpy(r.barcode, barcode.data(), std::min(barcode.size(), GoodsBarcodeChars));
    r.price = item.Price();
    r.quantity = item.Quantity();
    r.pieceGoods = item.Flags() ? 1 : 0;
    r.group = item.Group();
    r.section = item.Section();
    return r;
}

std::string Bytes(const GoodsRecord &r) {
    uint8_t b[GoodsRecordSize];
    EncodeGoodsRecord(r, b);
    return std::string(reinterpret_cast<char *>(b), sizeof b);
}

void ExpectSameRecords(const std::vector<GoodsRecord> &have, const std::vector<GoodsRecord> &want) {
    ASSERT_EQ(have.size(), want.size());
    for (size_t i = 0; i < have.size(); ++i)
        EXPECT_EQ(Bytes(have[i]), Bytes(want[i])) << "record " << i;
}

std::vector<GoodsRecord> SampleRecords() {
    const kvsim::Base base = kvsim::SampleBase();
    std::vector<GoodsRecord> records;
    for (int i = 0; i < kvsim::kItemCount; ++i)
        if (base[i].Set()) records.push_back(FromItem(i, base[i]));
    return records;
}

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveGoods();
        kvsim::Options options;
        options.numbers = {kRegister};
        options.answerAnyNumber = anyNumber_;
        // A fixed name that follows the register's pty, as a by-id name follows its adapter.
        ASSERT_TRUE(portDir_.isValid());
        options.linkPath = portDir_.path().toStdString() + "/ttyKVANTOR";
        reg = std::make_unique<kvsim::Register>(options);
        std::string error;
        ASSERT_TRUE(reg->Start(&error)) << error;
        reg->SetBase(kRegister, kvsim::SampleBase());
        setenv("KKM_COM2", reg->DevicePath().c_str(), 1);
        for (const char *name : {"KKM_COM1", "KKM_COM3", "KKM_COM4"})
            setenv(name, "/nonexistent/tavrelok-e2e", 1);
    }
    void TearDown() override {
        win.reset();
        WEP(0);
        if (reg) reg->Stop();
        for (const char *name : {"KKM_COM1", "KKM_COM2", "KKM_COM3", "KKM_COM4"}) unsetenv(name);
        RemoveGoods();
    }
    void StartProgram() {
        win = std::make_unique<TMainWin>();
        exchange_ = MakeExchange(*win);
        win->SetupWindow();
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    }
    TExchange &Exchange() { return *exchange_; }
    // Names the register in "Подключение ККМ", as the user does.
    void NameRegister() {
        OpenRowDialog<TEnterKKM>(*win, 0, [&](TEnterKKM &dialog) {
            dialog.NumberEdit()->setPlainText(QString::number(kRegister) + QLatin1Char('\n'));
            Shot(&dialog, "register-dialog");
            QTest::mouseClick(dialog.Button(res::IdOk), Qt::LeftButton);
        });
        ASSERT_EQ(win->MessageBar->GetText(), QStringLiteral("KKM: 1001 "));
    }
    enum class Way { Keys, Mouse };
    // Chooses a command of the first menu as the operator does: Alt and the menu's digit, then
    // the item's digit; or a click on the menu's title, then on the item.
    void Choose(Way way, int command) {
        QMenu *menu = win->menuBar()->actions().at(0)->menu();
        QAction *item = win->FindCommand(command);
        ASSERT_TRUE(menu && item && menu->actions().contains(item));
        // On the offscreen platform a closed popup keeps the activation the window would get
        // back from the window system.
        QApplication::setActiveWindow(win.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(win.get()));
        if (way == Way::Keys) {
            const QKeyCombination title = QKeySequence::mnemonic(menu->title())[0];
            QTest::keyClick(win.get(), title.key(), Qt::AltModifier);
        } else {
            QMenuBar *bar = win->menuBar();
            QTest::mouseClick(bar, Qt::LeftButton, {},
                              bar->actionGeometry(menu->menuAction()).center());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return menu->isVisible(); }, 5000)) << "no menu";
        if (way == Way::Keys) {
            QTest::keyClick(menu, QKeySequence::mnemonic(item->text())[0].key());
        } else {
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->isVisible(); }, 5000));
    }
    std::string Bar() const { return win->MessageBar->GetText().toStdString(); }
    bool WaitMode(BaseTransfer mode, std::chrono::milliseconds timeout) {
        return QTest::qWaitFor([&] { return Exchange().TransferMode() == mode; },
                               static_cast<int>(timeout.count()));
    }
    void Receive() {
        win->FindCommand(res::CmReceiveBaseId)->trigger();
        ASSERT_EQ(Exchange().TransferMode(), BaseTransfer::Receiving);
        ASSERT_TRUE(WaitMode(BaseTransfer::Idle, 60s)) << "the receive did not end";
    }
    // Waits until the register has sent `count` frames of `command`... from the PC.
    const kvsim::FrameRecord *AwaitFromPc(uint8_t command, size_t count) {
        if (!QTest::qWaitFor(
                [&] { return reg->CountFrames(kvsim::Direction::FromPc, command) >= count; },
                15000))
            return nullptr;
        frames = reg->Frames();
        size_t seen = 0;
        for (const kvsim::FrameRecord &f : frames)
            if (f.direction == kvsim::Direction::FromPc && f.command == command && ++seen == count)
                return &f;
        return nullptr;
    }

    // The register also answers frames to other numbers, as to no register named.
    bool anyNumber_ = false;
    QTemporaryDir portDir_;
    std::unique_ptr<kvsim::Register> reg;
    std::unique_ptr<TMainWin> win;
    TExchange *exchange_ = nullptr;  // the window's child
    std::vector<kvsim::FrameRecord> frames;
    CapturedBoxes boxes;
};

TEST_F(EndToEnd, ReceiveTheBaseThenAnswerTheRegisterFromTheFile) {
    WriteGoods({Record(500, "Старый товар", 1, 1, true)});
    StartProgram();
    Shot(win.get(), "main-idle-before");
    NameRegister();
    Receive();
    ExpectSameRecords(ReadGoods(), SampleRecords());
    EXPECT_EQ(ReadPreviousGoodsBytes(), GoodsBytes({Record(500, "Старый товар", 1, 1, true)}));
    EXPECT_TRUE(IncompleteReceives().empty());
    EXPECT_EQ(win->GoodsList->GetCount(), 2 + 8);
    EXPECT_TRUE(win->GoodsList->isEnabled());
    EXPECT_EQ(win->MessageBar->GetText(),
              QString::fromUtf8("Прием базы с ККМ N 1001 завершен: получено товаров 8"));
    Shot(win.get(), "main-idle");

    // The answers come from the file as it is now: change a price behind the program's back.
    std::vector<GoodsRecord> records = ReadGoods();
    for (GoodsRecord &r : records)
        if (r.code == 3) r.price = 96;
    WriteGoods(records);

    reg->Queue(kRegister, kvsim::Answer::GoodsQuery(3));
    const kvsim::FrameRecord *goods = AwaitFromPc(kkm::kGoodsReply, 1);
    ASSERT_NE(goods, nullptr) << "no GoodsReply";
    auto payload = goods->Payload();
    ASSERT_GE(payload.size(), 24u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(payload.data()), 13), "4600000000031");
    EXPECT_EQ(kkm::Load32BE(payload.data() + kkm::kGtPrice), 96u);
    EXPECT_EQ(kkm::Load32BE(payload.data() + kkm::kGtQuantity), 50000u);
    EXPECT_EQ(payload[kkm::kGtFlags], 0);
    EXPECT_EQ(payload[kkm::kGtGroup], 3);
    EXPECT_EQ(payload[kkm::kGtSection], 2);

    reg->Queue(kRegister, kvsim::Answer::NameQuery(5));
    const kvsim::FrameRecord *name = AwaitFromPc(kkm::kNameReply, 1);
    ASSERT_NE(name, nullptr) << "no NameReply";
    payload = name->Payload();
    char text[25] = {};
    std::memcpy(text, payload.data(), std::min<size_t>(payload.size(), 24));
    OemToAnsiBuff(text, text, 24);
    EXPECT_EQ(AnsiToQString(text, 24), QString::fromUtf8("Сыр российский"));

    reg->Queue(kRegister, kvsim::Answer::BarcodeQuery("4600000000079"));
    const kvsim::FrameRecord *code = AwaitFromPc(kkm::kCodeReply, 1);
    ASSERT_NE(code, nullptr) << "no CodeReply";
    EXPECT_EQ(kkm::Load32BE(code->Payload().data()), 7u);

    // An unknown code is answered with "no such item".
    reg->Queue(kRegister, kvsim::Answer::GoodsQuery(999));
    const kvsim::FrameRecord *none = AwaitFromPc(kkm::kGoodsReply, 2);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->Payload()[0], kkm::kNoItem);

    // The register's own window, from the register menu.
    win->FindCommand(res::KkmMenuBase)->trigger();
    ASSERT_NE(Exchange().Registers().Window(0), nullptr);
    EXPECT_EQ(Exchange().Registers().Window(0)->windowTitle(), QStringLiteral("KKM: 1001"));
    Shot(Exchange().Registers().Window(0), "register-window");

    // A received record opens in the entry dialog with its fields.
    int row = -1;
    for (int i = 2; i < win->GoodsList->GetCount(); ++i)
        if (win->GoodsList->GetString(i).contains(QString::fromUtf8("Колбаса"))) row = i;
    ASSERT_GE(row, 2);
    OpenRowDialog<TEnterDial>(*win, row, [&](TEnterDial &dialog) {
        EXPECT_EQ(dialog.Edit(res::NameEditId)->text(), QString::fromUtf8("Колбаса докторская"));
        EXPECT_EQ(dialog.Edit(res::BarcodeEditId)->text(), QStringLiteral("4600000000079"));
        EXPECT_EQ(dialog.Edit(res::QuantityEditId)->text(), QStringLiteral("3.250"));
        Shot(&dialog, "entry-dialog");
        dialog.reject();
    });
}

TEST_F(EndToEnd, QueriesAreAnsweredWhileADialogIsOpen) {
    WriteGoods({Record(1, "Хлеб", 45, 30, true, 1, 1, "4600000000017")});
    StartProgram();
    NameRegister();
    reg->ClearRecord();
    win->GoodsList->SetSelIndex(0);
    bool answered = false;
    WithModal<TEnterKKM>(
        [&] {
            win->OpenSelectedRow();
            return 0;
        },
        [&](TEnterKKM &dialog) {
            reg->Queue(kRegister, kvsim::Answer::GoodsQuery(1));
            // Watched from inside the dialog's own loop.
            auto *watch = new QTimer(&dialog);
            auto started = std::make_shared<QElapsedTimer>();
            started->start();
            QObject::connect(watch, &QTimer::timeout, &dialog, [&, watch, started] {
                answered = reg->CountFrames(kvsim::Direction::FromPc, kkm::kGoodsReply) > 0;
                if (answered || started->elapsed() > 4000) {
                    watch->stop();
                    dialog.reject();
                }
            });
            watch->start(20);
        });
    EXPECT_TRUE(answered) << "the link did not run while the dialog was open";
}

TEST_F(EndToEnd, SendTheFirstItemsThenStop) {
    WriteGoods({Record(0, "Ноль", 10, 1, true, 1, 1, "100"),
                Record(1, "Хлеб", 45, 30, true, 1, 2, "4600000000017"),
                Record(3, "Сахар", 95, 50000, false, 2, 3, "4600000000031")});
    reg->SetBase(kRegister, kvsim::EmptyBase());
    StartProgram();
    NameRegister();
    win->FindCommand(res::CmSendBaseId)->trigger();
    EXPECT_EQ(Exchange().TransferMode(), BaseTransfer::Sending);
    EXPECT_FALSE(win->GoodsList->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return reg->GetItem(kRegister, 2).nameLoaded; }, 30000));
    const QRegularExpression progress(QString::fromUtf8(
        "^Идет загрузка товара \\d+ в ККМ N 1001: \\d+ из 1001(, осталось ~\\d+ (мин|с))?$"));
    EXPECT_TRUE(progress.match(win->MessageBar->GetText()).hasMatch())
        << win->MessageBar->GetText().toStdString();
    Shot(win.get(), "main-sending");
    ASSERT_TRUE(QTest::qWaitFor([&] { return reg->GetItem(kRegister, 4).nameLoaded; }, 30000));
    win->FindCommand(res::CmSendBaseId)->trigger();
    EXPECT_EQ(Exchange().TransferMode(), BaseTransfer::Idle);
    EXPECT_TRUE(win->GoodsList->isEnabled());
    // Said in neutral words, without a box: the register holds part of a base now.
    const QRegularExpression stopped(
        QString::fromUtf8("^Посылка базы в ККМ N 1001 остановлена на товаре (\\d+)$"));
    const QRegularExpressionMatch match = stopped.match(win->MessageBar->GetText());
    ASSERT_TRUE(match.hasMatch()) << win->MessageBar->GetText().toStdString();
    EXPECT_GE(match.captured(1).toInt(), 4);
    EXPECT_TRUE(boxes.boxes.empty());

    const std::vector<GoodsRecord> file = ReadGoods();
    const kvsim::Base base = reg->GetBase(kRegister);
    ExpectSameRecords({FromItem(0, base[0]), FromItem(1, base[1]), FromItem(3, base[3])}, file);
    for (int missing : {2, 4}) {
        EXPECT_TRUE(base[missing].nameLoaded);
        EXPECT_FALSE(base[missing].Set()) << "item " << missing << " is loaded as no item";
    }
}

// ---- A send stopped from the menu ---------------------------------------------------------------

struct MenuStopCase {
    const char *what;
    bool keys;   // by the keyboard, else by the mouse
    bool named;  // a register named in "Подключение ККМ", else none
};

std::ostream &operator<<(std::ostream &os, const MenuStopCase &c) {
    return os << c.what;
}

class MenuStop : public EndToEnd, public ::testing::WithParamInterface<MenuStopCase> {
  protected:
    MenuStop() { anyNumber_ = true; }
};

// The operator chooses "Посылка базы в ККМ" and, a few items in, chooses it again: the bar says
// how far the send is and, after the stop, where it stopped, and keeps saying it (the register's
// Ack for the last frame makes the link report idle once more a tick later).
TEST_P(MenuStop, TheStopSaysWhereItStoppedAndStaysInTheBar) {
    const MenuStopCase &c = GetParam();
    const Way way = c.keys ? Way::Keys : Way::Mouse;
    WriteGoods({Record(0, "Ноль", 10, 1, true, 1, 1, "100"),
                Record(1, "Хлеб", 45, 30, true, 1, 2, "4600000000017")});
    reg->SetBase(kRegister, kvsim::EmptyBase());
    StartProgram();
    if (c.named) NameRegister();
    const std::string number = c.named ? "1001" : "0";
    Choose(way, res::CmSendBaseId);
    ASSERT_EQ(Exchange().TransferMode(), BaseTransfer::Sending);
    // Past the first second the time left is told, at the tick's pace of about 200 ms an item.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reg->GetItem(kRegister, 8).nameLoaded; }, 30000));
    const std::regex progress("^Идет загрузка товара (\\d+) в ККМ N " + number +
                              ": (\\d+) из 1001, осталось ~(\\d+) мин$");
    std::smatch going;
    const std::string shown = Bar();
    ASSERT_TRUE(std::regex_match(shown, going, progress)) << shown;
    EXPECT_EQ(std::stoi(going[2]), std::stoi(going[1]) + 1);
    EXPECT_GE(std::stoi(going[3]), 2) << "1001 items at the tick's pace take over 3 minutes";
    EXPECT_LE(std::stoi(going[3]), 10);

    Choose(way, res::CmSendBaseId);
    EXPECT_EQ(Exchange().TransferMode(), BaseTransfer::Idle);
    EXPECT_TRUE(win->GoodsList->isEnabled());
    const std::regex stopped("^Посылка базы в ККМ N " + number + " остановлена на товаре (\\d+)$");
    std::smatch at;
    const std::string told = Bar();
    ASSERT_TRUE(std::regex_match(told, at, stopped)) << told;
    EXPECT_GE(std::stoi(at[1]), std::stoi(going[1]));
    // Long enough for the register's last Ack and several ticks after it.
    QTest::qWait(600);
    EXPECT_EQ(Bar(), told);
    EXPECT_TRUE(boxes.boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(Ways, MenuStop,
                         ::testing::Values(MenuStopCase{"keys, a register named", true, true},
                                           MenuStopCase{"mouse, a register named", false, true},
                                           MenuStopCase{"keys, no register named", true, false},
                                           MenuStopCase{"mouse, no register named", false, false}));

// The program closed and started again: the registers named and the port chosen are there, and
// the first poll goes out to the register without it being named again.
TEST_F(EndToEnd, TheNextRunStartsOnThePortChosenWithTheRegistersNamed) {
    setenv("KKM_COM3", reg->DevicePath().c_str(), 1);
    StartProgram();
    NameRegister();
    win->FindCommand(res::CmCom3Id)->trigger();
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    win->close();
    win.reset();
    WEP(0);
    // COM2 is gone by the morning: a start on it would say so.
    setenv("KKM_COM2", "/nonexistent/tavrelok-e2e", 1);
    reg->ClearRecord();
    StartProgram();
    EXPECT_EQ(Bar(), "KKM: 1001 ");
    EXPECT_EQ(Exchange().CurrentPort(), 3);
    EXPECT_EQ(Exchange().Registers().Number(0), kRegister);
    // The program ticks on this thread: waited for with its loop running.
    const bool polled = QTest::qWaitFor(
        [&] {
            for (const kvsim::FrameRecord &f : reg->Frames())
                if (f.direction == kvsim::Direction::FromPc && f.command == kkm::kPoll &&
                    f.machine == kRegister)
                    return true;
            return false;
        },
        10000);
    EXPECT_TRUE(polled) << "no poll to the register named the day before";
}

TEST_F(EndToEnd, SlowSendTheWholeBase) {
    std::vector<GoodsRecord> records;
    for (int code : {0, 1, 2, 17, 250, 499, 500, 998, 999, 1000}) {
        const std::string name = "Товар " + std::to_string(code);
        records.push_back(Record(static_cast<int16_t>(code), name.c_str(), 10u + code, 1000u * code,
                                 code % 2 == 0, static_cast<int16_t>(code % 17),
                                 static_cast<int16_t>(code % 100),
                                 std::to_string(4600000000000ull + code).c_str()));
    }
    WriteGoods(records);
    reg->SetBase(kRegister, kvsim::EmptyBase());
    StartProgram();
    NameRegister();
    Choose(Way::Keys, res::CmSendBaseId);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reg->GetItem(kRegister, 20).nameLoaded; }, 30000));
    EXPECT_TRUE(std::regex_match(
        Bar(),
        std::regex("^Идет загрузка товара \\d+ в ККМ N 1001: \\d+ из 1001, осталось ~\\d+ мин$")))
        << Bar();
    ASSERT_TRUE(WaitMode(BaseTransfer::Idle, 500s)) << "the send did not end";
    // Done, and how many of the catalogue's goods went; it stays in the bar.
    const std::string done = "Посылка базы в ККМ N 1001 завершена: загружено товаров 10";
    EXPECT_EQ(Bar(), done);
    QTest::qWait(600);
    EXPECT_EQ(Bar(), done);
    const kvsim::Base base = reg->GetBase(kRegister);
    std::vector<GoodsRecord> held;
    for (int i = 0; i < kvsim::kItemCount; ++i) {
        ASSERT_TRUE(base[i].goodsLoaded && base[i].nameLoaded) << "item " << i << " was not loaded";
        if (base[i].Set()) held.push_back(FromItem(i, base[i]));
    }
    ExpectSameRecords(held, records);
}

TEST_F(EndToEnd, AReceiveWithABadItemMidStreamEndsWithoutDuplicates) {
    StartProgram();
    NameRegister();
    kvsim::Faults faults;
    faults.badBaseItemAt = 3;
    reg->SetFaults(faults);
    // As a register streams its base: items 0 to 1000, the empty ones included. A restarted
    // stream is taken from its item 0.
    reg->SetStreamItems(kvsim::StreamItems::All);
    Receive();
    EXPECT_GE(reg->CountFrames(kvsim::Direction::FromPc, kkm::kBaseRequest), 2u)
        << "the receive was not restarted";
    ExpectSameRecords(ReadGoods(), SampleRecords());
    EXPECT_EQ(win->GoodsList->GetCount(), 2 + 8);
}

// The sample base's stream begins at item 1, as a register streams only the items it holds; on a
// line paced both ways the register may finish one more item of the broken stream while the
// second request crosses the line. The restarted stream is still received whole.
TEST_F(EndToEnd, ARestartedReceiveOfAStreamThatBeginsAtItem1IsWhole) {
    StartProgram();
    NameRegister();
    reg->SetPace(true);
    reg->SetPaceFromPc(true);
    for (int badAt : {0, 3}) {
        SCOPED_TRACE(badAt);
        reg->ClearRecord();
        kvsim::Faults faults;
        faults.badBaseItemAt = badAt;
        reg->SetFaults(faults);
        Receive();
        EXPECT_EQ(reg->CountFrames(kvsim::Direction::FromPc, kkm::kBaseRequest), 2u);
        ExpectSameRecords(ReadGoods(), SampleRecords());
        EXPECT_EQ(win->GoodsList->GetCount(), 2 + 8);
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    }
}

// The register's adapter is pulled out and plugged in again under the same name: the bottom bar
// says the line is gone and shows the registers again once the port has opened it by itself.
// Then the operator picks COM2 while it is away (it does not open) and again once it is back: the
// bar says there is no line, then shows the registers, and the queries are answered throughout.
TEST_F(EndToEnd, TheBarFollowsTheRegistersAdapterAwayAndBack) {
    WriteGoods({Record(1, "Хлеб", 45, 30, true, 1, 1, "4600000000017")});
    StartProgram();
    NameRegister();
    const QString registers = QStringLiteral("KKM: 1001 ");
    const QString device = QString::fromStdString(reg->DevicePath());
    const QString reconnecting =
        QString::fromUtf8("Нет связи с ") + device + QString::fromUtf8(", идет переподключение");
    auto barSays = [&](const QString &text) {
        return QTest::qWaitFor([&] { return win->MessageBar->GetText() == text; }, 20000);
    };
    auto answered = [&](size_t replies) {
        reg->Queue(kRegister, kvsim::Answer::GoodsQuery(1));
        return AwaitFromPc(kkm::kGoodsReply, replies) != nullptr;
    };

    ASSERT_TRUE(reg->Vanish());
    ASSERT_TRUE(barSays(reconnecting)) << win->MessageBar->GetText().toStdString();
    ASSERT_TRUE(reg->Reappear());
    ASSERT_TRUE(barSays(registers)) << win->MessageBar->GetText().toStdString();
    EXPECT_TRUE(answered(1));

    ASSERT_TRUE(reg->Vanish());
    ASSERT_TRUE(barSays(reconnecting)) << win->MessageBar->GetText().toStdString();
    win->FindCommand(res::CmCom2Id)->trigger();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text.rfind("COM2 недоступен.", 0), 0u) << boxes.boxes[0].text;
    EXPECT_EQ(win->MessageBar->GetText(), QString::fromUtf8("Нет связи с ") + device);
    ASSERT_TRUE(reg->Reappear());
    win->FindCommand(res::CmCom2Id)->trigger();
    ASSERT_TRUE(barSays(registers)) << win->MessageBar->GetText().toStdString();
    EXPECT_TRUE(answered(2));
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

// The built program: started beside a goods file with COM2 on the register's pseudo-terminal, it
// answers a register's query from that file. With no register named it polls the free slots'
// number, which this register takes as its own.
TEST(Program, AnswersARegisterFromTheGoodsFileBesideIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string program = dir.path().toStdString() + "/tavrelok";
    ASSERT_EQ(symlink(TAVRELOK_PROGRAM, program.c_str()), 0);
    {
        std::ofstream out(dir.path().toStdString() + "/tavrelok.dat", std::ios::binary);
        out << Bytes(Record(42, "Кефир", 61, 12, true, 1, 2, "4600000000420"));
    }
    kvsim::Options options;
    options.numbers = {kRegister};
    options.answerAnyNumber = true;
    kvsim::Register reg(options);
    std::string error;
    ASSERT_TRUE(reg.Start(&error)) << error;
    reg.Queue(kRegister, kvsim::Answer::GoodsQuery(42));

    setenv("KKM_COM2", reg.DevicePath().c_str(), 1);
    for (const char *name : {"KKM_COM1", "KKM_COM3", "KKM_COM4"})
        setenv(name, "/nonexistent/tavrelok-e2e", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    pid_t pid = -1;
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    for (const char *name : {"KKM_COM1", "KKM_COM2", "KKM_COM3", "KKM_COM4"}) unsetenv(name);
    ASSERT_EQ(spawned, 0);

    const bool replied = reg.WaitForFrames(kvsim::Direction::FromPc, kkm::kGoodsReply, 1, 20s);
    int status = 0;
    const bool exitedEarly = waitpid(pid, &status, WNOHANG) == pid;
    if (!exitedEarly) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    ASSERT_FALSE(exitedEarly) << "the program ended by itself, status " << status;
    ASSERT_TRUE(replied) << "the program did not answer the register";
    for (const kvsim::FrameRecord &f : reg.Frames()) {
        if (f.direction != kvsim::Direction::FromPc || f.command != kkm::kGoodsReply) continue;
        auto payload = f.Payload();
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(payload.data()), 13), "4600000000420");
        EXPECT_EQ(kkm::Load32BE(payload.data() + kkm::kGtPrice), 61u);
        EXPECT_EQ(payload[kkm::kGtFlags], kkm::kPieceGoods);
        break;
    }
    reg.Stop();
}

// ---- Faults: the catalogue survives them, and the operator is told ----------------------------

// A base of all 1001 items, each set, so that a stream runs long enough to be cut.
kvsim::Base FullBase() {
    kvsim::Base base = kvsim::EmptyBase();
    for (int i = 0; i < kvsim::kItemCount; ++i) {
        const std::string name = "Item " + std::to_string(i);
        base[i] = kvsim::Item::Make(name, std::to_string(4600000000000ull + i), 100u + i, 1000u * i,
                                    i % 2 == 0, static_cast<uint8_t>(i % 100),
                                    static_cast<uint8_t>(i % 17));
    }
    return base;
}

// The goods file afterwards.
enum class FileAfter {
    Old,         // the catalogue from before, byte for byte
    BasePrefix,  // the first n items of the register's base, n as the bar says
};

class CatalogueFaults;

struct FaultRow {
    const char *what;
    // Makes the fault happen; a reason when it cannot be made here.
    std::function<std::string(CatalogueFaults &)> run;
    FileAfter file;
    size_t atLeast;     // BasePrefix: at least this many items
    bool previousKept;  // the old catalogue is the previous generation afterwards
    const char *bar;    // the bottom bar at the end (a pattern); a (\d+) is the items received
    const char *told;   // the one message box (a pattern), or nullptr for none
    size_t apartAtLeast = 0;  // what arrived is kept apart as an incomplete receive, at least
                              // this many items (0: nothing kept apart)
};

std::ostream &operator<<(std::ostream &os, const FaultRow &r) {
    return os << r.what;
}

class CatalogueFaults : public EndToEnd, public ::testing::WithParamInterface<FaultRow> {
  public:
    // For the rows, which make their faults from outside.
    using EndToEnd::reg;
    using EndToEnd::WaitMode;
    using EndToEnd::win;
    void TearDown() override {
        limit.reset();
        EndToEnd::TearDown();
        program.reset();
        disk.reset();
    }
    // The old catalogue is on disk, the program runs with the register named, the register holds
    // the full base.
    void Begin() {
        WriteGoods(cataloguetest::CatalogueA());
        StartProgram();
        NameRegister();
        reg->SetBase(kRegister, FullBase());
    }
    // Until `items` received items are listed (the list shows only those once the first came).
    bool WaitItems(int items) {
        return QTest::qWaitFor(
            [&] {
                return Exchange().ReceiveState() == BaseReceive::Appending &&
                       win->GoodsList->GetCount() >= items;
            },
            30000);
    }
    void Command(int id) { win->FindCommand(id)->trigger(); }
    // A receive that goes on until the program or the link ends it.
    std::string ReceiveToTheEnd() {
        Command(res::CmReceiveBaseId);
        return WaitMode(BaseTransfer::Idle, 60s) ? std::string() : "the receive did not end";
    }

    std::unique_ptr<SmallDisk> disk;
    std::unique_ptr<ProgramIn> program;
    std::unique_ptr<FileSizeLimit> limit;
};

TEST_P(CatalogueFaults, TheCatalogueIsWholeAndTheOperatorIsTold) {
    const FaultRow &row = GetParam();
    const std::string failure = row.run(*this);
    if (failure.rfind("skip: ", 0) == 0) GTEST_SKIP() << failure.substr(6);
    ASSERT_EQ(failure, "");
    if (win) {
        ASSERT_TRUE(WaitMode(BaseTransfer::Idle, 60s));
        QTest::qWait(100);  // a message is shown once the notification has been answered
    }
    limit.reset();

    const std::string old = GoodsBytes(cataloguetest::CatalogueA());
    const std::vector<GoodsRecord> file = ReadGoods();
    if (row.file == FileAfter::Old) {
        EXPECT_TRUE(ReadGoodsBytes() == old)
            << "not the old catalogue: " << ReadGoodsBytes().size() << " bytes";
    } else {
        EXPECT_GE(file.size(), row.atLeast);
        const kvsim::Base base = FullBase();
        std::vector<GoodsRecord> prefix;
        for (size_t i = 0; i < file.size() && i < base.size(); ++i)
            prefix.push_back(FromItem(static_cast<int>(i), base[i]));
        EXPECT_TRUE(ReadGoodsBytes() == GoodsBytes(prefix))
            << "not the base's first items, whole: " << ReadGoodsBytes().size() << " bytes";
    }
    if (row.previousKept) {
        EXPECT_TRUE(ReadPreviousGoodsBytes() == old)
            << "not the old catalogue: " << ReadPreviousGoodsBytes().size() << " bytes";
    } else {
        EXPECT_FALSE(PreviousGoodsExists());
    }
    EXPECT_FALSE(StagedGoodsExists());
    const std::vector<Generation> apart = IncompleteReceives();
    if (row.apartAtLeast == 0) {
        EXPECT_TRUE(apart.empty());
    } else if (!apart.empty()) {
        // The first items of the register's base, whole.
        const std::string kept = ReadFileBytes(apart[0].path);
        EXPECT_GE(apart[0].count, static_cast<int64_t>(row.apartAtLeast));
        const kvsim::Base base = FullBase();
        std::vector<GoodsRecord> prefix;
        for (int64_t i = 0; i < apart[0].count; ++i)
            prefix.push_back(FromItem(static_cast<int>(i), base[static_cast<size_t>(i)]));
        EXPECT_TRUE(kept == GoodsBytes(prefix)) << "not the base's first items: " << kept.size();
    } else {
        ADD_FAILURE() << "nothing was kept apart";
    }

    if (win) {
        const QString bar = win->MessageBar->GetText();
        const QRegularExpressionMatch match =
            QRegularExpression(QString::fromUtf8(row.bar)).match(bar);
        EXPECT_TRUE(match.hasMatch()) << bar.toStdString();
        if (row.file == FileAfter::BasePrefix && match.lastCapturedIndex() >= 1) {
            EXPECT_EQ(match.captured(1).toULongLong(), file.size());
        }
        if (row.apartAtLeast > 0 && match.lastCapturedIndex() >= 1) {
            const std::vector<Generation> apart = IncompleteReceives();
            ASSERT_EQ(apart.size(), 1u);
            EXPECT_EQ(static_cast<unsigned long long>(apart[0].count),
                      match.captured(1).toULongLong());
        }
        EXPECT_TRUE(win->GoodsList->isEnabled());
        // The list shows the catalogue in force.
        EXPECT_EQ(win->GoodsList->GetCount(), static_cast<int>(2 + file.size()));
    }
    if (row.told) {
        ASSERT_EQ(boxes.boxes.size(), 1u) << "told once";
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(row.told))
                        .match(QString::fromStdString(boxes.boxes[0].text))
                        .hasMatch())
            << boxes.boxes[0].text;
        EXPECT_EQ(boxes.order.front(), "beep 16");
    } else {
        EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    }
}

const FaultRow kFaultRows[] = {
    // A device that goes away in a stream has not sent a base: the catalogue stays.
    {"the device goes away after 3 items",
     [](CatalogueFaults &t) {
         t.Begin();
         t.reg->SetPace(true);
         t.Command(res::CmReceiveBaseId);
         if (!t.WaitItems(3)) return std::string("no 3 items arrived");
         t.reg->Vanish();
         return std::string();
     },
     FileAfter::Old, 0, false, "^Прием базы с ККМ N 1001 не завершен: получено товаров (\\d+)$",
     "^Прием базы с ККМ N 1001 не завершен: получено товаров \\d+"
     "\nКаталог не изменен. Полученные товары сохранены: «Каталог», «Восстановить каталог…»$",
     3},
    {"the register is killed mid-stream",
     [](CatalogueFaults &t) {
         t.Begin();
         t.reg->SetPace(true);
         t.Command(res::CmReceiveBaseId);
         if (!t.WaitItems(30)) return std::string("no 30 items arrived");
         t.reg->Stop();
         return std::string();
     },
     FileAfter::Old, 0, false, "^Прием базы с ККМ N 1001 не завершен: получено товаров (\\d+)$",
     "^Прием базы с ККМ N 1001 не завершен: получено товаров \\d+"
     "\nКаталог не изменен. Полученные товары сохранены: «Каталог», «Восстановить каталог…»$",
     20},
    {"the operator stops the receive",
     [](CatalogueFaults &t) {
         t.Begin();
         t.reg->SetPace(true);
         t.Command(res::CmReceiveBaseId);
         if (!t.WaitItems(5)) return std::string("no 5 items arrived");
         t.Command(res::CmReceiveBaseId);
         return std::string();
     },
     FileAfter::Old, 0, false, "^Прием базы с ККМ N 1001 остановлен, каталог не изменен$", nullptr,
     5},
    {"the program ends mid-receive",
     [](CatalogueFaults &t) {
         t.Begin();
         t.reg->SetPace(true);
         t.Command(res::CmReceiveBaseId);
         if (!t.WaitItems(5)) return std::string("no 5 items arrived");
         if (!StagedGoodsExists()) return std::string("nothing was staged");
         t.win.reset();
         // The link outlives the window in this process (not so in the program): end its
         // receive, or the next test's command would stop it instead of starting one.
         RECEIVEBASEMODE();
         return std::string();
     },
     FileAfter::Old, 0, false, "", nullptr},
    {"the goods file is read-only",
     [](CatalogueFaults &t) {
         if (geteuid() == 0) {
             // Permission bits do not stop root: a read-only mount does.
             t.disk = std::make_unique<SmallDisk>(1 << 20);
             if (!t.disk->Ok()) return "skip: running as root, and " + t.disk->Reason();
             t.program = std::make_unique<ProgramIn>(t.disk->Folder());
         }
         t.Begin();
         if (t.disk ? !t.disk->MakeReadOnly() : chmod(GoodsFileName().c_str(), 0444) != 0)
             return std::string("the goods file cannot be made read-only");
         return t.ReceiveToTheEnd();
     },
     FileAfter::Old, 0, false, "^Прием базы с ККМ N 1001 не завершен: получено товаров 0$",
     "^Не удалось записать файл товаров: (нет прав на запись|диск доступен только для чтения)$"},
    {"the disk fills up part-way",
     [](CatalogueFaults &t) {
         // 1000 old records take 14 of the 16 pages; the stage gets 2, room for 148 records.
         t.disk = std::make_unique<SmallDisk>(64 * 1024);
         if (t.disk->Ok()) {
             t.program = std::make_unique<ProgramIn>(t.disk->Folder());
             t.Begin();
         } else {
             t.Begin();
             t.limit = std::make_unique<FileSizeLimit>(8192);
             if (!t.limit->Ok())
                 return "skip: " + t.disk->Reason() + ", and the file size limit is fixed";
         }
         return t.ReceiveToTheEnd();
     },
     FileAfter::Old, 0, false, "^Прием базы с ККМ N 1001 не завершен: получено товаров 14\\d$",
     "^Не удалось записать файл товаров: (нет места на диске|файл слишком велик)$"},
    {"the register stops answering a send",
     [](CatalogueFaults &t) {
         t.Begin();
         t.reg->SetBase(kRegister, kvsim::EmptyBase());
         t.Command(res::CmSendBaseId);
         if (!QTest::qWaitFor([&] { return t.reg->GetItem(kRegister, 20).nameLoaded; }, 60000))
             return std::string("the send did not reach item 20");
         kvsim::Faults faults;
         faults.noAckLoads = true;
         t.reg->SetFaults(faults);
         return t.WaitMode(BaseTransfer::Idle, 60s) ? std::string() : "the send did not end";
     },
     FileAfter::Old, 0, false,
     "^Посылка базы в ККМ N 1001 не завершена: остановлена на товаре 2\\d$",
     "^Посылка базы в ККМ N 1001 не завершена: остановлена на товаре 2\\d$"},
};

INSTANTIATE_TEST_SUITE_P(Rows, CatalogueFaults, ::testing::ValuesIn(kFaultRows));

// ---- Cut receives kept apart, and a catalogue put back from the menu ---------------------------

// The first `count` items of the full base, as the goods file holds them.
std::string FullBasePrefix(int64_t count) {
    const kvsim::Base base = FullBase();
    std::vector<GoodsRecord> prefix;
    for (int64_t i = 0; i < count; ++i)
        prefix.push_back(FromItem(static_cast<int>(i), base[static_cast<size_t>(i)]));
    return GoodsBytes(prefix);
}

class CutReceives : public EndToEnd {
  protected:
    // The operator told once, with the beep, that the receive is incomplete and kept.
    void ExpectToldIncomplete(int64_t items) {
        QTest::qWait(100);  // the box comes once the notification has been answered
        const std::string text =
            "Прием базы с ККМ N 1001 не завершен: получено товаров " + std::to_string(items);
        EXPECT_EQ(win->MessageBar->GetText(), QString::fromStdString(text));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text,
                  text +
                      "\nКаталог не изменен. Полученные товары сохранены: «Каталог», "
                      "«Восстановить каталог…»");
        EXPECT_EQ(boxes.order.front(), "beep 16");
        boxes.boxes.clear();
        boxes.order.clear();
    }
    // Restores, through the menu and its dialog, the generation on `row` of the list.
    void RestoreRow(int row, const std::string &expectedRow) {
        WithModal<TRestoreDial>(
            [&] {
                win->FindCommand(res::CmRestoreCatalogueId)->trigger();
                return 0;
            },
            [&](TRestoreDial &dialog) {
                Shot(&dialog, "restore-dialog");
                ASSERT_GT(dialog.List()->count(), row);
                EXPECT_TRUE(
                    dialog.List()->item(row)->text().endsWith(QString::fromStdString(expectedRow)))
                    << dialog.List()->item(row)->text().toStdString();
                dialog.List()->setCurrentRow(row);
                WithModal<QMessageBox>(
                    [&] {
                        dialog.RestoreButton()->click();
                        return 0;
                    },
                    [](QMessageBox &confirm) { confirm.button(QMessageBox::Yes)->click(); });
            });
    }
};

TEST_F(CutReceives, TwoBrokenReceivesLeaveTheCatalogueAndTheMenuPutsBackAnyOfThem) {
    const std::string original = GoodsBytes(cataloguetest::CatalogueA());
    WriteGoods(cataloguetest::CatalogueA());
    StartProgram();
    NameRegister();
    reg->SetBase(kRegister, FullBase());
    ASSERT_NE(win->FindCommand(res::CmRestoreCatalogueId), nullptr);

    // The register falls silent after its item 138, the 139th of the stream.
    kvsim::Faults faults;
    faults.cutStreamAfter = 139;
    reg->SetFaults(faults);
    Receive();
    ExpectToldIncomplete(139);
    EXPECT_EQ(ReadGoodsBytes(), original);
    EXPECT_EQ(win->GoodsList->GetCount(), 2 + 1000) << "the list shows the catalogue in force";
    ASSERT_EQ(IncompleteReceives().size(), 1u);
    EXPECT_EQ(ReadFileBytes(IncompleteReceives()[0].path), FullBasePrefix(139));

    // The line hangs up mid-stream.
    reg->SetFaults({});
    reg->SetPace(true);
    win->FindCommand(res::CmReceiveBaseId)->trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return Exchange().ReceiveState() == BaseReceive::Appending &&
                   win->GoodsList->GetCount() >= 82;
        },
        30000));
    ASSERT_TRUE(reg->Vanish());
    ASSERT_TRUE(WaitMode(BaseTransfer::Idle, 60s));
    const std::vector<Generation> apart = IncompleteReceives();
    ASSERT_EQ(apart.size(), 2u);
    EXPECT_GE(apart[0].count, 82);
    ExpectToldIncomplete(apart[0].count);
    EXPECT_EQ(ReadGoodsBytes(), original);
    EXPECT_EQ(ReadFileBytes(apart[0].path), FullBasePrefix(apart[0].count));
    EXPECT_EQ(ReadFileBytes(apart[1].path), FullBasePrefix(139));
    EXPECT_TRUE(WholeGenerations().empty()) << "no catalogue was replaced";

    // The operator takes the 139 items after all; the catalogue in force is kept first.
    RestoreRow(1, "неполный прием с ККМ N 1001");
    EXPECT_EQ(ReadGoodsBytes(), FullBasePrefix(139));
    EXPECT_EQ(win->GoodsList->GetCount(), 2 + 139);
    EXPECT_TRUE(win->MessageBar->GetText().startsWith(QString::fromUtf8("Каталог от ")))
        << win->MessageBar->GetText().toStdString();
    ASSERT_EQ(WholeGenerations().size(), 1u);
    EXPECT_EQ(ReadFileBytes(WholeGenerations()[0].path), original);

    // And undoes it: the original comes back, byte for byte; every generation is still there.
    RestoreRow(0, "заменен восстановлением");
    EXPECT_EQ(ReadGoodsBytes(), original);
    EXPECT_EQ(win->GoodsList->GetCount(), 2 + 1000);
    const std::vector<Generation> whole = WholeGenerations();
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(ReadFileBytes(whole[0].path), FullBasePrefix(139));
    EXPECT_EQ(ReadFileBytes(whole[1].path), original);
    EXPECT_EQ(IncompleteReceives().size(), 2u);
    EXPECT_TRUE(boxes.boxes.empty());
}

// The built program, started in a folder of its own with COM2 on the register's pseudo-terminal.
class BuiltProgram {
  public:
    BuiltProgram() : reg_(Options()) {}
    ~BuiltProgram() {
        Kill();
        reg_.Stop();
    }
    static kvsim::Options Options() {
        kvsim::Options options;
        options.numbers = {kRegister};
        options.answerAnyNumber = true;
        return options;
    }
    std::string Folder() const { return dir_.path().toStdString(); }
    std::string GoodsPath() const { return Folder() + "/tavrelok.dat"; }
    kvsim::Register &Reg() { return reg_; }
    bool Start(std::string *error) {
        if (!dir_.isValid()) return *error = "no folder", false;
        const std::string program = Folder() + "/tavrelok";
        if (symlink(TAVRELOK_PROGRAM, program.c_str()) != 0) return *error = "no link", false;
        if (!reg_.Start(error)) return false;
        setenv("KKM_COM2", reg_.DevicePath().c_str(), 1);
        for (const char *name : {"KKM_COM1", "KKM_COM3", "KKM_COM4"})
            setenv(name, "/nonexistent/tavrelok-e2e", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
        const int spawned = posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ);
        for (const char *name : {"KKM_COM1", "KKM_COM2", "KKM_COM3", "KKM_COM4"}) unsetenv(name);
        if (spawned != 0) return *error = "not started", false;
        return true;
    }
    // The program's answer to a goods query for `code`: the GoodsReply's payload.
    std::vector<uint8_t> Ask(uint32_t code) {
        reg_.ClearRecord();
        reg_.Queue(kRegister, kvsim::Answer::GoodsQuery(code));
        if (!reg_.WaitForFrames(kvsim::Direction::FromPc, kkm::kGoodsReply, 1, 20s)) return {};
        for (const kvsim::FrameRecord &f : reg_.Frames())
            if (f.direction == kvsim::Direction::FromPc && f.command == kkm::kGoodsReply)
                return std::vector<uint8_t>(f.Payload().begin(), f.Payload().end());
        return {};
    }
    bool Running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

  private:
    QTemporaryDir dir_;
    kvsim::Register reg_;
    pid_t pid_ = -1;
};

// A goods file that is not a regular file is taken as one that does not open: the program starts
// as quickly as without one, answers "no such item", and leaves the thing as it was.
struct NotAFileCase {
    const char *what;
    bool (*make)(const std::string &path);
    bool (*still)(const std::string &path);
};

std::ostream &operator<<(std::ostream &os, const NotAFileCase &c) {
    return os << c.what;
}

class ProgramWithoutAGoodsFile : public ::testing::TestWithParam<NotAFileCase> {};

TEST_P(ProgramWithoutAGoodsFile, StartsAnswersAndLeavesItAlone) {
    BuiltProgram program;
    ASSERT_TRUE(GetParam().make(program.GoodsPath()));
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    const std::vector<uint8_t> reply = program.Ask(42);
    ASSERT_TRUE(program.Running()) << "the program ended by itself";
    ASSERT_FALSE(reply.empty()) << "the program did not answer: its start-up is held up";
    EXPECT_EQ(reply[0], kkm::kNoItem);
    program.Kill();
    EXPECT_TRUE(GetParam().still(program.GoodsPath()));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProgramWithoutAGoodsFile,
    ::testing::Values(NotAFileCase{
                          "a FIFO",
                          [](const std::string &path) { return mkfifo(path.c_str(), 0644) == 0; },
                          [](const std::string &path) {
                              struct stat st {};
                              return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
                          }},
                      NotAFileCase{"a link to /dev/zero",
                                   [](const std::string &path) {
                                       return symlink("/dev/zero", path.c_str()) == 0;
                                   },
                                   [](const std::string &path) {
                                       char target[64] = {};
                                       return readlink(path.c_str(), target, sizeof target - 1) ==
                                                  9 &&
                                              std::string(target) == "/dev/zero";
                                   }}));

// A second program on the folder is refused while the first runs, and the folder is free again
// once the first is killed: a crashed program does not lock its catalogue out.
TEST(Program, HoldsItsFolderUntilItDies) {
    BuiltProgram program;
    {
        std::ofstream out(program.GoodsPath(), std::ios::binary);
        out << GoodsBytes({Record(42, "Кефир", 61, 12, true, 1, 2, "4600000000420")});
    }
    const std::string before =
        GoodsBytes({Record(42, "Кефир", 61, 12, true, 1, 2, "4600000000420")});
    std::string error;
    ASSERT_TRUE(program.Start(&error)) << error;
    ASSERT_FALSE(program.Ask(42).empty()) << "the program did not come up";
    CatalogueLock second;
    EXPECT_EQ(second.Acquire(program.Folder()), CatalogueLock::Result::Busy);
    program.Kill();
    EXPECT_EQ(second.Acquire(program.Folder()), CatalogueLock::Result::Held);
    std::ifstream in(program.GoodsPath(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
              before);
}

}  // namespace
