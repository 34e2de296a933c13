// The goods entry dialog, driven through its real widgets; message boxes are captured.
#include "shell/enter_dial.h"

#include <gtest/gtest.h>
#include <kkmplatform.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "resources/resources.h"
#include "shell/goods_list.h"
#include "shell/main_window.h"
#include "shell/my_list.h"
#include "store/ansi_text.h"

using namespace apptest;

namespace {

constexpr int kName = res::NameEditId, kPrice = res::PriceEditId, kQuantity = res::QuantityEditId,
              kCode = res::CodeEditId, kBarcode = res::BarcodeEditId, kSection = res::SectionEditId,
              kGroup = res::GroupEditId;

using Fields = std::map<int, const char *>;

// A valid new item; cases override single fields.
const Fields kValid = {{kName, "Хлеб"}, {kCode, "7"},  {kPrice, "1200"}, {kQuantity, "3"},
                       {kSection, "1"}, {kGroup, "2"}, {kBarcode, ""}};

// Takes `base` by value, so kValid itself stays untouched; a change replaces the field's text or
// adds the field if `base` lacks it. The map holds bare pointers, so the texts must outlive its
// use.
Fields With(Fields base, const Fields &changes) {
    for (const auto &[id, text] : changes) base[id] = text;
    return base;
}

std::vector<uint8_t> Bytes(const GoodsRecord &r) {
    uint8_t b[GoodsRecordSize];
    EncodeGoodsRecord(r, b);
    return std::vector<uint8_t>(b, b + GoodsRecordSize);
}

// Holds one main window over a goods file and at most one dialog opened through Open. A test calls
// Start first, since List, RowOf and Open all use the window it builds. Positions are byte offsets
// in the file: with 55-byte records, 0 is the first record, 55 the second and 110 the third.
class EnterDialTest : public ::testing::Test {
  protected:
    void SetUp() override { RemoveGoods(); }
    void TearDown() override {
        dialog.reset();
        win.reset();
        RemoveGoods();
    }

    // The main window over a goods file of these records.
    void Start(const std::vector<GoodsRecord> &records, size_t tail = 0) {
        // The file must be written before the window is built and set up, for that is when the
        // list is filled. `tail` adds that many bytes of an incomplete record.
        WriteGoods(records, tail);
        win = std::make_unique<TMainWin>();
        win->SetupWindow();
    }
    TMyList &List() { return *win->GoodsList; }
    int RowOf(int32_t position) {
        // Rows 0 and 1 carry no record, row 1 being the one that opens a new item, so a file of
        // three records gives five rows. An offset that no row carries gives -1.
        for (int i = 2; i < List().GetCount(); ++i)
            if (List().GetItemData(i) == position) return i;
        return -1;
    }
    // A dialog shown without a loop of its own, for the field cases.
    TEnterDial &Open(bool newGoods, int32_t position = -1) {
        // The selection comes first, because a dialog that changes a record finds it through the
        // selected row.
        List().SetSelIndex(newGoods ? 1 : RowOf(position));
        // Destroys the dialog of an earlier call, so a reference that call returned is dead from
        // here on.
        dialog = std::make_unique<TEnterDial>(win.get(), newGoods);
        dialog->show();
        return *dialog;
    }
    static void Fill(TEnterDial &d, const Fields &fields) {
        // Sets whole texts without key events; fields absent from the map keep what they hold,
        // which lets a test correct one field after a refusal.
        for (const auto &[id, text] : fields) d.Edit(id)->setText(QString::fromUtf8(text));
    }
    static void Ok(TEnterDial &d) { QTest::mouseClick(d.Button(res::IdOk), Qt::LeftButton); }
    // The dialog refused its input on one field, said so, and wrote nothing.
    void ExpectRefusedOn(TEnterDial &d, int field, const std::string &fileBefore) {
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(d.result(), 0);
        // The whole log is compared: one beep, then one box. A test that goes on after a refusal
        // has to clear `boxes` before it checks messages again.
        EXPECT_EQ(boxes.order, (std::vector<std::string>{"beep 16", "box Неверный ввод"}));
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].flags, KKM_MB_OK | KKM_MB_ICONSTOP);
        EXPECT_EQ(boxes.boxes[0].caption, "");
        EXPECT_EQ(d.focusWidget(), d.Edit(field));
        // The refused text is selected whole, so the next key replaces it. For an empty field both
        // sides are empty and only the focus check tells anything.
        EXPECT_EQ(d.Edit(field)->selectedText(), d.Edit(field)->text());
        EXPECT_EQ(ReadGoodsBytes(), fileBefore) << "nothing written";
    }

    std::unique_ptr<TMainWin> win;
    std::unique_ptr<TEnterDial> dialog;
    CapturedBoxes boxes;
};

// The whole path of a new item: Return on row 1 opens the dialog, the typed fields are accepted
// and the record is added at the end. Two records fill bytes 0 to 109, so the third lies at 110
// and the file grows to 165 bytes.
TEST_F(EnterDialTest, NewItemIsAppendedAndItsRowSelected) {
    Start({Record(12, "Соль", 15, 7, true), Record(500, "Сахар", 80, 1000, false)});
    List().SetSelIndex(1);
    List().setFocus();
    WithModal<TEnterDial>(
        [&] { return QTest::keyClick(&List(), Qt::Key_Return), 0; },
        [&](TEnterDial &d) {
            EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Новый товар"));
            for (int id : {kName, kPrice, kQuantity, kCode, kBarcode, kSection, kGroup})
                EXPECT_EQ(d.Edit(id)->text(), QString()) << id;
            EXPECT_EQ(d.focusWidget(), d.Edit(kName));
            Type(d.Edit(kName), QString::fromUtf8("Хлеб"));
            Type(d.Edit(kCode), QStringLiteral("7"));
            Type(d.Edit(kPrice), QStringLiteral("1200"));
            Type(d.Edit(kQuantity), QStringLiteral("3"));
            Type(d.Edit(kSection), QStringLiteral("1"));
            Type(d.Edit(kGroup), QStringLiteral("2"));
            Ok(d);
        });
    EXPECT_TRUE(boxes.boxes.empty());
    const std::string file = ReadGoodsBytes();
    ASSERT_EQ(file.size(), 165u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 110, file.end()),
              Bytes(Record(7, "Хлеб", 1200, 3, true, 1, 2)));
    EXPECT_EQ(win->lastWrittenOffset, 110);
    ASSERT_EQ(List().GetCount(), 5);
    const int row = List().GetSelIndex();
    EXPECT_EQ(List().GetItemData(row), 110);
    EXPECT_TRUE(List().GetString(row).startsWith(QString::fromUtf8("   7  Хлеб "))) << row;
}

// The list sorts by code while the file keeps its order. The record at offset 0 goes from code 1
// to 900, so the rows become codes 2, 3 and 900 at indexes 2, 3 and 4, and the selection follows
// offset 0 to row 4.
TEST_F(EnterDialTest, ChangedRecordIsWrittenInPlaceAndReselectedWhereverItSorts) {
    Start({Record(1, "a", 1, 1, true), Record(2, "b", 2, 2, true), Record(3, "c", 3, 3, true)});
    List().SetSelIndex(RowOf(0));
    const int result = WithModal<TEnterDial>([&] { return win->OpenSelectedRow(), 0; },
                                             [&](TEnterDial &d) {
                                                 d.Edit(kCode)->setText(QStringLiteral("900"));
                                                 Ok(d);
                                             });
    EXPECT_EQ(result, 0);
    const std::vector<GoodsRecord> records = ReadGoods();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].code, 900);
    EXPECT_EQ(List().GetSelIndex(), 4);
    EXPECT_EQ(List().GetItemData(4), 0);
}

TEST_F(EnterDialTest, CancelWritesNothingAndKeepsTheList) {
    Start({Record(1, "a", 1, 1, true), Record(2, "b", 2, 2, true)});
    const std::string before = ReadGoodsBytes();
    List().SetSelIndex(RowOf(55));
    const int selected = List().GetSelIndex();
    QSignalSpy rebuilt(List().model(), &QAbstractItemModel::modelReset);
    // 0 is a real position, that of the first record, so the window has to overwrite it for the
    // last check to hold.
    win->lastWrittenOffset = 0;  // an earlier dialog's record
    WithModal<TEnterDial>([&] { return win->OpenSelectedRow(), 0; },
                          [&](TEnterDial &d) {
                              Fill(d, {{kCode, "77"}, {kName, "changed"}});
                              d.Button(res::IdCancel)->click();
                          });
    EXPECT_EQ(ReadGoodsBytes(), before);
    EXPECT_EQ(rebuilt.count(), 0) << "the list was rebuilt";
    EXPECT_EQ(List().GetSelIndex(), selected);
    EXPECT_EQ(win->lastWrittenOffset, NoGoodsPosition) << "a dialog that wrote nothing";
}

// Both keys go to a line edit rather than a button, and must still act as OK and Cancel. The
// second item has code 8 because the first has stored code 7, so a duplicate code cannot be the
// reason that no record is added.
TEST_F(EnterDialTest, EnterPressesOkAndEscapePressesCancel) {
    Start({});
    TEnterDial &d = Open(true);
    Fill(d, kValid);
    QTest::keyClick(d.Edit(kQuantity), Qt::Key_Return);
    EXPECT_EQ(d.result(), res::IdOk);
    EXPECT_EQ(ReadGoods().size(), 1u);

    TEnterDial &again = Open(true);
    Fill(again, With(kValid, {{kCode, "8"}}));
    QTest::keyClick(again.Edit(kName), Qt::Key_Escape);
    EXPECT_EQ(again.result(), res::IdCancel);
    EXPECT_EQ(ReadGoods().size(), 1u);
}

// A weight is stored in thousandths and shown with three decimals, so 1500 appears as "1.500";
// piece goods show the bare count, "3". The point in the text is what keeps a weight a weight when
// it is read back.
TEST_F(EnterDialTest, CaptionsAndFieldsPerMode) {
    Start({Record(42, "Сыр российский", 350, 1500, false, 16, 99, "4600000000001"),
           Record(43, "Спички", 5, 3, true, 0, 7, "")});
    TEnterDial &weight = Open(false, 0);
    EXPECT_EQ(weight.windowTitle(), QString::fromUtf8("Изменение параметров товара"));
    const std::map<int, QString> shown = {{kName, QString::fromUtf8("Сыр российский")},
                                          {kCode, "42"},
                                          {kPrice, "350"},
                                          {kQuantity, "1.500"},
                                          {kSection, "16"},
                                          {kGroup, "99"},
                                          {kBarcode, "4600000000001"}};
    for (const auto &[id, text] : shown) EXPECT_EQ(weight.Edit(id)->text(), text) << id;
    EXPECT_EQ(weight.focusWidget(), weight.Edit(kName));

    TEnterDial &piece = Open(false, 55);
    EXPECT_EQ(piece.Edit(kQuantity)->text(), QStringLiteral("3"));
    EXPECT_EQ(piece.Edit(kBarcode)->text(), QString());

    TEnterDial &fresh = Open(true);
    EXPECT_EQ(fresh.windowTitle(), QString::fromUtf8("Новый товар"));
    for (const auto &[id, text] : shown) EXPECT_EQ(fresh.Edit(id)->text(), QString()) << id;
}

TEST_F(EnterDialTest, TabOrderFollowsTheTemplate) {
    Start({});
    TEnterDial &d = Open(true);
    // QApplication::focusWidget() is null while no window of the program is active, so the test
    // waits for activation before it sends a Tab.
    d.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    std::vector<QWidget *> order;
    // Nine controls take part; the tenth step shows that the focus comes back to the name and the
    // ring is closed.
    for (int i = 0; i < 10; ++i) {
        order.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    const std::vector<QWidget *> expected = {
        d.Edit(kName),           d.Edit(kPrice), d.Edit(kQuantity), d.Button(res::IdOk),
        d.Button(res::IdCancel), d.Edit(kCode),  d.Edit(kBarcode),  d.Edit(kSection),
        d.Edit(kGroup),          d.Edit(kName)};
    EXPECT_EQ(order, expected);
}

struct LimitCase {
    int id;
    int limit;
};

TEST_F(EnterDialTest, TypingStopsAtEachFieldsLimit) {
    Start({});
    TEnterDial &d = Open(true);
    const LimitCase limits[] = {{kName, 24},    {kPrice, 8},   {kQuantity, 8}, {kCode, 4},
                                {kBarcode, 13}, {kSection, 2}, {kGroup, 2}};
    for (const LimitCase &c : limits) {
        // 30 letters exceed the largest limit, 24. A letter goes into the number fields too:
        // contents are judged when OK is pressed, not while typing.
        Type(d.Edit(c.id), QString::fromUtf8("Ж").repeated(30));
        EXPECT_EQ(d.Edit(c.id)->text().size(), c.limit) << c.id;
    }
}

struct TypedCodeCase {
    const char *typed;
    const char *field;  // what the field holds after the typing
    int code;           // the stored code, or -1 when the code field is refused
};

// The code field takes four characters: every code the list shows aligned and in order (0 to
// 9999, item 1000 among them); a longer text stops at the field's end.
TEST_F(EnterDialTest, CodesOfFourDigitsCanBeTyped) {
    const TypedCodeCase cases[] = {
        {"1000", "1000", 1000}, {"9999", "9999", 9999}, {"12345", "1234", 1234},
        {"0", "0", 0},          {"-1", "-1", -1},
    };
    for (const TypedCodeCase &c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case gets a fresh window over an empty file, so a stored code cannot collide with a
        // later case and a refusal can be checked against empty contents.
        Start({});
        TEnterDial &d = Open(true);
        // The code is emptied first, so the field's limit applies to the typed characters alone:
        // "12345" stops at "1234", which is then stored as 1234.
        Fill(d, With(kValid, {{kCode, ""}}));
        Type(d.Edit(kCode), QString::fromUtf8(c.typed));
        EXPECT_EQ(d.Edit(kCode)->text(), QString::fromUtf8(c.field));
        Ok(d);
        if (c.code < 0) {
            ExpectRefusedOn(d, kCode, "");
        } else {
            EXPECT_FALSE(d.isVisible());
            const std::vector<GoodsRecord> records = ReadGoods();
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0].code, c.code);
        }
        boxes.order.clear();
        boxes.boxes.clear();
        dialog.reset();
        win.reset();
        RemoveGoods();
    }
}

// A code beyond four digits that came from a register or an import is shown whole and kept when
// the rest of its record is changed; another such code is not taken.
TEST_F(EnterDialTest, AReceivedFiveDigitCodeIsShownAndKept) {
    Start({Record(32767, "a", 1, 1, true)});
    const std::string before = ReadGoodsBytes();
    TEnterDial &d = Open(false, 0);
    EXPECT_EQ(d.Edit(kCode)->text(), QStringLiteral("32767"));
    // 32766 fits 16 bits as well as 32767 does, but it is not this record's own code, so the limit
    // of 9999 applies to it.
    Fill(d, {{kCode, "32766"}});
    Ok(d);
    ExpectRefusedOn(d, kCode, before);
    Fill(d, {{kCode, "32767"}, {kPrice, "99"}});
    Ok(d);
    ASSERT_EQ(d.result(), res::IdOk);
    EXPECT_EQ(ReadGoods().at(0).code, 32767);
    EXPECT_EQ(ReadGoods().at(0).price, 99u);
}

// `quantity` is a count when `pieceGoods` is 1 and thousandths when it is 0. In refused cases both
// are 0 and are not looked at.
struct QuantityCase {
    const char *text;
    bool accepted;
    uint32_t quantity;
    uint16_t pieceGoods;
};

std::ostream &operator<<(std::ostream &os, const QuantityCase &c) {
    return os << '"' << c.text << '"';
}

class QuantityTest : public EnterDialTest, public ::testing::WithParamInterface<QuantityCase> {};

TEST_P(QuantityTest, PieceGoodsWeightsOrRefusal) {
    const QuantityCase &c = GetParam();
    Start({Record(1, "a", 1, 1, true)});
    const std::string before = ReadGoodsBytes();
    TEnterDial &d = Open(true);
    Fill(d, With(kValid, {{kQuantity, c.text}}));
    Ok(d);
    if (!c.accepted) {
        ExpectRefusedOn(d, kQuantity, before);
        return;
    }
    EXPECT_EQ(d.result(), res::IdOk);
    EXPECT_TRUE(boxes.boxes.empty());
    const std::vector<GoodsRecord> records = ReadGoods();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].quantity, c.quantity);
    EXPECT_EQ(records[1].pieceGoods, c.pieceGoods);
}

// A decimal separator or a fractional value makes a weight, otherwise the number is a count: "2"
// is 2 pieces, "2." is 2000 thousandths, "15e-1" has no point but is 1.5 and gives 1500, "1e2" is
// 100 pieces. A comma counts as a point, though not both in one text. Leading blanks pass and
// trailing ones do not; "0.0005" is finer than a thousandth, and 1e10 exceeds the 32-bit field.
INSTANTIATE_TEST_SUITE_P(
    Texts, QuantityTest,
    ::testing::Values(QuantityCase{"2.", true, 2000, 0}, QuantityCase{"2", true, 2, 1},
                      QuantityCase{"2.000", true, 2000, 0}, QuantityCase{"1.5", true, 1500, 0},
                      QuantityCase{"1.001", true, 1001, 0}, QuantityCase{"0.001", true, 1, 0},
                      QuantityCase{"15e-1", true, 1500, 0}, QuantityCase{"0", true, 0, 1},
                      QuantityCase{"1e2", true, 100, 1}, QuantityCase{" 4", true, 4, 1},
                      QuantityCase{"0.0005", false, 0, 0}, QuantityCase{"-1", false, 0, 0},
                      QuantityCase{"-0.5", false, 0, 0}, QuantityCase{"", false, 0, 0},
                      QuantityCase{"4 ", false, 0, 0}, QuantityCase{"nan", false, 0, 0},
                      QuantityCase{"1e10", false, 0, 0}, QuantityCase{"0x8", false, 0, 0},
                      QuantityCase{"1,5", true, 1500, 0}, QuantityCase{"4,", true, 4000, 0},
                      QuantityCase{"1,5.0", false, 0, 0}));

struct RefusalCase {
    const char *what;
    Fields changes;
    int field;
};

std::ostream &operator<<(std::ostream &os, const RefusalCase &c) {
    return os << c.what;
}

class RefusalTest : public EnterDialTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, FirstBadFieldGetsTheMessageAndTheFocus) {
    Start({Record(1, "a", 1, 1, true)});
    const std::string before = ReadGoodsBytes();
    TEnterDial &d = Open(true);
    Fill(d, With(kValid, GetParam().changes));
    Ok(d);
    ExpectRefusedOn(d, GetParam().field, before);
}

// The cases with two bad fields fix the order of checks: code, name, price, and quantity before
// section. Code limits are probed from several sides: 1e4 is the first value past 9999; 4e4 would
// become 40000 - 65536 = -25536 in a signed 16-bit field, and 7e4 would wrap to 4464, which looks
// like a valid code. Price 3e9 would fit an unsigned 32-bit field but is refused, while
// NumbersInEveryAcceptedForm stores 2e9, so the limit for entry lies between the two.
INSTANTIATE_TEST_SUITE_P(
    Fields, RefusalTest,
    ::testing::Values(
        RefusalCase{"code empty", {{kCode, ""}}, kCode},
        RefusalCase{"code fraction", {{kCode, "1.5"}}, kCode},
        RefusalCase{"code negative", {{kCode, "-1"}}, kCode},
        RefusalCase{"code 1e4 beyond four digits", {{kCode, "1e4"}}, kCode},
        RefusalCase{"code 7e4 beyond 16 bits", {{kCode, "7e4"}}, kCode},
        RefusalCase{"code 4e4 would turn negative", {{kCode, "4e4"}}, kCode},
        RefusalCase{"code 9e9 beyond 32 bits", {{kCode, "9e9"}}, kCode},
        RefusalCase{"code nan", {{kCode, "nan"}}, kCode},
        RefusalCase{"code inf", {{kCode, "inf"}}, kCode},
        RefusalCase{"code hexadecimal", {{kCode, "0x8"}}, kCode},
        RefusalCase{"code trailing blank", {{kCode, " 5 "}}, kCode},
        RefusalCase{"code checked before price", {{kCode, "x"}, {kPrice, "x"}}, kCode},
        RefusalCase{"price negative", {{kPrice, "-1"}}, kPrice},
        RefusalCase{"price beyond 32 bits", {{kPrice, "3e9"}}, kPrice},
        RefusalCase{"price fraction", {{kPrice, "12.5"}}, kPrice},
        RefusalCase{"price letters", {{kPrice, "12a"}}, kPrice},
        RefusalCase{"price with a decimal comma", {{kPrice, "89,50"}}, kPrice},
        RefusalCase{"barcode of letters", {{kBarcode, "ABC"}}, kBarcode},
        RefusalCase{"barcode in a number's form", {{kBarcode, "4,6E+12"}}, kBarcode},
        RefusalCase{"quantity before section", {{kQuantity, "-1"}, {kSection, "17"}}, kQuantity},
        RefusalCase{"section 17", {{kSection, "17"}}, kSection},
        RefusalCase{"section negative", {{kSection, "-1"}}, kSection},
        RefusalCase{"section empty", {{kSection, ""}}, kSection},
        RefusalCase{"group negative", {{kGroup, "-1"}}, kGroup},
        RefusalCase{"group exponent without digits", {{kGroup, "1e"}}, kGroup},
        RefusalCase{"group empty", {{kGroup, ""}}, kGroup},
        RefusalCase{"code of another record", {{kCode, "1"}}, kCode},
        // The file keeps Windows-1251: a letter it lacks is refused, not stored as "?".
        RefusalCase{"name with a Latin letter 1251 lacks", {{kName, "Café"}}, kName},
        RefusalCase{"name with a Greek letter", {{kName, "Хлеб α"}}, kName},
        RefusalCase{"name with a character beyond 16 bits", {{kName, "Хлеб 🍞"}}, kName},
        RefusalCase{"code checked before name", {{kCode, "x"}, {kName, "Café"}}, kCode},
        RefusalCase{"name checked before price", {{kName, "Café"}, {kPrice, "x"}}, kName}));

struct AcceptedCase {
    const char *what;
    Fields changes;
};

TEST_F(EnterDialTest, NumbersInEveryAcceptedForm) {
    Start({});
    const AcceptedCase cases[] = {
        {"leading blanks and plus", {{kCode, " +9"}, {kPrice, "  +12"}}},
        {"exponent", {{kCode, "1e2"}, {kPrice, "2e9"}}},
        {"point without fraction", {{kCode, "3."}, {kSection, "0."}, {kGroup, "9."}}},
        {"largest values",
         {{kCode, "999"}, {kPrice, "99999999"}, {kSection, "16"}, {kGroup, "99"}}},
    };
    // Expected codes, in step with `cases`. All records go into one file, so the codes have to
    // differ; a repeated one would be refused as a duplicate.
    const int16_t codes[] = {9, 100, 3, 999};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        TEnterDial &d = Open(true);
        Fill(d, With(kValid, cases[i].changes));
        Ok(d);
        EXPECT_EQ(d.result(), res::IdOk);
        const std::vector<GoodsRecord> records = ReadGoods();
        ASSERT_EQ(records.size(), i + 1);
        EXPECT_EQ(records.back().code, codes[i]);
    }
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(ReadGoods()[1].price, 2000000000u);
    EXPECT_EQ(ReadGoods()[3].price, 99999999u);
}

// Offsets 0 and 55 hold codes 5 and 12. Giving the first record code 12 clashes with the second;
// saving the second with its own 12 does not, since the search for duplicates must leave out the
// record being changed.
TEST_F(EnterDialTest, DuplicateCodeRefusedWhenChangingButOwnCodeKept) {
    Start({Record(5, "a", 1, 1, true), Record(12, "b", 2, 2, true)});
    const std::string before = ReadGoodsBytes();
    TEnterDial &clash = Open(false, 0);
    clash.Edit(kCode)->setText(QStringLiteral("12"));
    Ok(clash);
    ExpectRefusedOn(clash, kCode, before);

    boxes.boxes.clear();
    boxes.order.clear();
    TEnterDial &keep = Open(false, 55);
    keep.Edit(kPrice)->setText(QStringLiteral("99"));
    Ok(keep);
    EXPECT_EQ(keep.result(), res::IdOk);
    EXPECT_TRUE(boxes.boxes.empty());
    const std::vector<GoodsRecord> records = ReadGoods();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].code, 12);
    EXPECT_EQ(records[1].price, 99u);
    EXPECT_EQ(keep.WrittenPosition(), 55);
}

struct NameCase {
    const char *typed;
    const char *stored;
};

// Trailing blanks are cut, leading and inner ones stay. A name of blanks alone keeps one, so three
// blanks are stored as one, whereas an empty text stays empty.
TEST_F(EnterDialTest, NamesLoseTrailingBlanksOnly) {
    Start({});
    const NameCase cases[] = {{"Молоко   ", "Молоко"},
                              {"   ", " "},
                              {"", ""},
                              {" а б  ", " а б"},
                              // Every one of these has its Windows-1251 byte, "?" included.
                              {"Ёжик №5 € «ї» ?", "Ёжик №5 € «ї» ?"},
                              {"Шоколад молочный с изюмо", "Шоколад молочный с изюмо"}};
    int16_t code = 0;
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.typed);
        TEnterDial &d = Open(true);
        // The string behind c_str() is a temporary that lasts to the end of this full statement,
        // past the call of Fill; a Fields kept in a variable would be left with a dangling
        // pointer.
        Fill(d, With(kValid, {{kName, c.typed}, {kCode, std::to_string(code).c_str()}}));
        Ok(d);
        ASSERT_EQ(d.result(), res::IdOk);
        const GoodsRecord r = ReadGoods().back();
        EXPECT_EQ(AnsiToQString(GoodsName(r)), QString::fromUtf8(c.stored));
        EXPECT_EQ(r.name[24], '\0');
        ++code;
    }
    EXPECT_EQ(GoodsName(ReadGoods().back()).size(), 24u) << "a 24-character name keeps all 24";
}

// Opening a record and pressing OK leaves its bytes as they were.
TEST_F(EnterDialTest, UnchangedRecordsSurviveOkByteForByte) {
    // These cover what a trip through text could lose: a weight without a fraction (2000 has to
    // come back as a weight, not as 2 pieces), a zero weight beside a zero count, and a name of
    // one blank.
    const std::vector<GoodsRecord> records = {
        Record(1, "Гвозди", 30, 2000, false, 3, 4, "123"), Record(2, "Крупа", 60, 1001, false),
        Record(3, "Мыло", 25, 7, true, 16, 99, "4600000000001"), Record(4, " ", 0, 0, false),
        Record(5, "Штучный ноль", 0, 0, true)};
    Start(records);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        // Offsets 0, 55, 110, 165 and 220. No reload is needed between them, because each OK
        // writes in place and leaves the codes, and so the rows, as they were.
        TEnterDial &d = Open(false, static_cast<int32_t>(i * GoodsRecordSize));
        Ok(d);
        EXPECT_EQ(d.result(), res::IdOk);
        EXPECT_EQ(Bytes(ReadGoods().at(i)), Bytes(records[i]));
    }
    EXPECT_TRUE(boxes.boxes.empty());
}

// 1.001 has no exact binary form, and 1.001 * 1000 in double comes out just below 1001, so cutting
// instead of rounding would store 1000. Going through the dialog twice shows that the value does
// not drift.
TEST_F(EnterDialTest, ThreeDecimalWeightReopensAndIsAcceptedUnchanged) {
    Start({});
    TEnterDial &d = Open(true);
    Fill(d, With(kValid, {{kQuantity, "1.001"}}));
    Ok(d);
    ASSERT_EQ(d.result(), res::IdOk);
    ASSERT_EQ(ReadGoods().at(0).quantity, 1001u);
    // The dialog was shown by Open rather than by the window, so the test itself reloads the list;
    // without a row for the new record RowOf(0) would give -1.
    LoadGoods(List(), NoGoodsPosition);
    TEnterDial &again = Open(false, 0);
    EXPECT_EQ(again.Edit(kQuantity)->text(), QStringLiteral("1.001"));
    Ok(again);
    EXPECT_EQ(again.result(), res::IdOk);
    EXPECT_EQ(ReadGoods().at(0).quantity, 1001u);
    EXPECT_EQ(ReadGoods().at(0).pieceGoods, 0);
}

TEST_F(EnterDialTest, StoredValuesWiderThanTheFieldsAreShownWholeAndChecked) {
    // A register may send any 16-bit code and any byte as section or group.
    Start({Record(-32768, "x", 4000000000u, 1, true, 255, 120)});
    TEnterDial &d = Open(false, 0);
    EXPECT_EQ(d.Edit(kCode)->text(), QStringLiteral("-32768"));
    EXPECT_EQ(d.Edit(kPrice)->text(), QStringLiteral("4000000000"));
    EXPECT_EQ(d.Edit(kSection)->text(), QStringLiteral("255"));
    EXPECT_EQ(d.Edit(kGroup)->text(), QStringLiteral("120"));
    const std::string before = ReadGoodsBytes();
    // Corrects the values that are out of range except the group, so that the group is what gets
    // refused; the checks would otherwise stop at an earlier field.
    Fill(d, {{kCode, "5"}, {kPrice, "10"}, {kSection, "1"}});
    Ok(d);
    ExpectRefusedOn(d, kGroup, before);  // 120 is out of range, not cut to 12
}

TEST_F(EnterDialTest, NewRecordAfterAnIncompleteTailStartsOnARecordBoundary) {
    // Two records and 10 stray bytes make 120. The new record starts at 110, the end of the last
    // whole record, and overwrites the tail, so the file ends at 165 and not at 175.
    Start({Record(1, "a", 1, 1, true), Record(2, "b", 2, 2, true)}, 10);
    TEnterDial &d = Open(true);
    Fill(d, kValid);
    Ok(d);
    ASSERT_EQ(d.result(), res::IdOk);
    EXPECT_EQ(ReadGoodsBytes().size(), 165u);
    EXPECT_EQ(d.WrittenPosition(), 110);
    EXPECT_EQ(ReadGoods().at(2).code, 7);
    LoadGoods(List(), NoGoodsPosition);
    EXPECT_EQ(List().GetCount(), 5);
}

TEST_F(EnterDialTest, NewRecordInAnEmptyFileGoesToPositionZero) {
    Start({});
    TEnterDial &d = Open(true);
    Fill(d, kValid);
    Ok(d);
    ASSERT_EQ(d.result(), res::IdOk);
    EXPECT_EQ(d.WrittenPosition(), 0);
    EXPECT_EQ(ReadGoodsBytes().size(), 55u);
}

TEST_F(EnterDialTest, ChangeWithoutAGoodsRowSelectedWritesNothing) {
    Start({Record(1, "a", 1, 1, true)});
    const std::string before = ReadGoodsBytes();
    // Row 0 carries no record, so a dialog opened for a change has nothing to write to. OK then
    // does nothing: no write, no message, and the dialog stays open.
    List().SetSelIndex(0);
    // A local dialog, because Open would select a row itself; it is destroyed at the end of the
    // test body, before TearDown destroys the window.
    TEnterDial d(win.get(), false);
    d.show();
    Fill(d, With(kValid, {{kCode, "1"}}));
    Ok(d);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(ReadGoodsBytes(), before);
    EXPECT_TRUE(boxes.boxes.empty());
}

// A write that fails is told with its own message; the dialog stays open with what was typed,
// and OK works once the cause is gone.
struct WriteFailureCase {
    const char *what;
    // Makes the write fail; returns what undoes it (null: the cause cannot be made here).
    std::function<std::function<void()>()> fail;
    bool fileKept;  // the goods file is still there, as it was
};

std::ostream &operator<<(std::ostream &os, const WriteFailureCase &c) {
    return os << c.what;
}

class EntryWriteFailureTest : public EnterDialTest,
                              public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(EntryWriteFailureTest, IsToldAndTheDialogStaysOpen) {
    // 74 records end 26 bytes before 4096: a new record fits there only part-way.
    std::vector<GoodsRecord> records;
    // Codes 100 to 173 leave code 7 of kValid free. 74 * 55 = 4070, and the new record would need
    // room up to 4125.
    for (int16_t code = 100; code < 174; ++code) records.push_back(Record(code, "a", 1, 1, true));
    Start(records);
    const std::string before = ReadGoodsBytes();
    TEnterDial &d = Open(true);
    Fill(d, kValid);
    // The failure is set up only after the dialog is open and filled, so it hits the write alone.
    // A null result means it could not be produced and the test is skipped.
    std::function<void()> undo = GetParam().fail();
    if (!undo) GTEST_SKIP() << "the failure cannot be made here";
    Ok(d);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(boxes.order,
              (std::vector<std::string>{"beep 16", "box Не удалось записать файл товаров"}));
    EXPECT_EQ(boxes.boxes.at(0).flags, uint32_t{KKM_MB_OK | KKM_MB_ICONSTOP});
    EXPECT_EQ(d.WrittenPosition(), NoGoodsPosition);
    EXPECT_EQ(d.Edit(kName)->text(), QString::fromUtf8("Хлеб")) << "what was typed stays";
    // Reading is left out where the file is not kept: opening a FIFO for reading blocks until
    // something opens it for writing.
    if (GetParam().fileKept) {
        EXPECT_EQ(ReadGoodsBytes(), before);
    }

    undo();
    // The undo has to come first, or the records would be written into the FIFO; then the
    // catalogue comes back for the cases that removed it.
    if (!GetParam().fileKept) WriteGoods(records);
    Ok(d);
    EXPECT_EQ(d.result(), res::IdOk);
    EXPECT_EQ(d.WrittenPosition(), static_cast<int32_t>(before.size()));
    EXPECT_EQ(ReadGoodsBytes().size(), before.size() + GoodsRecordSize);
    EXPECT_EQ(boxes.boxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, EntryWriteFailureTest,
    ::testing::Values(WriteFailureCase{"the file is gone",
                                       [] {
                                           RemoveGoods();
                                           // Nothing to undo, but the function must not be null,
                                           // since null means skip.
                                           return std::function<void()>([] {});
                                       },
                                       false},
                      WriteFailureCase{"a FIFO stands in its place",
                                       [] {
                                           RemoveGoods();
                                           if (mkfifo(GoodsFileName().c_str(), 0644) != 0)
                                               return std::function<void()>();
                                           return std::function<void()>([] { RemoveGoods(); });
                                       },
                                       false},
                      WriteFailureCase{"the disk fills up part-way through the record",
                                       [] {
                                           // The limit lasts as long as this object. std::function
                                           // needs a copyable target, so the lambda shares it
                                           // through a pointer, and calling undo lets go of it.
                                           auto limit = std::make_shared<FileSizeLimit>(4096);
                                           if (!limit->Ok()) return std::function<void()>();
                                           return std::function<void()>(
                                               [limit]() mutable { limit.reset(); });
                                       },
                                       true}));

// Runs `script` on the next message box that opens over the dialog: polls until the box's loop
// runs, for a few seconds at most.
void OnMessageBox(std::function<void(QMessageBox &)> script) {
    // Looks for a QMessageBox rather than for a modal widget of any kind, since the entry dialog
    // may itself be modal and must not be taken for the box. Call it before the click that opens
    // the box: that click does not return until the box is answered.
    auto *poll = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(poll, &QTimer::timeout, [poll, ticks, script] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box && ++*ticks < 500) return;
        poll->stop();
        poll->deleteLater();
        if (!box) {
            ADD_FAILURE() << "no message box opened";
            return;
        }
        script(*box);
    });
    poll->start(10);
}

// Clicks the button of the box whose text is `answer`, after checking the box's texts.
void Answer(QMessageBox &box, const char *question, const char *answer) {
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8("Таврелок"));
    EXPECT_EQ(box.text(), QString::fromUtf8(question));
    std::vector<QString> buttons;
    for (QAbstractButton *b : box.buttons()) buttons.push_back(b->text());
    EXPECT_EQ(buttons.size(), 2u);
    EXPECT_EQ(box.defaultButton()->text(), QString::fromUtf8("Отмена")) << "Enter keeps the record";
    for (QAbstractButton *b : box.buttons()) {
        if (b->text() == QString::fromUtf8(answer)) {
            b->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << answer;
    // Without this the box would stay open and the click that raised it would not return.
    box.reject();
}

const std::vector<GoodsRecord> kThree = {Record(5, "Соль", 15, 7, true),
                                         Record(12, "Сахар", 80, 1000, false),
                                         Record(700, "Чай", 120, 3, true)};

TEST_F(EnterDialTest, DeleteAsksThenTheRecordAndItsRowAreGone) {
    Start(kThree);
    const std::string before = ReadGoodsBytes();
    QString rowText;
    OpenRowDialog<TEnterDial>(*win, RowOf(55), [&](TEnterDial &d) {
        rowText = List().GetString(List().GetSelIndex());
        ASSERT_NE(d.Button(res::DeleteButtonId), nullptr);
        EXPECT_TRUE(d.Button(res::DeleteButtonId)->isVisible());
        EXPECT_EQ(d.Button(res::DeleteButtonId)->text(), QString::fromUtf8("Удалить"));
        OnMessageBox([](QMessageBox &box) { Answer(box, "Удалить товар 12 Сахар?", "Удалить"); });
        QTest::mouseClick(d.Button(res::DeleteButtonId), Qt::LeftButton);
    });
    EXPECT_TRUE(boxes.boxes.empty());
    const std::vector<GoodsRecord> records = ReadGoods();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, 5);
    EXPECT_EQ(records[1].code, 700);
    // The catalogue before the delete is kept.
    EXPECT_EQ(ReadPreviousGoodsBytes(), before);
    EXPECT_FALSE(StagedGoodsExists());
    ASSERT_EQ(List().GetCount(), 4);
    for (int i = 0; i < List().GetCount(); ++i) EXPECT_NE(List().GetString(i), rowText) << i;
    // The rows name the records where they now lie.
    EXPECT_TRUE(List().GetString(3).startsWith(QString::fromUtf8(" 700  Чай")));
    // Code 700 lay at 110; with the 55 bytes of code 12 gone it now lies at 55. A row still
    // carrying 110 would point past the last record of the 110-byte file.
    EXPECT_EQ(List().GetItemData(3), 55);
    EXPECT_EQ(win->lastWrittenOffset, NoGoodsPosition);
}

TEST_F(EnterDialTest, DeleteAnsweredNoKeepsTheRecordAndTheDialog) {
    Start(kThree);
    const std::string before = ReadGoodsBytes();
    TEnterDial &d = Open(false, 110);
    OnMessageBox([](QMessageBox &box) { Answer(box, "Удалить товар 700 Чай?", "Отмена"); });
    QTest::mouseClick(d.Button(res::DeleteButtonId), Qt::LeftButton);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(ReadGoodsBytes(), before);
    // The copy of the earlier catalogue belongs to a delete that goes through; one that is called
    // off leaves no trace.
    EXPECT_FALSE(PreviousGoodsExists());
}

TEST_F(EnterDialTest, ANewItemHasNoDelete) {
    Start(kThree);
    TEnterDial &d = Open(true);
    // The button is absent, not merely hidden or disabled: Button returns null for it.
    EXPECT_EQ(d.Button(res::DeleteButtonId), nullptr);
}

// A delete that cannot be written is told; the dialog stays open and the catalogue as it was.
TEST_F(EnterDialTest, ADeleteThatCannotBeWrittenIsToldAndChangesNothing) {
    Start(kThree);
    const std::string before = ReadGoodsBytes();
    TEnterDial &d = Open(false, 0);
    {
        // The catalogue after the delete (110 bytes) does not fit.
        FileSizeLimit limit(100);
        // Skipping returns from the test; otherwise the limit holds until the end of this block,
        // so the checks below run without it.
        if (!limit.Ok()) GTEST_SKIP() << "the file size limit cannot be lowered here";
        OnMessageBox([](QMessageBox &box) { Answer(box, "Удалить товар 5 Соль?", "Удалить"); });
        QTest::mouseClick(d.Button(res::DeleteButtonId), Qt::LeftButton);
    }
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.result(), 0);
    EXPECT_EQ(boxes.order,
              (std::vector<std::string>{"beep 16", "box Не удалось записать файл товаров"}));
    // The file is still the full 165 bytes although the limit was 100, so the smaller catalogue
    // was not written over it in place.
    EXPECT_EQ(ReadGoodsBytes(), before);
    EXPECT_FALSE(StagedGoodsExists());
}

}  // namespace
