// The program refuses to write a catalogue whose folder another process holds, and says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "goods-tool/goods_tool.h"
#include "store/catalogue.h"
#include "tool_support.h"

extern char **environ;

using namespace goodstest;

namespace {

// Runs the installed program's binary with standard output and error in files of `dir`.
ToolRun Program(const TempFolder &dir, const std::vector<std::string> &args) {
    const std::string out = dir / "stdout", err = dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {GOODS_TOOL_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return {-1, "", ""};
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

const std::string kCsv =
    "code;name;price;quantity;piece;section;group;barcode\n7;Хлеб;1200;3;1;1;2;\n";

TEST(CatalogueHeld, ImportIsRefusedWhileAnotherProcessHoldsTheFolder) {
    TempFolder dir;
    const std::string goods = dir / "tavrelok.dat";
    const std::string before = GoodsBytes({Rec(1, "Соль", 30, 10, 1, 0, 0)});
    WriteFile(goods, before);
    WriteFile(dir / "in.csv", kCsv);

    {
        CatalogueLock held;
        ASSERT_EQ(held.Acquire(dir.path()), CatalogueLock::Result::Held);
        for (const bool append : {false, true}) {
            std::vector<std::string> args = {"import", dir / "in.csv", goods};
            if (append) args.insert(args.begin() + 1, "--append");
            const ToolRun run = Program(dir, args);
            EXPECT_EQ(run.status, GoodsToolFailed);
            EXPECT_EQ(run.err, "tavrelok-goods: the catalogue in " + dir.path() +
                                   " is held by a running tavrelok; close it and import again\n");
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(ReadFile(goods), before);
            EXPECT_FALSE(HasGenerations(goods));
            EXPECT_FALSE(Exists(goods + ".new"));
        }
        // Reading does not need the folder: export and check still work.
        EXPECT_EQ(Program(dir, {"export", goods}).status, GoodsToolOk);
        EXPECT_EQ(Program(dir, {"check", goods}).status, GoodsToolOk);
    }

    // Released, the same import goes through.
    const ToolRun run = Program(dir, {"import", dir / "in.csv", goods});
    EXPECT_EQ(run.status, GoodsToolOk) << run.err;
    EXPECT_EQ(ReadFile(goods), GoodsBytes({Rec(7, "Хлеб", 1200, 3, 1, 1, 2)}));
    EXPECT_EQ(NewestGeneration(goods), before);
}

// A goods file named without a folder lies in the current one, and so does its lock.
TEST(CatalogueHeld, AFileNamedWithoutAFolderIsLockedInTheCurrentOne) {
    TempFolder dir;
    WriteFile(dir / "in.csv", kCsv);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    CatalogueLock held;
    ASSERT_EQ(held.Acquire(dir.path()), CatalogueLock::Result::Held);
    const ToolRun run = Program(dir, {"import", "in.csv", "tavrelok.dat"});
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(run.status, GoodsToolFailed);
    EXPECT_EQ(run.err,
              "tavrelok-goods: the catalogue in . is held by a running tavrelok; close it and "
              "import again\n");
    EXPECT_FALSE(Exists(dir / "tavrelok.dat"));
}

}  // namespace
