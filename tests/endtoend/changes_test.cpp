// Changes sends against the substitute register on a pseudo-terminal: the whole program's main
// window with its real front end and the real link library, what each register holds kept on
// file, one register or all of them on one line.
#include "exchange/changes.h"

#include <gtest/gtest.h>
#include <kkm_protocol.h>
#include <kkmlink.h>
#include <kvantor_sim.h>
#include <stdlib.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "exchange/enter_kkm.h"
#include "exchange/exchange.h"
#include "exchange/kkm_dialog.h"
#include "resources/resources.h"
#include "shell/main_window.h"
#include "shell/message_bar.h"
#include "store/catalogue.h"
#include "store/register_image.h"
#include "two_registers.h"

using namespace apptest;
using namespace std::chrono_literals;

namespace {

using namespace endtoend;

// The item numbers of the loads the register was sent since its record was cleared, and
// whether every item went out as GoodsLoad then NameLoad.
struct Loads {
    std::vector<int> items;
    bool paired = true;
};

Loads LoadsOf(const kvsim::Register &reg, uint32_t number) {
    Loads loads;
    int pending = -1;
    for (const kvsim::FrameRecord &f : reg.Frames()) {
        if (f.direction != kvsim::Direction::FromPc || f.machine != number) continue;
        if (f.command != kkm::kGoodsLoad && f.command != kkm::kNameLoad) continue;
        const int item = kkm::Load16BE(f.Payload().data() + kkm::kLoadNumber);
        if (f.command == kkm::kGoodsLoad) {
            if (pending >= 0) loads.paired = false;
            pending = item;
        } else {
            if (pending != item) loads.paired = false;
            loads.items.push_back(item);
            pending = -1;
        }
    }
    return loads;
}

class Changes : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveGoods();
        for (uint32_t n : {kFirst, kSecond}) std::remove(RegisterImageName(Folder(), n).c_str());
        kvsim::Options options;
        options.numbers = {kFirst, kSecond};
        reg = std::make_unique<kvsim::Register>(options);
        std::string error;
        ASSERT_TRUE(reg->Start(&error)) << error;
        setenv("KKM_COM2", reg->DevicePath().c_str(), 1);
        for (const char *name : {"KKM_COM1", "KKM_COM3", "KKM_COM4"})
            setenv(name, "/nonexistent/tavrelok-changes", 1);
        // Each load frame as soon as the register's Ack for the one before is in.
        setenv("KKM_FAST_SEND", "1", 1);
        WriteGoods(Catalogue());
    }
    void TearDown() override {
        win.reset();
        WEP(0);
        if (reg) reg->Stop();
        for (const char *name : {"KKM_COM1", "KKM_COM2", "KKM_COM3", "KKM_COM4", "KKM_FAST_SEND"})
            unsetenv(name);
        RemoveGoods();
    }
    void StartProgram(const QString &numbers) {
        win.reset();
        WEP(0);
        win = std::make_unique<TMainWin>();
        exchange_ = MakeExchange(*win);
        win->SetupWindow();
        win->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        OpenRowDialog<TEnterKKM>(*win, 0, [&](TEnterKKM &dialog) {
            dialog.NumberEdit()->setPlainText(numbers);
            QTest::mouseClick(dialog.Button(res::IdOk), Qt::LeftButton);
        });
    }
    TExchange &Exchange() { return *exchange_; }
    // Chooses a command and waits until the transfers it started are over.
    void Run(int command, std::chrono::milliseconds timeout = 60s) {
        win->FindCommand(command)->trigger();
        const bool done = WaitUntil(
            [&] {
                TCommandEnabler ce(res::CmSendBaseAllId);
                Exchange().Sends().CeSendToAll(ce);
                return Exchange().TransferMode() == BaseTransfer::Idle && !ce.Checked();
            },
            static_cast<int>(timeout.count()));
        ASSERT_TRUE(done) << "still running: " << Bar();
    }
    std::string Bar() const { return win->MessageBar->GetText().toStdString(); }
    void ExpectHolds(uint32_t number, const std::vector<GoodsRecord> &records) {
        const kvsim::Base base = reg->GetBase(number);
        std::set<int> codes;
        for (const GoodsRecord &r : records) {
            codes.insert(r.code);
            const kvsim::Item &item = base[static_cast<size_t>(r.code)];
            EXPECT_EQ(item.Name(), std::string(r.name)) << number << " item " << r.code;
            EXPECT_EQ(item.Price(), r.price) << number << " item " << r.code;
        }
        for (int i = 0; i < kvsim::kItemCount; ++i) {
            if (codes.count(i) == 0) {
                EXPECT_FALSE(base[static_cast<size_t>(i)].Set()) << i;
            }
        }
    }

    std::unique_ptr<kvsim::Register> reg;
    std::unique_ptr<TMainWin> win;
    TExchange *exchange_ = nullptr;  // the window's child
    CapturedBoxes boxes;
};

TEST_F(Changes, AfterAWholeSendOnlyTheChangedItemsGoAndARestartKeepsTheImage) {
    StartProgram(QStringLiteral("1001\n"));
    Run(res::CmSendBaseId);
    EXPECT_EQ(LoadsOf(*reg, kFirst).items.size(), 1001u);
    EXPECT_EQ(Bar(), "Посылка базы в ККМ N 1001 завершена: загружено товаров 5");
    ExpectHolds(kFirst, Catalogue());
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;

    // Three records change: a price, a name, and a code that leaves the catalogue.
    std::vector<GoodsRecord> records = Catalogue();
    records[1].price = 47;
    records[3] = Record(7, "Молоко 3,2%", 70, 12, true, 1, 1, "4600000000079");
    records.erase(records.begin() + 2);  // code 3
    WriteGoods(records);
    reg->ClearRecord();
    Run(res::CmSendChangesId);
    const Loads loads = LoadsOf(*reg, kFirst);
    EXPECT_TRUE(loads.paired);
    EXPECT_EQ(loads.items, (std::vector<int>{1, 3, 7}));
    ExpectHolds(kFirst, records);
    EXPECT_EQ(Bar(), "Изменения загружены в ККМ N 1001: товаров 3");
    // The deleted code went as the empty item in both frames.
    for (const kvsim::FrameRecord &f : reg->Frames()) {
        if (f.direction != kvsim::Direction::FromPc || f.command != kkm::kGoodsLoad) continue;
        if (kkm::Load16BE(f.Payload().data() + kkm::kLoadNumber) != 3) continue;
        EXPECT_EQ(std::vector<uint8_t>(f.Payload().begin(), f.Payload().begin() + 24),
                  std::vector<uint8_t>(24, 0xFF));
    }

    // A new run of the program knows what the register holds: nothing to send.
    StartProgram(QStringLiteral("1001\n"));
    reg->ClearRecord();
    win->FindCommand(res::CmSendChangesId)->trigger();
    EXPECT_EQ(Exchange().TransferMode(), BaseTransfer::Idle);
    EXPECT_EQ(Bar(), "Нет изменений для ККМ N 1001");
    QTest::qWait(300);
    EXPECT_TRUE(LoadsOf(*reg, kFirst).items.empty());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Changes, ProgressCountsTheItemsOfAChangesSend) {
    // No image yet: every item is unknown and goes out.
    unsetenv("KKM_FAST_SEND");
    StartProgram(QStringLiteral("1001\n"));
    win->FindCommand(res::CmSendChangesId)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return reg->GetItem(kFirst, 2).nameLoaded; }, 20000));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return Bar().find(" из 1001) в ККМ N 1001") != std::string::npos &&
                   Bar().rfind("Идет загрузка товара ", 0) == 0;
        },
        5000))
        << Bar();
    win->FindCommand(res::CmSendChangesId)->trigger();  // chosen again: it stops
    EXPECT_EQ(Exchange().TransferMode(), BaseTransfer::Idle);
    EXPECT_TRUE(boxes.boxes.empty());
}

// The fast send on a line that keeps 19200 baud loads an item in some 50 ms, four times the
// tick's pace: the time left it tells is what it has seen, well under the tick's three minutes.
TEST_F(Changes, TheTimeLeftFollowsThePaceOfTheFastSend) {
    reg->SetPace(true);
    reg->SetPaceFromPc(true);
    StartProgram(QStringLiteral("1001\n"));
    win->FindCommand(res::CmSendBaseId)->trigger();
    const std::regex left(
        "^Идет загрузка товара \\d+ в ККМ N 1001: \\d+ из 1001, осталось ~(\\d+) (мин|с)$");
    // The match points into the text it matched, so that text must outlive it.
    std::string bar;
    std::smatch match;
    ASSERT_TRUE(WaitUntil(
        [&] {
            bar = Bar();
            return std::regex_match(bar, match, left);
        },
        20000))
        << Bar();
    const int seconds = std::stoi(match[1]) * (match[2] == "мин" ? 60 : 1);
    EXPECT_LT(seconds, 120) << Bar();
    win->FindCommand(res::CmSendBaseId)->trigger();
    EXPECT_EQ(Exchange().TransferMode(), BaseTransfer::Idle);
}

TEST_F(Changes, ASendCutAtItemFiveLeavesItemsBeforeItKnownAndTheRestAsBefore) {
    ImageItems before{};
    for (ImageItem &i : before) i = ImageItem::Nothing();
    ASSERT_TRUE(ReplaceRegisterImage(Folder(), kFirst, before));
    StartProgram(QStringLiteral("1001\n"));
    // The register stops answering once it has taken item 4.
    kvsim::Faults faults;
    faults.silentFromItem = 5;
    reg->SetFaults(faults);
    win->FindCommand(res::CmSendBaseId)->trigger();
    ASSERT_TRUE(WaitUntil([&] { return Exchange().TransferMode() == BaseTransfer::Idle; }, 30000));
    EXPECT_EQ(Bar(), "Посылка базы в ККМ N 1001 не завершена: остановлена на товаре 5");

    const ImageItems image = ReadRegisterImage(Folder(), kFirst);
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(image[static_cast<size_t>(i)].known) << i;
    EXPECT_FALSE(image[5].known);
    for (int i = 6; i < ImageItemCount; ++i)
        EXPECT_TRUE(image[static_cast<size_t>(i)].Empty()) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(image[1].name)), Catalogue()[1].name);
    EXPECT_TRUE(image[2].Empty());
}

TEST_F(Changes, ToAllLoadsEachRegisterAndASilentOneIsToldWhileTheOtherIsLoaded) {
    StartProgram(QStringLiteral("1001\n1002\n1001\n"));
    Run(res::CmSendChangesAllId);
    ExpectHolds(kFirst, Catalogue());
    ExpectHolds(kSecond, Catalogue());
    // The box comes once the last notification has been answered.
    ASSERT_TRUE(WaitUntil([&] { return !boxes.boxes.empty(); }, 5000));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "Посылка во все ККМ:\nККМ N 1001: загружено товаров 1001\n"
              "ККМ N 1002: загружено товаров 1001");
    boxes.boxes.clear();

    // One changed price; the first register has gone silent.
    std::vector<GoodsRecord> records = Catalogue();
    records[0].price = 11;
    WriteGoods(records);
    kvsim::Faults faults;
    faults.silentNumbers = {kFirst};
    reg->SetFaults(faults);
    reg->ClearRecord();
    Run(res::CmSendChangesAllId);
    EXPECT_EQ(LoadsOf(*reg, kSecond).items, (std::vector<int>{0}));
    ExpectHolds(kSecond, records);
    EXPECT_EQ(reg->GetItem(kFirst, 0).Price(), 10u);
    ASSERT_TRUE(WaitUntil([&] { return boxes.boxes.size() >= 2; }, 5000));
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text,
              "Посылка изменений в ККМ N 1001 не завершена: остановлена на товаре 0");
    EXPECT_EQ(boxes.boxes[1].text,
              "Посылка во все ККМ:\nККМ N 1001: не завершена, остановлена на товаре 0\n"
              "ККМ N 1002: загружено товаров 1");
    // The silent register's item stays to be sent.
    EXPECT_FALSE(ReadRegisterImage(Folder(), kFirst)[0].known);
    EXPECT_TRUE(ReadRegisterImage(Folder(), kSecond)[0].known);
}

TEST_F(Changes, AReceiveReplacesTheRegistersImage) {
    // An image that says the register holds nothing at all.
    ImageItems stale{};
    for (ImageItem &i : stale) i = ImageItem::Nothing();
    ASSERT_TRUE(ReplaceRegisterImage(Folder(), kFirst, stale));
    reg->SetBase(kFirst, kvsim::SampleBase());
    StartProgram(QStringLiteral("1001\n"));
    Run(res::CmReceiveBaseId);
    ASSERT_EQ(Bar(), "Прием базы с ККМ N 1001 завершен: получено товаров 8");
    const ImageItems image = ReadRegisterImage(Folder(), kFirst);
    const kvsim::Base base = kvsim::SampleBase();
    for (int i = 0; i < ImageItemCount; ++i) {
        ASSERT_TRUE(image[static_cast<size_t>(i)].known) << i;
        EXPECT_EQ(image[static_cast<size_t>(i)].Empty(), !base[static_cast<size_t>(i)].Set()) << i;
    }
    // The catalogue is what came, and so is the image: nothing to send.
    reg->ClearRecord();
    win->FindCommand(res::CmSendChangesId)->trigger();
    EXPECT_EQ(Bar(), "Нет изменений для ККМ N 1001");
}

TEST_F(Changes, ARegistersWindowSendsAndReceivesForThatRegisterAlone) {
    reg->SetBase(kSecond, kvsim::SampleBase());
    StartProgram(QStringLiteral("1001\n1002\n"));
    win->FindCommand(res::KkmMenuBase + 1)->trigger();
    TKKMDialog *second = Exchange().Registers().Window(1);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->windowTitle(), QStringLiteral("KKM: 1002"));

    // A receive from the second register: its base is the catalogue now, and its image.
    QTest::mouseClick(second->Button(res::CmReceiveBaseId), Qt::LeftButton);
    EXPECT_EQ(Exchange().TransferMode(), BaseTransfer::Receiving);
    ASSERT_TRUE(WaitUntil([&] { return Exchange().TransferMode() == BaseTransfer::Idle; }, 30000));
    EXPECT_EQ(Bar(), "Прием базы с ККМ N 1002 завершен: получено товаров 8");
    EXPECT_EQ(ReadGoods().size(), 8u);
    EXPECT_EQ(reg->CountFrames(kvsim::Direction::FromPc, kkm::kBaseRequest), 1u);
    QTest::mouseClick(second->Button(res::CmSendChangesId), Qt::LeftButton);
    EXPECT_EQ(Bar(), "Нет изменений для ККМ N 1002");

    // The first register's window sends it what it lacks, and the second gets nothing.
    win->FindCommand(res::KkmMenuBase)->trigger();
    reg->ClearRecord();
    QTest::mouseClick(Exchange().Registers().Window(0)->Button(res::CmSendChangesId),
                      Qt::LeftButton);
    EXPECT_EQ(Exchange().TransferMode(), BaseTransfer::Sending);
    ASSERT_TRUE(WaitUntil([&] { return Exchange().TransferMode() == BaseTransfer::Idle; }, 60000));
    EXPECT_EQ(Bar(), "Изменения загружены в ККМ N 1001: товаров 1001");
    EXPECT_EQ(LoadsOf(*reg, kFirst).items.size(), 1001u);
    EXPECT_TRUE(LoadsOf(*reg, kSecond).items.empty());
    EXPECT_EQ(reg->GetItem(kFirst, 1).Name(), reg->GetItem(kSecond, 1).Name());
    EXPECT_TRUE(boxes.boxes.empty());
}

// What the program's image of a register says when the register was changed behind its back.
class Reconcile : public Changes {
  protected:
    // The image of a register that holds the catalogue as it is, as this program's send left it.
    static ImageItems ImageOfCatalogue() {
        const CatalogueItems now = CatalogueItems::Of(Catalogue());
        ImageItems image{};
        for (int i = 0; i < ImageItemCount; ++i) image[static_cast<size_t>(i)] = now.LineItem(i);
        return image;
    }
    static kvsim::Base BaseOf(const std::vector<GoodsRecord> &records) {
        kvsim::Base base = kvsim::EmptyBase();
        for (const GoodsRecord &r : records) {
            base[static_cast<size_t>(r.code)] =
                kvsim::Item::Make(r.name, r.barcode, r.price, r.quantity, r.pieceGoods != 0,
                                  static_cast<uint8_t>(r.group), static_cast<uint8_t>(r.section));
        }
        return base;
    }
    // Reconciles with the first register, takes the changes send it offers, and waits for its
    // end; the question asked.
    std::string ReconcileAndSend() {
        AnsweredQuestions questions("Посылка изменений");
        reg->ClearRecord();
        win->FindCommand(res::CmReconcileId)->trigger();
        EXPECT_EQ(Exchange().ReceivingInto(), ReceiveKind::Image);
        const bool sent = WaitUntil(
            [&] {
                return !questions.asked.empty() &&
                       Exchange().TransferMode() == BaseTransfer::Idle &&
                       Bar().rfind("Изменения загружены", 0) == 0;
            },
            60000);
        EXPECT_TRUE(sent) << Bar();
        EXPECT_EQ(reg->CountFrames(kvsim::Direction::FromPc, kkm::kBaseRequest), 1u);
        return questions.asked.empty() ? std::string() : questions.asked[0].text;
    }
};

// Another PC loaded the register (other prices, a name, an item of its own), then it was reset:
// each time the changes send alone sees nothing to do, and after a reconciliation it sends
// exactly what differs. The catalogue stays as it is.
TEST_F(Reconcile, ARegisterChangedBehindTheProgramsBackIsSetRightByExactlyWhatDiffers) {
    ASSERT_TRUE(ReplaceRegisterImage(Folder(), kFirst, ImageOfCatalogue()));
    std::vector<GoodsRecord> other = Catalogue();
    other[1].price = 99;                                                        // item 1
    other[4] = Record(500, "Чай черный", 120, 5, true, 3, 4, "4600000005000");  // item 500
    other.push_back(Record(9, "Кофе", 300, 2, true, 3, 4, "4600000000093"));
    reg->SetBase(kFirst, BaseOf(other));
    const std::string catalogueBefore = ReadGoodsBytes();
    StartProgram(QStringLiteral("1001\n"));

    win->FindCommand(res::CmSendChangesId)->trigger();
    EXPECT_EQ(Bar(), "Нет изменений для ККМ N 1001");
    EXPECT_EQ(ReconcileAndSend(),
              "Сверка с ККМ N 1001 завершена: отличаются товаров 3\nПослать эти товары в ККМ?");
    Loads loads = LoadsOf(*reg, kFirst);
    EXPECT_TRUE(loads.paired);
    EXPECT_EQ(loads.items, (std::vector<int>{1, 9, 500}));
    EXPECT_EQ(Bar(), "Изменения загружены в ККМ N 1001: товаров 3");
    ExpectHolds(kFirst, Catalogue());
    EXPECT_EQ(ReadGoodsBytes(), catalogueBefore);
    EXPECT_FALSE(PreviousGoodsExists());
    EXPECT_TRUE(IncompleteReceives().empty());

    // Reset: the register holds nothing, and the image still says it holds the catalogue. It
    // streams all its items, as a register does, each of them "no item".
    reg->SetBase(kFirst, kvsim::EmptyBase());
    reg->SetStreamItems(kvsim::StreamItems::All);
    win->FindCommand(res::CmSendChangesId)->trigger();
    EXPECT_EQ(Bar(), "Нет изменений для ККМ N 1001");
    EXPECT_EQ(ReconcileAndSend(),
              "Сверка с ККМ N 1001 завершена: отличаются товаров 5\nПослать эти товары в ККМ?");
    EXPECT_EQ(LoadsOf(*reg, kFirst).items, (std::vector<int>{0, 1, 3, 7, 500}));
    ExpectHolds(kFirst, Catalogue());
    EXPECT_EQ(ReadGoodsBytes(), catalogueBefore);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
}

// An image made by another catalogue folder is not this folder's: everything is sent.
TEST_F(Reconcile, AnImageCopiedFromAnotherFolderMeansSendEverything) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    ASSERT_TRUE(ReplaceRegisterImage(elsewhere.path().toStdString(), kFirst, ImageOfCatalogue()));
    std::remove(RegisterImageName(Folder(), kFirst).c_str());
    std::filesystem::copy_file(RegisterImageName(elsewhere.path().toStdString(), kFirst),
                               RegisterImageName(Folder(), kFirst));
    StartProgram(QStringLiteral("1001\n"));
    Run(res::CmSendChangesId);
    EXPECT_EQ(Bar(), "Изменения загружены в ККМ N 1001: товаров 1001");
    EXPECT_EQ(LoadsOf(*reg, kFirst).items.size(), 1001u);
    ExpectHolds(kFirst, Catalogue());
    // Now the image is this folder's and right: nothing more to send.
    win->FindCommand(res::CmSendChangesId)->trigger();
    EXPECT_EQ(Bar(), "Нет изменений для ККМ N 1001");
}

}  // namespace
