// tavrelok-goods through its command line: files before and after, exit statuses, messages.
#include "goods-tool/goods_tool.h"

#include <gtest/gtest.h>
#include <kkmplatform.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "store/c_locale.h"
#include "store/generations.h"
#include "store/goods_input.h"
#include "tool_support.h"

using namespace goodstest;

namespace {

const std::string kHeader = "code;name;price;quantity;piece;section;group;barcode\n";

// ---- export --------------------------------------------------------------------------------

// Every kind of field the quoting and the quantity's form have to get right.
const std::vector<GoodsRecord> kFixture = {
    Rec(7, "Хлеб", 1200, 3, 1, 1, 2),
    Rec(12, "Сыр; \"Ламбер\"", 54000, 1500, 0, 2, 10, "4600000000001"),
    Rec(0, " Чай", 0, 0, 0, 0, 0, "0012"),
    Rec(32767, "", 2147483647, 2147483647, 1, 16, 99, "1234567890123"),
    Rec(5, "Молоко, 1 л", 89, 2000, 0, 3, 4),
};

// Written by hand from the records above.
const std::string kFixtureCsv =
    "code;name;price;quantity;piece;section;group;barcode\r\n"
    "7;Хлеб;1200;3;1;1;2;\r\n"
    "12;\"Сыр; \"\"Ламбер\"\"\";54000;1.500;0;2;10;4600000000001\r\n"
    "0;\" Чай\";0;0.000;0;0;0;0012\r\n"
    "32767;;2147483647;2147483647;1;16;99;1234567890123\r\n"
    "5;\"Молоко, 1 л\";89;2.000;0;3;4;\r\n";

// The expected CSV is compared byte for byte, so a change in quoting, in the three decimals of a
// weight or in the CRLF line ends fails here. A weight of 1500 must come out as 1.500 and a count
// of 3 as 3, because the decimal mark is what tells the two kinds apart when the text is read
// back.
TEST(Export, WritesTheRecordsAsTheHandWrittenCsv) {
    TempFolder dir;
    WriteFile(dir / "tavrelok.dat", GoodsBytes(kFixture));
    const ToolRun toStdout = Tool({"export", dir / "tavrelok.dat"});
    EXPECT_EQ(toStdout.status, GoodsToolOk);
    EXPECT_EQ(toStdout.out, kFixtureCsv);
    EXPECT_EQ(toStdout.err, "");

    // With -o the CSV goes to the file alone: standard output has to stay empty, and the file has
    // to hold the same bytes that went to standard output above.
    const ToolRun toFile = Tool({"export", dir / "tavrelok.dat", "-o", dir / "goods.csv"});
    EXPECT_EQ(toFile.status, GoodsToolOk);
    EXPECT_EQ(toFile.out, "");
    EXPECT_EQ(ReadFile(dir / "goods.csv"), kFixtureCsv);
}

TEST(Export, AnEmptyFileGivesTheHeaderAndATailIsLeftOutWithAWarning) {
    TempFolder dir;
    WriteFile(dir / "empty.dat", "");
    const ToolRun empty = Tool({"export", dir / "empty.dat"});
    EXPECT_EQ(empty.status, GoodsToolOk);
    EXPECT_EQ(empty.out, "code;name;price;quantity;piece;section;group;barcode\r\n");

    // One whole record is 55 bytes, so the 20 extra ones begin at offset 55, counted from zero.
    // They are too few to make a second record.
    WriteFile(dir / "tail.dat", GoodsBytes({kFixture[0]}) + std::string(20, 'x'));
    const ToolRun tail = Tool({"export", dir / "tail.dat"});
    EXPECT_EQ(tail.status, GoodsToolOk);
    EXPECT_EQ(tail.out,
              "code;name;price;quantity;piece;section;group;barcode\r\n7;Хлеб;1200;3;1;1;2;\r\n");
    // The tail does not change the exit status, and the warning goes to standard error, so that a
    // CSV taken from standard output holds nothing but rows.
    EXPECT_EQ(tail.err, "tavrelok-goods: warning: " + (dir / "tail.dat") +
                            ": the last 20 bytes (from byte 55) are not a whole record; they "
                            "are left out\n");
}

TEST(Export, AFileThatIsNotThereOrNotAFileFails) {
    TempFolder dir;
    const ToolRun missing = Tool({"export", dir / "none.dat"});
    EXPECT_EQ(missing.status, GoodsToolFailed);
    // Only the path is looked for, so the rest of the wording can change without breaking this
    // test. The folder below has its message checked in full.
    EXPECT_NE(missing.err.find(dir / "none.dat"), std::string::npos) << missing.err;
    EXPECT_EQ(missing.out, "");
    const ToolRun folder = Tool({"export", dir.path()});
    EXPECT_EQ(folder.status, GoodsToolFailed);
    EXPECT_EQ(folder.err, "tavrelok-goods: " + dir.path() + ": not a regular file\n");
}

// ---- import --------------------------------------------------------------------------------

const GoodsRecord kKept = Rec(1, "Соль", 30, 10, 1, 0, 0, "4600000000002");

// One CSV and what importing it must do. An empty errors list means the import has to succeed and
// after is compared; otherwise after is not looked at. The cases fill the members by position, so
// a new member belongs at the end with a default value, as encoding has.
struct ImportCase {
    const char *label;
    std::string csv;
    // Passes --append, so after has to begin with kKept when the import succeeds.
    bool append = false;
    // On success, the goods file after; the file before holds kKept.
    std::vector<GoodsRecord> after;
    // The errors, each without its "FILE.csv" in front; empty: the import succeeds.
    std::vector<std::string> errors;
    // Null passes no option. NameAndBarcode sets it to utf-8, so that its stray bytes C7 and E0
    // are judged as broken UTF-8.
    const char *encoding = nullptr;  // --encoding, when given
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ImportCase. Without it a failing case would be shown as a dump of the struct's bytes instead of
// its label.
void PrintTo(const ImportCase &c, std::ostream *os) {
    *os << c.label;
}

// Holds no state; it only ties the test body to its parameter type. The suites Good and Bad below
// both feed the same body.
class Import : public ::testing::TestWithParam<ImportCase> {};

// The goods file holds kKept before each case. That way a success shows that the old file became a
// generation, and a refusal shows that the old bytes stayed.
TEST_P(Import, ReplacesTheFileWholeOrListsEveryErrorAndLeavesItUntouched) {
    const ImportCase &c = GetParam();
    TempFolder dir;
    const std::string csv = dir / "in.csv", goods = dir / "tavrelok.dat";
    const std::string before = GoodsBytes({kKept});
    WriteFile(csv, c.csv);
    WriteFile(goods, before);
    std::vector<std::string> args = {"import", csv, goods};
    // Options are put right after the command word. Each insertion is made at the same place, so
    // with both given --encoding and its value would stand before --append.
    if (c.append) args.insert(args.begin() + 1, "--append");
    if (c.encoding) args.insert(args.begin() + 1, {"--encoding", c.encoding});
    const ToolRun run = Tool(args);

    // An empty errors list also demands an empty standard error, so a case that merely warns
    // cannot pass as a success.
    if (c.errors.empty()) {
        EXPECT_EQ(run.status, GoodsToolOk) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ReadFile(goods), GoodsBytes(c.after));
        // Holds for AppendOfNothing too: the file comes out with the same bytes, and the one
        // before it is still kept as a generation.
        EXPECT_EQ(NewestGeneration(goods), before);
    } else {
        // The whole of standard error is rebuilt and compared at once, so a missing error, an
        // extra one or a different order fails the case.
        std::string expected;
        for (const std::string &e : c.errors) {
            // The temporary folder's path is known only at run time, so the cases leave it out:
            // ":2: piece: not 1 or 0" becomes the full path of in.csv followed by that text.
            std::string line = csv + e + "\n";
            // The goods file's name, where a message names it.
            const size_t at = line.find("GOODS");
            // The 5 is the length of the placeholder word GOODS. DuplicateAcrossAppend uses it: "1
            // is already in GOODS" becomes "1 is already in" and the path of tavrelok.dat.
            if (at != std::string::npos) line.replace(at, 5, goods);
            expected += line;
        }
        expected += "tavrelok-goods: " + goods + " is left as it was\n";
        // Faults in the CSV's content give GoodsToolBadData; a file that cannot be read or written
        // gives GoodsToolFailed, as the ImportFiles tests check. A script can tell the two apart
        // by the status.
        EXPECT_EQ(run.status, GoodsToolBadData);
        EXPECT_EQ(run.err, expected);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ReadFile(goods), before);
        // Nothing was replaced, so there must be no generation either. One made before the CSV was
        // found to be bad would show up here.
        EXPECT_FALSE(HasGenerations(goods));
    }
    // Checked after both outcomes: the staged catalogue beside the goods file must be gone whether
    // it was put in place or given up.
    EXPECT_FALSE(Exists(goods + ".new"));
}

// kRow7 and kRec7 are the same goods as text and as a record, and have to be changed together. The
// piece column is 1, so the quantity 3 is stored as 3 and not as 3000 thousandths.
const char kRow7[] = "7;Хлеб;1200;3;1;1;2;\n";
const GoodsRecord kRec7 = Rec(7, "Хлеб", 1200, 3, 1, 1, 2);

// A decimal mark makes a weight, stored in thousandths: 1.5 becomes 1500, and "2." becomes 2000
// although no digit follows the point. An exponent alone does not: 1e1 is a count of 10. With
// piece 0 a plain number is taken as a weight all the same, so 2 becomes 2000 and 1e1 becomes
// 10000. Rows whose fields are all empty are skipped, and columns are matched by their header
// words in whatever order or letter case they come.
INSTANTIATE_TEST_SUITE_P(
    Good, Import,
    ::testing::Values(
        ImportCase{"Semicolons", kHeader + kRow7, false, {kRec7}, {}},
        ImportCase{"Commas",
                   "code,name,price,quantity,piece,section,group,barcode\r\n"
                   "7,\"Сыр; твёрдый, 45%\",500,1.500,0,2,3,4600000000001\r\n",
                   false,
                   {Rec(7, "Сыр; твёрдый, 45%", 500, 1500, 0, 2, 3, "4600000000001")},
                   {}},
        ImportCase{"ByteOrderMark", "\xEF\xBB\xBF" + kHeader + kRow7, false, {kRec7}, {}},
        ImportCase{"QuotedNameWithSemicolonAndQuotes",
                   kHeader + "8;\"Сыр; \"\"Ламбер\"\"\";54000;1.500;0;2;10;\n",
                   false,
                   {Rec(8, "Сыр; \"Ламбер\"", 54000, 1500, 0, 2, 10)},
                   {}},
        ImportCase{"ColumnsInAnotherOrderAndCase",
                   "Name;CODE;barcode;price;quantity;piece;section;group\nХлеб;7;;1200;3;1;1;2\n",
                   false,
                   {kRec7},
                   {}},
        ImportCase{"BlankRowsAndCrlf",
                   "code;name;price;quantity;piece;section;group;barcode\r\n\r\n" +
                       std::string("7;Хлеб;1200;3;1;1;2;\r\n;;;;;;;\r\n\r\n"),
                   false,
                   {kRec7},
                   {}},
        ImportCase{"EmptyPieceLeavesItToThePoint",
                   kHeader + "2;Сахар;90;1.5;;0;0;\n3;Ложка;40;3;;0;0;\n4;Мука;60;2.;;0;0;\n",
                   false,
                   {Rec(2, "Сахар", 90, 1500, 0, 0, 0), Rec(3, "Ложка", 40, 3, 1, 0, 0),
                    Rec(4, "Мука", 60, 2000, 0, 0, 0)},
                   {}},
        // Without the piece column every quantity is read as the entry dialog reads it: any
        // decimal mark, trailing or not, makes a weight.
        ImportCase{"WithoutAPieceColumnTheQuantityTellsTheKind",
                   "code;name;price;quantity;section;group;barcode\n"
                   "2;Сахар;90;1.5;0;0;\n3;Ложка;40;3;0;0;\n4;Мука;60;2.;0;0;\n"
                   "5;Соль;10;2,;0;0;\n6;Рис;70;2,000;0;0;\n8;Гвозди;1;1e1;0;0;\n"
                   "9;Спички;1;0;0;0;\n",
                   false,
                   {Rec(2, "Сахар", 90, 1500, 0, 0, 0), Rec(3, "Ложка", 40, 3, 1, 0, 0),
                    Rec(4, "Мука", 60, 2000, 0, 0, 0), Rec(5, "Соль", 10, 2000, 0, 0, 0),
                    Rec(6, "Рис", 70, 2000, 0, 0, 0), Rec(8, "Гвозди", 1, 10, 1, 0, 0),
                    Rec(9, "Спички", 1, 0, 1, 0, 0)},
                   {}},
        ImportCase{"PieceZeroReadsACountAsAWeight",
                   kHeader + "2;Сахар;90;2;0;0;0;\n3;Соль;5;1e1;0;0;0;\n",
                   false,
                   {Rec(2, "Сахар", 90, 2000, 0, 0, 0), Rec(3, "Соль", 5, 10000, 0, 0, 0)},
                   {}},
        ImportCase{"NumbersAsTheDialogReadsThem",
                   kHeader + " 7;Хлеб;1e3;+3;1; 1;2.0;\n",
                   false,
                   {Rec(7, "Хлеб", 1000, 3, 1, 1, 2)},
                   {}},
        ImportCase{"NamesTrimmedAsTheDialogDoes",
                   kHeader + "2;\"Хлеб   \";1;1;1;0;0;\n3;\"   \";1;1;1;0;0;\n"
                             "4;абвгдеёжзийклмнопрстуфхц;1;1;1;0;0;1234567890123\n5;;1;1;1;0;0;\n",
                   false,
                   {Rec(2, "Хлеб", 1, 1, 1, 0, 0), Rec(3, " ", 1, 1, 1, 0, 0),
                    Rec(4, "абвгдеёжзийклмнопрстуфхц", 1, 1, 1, 0, 0, "1234567890123"),
                    Rec(5, "", 1, 1, 1, 0, 0)},
                   {}},
        ImportCase{"AppendKeepsTheRecordsThere", kHeader + kRow7, true, {kKept, kRec7}, {}},
        ImportCase{"AppendOfNothing", kHeader, true, {kKept}, {}}));

INSTANTIATE_TEST_SUITE_P(
    Bad, Import,
    ::testing::Values(
        ImportCase{"Code",
                   kHeader + "-1;a;1;1;1;0;0;\n32768;a;1;1;1;0;0;\n1.5;a;1;1;1;0;0;\n"
                             "x;a;1;1;1;0;0;\n;a;1;1;1;0;0;\n7 ;a;1;1;1;0;0;\n0x7;a;1;1;1;0;0;\n",
                   false,
                   {},
                   {":2: code: not a whole number from 0 to 32767",
                    ":3: code: not a whole number from 0 to 32767",
                    ":4: code: not a whole number from 0 to 32767",
                    ":5: code: not a whole number from 0 to 32767",
                    ":6: code: not a whole number from 0 to 32767",
                    ":7: code: not a whole number from 0 to 32767",
                    ":8: code: not a whole number from 0 to 32767"}},
        ImportCase{"Price",
                   kHeader + "1;a;-1;1;1;0;0;\n2;a;2147483648;1;1;0;0;\n3;a;0.5;1;1;0;0;\n"
                             "4;a;;1;1;0;0;\n5;a;1,5;1;1;0;0;\n",
                   false,
                   {},
                   {":2: price: not a whole number from 0 to 2147483647",
                    ":3: price: not a whole number from 0 to 2147483647",
                    ":4: price: a price is a whole number: the goods file keeps whole units",
                    ":5: price: not a whole number from 0 to 2147483647",
                    ":6: price: a price is a whole number: the goods file keeps whole units"}},
        ImportCase{"Quantity",
                   kHeader + "1;a;1;-1;;0;0;\n2;a;1;0.0005;;0;0;\n3;a;1;-0.5;;0;0;\n"
                             "4;a;1;;;0;0;\n5;a;1;inf;;0;0;\n6;a;1;2147483.648;;0;0;\n",
                   false,
                   {},
                   {":2: quantity: not a count or a weight in whole thousandths, from 0 to "
                    "2147483647 of them",
                    ":3: quantity: not a count or a weight in whole thousandths, from 0 to "
                    "2147483647 of them",
                    ":4: quantity: not a count or a weight in whole thousandths, from 0 to "
                    "2147483647 of them",
                    ":5: quantity: not a count or a weight in whole thousandths, from 0 to "
                    "2147483647 of them",
                    ":6: quantity: not a count or a weight in whole thousandths, from 0 to "
                    "2147483647 of them",
                    ":7: quantity: not a count or a weight in whole thousandths, from 0 to "
                    "2147483647 of them"}},
        ImportCase{"Piece",
                   kHeader + "1;a;1;1;2;0;0;\n2;a;1;1.500;1;0;0;\n3;a;1;3000000;0;0;0;\n"
                             "4;a;1;1;yes;0;0;\n",
                   false,
                   {},
                   {":2: piece: not 1 or 0",
                    ":3: quantity: a weight (it has a decimal mark) where piece is 1",
                    ":4: quantity: a weight of more than 2147483647 thousandths",
                    ":5: piece: not 1 or 0"}},
        ImportCase{"SectionAndGroup",
                   kHeader + "1;a;1;1;1;17;0;\n2;a;1;1;1;-1;0;\n3;a;1;1;1;0;100;\n"
                             "4;a;1;1;1;0;-1;\n5;a;1;1;1;1.5;2.5;\n",
                   false,
                   {},
                   {":2: section: not a whole number from 0 to 16",
                    ":3: section: not a whole number from 0 to 16",
                    ":4: group: not a whole number from 0 to 99",
                    ":5: group: not a whole number from 0 to 99",
                    ":6: section: not a whole number from 0 to 16",
                    ":6: group: not a whole number from 0 to 99"}},
        ImportCase{"NameAndBarcode",
                   kHeader + "1;абвгдеёжзийклмнопрстуфхцч;1;1;1;0;0;\n2;Чай 茶;1;1;1;0;0;\n"
                             "3;a;1;1;1;0;0;12345678901234\n4;\xC7\xE0;1;1;1;0;0;\n"
                             "5;\"a\nb\";1;1;1;0;0;\n6;a;1;1;1;0;0;\xC7\n",
                   false,
                   {},
                   {":2: name: longer than 24 characters",
                    ":3: name: has a character outside Windows-1251",
                    ":4: barcode: longer than 13 digits", ":5: name: not valid UTF-8",
                    ":6: name: contains a control character", ":8: barcode: not valid UTF-8"},
                   "utf-8"},
        ImportCase{
            "EveryErrorOfARowInTheFieldsOrder",
            kHeader + "x;茶;-1;-1;9;17;100;12345678901234\n",
            false,
            {},
            {":2: code: not a whole number from 0 to 32767",
             ":2: name: has a character outside Windows-1251",
             ":2: price: not a whole number from 0 to 2147483647",
             ":2: quantity: not a count or a weight in whole thousandths, from 0 to "
             "2147483647 of them",
             ":2: piece: not 1 or 0", ":2: section: not a whole number from 0 to 16",
             ":2: group: not a whole number from 0 to 99", ":2: barcode: longer than 13 digits"}},
        ImportCase{"GoodRowsDoNotHideBadOnes",
                   kHeader + kRow7 + "8;a;1;1;1;99;0;\n9;b;1;1;1;0;0;\n10;c;-5;1;1;0;0;\n",
                   false,
                   {},
                   {":3: section: not a whole number from 0 to 16",
                    ":5: price: not a whole number from 0 to 2147483647"}},
        ImportCase{"DuplicateAcrossRows",
                   kHeader + kRow7 + "8;a;1;1;1;0;0;\n7;b;1;1;1;0;0;\n8;c;1;1;1;0;0;\n",
                   false,
                   {},
                   {":4: code: 7 is already on line 2", ":5: code: 8 is already on line 3"}},
        ImportCase{"DuplicateAcrossAppend",
                   kHeader + kRow7 + "1;Соль;1;1;1;0;0;\n",
                   true,
                   {},
                   {":3: code: 1 is already in GOODS"}},
        ImportCase{"EmptyFile",
                   "",
                   false,
                   {},
                   {":1: header: the file is empty; its first row names the columns"}},
        ImportCase{"ByteOrderMarkOnly",
                   "\xEF\xBB\xBF",
                   true,
                   {},
                   {":1: header: the file is empty; its first row names the columns"}},
        ImportCase{"Utf16",
                   "\xFF\xFE"
                   "c\0o\0",
                   false,
                   {},
                   {":1: header: the file is in UTF-16; save it as CSV in UTF-8 or Windows-1251"}},
        ImportCase{"NotAHeader",
                   "7 Хлеб 1200\n",
                   false,
                   {},
                   {":1: header: not a header row of the columns"}},
        ImportCase{"HeaderWithoutAColumn",
                   "code;name;price;quantity;piece;section;group;prise\n",
                   false,
                   {},
                   {":1: header: unknown column \"prise\"",
                    ":1: header: no column \"barcode\" (or \"Штрих-код\")"}},
        ImportCase{"HeaderWithAColumnTwice",
                   "code;name;price;quantity;piece;section;group;barcode;code\n",
                   false,
                   {},
                   {":1: header: column \"code\" twice"}},
        // Each word names its one column: two of them are the same column twice.
        ImportCase{
            "HeaderWithAColumnTwiceByTwoOfItsWords",
            "Код;Наименование товара;Цена;Кол-во;Количество;Секция;Группа;Штрихкод;"
            "Номер\n",
            false,
            {},
            {":1: header: column \"Количество\" twice", ":1: header: column \"Номер\" twice"}},
        ImportCase{"RowOfOtherWidth",
                   kHeader + "7;Хлеб;1200\n8;a;1;1;1;0;0;;\n",
                   false,
                   {},
                   {":2: row: 3 fields where the header has 8",
                    ":3: row: 9 fields where the header has 8"}},
        ImportCase{"QuoteNotClosed",
                   kHeader + kRow7 + "8;\"Хлеб;1200;3;1;1;2;\n",
                   false,
                   {},
                   {":3: row: a quoted field is not closed"}},
        ImportCase{"TextAfterAClosingQuote",
                   kHeader + "\n8;\"Хлеб\"x;1200;3;1;1;2;\n",
                   false,
                   {},
                   {":3: row: text after the closing quote of a field"}}));

// Follows one goods file through three imports: made from nothing, replaced, then added to. After
// each step both the file and its newest generation are compared, as the generation must be
// exactly what the step before left.
TEST(ImportFiles, EachImportKeepsTheFileItReplacedAsAGeneration) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    WriteFile(dir / "a.csv", kHeader + "1;a;1;1;1;0;0;\n");
    WriteFile(dir / "b.csv", kHeader + "2;b;2;2;1;0;0;\n3;c;3;3;1;0;0;\n");

    // No goods file yet: it is made, and there is nothing to keep.
    ToolRun run = Tool({"import", dir / "a.csv", goods});
    ASSERT_EQ(run.status, GoodsToolOk) << run.err;
    EXPECT_EQ(run.out, goods + ": 1 records imported\n");
    const std::string a = GoodsBytes({Rec(1, "a", 1, 1, 1, 0, 0)});
    EXPECT_EQ(ReadFile(goods), a);
    // The first import found no file to replace. An empty generation made here would appear in the
    // history as a catalogue that never existed.
    EXPECT_FALSE(HasGenerations(goods));

    run = Tool({"import", dir / "b.csv", goods});
    ASSERT_EQ(run.status, GoodsToolOk) << run.err;
    const std::string b = GoodsBytes({Rec(2, "b", 2, 2, 1, 0, 0), Rec(3, "c", 3, 3, 1, 0, 0)});
    EXPECT_EQ(ReadFile(goods), b);
    EXPECT_EQ(NewestGeneration(goods), a);

    // a.csv holds code 1, and the file now holds codes 2 and 3. An append with a code already in
    // the file would be refused as a duplicate.
    run = Tool({"import", "--append", dir / "a.csv", goods});
    ASSERT_EQ(run.status, GoodsToolOk) << run.err;
    EXPECT_EQ(run.out, goods + ": 1 records imported after 2 kept\n");
    // Appended records go behind the ones already there, whose bytes and order do not change.
    EXPECT_EQ(ReadFile(goods), b + a);
    EXPECT_EQ(NewestGeneration(goods), b);
}

// The file is 55 + 7 = 62 bytes long. Were the tail left in place, the new record would start at
// byte 62 instead of 55, and a reader that steps by 55 bytes would take "partial" for the start of
// a record. So the append cuts back to the last whole record first.
TEST(ImportFiles, AppendDropsAnIncompleteTailWhichTheGenerationKeeps) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    const std::string before = GoodsBytes({kKept}) + "partial";
    WriteFile(goods, before);
    WriteFile(dir / "in.csv", kHeader + kRow7);
    const ToolRun run = Tool({"import", "--append", dir / "in.csv", goods});
    EXPECT_EQ(run.status, GoodsToolOk);
    // Unlike the warning of an export, this one also says where the dropped bytes can still be
    // found.
    EXPECT_EQ(run.err, "tavrelok-goods: warning: " + goods +
                           ": the last 7 bytes (from byte 55) are not a whole record; they are "
                           "left out (kept in " +
                           goods + ".generations)\n");
    EXPECT_EQ(ReadFile(goods), GoodsBytes({kKept, kRec7}));
    // The generation is the old file byte for byte, tail included, and not its records written
    // anew. What the append left out is therefore not lost.
    EXPECT_EQ(NewestGeneration(goods), before);
}

// Export never writes over the catalogue, whatever name the output gives it, nor over what the
// catalogue keeps; what it may write over is replaced whole.
TEST(ExportFiles, NeverOntoTheGoodsFileOrItsGenerations) {
    // An import is run first, so that a generation 000001 exists for the refusals below to
    // protect.
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    WriteFile(dir / "in.csv", kHeader + kRow7);
    WriteFile(goods, GoodsBytes({kKept}));
    ASSERT_EQ(Tool({"import", dir / "in.csv", goods}).status, GoodsToolOk);
    const std::string before = ReadFile(goods), kept = NewestGeneration(goods);
    ASSERT_EQ(symlink(goods.c_str(), (dir / "link.csv").c_str()), 0);
    // A symbolic link can be followed back to the goods file by its path. A hard link cannot: it
    // is an equal name for the same bytes, so comparing resolved paths would not find it out.
    ASSERT_EQ(link(goods.c_str(), (dir / "hard.csv").c_str()), 0);
    ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
    // This file is neither the exported one nor a generation of it. It has to be refused for its
    // name alone, as it may be the catalogue of another folder.
    WriteFile(dir / "other/tavrelok.dat", "another shop's catalogue");
    // Each output path with the start of the reason it must be refused for. Only the start is
    // compared, as some reasons go on after it, for instance to say whose generation it is.
    const std::pair<std::string, const char *> refused[] = {
        {goods, "it is the goods file"},
        {dir / "./tavrelok.dat", "it is the goods file"},
        {dir / "link.csv", "it is the goods file"},
        {dir / "hard.csv", "it is the goods file"},
        {GenerationsFolder(goods) + "/000001.dat", "it is a generation of"},
        {GenerationsFolder(goods) + "/new.csv", "it would lie among the generations of"},
        {dir / "other/tavrelok.dat", "a goods file is named so"},
    };
    for (const auto &[output, why] : refused) {
        const ToolRun run = Tool({"export", goods, "-o", output});
        EXPECT_EQ(run.status, GoodsToolFailed) << output;
        EXPECT_TRUE(run.err.starts_with("tavrelok-goods: " + output + ": not written over: " + why))
            << run.err;
    }
    // Looked at once after all the refusals: a single attempt that wrote through the link, the
    // hard link or the dotted path would have changed these bytes.
    EXPECT_EQ(ReadFile(goods), before);
    EXPECT_EQ(NewestGeneration(goods), kept);
    EXPECT_EQ(ReadFile(dir / "other/tavrelok.dat"), "another shop's catalogue");
    EXPECT_EQ(ListGenerations(goods).size(), 1u);

    // An older export is replaced, through a link to it too.
    WriteFile(dir / "old.csv",
              "an older export that is longer than the new one will be" + std::string(500, 'x'));
    // The link's target is relative, so it is resolved against the folder of the link and not
    // against the working directory of the test.
    ASSERT_EQ(symlink("old.csv", (dir / "to-old.csv").c_str()), 0);
    ASSERT_EQ(Tool({"export", goods, "-o", dir / "to-old.csv"}).status, GoodsToolOk);
    // The old file was over 500 bytes longer than the new export. Writing over its start without
    // cutting it off would leave a run of x at the end, and the comparison with standard output
    // would fail.
    EXPECT_EQ(ReadFile(dir / "old.csv"), Tool({"export", goods}).out);
    struct stat st {};
    // lstat looks at the link itself, where stat would follow it to old.csv. A rename onto the
    // link's own name would have turned it into a plain file and left old.csv with its old
    // content.
    ASSERT_EQ(lstat((dir / "to-old.csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// A CSV of nothing but its header (a spreadsheet's filter left on, the wrong sheet) would wipe
// the catalogue out: refused, unless asked for. A catalogue with nothing in it may take it.
TEST(ImportFiles, AHeaderAloneEmptiesTheCatalogueOnlyWhenAskedTo) {
    // Besides the header the CSV has a blank line and a row of eight empty fields. Both are
    // skipped, so the import counts no goods even though the file has lines after its header.
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat", csv = dir / "in.csv";
    const std::string before = GoodsBytes({kKept});
    WriteFile(goods, before);
    WriteFile(csv, kHeader + "\n;;;;;;;\n");
    ToolRun run = Tool({"import", csv, goods});
    // Counts as bad data rather than a failure: the file could be read, but what it holds is not
    // accepted. With --append the same CSV passes, as the AppendOfNothing case shows, because the
    // records already there stay.
    EXPECT_EQ(run.status, GoodsToolBadData);
    EXPECT_EQ(run.err, "tavrelok-goods: " + csv + " holds no goods: the import would empty " +
                           goods + " (1 records); give --allow-empty to do that\n");
    EXPECT_EQ(ReadFile(goods), before);
    EXPECT_FALSE(HasGenerations(goods));

    run = Tool({"import", "--allow-empty", csv, goods});
    EXPECT_EQ(run.status, GoodsToolOk) << run.err;
    EXPECT_EQ(ReadFile(goods), "");
    // The flag allows the emptying but does not skip the generation, so a restore can still bring
    // the goods back.
    EXPECT_EQ(NewestGeneration(goods), before) << "what it emptied is kept";
    // The goods file is now there with zero bytes. No record can be lost, so the same CSV passes
    // without the flag.
    run = Tool({"import", csv, goods});
    EXPECT_EQ(run.status, GoodsToolOk) << "an empty catalogue stays empty: " << run.err;
}

// Goes through the ways an import can fail outside the CSV's content: no CSV, no place to write,
// and a target that is not a goods file. Each gives GoodsToolFailed.
TEST(ImportFiles, AFileThatCannotBeReadOrWrittenLeavesTheGoodsFileAsItWas) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    const std::string before = GoodsBytes({kKept});
    WriteFile(goods, before);
    WriteFile(dir / "in.csv", kHeader + kRow7);

    ToolRun run = Tool({"import", dir / "none.csv", goods});
    EXPECT_EQ(run.status, GoodsToolFailed);
    EXPECT_NE(run.err.find(dir / "none.csv"), std::string::npos) << run.err;

    // A folder where the new catalogue would be staged: nothing can be written.
    ASSERT_EQ(::mkdir((goods + ".new").c_str(), 0755), 0);
    // The folder in the way stops the writing even when the tests run as root, whom permission
    // bits would not stop.
    run = Tool({"import", dir / "in.csv", goods});
    EXPECT_EQ(run.status, GoodsToolFailed);
    EXPECT_EQ(run.err, "tavrelok-goods: " + goods +
                           ": the new catalogue could not be written (Is a directory); the file "
                           "is left as it was\n");
    EXPECT_EQ(ReadFile(goods), before);
    // The staging failed, so the old file must not have been kept as a generation either: a
    // generation stands for a catalogue that was really replaced.
    EXPECT_FALSE(HasGenerations(goods));

    // Neither a folder nor a missing file to append to is a goods file.
    run = Tool({"import", dir / "in.csv", dir.path()});
    EXPECT_EQ(run.status, GoodsToolFailed);
    EXPECT_EQ(run.err, "tavrelok-goods: " + dir.path() + ": not a regular file\n");
    // A plain import makes a missing goods file, but an append expects one. A mistyped name must
    // not end in a new catalogue that holds just the appended rows.
    run = Tool({"import", "--append", dir / "in.csv", dir / "none.dat"});
    EXPECT_EQ(run.status, GoodsToolFailed);
    EXPECT_FALSE(Exists(dir / "none.dat"));
}

// ---- round trip ----------------------------------------------------------------------------

std::string Utf8OfAnsi(unsigned char byte) {
    // A single byte of the Windows code page is turned into its UTF-8 form. The input has no
    // closing zero, so its length is passed along.
    const char in[1] = {static_cast<char>(byte)};
    char out[8] = {};
    // The returned length, and not a closing zero, decides how much of the buffer is used, as a
    // character may take one, two or three bytes.
    const size_t n = kkm_ansi_to_utf8(in, 1, out, sizeof out);
    return std::string(out, n);
}

// A record as the entry dialog makes it from typed texts.
GoodsRecord Typed(const std::string &code, const std::string &name, const std::string &price,
                  const std::string &quantity, const std::string &section, const std::string &group,
                  const std::string &barcode) {
    // Goes through the AsTyped rule on purpose: it cuts and trims names before they are stored, so
    // the records already have the form a dialog would give them. Built with Rec, a name with
    // trailing blanks would be trimmed on import and the round trip would not match.
    GoodsFieldTexts t;
    t.code = code;
    t.name = QString::fromStdString(name);
    t.price = price;
    t.quantity = quantity;
    t.section = section;
    t.group = group;
    t.barcode = QString::fromStdString(barcode);
    GoodsRecord r;
    // EXPECT_TRUE, because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a record. The code and name in the message tell which of the many
    // records failed.
    EXPECT_TRUE(ParseGoodsFields(t, GoodsTextRule::AsTyped, &r).empty()) << code << " " << name;
    return r;
}

// Every code, every character that can be typed, counts and weights across their whole range,
// every section and group: export and import give the file back byte for byte.
TEST(RoundTrip, EveryRecordTheDialogCanWriteComesBackAsTheSameBytes) {
    // Holds 223 characters: the 224 bytes from 0x20 to 0xFF less 0x7F. The control characters are
    // left out because the exact rule of the import refuses them in a name.
    std::vector<std::string> characters;
    for (int b = 0x20; b <= 0xFF; ++b)
        if (b != 0x7F) characters.push_back(Utf8OfAnsi(static_cast<unsigned char>(b)));
    // Names the quoting could get wrong: empty, a blank alone, leading blanks, quotes and both
    // separators. They go to the lowest codes, 0 to 9, and the later codes take generated names.
    const std::vector<std::string> specialNames = {
        "", " ", " Чай", "\"", "\"\"", ";", ",", "a;b,c\"d", "Хлеб ржаной", "  два  пробела"};

    std::vector<GoodsRecord> records;
    // Each code is used once, as the import would refuse a second. The counter is an int because
    // an int16_t could not go past 32767 to end the loop.
    for (int code = 0; code <= 32767; ++code) {
        std::string name;
        if (code < static_cast<int>(specialNames.size())) {
            name = specialNames[code];
        } else {
            // 24 characters from a running position, so every neighbour pair occurs too.
            for (int k = 0; k < 24; ++k) name += characters[(code * 7 + k) % characters.size()];
        }
        // Codes below 16384 take the small values 0 to 16383. From there the values go down from
        // the top in steps of 131071: code 16384 gives 2147483647 and code 32767 gives 147454. The
        // subtraction therefore never wraps below zero, and both ends of the range are covered.
        const uint32_t n = code < 16384
                               ? static_cast<uint32_t>(code)
                               : 2147483647u - static_cast<uint32_t>(code - 16384) * 131071u;
        // Every third code is a count, the others are weights with n as thousandths. Code 3 is
        // typed as "3", code 1 as "0.001" and code 16384 as "2147483.647". The three padded
        // decimals matter: without the padding, 1 thousandth would be typed as 0.1.
        const bool piece = code % 3 == 0;
        const std::string quantity =
            piece ? FormatC("%u", n) : FormatC("%u.%03u", n / 1000, n % 1000);
        std::string barcode;
        // Lengths run from 0 to 13, the longest a barcode may be. Code 10 gives "0123456789",
        // whose leading zero would be lost if the barcode were ever handled as a number; code 13
        // gives the full "3456789012345".
        for (int k = 0; k < code % 14; ++k) barcode += static_cast<char>('0' + (code + k) % 10);
        // The XOR makes the price differ from the quantity, so that swapped columns would be
        // noticed; code 0 gets the price 370085. It changes only bits among the lowest 19, so the
        // price cannot go past 2147483647. The two remainders run through sections 0 to 16 and
        // groups 0 to 99.
        records.push_back(Typed(FormatC("%d", code), name, FormatC("%u", n ^ 0x5A5A5u), quantity,
                                FormatC("%d", code % 17), FormatC("%d", code % 100), barcode));
    }

    TempFolder dir;
    const std::string original = GoodsBytes(records);
    WriteFile(dir / "a.dat", original);
    ASSERT_EQ(Tool({"export", dir / "a.dat", "-o", dir / "a.csv"}).status, GoodsToolOk);
    const ToolRun import = Tool({"import", dir / "a.csv", dir / "b.dat"});
    // A general fault could bring an error for each of the 32768 rows, so only the first 2000
    // bytes are shown.
    ASSERT_EQ(import.status, GoodsToolOk) << import.err.substr(0, 2000);
    const std::string back = ReadFile(dir / "b.dat");
    // Has to come before the loop: substr throws when its start lies past the end, which a shorter
    // file would cause.
    ASSERT_EQ(back.size(), original.size());
    // Compares record by record so that a failure names the first record that differs, where
    // comparing the files whole would print megabytes.
    for (size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(back.substr(i * GoodsRecordSize, GoodsRecordSize),
                  original.substr(i * GoodsRecordSize, GoodsRecordSize))
            << "record " << i;
    // And the CSV of the imported file is the CSV it was imported from.
    ASSERT_EQ(Tool({"export", dir / "b.dat", "-o", dir / "b.csv"}).status, GoodsToolOk);
    EXPECT_EQ(ReadFile(dir / "b.csv"), ReadFile(dir / "a.csv"));
}

// ---- check ---------------------------------------------------------------------------------

TEST(Check, ReportsATailDuplicatesAndValuesOutsideTheDialogsRanges) {
    // Built with Rec, because the field rules would refuse most of these values. The price and
    // quantity 2147483648 are one past the limit. Code 1 stands three times, to show that both
    // later records are reported against record 1 and not against each other.
    std::vector<GoodsRecord> records = {
        Rec(1, "Хлеб", 1, 1, 1, 0, 0),
        Rec(1, "Хлеб 2", 1, 1, 1, 0, 0),
        Rec(-3, "a", 1, 1, 1, 0, 0),
        Rec(4, "a", 2147483648u, 1, 1, 17, 100),
        Rec(5, "a", 1, 2147483648u, 0, -1, -1),
        Rec(6, "a", 1, 2147483648u, 2, 0, 0),
        Rec(7, "a", 1, 1, 1, 0, 0),
        Rec(1, "Хлеб 3", 1, 1, 1, 0, 0),
        Rec(9, "a", 1, 1, 1, 0, 0, "4,6E+12"),
    };
    // Fills the whole field, the place of the closing zero included. The name is 24 characters and
    // a zero, the barcode 13 and a zero, so a reader that trusts the zero would run on into the
    // next field.
    std::memset(records[6].name, 'n', sizeof records[6].name);
    std::memset(records[6].barcode, '1', sizeof records[6].barcode);
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    // Nine records take 495 bytes, so the tail starts there. It is made of zeros, and it has to be
    // reported just as other bytes would be.
    WriteFile(goods, GoodsBytes(records) + std::string(30, '\0'));

    const ToolRun run = Tool({"check", goods});
    EXPECT_EQ(run.status, GoodsToolBadData);
    const std::string at = goods + ": record ";
    // Record k starts at byte (k - 1) * 55, so record 9 is at 440. Records 2 to 9 have 1, 1, 3, 3,
    // 2, 2, 1 and 1 problems, which makes 14, and the tail is the 15th. The quantity of record 5
    // is named in thousandths because its piece is 0; record 6 has piece 2, which is a problem of
    // its own, and its quantity is named plainly.
    EXPECT_EQ(run.out,
              at + "2 at byte 55: code: 1 is also the code of record 1, which the lookups find\n" +
                  at + "3 at byte 110: code: -3 is outside 0 to 32767\n" + at +
                  "4 at byte 165: price: 2147483648 is outside 0 to 2147483647\n" + at +
                  "4 at byte 165: section: 17 is outside 0 to 16\n" + at +
                  "4 at byte 165: group: 100 is outside 0 to 99\n" + at +
                  "5 at byte 220: quantity (thousandths): 2147483648 is outside 0 to "
                  "2147483647\n" +
                  at + "5 at byte 220: section: -1 is outside 0 to 16\n" + at +
                  "5 at byte 220: group: -1 is outside 0 to 99\n" + at +
                  "6 at byte 275: quantity: 2147483648 is outside 0 to 2147483647\n" + at +
                  "6 at byte 275: piece: 2 is outside 0 and 1\n" + at +
                  "7 at byte 330: name: no zero after its 24 characters\n" + at +
                  "7 at byte 330: barcode: no zero after its 13 characters\n" + at +
                  "8 at byte 385: code: 1 is also the code of record 1, which the lookups find\n" +
                  at +
                  "9 at byte 440: barcode: \"4,6E+12\" is not digits; the registers cannot "
                  "look it up by it\n" +
                  goods + ": the last 30 bytes (from byte 495) are not a whole record\n" + goods +
                  ": 9 records, 15 problems\n");
    // What the check finds is its result and goes to standard output; the bad-data status alone
    // tells a script that there was something to report.
    EXPECT_EQ(run.err, "");
}

// Imports the hand-written CSV, whose codes and values reach the ends of their ranges, so the
// check must accept the limits themselves: code 0 and 32767, section 16, group 99 and the price
// 2147483647.
TEST(Check, AFileTheImportWroteHasNoProblems) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    WriteFile(dir / "in.csv", kFixtureCsv);
    ASSERT_EQ(Tool({"import", dir / "in.csv", goods}).status, GoodsToolOk);
    const ToolRun run = Tool({"check", goods});
    EXPECT_EQ(run.status, GoodsToolOk);
    EXPECT_EQ(run.out, goods + ": 5 records, no problems\n");
    // A misaligned file whose whole records are good has one problem: its tail.
    WriteFile(goods, ReadFile(goods) + "x");
    const ToolRun tail = Tool({"check", goods});
    EXPECT_EQ(tail.status, GoodsToolBadData);
    // The five records end at byte 275, where the single added byte lies. They still count as 5
    // records, and the tail makes the one problem.
    EXPECT_EQ(tail.out, goods + ": the last 1 bytes (from byte 275) are not a whole record\n" +
                            goods + ": 5 records, 1 problems\n");
    // A file that is missing is a failure, not bad data: nothing was checked, so the status must
    // not read as a finding.
    EXPECT_EQ(Tool({"check", dir / "none.dat"}).status, GoodsToolFailed);
}

// ---- command line --------------------------------------------------------------------------

struct HelpCase {
    std::vector<std::string> args;
    // May hold a line break: the usage of import takes two lines, and both are compared.
    const char *usage;  // the lines before the first blank one
};

// There is no label in a HelpCase, so its arguments serve as the name shown for a failing case.
void PrintTo(const HelpCase &c, std::ostream *os) {
    for (const std::string &a : c.args) *os << a << ' ';
}

class Help : public ::testing::TestWithParam<HelpCase> {};

// The file must not exist afterwards: a command that began its work before it saw the help option
// could have made it.
TEST_P(Help, GoesToStandardOutputWithStatusZeroAndTouchesNothing) {
    TempFolder dir;
    // A copy, as the parameter is constant and the word FILE is replaced by a path in the
    // temporary folder. The replaced path serves both places where import expects a file.
    std::vector<std::string> args = GetParam().args;
    // A help request among real arguments does nothing else.
    for (std::string &a : args)
        if (a == "FILE") a = dir / "tavrelok.dat";
    const ToolRun run = Tool(args);
    EXPECT_EQ(run.status, GoodsToolOk);
    // Cuts at the first blank line, so the description of the options below it can change freely.
    // Without a blank line, find gives npos and the whole text is compared.
    EXPECT_EQ(run.out.substr(0, run.out.find("\n\n")), GetParam().usage);
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(Exists(dir / "tavrelok.dat"));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Help,
    ::testing::Values(
        HelpCase{{"--help"}, "usage: tavrelok-goods COMMAND ARGUMENTS"},
        HelpCase{{"export", "--help"},
                 "usage: tavrelok-goods export GOODS_FILE [--excel | --xlsx] [-o FILE]"},
        HelpCase{{"import", "FILE", "FILE", "-h"},
                 "usage: tavrelok-goods import [--append] [--allow-empty] [--encoding E] "
                 "FILE.csv\n"
                 "                             GOODS_FILE"},
        HelpCase{{"history", "--help"}, "usage: tavrelok-goods history GOODS_FILE"},
        HelpCase{{"restore", "--help"}, "usage: tavrelok-goods restore GOODS_FILE ID"},
        HelpCase{{"check", "--help"}, "usage: tavrelok-goods check GOODS_FILE"}));

// The arguments are checked before a file is opened: a.dat and b.dat are never made here, yet the
// reason told is about the command line and not about a missing file.
TEST(CommandLine, AWrongCommandLineFailsWithItsReason) {
    const struct {
        std::vector<std::string> args;
        const char *reason;
    } cases[] = {
        {{}, "a command is needed"},
        {{"send"}, "unknown command send"},
        {{"export"}, "export: one goods file is needed"},
        {{"export", "a.dat", "-o"}, "export: option -o needs a value"},
        {{"import", "a.csv", "b.dat", "--encoding"}, "import: option --encoding needs a value"},
        {{"reports", "a.dat", "--from"}, "reports: option --from needs a value"},
        // The first thing not understood is the one told.
        {{"export", "--append", "a.dat", "-o"}, "export: unknown option --append"},
        {{"export", "a.dat", "--append"}, "export: unknown option --append"},
        {{"import", "a.csv"}, "import: a CSV file and a goods file are needed"},
        {{"import", "a.csv", "b.dat", "c"}, "import: a CSV file and a goods file are needed"},
        {{"check", "a.dat", "b.dat"}, "check: one goods file is needed"},
        {{"check", "-o", "a", "b.dat"}, "check: unknown option -o"},
    };
    for (const auto &c : cases) {
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, GoodsToolFailed);
        // Only the first line is compared, so more help may follow the reason. In the case of
        // export --append a.dat -o two things are wrong, the unknown option and the missing value,
        // and the one further left has to be told.
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
                  std::string("tavrelok-goods: ") + c.reason);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
