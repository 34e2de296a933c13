// The changes send and the sends to a chosen register against a stand-in link: what is compared,
// which slot and items the link is asked for, the progress and end texts, and the image kept
// from the link's notifications.
#include <gtest/gtest.h>
#include <kkm_bytes.h>
#include <kkmlink.h>
#include <unistd.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/changes.h"
#include "exchange/kkm_dialog.h"
#include "exchange_fixture.h"
#include "resources/resources.h"
#include "store/catalogue.h"
#include "store/register_image.h"

using namespace apptest;
using namespace exchangetest;

namespace {

std::string Folder() {
    return GoodsFolder(GoodsFileName());
}

// The line form of a record, as a loaded image would hold it.
ImageItem Loaded(const GoodsRecord &r) {
    return CatalogueItems::Of({r}).LineItem(r.code);
}

// An image in which the register holds exactly these records.
ImageItems Holding(const std::vector<GoodsRecord> &records) {
    ImageItems image{};
    for (ImageItem &i : image) i = ImageItem::Nothing();
    for (const GoodsRecord &r : records) image[static_cast<size_t>(r.code)] = Loaded(r);
    return image;
}

// ---- What counts as a change ------------------------------------------------------------------

TEST(ChangedItems, ComparesWhatTheLineWouldCarry) {
    const GoodsRecord bread = Record(1, "Хлеб", 45, 30, true, 1, 2, "4600000000017");
    struct Case {
        const char *name;
        void (*spoil)(ImageItem &);
        bool same;
    };
    const Case cases[] = {
        {"as loaded", [](ImageItem &) {}, true},
        {"another price", [](ImageItem &i) { i.goods[KKM_GT_PRICE] ^= 1; }, false},
        {"another flag", [](ImageItem &i) { i.goods[KKM_GT_FLAGS] = 0; }, false},
        {"another section", [](ImageItem &i) { i.goods[KKM_GT_SECTION] = 9; }, false},
        {"another name", [](ImageItem &i) { i.name[0] = 'X'; }, false},
        {"unknown", [](ImageItem &i) { i.known = false; }, false},
        {"empty", [](ImageItem &i) { i = ImageItem::Nothing(); }, false},
        // What follows a text's end does not travel differently.
        {"bytes after the name", [](ImageItem &i) { i.name[20] = 'Z'; }, true},
        {"bytes after the barcode", [](ImageItem &i) { i.goods[13] = 0; }, false},
    };
    for (const Case &c : cases) {
        ImageItem image = Loaded(bread);
        c.spoil(image);
        EXPECT_EQ(SameOnTheLine(Loaded(bread), image), c.same) << c.name;
    }
    // A short barcode with stray bytes after its end goes out as the same bytes.
    GoodsRecord stray = Record(2, "Соль", 5, 1, true, 0, 0, "123");
    stray.barcode[8] = '9';
    EXPECT_TRUE(SameOnTheLine(Loaded(stray), Loaded(Record(2, "Соль", 5, 1, true, 0, 0, "123"))));
    // Two Windows-1251 names the register's code page cannot tell apart are the same on the line.
    GoodsRecord a = Record(3, "A", 1, 1, true), b = a;
    a.name[1] = '\x98';  // no character in either code page: both become "?"
    b.name[1] = '?';
    EXPECT_TRUE(SameOnTheLine(Loaded(a), Loaded(b)));
    EXPECT_FALSE(SameOnTheLine(ImageItem{}, ImageItem{}));
}

TEST(ChangedItems, AreTheUnknownAndTheDifferentInItemOrder) {
    const std::vector<GoodsRecord> records = {
        Record(5, "Пять", 5, 1, true),       Record(2, "Два", 2, 1, true),
        Record(2, "Второй два", 9, 1, true),  // never answers a load: the first of its code does
        Record(1000, "Тысяча", 1, 1, true),  Record(1001, "Вне", 1, 1, true),
        Record(-3, "Минус", 1, 1, true)};
    const CatalogueItems catalogue = CatalogueItems::Of(records);
    ImageItems image = Holding({records[0], records[1], records[3]});
    EXPECT_TRUE(ChangedItems(catalogue, image).empty());
    image[5] = Loaded(Record(5, "Пять", 6, 1, true));  // the register has an old price
    image[7] = Loaded(Record(7, "Ушел", 1, 1, true));  // a code that left the catalogue
    image[900] = ImageItem{};                          // not known
    EXPECT_EQ(ChangedItems(catalogue, image), (std::vector<uint16_t>{5, 7, 900}));
    EXPECT_EQ(ChangedItems(catalogue, ImageItems{}).size(), 1001u);
}

// ---- The sends ---------------------------------------------------------------------------------

class SendsTest : public ExchangeFixture {
  protected:
    void SetUp() override {
        ExchangeFixture::SetUp();
        for (uint32_t n : {1001u, 1002u, 1003u})
            std::remove(RegisterImageName(Folder(), n).c_str());
        win->SetupWindow();
        SetNumbers({1001, 1002});
        log.clear();
    }
    void TearDown() override {
        for (uint32_t n : {1001u, 1002u, 1003u})
            std::remove(RegisterImageName(Folder(), n).c_str());
        ExchangeFixture::TearDown();
    }
    void SetNumbers(std::vector<MachineNumber> numbers) {
        exchange->Registers().Assign(numbers);
        exchange->RebuildKkmMenu();
    }
    std::string Bar() const { return BarText().toStdString(); }
    // The link's load of item N as it happens: the goods asked for, the register's Acks, the
    // item reported, the next item's progress.
    void LinkLoads(int item, int next = -1) {
        Block goods;
        goods.Put32(0, static_cast<uint32_t>(item));
        const bool found = Notify(Handle(), NotifyLoadGoods, goods.Param()) == 1;
        Block name;
        name.Put32(0, static_cast<uint32_t>(item));
        Notify(Handle(), NotifyLoadName, name.Param());
        Block loaded;
        loaded.bytes.fill(0);
        kkm::Store16LE(loaded.bytes.data() + KKM_BI_NUMBER, static_cast<uint16_t>(item));
        std::memcpy(loaded.bytes.data() + KKM_BI_GOODS, goods.bytes.data(), KKM_GT_SIZE);
        std::memcpy(loaded.bytes.data() + KKM_BI_NAME, name.bytes.data(), KKM_NAME_SIZE);
        if (!found) std::memset(loaded.bytes.data() + 2, 0xFF, 48);  // as the link sends it
        Notify(Handle(), NotifyItemLoaded, loaded.Param());
        if (next >= 0) Progress(Handle(), 1, next);
    }
    void LinkEnds(int item) {
        link->phase = 0;
        Progress(Handle(), 0, item);
    }
};

// A register is named by its number, and its transfer goes to the slot the link holds it in.
TEST_F(SendsTest, ARegisterGoesToTheSlotTheLinkHoldsItIn) {
    std::vector<MachineNumber> many;
    for (uint32_t n = 1; n <= 51; ++n) many.push_back(n);
    struct Case {
        std::vector<MachineNumber> list;
        MachineNumber number;
        const char *sent;  // nullptr: nothing starts
    };
    const Case cases[] = {
        {{7, 0xFFFFFFFFu, 8, 7, 9}, 7, "Send to 0"},
        {{7, 0xFFFFFFFFu, 8, 7, 9}, 8, "Send to 1"},
        {{7, 0xFFFFFFFFu, 8, 7, 9}, 9, "Send to 2"},
        {{7, 0xFFFFFFFFu, 8, 7, 9}, 0xFFFFFFFFu, nullptr},
        {{7, 0xFFFFFFFFu, 8, 7, 9}, 10, nullptr},  // not named
        {{7, 0xFFFFFFFFu, 8, 7, 9}, 0, nullptr},
        {many, 50, "Send to 49"},
        {many, 51, nullptr},  // the link has no 51st slot
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        SetNumbers(c.list);
        log.clear();
        exchange->Sends().SendBaseTo(c.number);
        EXPECT_EQ(log, c.sent ? std::vector<std::string>{c.sent} : std::vector<std::string>{});
        if (c.sent) LinkEnds(1001);
        std::remove(RegisterImageName(Folder(), c.number).c_str());
    }
}

TEST_F(SendsTest, ChangesGoToTheFirstRegisterCountedAndKeptInItsImage) {
    const std::vector<GoodsRecord> records = {Record(1, "Хлеб", 45, 30, true),
                                              Record(3, "Сахар", 95, 500, false)};
    WriteGoods(records);
    ImageItems image = Holding(records);
    image[1].goods[KKM_GT_PRICE] = 44;  // an old price
    image[9] = Loaded(Record(9, "Ушел", 1, 1, true));
    ASSERT_TRUE(ReplaceRegisterImage(Folder(), 1001, image));

    win->EvCommand(res::CmSendChangesId);
    EXPECT_EQ(log, (std::vector<std::string>{"Items to 0: 1 9"}));
    EXPECT_EQ(Bar(), "Идет загрузка товара 1 (1 из 2) в ККМ N 1001");
    EXPECT_TRUE(Enabler(res::CmSendChangesId).Checked());
    EXPECT_FALSE(Enabler(res::CmSendBaseAllId).Enabled());
    // Once the goods are asked for, the item is unknown on the disk until the register took it.
    Block goods;
    goods.Put32(0, 1);
    Notify(Handle(), NotifyLoadGoods, goods.Param());
    EXPECT_FALSE(ReadRegisterImage(Folder(), 1001)[1].known);
    LinkLoads(1, 9);
    EXPECT_EQ(Bar(), "Идет загрузка товара 9 (2 из 2) в ККМ N 1001");
    LinkLoads(9);
    LinkEnds(9);
    EXPECT_EQ(Bar(), "Изменения загружены в ККМ N 1001: товаров 2");
    EXPECT_TRUE(boxes.boxes.empty());
    const ImageItems after = ReadRegisterImage(Folder(), 1001);
    EXPECT_TRUE(SameOnTheLine(after[1], Loaded(records[0])));
    EXPECT_TRUE(after[9].Empty());

    // Nothing left to send: said, and the link is not asked.
    log.clear();
    win->EvCommand(res::CmSendChangesId);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Bar(), "Нет изменений для ККМ N 1001");
    EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
}

TEST_F(SendsTest, AChangesSendTheRegisterStopsAnsweringIsTold) {
    WriteGoods({Record(1, "Хлеб", 45, 30, true)});
    win->EvCommand(res::CmSendChangesId);  // no image: all 1001 items
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("Items to 0: 0 1 2 3 ", 0), 0u);
    LinkLoads(0, 1);
    Notify(Handle(), NotifyTransferFailed, static_cast<intptr_t>((1u << 16) | 1u));
    LinkEnds(1);
    const std::string told = "Посылка изменений в ККМ N 1001 не завершена: остановлена на товаре 1";
    EXPECT_EQ(Bar(), told);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes.empty(); }, 2000));
    EXPECT_EQ(boxes.boxes[0].text, told);
    const ImageItems image = ReadRegisterImage(Folder(), 1001);
    EXPECT_TRUE(image[0].known);
    EXPECT_FALSE(image[1].known);
}

// Stopped by its own command, a changes send says where; the link's idle report that may follow
// (a late Ack) leaves that in the bar. The items the register took are known, the rest are not.
TEST_F(SendsTest, AChangesSendStoppedByItsCommandSaysWhereItStopped) {
    WriteGoods({Record(1, "Хлеб", 45, 30, true)});
    win->EvCommand(res::CmSendChangesId);  // no image: all 1001 items
    LinkLoads(0, 1);
    LinkLoads(1, 2);
    EXPECT_EQ(Bar(), "Идет загрузка товара 2 (3 из 1001) в ККМ N 1001");
    Block goods;  // item 2 is on its way when the stop comes
    goods.Put32(0, 2);
    Notify(Handle(), NotifyLoadGoods, goods.Param());
    win->EvCommand(res::CmSendChangesId);
    EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
    const std::string stopped = "Посылка изменений в ККМ N 1001 остановлена на товаре 2";
    EXPECT_EQ(Bar(), stopped);
    LinkEnds(0);
    EXPECT_EQ(Bar(), stopped);
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.boxes.empty()) << "the operator's own stop is no failure";
    const ImageItems image = ReadRegisterImage(Folder(), 1001);
    EXPECT_TRUE(image[0].known && image[1].known);
    EXPECT_FALSE(image[2].known);
}

TEST_F(SendsTest, TheWholeBaseGoesToTheChosenSlotAndNoRegisterMeansTheLinksOwnSend) {
    exchange->Sends().SendBaseTo(1002);
    EXPECT_EQ(log, (std::vector<std::string>{"Send to 1"}));
    EXPECT_EQ(Bar(), "Идет загрузка товара 0 в ККМ N 1002: 1 из 1001");
    LinkEnds(1001);
    EXPECT_EQ(Bar(), "Посылка базы в ККМ N 1002 завершена: загружено товаров 0");
    // A whole send leaves every item it loaded known.
    EXPECT_EQ(access(RegisterImageName(Folder(), 1002).c_str(), F_OK), 0);

    log.clear();
    exchange->Sends().ReceiveBaseFrom(1002);
    EXPECT_EQ(log, (std::vector<std::string>{"Receive from 1"}));
    EXPECT_EQ(Bar(), "Идет прием товара 0 из ККМ N 1002");
    LinkEnds(0);

    SetNumbers({});
    log.clear();
    win->EvCommand(res::CmSendBaseId);
    EXPECT_EQ(log, (std::vector<std::string>{"Send"}));
    EXPECT_FALSE(Enabler(res::CmSendChangesId).Enabled());
    EXPECT_FALSE(Enabler(res::CmSendChangesAllId).Enabled());
}

TEST_F(SendsTest, ToAllGoesThroughEachRegisterOnceAndListsWhatEachGot) {
    SetNumbers({1001, 1002, 1001, 1003});
    const std::vector<GoodsRecord> records = {Record(1, "Хлеб", 45, 30, true)};
    WriteGoods(records);
    ASSERT_TRUE(ReplaceRegisterImage(Folder(), 1002, Holding(records)));
    ImageItems old = Holding(records);
    old[1] = ImageItem{};
    ASSERT_TRUE(ReplaceRegisterImage(Folder(), 1001, old));
    ASSERT_TRUE(ReplaceRegisterImage(Folder(), 1003, old));

    log.clear();
    win->EvCommand(res::CmSendChangesAllId);
    EXPECT_EQ(log, (std::vector<std::string>{"Items to 0: 1"}));
    EXPECT_TRUE(Enabler(res::CmSendChangesAllId).Checked());
    LinkLoads(1);
    LinkEnds(1);
    // The next register once the notification has been answered; 1002 has nothing to get.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.size() == 2; }, 2000));
    EXPECT_EQ(log[1], "Items to 2: 1");
    Notify(Handle(), NotifyTransferFailed, static_cast<intptr_t>((1u << 16) | 1u));
    LinkEnds(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.boxes.size() == 2; }, 2000));
    EXPECT_EQ(boxes.boxes[0].text,
              "Посылка изменений в ККМ N 1003 не завершена: остановлена на товаре 1");
    EXPECT_EQ(boxes.boxes[1].text,
              "Посылка во все ККМ:\nККМ N 1001: загружено товаров 1\nККМ N 1002: нет изменений\n"
              "ККМ N 1003: не завершена, остановлена на товаре 1");
    EXPECT_FALSE(Enabler(res::CmSendChangesAllId).Checked());
    EXPECT_TRUE(Enabler(res::CmSendChangesAllId).Enabled());
}

// The command chosen again while its round runs ends the round: the register under way is
// stopped as the operator's own stop, and the rest get nothing.
TEST_F(SendsTest, ToAllChosenAgainEndsTheRound) {
    WriteGoods({Record(1, "Хлеб", 45, 30, true)});
    win->EvCommand(res::CmSendBaseAllId);
    EXPECT_EQ(log, (std::vector<std::string>{"Send to 0"}));
    Progress(Handle(), 1, 3);
    win->EvCommand(res::CmSendBaseAllId);
    EXPECT_EQ(log, (std::vector<std::string>{"Send to 0", "Send"}));
    EXPECT_EQ(Bar(), "Посылка базы в ККМ N 1001 остановлена на товаре 3");
    QTest::qWait(100);
    EXPECT_EQ(log.size(), 2u) << "no send to 1002";
    EXPECT_TRUE(boxes.boxes.empty()) << "neither a failure nor a summary";
    EXPECT_FALSE(Enabler(res::CmSendBaseAllId).Checked());
    EXPECT_TRUE(Enabler(res::CmSendBaseAllId).Enabled());
    EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
}

// Chosen again between two registers of the round, while nothing runs on the line, the command
// ends the round and starts nothing: the link's own send would go to whatever its first slot
// holds.
TEST_F(SendsTest, ToAllChosenAgainBetweenTwoRegistersStartsNothing) {
    WriteGoods({Record(1, "Хлеб", 45, 30, true)});
    win->EvCommand(res::CmSendBaseAllId);
    LinkEnds(1001);  // the next register waits for the event loop
    win->EvCommand(res::CmSendBaseAllId);
    QTest::qWait(100);
    EXPECT_EQ(log, (std::vector<std::string>{"Send to 0"}));
    EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
    EXPECT_EQ(Bar(), "Посылка базы в ККМ N 1001 завершена: загружено товаров 0");
    EXPECT_TRUE(boxes.boxes.empty()) << "the operator's own stop: no summary";
    EXPECT_FALSE(Enabler(res::CmSendBaseAllId).Checked());
}

TEST_F(SendsTest, AReceiveReplacesTheImageOnlyWhenItEndsAsAWhole) {
    WriteGoods({Record(1, "Старый", 1, 1, true)});
    ImageItems before{};
    before[4] = Loaded(Record(4, "Был", 1, 1, true));
    ASSERT_TRUE(ReplaceRegisterImage(Folder(), 1001, before));
    auto receive = [&](bool whole) {
        win->EvCommand(res::CmReceiveBaseId);
        Block item = BaseItem(2, "Товар", "100", 20, 1, 0x80, 1, 1);
        Notify(Handle(), NotifyBaseItem, item.Param());
        if (!whole) Notify(Handle(), NotifyTransferFailed, static_cast<intptr_t>((2u << 16) | 2u));
        LinkEnds(2);
    };
    receive(false);
    ImageItems image = ReadRegisterImage(Folder(), 1001);
    EXPECT_TRUE(image[4].known);
    EXPECT_FALSE(image[2].known);
    receive(true);
    image = ReadRegisterImage(Folder(), 1001);
    EXPECT_TRUE(image[4].Empty());
    for (int i = 0; i < ImageItemCount; ++i) EXPECT_TRUE(image[static_cast<size_t>(i)].known) << i;
    EXPECT_TRUE(SameOnTheLine(image[2], Loaded(Record(2, "Товар", 20, 1, true, 1, 1, "100"))));
}

// ---- Reconciling an image with its register -----------------------------------------------------

class ReconcileTest : public SendsTest {
  protected:
    void SetUp() override {
        SendsTest::SetUp();
        WriteGoods(catalogue);
        LoadGoods(*win->GoodsList, NoGoodsPosition);
        goodsBefore = ReadGoodsBytes();
        // The image says the register holds the catalogue: another PC has loaded it since.
        ASSERT_TRUE(ReplaceRegisterImage(Folder(), 1001, Holding(catalogue)));
        imageBefore = ReadFileBytes(RegisterImageName(Folder(), 1001));
        log.clear();
    }
    void Stream(const std::vector<GoodsRecord> &records) {
        for (const GoodsRecord &r : records) {
            Block item =
                BaseItem(r.code, "", r.barcode, r.price, r.quantity, r.pieceGoods ? 0x80 : 0,
                         static_cast<uint8_t>(r.group), static_cast<uint8_t>(r.section));
            std::memcpy(&item.bytes[KKM_BI_NAME], r.name, strnlen(r.name, 24));
            Notify(Handle(), NotifyBaseItem, item.Param());
        }
    }
    // The catalogue, the list and the staging place are as they were.
    void ExpectCatalogueUntouched() {
        EXPECT_EQ(ReadGoodsBytes(), goodsBefore);
        EXPECT_FALSE(PreviousGoodsExists());
        EXPECT_FALSE(StagedGoodsExists());
        EXPECT_TRUE(IncompleteReceives().empty());
        EXPECT_EQ(win->GoodsList->GetCount(), 2 + static_cast<int>(catalogue.size()));
    }
    const std::vector<GoodsRecord> catalogue = {
        Record(1, "Хлеб", 45, 30, true, 1, 2, "4600000000017"),
        Record(3, "Сахар", 95, 500, false, 2, 3, "4600000000031"),
        Record(7, "Молоко", 70, 12, true, 1, 1, "4600000000079")};
    std::string goodsBefore;
    std::string imageBefore;
};

TEST_F(ReconcileTest, TheBaseLandsInTheImageAloneAndTheChangesSendIsOffered) {
    // Trusted as it stands, the image hides what the register lacks.
    win->EvCommand(res::CmSendChangesId);
    EXPECT_EQ(Bar(), "Нет изменений для ККМ N 1001");

    AnsweredQuestions questions("Посылка изменений");
    win->EvCommand(res::CmReconcileId);
    EXPECT_EQ(log, (std::vector<std::string>{"Receive"}));
    EXPECT_EQ(Bar(), "Идет сверка товара 0 с ККМ N 1001");
    EXPECT_TRUE(Enabler(res::CmReconcileId).Checked());
    EXPECT_FALSE(Enabler(res::CmSendChangesId).Enabled());
    EXPECT_FALSE(win->GoodsList->isEnabled());
    // The register has another price for item 1, an item 5 of its own and no item 7.
    std::vector<GoodsRecord> held = {catalogue[0], catalogue[1],
                                     Record(5, "Чужой", 1, 1, true, 0, 0, "5")};
    held[0].price = 50;
    Stream({held[0], held[1]});
    Notify(Handle(), NotifyBaseItem, EmptyBaseItem(4).Param());
    Stream({held[2]});
    EXPECT_EQ(win->GoodsList->GetCount(), 2 + static_cast<int>(catalogue.size()));
    EXPECT_FALSE(StagedGoodsExists());
    LinkEnds(5);

    EXPECT_EQ(Bar(), "Сверка с ККМ N 1001 завершена: отличаются товаров 3");
    EXPECT_TRUE(win->GoodsList->isEnabled());
    ExpectCatalogueUntouched();
    const ImageItems image = ReadRegisterImage(Folder(), 1001);
    EXPECT_TRUE(SameOnTheLine(image[1], Loaded(held[0])));
    EXPECT_TRUE(SameOnTheLine(image[3], Loaded(catalogue[1])));
    EXPECT_TRUE(SameOnTheLine(image[5], Loaded(held[2])));
    EXPECT_TRUE(image[7].Empty());
    EXPECT_TRUE(image[0].Empty());

    // Offered once the notification is answered; taken, it sends exactly what differs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.size() == 2; }, 3000));
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].caption, "Таврелок");
    EXPECT_EQ(questions.asked[0].text,
              "Сверка с ККМ N 1001 завершена: отличаются товаров 3\nПослать эти товары в ККМ?");
    EXPECT_EQ(questions.asked[0].buttons,
              (std::vector<std::string>{"Посылка изменений", "Не сейчас"}));
    EXPECT_EQ(questions.asked[0].byDefault, "Посылка изменений");
    EXPECT_EQ(log[1], "Items to 0: 1 5 7");
    LinkLoads(1, 5);
    LinkLoads(5, 7);
    LinkLoads(7);
    LinkEnds(7);
    EXPECT_EQ(Bar(), "Изменения загружены в ККМ N 1001: товаров 3");

    // Reconciled again, the register holds the catalogue: nothing is asked.
    win->EvCommand(res::CmReconcileId);
    Stream(catalogue);
    LinkEnds(7);
    EXPECT_EQ(Bar(), "Сверка с ККМ N 1001 завершена: база ККМ совпадает с каталогом");
    QTest::qWait(100);
    EXPECT_EQ(questions.asked.size(), 1u);
    EXPECT_TRUE(boxes.boxes.empty());
    ExpectCatalogueUntouched();
}

// A register whose stream is its Ack alone holds nothing: all of the catalogue is to go. What
// an attempt broken by a restart brought is void.
TEST_F(ReconcileTest, ARegisterThatStreamsNothingButItsAckHoldsNothing) {
    AnsweredQuestions questions("Посылка изменений");
    win->EvCommand(res::CmReconcileId);
    Stream({catalogue[0]});
    Notify(Handle(), NotifyReceiveRestart, 0);
    Progress(Handle(), KKM_PHASE_RECEIVE, 0);
    LinkEnds(0);
    EXPECT_EQ(Bar(), "Сверка с ККМ N 1001 завершена: отличаются товаров 3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.size() == 2; }, 3000));
    EXPECT_EQ(log[1], "Items to 0: 1 3 7");
    const ImageItems image = ReadRegisterImage(Folder(), 1001);
    for (int i = 0; i < ImageItemCount; ++i)
        EXPECT_TRUE(image[static_cast<size_t>(i)].Empty()) << i;
    ExpectCatalogueUntouched();
}

TEST_F(ReconcileTest, DeclinedTheOfferSendsNothingAndTheImageStaysReconciled) {
    AnsweredQuestions questions("Не сейчас");
    exchange->Sends().ReconcileWith(1001);
    Stream({catalogue[0]});
    LinkEnds(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.asked.empty(); }, 3000));
    QCoreApplication::processEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"Receive"}));
    EXPECT_EQ(Bar(), "Сверка с ККМ N 1001 завершена: отличаются товаров 2");
    // The next changes send, whenever it comes, has the two to send.
    win->EvCommand(res::CmSendChangesId);
    EXPECT_EQ(log.back(), "Items to 0: 3 7");
}

// A reconciliation that did not bring the whole base leaves the image as it was, and says so.
TEST_F(ReconcileTest, WhatEndsItEarlyLeavesTheImageAsItWas) {
    // What the link and the operator do: an item of the code given, the command that stops it,
    // a restart, the link's failure at an item, the end at an item.
    struct Step {
        enum Kind { Item, Command, Restart, Failed, Ends } kind;
        int value = 0;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;  // after the command; Command ends it by the same command
        int stopCommand;          // the command chosen for Step::Command
        const char *bar;
        const char *told;  // nullptr: no box
    };
    const Case cases[] = {
        {"stopped by its own command",
         {{Step::Item, 1}, {Step::Item, 3}, {Step::Command}},
         res::CmReconcileId,
         "Сверка с ККМ N 1001 остановлена, образ базы не изменен",
         nullptr},
        {"stopped by the receive command",
         {{Step::Item, 1}, {Step::Command}},
         res::CmReceiveBaseId,
         "Сверка с ККМ N 1001 остановлена, образ базы не изменен",
         nullptr},
        {"a stream that falls silent",
         {{Step::Item, 1}, {Step::Item, 3}, {Step::Failed, 3}, {Step::Ends, 3}},
         0,
         "Сверка с ККМ N 1001 не завершена: получено товаров 2",
         "Сверка с ККМ N 1001 не завершена: получено товаров 2\nОбраз базы ККМ не изменен"},
        {"a register that does not answer",
         {{Step::Failed, 0}, {Step::Ends, 0}},
         0,
         "Сверка с ККМ N 1001 не завершена: получено товаров 0",
         "Сверка с ККМ N 1001 не завершена: получено товаров 0\n"
         "ККМ не ответила. Образ базы ККМ не изменен"},
        {"a restart that brings nothing new",
         {{Step::Item, 1}, {Step::Restart}, {Step::Failed, 0}, {Step::Ends, 0}},
         0,
         "Сверка с ККМ N 1001 не завершена: получено товаров 0",
         "Сверка с ККМ N 1001 не завершена: получено товаров 0\nОбраз базы ККМ не изменен"},
    };
    AnsweredQuestions questions("Посылка изменений");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        win->EvCommand(res::CmReconcileId);
        for (const Step &step : c.steps) {
            switch (step.kind) {
                case Step::Item: {
                    GoodsRecord r = Record(static_cast<int16_t>(step.value), "Другой", 9, 9, true);
                    Stream({r});
                    break;
                }
                case Step::Command:
                    win->EvCommand(c.stopCommand);
                    break;
                case Step::Restart:
                    Notify(Handle(), NotifyReceiveRestart, 0);
                    Progress(Handle(), KKM_PHASE_RECEIVE, 0);
                    break;
                case Step::Failed:
                    Notify(Handle(), NotifyTransferFailed,
                           static_cast<intptr_t>((step.value << 16) | KKM_PHASE_RECEIVE));
                    break;
                case Step::Ends:
                    LinkEnds(step.value);
                    break;
            }
        }
        EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
        EXPECT_EQ(link->phase, 0);
        EXPECT_EQ(Bar(), c.bar);
        QTest::qWait(50);
        if (c.told) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, c.told);
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
        }
        EXPECT_EQ(ReadFileBytes(RegisterImageName(Folder(), 1001)), imageBefore);
        ExpectCatalogueUntouched();
        EXPECT_TRUE(win->GoodsList->isEnabled());
        // The next one is a reconciliation again, and the menu's receive a receive.
        EXPECT_EQ(exchange->ReceivingInto(), ReceiveKind::Catalogue);
    }
    EXPECT_TRUE(questions.asked.empty());
}

TEST_F(ReconcileTest, ItNeedsANamedRegisterAndGoesToTheOneOfItsWindow) {
    AnsweredQuestions questions("Не сейчас");
    // During a receive of the catalogue it is greyed; during a reconciliation the receive
    // command can stop it, as the base send stops a changes send.
    win->EvCommand(res::CmReceiveBaseId);
    EXPECT_FALSE(Enabler(res::CmReconcileId).Enabled());
    LinkEnds(0);
    win->EvCommand(res::CmReconcileId);
    EXPECT_TRUE(Enabler(res::CmReceiveBaseId).Enabled());
    EXPECT_FALSE(Enabler(res::CmSendBaseId).Enabled());
    LinkEnds(0);
    QTest::qWait(50);

    // From the window of the second register.
    log.clear();
    win->EvCommand(res::KkmMenuBase + 1);
    TKKMDialog *second = exchange->Registers().Window(1);
    ASSERT_NE(second, nullptr);
    QPushButton *button = second->Button(res::CmReconcileId);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString::fromUtf8("Сверка с ККМ"));
    const QList<QLabel *> labels = second->findChildren<QLabel *>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(),
              QString::fromUtf8("Сверка нужна, если ККМ загружали с другого ПК, ее сбросили или "
                                "посылка в нее прервалась"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(log, (std::vector<std::string>{"Receive from 1"}));
    EXPECT_EQ(Bar(), "Идет сверка товара 0 с ККМ N 1002");
    LinkEnds(0);

    SetNumbers({});
    EXPECT_FALSE(Enabler(res::CmReconcileId).Enabled());
    log.clear();
    win->EvCommand(res::CmReconcileId);
    EXPECT_TRUE(log.empty());
}

}  // namespace
