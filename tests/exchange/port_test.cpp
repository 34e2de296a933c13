// Port selection against the real link library, with COM1 to COM4 named through KKM_COM<n>:
// pseudo-terminals for usable ports, missing devices for unusable ones. Also the platform loop
// running the link's timer while a modal dialog or message box is open.
#include <gtest/gtest.h>
#include <kkmlink.h>
#include <kkmplatform.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

#include "exchange_fixture.h"
#include "resources/resources.h"
#include "shell/qt_presenter.h"

using namespace apptest;
using namespace exchangetest;

namespace {

class PortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveGoods();
        ASSERT_TRUE(com2.Ok() && com3.Ok()) << "no pseudo-terminal";
    }
    void TearDown() override {
        win.reset();
        WEP(0);  // the next test starts with no link, as a fresh program does
        RemoveGoods();
    }
    // A main window with the program's own front end (the real link), set up as at start-up.
    void Start() {
        win = std::make_unique<TMainWin>();
        exchange_ = MakeExchange(*win);
        win->SetupWindow();
    }
    TExchange &Exchange() { return *exchange_; }
    TCommandEnabler Enabler(int id) const {
        TCommandEnabler ce(id);
        win->EvCommandEnable(ce);
        return ce;
    }
    // "E" enabled, "-" disabled, "C" checked (enabled or not) for COM1 to COM4.
    std::string PortMenu() const {
        std::string s;
        for (int id = res::CmCom1Id; id <= res::CmCom4Id; ++id) {
            const TCommandEnabler ce = Enabler(id);
            s += ce.Checked() ? (ce.Enabled() ? "C" : "c") : (ce.Enabled() ? "E" : "-");
        }
        return s;
    }
    // The link holds no port exactly when another opener can take the device.
    static bool Free(const std::string &device) {
        setenv("KKM_COM9", device.c_str(), 1);
        const int32_t h = kkm_com_open("COM9", 1024, 1024);
        unsetenv("KKM_COM9");
        if (h < 0) return false;
        kkm_com_close(h);
        return true;
    }

    Pty com2, com3;
    std::unique_ptr<TMainWin> win;
    TExchange *exchange_ = nullptr;  // the window's child
    CapturedBoxes boxes;
};

TEST_F(PortTest, StartUpOnAFreeCom2) {
    ComPorts ports({"", com2.Path(), com3.Path(), ""});
    Start();
    EXPECT_TRUE(boxes.order.empty());
    EXPECT_EQ(PortMenu(), "-CE-");
    EXPECT_EQ(Exchange().CurrentPort(), 2);
    EXPECT_FALSE(Free(com2.Path())) << "the link holds COM2";
    EXPECT_TRUE(Free(com3.Path())) << "the probe of COM3 closed it again";
    // The (empty) numbers were registered; the popup keeps its greyed placeholder, so that it
    // is never empty.
    ASSERT_EQ(win->KkmMenu()->actions().size(), 1);
    EXPECT_EQ(win->KkmMenu()->actions()[0]->data().toInt(), res::KkmMenuPlaceholderId);
}

enum class Com2 { Missing, HeldHere, PlainFile };

struct UnusableCase {
    const char *name;
    Com2 com2;
    const char *reason;  // the third line, %s for the device
};

class UnusableCom2Test : public PortTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableCom2Test, StartUpSaysWhyAndGoesOnWithoutAPort) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::string device;
    switch (GetParam().com2) {
        case Com2::Missing:
            device = NoDevice(2);
            break;
        case Com2::HeldHere:
            device = com2.Path();
            break;
        case Com2::PlainFile:
            device = dir.path().toStdString() + "/not-a-port";
            std::ofstream(device) << "x";
            break;
    }
    ComPorts ports({"", device, com3.Path(), ""});
    int32_t other = -1;
    if (GetParam().com2 == Com2::HeldHere) {
        // The port is exclusive: held through the platform, the link cannot have it.
        other = kkm_com_open("COM2", 1024, 1024);
        ASSERT_GE(other, 0);
    }
    Start();
    char reason[512];
    std::snprintf(reason, sizeof reason, GetParam().reason, device.c_str());
    EXPECT_EQ(
        boxes.order,
        (std::vector<std::string>{
            "beep 16", std::string("box COM2 недоступен.\nУстановите другой порт\n") + reason}));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].flags, KKM_MB_OK | KKM_MB_ICONSTOP);
    EXPECT_EQ(PortMenu(), "--E-");
    EXPECT_EQ(Exchange().CurrentPort(), -1);
    // The register menu keeps its placeholder.
    ASSERT_EQ(win->KkmMenu()->actions().size(), 1);
    EXPECT_EQ(win->KkmMenu()->actions()[0]->data().toInt(), res::KkmMenuPlaceholderId);
    if (other >= 0) kkm_com_close(other);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, UnusableCom2Test,
    ::testing::Values(UnusableCase{"Missing", Com2::Missing, "Нет такого устройства: %s"},
                      UnusableCase{"HeldHere", Com2::HeldHere, "%s занят другой программой"},
                      UnusableCase{"PlainFile", Com2::PlainFile, "%s не последовательный порт"}),
    [](const ::testing::TestParamInfo<UnusableCase> &info) { return info.param.name; });

TEST_F(PortTest, AllProbesFailingLeaveEveryPortDisabled) {
    {
        ComPorts ports({"", "", "", ""});
        Start();
        EXPECT_EQ(PortMenu(), "----");
    }
    // A port that becomes usable later stays disabled: probes run only when a port is chosen.
    ComPorts ports({com2.Path(), com2.Path(), com3.Path(), com3.Path()});
    EXPECT_EQ(PortMenu(), "----");
}

TEST_F(PortTest, AFailedChoiceLeavesNoPortOpen) {
    ComPorts ports({"", com2.Path(), "", ""});
    Start();
    ASSERT_FALSE(Free(com2.Path()));
    win->FindCommand(res::CmCom3Id)->trigger();
    EXPECT_EQ(
        boxes.order.back(),
        "box COM3 недоступен.\nУстановите другой порт\nНет такого устройства: " + NoDevice(3));
    EXPECT_TRUE(Free(com2.Path())) << "the old port was not kept";
    EXPECT_EQ(PortMenu(), "-E--");
    // Choosing COM2 again opens it again.
    win->FindCommand(res::CmCom2Id)->trigger();
    EXPECT_EQ(PortMenu(), "-C--");
    EXPECT_FALSE(Free(com2.Path()));
}

// The list as the link holds it: each named register once, in the order named, in the slot the
// link itself tells; the menu's own commands talk to the first one named.
TEST_F(PortTest, TheLinkHoldsTheNamedRegistersWhereItSays) {
    ComPorts ports({"", com2.Path(), "", ""});
    Start();
    Exchange().Registers().Assign({7, 0xFFFFFFFFu, 8, 7, 9});
    Exchange().RebuildKkmMenu();
    const std::pair<uint32_t, int16_t> held[] = {
        {7, 0}, {8, 1}, {9, 2}, {0xFFFFFFFFu, -1}, {10, -1}};
    for (const auto &[number, slot] : held) EXPECT_EQ(SLOTOFMACHINENUMBER(number), slot) << number;
    EXPECT_TRUE(Enabler(res::CmSendChangesId).Enabled());

    Exchange().Registers().Assign({0xFFFFFFFFu, 8});
    Exchange().RebuildKkmMenu();
    EXPECT_EQ(SLOTOFMACHINENUMBER(7), -1);
    EXPECT_EQ(SLOTOFMACHINENUMBER(8), 0);
    EXPECT_FALSE(Enabler(res::CmSendChangesId).Enabled()) << "the first entry names no register";
}

TEST_F(PortTest, SendAndReceiveAreGreyedWithNoPortOpen) {
    ComPorts ports({"", "", "", ""});
    WriteGoods({Record(1, "Хлеб", 45, 30, true)});
    Start();
    const std::string file = ReadGoodsBytes();
    Exchange().Registers().Assign({1001});
    win->MessageBar->SetText(QStringLiteral("KKM: 1001 "));

    // As the operator sees them: the menu opens with both items greyed.
    win->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
    QMenu *link = win->menuBar()->actions().at(0)->menu();
    link->popup(QPoint(0, 0));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(link));
    EXPECT_FALSE(win->FindCommand(res::CmSendBaseId)->isEnabled());
    EXPECT_FALSE(win->FindCommand(res::CmReceiveBaseId)->isEnabled());
    link->hide();

    // Reached another way, they still do nothing: the list is never locked.
    win->EvCommand(res::CmSendBaseId);
    win->EvCommand(res::CmReceiveBaseId);
    QTest::qWait(100);
    EXPECT_EQ(win->MessageBar->GetText(), QStringLiteral("KKM: 1001 "));
    EXPECT_TRUE(win->GoodsList->isEnabled());
    EXPECT_EQ(Exchange().TransferMode(), BaseTransfer::Idle);
    EXPECT_EQ(Exchange().ReceiveState(), BaseReceive::None);
    EXPECT_EQ(ReadGoodsBytes(), file);

    // Once a port opens they are offered again.
    ComPorts usable({"", com2.Path(), "", ""});
    win->EvCommand(res::CmCom2Id);
    EXPECT_TRUE(Enabler(res::CmSendBaseId).Enabled());
    EXPECT_TRUE(Enabler(res::CmReceiveBaseId).Enabled());
}

// The link's timer is a platform timer served from the Qt loop through the platform's loop
// descriptor; a modal loop must serve it too.
class ModalTickTest : public ::testing::Test {
  protected:
    static void Tick(void *context, uint32_t) { ++*static_cast<int *>(context); }
    // Runs `open` (which enters a modal loop) and closes the modal widget from inside its loop
    // once the timer has fired five more times, or after a generous time.
    int TicksDuringModal(const std::function<void()> &open) {
        TMainWin win;  // installs the descriptor's notifier, as the program does
        int ticks = 0;
        const uint32_t timer = kkm_set_timer(10, &Tick, &ticks);
        EXPECT_NE(timer, 0u);
        int atOpen = -1, atClose = -1;
        QTimer watcher;
        QElapsedTimer clock;
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            QWidget *modal = QApplication::activeModalWidget();
            if (!modal) return;
            if (atOpen < 0) {
                atOpen = ticks;
                clock.start();
            }
            if (ticks >= atOpen + 5 || clock.elapsed() > 10000) {
                atClose = ticks;
                modal->close();
            }
        });
        watcher.start(5);
        open();
        watcher.stop();
        kkm_kill_timer(timer);
        EXPECT_GE(atOpen, 0) << "no modal loop ran";
        return atClose - atOpen;
    }
};

TEST_F(ModalTickTest, TimersRunInsideAMessageBoxAndADialog) {
    InstallQtPresenter();
    EXPECT_GE(TicksDuringModal([] {
                  kkm_message_box("", "COM2 недоступен.\nУстановите другой порт",
                                  KKM_MB_OK | KKM_MB_ICONSTOP);
              }),
              5);
    RemoveQtPresenter();
    EXPECT_GE(TicksDuringModal([] {
                  QDialog dialog;
                  dialog.exec();
              }),
              5);
}

}  // namespace
