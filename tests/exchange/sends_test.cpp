// The changes send and the sends to a chosen register against a stand-in link: what is compared,
// which slot and items the link is asked for, the progress and end texts, and the image kept
// from the link's notifications.
#include <gtest/gtest.h>
#include <kkm_bytes.h>
#include <kkmlink.h>
#include <unistd.h>

#include <QTest>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/changes.h"
#include "exchange_fixture.h"
#include "resources/resources.h"
#include "sends_fixture.h"
#include "store/catalogue.h"
#include "store/register_image.h"

using namespace apptest;
using namespace exchangetest;

namespace {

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

class SendsTest : public SendsFixture<PlainExchangeFixture> {};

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

    Command(res::CmSendChangesId);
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
    Command(res::CmSendChangesId);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(Bar(), "Нет изменений для ККМ N 1001");
    EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
}

TEST_F(SendsTest, AChangesSendTheRegisterStopsAnsweringIsTold) {
    WriteGoods({Record(1, "Хлеб", 45, 30, true)});
    Command(res::CmSendChangesId);  // no image: all 1001 items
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
    Command(res::CmSendChangesId);  // no image: all 1001 items
    LinkLoads(0, 1);
    LinkLoads(1, 2);
    EXPECT_EQ(Bar(), "Идет загрузка товара 2 (3 из 1001) в ККМ N 1001");
    Block goods;  // item 2 is on its way when the stop comes
    goods.Put32(0, 2);
    Notify(Handle(), NotifyLoadGoods, goods.Param());
    Command(res::CmSendChangesId);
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
    Command(res::CmSendBaseId);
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
    Command(res::CmSendChangesAllId);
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
    Command(res::CmSendBaseAllId);
    EXPECT_EQ(log, (std::vector<std::string>{"Send to 0"}));
    Progress(Handle(), 1, 3);
    Command(res::CmSendBaseAllId);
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
    Command(res::CmSendBaseAllId);
    LinkEnds(1001);  // the next register waits for the event loop
    Command(res::CmSendBaseAllId);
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
        Command(res::CmReceiveBaseId);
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

}  // namespace
