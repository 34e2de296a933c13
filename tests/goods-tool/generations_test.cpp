// The generations beside a goods file: history and restore from the command line, what is kept
// and for how long, what older versions and crashes leave, and a writer killed before each of
// its system calls in turn.
#include "store/generations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "goods-tool/goods_tool.h"
#include "store/catalogue.h"
#include "tool_support.h"

// POSIX leaves this variable to the program to declare. RunKilledAt passes it to posix_spawnp, so
// strace and the tool under it inherit the test's environment.
extern char **environ;

using namespace goodstest;

namespace {

// Rows put under this header need eight fields, so a row without a barcode still ends in a
// semicolon.
const std::string kHeader = "code;name;price;quantity;piece;section;group;barcode\n";
const GenerationOrigin kImport{GenerationOrigin::Kind::Import, "x.csv"};

// Codes run from base to base + n - 1 and prices from 10 up: Records(25, 100) gives codes 100 to
// 124 at prices 10 to 34. KilledWriter writes the same values out as CSV text, so a change here
// must be made there too.
std::vector<GoodsRecord> Records(int n, int base) {
    std::vector<GoodsRecord> records;
    for (int i = 0; i < n; ++i)
        records.push_back(Rec(static_cast<int16_t>(base + i), "Товар", 10u + i, 1, 1, 0, 0));
    return records;
}

std::string Catalogue(int n, int base) {
    return GoodsBytes(Records(n, base));
}

// When a generation was kept is told in the operator's form, as the restore list tells it.
TEST(History, TellsTheTimeAsTheOperatorReadsIt) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    WriteFile(dir / "a.csv", kHeader + "1;a;1;1;1;0;0;\n");
    ASSERT_EQ(Tool({"import", dir / "a.csv", goods}).status, GoodsToolOk);
    ASSERT_EQ(Tool({"import", dir / "a.csv", goods}).status, GoodsToolOk);
    const std::vector<Generation> kept = ListGenerations(goods);
    ASSERT_EQ(kept.size(), 1u);
    const ToolRun run = Tool({"history", goods});
    EXPECT_EQ(run.status, GoodsToolOk);
    const std::regex line(R"(\n000001  (\d\d)\.(\d\d)\.(\d{4}) \d\d:\d\d:\d\d        1  )");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m, line)) << run.out;
    std::tm tm{};
    const auto t = static_cast<std::time_t>(kept[0].time);
    ASSERT_NE(localtime_r(&t, &tm), nullptr);
    EXPECT_EQ(std::stoi(m[1]), tm.tm_mday);
    EXPECT_EQ(std::stoi(m[2]), tm.tm_mon + 1);
    EXPECT_EQ(std::stoi(m[3]), tm.tm_year + 1900);
}

// The first import finds no file to replace and keeps nothing. The import of b.csv keeps a as
// generation 1, restoring 1 keeps b as generation 2, and restoring 2 keeps a again as generation
// 3.
TEST(History, ListsWhatWasReplacedAndRestorePutsItBackUndoably) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    WriteFile(dir / "a.csv", kHeader + "1;a;1;1;1;0;0;\n");
    WriteFile(dir / "b.csv", kHeader + "2;b;2;2;1;0;0;\n3;c;3;3;1;0;0;\n");
    ASSERT_EQ(Tool({"history", goods}).out, goods + ": no generations kept\n");
    ASSERT_EQ(Tool({"import", dir / "a.csv", goods}).status, GoodsToolOk);
    const std::string a = ReadFile(goods);
    ASSERT_EQ(Tool({"import", dir / "b.csv", goods}).status, GoodsToolOk);
    const std::string b = ReadFile(goods);

    ToolRun run = Tool({"history", goods});
    EXPECT_EQ(run.status, GoodsToolOk);
    // The time differs from run to run, so the row is matched up to its ID and again from its
    // record count. That count, 1, belongs to the catalogue kept, while the origin names the file
    // that took its place.
    EXPECT_TRUE(run.out.starts_with("ID      KEPT                 RECORDS  ORIGIN\n000001  "))
        << run.out;
    EXPECT_TRUE(run.out.ends_with("        1  replaced by an import of " + (dir / "b.csv") + "\n"))
        << run.out;

    run = Tool({"restore", goods, "1"});
    EXPECT_EQ(run.status, GoodsToolOk) << run.err;
    EXPECT_EQ(run.out, goods +
                           ": generation 1 restored, 1 records; the catalogue it replaced is "
                           "the newest generation\n");
    EXPECT_EQ(ReadFile(goods), a);
    EXPECT_EQ(NewestGeneration(goods), b);
    // Undone the same way.
    ASSERT_EQ(Tool({"restore", goods, "000002"}).status, GoodsToolOk);
    EXPECT_EQ(ReadFile(goods), b);
    EXPECT_EQ(ListGenerations(goods).size(), 3u);

    const std::pair<const char *, const char *> refusals[] = {
        {"7", ": no generation 7 (see tavrelok-goods history)\n"},
        {"x1", "x1: not a generation ID (see tavrelok-goods history)\n"},
    };
    for (const auto &[id, said] : refusals) {
        run = Tool({"restore", goods, id});
        EXPECT_EQ(run.status, GoodsToolFailed) << id;
        EXPECT_TRUE(run.err.ends_with(said)) << run.err;
        EXPECT_EQ(ReadFile(goods), b) << id;
    }
    {
        // The lock is taken on the folder, not on the goods file, and this block bounds the life
        // of the lock object.
        CatalogueLock held;
        ASSERT_EQ(held.Acquire(dir.path()), CatalogueLock::Result::Held);
        // Not the same lock object: refused even within one process.
        run = Tool({"restore", goods, "1"});
        EXPECT_EQ(run.status, GoodsToolFailed);
        EXPECT_EQ(run.err, "tavrelok-goods: the catalogue in " + dir.path() +
                               " is held by a running tavrelok; close it and restore again\n");
        EXPECT_EQ(ReadFile(goods), b);
    }
}

// A generation of 1000 records cut to one: history says what is wrong instead of a count, and
// restore refuses it, in either language, leaving the catalogue as it was.
TEST(History, ADamagedGenerationIsListedAsSuchAndNeverRestored) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    WriteFile(goods, Catalogue(1000, 0));
    WriteFile(dir / "b.csv", kHeader + "2;b;2;2;1;0;0;\n");
    ASSERT_EQ(Tool({"import", dir / "b.csv", goods}).status, GoodsToolOk);
    const std::string live = ReadFile(goods);
    ASSERT_EQ(ListGenerations(goods).size(), 1u);
    ASSERT_EQ(truncate(ListGenerations(goods)[0].path.c_str(), 55), 0);

    ToolRun run = Tool({"history", goods});
    EXPECT_EQ(run.status, GoodsToolOk);
    EXPECT_TRUE(run.out.ends_with("        -  replaced by an import of " + (dir / "b.csv") +
                                  "; damaged: 55 bytes where its facts give 55000 bytes (1000 "
                                  "records); it cannot be restored\n"))
        << run.out;
    EXPECT_TRUE(run.out.find("\n000001  ") != std::string::npos) << run.out;

    run = Tool({"restore", goods, "1"});
    EXPECT_EQ(run.status, GoodsToolFailed);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "tavrelok-goods: " + goods +
                           ": generation 1 is damaged: 55 bytes where its facts give 55000 bytes "
                           "(1000 records); it cannot be restored, the file is left as it was\n");
    run = Program(dir, {"restore", goods, "1"}, "ru_RU.UTF-8");
    EXPECT_EQ(run.status, GoodsToolFailed);
    EXPECT_TRUE(
        run.err.ends_with(": прежний каталог 1 поврежден: 55 байт, а по его сведениям должно "
                          "быть 55000 байт (1000 записей); восстановить его нельзя, файл "
                          "оставлен как был\n"))
        << run.err;
    EXPECT_EQ(ReadFile(goods), live);
    EXPECT_EQ(ListGenerations(goods).size(), 1u) << "nothing was replaced, so nothing was kept";
}

// The file starts with 1 record and step i writes i + 1, so step i keeps a catalogue of i records.
// Twelve steps keep catalogues of 1 to 12 records, of which the ten newest are those of 3 to 12.
TEST(Generations, TheTenNewestAndThreeIncompleteReceivesAreKept) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    WriteFile(goods, Catalogue(1, 0));
    for (int i = 1; i <= 12; ++i) {
        std::vector<GoodsRecord> records;
        for (int k = 0; k <= i; ++k)
            records.push_back(Rec(static_cast<int16_t>(k), "x", 1, 1, 1, 0, 0));
        ASSERT_TRUE(ReplaceGoodsFile(goods, records, kImport)) << i;
    }
    for (int i = 0; i < 5; ++i) {
        // The incomplete stages hold 100 to 104 records, sizes no whole generation here has, so
        // the counts alone tell which ones were kept.
        GoodsStage stage;
        ASSERT_TRUE(stage.Begin(goods));
        for (int k = 0; k < 100 + i; ++k)
            ASSERT_TRUE(stage.Append(Rec(static_cast<int16_t>(k), "y", 1, 1, 1, 0, 0)));
        ASSERT_TRUE(stage.KeepIncomplete({GenerationOrigin::Kind::Receive, "1001"}));
    }
    std::vector<int64_t> whole, apart;
    for (const Generation &g : ListGenerations(goods)) {
        (g.incomplete ? apart : whole).push_back(g.count);
        EXPECT_EQ(static_cast<int64_t>(ReadFile(g.path).size()), g.count * 55) << g.path;
    }
    // Newest first: the catalogue of 12 records replaced last; the first ones pushed out.
    EXPECT_EQ(whole, (std::vector<int64_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
    EXPECT_EQ(apart, (std::vector<int64_t>{104, 103, 102}));
    EXPECT_EQ(ReadFile(goods).size(), 13u * 55) << "an incomplete receive replaces nothing";
}

TEST(Generations, TheTidyTakesInWhatOlderVersionsLeftAndRemovesWhatCrashesLeft) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    const std::string live = Catalogue(3, 0), prev = Catalogue(2, 50), swap = Catalogue(1, 90);
    WriteFile(goods, live);
    WriteFile(goods + ".swap", swap);
    // An older version's crash could leave .prev as a second name of the live file.
    ASSERT_EQ(link(goods.c_str(), (goods + ".prev").c_str()), 0);
    WriteFile(goods + ".new", "a stage cut short");
    ASSERT_TRUE(ReplaceGoodsFile(goods, {}, kImport));  // a real generation to keep beside them
    WriteFile(GenerationsFolder(goods) + "/000007.dat.tmp", "half a copy");
    WriteFile(GenerationsFolder(goods) + "/000008.txt",
              "time 2026-01-01T00:00:00Z\norigin import\n");
    // The leftovers of older versions keep their own time, which orders nothing.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (goods + ".prev").c_str(), old, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (goods + ".swap").c_str(), old, 0), 0);

    TidyGenerations(goods);
    EXPECT_FALSE(Exists(goods + ".prev"));
    EXPECT_FALSE(Exists(goods + ".swap"));
    EXPECT_FALSE(Exists(goods + ".new"));
    EXPECT_FALSE(Exists(GenerationsFolder(goods) + "/000007.dat.tmp"));
    EXPECT_FALSE(Exists(GenerationsFolder(goods) + "/000008.txt"));
    // Taken in after the import's generation, so numbered after it: the .prev (the live file's
    // second name) first, then the .swap that an older restore made after it.
    const std::vector<Generation> all = ListGenerations(goods);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(ReadFile(all[0].path), swap);
    EXPECT_EQ(ReadFile(all[1].path), live);
    EXPECT_EQ(ReadFile(all[2].path), live);
    EXPECT_EQ(all[2].origin.kind, GenerationOrigin::Kind::Import);
    for (const Generation &g : {all[0], all[1]}) {
        EXPECT_EQ(g.origin.kind, GenerationOrigin::Kind::Older);
        EXPECT_EQ(g.time, 1000000000);
    }
    for (const Generation &g : all) {
        EXPECT_FALSE(g.damaged) << g.path;
        struct stat st {};
        ASSERT_EQ(stat(g.path.c_str(), &st), 0);
        EXPECT_EQ(st.st_nlink, 1u) << g.path << " shares its bytes with another name";
    }
    EXPECT_EQ(ReadFile(goods), "");
}

// ---- Killed before each system call --------------------------------------------------------

// Runs the tool under strace, killed on entering the `nth` call of `syscall`; the exit status,
// or -1 when strace cannot run here.
int RunKilledAt(const TempFolder &dir, const char *syscall, int nth,
                const std::vector<std::string> &args) {
    // For the third write, the last two options read trace=write and
    // inject=write:signal=KILL:when=3. The -f option follows child processes, and the trace itself
    // goes to /dev/null. The tool runs as a process of its own because the kill must not end the
    // test.
    std::vector<std::string> all = {
        "strace",
        "-f",
        "-qq",
        "-o",
        "/dev/null",
        std::string("-e") + "trace=" + syscall,
        std::string("-e") + "inject=" + syscall + ":signal=KILL:when=" + std::to_string(nth),
        GOODS_TOOL_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers lead into the strings of all, which must therefore stay unchanged until the
    // spawn is done. posix_spawnp finds the end of the arguments by the null pointer.
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string out = dir / "out";
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "strace", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    // A wait interrupted by a signal is retried, since status is filled in only when waitpid
    // succeeds.
    while (waitpid(pid, &status, 0) < 0) {
    }
    // strace ends itself with the signal that ended the program it traced, so a kill shows up here
    // as 128 + 9 = 137.
    if (!WIFEXITED(status)) return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return WEXITSTATUS(status);
}

struct KillCase {
    const char *what;
    // A function rather than a fixed list, because the paths lie in a new temporary folder for
    // each kill.
    std::vector<std::string> (*args)(const TempFolder &dir);
    bool restores;  // puts generation 1 (C) back; else imports B
};

void PrintTo(const KillCase &c, std::ostream *os) {
    *os << c.what;
}

class KilledWriter : public ::testing::TestWithParam<KillCase> {};

// The catalogue is A, with C kept as generation 1; the command makes it B (an import) or C (a
// restore). Killed on entering any call that writes, the catalogue is A or what the command
// makes, whole; every generation is A or C, whole; and once the tidy of the next start has run,
// no temporary file is left.
TEST_P(KilledWriter, LeavesTheCatalogueAndEveryGenerationWhole) {
    TempFolder probe;
    if (RunKilledAt(probe, "getpid", 1000, {"--help"}) != 0)
        GTEST_SKIP() << "strace cannot trace a program here";
    const KillCase &kc = GetParam();
    const std::string a = Catalogue(40, 0), b = Catalogue(25, 100), c = Catalogue(10, 200);
    const std::string after = kc.restores ? c : b;
    std::string csv = kHeader;
    for (int i = 0; i < 25; ++i)
        csv += std::to_string(100 + i) + ";Товар;" + std::to_string(10 + i) + ";1;1;0;0;\n";
    int kills = 0;
    for (const char *syscall : {"openat", "write", "pwrite64", "fsync", "rename", "renameat",
                                "unlink", "unlinkat", "mkdir", "mkdirat", "fchmod"}) {
        for (int nth = 1; nth < 400; ++nth) {
            SCOPED_TRACE(std::string(syscall) + " #" + std::to_string(nth));
            TempFolder dir;
            const std::string goods = dir / "tavrelok.dat";
            WriteFile(dir / "b.csv", csv);
            WriteFile(goods, c);
            ASSERT_TRUE(ReplaceGoodsFile(goods, Records(40, 0), kImport));
            const int status = RunKilledAt(dir, syscall, nth, kc.args(dir));
            const std::string now = ReadFile(goods);
            EXPECT_TRUE(now == a || now == after)
                << "the catalogue holds " << now.size() << " bytes";
            TidyGenerations(goods);
            bool keptC = false;
            for (const Generation &g : ListGenerations(goods)) {
                const std::string kept = ReadFile(g.path);
                EXPECT_TRUE(kept == a || kept == c)
                    << "generation " << g.id << " holds " << kept.size() << " bytes";
                keptC = keptC || kept == c;
            }
            EXPECT_TRUE(keptC) << "the generation kept before is gone";
            for (const auto &e :
                 std::filesystem::recursive_directory_iterator(GenerationsFolder(goods)))
                EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
            EXPECT_FALSE(Exists(goods + ".new"));
            if (status == 0) {
                EXPECT_EQ(now, after);
                break;  // the command ran to its end: there is no later call to kill it at
            }
            EXPECT_EQ(status, 128 + SIGKILL);
            ++kills;
        }
    }
    EXPECT_GT(kills, 20);
}

const KillCase kKillCases[] = {
    {"import",
     [](const TempFolder &dir) {
         return std::vector<std::string>{"import", dir / "b.csv", dir / "tavrelok.dat"};
     },
     false},
    {"restore",
     [](const TempFolder &dir) {
         return std::vector<std::string>{"restore", dir / "tavrelok.dat", "1"};
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Commands, KilledWriter, ::testing::ValuesIn(kKillCases));

}  // namespace
