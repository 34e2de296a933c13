// tavrelok-goods reports: the journal beside a goods file to CSV, rows and day totals.
#include <gtest/gtest.h>
#include <kkm_journal.h>
#include <sys/stat.h>

#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "goods-tool/goods_tool.h"
#include "store/generations.h"
#include "store/report_journal.h"
#include "tool_support.h"

using namespace goodstest;

namespace {

// Local times at two offsets, across midnight: the day is the PC's day when the report came.
Report Item(int64_t utcMs, int16_t offset, uint32_t machine, uint8_t kind, uint8_t section,
            int32_t code, int32_t price, int32_t quantity) {
    // The builder wants these two bytes as well; the tests never vary them.
    const uint8_t unused[2] = {0, 0};
    Report r = kkmjournal::ItemReport(machine, kind, section, unused, code, price, quantity);
    // The builder takes no time, so the moment and the offset are set afterwards. Fixed values
    // here are what let the tests compare whole lines of output.
    r.timeMs = utcMs;
    r.utcOffsetMinutes = offset;
    return r;
}

// The counterpart of Item for a report that carries one 16-bit value instead of a code, price and
// quantity.
Report Short(int64_t utcMs, int16_t offset, uint32_t machine, uint8_t kind, uint16_t value) {
    Report r = kkmjournal::ShortReport(machine, kind, value);
    r.timeMs = utcMs;
    r.utcOffsetMinutes = offset;
    return r;
}

// Milliseconds since the Unix epoch. The journal's times are built from it in UTC, and the offset
// moves them to local time: 9 hours with an offset of 180 minutes is 12:00 at +03:00.
constexpr int64_t k20261224 = 1798070400000;  // 2026-12-24 00:00 UTC
constexpr int64_t kHour = 3600000;

// Prices are in hundredths and quantities in thousandths: 4200 and 1500 print as 42.00 and 1.500.
// The list is in UTC order but not in order of local days: the fifth report falls on the 25th, the
// sixth, later in UTC, on the 24th. It also holds a negative code, a negative quantity and 65535,
// the largest 16-bit value. Many expected texts below depend on these entries, so a change here
// changes them too.
const std::vector<Report> kJournal = {
    Item(k20261224 + 9 * kHour + 1500, 180, 1001, 16, 2, 7, 4200, 1500),          // 12:00:01 +03
    Item(k20261224 + 9 * kHour + 4000, 180, 1001, 16, 2, 7, 4200, 1500),          // a repeat
    Short(k20261224 + 10 * kHour, 180, 1001, 5, 258),                             // 13:00 +03
    Item(k20261224 + 11 * kHour, 180, 2002, 32, 3, -1, 500, 2000),                // 14:00 +03
    Item(k20261224 + 21 * kHour + 30 * 60000, 180, 1001, 16, 1, 7, 4300, -1000),  // 00:30 +03
    Short(k20261224 + 22 * kHour, -300, 2002, 9, 65535),  // 17:00 −05, the 24th
};

// Writes the records one after another, each of kRecordSize bytes, with nothing before, between or
// after them. The tests of torn and joined journals rely on this when they cut and join files by
// bytes.
void WriteJournal(const std::string &path, const std::vector<Report> &reports) {
    std::string bytes;
    for (const Report &r : reports) {
        uint8_t b[kkmjournal::kRecordSize];
        kkmjournal::Encode(r, b);
        bytes.append(reinterpret_cast<const char *>(b), sizeof b);
    }
    WriteFile(path, bytes);
}

// Both sorts of report share these columns: an item leaves value empty, a short report leaves
// everything from section to quantity empty.
const char kHeader[] = "time;register;report;kind;section;code;name;price;quantity;value\r\n";

// Rows come out in the journal's order, with the local time and its offset. Milliseconds are
// dropped: the first report, at 1500 ms past the hour, prints as 12:00:01.
TEST(Reports, ExportsThePeriodAsTheHandWrittenCsv) {
    TempFolder dir;
    // No goods file is written, so the tool finds the journal by the goods file's path alone and
    // leaves the name column empty.
    WriteJournal(dir / "tavrelok.reports", kJournal);
    const std::string all = std::string(kHeader) +
                            "2026-12-24T12:00:01+03:00;1001;item;16;2;7;;42.00;1.500;\r\n"
                            "2026-12-24T12:00:04+03:00;1001;item;16;2;7;;42.00;1.500;\r\n"
                            "2026-12-24T13:00:00+03:00;1001;short;5;;;;;;258\r\n"
                            "2026-12-24T14:00:00+03:00;2002;item;32;3;-1;;5.00;2.000;\r\n"
                            "2026-12-25T00:30:00+03:00;1001;item;16;1;7;;43.00;-1.000;\r\n"
                            "2026-12-24T17:00:00-05:00;2002;short;9;;;;;;65535\r\n";
    const ToolRun run = Tool({"reports", dir / "tavrelok.dat"});
    EXPECT_EQ(run.status, GoodsToolOk);
    EXPECT_EQ(run.out, all);
    EXPECT_EQ(run.err, "");

    // Both ends of the period are included, so the same date twice means one day. The report at
    // 21:30 UTC on the 24th is left out because its local day is the 25th; those of register 2002
    // are left out by the register.
    const ToolRun day = Tool({"reports", "--from", "2026-12-24", "--to", "2026-12-24", "--register",
                              "1001", dir / "tavrelok.dat", "-o", dir / "r.csv"});
    EXPECT_EQ(day.status, GoodsToolOk);
    EXPECT_EQ(ReadFile(dir / "r.csv"),
              std::string(kHeader) +
                  "2026-12-24T12:00:01+03:00;1001;item;16;2;7;;42.00;1.500;\r\n"
                  "2026-12-24T12:00:04+03:00;1001;item;16;2;7;;42.00;1.500;\r\n"
                  "2026-12-24T13:00:00+03:00;1001;short;5;;;;;;258\r\n");
    // With no --to the period is open at its end. The last record of the journal is still missing
    // here, since at −05:00 it belongs to the 24th.
    const ToolRun late = Tool({"reports", "--from", "2026-12-25", dir / "tavrelok.dat"});
    EXPECT_EQ(late.out, std::string(kHeader) +
                            "2026-12-25T00:30:00+03:00;1001;item;16;1;7;;43.00;-1.000;\r\n");
}

// -o never lands on the catalogue's own files: a slip of the command line would otherwise put
// CSV where the goods or the reports were.
TEST(Reports, TheOutputIsNeverTheCataloguesOwnFiles) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat", journal = dir / "tavrelok.reports";
    WriteJournal(journal, kJournal);
    WriteFile(dir / "in.csv",
              "code;name;price;quantity;piece;section;group;barcode\n7;a;1;1;1;0;0;\n");
    ASSERT_EQ(Tool({"import", dir / "in.csv", goods}).status, GoodsToolOk);
    // The second import replaces the goods file of the first, which is then kept as a generation.
    // That gives the list below a generation file to aim at.
    ASSERT_EQ(Tool({"import", dir / "in.csv", goods}).status, GoodsToolOk);
    ASSERT_EQ(mkdir((dir / "other").c_str(), 0755), 0);
    // The contents are not those of a goods file, so this one can be recognised only by its name,
    // and it lies in another folder than the catalogue being read.
    WriteFile(dir / "other/tavrelok.dat", "another shop's catalogue");
    const std::string goodsBytes = ReadFile(goods), journalBytes = ReadFile(journal),
                      kept = NewestGeneration(goods);
    // Without a generation the comparison at the end would hold for two empty strings and prove
    // nothing.
    ASSERT_FALSE(kept.empty());
    // The journal is listed twice, the second time with "./" in its path: another spelling of the
    // same file must be refused as well.
    const std::pair<std::string, const char *> refused[] = {
        {goods, "it is the goods file"},
        {journal, "it is the reports journal of"},
        {dir / "./tavrelok.reports", "it is the reports journal of"},
        {GenerationsFolder(goods) + "/000001.dat", "it is a generation of"},
        {dir / "other/tavrelok.dat", "a goods file is named so"},
    };
    for (const auto &[output, why] : refused) {
        const ToolRun run = Tool({"reports", goods, "-o", output});
        EXPECT_EQ(run.status, GoodsToolFailed) << output;
        // The message repeats the path as it was given on the command line, then says which rule
        // stopped it.
        EXPECT_TRUE(run.err.starts_with("tavrelok-goods: " + output + ": not written over: " + why))
            << run.err;
        // The journal is as much the catalogue's as the goods file: export keeps off it too.
        EXPECT_EQ(Tool({"export", goods, "-o", output}).status, GoodsToolFailed) << output;
    }
    // Checked after all ten attempts, five outputs with two commands each, so a single write among
    // them would show here.
    EXPECT_EQ(ReadFile(goods), goodsBytes);
    EXPECT_EQ(ReadFile(journal), journalBytes);
    EXPECT_EQ(NewestGeneration(goods), kept);
    EXPECT_EQ(ReadFile(dir / "other/tavrelok.dat"), "another shop's catalogue");
}

TEST(Reports, TotalsPerDayRegisterKindAndCode) {
    TempFolder dir;
    WriteJournal(dir / "tavrelok.reports", kJournal);
    const ToolRun run = Tool({"reports", "--totals", dir / "tavrelok.dat"});
    EXPECT_EQ(run.status, GoodsToolOk);
    EXPECT_EQ(run.out,
              "day;register;report;kind;code;name;count;quantity;amount;value\r\n"
              "2026-12-24;1001;item;16;7;;2;3.000;126.00;\r\n"
              "2026-12-24;1001;short;5;;;1;;;258\r\n"
              "2026-12-24;2002;item;32;-1;;1;2.000;10.00;\r\n"
              "2026-12-24;2002;short;9;;;1;;;65535\r\n"
              "2026-12-25;1001;item;16;7;;1;-1.000;-43.00;\r\n");
}

// What a spreadsheet in a Russian locale opens with a double click: Windows-1251, Russian words
// with the units, day-first times and a decimal comma.
TEST(Reports, TheSpreadsheetFormInWindows1251) {
    TempFolder dir;
    WriteJournal(dir / "tavrelok.reports", kJournal);
    // The period and the register leave the first three reports, the same ones as in the plain
    // export, so only the form differs: the time is still local, but its offset is not printed.
    const ToolRun rows = Tool(
        {"reports", "--excel", "--to", "2026-12-24", "--register", "1001", dir / "tavrelok.dat"});
    EXPECT_EQ(rows.status, GoodsToolOk);
    EXPECT_EQ(rows.out,
              Cp1251("Время;ККМ;Отчет;Вид;Секция;Код;Товар;Цена, руб.;Количество;Значение\r\n"
                     "24.12.2026 12:00:01;1001;товар;16;2;7;;42,00;1,500;\r\n"
                     "24.12.2026 12:00:04;1001;товар;16;2;7;;42,00;1,500;\r\n"
                     "24.12.2026 13:00:00;1001;краткий;5;;;;;;258\r\n"));
    // Only the return is left on the 25th, which shows the minus sign together with the decimal
    // comma in both the quantity and the sum.
    const ToolRun totals =
        Tool({"reports", "--excel", "--totals", "--from", "2026-12-25", dir / "tavrelok.dat"});
    EXPECT_EQ(totals.status, GoodsToolOk);
    EXPECT_EQ(totals.out,
              Cp1251("День;ККМ;Отчет;Вид;Код;Товар;Число;Количество;Сумма, руб.;Значение\r\n"
                     "25.12.2026;1001;товар;16;7;;1;-1,000;-43,00;\r\n"));
}

// The item reports' sums the window charts, each kind apart; short reports are no sales. The
// repeat counts, as in the totals; a return's negative sum takes from its product's.
TEST(Reports, SalesByHourDayProductAndRegister) {
    TempFolder dir;
    WriteJournal(dir / "tavrelok.reports", kJournal);
    // The options go between the word "reports" and the goods file; csv is the whole expected
    // output.
    struct Case {
        std::vector<std::string> args;
        std::string csv;
    };
    // Product 7 adds up as 63.00 + 63.00 − 43.00 = 83.00, and its quantity as 1.500 + 1.500 −
    // 1.000 = 2.000. Only the table by product fills the quantity; the others leave it empty, as
    // they would add up different goods. The hour is the local one, so 21:30 UTC counts under 00.
    // In the table by day the lines of kind 16 all come before those of kind 32, even where the
    // day is earlier.
    const Case cases[] = {
        {{"--by", "hour"},
         "hour;kind;count;quantity;amount\r\n"
         "00;16;1;;-43.00\r\n"
         "12;16;2;;126.00\r\n"
         "14;32;1;;10.00\r\n"},
        {{"--by", "day"},
         "day;kind;count;quantity;amount\r\n"
         "2026-12-24;16;2;;126.00\r\n"
         "2026-12-25;16;1;;-43.00\r\n"
         "2026-12-24;32;1;;10.00\r\n"},
        {{"--by", "product"},
         "code;name;kind;count;quantity;amount\r\n"
         "7;;16;3;2.000;83.00\r\n"
         "-1;;32;1;2.000;10.00\r\n"},
        {{"--by", "register"},
         "register;kind;count;quantity;amount\r\n"
         "1001;16;3;;83.00\r\n"
         "2002;32;1;;10.00\r\n"},
        {{"--by", "hour", "--from", "2026-12-25"},
         "hour;kind;count;quantity;amount\r\n"
         "00;16;1;;-43.00\r\n"},
        {{"--by", "product", "--register", "2002"},
         "code;name;kind;count;quantity;amount\r\n"
         "-1;;32;1;2.000;10.00\r\n"},
        {{"--by", "product", "--excel"},
         Cp1251("Код;Товар;Вид;Число;Количество;Сумма, руб.\r\n"
                "7;;16;3;2,000;83,00\r\n"
                "-1;;32;1;2,000;10,00\r\n")},
        {{"--by", "day", "--excel", "--to", "2026-12-24"},
         Cp1251("День;Вид;Число;Количество;Сумма, руб.\r\n"
                "24.12.2026;16;2;;126,00\r\n"
                "24.12.2026;32;1;;10,00\r\n")},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"reports"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir / "tavrelok.dat");
        const ToolRun run = Tool(args);
        // The second argument is the word after --by, which tells the cases apart in a failure;
        // each case must therefore begin with --by and its value.
        EXPECT_EQ(run.status, GoodsToolOk) << c.args[1] << run.err;
        EXPECT_EQ(run.out, c.csv) << c.args[1];
    }
}

// The journal is in place and the rest of each command line is valid, so the refusal can come only
// from --by.
TEST(Reports, AWrongByIsRefused) {
    TempFolder dir;
    WriteJournal(dir / "tavrelok.reports", kJournal);
    const struct {
        std::vector<std::string> args;
        const char *err;
    } cases[] = {
        {{"reports", "--by", "week", dir / "tavrelok.dat"},
         "tavrelok-goods: reports: --by: \"week\" is not hour, day, product or register\n"},
        {{"reports", "--by", "hour", "--totals", dir / "tavrelok.dat"},
         "tavrelok-goods: reports: --by and --totals exclude each other\n"},
    };
    for (const auto &c : cases) {
        const ToolRun run = Tool(c.args);
        EXPECT_EQ(run.status, GoodsToolFailed) << c.args[2];
        EXPECT_EQ(run.err, c.err);
        // Nothing may be printed before the refusal, not even a header line that could be taken
        // for an empty result.
        EXPECT_EQ(run.out, "");
    }
}

// The catalogue names the codes, and its kinds give counts; the sums are the window's. Sugar at
// 3,00 руб. a kilogram, 3 kg: 9,00 руб., in every form.
TEST(Reports, NamesFromTheCatalogueAndSumsInRoubles) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    // Code 12 stands here twice, and the first record gives the name. The name with a semicolon
    // must be quoted in the CSV, and "=1+1" looks like a formula to a spreadsheet.
    WriteFile(
        goods,
        GoodsBytes({Rec(12, "Сахар", 300, 50000, 0, 1, 0), Rec(9, "Кефир; 1 л", 8900, 3, 1, 1, 0),
                    Rec(5, "=1+1", 150000, 1, 1, 1, 0), Rec(12, "Сахар другой", 999, 1, 1, 1, 0)}));
    // Code 9 is sold by the piece, once as a whole number and once as a half; code 77 is not in
    // the catalogue.
    WriteJournal(dir / "tavrelok.reports",
                 {Item(k20261224 + 9 * kHour, 180, 1001, 16, 1, 12, 300, 3000),
                  Item(k20261224 + 10 * kHour, 180, 1001, 16, 1, 9, 8900, 2000),
                  Item(k20261224 + 11 * kHour, 180, 1001, 16, 1, 9, 8900, 500),
                  Item(k20261224 + 12 * kHour, 180, 1001, 16, 1, 5, 150000, 10000),
                  Item(k20261224 + 13 * kHour, 180, 1001, 16, 1, 77, 100, 1)});

    const ToolRun rows = Tool({"reports", goods});
    EXPECT_EQ(rows.status, GoodsToolOk) << rows.err;
    // A whole quantity of piece goods prints as a count, 2000 as "2", but 500 stays "0.500". Goods
    // sold by weight keep three decimals even when whole, "3.000", and a code without a record
    // keeps them too and has an empty name.
    EXPECT_EQ(rows.out, std::string(kHeader) +
                            "2026-12-24T12:00:00+03:00;1001;item;16;1;12;Сахар;3.00;3.000;\r\n"
                            "2026-12-24T13:00:00+03:00;1001;item;16;1;9;\"Кефир; 1 л\";89.00;2;\r\n"
                            "2026-12-24T14:00:00+03:00;1001;item;16;1;9;\"Кефир; 1 л\";89.00;"
                            "0.500;\r\n"
                            "2026-12-24T15:00:00+03:00;1001;item;16;1;5;=1+1;1500.00;10;\r\n"
                            "2026-12-24T16:00:00+03:00;1001;item;16;1;77;;1.00;0.001;\r\n");

    const ToolRun totals = Tool({"reports", "--totals", goods});
    EXPECT_EQ(totals.status, GoodsToolOk) << totals.err;
    // The lines are ordered by code, not by time. Code 9 sums to 2.500, no longer a whole number,
    // so it prints with decimals: 89.00 × 2.5 = 222.50. For code 77 the sum 1.00 × 0.001 is below
    // a hundredth and prints as 0.00.
    EXPECT_EQ(totals.out,
              "day;register;report;kind;code;name;count;quantity;amount;value\r\n"
              "2026-12-24;1001;item;16;5;=1+1;1;10;15000.00;\r\n"
              "2026-12-24;1001;item;16;9;\"Кефир; 1 л\";2;2.500;222.50;\r\n"
              "2026-12-24;1001;item;16;12;Сахар;1;3.000;9.00;\r\n"
              "2026-12-24;1001;item;16;77;;1;0.001;0.00;\r\n");

    const ToolRun excel = Tool({"reports", "--totals", "--excel", goods});
    EXPECT_EQ(excel.status, GoodsToolOk) << excel.err;
    // Only this form puts an apostrophe before "=1+1", so that the spreadsheet shows the name
    // instead of calculating it; the plain CSV above keeps the name unchanged.
    EXPECT_EQ(excel.out,
              Cp1251("День;ККМ;Отчет;Вид;Код;Товар;Число;Количество;Сумма, руб.;Значение\r\n"
                     "24.12.2026;1001;товар;16;5;'=1+1;1;10;15000,00;\r\n"
                     "24.12.2026;1001;товар;16;9;\"Кефир; 1 л\";2;2,500;222,50;\r\n"
                     "24.12.2026;1001;товар;16;12;Сахар;1;3,000;9,00;\r\n"
                     "24.12.2026;1001;товар;16;77;;1;0,001;0,00;\r\n"));
}

// The operator types a day as the tool prints it; the form programs write is still taken.
TEST(Reports, DaysAreTakenInBothForms) {
    TempFolder dir;
    WriteJournal(dir / "tavrelok.reports", kJournal);
    const ToolRun iso =
        Tool({"reports", "--from", "2026-12-25", "--to", "2026-12-25", dir / "tavrelok.dat"});
    const ToolRun russian =
        Tool({"reports", "--from", "25.12.2026", "--to", "25.12.2026", dir / "tavrelok.dat"});
    EXPECT_EQ(russian.status, GoodsToolOk) << russian.err;
    EXPECT_EQ(russian.out, std::string(kHeader) +
                               "2026-12-25T00:30:00+03:00;1001;item;16;1;7;;43.00;-1.000;\r\n");
    // The Russian form has been compared with the literal text, so this equality settles the other
    // form as well.
    EXPECT_EQ(iso.out, russian.out);
    // Each option is read by itself, so the two forms may be mixed in one command.
    const ToolRun mixed = Tool({"reports", "--from", "24.12.2026", "--to", "2026-12-24", "--totals",
                                dir / "tavrelok.dat"});
    EXPECT_EQ(mixed.status, GoodsToolOk) << mixed.err;
    EXPECT_EQ(mixed.out.find("2026-12-25"), std::string::npos) << mixed.out;
    EXPECT_NE(mixed.out.find("2026-12-24;1001;item;16;7;;2;3.000;126.00;"), std::string::npos)
        << mixed.out;
}

// The program's messages in the operator's language.
TEST(Reports, ABadDateIsSaidInRussianUnderARussianLocale) {
    TempFolder dir;
    // The date has the right form but is not in the calendar. Program is used here because it
    // takes the locale to run under.
    const ToolRun run =
        Program(dir, {"reports", "--from", "2026-02-30", dir / "tavrelok.dat"}, "ru_RU.UTF-8");
    EXPECT_EQ(run.status, GoodsToolFailed);
    EXPECT_EQ(run.err,
              "tavrelok-goods: reports: --from: «2026-02-30» — не дата ДД.ММ.ГГГГ или "
              "ГГГГ-ММ-ДД\n");
}

// A missing journal is no error: the export succeeds with the header alone.
TEST(Reports, ATornLastRecordIsLeftOutAndNoJournalIsAnEmptyOne) {
    TempFolder dir;
    const ToolRun none = Tool({"reports", dir / "tavrelok.dat"});
    EXPECT_EQ(none.status, GoodsToolOk);
    EXPECT_EQ(none.out, kHeader);

    WriteJournal(dir / "tavrelok.reports", {kJournal[0], kJournal[2]});
    std::string bytes = ReadFile(dir / "tavrelok.reports");
    // What remains of the second record is shorter than kRecordSize, so it cannot be read as a
    // report; the record before it must still be exported.
    bytes.resize(bytes.size() - 1);  // the last record lost its last byte
    WriteFile(dir / "tavrelok.reports", bytes);
    const ToolRun torn = Tool({"reports", dir / "tavrelok.dat"});
    EXPECT_EQ(torn.status, GoodsToolOk);
    EXPECT_EQ(torn.out, std::string(kHeader) +
                            "2026-12-24T12:00:01+03:00;1001;item;16;2;7;;42.00;1.500;\r\n");
}

// Two journals joined, the first one torn at its end: every report of both is exported, and the
// torn bytes are told.
TEST(Reports, JoinedJournalsAreExportedWholeWithAWarning) {
    TempFolder dir;
    WriteJournal(dir / "first", {kJournal[0], kJournal[2]});
    WriteJournal(dir / "second", {kJournal[3], kJournal[5]});
    const std::string first = ReadFile(dir / "first");
    // Cutting 23 bytes leaves 17 of the first journal's last record, the number the warning must
    // give. The second journal then starts off the record boundary, so reading on in fixed steps
    // would miss its reports; the reader has to find where whole records begin again.
    WriteFile(dir / "tavrelok.reports",
              first.substr(0, first.size() - 23) + ReadFile(dir / "second"));
    const ToolRun run = Tool({"reports", dir / "tavrelok.dat"});
    EXPECT_EQ(run.status, GoodsToolOk);
    EXPECT_EQ(run.out, std::string(kHeader) +
                           "2026-12-24T12:00:01+03:00;1001;item;16;2;7;;42.00;1.500;\r\n"
                           "2026-12-24T14:00:00+03:00;2002;item;32;3;-1;;5.00;2.000;\r\n"
                           "2026-12-24T17:00:00-05:00;2002;short;9;;;;;;65535\r\n");
    // The damage is told on standard error only: the status stays GoodsToolOk and the CSV holds
    // just the three whole reports.
    EXPECT_NE(
        run.err.find("warning: " + (dir / "tavrelok.reports") + ": 17 damaged bytes are skipped"),
        std::string::npos)
        << run.err;
    const ToolRun russian = Program(dir, {"reports", dir / "tavrelok.dat"}, "ru_RU.UTF-8");
    EXPECT_NE(russian.err.find(": 17 испорченных байт пропущено\n"), std::string::npos)
        << russian.err;
}

// In turn: no goods file, a day not in the calendar, a year of two digits, slashes in a date, a
// register one past the largest 32-bit number, an unknown option and two goods files.
TEST(Reports, BadCommandLinesAreRefused) {
    TempFolder dir;
    // The first list names its type so that the compiler can deduce the element type; the bare
    // braces after it then convert to it.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"reports"},
          {"reports", "--from", "2026-02-30", dir / "tavrelok.dat"},
          {"reports", "--to", "24.12.26", dir / "tavrelok.dat"},
          {"reports", "--to", "24/12/2026", dir / "tavrelok.dat"},
          {"reports", "--register", "4294967296", dir / "tavrelok.dat"},
          {"reports", "--xlsx", dir / "tavrelok.dat"},
          {"reports", dir / "a.dat", dir / "b.dat"}}) {
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, GoodsToolFailed) << args.back();
        // Only the start of the message is required, the program's name and the command, so the
        // wording of each refusal is left open here.
        EXPECT_NE(run.err.find("tavrelok-goods: reports: "), std::string::npos) << run.err;
    }
}

}  // namespace
