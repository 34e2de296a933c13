// The answers to the link's notifications: queries from the goods file, received items, progress
// texts with the goods list locking and the menu states, and the receive restart. With no
// window: the exchange on a router and a plain view.
#include <gtest/gtest.h>
#include <kkmlink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTest>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "exchange_fixture.h"
#include "resources/resources.h"
#include "store/ansi_text.h"

using namespace apptest;
using namespace exchangetest;

namespace {

// Expected names go through the ANSI conversion because the blocks hold one byte per character.
// The source literals are UTF-8, where a Cyrillic letter takes two bytes, so comparing a block
// with a literal directly would fail.
std::string Ansi(const char *utf8) {
    return QStringToAnsi(QString::fromUtf8(utf8), 64);
}

// Walks the bytes in steps of one record and returns the codes in file order, duplicates included.
// The loop condition asks for a whole record, so a shorter tail is left out instead of being read
// past the end.
std::vector<int> FileCodesOf(const std::string &bytes) {
    std::vector<int> codes;
    for (size_t at = 0; at + GoodsRecordSize <= bytes.size(); at += GoodsRecordSize) {
        uint8_t raw[GoodsRecordSize];
        std::memcpy(raw, bytes.data() + at, GoodsRecordSize);
        codes.push_back(DecodeGoodsRecord(raw).code);
    }
    return codes;
}

// ---- Queries -----------------------------------------------------------------------------------

class QueryTest : public PlainExchangeFixture {
  protected:
    // The set is built around the lookup rules: code 7 stands twice, one record has no barcode,
    // one code is negative, one is 0, one name fills all 24 characters, and one group number (258)
    // does not fit a byte. Record takes the section before the group. A change to one of these
    // records changes the answers the tests below expect.
    void SetUp() override {
        PlainExchangeFixture::SetUp();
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

// Both codes must give the same answer, so one body runs for each of them. The request and the
// answer share one block: the code asked for lies in the first four bytes, and the barcode of the
// answer is written over it.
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
        // The block starts filled with a marker byte. Finding it intact from KKM_GT_SIZE on shows
        // that the answer stays within its own size and does not spill into the caller's memory.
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
        // 258 is 0x102, so the byte in the block is 2. The high byte of the group is dropped in
        // this answer.
        EXPECT_EQ(w.bytes[KKM_GT_GROUP], 258 & 0xFF);
        EXPECT_EQ(w.bytes[KKM_GT_SECTION], 16);

        // Codes compare as signed numbers; a code not in the file leaves the block as it was.
        Block neg;
        // As an unsigned number -5 arrives as 0xFFFFFFFB. It must still match the record whose
        // stored code is -5.
        neg.Put32(0, static_cast<uint32_t>(-5));
        EXPECT_EQ(Notify(Handle(), code, neg.Param()), 1);
        EXPECT_EQ(neg.Get32(KKM_GT_PRICE), 5u);
        Block missing;
        missing.Put32(0, 8);
        // The block is copied after the code is put in, so the comparison also proves that a
        // failed lookup leaves the request itself in place.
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
        // The name is 4 bytes in ANSI, so the other 20 of the 24 must be zeros. Comparing the full
        // 24 bytes catches leftovers of the marker or of the code that was asked for.
        std::string want = Ansi("Хлеб");
        want.resize(24, '\0');
        EXPECT_EQ(std::string(reinterpret_cast<char *>(b.bytes.data()), 24), want);

        // 24 characters fill the block's name and are followed by a zero byte.
        Block full;
        full.Put32(0, 12);
        EXPECT_EQ(Notify(Handle(), code, full.Param()), 1);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(full.bytes.data()), 24),
                  Ansi("Колбаса докторская варен"));
        // The terminator lies one byte past the 24 of the name, so a name answer writes 25 bytes
        // in all.
        EXPECT_EQ(full.bytes[24], 0);

        Block missing;
        missing.Put32(0, 1000);
        const Block before = missing;
        EXPECT_EQ(Notify(Handle(), code, missing.Param()), 0);
        EXPECT_EQ(missing.bytes, before.bytes);
    }
}

// The reverse lookup: the 13 barcode bytes at the start of the block are the key, and on a match
// the first four of them are replaced with the record's code as a 32-bit number.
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
        // Just the 13 key bytes are cleared and the marker stays behind them. A key of full length
        // therefore has no zero after it, and a lookup that read it as a C string would run on
        // into the marker.
        std::memset(b.bytes.data(), 0, 13);
        std::memcpy(b.bytes.data(), c.key, std::strlen(c.key));
        const Block before = b;
        EXPECT_EQ(Notify(Handle(), NotifyBarcodeQuery, b.Param()), c.answer);
        // The return value tells a found code 0 from a miss: "777" returns 1 with code 0 in the
        // block, while a miss returns 0 and leaves the key untouched.
        if (c.answer == 1) {
            EXPECT_EQ(static_cast<int32_t>(b.Get32(0)), c.code);
        } else {
            EXPECT_EQ(b.bytes, before.bytes);
        }
    }
}

// A missing catalogue is answered as "not found" for each of the five queries. The last check
// makes sure that looking something up does not create the file.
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

// Return value 1 means accepted and 0 refused. In neither case may the block, the goods file or
// the transfer mode change, so the file is read before the first notification and compared after
// the last.
TEST_F(QueryTest, ReportsAreAcceptedAndUnknownCodesRefused) {
    const std::string file = ReadGoodsBytes();
    for (uint32_t code : {NotifyItemReport, NotifyShortReport}) {
        Block b;
        const Block before = b;
        EXPECT_EQ(Notify(Handle(), code, b.Param()), 1) << code;
        EXPECT_EQ(b.bytes, before.bytes);
    }
    for (uint32_t code : {0u, 15u, 99u, 101u, 1024u, 0xFFFFu}) {
        Block b;
        const Block before = b;
        EXPECT_EQ(Notify(Handle(), code, b.Param()), 0) << code;
        EXPECT_EQ(b.bytes, before.bytes);
    }
    EXPECT_EQ(ReadGoodsBytes(), file);
    EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
}

// ---- Progress ----------------------------------------------------------------------------------

class ProgressTest : public PlainExchangeFixture {
  protected:
    void SetUp() override {
        PlainExchangeFixture::SetUp();
        SetupWindow();
    }
    // The state of both commands in one value, so a phase can be checked with a single comparison.
    // The order of the fields is the order of the initializers in the tests: send enabled, send
    // checked, receive enabled, receive checked.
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
    // The second number is above 2147483647, so the idle text shows whether numbers are printed as
    // unsigned. The transfer texts name the first number of the list.
    exchange->Registers().Assign({1001, 4000000000u});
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
    // Items count from 0 while the text counts from 1, so item 0 reads "1 из 1001" and item 1000
    // reads "1001 из 1001". That total is the number of items and merely equals the register
    // number here. An item of 0xFFFF is read as a signed 16-bit value, hence -1.
    const Case cases[] = {
        {1, 0, "Идет загрузка товара 0 в ККМ N 1001: 1 из 1001", false, Sending, sendMenu},
        {1, 1000, "Идет загрузка товара 1000 в ККМ N 1001: 1001 из 1001", false, Sending, sendMenu},
        // A finished send reports the item after the last, and says so.
        {0, 1001, "Посылка базы в ККМ N 1001 завершена: загружено товаров 0", true, Idle, idleMenu},
        {2, 17, "Идет прием товара 17 из ККМ N 1001", false, Receiving, receiveMenu},
        {2, 0xFFFF, "Идет прием товара -1 из ККМ N 1001", false, Receiving, receiveMenu},
        {0xFFFF, 0xFFFF, "KKM: 1001 4000000000 ", true, Idle, idleMenu},  // phase -1
    };
    // The rows run in order on one exchange, so each starts from the state the row before it left.
    // The phase 0 row has to follow the sending rows, because its text is that of a send that has
    // just finished.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Progress(Handle(), c.phase, c.item), 1);
        EXPECT_EQ(BarText().toStdString(), c.text);
        EXPECT_EQ(ListEnabled(), c.listEnabled);
        EXPECT_EQ(exchange->TransferMode(), c.mode);
        EXPECT_TRUE(MenuState() == c.menu);
    }
}

// With an empty number list the transfer texts fall back to register 0, while the total stays
// 1001, which shows that it does not come from the register's number. The idle text lists the
// numbers, so here it is empty.
TEST_F(ProgressTest, WithoutNumbersTheRegisterIsZeroAndTheIdleTextEmpty) {
    Progress(Handle(), 1, 3);
    EXPECT_EQ(BarText().toStdString(), "Идет загрузка товара 3 в ККМ N 0: 4 из 1001");
    Progress(Handle(), 0, 1001);
    EXPECT_EQ(BarText().toStdString(), "Посылка базы в ККМ N 0 завершена: загружено товаров 0");
    EXPECT_TRUE(ListEnabled());
    Progress(Handle(), NumbersConfirmedPhase, NumbersConfirmedItem);
    EXPECT_EQ(BarText(), QString());
}

// A phase the exchange does not know is still accepted with 1, but it must not end the transfer:
// the list stays locked and the menu keeps offering the running send. 0xFFFE is -2 as a signed
// 16-bit number and must not be taken for the -1 that confirms the numbers.
TEST_F(ProgressTest, AnUnknownPhaseOnlyClearsTheText) {
    exchange->Registers().Assign({5});
    Progress(Handle(), 1, 4);
    for (int phase : {3, 100, 0xFFFE}) {
        SCOPED_TRACE(phase);
        EXPECT_EQ(Progress(Handle(), phase, 9), 1);
        EXPECT_EQ(BarText(), QString());
        EXPECT_FALSE(ListEnabled());
        EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Sending);
        EXPECT_TRUE(MenuState() == (Menu{true, true, false, false}));
    }
    Progress(Handle(), NumbersConfirmedPhase, NumbersConfirmedItem);
    EXPECT_EQ(BarText(), QString::fromUtf8("KKM: 5 "));
    EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
}

TEST_F(ProgressTest, SendCommandTogglesTheLinkAndOnlyReadsTheFile) {
    WriteGoods({Record(1, "Хлеб", 45, 30, true)});
    const std::string file = ReadGoodsBytes();
    // The log is emptied first so that the comparison below sees the calls made by this command
    // alone.
    log.clear();
    Command(res::CmSendBaseId);
    EXPECT_EQ(log, (std::vector<std::string>{"Send"}));
    EXPECT_EQ(BarText().toStdString(), "Идет загрузка товара 0 в ККМ N 0: 1 из 1001");
    EXPECT_FALSE(ListEnabled());
    Block goods, name;
    goods.Put32(0, 1);
    name.Put32(0, 1);
    EXPECT_EQ(Notify(Handle(), NotifyLoadGoods, goods.Param()), 1);
    EXPECT_EQ(Notify(Handle(), NotifyLoadName, name.Param()), 1);
    // The same command given during a send stops it. The list is unlocked again, and the receive
    // state and the goods file are as they were before the send.
    Command(res::CmSendBaseId);
    EXPECT_TRUE(ListEnabled());
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::None);
    EXPECT_EQ(ReadGoodsBytes(), file);
    // The list was filled before the record was written; a send does not reload it.
    EXPECT_EQ(ListCount(), 2);
}

// ---- Receive ----------------------------------------------------------------------------------

class ReceiveTest : public ReceiveFixture<PlainExchangeFixture> {};

// Follows a receive through its states: Asked after the command, Appending from the first item,
// None at the end. Items go to a separate staged file, and the goods file is replaced in one step
// when the stream ends, so a receive that breaks off cannot leave half a catalogue in force.
TEST_F(ReceiveTest, ItemsAreStagedAndReplaceTheCatalogueWhenTheStreamEnds) {
    Command(res::CmReceiveBaseId);
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::Asked);
    EXPECT_EQ(BarText(), QString::fromUtf8("Идет прием товара 0 из ККМ N 0"));
    EXPECT_FALSE(ListEnabled());
    EXPECT_EQ(ReadGoodsBytes(), oldFile) << "asking for a receive must not touch the file";

    // An empty item first: the list shows the new base from here, nothing is written.
    EXPECT_EQ(Item(EmptyBaseItem(0)), 1);
    // Zero rows means that the two fixed rows are gone as well. During a receive the list holds
    // just the received goods.
    EXPECT_EQ(ListCount(), 0);
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::Appending);

    // 24 name bytes with no zero after them, 13 barcode digits, any nonzero flags byte.
    Block full = BaseItem(-2, "", "4600000000017", 0xFFFFFFFFu, 123456, 0x01, 200, 250);
    // The item is built with an empty name and the 24 bytes are copied in afterwards, which fills
    // the field to its end without a terminator. BaseItem takes the group before the section, the
    // reverse of Record.
    std::memcpy(&full.bytes[KKM_BI_NAME], Ansi("Колбаса докторская варен").data(), 24);
    EXPECT_EQ(Item(full), 1);
    Block weight = BaseItem(700, "Сыр", "12", 720, 4500, 0x00, 0, 16);
    weight.bytes[KKM_BI_NAME + 10] = 'X';  // junk after the name's terminator is not kept
    EXPECT_EQ(Item(weight), 1);
    EXPECT_EQ(Item(EmptyBaseItem(3)), 1);
    // Four items have arrived but two of them were empty. An empty item is acknowledged with 1 and
    // adds neither a row nor a record.
    ASSERT_EQ(ListCount(), 2);
    // Each row carries the position its record will have.
    EXPECT_EQ(view->rows[0] + view->rows[1], int32_t{GoodsRecordSize});

    // Until the stream has ended the catalogue in force stays, and answers the registers.
    EXPECT_EQ(ReadGoodsBytes(), oldFile);
    EXPECT_TRUE(StagedGoodsExists());
    Block query;
    // A register may ask for goods while the receive is still running. The price 2 comes from the
    // old file, not from the staged one.
    query.Put32(0, 2);
    EXPECT_EQ(Notify(Handle(), NotifyGoodsQuery, query.Param()), 1);
    EXPECT_EQ(query.Get32(KKM_GT_PRICE), 2u);

    // This is the step that swaps the files: the old catalogue becomes the previous generation,
    // the stage takes its place, and the list is reloaded as two fixed rows plus two goods.
    LinkEnds(3);
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::None);
    EXPECT_TRUE(ListEnabled());
    EXPECT_EQ(ListCount(), 4);  // the fixed rows are back
    EXPECT_EQ(BarText(), QString::fromUtf8("Прием базы с ККМ N 0 завершен: получено товаров 2"));
    EXPECT_EQ(ReadPreviousGoodsBytes(), oldFile) << "the replaced catalogue is kept";
    EXPECT_FALSE(StagedGoodsExists());

    const std::vector<GoodsRecord> got = ReadGoods();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(ReadGoodsBytes().size(), 2 * GoodsRecordSize);
    GoodsRecord first = Record(-2, "Колбаса докторская варен", 0xFFFFFFFFu, 123456, true, 250, 200,
                               "4600000000017");
    GoodsRecord second = Record(700, "Сыр", 720, 4500, false, 16, 0, "12");
    // Comparing whole files covers every byte of both records, including the junk put after the
    // short name, which must not reach the file.
    EXPECT_EQ(ReadGoodsBytes(), GoodsBytes({first, second}));
    // The group arrives as the single byte 200. Read as a signed char it would become -56 in the
    // wider field of the record.
    EXPECT_EQ(got[0].group, 200);  // zero-extended, not -56
    EXPECT_EQ(got[0].section, 250);
    EXPECT_EQ(got[0].pieceGoods, 1);
    // A message box can come from the event loop after the call that caused it. Pending events are
    // run first, or the empty list of boxes would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxes.order.empty());
}

// The second command stops the receive before the first item. With nothing received there is
// nothing to swap in, so the old file stays in force and no previous generation appears.
TEST_F(ReceiveTest, AReceiveThatBringsNothingKeepsTheOldFile) {
    Command(res::CmReceiveBaseId);
    Command(res::CmReceiveBaseId);
    EXPECT_EQ(log.back(), "Receive");
    EXPECT_EQ(ReadGoodsBytes(), oldFile);
    EXPECT_FALSE(PreviousGoodsExists());
    EXPECT_EQ(ListCount(), 4);
    EXPECT_TRUE(ListEnabled());
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::None);
}

// After a restart the register sends its base from the beginning again, so goods 5 and 6 arrive
// twice. The first attempt has to be dropped from both the list and the stage, otherwise the file
// would hold 5, 6, 5, 6, 7 and the text would count five goods instead of three.
TEST_F(ReceiveTest, ARestartedReceiveDoesNotDuplicateTheBrokenAttempt) {
    Command(res::CmReceiveBaseId);
    Item(Goods(5));
    Item(Goods(6));
    EXPECT_EQ(Notify(Handle(), NotifyReceiveRestart, 0), 1);
    Progress(Handle(), 2, 0);
    EXPECT_FALSE(ListEnabled());
    EXPECT_FALSE(StagedGoodsExists()) << "the broken attempt is void";
    Item(Goods(5));
    EXPECT_EQ(ListCount(), 1);
    Item(Goods(6));
    Item(Goods(7));
    LinkEnds(7);
    EXPECT_EQ(FileCodes(), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(ReadPreviousGoodsBytes(), oldFile);
    EXPECT_EQ(ListCount(), 5);
    EXPECT_EQ(BarText(), QString::fromUtf8("Прием базы с ККМ N 0 завершен: получено товаров 3"));
}

// The count a receive tells is its own: a register that stays silent right after another's
// whole receive brought nothing, and the box says it did not answer.
TEST_F(ReceiveTest, ASilentRegisterCountsNothingOfTheReceiveBefore) {
    exchange->Registers().Assign({1004, 1003});
    exchange->RebuildKkmMenu();  // as the numbers dialog's OK hands them to the link
    Command(res::CmReceiveBaseId);
    for (int16_t code = 1; code <= 8; ++code) Item(Goods(code));
    LinkEnds(8);
    EXPECT_EQ(BarText(), QString::fromUtf8("Прием базы с ККМ N 1004 завершен: получено товаров 8"));
    // The call takes the register's number, while the link is addressed by its place in the list:
    // 1003 stands second in {1004, 1003}, so the log shows index 1.
    exchange->Sends().ReceiveBaseFrom(1003);
    EXPECT_EQ(log.back(), "Receive from 1");
    // The parameter carries the phase in its low 16 bits and the item in the bits above. The phase
    // alone therefore means a receive that failed at item 0.
    EXPECT_EQ(Notify(Handle(), NotifyTransferFailed, static_cast<intptr_t>(KKM_PHASE_RECEIVE)), 1);
    LinkEnds(0);
    const std::string told = "Прием базы с ККМ N 1003 не завершен: получено товаров 0";
    EXPECT_EQ(BarText().toStdString(), told);
    // The box is shown later from the event loop, so the test waits for it, for at most 2000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.boxes.empty(); }, 2000));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, told + "\nККМ не ответила. Каталог не изменен");
    // The catalogue received from register 1004 is still in force: the silent register replaced
    // nothing.
    EXPECT_EQ(FileCodes(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

// A restart is accepted with 1 in any of these states, but it has nothing to drop when no item has
// arrived. The receive that was asked for stays usable afterwards: item 9 is staged and becomes
// the catalogue.
TEST_F(ReceiveTest, ARestartOutsideAReceiveChangesNothing) {
    EXPECT_EQ(Notify(Handle(), NotifyReceiveRestart, 0), 1);
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::None);
    // Before the first item of a receive a restart leaves the state as it is.
    Command(res::CmReceiveBaseId);
    Notify(Handle(), NotifyReceiveRestart, 0);
    EXPECT_EQ(exchange->ReceiveState(), BaseReceive::Asked);
    EXPECT_EQ(ReadGoodsBytes(), oldFile);
    Item(Goods(9));
    LinkEnds(9);
    EXPECT_EQ(FileCodes(), (std::vector<int>{9}));
}

// ---- How a transfer ends -----------------------------------------------------------------------

// One step of what the operator and the link do.
struct Step {
    // Command repeats the menu command that started the transfer, which stops it. Restart stands
    // for the notification together with the progress report of item 0 that follows it. Neither of
    // the two uses the value.
    enum Kind { Command, Item, EmptyItem, Restart, Progress, Failed, Ends, Load } kind;
    // The item's code, the progress item, the failed item, the item at the end, the item the
    // link asks the goods of for its load.
    int value = 0;
};

// The numbers equal the link's phase numbers, because the test passes them on unchanged as the
// phase in progress reports and in the failure parameter.
constexpr int kSend = 1, kReceive = 2;

// A fault made before the transfer; false with a reason when it cannot be made here.
enum class Fault { None, DiskFillsAfterTwo, ReadOnlyCatalogue, FifoCatalogue };

// One row of the table: the transfer, the steps after its start, and everything that must hold at
// the end. When told is nullptr, toldAtStep is not looked at. For the FIFO fault codesAfter is not
// compared either, since there are no records to read.
struct EndingCase {
    const char *what;
    int transfer;  // kSend or kReceive
    Fault fault;
    std::vector<Step> steps;
    std::vector<int> codesAfter;  // the goods file's codes afterwards; {1, 2} is the old one
    bool previousKept;            // the old catalogue is the previous generation afterwards
    const char *bar;              // what the bottom bar says at the end
    const char *told;             // the one message box (a pattern), or nullptr for none
    int toldAtStep;               // the step after which it came
    // Last and with a default, so rows that keep nothing apart can leave it out.
    int keptApart = -1;           // the records of the incomplete receive kept, -1: none kept
};

// googletest uses this operator to print the parameter, so a failing case is named by its
// description instead of by a dump of its bytes.
std::ostream &operator<<(std::ostream &os, const EndingCase &c) {
    return os << c.what;
}

class TransferEndingTest : public ReceiveTest, public ::testing::WithParamInterface<EndingCase> {
  protected:
    // The order matters. The file size limit is lifted first, so that it does not hamper the base
    // class's own cleanup. The program is placed in the disk's folder, so it is released before
    // the disk is.
    void TearDown() override {
        limit.reset();
        ReceiveTest::TearDown();
        program.reset();
        disk.reset();
    }
    // Sets the fault up; a reason when it cannot be made here.
    std::string MakeFault(Fault fault) {
        switch (fault) {
            case Fault::None:
                return {};
            // A record takes 55 bytes: two end at 110 and fit under 150, while the third does not.
            // The failure thus comes in the middle of a receive with two goods already staged.
            case Fault::DiskFillsAfterTwo:
                // The stage's third record would end at 165.
                limit = std::make_unique<FileSizeLimit>(150);
                return limit->Ok() ? std::string() : "the file size limit cannot be lowered";
            case Fault::ReadOnlyCatalogue:
                // Access is checked against the effective user id, so removing the write bits is
                // enough for an ordinary user.
                if (geteuid() != 0) {
                    chmod(GoodsFileName().c_str(), 0444);
                    return {};
                }
                // Permission bits do not stop root: a read-only mount does.
                disk = std::make_unique<SmallDisk>(1 << 20);
                if (!disk->Ok()) return "running as root, and " + disk->Reason();
                program = std::make_unique<ProgramIn>(disk->Folder());
                // The program now works in the new disk's folder, so the two old records are
                // written again there. This has to happen before the disk is made read-only.
                WriteGoods({Record(1, "Старый", 1, 1, true), Record(2, "Прежний", 2, 2, true)});
                return disk->MakeReadOnly() ? std::string() : "the disk cannot be made read-only";
            case Fault::FifoCatalogue:
                // mkfifo fails when the path already exists, so the regular goods file has to go
                // first.
                RemoveGoods();
                return mkfifo(GoodsFileName().c_str(), 0644) == 0 ? std::string() : "no FIFO";
        }
        return "unknown fault";
    }
    // Each stays null unless the case's fault needs it. They are members because the fault has to
    // last through the whole test and is undone in TearDown.
    std::unique_ptr<FileSizeLimit> limit;
    std::unique_ptr<SmallDisk> disk;
    std::unique_ptr<ProgramIn> program;
};

// Plays one row of the table: writes the old catalogue, sets up the fault, starts the transfer,
// feeds the steps, and then compares the files, the list, the bottom bar and the message box with
// the row.
TEST_P(TransferEndingTest, TheCatalogueAndWhatTheOperatorIsTold) {
    const EndingCase &c = GetParam();
    exchange->Registers().Assign({1001});
    WriteGoods({Record(1, "Старый", 1, 1, true), Record(2, "Прежний", 2, 2, true)});
    const std::string reason = MakeFault(c.fault);
    // An environment where the fault cannot be set up is reported as a skipped test with the
    // reason, not as a failure.
    if (!reason.empty()) GTEST_SKIP() << reason;
    const int command = c.transfer == kSend ? res::CmSendBaseId : res::CmReceiveBaseId;
    int toldAt = -1;
    // The start of the transfer is not among the row's steps. A Command step in a row is therefore
    // the second press, the one that stops it.
    Command(command);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &s = c.steps[i];
        switch (s.kind) {
            case Step::Command:
                Command(command);
                break;
            case Step::Item:
                Item(Goods(static_cast<int16_t>(s.value)));
                break;
            case Step::EmptyItem:
                Item(EmptyBaseItem(static_cast<int16_t>(s.value)));
                break;
            case Step::Restart:
                Notify(Handle(), NotifyReceiveRestart, 0);
                Progress(Handle(), kReceive, 0);
                break;
            case Step::Progress:
                Progress(Handle(), c.transfer, s.value);
                break;
            case Step::Failed:
                // The item goes above the low 16 bits and the phase into them: a receive failing
                // at item 2 gives (2 << 16) | 2, which is 0x20002.
                EXPECT_EQ(Notify(Handle(), 10, static_cast<intptr_t>((s.value << 16) | c.transfer)),
                          1);
                break;
            case Step::Ends:
                LinkEnds(s.value);
                break;
            case Step::Load: {
                // The answer is not checked here, because rows also ask for codes 0 and 3, which
                // are not in the catalogue. What counts is the total in the final text.
                Block goods;
                goods.Put32(0, static_cast<uint32_t>(s.value));
                Notify(Handle(), NotifyLoadGoods, goods.Param());
                break;
            }
        }
        // Events are run after each step so that a box is credited to the step that caused it. The
        // step index is stored for the first message alone.
        QCoreApplication::processEvents();
        if (toldAt < 0 && !boxes.order.empty()) toldAt = static_cast<int>(i);
    }
    // These conditions hold for every row, however the transfer ended: the exchange and the link
    // are both idle and the list is unlocked.
    EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
    EXPECT_EQ(link->phase, 0) << "the link was left running";
    EXPECT_TRUE(ListEnabled());
    EXPECT_EQ(BarText(), QString::fromUtf8(c.bar));
    // Opening a FIFO for reading waits for a writer, so in that case the contents are left alone
    // and only the kind of the file is checked.
    if (c.fault != Fault::FifoCatalogue) {
        EXPECT_EQ(FileCodes(), c.codesAfter);
        // Equal codes could hide a rewritten file, so an unchanged catalogue is compared byte by
        // byte as well.
        if (c.codesAfter == std::vector<int>{1, 2}) {
            EXPECT_EQ(ReadGoodsBytes(), GoodsBytes({Record(1, "Старый", 1, 1, true),
                                                    Record(2, "Прежний", 2, 2, true)}));
        }
        // The list shows the catalogue in force.
        EXPECT_EQ(ListCount(), 2 + static_cast<int>(c.codesAfter.size()));
    } else {
        struct stat st {};
        // The FIFO must still be there, neither removed nor replaced with a regular file. lstat
        // looks at the path itself and does not open it.
        EXPECT_TRUE(lstat(GoodsFileName().c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        EXPECT_EQ(ListCount(), 2);
    }
    EXPECT_EQ(PreviousGoodsExists(), c.previousKept);
    if (c.previousKept) {
        EXPECT_EQ(FileCodesOf(ReadPreviousGoodsBytes()), (std::vector<int>{1, 2}));
    }
    // Whatever the ending, no stage remains: it has become the catalogue, was set apart as an
    // incomplete receive, or was dropped.
    EXPECT_FALSE(StagedGoodsExists());
    const std::vector<Generation> apart = IncompleteReceives();
    if (c.keptApart < 0) {
        EXPECT_TRUE(apart.empty());
    } else {
        ASSERT_EQ(apart.size(), 1u);
        // The count reported for the kept receive is checked against the row, and the records
        // actually in its file are counted too, so the two cannot drift apart. The origin names
        // the register the goods came from.
        EXPECT_EQ(apart[0].count, c.keptApart);
        EXPECT_EQ(apart[0].origin.kind, GenerationOrigin::Kind::Receive);
        EXPECT_EQ(apart[0].origin.detail, "1001");
        EXPECT_EQ(FileCodesOf(ReadFileBytes(apart[0].path)).size(),
                  static_cast<size_t>(c.keptApart));
    }
    if (c.told) {
        // A message is recorded as two entries, the sound first and then the box. Exactly two
        // means that the operator is told once, even when a failure and the end of the link both
        // arrive.
        ASSERT_EQ(boxes.order.size(), 2u);
        EXPECT_EQ(boxes.order[0], "beep 16");
        // The row's text is a regular expression anchored at both ends, so nothing may be added to
        // the message. The read-only case relies on this: it accepts one wording for missing
        // rights and another for a read-only disk.
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8("^box ") + QString::fromUtf8(c.told) +
                                       QString::fromUtf8("$"))
                        .match(QString::fromStdString(boxes.order[1]))
                        .hasMatch())
            << boxes.order[1];
        EXPECT_EQ(toldAt, c.toldAtStep);
    } else {
        // The streamed part is evaluated only when the check fails, that is, when the list has an
        // entry, so front() is not called on an empty list.
        EXPECT_TRUE(boxes.order.empty()) << boxes.order.front();
    }
}

using S = Step;
// Step indexes count from 0 and leave out the starting command. In the silent receive Failed is
// step 3, but the box is expected at step 4, after Ends. Goods dropped by a restart are neither
// counted nor kept: item 5 followed by a restart ends with 0 goods. In the full send codes 0 and 3
// are not in the catalogue and code 1 is asked for twice, which makes 2 goods loaded.
const EndingCase kEndings[] = {
    {"a receive whose stream ends",
     kReceive,
     Fault::None,
     {{S::Item, 5}, {S::EmptyItem, 6}, {S::Item, 7}, {S::Ends, 7}},
     {5, 7},
     true,
     "Прием базы с ККМ N 1001 завершен: получено товаров 2",
     nullptr,
     -1},
    {"a receive whose stream falls silent after three items",
     kReceive,
     Fault::None,
     {{S::Item, 0}, {S::Item, 1}, {S::Item, 2}, {S::Failed, 2}, {S::Ends, 2}},
     {1, 2},
     false,
     "Прием базы с ККМ N 1001 не завершен: получено товаров 3",
     "Прием базы с ККМ N 1001 не завершен: получено товаров 3\n"
     "Каталог не изменен. Полученные товары сохранены: «Каталог», «Восстановить каталог…»",
     4,
     3},
    {"a receive stopped by the operator",
     kReceive,
     Fault::None,
     {{S::Item, 5}, {S::Item, 6}, {S::Command}},
     {1, 2},
     false,
     "Прием базы с ККМ N 1001 остановлен, каталог не изменен",
     nullptr,
     -1,
     2},
    {"a receive the link gives up",
     kReceive,
     Fault::None,
     {{S::Item, 5}, {S::Item, 6}, {S::Failed, 6}, {S::Ends, 6}},
     {1, 2},
     false,
     "Прием базы с ККМ N 1001 не завершен: получено товаров 2",
     "Прием базы с ККМ N 1001 не завершен: получено товаров 2\n"
     "Каталог не изменен. Полученные товары сохранены: «Каталог», «Восстановить каталог…»",
     3,
     2},
    {"a receive that brings nothing",
     kReceive,
     Fault::None,
     {{S::Failed, 0}, {S::Ends, 0}},
     {1, 2},
     false,
     "Прием базы с ККМ N 1001 не завершен: получено товаров 0",
     "Прием базы с ККМ N 1001 не завершен: получено товаров 0\n"
     "ККМ не ответила. Каталог не изменен",
     1},
    {"a receive that ends after a restart with nothing new",
     kReceive,
     Fault::None,
     {{S::Item, 5}, {S::Restart}, {S::Failed, 0}, {S::Ends, 0}},
     {1, 2},
     false,
     "Прием базы с ККМ N 1001 не завершен: получено товаров 0",
     "Прием базы с ККМ N 1001 не завершен: получено товаров 0",
     3},
    {"a receive stopped by the operator after a restart",
     kReceive,
     Fault::None,
     {{S::Item, 5}, {S::Restart}, {S::Command}},
     {1, 2},
     false,
     "Прием базы с ККМ N 1001 остановлен, каталог не изменен",
     nullptr,
     -1},
    {"a receive whose disk fills up at the third item",
     kReceive,
     Fault::DiskFillsAfterTwo,
     // The program ends the receive itself at the failure; what the link still sends is void.
     {{S::Item, 5}, {S::Item, 6}, {S::Item, 7}, {S::Item, 8}},
     {1, 2},
     false,
     "Прием базы с ККМ N 1001 не завершен: получено товаров 2",
     "Не удалось записать файл товаров: файл слишком велик",
     2},
    {"a receive into a goods file that cannot be written",
     kReceive,
     Fault::ReadOnlyCatalogue,
     {{S::Item, 5}, {S::Item, 6}},
     {1, 2},
     false,
     "Прием базы с ККМ N 1001 не завершен: получено товаров 0",
     "Не удалось записать файл товаров: (нет прав на запись|диск доступен только для чтения)",
     0},
    {"a receive into a goods file that is a FIFO",
     kReceive,
     Fault::FifoCatalogue,
     {{S::Item, 5}},
     {},
     false,
     "Прием базы с ККМ N 1001 не завершен: получено товаров 0",
     "Не удалось записать файл товаров: это не обычный файл",
     0},
    // The goods counted are the catalogue's that went, each once however often it is asked for.
    {"a send that loads every item",
     kSend,
     Fault::None,
     {{S::Load, 0},
      {S::Progress, 1},
      {S::Load, 1},
      {S::Load, 1},
      {S::Progress, 2},
      {S::Load, 2},
      {S::Progress, 3},
      {S::Load, 3},
      {S::Progress, 1000},
      {S::Ends, 1001}},
     {1, 2},
     false,
     "Посылка базы в ККМ N 1001 завершена: загружено товаров 2",
     nullptr,
     -1},
    {"a send stopped by the operator",
     kSend,
     Fault::None,
     {{S::Progress, 20}, {S::Command}},
     {1, 2},
     false,
     "Посылка базы в ККМ N 1001 остановлена на товаре 20",
     nullptr,
     -1},
    // The register's Ack for the frame before the stop makes the link report idle once more:
    // the end stays in the bar.
    {"a send stopped, then idle reported again",
     kSend,
     Fault::None,
     {{S::Progress, 17}, {S::Command}, {S::Ends, 0}, {S::Ends, 0}},
     {1, 2},
     false,
     "Посылка базы в ККМ N 1001 остановлена на товаре 17",
     nullptr,
     -1},
    {"a receive stopped, then idle reported again",
     kReceive,
     Fault::None,
     {{S::Item, 5}, {S::Command}, {S::Ends, 0}},
     {1, 2},
     false,
     "Прием базы с ККМ N 1001 остановлен, каталог не изменен",
     nullptr,
     -1,
     1},
    {"a send the register stops answering",
     kSend,
     Fault::None,
     {{S::Progress, 20}, {S::Ends, 20}},
     {1, 2},
     false,
     "Посылка базы в ККМ N 1001 не завершена: остановлена на товаре 20",
     "Посылка базы в ККМ N 1001 не завершена: остановлена на товаре 20",
     1},
    {"a send the link reports failed",
     kSend,
     Fault::None,
     {{S::Progress, 21}, {S::Failed, 21}, {S::Ends, 21}},
     {1, 2},
     false,
     "Посылка базы в ККМ N 1001 не завершена: остановлена на товаре 21",
     "Посылка базы в ККМ N 1001 не завершена: остановлена на товаре 21",
     2},
};

// Makes one test of each row. The tests are numbered by position, so a row put in the middle
// shifts the names of those after it.
INSTANTIATE_TEST_SUITE_P(Endings, TransferEndingTest, ::testing::ValuesIn(kEndings));

}  // namespace
