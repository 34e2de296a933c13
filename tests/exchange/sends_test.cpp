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
        win->MachineNumbers.fill(0);
        for (size_t i = 0; i < numbers.size(); ++i) win->MachineNumbers[i] = numbers[i];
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

TEST_F(SendsTest, LinkSlotsFollowTheLinksTable) {
    SetNumbers({7, 0xFFFFFFFFu, 8, 7, 9});
    const int16_t expected[] = {0, -1, 1, 0, 2, -1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(exchange->LinkSlot(i), expected[i]) << i;
    std::vector<MachineNumber> many;
    for (uint32_t n = 1; n <= 51; ++n) many.push_back(n);
    SetNumbers(many);
    EXPECT_EQ(exchange->LinkSlot(49), 49);
    EXPECT_EQ(exchange->LinkSlot(50), -1);  // the link has no 51st slot
    EXPECT_EQ(exchange->LinkSlot(-1), -1);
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

TEST_F(SendsTest, TheWholeBaseGoesToTheChosenSlotAndNoRegisterMeansTheLinksOwnSend) {
    exchange->SendBaseTo(1);
    EXPECT_EQ(log, (std::vector<std::string>{"Send to 1"}));
    EXPECT_EQ(Bar(), "Идет загрузка товара 0 в ККМ N 1002");
    LinkEnds(1001);
    EXPECT_EQ(Bar(), "KKM: 1001 1002 ");
    // A whole send leaves every item it loaded known.
    EXPECT_EQ(access(RegisterImageName(Folder(), 1002).c_str(), F_OK), 0);

    log.clear();
    exchange->ReceiveBaseFrom(1);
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

}  // namespace
