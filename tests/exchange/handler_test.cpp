// The answers to the link's notifications: queries from the goods file, received items, progress
// texts with the goods list locking and the menu states, and the receive restart.
#include <gtest/gtest.h>
#include <kkmlink.h>

#include <QLineEdit>
#include <QPushButton>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "exchange_fixture.h"
#include "resources/resources.h"
#include "shell/enter_dial.h"
#include "store/ansi_text.h"

using namespace apptest;
using namespace exchangetest;

namespace {

std::string Ansi(const char *utf8) {
    return QStringToAnsi(QString::fromUtf8(utf8), 64);
}

// ---- Queries -----------------------------------------------------------------------------------

class QueryTest : public ExchangeFixture {
  protected:
    void SetUp() override {
        ExchangeFixture::SetUp();
        WriteGoods({
            Record(7, "Хлеб", 45, 30, true, 1, 2, "4600000000017"),
            Record(7, "Дубль", 99, 1, false, 3, 4, "999"),
            Record(55, "Без штрих-кода", 10, 1500, false),
            Record(-5, "Минус", 5, 5, true, 0, 0, "ABC123"),
            Record(12, "Колбаса докторская варен", 560, 3250, false, 3, 5, "1234567890123"),
            Record(300, "Весовой", 70000, 2000, false, 16, 258, "300"),
            Record(0, "Нулевой", 1, 1, true, 0, 0, "777"),
        });
    }
};

TEST_F(QueryTest, CodeQueriesFillTheGoodsBlockFromTheFirstRecord) {
    for (uint32_t code : {NotifyGoodsQuery, NotifyLoadGoods}) {
        SCOPED_TRACE(code);
        Block b;
        b.Put32(0, 7);
        EXPECT_EQ(Notify(Handle(), code, b.Param()), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(b.bytes.data()), 13), "4600000000017");
        EXPECT_EQ(b.Get32(KKM_GT_PRICE), 45u);  // the first record of code 7, not the second
        EXPECT_EQ(b.Get32(KKM_GT_QUANTITY), 30u);
        EXPECT_EQ(b.bytes[KKM_GT_FLAGS], 0x80);
        EXPECT_EQ(b.bytes[KKM_GT_GROUP], 2);
        EXPECT_EQ(b.bytes[KKM_GT_SECTION], 1);
        for (size_t i = KKM_GT_SIZE; i < b.bytes.size(); ++i)
            ASSERT_EQ(b.bytes[i], Block::kMarker) << i;

        // A weight item: no piece flag, a short barcode padded with zeros, the low byte of group.
        Block w;
        w.Put32(0, 300);
        EXPECT_EQ(Notify(Handle(), code, w.Param()), 1);
        EXPECT_EQ(std::memcmp(w.bytes.data(), "300\0\0\0\0\0\0\0\0\0\0", 13), 0);
        EXPECT_EQ(w.Get32(KKM_GT_PRICE), 70000u);
        EXPECT_EQ(w.Get32(KKM_GT_QUANTITY), 2000u);
        EXPECT_EQ(w.bytes[KKM_GT_FLAGS], 0);
        EXPECT_EQ(w.bytes[KKM_GT_GROUP], 258 & 0xFF);
        EXPECT_EQ(w.bytes[KKM_GT_SECTION], 16);

        // Codes compare as signed numbers; a code not in the file leaves the block as it was.
        Block neg;
        neg.Put32(0, static_cast<uint32_t>(-5));
        EXPECT_EQ(Notify(Handle(), code, neg.Param()), 1);
        EXPECT_EQ(neg.Get32(KKM_GT_PRICE), 5u);
        Block missing;
        missing.Put32(0, 8);
        const Block before = missing;
        EXPECT_EQ(Notify(Handle(), code, missing.Param()), 0);
        EXPECT_EQ(missing.bytes, before.bytes);
    }
}

TEST_F(QueryTest, NameQueriesLeaveTheNameZeroPadded) {
    for (uint32_t code : {NotifyNameQuery, NotifyLoadName}) {
        SCOPED_TRACE(code);
        Block b;
        b.Put32(0, 7);
        EXPECT_EQ(Notify(Handle(), code, b.Param()), 1);
        std::string want = Ansi("Хлеб");
        want.resize(24, '\0');
        EXPECT_EQ(std::string(reinterpret_cast<char *>(b.bytes.data()), 24), want);

        // 24 characters fill the block's name and are followed by a zero byte.
        Block full;
        full.Put32(0, 12);
        EXPECT_EQ(Notify(Handle(), code, full.Param()), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(full.bytes.data()), 24),
                  Ansi("Колбаса докторская варен"));
        EXPECT_EQ(full.bytes[24], 0);

        Block missing;
        missing.Put32(0, 1000);
        const Block before = missing;
        EXPECT_EQ(Notify(Handle(), code, missing.Param()), 0);
        EXPECT_EQ(missing.bytes, before.bytes);
    }
}

TEST_F(QueryTest, BarcodeQueriesAnswerWithTheCode) {
    struct Case {
        const char *key;  // the 13 bytes as keyed; shorter keys are padded with zeros
        int32_t answer;
        int32_t code;
    };
    const Case cases[] = {
        {"4600000000017", 1, 7},
        {"abc123", 1, -5},         // letter case does not matter; the code is sign-extended
        {"", 1, 55},               // an empty barcode: the first record without one
        {"1234567890123", 1, 12},  // all 13 bytes, no zero after them in the block
        {"777", 1, 0},             // a record of code 0 answers by its barcode
        {"99", 0, 0},              // "999" is not "99"
        {"4600000000018", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        Block b;
        std::memset(b.bytes.data(), 0, 13);
        std::memcpy(b.bytes.data(), c.key, std::strlen(c.key));
        const Block before = b;
        EXPECT_EQ(Notify(Handle(), NotifyBarcodeQuery, b.Param()), c.answer);
        if (c.answer == 1) {
            EXPECT_EQ(static_cast<int32_t>(b.Get32(0)), c.code);
        } else {
            EXPECT_EQ(b.bytes, before.bytes);
        }
    }
}

TEST_F(QueryTest, WithoutTheGoodsFileNothingIsFound) {
    RemoveGoods();
    for (uint32_t code :
         {NotifyGoodsQuery, NotifyNameQuery, NotifyBarcodeQuery, NotifyLoadGoods, NotifyLoadName}) {
        Block b;
        b.Put32(0, 7);
        EXPECT_EQ(Notify(Handle(), code, b.Param()), 0) << code;
    }
    EXPECT_FALSE(GoodsExists());
}

TEST_F(QueryTest, ReportsAreAcceptedAndUnknownCodesRefused) {
    const std::string file = ReadGoodsBytes();
    for (uint32_t code : {NotifyItemReport, NotifyShortReport}) {
        Block b;
        const Block before = b;
        EXPECT_EQ(Notify(Handle(), code, b.Param()), 1) << code;
        EXPECT_EQ(b.bytes, before.bytes);
    }
    for (uint32_t code : {0u, 10u, 99u, 101u, 1024u, 0xFFFFu}) {
        Block b;
        const Block before = b;
        EXPECT_EQ(Notify(Handle(), code, b.Param()), 0) << code;
        EXPECT_EQ(b.bytes, before.bytes);
    }
    EXPECT_EQ(ReadGoodsBytes(), file);
    EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
}

// ---- Progress ----------------------------------------------------------------------------------

class ProgressTest : public ExchangeFixture {
  protected:
    void SetUp() override {
        ExchangeFixture::SetUp();
        win->SetupWindow();
    }
    struct Menu {
        bool sendEnabled, sendChecked, receiveEnabled, receiveChecked;
        bool operator==(const Menu &) const = default;
    };
    Menu MenuState() const {
        const TCommandEnabler send = Enabler(res::CmSendBaseId);
        const TCommandEnabler receive = Enabler(res::CmReceiveBaseId);
        return {send.Enabled(), send.Checked(), receive.Enabled(), receive.Checked()};
    }
};

TEST_F(ProgressTest, TextsListAndMenuFollowThePhase) {
    win->MachineNumbers[0] = 1001;
    win->MachineNumbers[1] = 4000000000u;
    struct Case {
        int phase;
        int item;
        const char *text;
        bool listEnabled;
        BaseTransfer mode;
        Menu menu;
    };
    using enum BaseTransfer;
    // Send enabled and checked, receive enabled and checked.
    const Menu sendMenu{true, true, false, false}, idleMenu{true, false, true, false},
        receiveMenu{false, false, true, true};
    const Case cases[] = {
        {1, 0, "Идет загрузка товара 0 в ККМ N 1001", false, Sending, sendMenu},
        {1, 1000, "Идет загрузка товара 1000 в ККМ N 1001", false, Sending, sendMenu},
        {0, 0, "KKM: 1001 4000000000 ", true, Idle, idleMenu},
        {2, 17, "Идет прием товара 17 из ККМ N 1001", false, Receiving, receiveMenu},
        {2, 0xFFFF, "Идет прием товара -1 из ККМ N 1001", false, Receiving, receiveMenu},
        {0xFFFF, 0xFFFF, "KKM: 1001 4000000000 ", true, Idle, idleMenu},  // phase -1
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Progress(Handle(), c.phase, c.item), 1);
        EXPECT_EQ(BarText(), QString::fromUtf8(c.text));
        EXPECT_EQ(win->GoodsList->isEnabled(), c.listEnabled);
        EXPECT_EQ(exchange->TransferMode(), c.mode);
        EXPECT_TRUE(MenuState() == c.menu);
    }
}

TEST_F(ProgressTest, WithoutNumbersTheRegisterIsZeroAndTheIdleTextEmpty) {
    Progress(Handle(), 1, 3);
    EXPECT_EQ(BarText(), QString::fromUtf8("Идет загрузка товара 3 в ККМ N 0"));
    Progress(Handle(), 0, 0);
    EXPECT_EQ(BarText(), QString());
    EXPECT_TRUE(win->GoodsList->isEnabled());
}

TEST_F(ProgressTest, AnUnknownPhaseOnlyClearsTheText) {
    win->MachineNumbers[0] = 5;
    Progress(Handle(), 1, 4);
    for (int phase : {3, 100, 0xFFFE}) {
        SCOPED_TRACE(phase);
        EXPECT_EQ(Progress(Handle(), phase, 9), 1);
        EXPECT_EQ(BarText(), QString());
        EXPECT_FALSE(win->GoodsList->isEnabled());
        EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Sending);
        EXPECT_TRUE(MenuState() == (Menu{true, true, false, false}));
    }
    Progress(Handle(), 0, 0);
    EXPECT_EQ(BarText(), QString::fromUtf8("KKM: 5 "));
}

TEST_F(ProgressTest, SendCommandTogglesTheLinkAndOnlyReadsTheFile) {
    WriteGoods({Record(1, "Хлеб", 45, 30, true)});
    const std::string file = ReadGoodsBytes();
    log.clear();
    win->EvCommand(res::CmSendBaseId);
    EXPECT_EQ(log, (std::vector<std::string>{"Send"}));
    EXPECT_EQ(BarText(), QString::fromUtf8("Идет загрузка товара 0 в ККМ N 0"));
    EXPECT_FALSE(win->GoodsList->isEnabled());
    Block goods, name;
    goods.Put32(0, 1);
    name.Put32(0, 1);
    EXPECT_EQ(Notify(Handle(), NotifyLoadGoods, goods.Param()), 1);
    EXPECT_EQ(Notify(Handle(), NotifyLoadName, name.Param()), 1);
    win->EvCommand(res::CmSendBaseId);
    EXPECT_TRUE(win->GoodsList->isEnabled());
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::None);
    EXPECT_EQ(ReadGoodsBytes(), file);
    // The list was filled before the record was written; a send does not reload it.
    EXPECT_EQ(win->GoodsList->GetCount(), 2);
}

// ---- Receive -----------------------------------------------------------------------------------

class ReceiveTest : public ExchangeFixture {
  protected:
    void SetUp() override {
        ExchangeFixture::SetUp();
        WriteGoods({Record(1, "Старый", 1, 1, true), Record(2, "Прежний", 2, 2, true)});
        win->SetupWindow();
        oldFile = ReadGoodsBytes();
    }
    int32_t Item(Block b) { return Notify(Handle(), NotifyBaseItem, b.Param()); }
    Block Goods(int16_t code) { return BaseItem(code, "Товар", "100", 10u * code, 1, 0x80, 1, 1); }
    std::vector<int> FileCodes() {
        std::vector<int> codes;
        for (const GoodsRecord &r : ReadGoods()) codes.push_back(r.code);
        return codes;
    }
    std::string oldFile;
};

TEST_F(ReceiveTest, TheFirstItemReplacesTheCatalogueAndEachItemIsAppended) {
    win->EvCommand(res::CmReceiveBaseId);
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::Asked);
    EXPECT_EQ(BarText(), QString::fromUtf8("Идет прием товара 0 из ККМ N 0"));
    EXPECT_FALSE(win->GoodsList->isEnabled());
    EXPECT_EQ(ReadGoodsBytes(), oldFile) << "asking for a receive must not empty the file";

    // An empty slot first: the file and the list are emptied, nothing is written.
    EXPECT_EQ(Item(EmptyBaseItem(0)), 1);
    EXPECT_EQ(ReadGoodsBytes(), std::string());
    EXPECT_EQ(win->GoodsList->GetCount(), 0);
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::Appending);

    // 24 name bytes with no zero after them, 13 barcode digits, any nonzero flags byte.
    Block full = BaseItem(-2, "", "4600000000017", 0xFFFFFFFFu, 123456, 0x01, 200, 250);
    std::memcpy(&full.bytes[KKM_BI_NAME], Ansi("Колбаса докторская варен").data(), 24);
    EXPECT_EQ(Item(full), 1);
    Block weight = BaseItem(700, "Сыр", "12", 720, 4500, 0x00, 0, 16);
    weight.bytes[KKM_BI_NAME + 10] = 'X';  // junk after the name's terminator is not kept
    EXPECT_EQ(Item(weight), 1);
    EXPECT_EQ(Item(EmptyBaseItem(3)), 1);
    ASSERT_EQ(win->GoodsList->GetCount(), 2);
    // Each row carries the position its record landed at.
    EXPECT_EQ(win->GoodsList->GetItemData(0) + win->GoodsList->GetItemData(1),
              int32_t{GoodsRecordSize});

    Progress(Handle(), 0, 0);
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::None);
    EXPECT_TRUE(win->GoodsList->isEnabled());
    EXPECT_EQ(win->GoodsList->GetCount(), 4);  // the fixed rows are back

    const std::vector<GoodsRecord> got = ReadGoods();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(ReadGoodsBytes().size(), 2 * GoodsRecordSize);
    GoodsRecord first = Record(-2, "Колбаса докторская варен", 0xFFFFFFFFu, 123456, true, 250, 200,
                               "4600000000017");
    GoodsRecord second = Record(700, "Сыр", 720, 4500, false, 16, 0, "12");
    for (auto [have, want] : {std::pair{got[0], first}, std::pair{got[1], second}}) {
        uint8_t a[GoodsRecordSize], b[GoodsRecordSize];
        EncodeGoodsRecord(have, a);
        EncodeGoodsRecord(want, b);
        EXPECT_EQ(std::memcmp(a, b, GoodsRecordSize), 0) << have.code;
    }
    EXPECT_EQ(got[0].group, 200);  // zero-extended, not -56
    EXPECT_EQ(got[0].section, 250);
    EXPECT_EQ(got[0].pieceGoods, 1);
}

TEST_F(ReceiveTest, AReceiveThatBringsNothingKeepsTheOldFile) {
    win->EvCommand(res::CmReceiveBaseId);
    win->EvCommand(res::CmReceiveBaseId);
    EXPECT_EQ(log.back(), "Receive");
    EXPECT_EQ(ReadGoodsBytes(), oldFile);
    EXPECT_EQ(win->GoodsList->GetCount(), 4);
    EXPECT_TRUE(win->GoodsList->isEnabled());
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::None);
}

// The reload at the end of a receive selects the row at the position the entry dialog wrote
// last, as every reload of the list did; after a dialog that wrote nothing, row 0.
TEST_F(ReceiveTest, TheReloadAtTheEndSelectsWhereTheDialogWroteLast) {
    OpenRowDialog<TEnterDial>(*win, 1, [](TEnterDial &d) {
        const std::pair<int, const char *> fields[] = {
            {res::CodeEditId, "9"},     {res::NameEditId, "Новый"}, {res::PriceEditId, "5"},
            {res::QuantityEditId, "1"}, {res::SectionEditId, "0"},  {res::GroupEditId, "0"}};
        for (const auto &[id, text] : fields) d.Edit(id)->setText(QString::fromUtf8(text));
        d.Button(res::IdOk)->click();
    });
    ASSERT_EQ(win->lastWrittenOffset, 110);

    win->EvCommand(res::CmReceiveBaseId);
    for (int16_t code : {5, 6, 7}) Item(Goods(code));
    win->EvCommand(res::CmReceiveBaseId);
    ASSERT_EQ(win->GoodsList->GetCount(), 5);
    EXPECT_EQ(win->GoodsList->GetItemData(win->GoodsList->GetSelIndex()), 110);
    EXPECT_TRUE(win->GoodsList->GetString(win->GoodsList->GetSelIndex()).startsWith("   7  "));

    OpenRowDialog<TEnterDial>(*win, 1, [](TEnterDial &d) { d.Button(res::IdCancel)->click(); });
    EXPECT_EQ(win->lastWrittenOffset, NoGoodsPosition);
    win->EvCommand(res::CmReceiveBaseId);
    Item(Goods(8));
    win->EvCommand(res::CmReceiveBaseId);
    EXPECT_EQ(win->GoodsList->GetSelIndex(), 0);
}

TEST_F(ReceiveTest, AStoppedReceiveKeepsWhatArrived) {
    win->EvCommand(res::CmReceiveBaseId);
    Item(Goods(5));
    Item(Goods(6));
    win->EvCommand(res::CmReceiveBaseId);
    EXPECT_EQ(FileCodes(), (std::vector<int>{5, 6}));
    EXPECT_EQ(win->GoodsList->GetCount(), 4);
}

TEST_F(ReceiveTest, ARestartedReceiveDoesNotDuplicateTheBrokenAttempt) {
    win->EvCommand(res::CmReceiveBaseId);
    Item(Goods(5));
    Item(Goods(6));
    EXPECT_EQ(Notify(Handle(), NotifyReceiveRestart, 0), 1);
    Progress(Handle(), 2, 0);
    EXPECT_FALSE(win->GoodsList->isEnabled());
    EXPECT_EQ(FileCodes(), (std::vector<int>{5, 6}))
        << "nothing is lost until the new stream brings an item";
    Item(Goods(5));
    EXPECT_EQ(win->GoodsList->GetCount(), 1);
    Item(Goods(6));
    Item(Goods(7));
    Progress(Handle(), 0, 0);
    EXPECT_EQ(FileCodes(), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(win->GoodsList->GetCount(), 5);
}

TEST_F(ReceiveTest, ARestartThenStopKeepsTheItemsOfTheBrokenAttempt) {
    win->EvCommand(res::CmReceiveBaseId);
    Item(Goods(5));
    Notify(Handle(), NotifyReceiveRestart, 0);
    win->EvCommand(res::CmReceiveBaseId);
    EXPECT_EQ(FileCodes(), (std::vector<int>{5}));
    EXPECT_EQ(win->GoodsList->GetCount(), 3);
}

TEST_F(ReceiveTest, ARestartOutsideAReceiveChangesNothing) {
    EXPECT_EQ(Notify(Handle(), NotifyReceiveRestart, 0), 1);
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::None);
    // Before the first item of a receive a restart leaves the state as it is.
    win->EvCommand(res::CmReceiveBaseId);
    Notify(Handle(), NotifyReceiveRestart, 0);
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::Asked);
    EXPECT_EQ(ReadGoodsBytes(), oldFile);
    Item(Goods(9));
    Progress(Handle(), 0, 0);
    EXPECT_EQ(FileCodes(), (std::vector<int>{9}));
}

}  // namespace
