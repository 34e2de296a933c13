// Where the goods file lies: beside the program, or in the user's data folder when the program's
// folder takes no catalogue. The rule is tested as a table; then on real folders, one of them a
// disk made read-only (or a folder without write permission when not run as root).
#include "store/goods_place.h"

#include <gtest/gtest.h>
#include <kkmplatform.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "store/goods_file.h"
#include "store_test_support.h"

namespace {

using storetest::SmallDisk;

const char *const kBeside = "C:\\Program Files\\tavrelok\\tavrelok.dat";
const char *const kUser = "C:\\Users\\Иван\\AppData\\Local\\tavrelok\\tavrelok.dat";

struct PlaceCase {
    const char *what;
    bool userFolder;
    GoodsFolderAccess access;
    const char *chosen;
};

TEST(GoodsPlace, ChoosesBesideTheProgramUnlessItsFolderTakesNoCatalogue) {
    using A = GoodsFolderAccess;
    const PlaceCase cases[] = {
        {"no user's folder (POSIX): beside, whatever the folder takes", false, A::Nothing, kBeside},
        {"a writable folder of a program run from a copy", true, A::Full, kBeside},
        {"a goods file there that can still be edited is not hidden", true, A::EditsOnly, kBeside},
        {"Program Files, not writable: the user's folder", true, A::Nothing, kUser},
    };
    for (const PlaceCase &c : cases) {
        GoodsPlaceFacts facts;
        facts.besideProgram = kBeside;
        facts.besideAccess = c.access;
        facts.userFile = c.userFolder ? kUser : "";
        EXPECT_EQ(ChooseGoodsFile(facts), c.chosen) << c.what;
    }
}

TEST(GoodsPlace, TheUserFilesNameFollowsItsFolder) {
    const std::pair<const char *, const char *> cases[] = {
        {"C:\\Users\\Иван\\AppData\\Local\\tavrelok", kUser},
        {"C:\\Users\\Иван\\AppData\\Local\\tavrelok\\", kUser},
        {"/home/ivan/.local/share/tavrelok", "/home/ivan/.local/share/tavrelok/tavrelok.dat"},
        {"/", "/tavrelok.dat"},
    };
    for (const auto &[folder, file] : cases) EXPECT_EQ(GoodsFileIn(folder), file) << folder;
}

// A program folder and a user's folder of the test's own.
class GoodsPlaceOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrelok-place-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        user = root + "/user";
        ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::permissions(root + "/program", std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(root, ignored);
    }
    static void Write(const std::string &path) { std::ofstream(path, std::ios::binary) << "x"; }
    std::string Chosen(const std::string &programFolder) const {
        return ChooseGoodsFile(FindGoodsPlaceFacts(programFolder + "/tavrelok.dat", user));
    }

    std::string root, user;
};

// Each copy of the program in a writable folder has a catalogue of its own, whatever the user's
// folder holds.
TEST_F(GoodsPlaceOnDisk, AWritableProgramFolderKeepsTheCatalogue) {
    Write(user + "/tavrelok.dat");
    for (const char *copy : {"/shop1", "/shop2"}) {
        const std::string program = root + copy;
        ASSERT_EQ(mkdir(program.c_str(), 0755), 0);
        EXPECT_EQ(Chosen(program), program + "/tavrelok.dat") << copy;
        EXPECT_EQ(std::filesystem::directory_iterator(program),
                  std::filesystem::directory_iterator())
            << "the probe leaves nothing behind";
        Write(program + "/tavrelok.dat");
        EXPECT_EQ(Chosen(program), program + "/tavrelok.dat") << copy;
    }
}

TEST_F(GoodsPlaceOnDisk, AProgramFolderThatTakesNoCatalogueSendsItToTheUsersFolder) {
    std::unique_ptr<SmallDisk> disk;
    std::string program = root + "/program";
    if (geteuid() == 0) {
        // Permission bits do not stop root: a read-only mount does.
        disk = std::make_unique<SmallDisk>(1 << 20);
        if (!disk->Ok()) GTEST_SKIP() << "running as root, and " << disk->Reason();
        program = disk->Folder();
        ASSERT_TRUE(disk->MakeReadOnly());
    } else {
        ASSERT_EQ(mkdir(program.c_str(), 0555), 0);
    }
    const GoodsPlaceFacts facts = FindGoodsPlaceFacts(program + "/tavrelok.dat", user);
    EXPECT_EQ(facts.besideAccess, GoodsFolderAccess::Nothing);
    EXPECT_EQ(facts.userFile, user + "/tavrelok.dat");
    EXPECT_EQ(ChooseGoodsFile(facts), user + "/tavrelok.dat");
}

TEST(GoodsPlace, OnPosixTheCatalogueIsBesideTheProgramAsAlways) {
    // The launcher gives the program a folder of the user's own: no second place is looked for,
    // not even when the program's folder cannot be written.
    char folder[64];
    EXPECT_EQ(kkm_data_folder(folder, sizeof folder, 1), -1);
    const char *saved = programPath;
    programPath = "/nonexistent/bin/tavrelok";
    EXPECT_EQ(GoodsFileName(), "/nonexistent/bin/tavrelok.dat");
    programPath = saved;
}

}  // namespace
