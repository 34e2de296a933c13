// The built program in the operator's language: the rows of a Russian shop's spreadsheet each
// imported or refused, with the messages in Russian under a Russian locale and in English
// otherwise. The program finds its translations beside itself in the build tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "goods-tool/goods_tool.h"
#include "tool_support.h"

using namespace goodstest;

namespace {

// The rows under this header give, in its order, code, name, price, quantity, piece, section,
// group and barcode, so "7;Хлеб;1200;3;1;1;2;" is Rec(7, "Хлеб", 1200, 3, 1, 1, 2) and its last
// semicolon leaves the barcode empty. It ends in CRLF, so a row can be appended directly.
const std::string kRussianHeader =
    "Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;Штрих-код\r\n";

// One input file and what the program must do with it. The status picks the check made on the
// goods file: GoodsToolOk compares it with the records in after, another status requires it to be
// as empty as it was before the import.
struct RowCase {
    const char *label;
    std::string csv;
    int status;
    std::vector<GoodsRecord> after;  // on success
    // Standard error under ru_RU.UTF-8 and under C, each line without its "FILE" in front.
    std::vector<std::string> russian;
    // The two lists hold the same messages in the order the program prints them. An empty list is
    // a check too: nothing may then appear on standard error.
    std::vector<std::string> english;
};

// GoogleTest finds this by the argument's type and prints the label for a failed case instead of a
// dump of the structure.
void PrintTo(const RowCase &c, std::ostream *os) {
    *os << c.label;
}

class SpreadsheetRows : public ::testing::TestWithParam<RowCase> {};

// Each case runs once per language. The record and status checks are the same in both, which shows
// that the locale changes only the wording and not what is imported or refused.
TEST_P(SpreadsheetRows, ImportOrARefusalInTheLocalesLanguage) {
    const RowCase &c = GetParam();
    for (const bool russian : {true, false}) {
        SCOPED_TRACE(russian ? "ru_RU.UTF-8" : "C");
        // A new folder for each language, so that the second run cannot meet files that the first
        // one wrote.
        TempFolder dir;
        const std::string csv = dir / "in.csv", goods = dir / "tavrelok.dat";
        WriteFile(csv, c.csv);
        // The goods file exists but is empty before the import. A refused import can then be
        // checked by reading it back: a partial write would leave bytes in it.
        WriteFile(goods, "");
        const ToolRun run = Program(dir, {"import", csv, goods}, russian ? "ru_RU.UTF-8" : "C");
        EXPECT_EQ(run.status, c.status);
        std::string expected;
        for (const std::string &line : russian ? c.russian : c.english) {
            // A copy, because the case is const and the paths put into the line belong to this
            // run's folder.
            std::string l = line;
            for (const char *name : {"FILE", "GOODS"}) {
                // The expected texts cannot hold the temporary paths, so the words are replaced
                // here: "FILE:2: Цена" becomes the path of in.csv followed by ":2: Цена". Only the
                // first occurrence of each word is replaced, so a line may name each file once.
                const size_t at = l.find(name);
                // A line mostly names just one of the two files; replace() at npos would throw
                // std::out_of_range.
                if (at != std::string::npos)
                    l.replace(at, std::strlen(name), name[0] == 'F' ? csv : goods);
            }
            expected += l + "\n";
        }
        // Standard error is compared whole, so an additional line, a missing one or another order
        // fails the case.
        EXPECT_EQ(run.err, expected);
        // An import replaces the contents, so on success the file must hold exactly the records of
        // the case, byte for byte.
        if (c.status == GoodsToolOk)
            EXPECT_EQ(ReadFile(goods), GoodsBytes(c.after));
        else
            EXPECT_EQ(ReadFile(goods), "");
    }
}

// The quantity "4,500" of a row sold by weight is stored as 4500, in thousandths, while the price
// "89,50" is refused because it has a fraction. The three barcodes of BarcodeTurnedIntoANumber are
// each reported with their own line number, so reading goes on after a bad row and the file is
// refused as a whole. The error names a column by the word in the file's own header: "Цена" in one
// case, "price" in another, whatever the locale.
INSTANTIATE_TEST_SUITE_P(
    TheShopsFiles, SpreadsheetRows,
    ::testing::Values(
        RowCase{"Windows1251",
                Cp1251(kRussianHeader + "7;Хлеб;1200;3;1;1;2;\r\n"),
                GoodsToolOk,
                {Rec(7, "Хлеб", 1200, 3, 1, 1, 2)},
                {"tavrelok-goods: FILE: не UTF-8; читается как Windows-1251"},
                {"tavrelok-goods: FILE: not UTF-8; read as Windows-1251"}},
        RowCase{"Koi8R",
                InCodePage("code;name;price;quantity;piece;section;group;barcode\r\n"
                           "7;Хлеб ржаной;1200;3;1;1;2;\r\n",
                           "KOI8-R"),
                GoodsToolBadData,
                {},
                {"tavrelok-goods: FILE: буквы файла похожи на KOI8-R, а не на Windows-1251: "
                 "строка 2 читается как «7;Хлеб ржаной;1200;3;1;1;2;» в KOI8-R и как «7;иМЕВ "
                 "ТЦБОПК;1200;3;1;1;2;» в Windows-1251; укажите --encoding koi8-r, чтобы "
                 "читать файл как KOI8-R, или --encoding cp1251, чтобы всё же читать его как "
                 "Windows-1251",
                 "tavrelok-goods: GOODS оставлен без изменений"},
                {"tavrelok-goods: FILE: its letters look like KOI8-R, not Windows-1251: line 2 "
                 "reads \"7;Хлеб ржаной;1200;3;1;1;2;\" as KOI8-R and \"7;иМЕВ "
                 "ТЦБОПК;1200;3;1;1;2;\" as Windows-1251; give --encoding koi8-r to read it "
                 "as KOI8-R, or --encoding cp1251 to read it as Windows-1251 all the same",
                 "tavrelok-goods: GOODS is left as it was"}},
        RowCase{"WeightWithAComma",
                kRussianHeader + "7;Сыр;500;4,500;0;1;2;\r\n",
                GoodsToolOk,
                {Rec(7, "Сыр", 500, 4500, 0, 1, 2)},
                {},
                {}},
        RowCase{"PriceWithAComma",
                kRussianHeader + "7;Сыр;89,50;1;1;1;2;\r\n",
                GoodsToolBadData,
                {},
                {"FILE:2: Цена: цена — целое число: файл товаров хранит цену в целых единицах",
                 "tavrelok-goods: GOODS оставлен без изменений"},
                {"FILE:2: Цена: a price is a whole number: the goods file keeps whole units",
                 "tavrelok-goods: GOODS is left as it was"}},
        RowCase{"RussianHeadersInAnotherOrder",
                "Штрих-код;Гр;Сек;Штучный;Количество;Цена;Наименование товара;Номер\r\n"
                "4607001234567;2;1;1;3;1200;Хлеб;7\r\n",
                GoodsToolOk,
                {Rec(7, "Хлеб", 1200, 3, 1, 1, 2, "4607001234567")},
                {},
                {}},
        RowCase{"BarcodeTurnedIntoANumber",
                kRussianHeader + "7;Хлеб;1200;3;1;1;2;4,6E+12\r\n8;Соль;10;1;1;0;0;4.6e12\r\n"
                                 "9;Мука;10;1;1;0;0;4600000000000,00\r\n",
                GoodsToolBadData,
                {},
                {"FILE:2: Штрих-код: электронная таблица превратила штрих-код в число и потеряла "
                 "его цифры; задайте столбцу текстовый формат, введите штрих-коды заново и "
                 "сохраните",
                 "FILE:3: Штрих-код: электронная таблица превратила штрих-код в число и потеряла "
                 "его цифры; задайте столбцу текстовый формат, введите штрих-коды заново и "
                 "сохраните",
                 "FILE:4: Штрих-код: электронная таблица превратила штрих-код в число и потеряла "
                 "его цифры; задайте столбцу текстовый формат, введите штрих-коды заново и "
                 "сохраните",
                 "tavrelok-goods: GOODS оставлен без изменений"},
                {"FILE:2: Штрих-код: the spreadsheet turned the barcode into a number and lost "
                 "its digits; format the column as text, enter the barcodes again and save",
                 "FILE:3: Штрих-код: the spreadsheet turned the barcode into a number and lost "
                 "its digits; format the column as text, enter the barcodes again and save",
                 "FILE:4: Штрих-код: the spreadsheet turned the barcode into a number and lost "
                 "its digits; format the column as text, enter the barcodes again and save",
                 "tavrelok-goods: GOODS is left as it was"}},
        RowCase{"PlainNamesKeepTheirWordsInErrors",
                "code;name;price;quantity;piece;section;group;barcode\n7;Хлеб;x;3;1;1;2;ABC\n",
                GoodsToolBadData,
                {},
                {"FILE:2: price: не целое число от 0 до 2147483647",
                 "FILE:2: barcode: не цифры; штрих-код состоит только из цифр 0–9",
                 "tavrelok-goods: GOODS оставлен без изменений"},
                {"FILE:2: price: not a whole number from 0 to 2147483647",
                 "FILE:2: barcode: not digits; a barcode is 0 to 9 only",
                 "tavrelok-goods: GOODS is left as it was"}}));

// Help and the summary lines follow the locale too; the command words stay as typed.
TEST(Language, HelpAndResultsInTheLocalesLanguage) {
    TempFolder dir;
    const ToolRun help = Program(dir, {"import", "--help"}, "ru_RU.UTF-8");
    EXPECT_EQ(help.status, GoodsToolOk);
    // Only the synopsis, up to the first blank line, is compared exactly. Its second line is
    // indented to the column where the first option starts. Were there no blank line, find() would
    // give npos and the whole help would be compared and fail.
    EXPECT_EQ(help.out.substr(0, help.out.find("\n\n")),
              "использование: tavrelok-goods import [--append] [--allow-empty] [--encoding E]\n"
              "                                     FILE.csv GOODS_FILE");
    EXPECT_NE(help.out.find("Читает CSV"), std::string::npos) << help.out;
    // The same request under C, cut to the six characters of "usage:", shows that the Russian text
    // above came from the locale.
    EXPECT_EQ(Program(dir, {"import", "--help"}, "C").out.substr(0, 6), "usage:");

    // Two records, because the Russian noun changes with the number: "2 записи" is neither the
    // form for one nor the form for five.
    WriteFile(dir / "in.csv", kRussianHeader + "7;Хлеб;1200;3;1;1;2;\r\n8;Соль;1;1;1;0;0;\r\n");
    const ToolRun run =
        Program(dir, {"import", dir / "in.csv", dir / "tavrelok.dat"}, "ru_RU.UTF-8");
    EXPECT_EQ(run.status, GoodsToolOk) << run.err;
    EXPECT_EQ(run.out, dir / "tavrelok.dat" + ": импортированы 2 записи\n");
    // This reads the file that the import above has just written, so the two runs must stay in
    // this order.
    const ToolRun check = Program(dir, {"check", dir / "tavrelok.dat"}, "ru_RU.UTF-8");
    EXPECT_EQ(check.out, dir / "tavrelok.dat" + ": 2 записи, ошибок нет\n");
    const ToolRun wrong = Program(dir, {"send"}, "ru_RU.UTF-8");
    EXPECT_EQ(wrong.status, GoodsToolFailed);
    // Only the first line is compared, so text that may follow the message is not fixed by this
    // test. The command word is repeated as it was typed.
    EXPECT_EQ(wrong.err.substr(0, wrong.err.find('\n')),
              "tavrelok-goods: неизвестная команда send");
    // The option stands last, with nothing after it to take as its value. The message names the
    // command and the option untranslated.
    const ToolRun noValue = Program(dir, {"export", dir / "tavrelok.dat", "-o"}, "ru_RU.UTF-8");
    EXPECT_EQ(noValue.status, GoodsToolFailed);
    EXPECT_EQ(noValue.err.substr(0, noValue.err.find('\n')),
              "tavrelok-goods: export: для параметра -o нужно значение");
}

}  // namespace
