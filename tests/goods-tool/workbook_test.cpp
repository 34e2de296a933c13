// tavrelok-goods and a spreadsheet's own file: an .xlsx or .ods known by its bytes, read through
// LibreOffice where it is installed and refused where it is not; export --xlsx; and the runner
// that holds LibreOffice to its time-out, its own profile and its own arguments. The cases with
// the real LibreOffice skip where it is missing (Debian's libreoffice-calc-nogui); those with a
// stand-in on the PATH run everywhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "goods-tool/goods_tool.h"
#include "goods-tool/office.h"
#include "goods-tool/spreadsheet_file.h"
#include "tool_support.h"

extern char **environ;

using namespace goodstest;

namespace {

std::string Fixture(const char *name) {
    return ReadFile(std::string(GOODS_TOOL_FIXTURES) + "/" + name);
}

// fixtures/shop-sheet.xlsx and .ods, saved by LibreOffice Calc from this table, with the shop's
// own header words and no piece column, the names and barcodes as text cells, the other cells
// as numbers (1,5 and 0,25 as a Russian spreadsheet takes them), and a blank row:
//   Код;Наименование товара;Цена;Кол-во;Секция;Группа;Штрихкод
//   7;Хлеб ржаной;1200;3;1;2;4607001234567
//   12;"Сыр ""Ламбер""; 45%";54000;1,5;2;10;0012
//   ;;;;;;
//   30;Гвозди;15;0,25;16;99;
//   31;Ёлка «Зимняя»;2500;1;0;0;
const std::vector<GoodsRecord> kSheet = {
    Rec(7, "Хлеб ржаной", 1200, 3, 1, 1, 2, "4607001234567"),
    Rec(12, "Сыр \"Ламбер\"; 45%", 54000, 1500, 0, 2, 10, "0012"),
    Rec(30, "Гвозди", 15, 250, 0, 16, 99),
    Rec(31, "Ёлка «Зимняя»", 2500, 1, 1, 0, 0),
};

const GoodsRecord kBefore = Rec(1, "Соль", 10, 1, 1, 0, 0);

bool HaveOffice() {
    return !FindOffice().empty();
}

// An environment variable for the length of a test.
class ScopedEnv {
  public:
    ScopedEnv(const char *name, const std::string &value) : name_(name) {
        const char *old = getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

  private:
    const char *name_;
    bool had_ = false;
    std::string old_;
};

// A PATH with no LibreOffice on it: a folder of the test with links to the few tools the
// stand-ins below use (a merged /usr puts soffice in /bin too, so no system folder is named); a
// stand-in soffice written into the folder is the one found.
std::string PathWithout(const TempFolder &dir) {
    const std::string bin = dir / "bin";
    std::filesystem::create_directory(bin);
    const std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    for (const char *tool : {"stat", "dirname", "cp", "mkdir", "sleep"}) {
        size_t at = 0;
        while (at <= path.size()) {
            size_t end = path.find(':', at);
            if (end == std::string::npos) end = path.size();
            const std::string candidate = path.substr(at, end - at) + "/" + tool;
            if (access(candidate.c_str(), X_OK) == 0) {
                std::filesystem::create_symlink(candidate, bin + "/" + tool);
                break;
            }
            at = end + 1;
        }
    }
    return bin;
}

void Executable(const std::string &path, const std::string &script) {
    WriteFile(path, "#!/bin/sh\n" + script);
    chmod(path.c_str(), 0755);
}

// A ZIP archive of stored entries, as its bytes: local headers, the central directory and its
// end record. The readers here look at names and the first entry, never at checksums.
std::string Zip(const std::vector<std::pair<std::string, std::string>> &entries) {
    const auto le = [](uint32_t value, int width) {
        std::string bytes;
        for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
        return bytes;
    };
    std::string local, central;
    for (const auto &[name, data] : entries) {
        const uint32_t offset = static_cast<uint32_t>(local.size());
        const std::string sizes = le(0, 4) + le(static_cast<uint32_t>(data.size()), 4) +
                                  le(static_cast<uint32_t>(data.size()), 4) +
                                  le(static_cast<uint32_t>(name.size()), 2) + le(0, 2);
        local += "PK\x03\x04" + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + sizes + name + data;
        central += "PK\x01\x02" + le(20, 2) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + sizes +
                   le(0, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(offset, 4) + name;
    }
    const auto count = static_cast<uint32_t>(entries.size());
    return local + central + "PK\x05\x06" + le(0, 4) + le(count, 2) + le(count, 2) +
           le(static_cast<uint32_t>(central.size()), 4) +
           le(static_cast<uint32_t>(local.size()), 4) + le(0, 2);
}

const char kOds[] = "application/vnd.oasis.opendocument.spreadsheet";

// ---- what a file is ----------------------------------------------------------------------------

TEST(SpreadsheetKind, IsToldByTheBytesAlone) {
    const std::string xlsx = Fixture("shop-sheet.xlsx");
    const std::string ods = Fixture("shop-sheet.ods");
    ASSERT_GT(xlsx.size(), 1000u);
    ASSERT_GT(ods.size(), 1000u);
    std::string farDirectory = Zip({{"xl/workbook.xml", ""}});
    farDirectory[farDirectory.size() - 6] = '\x7F';  // the directory's offset, past the end
    const struct {
        const char *label;
        std::string bytes;
        SpreadsheetKind kind;
    } cases[] = {
        {"a workbook LibreOffice saved", xlsx, SpreadsheetKind::Xlsx},
        {"a spreadsheet LibreOffice saved", ods, SpreadsheetKind::Ods},
        {"a workbook's parts", Zip({{"[Content_Types].xml", "<x/>"}, {"xl/workbook.xml", ""}}),
         SpreadsheetKind::Xlsx},
        {"an OpenDocument spreadsheet", Zip({{"mimetype", kOds}, {"content.xml", ""}}),
         SpreadsheetKind::Ods},
        {"its template", Zip({{"mimetype", std::string(kOds) + "-template"}}),
         SpreadsheetKind::Ods},
        {"an OpenDocument text", Zip({{"mimetype", "application/vnd.oasis.opendocument.text"}}),
         SpreadsheetKind::Zip},
        {"a longer type", Zip({{"mimetype", std::string(kOds) + "x"}}), SpreadsheetKind::Zip},
        {"mimetype not first", Zip({{"a", ""}, {"mimetype", kOds}}), SpreadsheetKind::Zip},
        {"a text document's parts", Zip({{"word/document.xml", ""}}), SpreadsheetKind::Zip},
        {"a workbook cut short", xlsx.substr(0, xlsx.size() / 2), SpreadsheetKind::Zip},
        {"a spreadsheet cut in its type", ods.substr(0, 50), SpreadsheetKind::Zip},
        {"a directory past the end", farDirectory, SpreadsheetKind::Zip},
        {"the signature alone", "PK\x03\x04", SpreadsheetKind::Zip},
        {"CSV", "code;name\n7;PK\n", SpreadsheetKind::None},
        {"CSV that begins with PK", "PK;name\n", SpreadsheetKind::None},
        {"nothing", "", SpreadsheetKind::None},
    };
    for (const auto &c : cases) EXPECT_EQ(SpreadsheetFileKind(c.bytes), c.kind) << c.label;
}

// ---- import without LibreOffice
// ------------------------------------------------------------------

TEST(SpreadsheetFiles, WithoutLibreOfficeEachIsRefusedInTheLocalesLanguage) {
    const struct {
        const char *name;
        std::string bytes;
        const char *russian;  // the reason, after "tavrelok-goods: FILE: "
        const char *english;
    } cases[] = {
        {"tovary.xlsx", Fixture("shop-sheet.xlsx"),
         "это файл электронной таблицы, сохраните его как CSV",
         "this is a spreadsheet file, save it as CSV"},
        {"tovary.ods", Fixture("shop-sheet.ods"),
         "это файл электронной таблицы, сохраните его как CSV",
         "this is a spreadsheet file, save it as CSV"},
        {"tovary.csv", Fixture("shop-sheet.xlsx"),
         "это файл электронной таблицы, сохраните его как CSV",
         "this is a spreadsheet file, save it as CSV"},
        {"tovary.zip", Zip({{"mimetype", "application/vnd.oasis.opendocument.text"}}),
         "архив ZIP, не CSV и не электронная таблица",
         "a ZIP archive, neither CSV nor a spreadsheet"},
    };
    TempFolder dir;
    const ScopedEnv path("PATH", PathWithout(dir));
    for (const auto &c : cases) {
        for (const bool russian : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (russian ? " ru_RU.UTF-8" : " C"));
            const std::string file = dir / c.name, goods = dir / "tavrelok.dat";
            WriteFile(file, c.bytes);
            WriteFile(goods, GoodsBytes({kBefore}));
            const ToolRun run =
                Program(dir, {"import", file, goods}, russian ? "ru_RU.UTF-8" : "C");
            EXPECT_EQ(run.status, GoodsToolBadData);
            EXPECT_EQ(run.err,
                      "tavrelok-goods: " + file + ": " + (russian ? c.russian : c.english) +
                          "\ntavrelok-goods: " + goods +
                          (russian ? " оставлен без изменений\n" : " is left as it was\n"));
            EXPECT_EQ(ReadFile(goods), GoodsBytes({kBefore}));
            EXPECT_FALSE(HasGenerations(goods));
        }
    }
}

// ---- import through LibreOffice
// ------------------------------------------------------------------

TEST(SpreadsheetFiles, ThroughLibreOfficeTheFirstSheetIsImported) {
    if (!HaveOffice()) GTEST_SKIP() << "soffice is not installed (libreoffice-calc-nogui)";
    const struct {
        const char *name;
        const char *fixture;
        std::vector<std::string> options;
    } cases[] = {
        {"tovary.xlsx", "shop-sheet.xlsx", {}},
        {"tovary.ods", "shop-sheet.ods", {}},
        {"tovary.csv", "shop-sheet.xlsx", {}},
        // The cells have no code page: an encoding named for CSV changes nothing.
        {"tovary.ods", "shop-sheet.ods", {"--encoding", "cp866"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        const std::string file = dir / c.name, goods = dir / "tavrelok.dat";
        WriteFile(file, Fixture(c.fixture));
        WriteFile(goods, GoodsBytes({kBefore}));
        std::vector<std::string> args = {"import"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {file, goods});
        const ToolRun run = Tool(args);
        EXPECT_EQ(run.status, GoodsToolOk) << run.err;
        EXPECT_EQ(run.err, "tavrelok-goods: " + file +
                               ": a spreadsheet; its first sheet is read through LibreOffice\n");
        EXPECT_EQ(run.out, goods + ": 4 records imported\n");
        EXPECT_EQ(ReadFile(goods), GoodsBytes(kSheet));
        EXPECT_EQ(NewestGeneration(goods), GoodsBytes({kBefore}));
    }
}

// A bad row of a sheet is told by the sheet's row number, and no apostrophe is taken from a cell
// of a sheet: it is the cell's own text there.
TEST(SpreadsheetFiles, ASheetsRowsAreCheckedLikeCsvRows) {
    if (!HaveOffice()) GTEST_SKIP() << "soffice is not installed (libreoffice-calc-nogui)";
    TempFolder dir;
    std::string xlsx;
    QString why;
    ASSERT_TRUE(CsvToXlsx(FindOffice(),
                          "Код;Наименование товара;Цена;Кол-во;Секция;Группа;Штрихкод\r\n"
                          "7;'=A1;1200;3;1;2;\r\n"
                          "8;Сахар;89,50;1,5;1;2;\r\n"
                          "9;Соль;10;1;17;2;\r\n",
                          &xlsx, &why))
        << why.toStdString();
    WriteFile(dir / "tovary.xlsx", xlsx);
    const ToolRun bad = Tool({"import", dir / "tovary.xlsx", dir / "tavrelok.dat"});
    EXPECT_EQ(bad.status, GoodsToolBadData);
    EXPECT_EQ(bad.err, "tavrelok-goods: " + dir / "tovary.xlsx" +
                           ": a spreadsheet; its first sheet is read through LibreOffice\n" +
                           dir / "tovary.xlsx" +
                           ":3: Цена: a price is a whole number: the goods file keeps whole "
                           "units\n" +
                           dir / "tovary.xlsx" + ":4: Секция: not a whole number from 0 to 16\n" +
                           "tavrelok-goods: " + dir / "tavrelok.dat" + " is left as it was\n");

    ASSERT_TRUE(CsvToXlsx(FindOffice(),
                          "Код;Наименование товара;Цена;Кол-во;Секция;Группа;Штрихкод\r\n"
                          "7;'=A1;1200;3;1;2;\r\n",
                          &xlsx, &why))
        << why.toStdString();
    WriteFile(dir / "tovary.xlsx", xlsx);
    const ToolRun good = Tool({"import", dir / "tovary.xlsx", dir / "tavrelok.dat"});
    EXPECT_EQ(good.status, GoodsToolOk) << good.err;
    EXPECT_EQ(ReadFile(dir / "tavrelok.dat"), GoodsBytes({Rec(7, "'=A1", 1200, 3, 1, 1, 2)}));
}

// A LibreOffice the operator has open (here a headless one, under the same home folder) is left
// running: a conversion in the operator's own profile would be handed to it, and it would quit
// once the conversion was done.
TEST(SpreadsheetFiles, TheOperatorsOpenLibreOfficeIsLeftRunning) {
    if (!HaveOffice()) GTEST_SKIP() << "soffice is not installed (libreoffice-calc-nogui)";
    TempFolder dir;
    std::filesystem::create_directory(dir / "home");
    const ScopedEnv home("HOME", dir / "home");
    // LibreOffice keeps its profile under XDG_CONFIG_HOME when that is set, as the test presets do.
    const ScopedEnv config("XDG_CONFIG_HOME", dir / "home/.config");
    std::string office = FindOffice();
    std::vector<std::string> all = {office, "--headless", "--norestore"};
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir / "open.log").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t running = -1;
    ASSERT_EQ(posix_spawn(&running, office.c_str(), &actions, &attributes, argv.data(), environ),
              0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // Up once its profile is written; a minute at most.
    const std::string profile = dir / "home/.config/libreoffice/4/user/registrymodifications.xcu";
    for (int i = 0; i < 600 && !Exists(profile); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_TRUE(Exists(profile)) << ReadFile(dir / "open.log");

    WriteFile(dir / "tovary.xlsx", Fixture("shop-sheet.xlsx"));
    const ToolRun run = Tool({"import", dir / "tovary.xlsx", dir / "tavrelok.dat"});
    EXPECT_EQ(run.status, GoodsToolOk) << run.err;
    EXPECT_EQ(ReadFile(dir / "tavrelok.dat"), GoodsBytes(kSheet));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(waitpid(running, nullptr, WNOHANG), 0) << "the open LibreOffice has ended";

    kill(-running, SIGKILL);
    waitpid(running, nullptr, 0);
}

// ---- the conversion, with a stand-in for LibreOffice ------------------------------------------

// The stand-in writes its arguments, one a line, to DIR/args, the mode of the folder its input
// lies in to DIR/mode and a copy of its input to DIR/input, then does what `act` says.
std::string StandIn(const TempFolder &dir, const std::string &act) {
    return "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir / "args" +
           "'\n"
           "for a in \"$@\"; do input=\"$a\"; done\n"
           "out=''; next=''\n"
           "for a in \"$@\"; do [ \"$next\" ] && out=\"$a\"; next=''; [ \"$a\" = --outdir ] && "
           "next=1; done\n"
           "stat -c %a \"$(dirname \"$input\")\" > '" +
           dir / "mode" + "'\ncp \"$input\" '" + dir / "input" + "'\nmkdir -p \"$out\"\n" + act;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

TEST(OfficeConversion, ImportRunsLibreOfficeOnAPrivateCopyWithAProfileOfItsOwn) {
    TempFolder dir;
    const ScopedEnv path("PATH", PathWithout(dir));
    Executable(dir / "bin/soffice",
               StandIn(dir,
                       "printf 'Код,Наименование товара,Цена,Кол-во,Секция,Группа,"
                       "Штрихкод\\n7,Хлеб,1200,\"1,5\",1,2,0012\\n' > \"$out/sheet.csv\"\n"));
    const std::string file = dir / "tovary.csv";  // a workbook, whatever its name
    WriteFile(file, Fixture("shop-sheet.xlsx"));
    const ToolRun run = Tool({"import", file, dir / "tavrelok.dat"});
    ASSERT_EQ(run.status, GoodsToolOk) << run.err;
    EXPECT_EQ(ReadFile(dir / "tavrelok.dat"),
              GoodsBytes({Rec(7, "Хлеб", 1200, 1500, 0, 1, 2, "0012")}));

    const std::vector<std::string> args = Lines(ReadFile(dir / "args"));
    ASSERT_EQ(args.size(), 11u) << ReadFile(dir / "args");
    // The copy, named by its kind, lies in a folder of the conversion's own, shut to others,
    // beside the profile and the output, and all of it is gone afterwards.
    const std::string input = args.back();
    const std::string folder = input.substr(0, input.rfind('/'));
    EXPECT_EQ(input, folder + "/sheet.xlsx");
    EXPECT_EQ(ReadFile(dir / "input"), Fixture("shop-sheet.xlsx"));
    EXPECT_EQ(ReadFile(dir / "mode"), "700\n");
    EXPECT_EQ(folder.rfind(dir.path(), 0), std::string::npos) << folder;
    EXPECT_FALSE(Exists(folder));
    EXPECT_EQ(args[0], "-env:UserInstallation=file://" + folder + "/profile");
    const std::vector<std::string> expected = {"--headless",
                                               "--norestore",
                                               "--nologo",
                                               "--nolockcheck",
                                               "--nodefault",
                                               "--convert-to",
                                               "csv:Text - txt - csv (StarCalc):44,34,76",
                                               "--outdir",
                                               folder + "/out"};
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end() - 1), expected);
}

TEST(OfficeConversion, WhatLibreOfficeFailsAtIsSaidAndTheCatalogueKept) {
    const struct {
        const char *label;
        std::string act;
        std::string why;
    } cases[] = {
        {"NothingWritten",
         "echo 'Warning: failed to launch javaldx'\n"
         "echo 'Error: source file could not be loaded'\n",
         "LibreOffice made nothing of it (\"Error: source file could not be loaded\")"},
        {"AStatus", "printf 'code\\n' > \"$out/sheet.csv\"\nexit 5\n",
         "LibreOffice ended with status 5"},
        {"ASignal", "kill -9 $$\n", "LibreOffice ended abnormally"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TempFolder dir;
        const ScopedEnv path("PATH", PathWithout(dir));
        Executable(dir / "bin/soffice", StandIn(dir, c.act));
        const std::string file = dir / "tovary.ods", goods = dir / "tavrelok.dat";
        WriteFile(file, Fixture("shop-sheet.ods"));
        WriteFile(goods, GoodsBytes({kBefore}));
        const ToolRun run = Tool({"import", file, goods});
        EXPECT_EQ(run.status, GoodsToolFailed);
        EXPECT_EQ(run.err,
                  "tavrelok-goods: " + file + ": a spreadsheet that could not be read: " + c.why +
                      "; save it as CSV\ntavrelok-goods: " + goods + " is left as it was\n");
        EXPECT_EQ(ReadFile(goods), GoodsBytes({kBefore}));
        EXPECT_FALSE(HasGenerations(goods));
    }
}

// What export hands LibreOffice: UTF-8 with the Russian header words and decimal commas and no
// apostrophe, since the filter takes the name and barcode columns as text; the workbook it makes
// is renamed over FILE.
TEST(OfficeConversion, ExportHandsLibreOfficeTheRecordsWithTextColumns) {
    TempFolder dir;
    const ScopedEnv path("PATH", PathWithout(dir));
    Executable(dir / "bin/soffice", StandIn(dir, "printf 'PK-workbook' > \"$out/goods.xlsx\"\n"));
    WriteFile(dir / "a.dat", GoodsBytes({Rec(7, "=1+1", 1200, 3, 1, 1, 2, "0012"),
                                         Rec(8, "Сыр; \"Ламбер\"", 54000, 1500, 0, 2, 10)}));
    WriteFile(dir / "goods.xlsx", "an older workbook");
    const ToolRun run = Tool({"export", "--xlsx", dir / "a.dat", "-o", dir / "goods.xlsx"});
    ASSERT_EQ(run.status, GoodsToolOk) << run.err;
    EXPECT_EQ(ReadFile(dir / "goods.xlsx"), "PK-workbook");
    EXPECT_EQ(ReadFile(dir / "input"),
              "Номер;Наименование товара;Цена;Количество;Штучный;Сек;Гр;Штрих-код\r\n"
              "7;=1+1;1200;3;1;1;2;0012\r\n"
              "8;\"Сыр; \"\"Ламбер\"\"\";54000;1,500;0;2;10;\r\n");
    const std::vector<std::string> args = Lines(ReadFile(dir / "args"));
    ASSERT_GE(args.size(), 9u);
    EXPECT_EQ(args[6],
              "--infilter=CSV:59,34,76,1,1/1/2/2/3/1/4/1/5/1/6/1/7/1/8/2,1049,false,false,false,"
              "false,false,-1,false");
    EXPECT_EQ(args[7], "--convert-to");
    EXPECT_EQ(args[8], "xlsx");
    // Nothing is left beside the output.
    size_t files = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    EXPECT_EQ(files, 6u);  // a.dat, goods.xlsx, bin, args, mode, input
}

TEST(OfficeConversion, ExportXlsxWithoutLibreOfficeOrBesideExcelIsRefused) {
    TempFolder dir;
    const ScopedEnv path("PATH", PathWithout(dir));
    WriteFile(dir / "a.dat", GoodsBytes({kBefore}));
    const ToolRun missing = Tool({"export", "--xlsx", dir / "a.dat", "-o", dir / "a.xlsx"});
    EXPECT_EQ(missing.status, GoodsToolFailed);
    EXPECT_EQ(missing.err,
              "tavrelok-goods: export: --xlsx needs LibreOffice (soffice), which is not "
              "installed; --excel writes CSV that a spreadsheet opens\n");
    EXPECT_FALSE(Exists(dir / "a.xlsx"));
    const ToolRun both = Tool({"export", "--xlsx", "--excel", dir / "a.dat"});
    EXPECT_EQ(both.status, GoodsToolFailed);
    EXPECT_EQ(both.err.substr(0, both.err.find('\n')),
              "tavrelok-goods: export: --excel or --xlsx, not both");
    EXPECT_EQ(both.out, "");
}

// ---- export --xlsx through LibreOffice -------------------------------------------------------

// Every name the other forms find hard, barcodes of every length with leading zeros, weights
// and counts to their ends: the workbook gives them back byte for byte.
TEST(ExportXlsx, ThroughLibreOfficeTheRecordsComeBackByteForByte) {
    if (!HaveOffice()) GTEST_SKIP() << "soffice is not installed (libreoffice-calc-nogui)";
    const char *names[] = {"Хлеб",
                           "=1+1",
                           "'=A1",
                           "''",
                           "'",
                           "+7 (495)",
                           "-5% скидка",
                           "@SUM(A1)",
                           " Чай",
                           "Сыр; \"Ламбер\"",
                           "Молоко, 1 л",
                           "Ёлка «Зимняя»",
                           "1,5",
                           "4,6E+12",
                           "",
                           "абвгдеёжзийклмнопрстуфхц"};
    constexpr int kNames = sizeof names / sizeof names[0];
    std::vector<GoodsRecord> records;
    for (int i = 0; i < 300; ++i) {
        std::string barcode;
        for (int k = 0; k < i % 14; ++k) barcode += static_cast<char>('0' + (i * 7 + k) % 10);
        const bool piece = i % 3 == 0;
        const uint32_t quantity = i == 1   ? 2147483647u
                                  : i == 2 ? 2147483647u
                                  : piece  ? static_cast<uint32_t>(i)
                                           : static_cast<uint32_t>(i) * 997u % 100000u;
        records.push_back(Rec(static_cast<int16_t>(i == 299 ? 32767 : i * 13), names[i % kNames],
                              i == 4 ? 2147483647u : static_cast<uint32_t>(i) * 1013u, quantity,
                              i == 1 || piece ? 1 : 0, static_cast<int16_t>(i % 17),
                              static_cast<int16_t>(i % 100), barcode.c_str()));
    }
    TempFolder dir;
    const std::string original = GoodsBytes(records);
    WriteFile(dir / "a.dat", original);
    const ToolRun out = Tool({"export", "--xlsx", dir / "a.dat", "-o", dir / "a.xlsx"});
    ASSERT_EQ(out.status, GoodsToolOk) << out.err;
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(SpreadsheetFileKind(ReadFile(dir / "a.xlsx")), SpreadsheetKind::Xlsx);
    const ToolRun in = Tool({"import", dir / "a.xlsx", dir / "b.dat"});
    ASSERT_EQ(in.status, GoodsToolOk) << in.err.substr(0, 2000);
    EXPECT_EQ(ReadFile(dir / "b.dat"), original);
}

// ---- the runner ------------------------------------------------------------------------------

// Ended, or a zombie that nobody has reaped yet.
bool Gone(pid_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

bool GoneWithin(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (Gone(pid)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

pid_t PidIn(const std::string &path) {
    for (int i = 0; i < 100 && ReadFile(path).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return static_cast<pid_t>(std::atol(ReadFile(path).c_str()));
}

TEST(OfficeRunner, ArgumentsArriveAsTheyAreWithNoShellBetween) {
    TempFolder dir;
    Executable(dir / "show", "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n");
    const std::vector<std::string> args = {
        "a b", "$(touch '" + dir / "ran" + "')", "'q'\"", "; exit 3", "*", "-"};
    const OfficeRun run = RunOffice(dir / "show", args, dir / "log", 10000);
    EXPECT_EQ(run.end, OfficeRun::End::Exited);
    EXPECT_EQ(run.code, 0);
    std::string expected;
    for (const std::string &a : args) expected += "[" + a + "]\n";
    EXPECT_EQ(ReadFile(dir / "log"), expected);
    EXPECT_FALSE(Exists(dir / "ran"));
}

TEST(OfficeRunner, ATimeOutEndsTheProgramAndAllItStarted) {
    TempFolder dir;
    Executable(dir / "slow", "sleep 60 &\necho $! > '" + dir / "child" + "'\nsleep 60\n");
    const auto start = std::chrono::steady_clock::now();
    const OfficeRun run = RunOffice(dir / "slow", {}, dir / "log", 500);
    EXPECT_EQ(run.end, OfficeRun::End::TimedOut);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    const pid_t child = PidIn(dir / "child");
    ASSERT_GT(child, 0);
    EXPECT_TRUE(GoneWithin(child, 10)) << "the program's own child outlived the time-out";
}

TEST(OfficeRunner, WhatTheProgramLeavesRunningIsEnded) {
    TempFolder dir;
    Executable(dir / "leaves", "sleep 60 &\necho $! > '" + dir / "child" + "'\nexit 3\n");
    const OfficeRun run = RunOffice(dir / "leaves", {}, dir / "log", 10000);
    EXPECT_EQ(run.end, OfficeRun::End::Exited);
    EXPECT_EQ(run.code, 3);
    const pid_t child = PidIn(dir / "child");
    ASSERT_GT(child, 0);
    EXPECT_TRUE(GoneWithin(child, 10));
}

TEST(OfficeRunner, AProgramThatIsNotThereIsNotStarted) {
    TempFolder dir;
    const OfficeRun run = RunOffice(dir / "none", {}, dir / "log", 1000);
    EXPECT_EQ(run.end, OfficeRun::End::NotStarted);
    EXPECT_EQ(run.code, ENOENT);
}

}  // namespace
