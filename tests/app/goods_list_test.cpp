// The goods list: row texts, order, fixed rows, selection, and what opening a row does.
#include "shell/goods_list.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "resources/resources.h"
#include "shell/enter_dial.h"
#include "shell/list_rows.h"
#include "shell/main_window.h"
#include "shell/my_list.h"

using namespace apptest;

namespace {

// The full texts of the two fixed rows. They are compared with ==, so the leading blanks and the
// dots count.
const QString kConnectRow = QString::fromUtf8("           .....Подключение ККМ....");
const QString kNewGoodsRow = QString::fromUtf8("             .....Новый товар....");

struct RowCase {
    const char *what;
    GoodsRecord record;
    const char *expected;  // UTF-8
};

// Googletest prints a parameter through this operator, so a failing case shows its short
// description.
std::ostream &operator<<(std::ostream &os, const RowCase &c) {
    return os << c.what;
}

class GoodsRowTest : public ::testing::TestWithParam<RowCase> {};

// The comparison covers the whole row, trailing blanks included: an empty barcode must still fill
// its 13 places.
TEST_P(GoodsRowTest, FormatsTheRecord) {
    EXPECT_EQ(GoodsRowText(GetParam().record).toStdString(), GetParam().expected);
}

// Columns: code 4, two blanks, name 25, blank, price 9, blank, quantity 12, then
// " %2d %2d %-13s" for section, group and barcode.
INSTANTIATE_TEST_SUITE_P(
    Rows, GoodsRowTest,
    ::testing::Values(
        RowCase{"piece goods drop .000", Record(7, "Хлеб", 1200, 3, true, 1, 2, "4600000000001"),
                "   7  Хлеб                           1200        3      1  2 4600000000001"},
        RowCase{"piece goods 7", Record(12, "Соль", 15, 7, true),
                "  12  Соль                             15        7      0  0              "},
        RowCase{"weight 1500", Record(5, "Сыр", 900, 1500, false, 16, 99, "12"),
                "   5  Сыр                             900        1.500 16 99 12           "},
        RowCase{"whole weight keeps .000", Record(700, "Мука", 45, 2000, false),
                " 700  Мука                             45        2.000  0  0              "},
        RowCase{"negative code and unsigned price", Record(-5, "x", 4294967295u, 0, true),
                "  -5  x                         4294967295        0      0  0              "},
        RowCase{"large weight", Record(1, "y", 0, 4294967295u, false),
                "   1  y                                 0  4294967.295  0  0              "}));

TEST(GoodsRow, NameShowsAtMostTwentyFourCharacters) {
    GoodsRecord r = Record(1, "", 0, 0, true);
    std::memcpy(r.name, "ABCDEFGHIJKLMNOPQRSTUVWXY", 25);  // 25 bytes, no terminator
    const std::string row = GoodsRowText(r).toStdString();
    // The name column starts after 4 places of code and 2 blanks, at offset 6. Of the 25 letters A
    // to Y, 24 are kept and the last place is a blank, so Y is dropped. Byte offsets equal
    // character places here because the row is pure ASCII.
    EXPECT_EQ(row.substr(6, 25), "ABCDEFGHIJKLMNOPQRSTUVWX ");
}

TEST(GoodsRow, LinesUpWithTheHeaderColumns) {
    const QString header = QString::fromUtf8(res::LoadString(res::IdsHeader));
    // The barcode column starts at 4+2+25+1+9+1+12 = 54, plus 7 for section and group with their
    // blanks, so at 61. Its heading has 9 letters, which makes 70. A row is longer, 74, because a
    // barcode takes 13 places.
    ASSERT_EQ(header.size(), 70);
    const QString row =
        GoodsRowText(Record(999, "Хлеб", 1200, 1500, false, 16, 99, "4600000000001"));
    // Positions are counted in QString characters, where a Cyrillic letter is one place; in UTF-8
    // bytes it would be two and the columns would not compare.
    const auto at = [&](const char *heading) { return header.indexOf(QString::fromUtf8(heading)); };
    const auto endOf = [&](const char *heading) {
        return at(heading) + QString::fromUtf8(heading).size();
    };
    EXPECT_EQ(row.mid(at("Наименование"), 4), QString::fromUtf8("Хлеб"));
    // Section and group are right-aligned, so their two digits must stand under the last two
    // letters of the heading. Name and barcode are left-aligned and are checked from the heading's
    // first letter.
    EXPECT_EQ(row.mid(endOf("Сек") - 2, 2), QStringLiteral("16"));
    EXPECT_EQ(row.mid(endOf("Гр") - 2, 2), QStringLiteral("99"));
    EXPECT_EQ(row.mid(at("Штрих-код"), 13), QStringLiteral("4600000000001"));
}

// Gives each test a fresh window without a goods file. Members are destroyed in reverse order, so
// the window, declared after the log and the exchange, goes before what its routes point to. The
// captured boxes are set up before SetUp runs, so messages from building the window are recorded
// too.
class GoodsListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveGoods();
        win = std::make_unique<TMainWin>();
        exchange = std::make_unique<FakeExchange>(*win, &log);
    }
    void TearDown() override {
        // The window goes first, while the exchange and log its routes use still exist; only then
        // is the file removed.
        win.reset();
        RemoveGoods();
    }

    TMyList &List() { return *win->GoodsList; }
    std::vector<QString> Rows() {
        std::vector<QString> rows;
        for (int i = 0; i < List().GetCount(); ++i) rows.push_back(List().GetString(i));
        return rows;
    }
    void PressKey(int key) { QTest::keyClick(&List(), static_cast<Qt::Key>(key)); }

    std::vector<std::string> log;
    std::unique_ptr<FakeExchange> exchange;
    std::unique_ptr<TMainWin> win;
    CapturedBoxes boxes;
};

TEST_F(GoodsListTest, EmptyFileGivesTheTwoFixedRowsWithRowZeroSelected) {
    WriteGoods({});
    LoadGoods(List(), NoGoodsPosition);
    EXPECT_EQ(Rows(), (std::vector<QString>{kConnectRow, kNewGoodsRow}));
    // Both fixed rows carry 0, which is also the position of the first record. Item data alone
    // therefore does not tell a fixed row from that record's row.
    EXPECT_EQ(List().GetItemData(0), 0);
    EXPECT_EQ(List().GetItemData(1), 0);
    EXPECT_EQ(List().GetSelIndex(), 0);
}

TEST_F(GoodsListTest, MissingFileIsCreatedEmpty) {
    // SetUp has already built the window, so this also shows that building it does not create the
    // file; LoadGoods does.
    ASSERT_FALSE(GoodsExists());
    LoadGoods(List(), NoGoodsPosition);
    EXPECT_TRUE(GoodsExists());
    EXPECT_EQ(ReadGoodsBytes(), "");
    EXPECT_EQ(List().GetCount(), 2);
}

TEST_F(GoodsListTest, GoodsRowsSortByCodeUnderTheFixedRows) {
    // A record takes 55 bytes, so codes 12, 5 and 700 are written at positions 0, 55 and 110.
    // Sorted by code they become rows 2, 3 and 4, holding 55, 0 and 110.
    WriteGoods(
        {Record(12, "b", 1, 1, true), Record(5, "c", 1, 1, true), Record(700, "a", 1, 1, true)});
    LoadGoods(List(), NoGoodsPosition);
    ASSERT_EQ(List().GetCount(), 5);
    EXPECT_EQ(List().GetString(0), kConnectRow);
    EXPECT_EQ(List().GetString(1), kNewGoodsRow);
    EXPECT_TRUE(List().GetString(2).startsWith(QStringLiteral("   5  c")));
    EXPECT_TRUE(List().GetString(3).startsWith(QStringLiteral("  12  b")));
    EXPECT_TRUE(List().GetString(4).startsWith(QStringLiteral(" 700  a")));
    // Each row keeps its record's position.
    EXPECT_EQ(List().GetItemData(2), 55);
    EXPECT_EQ(List().GetItemData(3), 0);
    EXPECT_EQ(List().GetItemData(4), 110);
}

TEST_F(GoodsListTest, EqualCodesSortByNameIgnoringLetterCase) {
    // All codes are equal, so the name decides. Plain code point order would give Ёжевика, Банан,
    // Вишня, абрикос, яблоки: Ё comes before А in Unicode and capitals come before small letters.
    WriteGoods({Record(3, "яблоки", 1, 1, true), Record(3, "Банан", 1, 1, true),
                Record(3, "абрикос", 1, 1, true), Record(3, "Ёжевика", 1, 1, true),
                Record(3, "Вишня", 1, 1, true)});
    LoadGoods(List(), NoGoodsPosition);
    std::vector<QString> names;
    // Starts below the two fixed rows and cuts out the name column, 25 places from offset 6,
    // without its padding.
    for (int i = 2; i < List().GetCount(); ++i)
        names.push_back(List().GetString(i).mid(6, 25).trimmed());
    EXPECT_EQ(names, (std::vector<QString>{QString::fromUtf8("абрикос"), QString::fromUtf8("Банан"),
                                           QString::fromUtf8("Вишня"), QString::fromUtf8("Ёжевика"),
                                           QString::fromUtf8("яблоки")}));
}

TEST_F(GoodsListTest, IncompleteTailIsNotShown) {
    // The 40 extra bytes are fewer than the 55 of a record, so the count stays at two fixed rows
    // and two whole records.
    WriteGoods({Record(1, "a", 1, 1, true), Record(2, "b", 1, 1, true)}, 40);
    LoadGoods(List(), NoGoodsPosition);
    EXPECT_EQ(List().GetCount(), 4);
}

TEST_F(GoodsListTest, LastWrittenRecordIsSelectedEvenAtPositionZero) {
    WriteGoods(
        {Record(50, "a", 1, 1, true), Record(10, "b", 1, 1, true), Record(30, "c", 1, 1, true)});
    // Codes 50, 10 and 30 at positions 0, 55 and 110 end up in rows 4, 2 and 3. Position 0 is the
    // hard case, because the fixed rows hold 0 as well; the row must be 2 or more.
    for (int32_t position : {0, 55, 110}) {
        LoadGoods(List(), position);
        const int row = List().GetSelIndex();
        ASSERT_GE(row, 2) << "position " << position;
        EXPECT_EQ(List().GetItemData(row), position);
    }
    // 165 is 3 * 55, the end of the file and one step past the last record.
    LoadGoods(List(), 165);  // no such record: row 0
    EXPECT_EQ(List().GetSelIndex(), 0);
}

TEST_F(GoodsListTest, ReloadReplacesEveryRow) {
    WriteGoods({Record(1, "a", 1, 1, true)});
    LoadGoods(List(), NoGoodsPosition);
    WriteGoods({Record(2, "b", 1, 1, true), Record(3, "c", 1, 1, true)});
    LoadGoods(List(), NoGoodsPosition);
    // Two fixed rows and the two new records. Had the old row stayed, there would be five or more.
    EXPECT_EQ(List().GetCount(), 4);
    EXPECT_TRUE(List().GetString(2).startsWith(QStringLiteral("   2  b")));
}

TEST_F(GoodsListTest, AddGoodsRowPlacesARowAndKeepsItsPosition) {
    // Without the fixed rows, sorted places count from 0. Codes 20, 3 and 9 arrive in that order;
    // 9 goes between the other two, so the last call returns 1 and the positions read 55, 110, 0.
    List().ClearList();
    AddGoodsRow(List(), Record(20, "b", 1, 1, true), 0);
    AddGoodsRow(List(), Record(3, "a", 1, 1, true), 55);
    const int at = AddGoodsRow(List(), Record(9, "c", 1, 1, true), 110);
    EXPECT_EQ(at, 1);
    EXPECT_EQ(List().GetItemData(0), 55);
    EXPECT_EQ(List().GetItemData(1), 110);
    EXPECT_EQ(List().GetItemData(2), 0);
}

// A catalogue large enough that LoadGoods takes its one-step path, with what the sorting must
// get right: every code range ("%4d" of 5 and 6 characters, negative codes), many rows per
// code, names that differ in letter case only, and records repeated exactly.
std::vector<GoodsRecord> LargeCatalogue(size_t count) {
    static const char *const kNames[] = {"хлеб",   "Хлеб", "ХЛЕБ", "Ёлка", "елка", "apple", "Apple",
                                         "яблоко", "-",    "10",   " 9",   "Ж ж",  "ж-ж"};
    // The fixed seed gives the same records on each run of the same build, so a failure can be
    // repeated.
    std::mt19937 random(20240417);
    std::vector<GoodsRecord> records;
    records.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        // Some records repeat an earlier one exactly: equal rows must keep their file order.
        if (i > 0 && random() % 8 == 0) {
            // The copy has the same row text as its source and differs only in its position, which
            // is how the tests can see whether equal rows kept their order.
            records.push_back(records[random() % i]);
            continue;
        }
        const int kind = static_cast<int>(random() % 4);
        int code = 0;
        if (kind == 0) code = static_cast<int>(random() % 40);  // many rows per code
        if (kind == 1) code = static_cast<int>(random() % 10000);
        // The remainder is 0 to 65535, so the code covers the whole int16_t range, -32768 to
        // 32767. The other kinds give 0 to 39, 0 to 9999 and -999 to 0.
        if (kind == 2) code = static_cast<int>(random() % 65536) - 32768;
        if (kind == 3) code = -static_cast<int>(random() % 1000);
        const char *name = kNames[random() % std::size(kNames)];
        records.push_back(
            Record(static_cast<int16_t>(code), name, static_cast<uint32_t>(random() % 100000),
                   static_cast<uint32_t>(random() % 3000), random() % 2 == 0,
                   static_cast<int16_t>(random() % 5), 0, random() % 2 ? "4600000000001" : ""));
    }
    return records;
}

// A row with its record position. Comparing text alone would miss two equal rows that changed
// places.
struct RowAndData {
    QString text;
    int32_t data;
    bool operator==(const RowAndData &o) const { return text == o.text && data == o.data; }
};

std::vector<RowAndData> Contents(const TMyList &list) {
    std::vector<RowAndData> rows;
    for (int i = 0; i < list.GetCount(); ++i)
        rows.push_back({list.GetString(i), list.GetItemData(i)});
    return rows;
}

// A large file loads into the rows that adding each record at its sorted place gives, under the
// same two fixed rows, and selects by the same walk.
TEST_F(GoodsListTest, LargeFileGivesTheRowsAndSelectionOfOneByOnePlacing) {
    const std::vector<GoodsRecord> records = LargeCatalogue(20000);
    WriteGoods(records);

    TMyList expected;
    for (size_t i = 0; i < records.size(); ++i)
        AddGoodsRow(expected, records[i], static_cast<int32_t>(i * GoodsRecordSize));
    // Both fixed rows go in at index 0, so the one inserted last, the connection row, ends on top.
    expected.InsertString(kNewGoodsRow, 0);
    expected.InsertString(kConnectRow, 0);
    const std::vector<RowAndData> want = Contents(expected);
    // The placing itself: every neighbouring pair of goods rows in order.
    for (size_t i = 3; i < want.size(); ++i)
        ASSERT_LE(TMyList::CompareRows(want[i - 1].text, want[i].text), 0) << "row " << i;

    // With 20000 records this is 19999 * 55 = 1099945. Adding 55 gives the length of the file,
    // where no record begins, so that round expects row 0.
    const int32_t last = static_cast<int32_t>((records.size() - 1) * GoodsRecordSize);
    for (int32_t select : {NoGoodsPosition, 0, 55 * 7777, last, last + 55}) {
        SCOPED_TRACE(select);
        LoadGoods(List(), select);
        ASSERT_EQ(List().GetCount(), static_cast<int>(records.size()) + 2);
        const std::vector<RowAndData> got = Contents(List());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << "row " << i << ": " << got[i].text.toStdString()
                                       << " instead of " << want[i].text.toStdString();
        // The walk keeps the last match. For position 0 the two fixed rows match first, then the
        // goods row further down replaces them. A position that no row holds leaves row 0.
        int wantSelected = 0;
        for (size_t i = 0; i < want.size(); ++i)
            if (want[i].data == select) wantSelected = static_cast<int>(i);
        EXPECT_EQ(List().GetSelIndex(), wantSelected);
    }
}

// Rows added singly after a large load go where they would have gone in a small list.
TEST_F(GoodsListTest, RowsAddedAfterALargeLoadTakeTheirSortedPlace) {
    WriteGoods(LargeCatalogue(5000));
    LoadGoods(List(), NoGoodsPosition);
    // The lowest and highest codes an int16_t can hold, and two rows that differ only in the case
    // of one letter.
    const GoodsRecord extra[] = {Record(-32768, "a", 1, 1, true), Record(32767, "z", 1, 1, true),
                                 Record(12, "Хлеб", 1, 1, true), Record(12, "хлеб", 1, 1, true)};
    for (const GoodsRecord &r : extra) {
        // 5000 records end at byte 275000, so 999999 cannot be the position of a loaded row and
        // marks the added ones.
        const int at = AddGoodsRow(List(), r, 999999);
        const QString text = List().GetString(at);
        EXPECT_GE(at, 2);
        EXPECT_EQ(List().GetItemData(at), 999999);
        // After every row that does not sort behind it (the fixed rows are not sorted), before
        // every row that does.
        if (at > 2) {
            // Equality is allowed above but not below: a new row goes after rows that compare
            // equal to it. If 9 is added to 3, 9, 9, 20, it lands just before 20.
            EXPECT_LE(TMyList::CompareRows(List().GetString(at - 1), text), 0);
        }
        // A row placed at the very end has no neighbour below to compare with.
        if (at + 1 < List().GetCount()) {
            EXPECT_GT(TMyList::CompareRows(List().GetString(at + 1), text), 0);
        }
    }
}

// The one-step sort against the collator alone, on texts that begin like goods rows and on
// texts that do not: the same order, and equal texts in the order they were given.
TEST(ListRowsSort, MatchesAStableSortByTheListOrder) {
    const std::vector<std::string> pieces = {" ", "-", "0", "1", "9", "10", "a",  "A",
                                             "ё", "Ё", "е", "z", ".", "  ", "--", "ж"};
    std::mt19937 random(7);
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        std::string t;
        // Zero to seven pieces: about one text in eight is empty, and short ones repeat often.
        // Those equal texts are what shows whether the sort is stable.
        const int n = static_cast<int>(random() % 8);
        for (int k = 0; k < n; ++k) t += pieces[random() % pieces.size()];
        texts.push_back(t);
    }
    RowTexts rows;
    // The data is the text's original index, so after sorting Data(i) tells which input text came
    // to place i.
    for (size_t i = 0; i < texts.size(); ++i) rows.Add(texts[i], static_cast<int32_t>(i));
    rows.Sort();

    std::vector<int32_t> want(texts.size());
    std::iota(want.begin(), want.end(), 0);
    // Sorts indexes rather than texts, starting from 0, 1, 2 and so on. Where CompareRows gives 0,
    // stable_sort leaves the smaller index first, which is the input order the rows must keep.
    std::stable_sort(want.begin(), want.end(), [&](int32_t a, int32_t b) {
        return TMyList::CompareRows(QString::fromStdString(texts[static_cast<size_t>(a)]),
                                    QString::fromStdString(texts[static_cast<size_t>(b)])) < 0;
    });
    ASSERT_EQ(rows.Size(), texts.size());
    for (size_t i = 0; i < want.size(); ++i) {
        // Comparing the index catches equal texts that changed places; the next check catches a
        // text separated from its data.
        ASSERT_EQ(rows.Data(i), want[i]) << "place " << i << ": \"" << rows.Text(i) << "\"";
        ASSERT_EQ(rows.Text(i), texts[static_cast<size_t>(want[i])]);
    }
}

// Row 0 is the exchange's register row, by each key and the mouse; row 0 stays selected.
TEST_F(GoodsListTest, ConnectionRowByEnterAndByDoubleClick) {
    WriteGoods({Record(1, "a", 1, 1, true)});
    LoadGoods(List(), NoGoodsPosition);
    for (bool ok : {true, false}) {
        for (const char *how : {"enter", "return", "double click"}) {
            SCOPED_TRACE(std::string(how) + (ok ? " OK" : " Cancel"));
            // Cleared in each of the six rounds, so the check below proves exactly one opening.
            // The double click sends a single click first, which must not open the row by itself.
            log.clear();
            exchange->kkmDialogOk = ok;
            // The keys act on the selected row, so the selection is set again before each round.
            List().SetSelIndex(0);
            if (std::string(how) == "enter")
                PressKey(Qt::Key_Enter);
            else if (std::string(how) == "return")
                PressKey(Qt::Key_Return);
            else
                DoubleClickRow(&List(), 0);
            EXPECT_EQ(log, (std::vector<std::string>{"OpenRegisterRow"}));
            EXPECT_EQ(List().GetSelIndex(), 0);
        }
    }
}

TEST_F(GoodsListTest, OtherKeysOnlyMoveTheSelection) {
    WriteGoods({Record(1, "a", 1, 1, true)});
    LoadGoods(List(), NoGoodsPosition);
    // Loading selected row 0, so two Down keys lead over row 1 to row 2. The empty log below shows
    // that leaving row 0 did not open the register row.
    List().setFocus();
    PressKey(Qt::Key_Down);
    EXPECT_EQ(List().GetSelIndex(), 1);
    PressKey(Qt::Key_Down);
    EXPECT_EQ(List().GetSelIndex(), 2);
    PressKey(Qt::Key_Space);
    PressKey(Qt::Key_Escape);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ActiveModal(), nullptr);
}

TEST_F(GoodsListTest, NothingSelectedOpensNothing) {
    LoadGoods(List(), NoGoodsPosition);
    // An index of -1 means no row is selected. Both ways of opening are tried, the key and the
    // direct call, and neither may reach the exchange.
    List().SetSelIndex(-1);
    ASSERT_EQ(List().GetSelIndex(), -1);
    PressKey(Qt::Key_Return);
    win->OpenSelectedRow();
    EXPECT_TRUE(log.empty());
}

TEST_F(GoodsListTest, NewGoodsRowOpensTheEntryDialogForNewGoods) {
    LoadGoods(List(), NoGoodsPosition);
    List().SetSelIndex(1);
    // The modal loop runs inside the key press, so this call returns only after the script has
    // closed the dialog. PressKey returns nothing, hence the comma expression that supplies the 0
    // checked below.
    const int result =
        WithModal<TEnterDial>([&] { return PressKey(Qt::Key_Return), 0; },
                              [](TEnterDial &d) {
                                  EXPECT_EQ(d.windowTitle(), QString::fromUtf8("Новый товар"));
                                  // The script has to close the dialog itself, or the key press
                                  // would not return until the watchdog rejects it.
                                  d.Button(res::IdCancel)->click();
                              });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ActiveModal(), nullptr);
    // Opening row 1 stays within the shell: the exchange's register row was not asked for.
    EXPECT_TRUE(log.empty());
}

}  // namespace
