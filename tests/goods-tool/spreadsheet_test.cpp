// tavrelok-goods and a spreadsheet in a Russian locale: the files such a spreadsheet saves
// (Windows-1251 or UTF-8 with a byte-order mark, Russian headers, decimal commas, CRLF), the
// form export --excel writes for it, and the round trip through one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "goods-tool/goods_tool.h"
#include "resources/resources.h"
#include "tool_support.h"

using namespace goodstest;

namespace {

std::string Fixture(const char *name) {
    return ReadFile(std::string(GOODS_TOOL_FIXTURES) + "/" + name);
}

// What the fixtures hold, written by hand: a count, weights the spreadsheet wrote as "1,5" and
// "2", a name with quotes and a semicolon, a barcode with leading zeros, a blank row.
const std::vector<GoodsRecord> kSaved = {
    Rec(7, "Хлеб ржаной", 1200, 3, 1, 1, 2, "4607001234567"),
    Rec(12, "Сыр \"Ламбер\"; 45%", 54000, 1500, 0, 2, 10, "4600000000001"),
    Rec(5, "Молоко, 1 л", 89, 2000, 0, 3, 4),
    Rec(30, "Гвозди", 15, 250, 0, 16, 99, "0012"),
    Rec(31, "Ёлка «Зимняя»", 2500, 1, 1, 0, 0),
};

TEST(SpreadsheetFiles, EachImportsAsTheGoodsFileWrittenByHand) {
    const struct {
        const char *fixture;
        std::string note;  // on standard error, after the program's name
    } cases[] = {
        {"saved-cp1251.csv", "in.csv: not UTF-8; read as Windows-1251"},
        {"saved-utf8-bom.csv", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        TempFolder dir;
        const std::string goods = dir / "tavrelok.dat";
        WriteFile(dir / "in.csv", Fixture(c.fixture));
        WriteFile(goods, "");
        const ToolRun run = Tool({"import", dir / "in.csv", goods});
        EXPECT_EQ(run.status, GoodsToolOk) << run.err;
        EXPECT_EQ(run.err,
                  c.note.empty() ? "" : "tavrelok-goods: " + dir.path() + "/" + c.note + "\n");
        EXPECT_EQ(run.out, goods + ": 5 records imported\n");
        EXPECT_EQ(ReadFile(goods), GoodsBytes(kSaved));
    }
}

TEST(SpreadsheetFiles, TheEncodingCanBeForced) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    WriteFile(dir / "in.csv", Fixture("saved-cp1251.csv"));
    for (const char *name : {"cp1251", "windows-1251", "Windows-1251"}) {
        WriteFile(goods, "");
        const ToolRun run = Tool({"import", "--encoding", name, dir / "in.csv", goods});
        EXPECT_EQ(run.status, GoodsToolOk) << name << run.err;
        EXPECT_EQ(run.err, "") << name;
        EXPECT_EQ(ReadFile(goods), GoodsBytes(kSaved)) << name;
    }
    // Read as UTF-8, the same bytes fail, and the goods file stays as it was.
    const ToolRun run = Tool({"import", "--encoding", "utf-8", dir / "in.csv", goods});
    EXPECT_EQ(run.status, GoodsToolBadData);
    EXPECT_NE(run.err.find("not valid UTF-8"), std::string::npos) << run.err;
    EXPECT_EQ(ReadFile(goods), GoodsBytes(kSaved));
}

// Read in pieces, the text stays whole: past 64 KiB and across a zero byte, which the rules
// refuse instead of the name being cut there.
TEST(SpreadsheetFiles, AWindows1251FileIsReadWhole) {
    TempFolder dir;
    std::string csv = "Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;Штрих-код\r\n";
    std::vector<GoodsRecord> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "Ёжик в тумане №" + std::to_string(i);
        csv += std::to_string(i) + ";" + name + ";1;2,5;0;0;0;\r\n";
        expected.push_back(Rec(static_cast<int16_t>(i), name.c_str(), 1, 2500, 0, 0, 0));
    }
    ASSERT_GT(Cp1251(csv).size(), 65536u);
    WriteFile(dir / "in.csv", Cp1251(csv));
    const ToolRun run = Tool({"import", dir / "in.csv", dir / "tavrelok.dat"});
    EXPECT_EQ(run.status, GoodsToolOk) << run.err.substr(0, 500);
    EXPECT_EQ(ReadFile(dir / "tavrelok.dat"), GoodsBytes(expected));

    WriteFile(dir / "zero.csv", Cp1251("Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;"
                                       "Штрих-код\r\n7;Хл") +
                                    std::string(1, '\0') + Cp1251("еб;1;1;1;0;0;\r\n"));
    const ToolRun zero = Tool({"import", dir / "zero.csv", dir / "tavrelok.dat"});
    EXPECT_EQ(zero.status, GoodsToolBadData);
    EXPECT_NE(zero.err.find("zero.csv:2: Наименование товара: has a character outside "
                            "Windows-1251"),
              std::string::npos)
        << zero.err;
}

// A shop's own table heads its columns with the words the operator knows: the entry dialog's
// labels, taken here from the dialog's own layout (so a renamed label fails), then the common
// words and mixtures of every kind of name. None of them has the piece column: the quantity
// tells the kind, as in the dialog.
TEST(HeaderWords, TheEntryDialogsLabelsNameTheirColumns) {
    const struct {
        int edit;
        const char *cell;
    } cells[] = {
        {res::CodeEditId, "7"},       {res::NameEditId, "Сыр"},  {res::PriceEditId, "540"},
        {res::QuantityEditId, "1,5"}, {res::SectionEditId, "2"}, {res::GroupEditId, "10"},
        {res::BarcodeEditId, "0012"},
    };
    std::string header, row;
    size_t named = 0;
    const res::DialogTemplate &dialog = res::Dialog1;
    for (size_t i = 0; i + 1 < dialog.count; ++i) {
        const res::DialogControl &label = dialog.controls[i];
        const res::DialogControl &edit = dialog.controls[i + 1];
        if (label.id != -1 || edit.kind != res::ControlKind::Edit) continue;
        for (const auto &c : cells) {
            if (c.edit != edit.id) continue;
            header += std::string(named ? ";" : "") + label.text;
            row += std::string(named ? ";" : "") + c.cell;
            ++named;
        }
    }
    ASSERT_EQ(named, std::size(cells)) << header;
    TempFolder dir;
    WriteFile(dir / "in.csv", header + "\r\n" + row + "\r\n");
    const ToolRun run = Tool({"import", dir / "in.csv", dir / "tavrelok.dat"});
    EXPECT_EQ(run.status, GoodsToolOk) << header << "\n" << run.err;
    EXPECT_EQ(ReadFile(dir / "tavrelok.dat"),
              GoodsBytes({Rec(7, "Сыр", 540, 1500, 0, 2, 10, "0012")}));
}

TEST(HeaderWords, EachColumnByAnyOfItsWords) {
    const char *headers[] = {
        "Код;Наименование товара;Цена;Кол-во;Секция;Группа;Штрихкод",
        "КОД;наименование товара;ЦЕНА;кол-во;СЕКЦИЯ;группа;ШТРИХКОД",
        " N ;Наименование товара;Цена;Количество;Сек;Гр;Штрих-код",
        "code;Наименование товара;price;Кол-во;Секция;group;Штрихкод",
    };
    for (const char *header : headers) {
        SCOPED_TRACE(header);
        TempFolder dir;
        WriteFile(dir / "in.csv", std::string(header) +
                                      "\r\n7;Хлеб;1200;3;1;2;4607001234567\r\n"
                                      "8;Сахар;300;1,5;1;2;\r\n");
        const ToolRun run = Tool({"import", dir / "in.csv", dir / "tavrelok.dat"});
        EXPECT_EQ(run.status, GoodsToolOk) << run.err;
        EXPECT_EQ(ReadFile(dir / "tavrelok.dat"),
                  GoodsBytes({Rec(7, "Хлеб", 1200, 3, 1, 1, 2, "4607001234567"),
                              Rec(8, "Сахар", 300, 1500, 0, 1, 2)}));
    }
}

// Written by hand from the records of goods_tool_test's fixture.
TEST(ExcelExport, WritesWindows1251WithRussianHeadersAndDecimalCommas) {
    TempFolder dir;
    WriteFile(dir / "tavrelok.dat",
              GoodsBytes({Rec(7, "Хлеб", 1200, 3, 1, 1, 2),
                          Rec(12, "Сыр; \"Ламбер\"", 54000, 1500, 0, 2, 10, "4600000000001"),
                          Rec(0, " Чай", 0, 0, 0, 0, 0, "0012"),
                          Rec(5, "Молоко, 1 л", 89, 2000, 0, 3, 4)}));
    const std::string expected = Cp1251(
        "Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;Штрих-код\r\n"
        "7;Хлеб;1200;3;1;1;2;\r\n"
        "12;\"Сыр; \"\"Ламбер\"\"\";54000;1,500;0;2;10;4600000000001\r\n"
        "0;\" Чай\";0;0,000;0;0;0;0012\r\n"
        "5;Молоко, 1 л;89;2,000;0;3;4;\r\n");
    const ToolRun run = Tool({"export", "--excel", dir / "tavrelok.dat", "-o", dir / "excel.csv"});
    EXPECT_EQ(run.status, GoodsToolOk) << run.err;
    EXPECT_EQ(ReadFile(dir / "excel.csv"), expected);
    // The plain form is unchanged by the option's existence.
    EXPECT_EQ(Tool({"export", dir / "tavrelok.dat"}).out.substr(0, 53),
              "code;name;price;quantity;piece;section;group;barcode\r");
}

// A name that begins with a formula's sign goes to the spreadsheet after an apostrophe, which
// makes it text; a name that begins with an apostrophe gets one more; import takes each back.
TEST(ExcelExport, ACellASpreadsheetWouldTakeAsAFormulaIsWrittenAsText) {
    TempFolder dir;
    const std::vector<GoodsRecord> records = {
        Rec(1, "=cmd|'/C calc'!A0", 1, 1, 1, 0, 0),
        Rec(2, "+1+1", 1, 1, 1, 0, 0),
        Rec(3, "@SUM(A1)", 1, 1, 1, 0, 0),
        Rec(4, "-5% скидка", 1, 1, 1, 0, 0),
        Rec(5, "'Рога' и копыта", 1, 1, 1, 0, 0),
        Rec(6, "''", 1, 1, 1, 0, 0),
        Rec(7, "'", 1, 1, 1, 0, 0),
        Rec(8, "Чай = 1+1", 1, 1, 1, 0, 0),
        Rec(9, "=1;2", 1, 1, 1, 0, 0),
    };
    WriteFile(dir / "a.dat", GoodsBytes(records));
    ASSERT_EQ(Tool({"export", "--excel", dir / "a.dat", "-o", dir / "excel.csv"}).status,
              GoodsToolOk);
    EXPECT_EQ(ReadFile(dir / "excel.csv"),
              Cp1251("Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;Штрих-код\r\n"
                     "1;'=cmd|'/C calc'!A0;1;1;1;0;0;\r\n"
                     "2;'+1+1;1;1;1;0;0;\r\n"
                     "3;'@SUM(A1);1;1;1;0;0;\r\n"
                     "4;'-5% скидка;1;1;1;0;0;\r\n"
                     "5;''Рога' и копыта;1;1;1;0;0;\r\n"
                     "6;''';1;1;1;0;0;\r\n"
                     "7;'';1;1;1;0;0;\r\n"
                     "8;Чай = 1+1;1;1;1;0;0;\r\n"
                     "9;\"'=1;2\";1;1;1;0;0;\r\n"));

    // The plain form is for programs, which would keep an apostrophe as part of the name: it
    // writes every name as it is. Both forms come back byte for byte.
    const ToolRun plain = Tool({"export", dir / "a.dat"});
    EXPECT_NE(plain.out.find("\r\n1;=cmd|'/C calc'!A0;"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("\r\n5;'Рога' и копыта;"), std::string::npos) << plain.out;
    for (const bool excel : {true, false}) {
        SCOPED_TRACE(excel ? "--excel" : "plain");
        std::vector<std::string> args = {"export", dir / "a.dat", "-o", dir / "a.csv"};
        if (excel) args.insert(args.begin() + 1, "--excel");
        ASSERT_EQ(Tool(args).status, GoodsToolOk);
        const ToolRun run = Tool({"import", dir / "a.csv", dir / "b.dat"});
        ASSERT_EQ(run.status, GoodsToolOk) << run.err;
        EXPECT_EQ(ReadFile(dir / "b.dat"), GoodsBytes(records));
    }
}

// The apostrophe comes off in a column named by its header word, the spreadsheet form, and
// only before a formula's sign or another apostrophe; a column of the plain form keeps it.
TEST(SpreadsheetFiles, OneApostropheBeforeAFormulasSignIsTakenOff) {
    const struct {
        const char *cell;
        const char *spreadsheet;  // the name read under "Наименование товара"; under "name"
                                  // it is the cell as it stands
    } cases[] = {
        {"'=A1", "=A1"}, {"'+1", "+1"}, {"'-1", "-1"}, {"'@A1", "@A1"}, {"''x", "'x"},
        {"'''", "''"},   {"'x", "'x"},  {"'", "'"},    {"x'=", "x'="},  {"=A1", "=A1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cell);
        for (const bool spreadsheet : {false, true}) {
            TempFolder dir;
            const std::string header =
                spreadsheet ? "Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;Штрих-код"
                            : "code;name;price;quantity;piece;section;group;barcode";
            WriteFile(dir / "in.csv", header + "\r\n7;" + c.cell + ";1;1;1;0;0;\r\n");
            const ToolRun run = Tool({"import", dir / "in.csv", dir / "tavrelok.dat"});
            ASSERT_EQ(run.status, GoodsToolOk) << run.err;
            EXPECT_EQ(ReadFile(dir / "tavrelok.dat"),
                      GoodsBytes({Rec(7, spreadsheet ? c.spreadsheet : c.cell, 1, 1, 1, 0, 0)}));
        }
    }
}

// A thousand records with Russian names, names a spreadsheet would take as formulas, every
// weight form and barcodes of every length.
std::vector<GoodsRecord> Catalogue() {
    const char *words[] = {"Хлеб",
                           "Сыр",
                           "Молоко",
                           "Ёлка",
                           "Чай «Бодрость»",
                           "Мыло; детское",
                           "Гвозди \"100\"",
                           "Щи",
                           "Юбка",
                           "Эскимо, 80 г",
                           "=cmd|'/C calc'!A0",
                           "+1+1",
                           "@SUM(A1)",
                           "-5% скидка",
                           "'Рога' и копыта"};
    constexpr int kWords = sizeof words / sizeof words[0];
    std::vector<GoodsRecord> records;
    for (int i = 0; i < 1000; ++i) {
        const std::string name = std::string(words[i % kWords]) + " " + std::to_string(i);
        std::string barcode;
        for (int k = 0; k < i % 14; ++k) barcode += static_cast<char>('0' + (i * 7 + k) % 10);
        const bool piece = i % 3 == 0;
        records.push_back(Rec(static_cast<int16_t>(i * 32), name.c_str(),
                              static_cast<uint32_t>(i) * 1013u, piece ? i : i * 997u % 100000u,
                              piece ? 1 : 0, static_cast<int16_t>(i % 17),
                              static_cast<int16_t>(i % 100), barcode.c_str()));
    }
    return records;
}

TEST(ExcelExport, AThousandRussianRecordsComeBackByteForByte) {
    TempFolder dir;
    const std::string original = GoodsBytes(Catalogue());
    WriteFile(dir / "a.dat", original);
    ASSERT_EQ(Tool({"export", "--excel", dir / "a.dat", "-o", dir / "a.csv"}).status, GoodsToolOk);
    const ToolRun run = Tool({"import", dir / "a.csv", dir / "b.dat"});
    ASSERT_EQ(run.status, GoodsToolOk) << run.err.substr(0, 2000);
    EXPECT_EQ(ReadFile(dir / "b.dat"), original);
}

// Through a real spreadsheet where one is installed (Debian's libreoffice-calc-nogui): the
// export opened in a Russian locale with the barcode column as text and formulas evaluated (as
// a spreadsheet that opens CSV with a double click does), saved as XLSX, saved back as CSV, and
// imported. A name taken as a formula would come back as its value.
TEST(ExcelExport, ThroughLibreOfficeAndBack) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "soffice is not installed (libreoffice-calc-nogui)";
    TempFolder dir;
    const std::string original = GoodsBytes(Catalogue());
    WriteFile(dir / "a.dat", original);
    ASSERT_EQ(Tool({"export", "--excel", dir / "a.dat", "-o", dir / "a.csv"}).status, GoodsToolOk);
    // Separator ';' (59), quote '"' (34), Windows-1251 (LibreOffice's text encoding 34), from
    // line 1, column 8 (the barcode) as text, Russian (1049); the thirteenth field evaluates
    // formulas.
    const std::string soffice =
        "cd '" + dir.path() + "' && HOME='" + dir.path() + "' soffice --headless --norestore ";
    ASSERT_EQ(
        std::system((soffice +
                     "--infilter='CSV:59,34,34,1,1/1/2/1/3/1/4/1/5/1/6/1/7/1/8/2,1049,false,false,"
                     "false,false,false,-1,true' "
                     "--convert-to xlsx a.csv >soffice.log 2>&1")
                        .c_str()),
        0)
        << ReadFile(dir / "soffice.log");
    ASSERT_EQ(
        std::system((soffice + "--convert-to 'csv:Text - txt - csv (StarCalc):59,34,34,1,,1049' "
                               "--outdir back a.xlsx >>soffice.log 2>&1")
                        .c_str()),
        0)
        << ReadFile(dir / "soffice.log");
    const ToolRun run = Tool({"import", dir / "back/a.csv", dir / "b.dat"});
    ASSERT_EQ(run.status, GoodsToolOk) << run.err.substr(0, 2000);
    EXPECT_EQ(ReadFile(dir / "b.dat"), original);
}

}  // namespace
