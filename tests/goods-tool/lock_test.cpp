// The program refuses to write a catalogue whose folder another process holds, and says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "goods-tool/goods_tool.h"
#include "store/catalogue.h"
#include "tool_support.h"

using namespace goodstest;

namespace {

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

// A goods file named without a folder lies in the current one, and so does its lock; the
// refusal names that folder by its whole path, in either language.
TEST(CatalogueHeld, AFileNamedWithoutAFolderIsLockedInTheCurrentOne) {
    TempFolder dir;
    WriteFile(dir / "in.csv", kCsv);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    CatalogueLock held;
    ASSERT_EQ(held.Acquire(dir.path()), CatalogueLock::Result::Held);
    const ToolRun run = Program(dir, {"import", "in.csv", "tavrelok.dat"});
    const ToolRun russian = Program(dir, {"restore", "tavrelok.dat", "1"}, "ru_RU.UTF-8");
    ASSERT_EQ(chdir(here), 0);
    EXPECT_EQ(run.status, GoodsToolFailed);
    EXPECT_EQ(run.err, "tavrelok-goods: the catalogue in " + dir.path() +
                           " is held by a running tavrelok; close it and import again\n");
    EXPECT_EQ(russian.status, GoodsToolFailed);
    EXPECT_EQ(russian.err, "tavrelok-goods: каталог в " + dir.path() +
                               " занят запущенной программой tavrelok; закройте её и повторите "
                               "восстановление\n");
    EXPECT_FALSE(Exists(dir / "tavrelok.dat"));
}

}  // namespace
