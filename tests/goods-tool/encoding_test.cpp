// The encoding of a CSV file: told from its bytes only where it is clearly one, refused with the
// line that shows it otherwise, and named with --encoding. The shop's names are real ones: a
// genuine Windows-1251 price list must never be refused, and KOI8-R, code page 866 or UTF-8
// must never be read as Windows-1251 without a word.
#include <gtest/gtest.h>

#include <QString>
#include <ostream>
#include <string>
#include <vector>

#include "goods-tool/csv_encoding.h"
#include "goods-tool/goods_tool.h"
#include "tool_support.h"

using namespace goodstest;

namespace {

using Verdict = CsvEncodingGuess::Verdict;

const std::string kPlainHeader = "code;name;price;quantity;piece;section;group;barcode\r\n";
const std::string kRussianHeader =
    "Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;Штрих-код\r\n";

// Names as a shop's price list has them: brands in quotes, sizes, abbreviations, ё; each in
// KOI8-R and in code page 866 too.
const char *const kShopNames[] = {
    "Хлеб ржаной",
    "Батон нарезной 400 г",
    "Молоко 3,2% 1 л",
    "Кефир 1% 0,5 л",
    "Сметана 20% 200 г",
    "Творог 9% 180 г",
    "Сыр \"Российский\"",
    "Масло сливочное 82,5%",
    "Яйцо С1 10 шт",
    "Сахар-песок 1 кг",
    "Соль поваренная",
    "Мука пшеничная в/с",
    "Гречка ядрица 800 г",
    "Рис круглозерный",
    "Макароны \"Рожки\"",
    "Чай чёрный 100 пак.",
    "Кофе растворимый",
    "Колбаса докторская",
    "Сосиски молочные",
    "Пельмени \"Сибирские\"",
    "Курица охлаждённая",
    "Фарш говяжий 400 г",
    "Сельдь с/с",
    "Майонез 67% 400 мл",
    "Кетчуп томатный",
    "Масло подсолнечное",
    "Печенье овсяное",
    "Конфеты \"Ромашка\"",
    "Шоколад молочный",
    "Вафли лимонные",
    "Пряники мятные",
    "Сок яблочный 1 л",
    "Вода минеральная",
    "Пиво светлое 0,5 л",
    "Квас хлебный 2 л",
    "Сигареты",
    "Спички",
    "Мыло хозяйственное",
    "Порошок стиральный",
    "Зубная паста",
    "Шампунь 400 мл",
    "Бумага туалетная",
    "Пакет-майка",
    "Лук репчатый",
    "Картофель",
    "Морковь мытая",
    "Капуста белокочанная",
    "Яблоки Голден",
    "Бананы",
    "Апельсины",
    "Огурцы",
    "Помидоры",
    "Чеснок",
    "Лимоны",
    "Семечки жареные",
    "Горошек зелёный",
    "Кукуруза сахарная",
    "Тушёнка говяжья",
    "Шпроты в масле",
    "Икра кабачковая",
    "Горчица",
    "Уксус 9%",
    "Дрожжи сухие",
    "Крупа манная",
    "Хлопья овсяные",
    "Мёд цветочный",
    "Варенье клубничное",
    "Зефир бело-розовый",
    "Мороженое пломбир",
    "Йогурт питьевой",
    "Ряженка 4%",
    "Щётка зубная",
    "Губка для посуды",
    "Батарейка АА",
    "Лампочка 60 Вт",
    "Свеча",
    "Журнал",
    "Газета",
    "Зажигалка",
    "Жвачка",
};

// Codes count from 0 on each call, so two calls joined in one file repeat them. Names go in as
// they are, without CSV quoting: {"Сигареты"} gives "0;Сигареты;100;1;1;0;0;" and CRLF, the
// barcode left empty.
std::string Rows(const std::vector<std::string> &names) {
    std::string rows;
    for (size_t i = 0; i < names.size(); ++i)
        rows += std::to_string(i) + ";" + names[i] + ";100;1;1;0;0;\r\n";
    return rows;
}

// The detour through QString is needed because a Cyrillic letter takes two bytes in UTF-8 and a
// bytewise toupper would not change it. The text must still be UTF-8 here, so callers convert to
// another code page after this, not before.
std::string Upper(const std::string &utf8) {
    return QString::fromStdString(utf8).toUpper().toStdString();
}

// The verdict's number is the index into the list, so the names must stand in the enumerators'
// order, and a new verdict needs its name here or the read runs past the end. Comparing names
// instead of numbers makes a failed test readable.
std::string Named(Verdict v) {
    const char *names[] = {"Clear", "NotUtf8", "LooksLike", "LineDiffers", "CannotTell"};
    return names[static_cast<int>(v)];
}

// ---- the guess from the bytes -------------------------------------------------------------------

struct GuessCase {
    const char *label;
    std::string bytes;
    // Decides which of the fields below are compared at all; in the others a case carries a filler
    // value.
    Verdict verdict;
    CsvEncoding encoding;  // Clear, LooksLike, CannotTell: what it reads best as
    CsvEncoding other;     // LineDiffers, CannotTell
    int line;              // 0: any
    // Compared in every case, unlike the fields above, so a case that leaves it out demands that
    // exactly 0 bad bytes are reported.
    size_t badBytes = 0;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter. Without it a
// failure would dump the raw bytes of the struct.
void PrintTo(const GuessCase &c, std::ostream *os) {
    *os << c.label;
}

class Guess : public ::testing::TestWithParam<GuessCase> {};

TEST_P(Guess, TellsTheEncodingOnlyWhereItIsClear) {
    const GuessCase &c = GetParam();
    const CsvEncodingGuess g = GuessCsvEncoding(c.bytes);
    EXPECT_EQ(Named(g.verdict), Named(c.verdict));
    // NotUtf8 and LineDiffers are about a place in the file, so the table promises nothing about
    // the best reading there, and a mismatch in that field is not an error.
    if (c.verdict != Verdict::NotUtf8 && c.verdict != Verdict::LineDiffers) {
        EXPECT_STREQ(CsvEncodingName(g.encoding), CsvEncodingName(c.encoding));
    }
    if (c.verdict == Verdict::LineDiffers || c.verdict == Verdict::CannotTell) {
        EXPECT_STREQ(CsvEncodingName(g.other), CsvEncodingName(c.other));
    }
    if (c.line > 0) {
        EXPECT_EQ(g.line, c.line);
    }
    EXPECT_EQ(g.badBytes, c.badBytes);
}

std::string AllNames() {
    return Rows(std::vector<std::string>(std::begin(kShopNames), std::end(kShopNames)));
}

// 5000 rows of UTF-8 with one byte near the end that is not.
std::string Utf8WithOneBadByte() {
    std::string rows;
    // The modulus is the length of kShopNames, 80 names; if the list gets shorter, this must
    // follow or the index runs past its end. With the header the file has 5001 lines, each row on
    // line i + 2.
    for (int i = 0; i < 5000; ++i)
        rows += std::to_string(i) + ";" + kShopNames[i % 80] + ";100;1;1;0;0;\r\n";
    std::string text = kPlainHeader + rows;
    // Counting back from the end by the length of the last row's tail lands just behind its name:
    // row 4999 has name 4999 % 80 = 39, "Зубная паста", and the byte follows it. 0xFF occurs
    // nowhere in UTF-8, so this makes exactly one bad byte.
    text.insert(text.size() - std::string(";100;1;1;0;0;\r\n").size(), "\xFF");  // line 5001
    return text;
}

// Rows of Windows-1251 and then rows of UTF-8, as two files pasted together give.
std::string Windows1251ThenUtf8() {
    const std::vector<std::string> names(std::begin(kShopNames), std::end(kShopNames));
    return Cp1251(kPlainHeader + Rows({names.begin(), names.begin() + 60})) +
           Rows({"Хлеб ржаной", "Молоко 3,2% 1 л"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, Guess,
    ::testing::Values(
        GuessCase{"Utf8", kRussianHeader + AllNames(), Verdict::Clear, CsvEncoding::Utf8,
                  CsvEncoding::Utf8, 0},
        GuessCase{"Ascii", kPlainHeader + "7;Tea;1;1;1;0;0;\r\n", Verdict::Clear, CsvEncoding::Utf8,
                  CsvEncoding::Utf8, 0},
        GuessCase{"Utf16", std::string("\xFF\xFE\x63\x00\xFF", 5), Verdict::Clear,
                  CsvEncoding::Utf8, CsvEncoding::Utf8, 0},
        GuessCase{"Windows1251", Cp1251(kPlainHeader + AllNames()), Verdict::Clear,
                  CsvEncoding::Windows1251, CsvEncoding::Utf8, 0},
        GuessCase{"Windows1251InCapitals", Cp1251(Upper(kRussianHeader + AllNames())),
                  Verdict::Clear, CsvEncoding::Windows1251, CsvEncoding::Utf8, 0},
        GuessCase{"Utf8ButForOneByte", Utf8WithOneBadByte(), Verdict::NotUtf8, CsvEncoding::Utf8,
                  CsvEncoding::Utf8, 5001, 1},
        // A byte-order mark says UTF-8, whatever the rest looks like.
        GuessCase{
            "ByteOrderMarkBeforeWindows1251",
            "\xEF\xBB\xBF" + Cp1251(kPlainHeader + "7;Хлеб;1;1;1;0;0;\r\n8;Соль;1;1;1;0;0;\r\n"),
            Verdict::NotUtf8, CsvEncoding::Utf8, CsvEncoding::Utf8, 2, 8},
        GuessCase{"Koi8R", InCodePage(kPlainHeader + AllNames(), "KOI8-R"), Verdict::LooksLike,
                  CsvEncoding::Koi8R, CsvEncoding::Utf8, 0},
        GuessCase{"Koi8RInCapitals", InCodePage(Upper(kRussianHeader + AllNames()), "KOI8-R"),
                  Verdict::LooksLike, CsvEncoding::Koi8R, CsvEncoding::Utf8, 1},
        GuessCase{"Cp866", InCodePage(kPlainHeader + AllNames(), "CP866"), Verdict::LooksLike,
                  CsvEncoding::Cp866, CsvEncoding::Utf8, 0},
        GuessCase{"Utf8RowsAmongWindows1251", Windows1251ThenUtf8(), Verdict::LineDiffers,
                  CsvEncoding::Windows1251, CsvEncoding::Utf8, 62},
        // Three letters in capitals: Windows-1251 "ЧАЙ" or KOI8-R "вюи", no more to go by.
        GuessCase{"OneShortNameInCapitals", Cp1251(kPlainHeader + "7;ЧАЙ;1;1;1;0;0;\r\n"),
                  Verdict::CannotTell, CsvEncoding::Windows1251, CsvEncoding::Koi8R, 2},
        // Western text: none of the four reads like Russian.
        GuessCase{"Latin1",
                  kPlainHeader + "7;Caf\xE9 cr\xE8me;1;1;1;0;0;\r\n8;M\xFCsli;1;1;1;0;0;\r\n",
                  Verdict::CannotTell, CsvEncoding::Cp866, CsvEncoding::Utf8, 2}));

// Every name of the list, alone in a file of its own, as a shop writes it: a Windows-1251 file
// is taken as that, and the same name in KOI8-R or code page 866 is never read as it.
TEST(GuessShopNames, EachNameAloneIsItsOwnEncodingOrAQuestion) {
    for (const char *name : kShopNames) {
        SCOPED_TRACE(name);
        const std::string csv = kPlainHeader + Rows({name});
        EXPECT_EQ(Named(GuessCsvEncoding(Cp1251(csv)).verdict), "Clear");
        EXPECT_EQ(GuessCsvEncoding(Cp1251(csv)).encoding, CsvEncoding::Windows1251);
        for (const char *page : {"KOI8-R", "CP866"}) {
            // The guess may be sure of the right page or leave the question open. The encoding is
            // checked in both cases, because an unsure guess also carries a best reading, and that
            // must not be Windows-1251 either.
            const CsvEncodingGuess g = GuessCsvEncoding(InCodePage(csv, page));
            EXPECT_NE(Named(g.verdict), "Clear") << page;
            EXPECT_NE(g.encoding, CsvEncoding::Windows1251) << page;
        }
        // In capitals alone, a short name may be a question; it is never another encoding.
        const CsvEncodingGuess capitals = GuessCsvEncoding(Cp1251(Upper(csv)));
        // Capitals are the hard case: KOI8-R has small letters where Windows-1251 has capitals, so
        // a short word in capitals can read as a word in small letters in the other page.
        EXPECT_TRUE(capitals.verdict == Verdict::Clear || capitals.verdict == Verdict::CannotTell);
        EXPECT_EQ(capitals.encoding, CsvEncoding::Windows1251);
    }
}

// Three names are enough, in any case and without the Russian header; with the header, which
// export --excel writes, one name is.
TEST(GuessShopNames, AFewNamesAreClearInEveryEncoding) {
    const struct {
        const char *page;  // nullptr: Windows-1251 through the tool's own helper
        CsvEncoding encoding;
        Verdict verdict;
    } pages[] = {
        {nullptr, CsvEncoding::Windows1251, Verdict::Clear},
        {"KOI8-R", CsvEncoding::Koi8R, Verdict::LooksLike},
        {"CP866", CsvEncoding::Cp866, Verdict::LooksLike},
    };
    // Both branches take UTF-8, so the texts below are built and put in capitals once, before the
    // page is chosen.
    const auto in = [](const char *page, const std::string &utf8) {
        return page ? InCodePage(utf8, page) : Cp1251(utf8);
    };
    constexpr size_t kNames = sizeof kShopNames / sizeof kShopNames[0];
    for (const auto &p : pages) {
        SCOPED_TRACE(CsvEncodingName(p.encoding));
        for (size_t i = 0; i < kNames; ++i) {
            // The index wraps round, so the last names get a full trio too: i = 79 takes names 79,
            // 0 and 1.
            const std::vector<std::string> three = {kShopNames[i], kShopNames[(i + 1) % kNames],
                                                    kShopNames[(i + 2) % kNames]};
            // Four files for each name: three names as written and in capitals under the plain
            // header, then the one name as written and in capitals under the Russian header. Upper
            // changes the header line as well as the rows.
            for (const std::string &csv :
                 {kPlainHeader + Rows(three), Upper(kPlainHeader + Rows(three)),
                  kRussianHeader + Rows({kShopNames[i]}),
                  Upper(kRussianHeader + Rows({kShopNames[i]}))}) {
                const CsvEncodingGuess g = GuessCsvEncoding(in(p.page, csv));
                EXPECT_EQ(Named(g.verdict), Named(p.verdict)) << csv;
                EXPECT_EQ(g.encoding, p.encoding) << csv;
            }
        }
    }
}

// Files of Latin names with the few signs Windows-1251 gives them, and of Ukrainian names: the
// letters or signs are few or not Russian, and Windows-1251 still reads clearly best.
TEST(GuessShopNames, FewLettersOrOtherLettersOfWindows1251) {
    for (const std::string &rows : {
             // The dash is the only character here beyond ASCII. Without it the file would be
             // plain ASCII and the guess would be UTF-8, as the Ascii case above shows, so a
             // single byte has to settle it.
             Rows({"Coca-Cola – 0,5 l"}),
             Rows({"Coca\u00A0Cola 0,5 l", "Fanta\u00A00,5 l"}),
             Rows({"Item №5", "«Lipton» tea"}),
             Rows({"Хліб житній", "Сир твердий", "Олія соняшникова", "Їжак"}),
             Rows({"Wi-Fi роутер", "USB кабель 1 м"}),
         }) {
        SCOPED_TRACE(rows);
        const CsvEncodingGuess g = GuessCsvEncoding(Cp1251(kPlainHeader + rows));
        EXPECT_EQ(Named(g.verdict), "Clear");
        EXPECT_EQ(g.encoding, CsvEncoding::Windows1251);
    }
}

TEST(CsvEncodingNames, AsTheOptionTakesThem) {
    const struct {
        const char *name;
        // Empty where the name must be refused. "koi8-u" is among these so that a near miss is not
        // taken for KOI8-R.
        std::optional<CsvEncoding> encoding;
    } cases[] = {
        {"utf-8", CsvEncoding::Utf8},
        {"UTF8", CsvEncoding::Utf8},
        {"cp1251", CsvEncoding::Windows1251},
        {"Windows-1251", CsvEncoding::Windows1251},
        {"koi8-r", CsvEncoding::Koi8R},
        {"KOI8R", CsvEncoding::Koi8R},
        {"cp866", CsvEncoding::Cp866},
        {"IBM866", CsvEncoding::Cp866},
        {"latin1", std::nullopt},
        {"", std::nullopt},
        {"koi8-u", std::nullopt},
    };
    for (const auto &c : cases) EXPECT_EQ(CsvEncodingNamed(c.name), c.encoding) << c.name;
    // The other direction: the option text the tool gives for an encoding must be one it accepts
    // itself, and must lead back to the same encoding.
    for (const CsvEncoding e :
         {CsvEncoding::Utf8, CsvEncoding::Windows1251, CsvEncoding::Koi8R, CsvEncoding::Cp866})
        EXPECT_EQ(CsvEncodingNamed(CsvEncodingOption(e)), e);
}

TEST(CsvLineText, ShowsOneLineReadSoAndNoMore) {
    // The third line is added outside Cp1251 because 0x98 is the byte Windows-1251 assigns to no
    // character, so no text converts to it. That line has no line end, which tests the last line
    // of a file as well.
    const std::string bytes = Cp1251("first\r\n7;Хлеб\t;x\r\n") + "8;\x98;" + std::string(50, 'a');
    EXPECT_EQ(CsvLineText(bytes, 1, CsvEncoding::Windows1251), "first");
    // The line end is dropped and the tab is shown as '?', so the text stays on one line when a
    // message quotes it.
    EXPECT_EQ(CsvLineText(bytes, 2, CsvEncoding::Windows1251), "7;Хлеб?;x");
    // The same four bytes, D5 EB E5 E1, are "Хлеб" in Windows-1251 and "уКЕА" in KOI8-R, with the
    // case turned round.
    EXPECT_EQ(CsvLineText(bytes, 2, CsvEncoding::Koi8R), "7;уКЕА?;x");
    // Five marks: one for each of the four bytes that are not UTF-8, and one for the tab.
    EXPECT_EQ(CsvLineText(bytes, 2, CsvEncoding::Utf8), "7;?????;x");
    // The limit counts characters shown, not the ellipsis: "8;?;" is 4 and six letters make 10,
    // then "…" says that more follows.
    EXPECT_EQ(CsvLineText(bytes, 3, CsvEncoding::Windows1251, 10), "8;?;aaaaaa…");
    // A line number past the end gives empty text, not an error.
    EXPECT_EQ(CsvLineText(bytes, 4, CsvEncoding::Windows1251), "");
}

// ---- the import -------------------------------------------------------------------------------

struct RefusalCase {
    const char *label;
    std::string csv;
    // Begins with ":62:" and the like where one line is to blame, and with ": " where the whole
    // file is in question.
    std::string message;  // standard error's first line, after "tavrelok-goods: FILE"
};

void PrintTo(const RefusalCase &c, std::ostream *os) {
    *os << c.label;
}

class EncodingRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(EncodingRefusal, SaysWhatItBelievesAndHowToForceIt) {
    const RefusalCase &c = GetParam();
    TempFolder dir;
    const std::string csv = dir / "in.csv", goods = dir / "tavrelok.dat";
    // A goods file that already holds a record, so the test can tell a refusal that leaves it
    // alone from one that empties or rewrites it.
    const std::string before = GoodsBytes({Rec(1, "Соль", 30, 10, 1, 0, 0)});
    WriteFile(csv, c.csv);
    WriteFile(goods, before);
    const ToolRun run = Tool({"import", csv, goods});
    EXPECT_EQ(run.status, GoodsToolBadData);
    // The whole of standard error is compared, so a further line, such as an error for each row,
    // would fail the test. The paths are put in at run time because the folder is temporary.
    EXPECT_EQ(run.err, "tavrelok-goods: " + csv + c.message + "\ntavrelok-goods: " + goods +
                           " is left as it was\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(goods), before);
    // The unchanged bytes alone would not show a write that was undone; this checks that the
    // refusal left no generations beside the file.
    EXPECT_FALSE(HasGenerations(goods));
}

// Quoted lines are cut at 40 characters, hence "Количеств…" in the KOI8-R case. Read as
// Windows-1251, each two-byte UTF-8 letter shows as two characters, so "Хлеб" becomes "РҐР»РµР±".
// In the CP866 case the bytes for "а" and "н" turn into a no-break space and a soft hyphen,
// written as escapes because they can't be seen in the source.
INSTANTIATE_TEST_SUITE_P(
    Files, EncodingRefusal,
    ::testing::Values(
        RefusalCase{"Utf8ButForOneByte", Utf8WithOneBadByte(),
                    ":5001: not UTF-8, though the rest of the file is (bytes that are not: 1); "
                    "mend them, or name the file's encoding with --encoding utf-8, cp1251, "
                    "koi8-r or cp866"},
        RefusalCase{"Koi8R", InCodePage(kRussianHeader + "7;Хлеб;1200;3;1;1;2;\r\n", "KOI8-R"),
                    ": its letters look like KOI8-R, not Windows-1251: line 1 reads \"Номер;"
                    "Наименование товара;Цена;Количеств…\" as KOI8-R and \"оПНЕТ;оБЙНЕОПЧБОЙЕ "
                    "ФПЧБТБ;гЕОБ;лПМЙЮЕУФЧ…\" as Windows-1251; give --encoding koi8-r to read it "
                    "as KOI8-R, or --encoding cp1251 to read it as Windows-1251 all the same"},
        RefusalCase{
            "Cp866", InCodePage(kPlainHeader + "7;Хлеб ржаной;1200;3;1;1;2;\r\n", "CP866"),
            ": its letters look like CP866, not Windows-1251: line 2 reads \"7;Хлеб "
            "ржаной;1200;3;1;1;2;\" as CP866 and \"7;•«ҐЎ а¦\u00A0\u00AD®©;1200;3;1;1;2;\" as "
            "Windows-1251; give --encoding cp866 to read it as CP866, or --encoding "
            "cp1251 to read it as Windows-1251 all the same"},
        RefusalCase{"Utf8RowsAmongWindows1251", Windows1251ThenUtf8(),
                    ":62: this line reads as UTF-8 (\"0;Хлеб ржаной;100;1;1;0;0;\"), the rest of "
                    "the file as Windows-1251 (here \"0;РҐР»РµР± СЂР¶Р°РЅРѕР№;100;1;1;0;0;\"); "
                    "save the file in one encoding, or name the one to read it in with "
                    "--encoding"},
        RefusalCase{"TooFewLetters", Cp1251(kPlainHeader + "7;ЧАЙ;1;1;1;0;0;\r\n"),
                    ": cannot tell its encoding: line 2 reads \"7;ЧАЙ;1;1;1;0;0;\" as "
                    "Windows-1251 or \"7;вюи;1;1;1;0;0;\" as KOI8-R, and no reading is clearly "
                    "Russian text; name it with --encoding utf-8, cp1251, koi8-r or cp866"}));

// What the refusals ask for: each file imported as it was written.
TEST(EncodingNamed, ReadsTheFileAsNamed) {
    // The second row is the name in capitals that the guess finds too short to tell; with the
    // encoding named, it has to come through like the other.
    const std::string rows = kRussianHeader + "7;Хлеб ржаной;1200;3;1;1;2;\r\n8;ЧАЙ;5;1;1;0;0;\r\n";
    const std::vector<GoodsRecord> expected = {Rec(7, "Хлеб ржаной", 1200, 3, 1, 1, 2),
                                               Rec(8, "ЧАЙ", 5, 1, 1, 0, 0)};
    const struct {
        const char *option;
        std::string bytes;
    } cases[] = {
        {"koi8-r", InCodePage(rows, "KOI8-R")},
        {"cp866", InCodePage(rows, "CP866")},
        {"cp1251", Cp1251(rows)},
        {"utf-8", rows},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        TempFolder dir;
        // The folder is new for each encoding and holds no goods file, so the bytes compared below
        // can only come from this import.
        WriteFile(dir / "in.csv", c.bytes);
        const ToolRun run =
            Tool({"import", "--encoding", c.option, dir / "in.csv", dir / "tavrelok.dat"});
        EXPECT_EQ(run.status, GoodsToolOk) << run.err;
        EXPECT_EQ(run.err, "");
        // One expected file for all four: the stored bytes must not depend on the encoding the CSV
        // came in.
        EXPECT_EQ(ReadFile(dir / "tavrelok.dat"), GoodsBytes(expected));
    }

    // A sign of code page 866 that Windows-1251 lacks is refused, not stored as '?'.
    TempFolder dir;
    WriteFile(dir / "box.csv", InCodePage(kPlainHeader + "7;╔Хлеб╗;1;1;1;0;0;\r\n", "CP866"));
    const ToolRun box =
        Tool({"import", "--encoding", "cp866", dir / "box.csv", dir / "tavrelok.dat"});
    EXPECT_EQ(box.status, GoodsToolBadData);
    EXPECT_NE(box.err.find("box.csv:2: name: has a character outside Windows-1251"),
              std::string::npos)
        << box.err;

    // Read as UTF-8 all the same, the rows with bytes that are not are refused one by one.
    std::string broken = kPlainHeader + "7;Хлеб;1;1;1;0;0;\r\n8;Соль;1;1;1;0;0;\r\n";
    broken[broken.find("Соль")] = '\xFF';
    WriteFile(dir / "broken.csv", broken);
    const ToolRun utf8 =
        Tool({"import", "--encoding", "utf-8", dir / "broken.csv", dir / "tavrelok.dat"});
    EXPECT_EQ(utf8.status, GoodsToolBadData);
    // Only the first line is compared, as more output follows the row's error.
    EXPECT_EQ(utf8.err.substr(0, utf8.err.find('\n')),
              dir / "broken.csv" + ":3: name: not valid UTF-8");
}

TEST(EncodingNamed, AnUnknownNameIsAWrongCommandLine) {
    TempFolder dir;
    WriteFile(dir / "in.csv", kPlainHeader);
    const ToolRun run =
        Tool({"import", "--encoding", "latin1", dir / "in.csv", dir / "tavrelok.dat"});
    // A wrong option gives GoodsToolFailed, not GoodsToolBadData, so a script can tell a mistake
    // in the command from one in the file.
    EXPECT_EQ(run.status, GoodsToolFailed);
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')),
              "tavrelok-goods: import: --encoding takes utf-8, cp1251, koi8-r or cp866, not "
              "latin1");
}

}  // namespace
