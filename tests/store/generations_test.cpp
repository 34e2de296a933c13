// The generations beside a goods file as the folder may really hold them: facts written while
// the clock was wrong, names the store did not write, links planted where its folders and files
// belong, and goods files that are no longer what their facts give.
#include "store/generations.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "catalogue_samples.h"
#include "store/catalogue.h"
#include "store_test_support.h"

using namespace storetest;
using namespace cataloguetest;
namespace fs = std::filesystem;

namespace {

const GenerationOrigin kImport{GenerationOrigin::Kind::Import, "prices.csv"};
const GenerationOrigin kReceive{GenerationOrigin::Kind::Receive, "1001"};

void WriteBytes(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

std::string FactsOf(const Generation &g) {
    return g.path.substr(0, g.path.size() - 4) + ".txt";
}

// The facts' line `key` replaced by `line` ("" drops it).
void EditFacts(const Generation &g, const std::string &key, const std::string &line) {
    std::ifstream in(FactsOf(g));
    std::string facts;
    for (std::string l; std::getline(in, l);)
        if (!l.starts_with(key + " ")) facts += l + "\n";
    in.close();
    WriteBytes(FactsOf(g), facts + (line.empty() ? "" : line + "\n"));
}

std::string FactsTime(int64_t time) {
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "time %Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// What stands at `path`, told apart closely enough to see that nothing touched it.
std::string Describe(const std::string &path) {
    std::error_code error;
    const fs::file_status st = fs::symlink_status(path, error);
    if (fs::is_symlink(st)) return "link to " + fs::read_symlink(path).string();
    if (fs::is_directory(st)) {
        std::string names = "folder:";
        std::map<std::string, std::string> inside;
        for (const auto &e : fs::directory_iterator(path))
            inside[e.path().filename().string()] = Describe(e.path().string());
        for (const auto &[name, what] : inside) names += " " + name + "=" + what;
        return names;
    }
    if (fs::is_regular_file(st)) return "file of " + std::to_string(ReadFileBytes(path).size());
    return "nothing";
}

std::vector<int32_t> Ids(const std::vector<Generation> &all) {
    std::vector<int32_t> ids;
    for (const Generation &g : all) ids.push_back(g.id);
    return ids;
}

class GenerationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
        goods = folder + "/tavrelok.dat";
        generations = GenerationsFolder(goods);
    }
    // The three writes that keep a generation: an import, an incomplete receive, a delete.
    void EveryWrite() {
        int error = 0;
        EXPECT_TRUE(ReplaceGoodsFile(goods, SampleCatalogue(5, 0, 'I'), kImport, &error))
            << std::strerror(error);
        GoodsStage stage;
        EXPECT_TRUE(stage.Begin(goods));
        EXPECT_TRUE(stage.Append(Record(1, "x", 1, 1, true)));
        EXPECT_TRUE(stage.KeepIncomplete(kReceive)) << std::strerror(stage.Error());
        EXPECT_TRUE(DeleteGoodsRecord(goods, 0));
    }
    QTemporaryDir dir;
    std::string folder, goods, generations;
};

// ---- Ordered by number -------------------------------------------------------------------------

// Ten catalogues replaced while the clock ran a year ahead, then the clock set right and one
// import: the catalogue before that import is the one kept first, and the one made first goes.
TEST_F(GenerationsTest, TheNumberOrdersAndPrunesWhateverTheClockSaid) {
    WriteBytes(goods, GoodsBytes(SampleCatalogue(1, 0, 'a')));
    for (int i = 1; i <= 10; ++i)
        ASSERT_TRUE(ReplaceGoodsFile(goods, SampleCatalogue(i + 1, 0, 'a'), kImport));
    const int64_t yearAhead = static_cast<int64_t>(std::time(nullptr)) + 366 * 86400;
    for (const Generation &g : ListGenerations(goods)) EditFacts(g, "time", FactsTime(yearAhead));
    const std::string before = ReadFileBytes(goods);

    ASSERT_TRUE(ReplaceGoodsFile(goods, SampleCatalogue(20, 100, 'b'), kImport));
    const std::vector<Generation> kept = ListGenerations(goods);
    EXPECT_EQ(Ids(kept), (std::vector<int32_t>{11, 10, 9, 8, 7, 6, 5, 4, 3, 2}));
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(ReadFileBytes(kept[0].path), before) << "the catalogue before the import is gone";
    EXPECT_LT(kept[0].time, kept[1].time) << "the clock was not set back";
    EXPECT_EQ(ReadFileBytes(kept[9].path), GoodsBytes(SampleCatalogue(2, 0, 'a')));
}

// ---- Names the store did not write -------------------------------------------------------------

bool MakeEmpty(const std::string &path) {
    return std::ofstream(path).good();
}
bool MakeFolder(const std::string &path) {
    return mkdir(path.c_str(), 0755) == 0;
}
bool MakeDangling(const std::string &path) {
    return symlink("nowhere.dat", path.c_str()) == 0;
}
bool MakeText(const std::string &path) {
    std::ofstream out(path);
    out << "not the store's";
    return out.good();
}
// A goods file elsewhere, named by a link, with facts of its own beside the link.
bool MakeLinkedGeneration(const std::string &path) {
    const std::string base = path.substr(0, path.size() - 4);
    const std::string elsewhere = fs::path(path).parent_path().parent_path().string() + "/x.dat";
    std::ofstream(elsewhere) << GoodsBytes(SampleCatalogue(3, 0, 'L'));
    std::ofstream(base + ".txt")
        << "time 2026-01-01T00:00:00Z\norigin import\ndetail x\ncount 3\nbytes 165\n";
    return symlink(elsewhere.c_str(), path.c_str()) == 0;
}

struct StrayCase {
    const char *what;
    const char *name;  // below the generations folder
    bool (*make)(const std::string &path);
    std::vector<int32_t> ids;  // those of the import, the incomplete receive and the delete after
};

std::ostream &operator<<(std::ostream &os, const StrayCase &c) {
    return os << c.what;
}

class StrayNameTest : public GenerationsTest, public ::testing::WithParamInterface<StrayCase> {};

// What the store did not write is neither a reason to refuse a write, nor listed, nor written
// over: the next number steps past it.
TEST_P(StrayNameTest, IsPassedOverAndNeverStopsAWrite) {
    const StrayCase &c = GetParam();
    WriteBytes(goods, GoodsBytes(SampleCatalogue(3, 0, 'A')));
    ASSERT_TRUE(MakeFolder(generations));
    ASSERT_TRUE(MakeFolder(generations + "/incomplete"));
    const std::string planted = generations + "/" + c.name;
    ASSERT_TRUE(c.make(planted)) << "cannot make " << c.what;
    const std::string before = Describe(planted);

    EveryWrite();
    std::vector<int32_t> made = Ids(ListGenerations(goods));
    EXPECT_EQ(made, (std::vector<int32_t>{c.ids[2], c.ids[1], c.ids[0]}));
    for (const Generation &g : ListGenerations(goods)) EXPECT_NE(g.path, planted);
    TidyGenerations(goods);
    PruneGenerations(goods);
    EXPECT_EQ(Describe(planted), before) << "the store touched what it did not write";
    EXPECT_EQ(Ids(ListGenerations(goods)), made);
}

const StrayCase kStrays[] = {
    {"an empty file 999999.dat", "999999.dat", &MakeEmpty, {1, 2, 3}},
    {"a folder 999999.dat", "999999.dat", &MakeFolder, {1, 2, 3}},
    {"a folder 999999.txt", "999999.txt", &MakeFolder, {1, 2, 3}},
    {"a link 999999.dat to nothing", "999999.dat", &MakeDangling, {1, 2, 3}},
    {"a folder where the first goods file goes", "000001.dat", &MakeFolder, {2, 3, 4}},
    {"a folder where the second one's temporary goes",
     "incomplete/000002.txt.tmp",
     &MakeFolder,
     {1, 3, 4}},
    {"a file named as no generation is", "0000001.dat", &MakeText, {1, 2, 3}},
    {"a link to a goods file elsewhere, with facts",
     "000001.dat",
     &MakeLinkedGeneration,
     {2, 3, 4}},
};

INSTANTIATE_TEST_SUITE_P(Names, StrayNameTest, ::testing::ValuesIn(kStrays));

// A generation the store made with the last six-digit number is followed by a seventh digit,
// not by a full disk.
TEST_F(GenerationsTest, NoNumberIsTheLast) {
    WriteBytes(goods, GoodsBytes(SampleCatalogue(3, 0, 'A')));
    ASSERT_TRUE(ReplaceGoodsFile(goods, SampleCatalogue(4, 0, 'B'), kImport));
    for (const char *suffix : {".dat", ".txt"})
        ASSERT_EQ(rename((generations + "/000001" + suffix).c_str(),
                         (generations + "/999999" + suffix).c_str()),
                  0);
    ASSERT_TRUE(ReplaceGoodsFile(goods, SampleCatalogue(5, 0, 'C'), kImport));
    const std::vector<Generation> all = ListGenerations(goods);
    EXPECT_EQ(Ids(all), (std::vector<int32_t>{1000000, 999999}));
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, generations + "/1000000.dat");
    EXPECT_EQ(RestoreGeneration(goods, 1000000), 0);
    EXPECT_EQ(ReadFileBytes(goods), GoodsBytes(SampleCatalogue(4, 0, 'B')));
}

// ---- Links where the store's folders belong ----------------------------------------------------

struct FolderLinkCase {
    const char *what;
    const char *name;  // the folder that is a link, in the goods file's folder
    bool incomplete;   // the write that goes there
};

std::ostream &operator<<(std::ostream &os, const FolderLinkCase &c) {
    return os << c.what;
}

class FolderLinkTest : public GenerationsTest,
                       public ::testing::WithParamInterface<FolderLinkCase> {};

// Another catalogue's generations, five of them, and what its tidy would remove, reached by a
// link planted where one of the store's folders belongs: nothing of them is listed, restored,
// tidied, pruned or written to, and the write that needs the folder makes a real one.
TEST_P(FolderLinkTest, IsNeverFollowed) {
    const FolderLinkCase &c = GetParam();
    const std::string other = folder + "/other/tavrelok.dat";
    ASSERT_TRUE(MakeFolder(folder + "/other"));
    WriteBytes(other, "");
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(ReplaceGoodsFile(other, SampleCatalogue(i, 0, 'O'), kImport));
    WriteBytes(GenerationsFolder(other) + "/000050.dat.tmp", "half a copy");
    WriteBytes(GenerationsFolder(other) + "/000060.txt", "time 2026-01-01T00:00:00Z\n");
    const std::string outside = Describe(GenerationsFolder(other));

    WriteBytes(goods, GoodsBytes(SampleCatalogue(3, 0, 'A')));
    if (c.incomplete) {
        ASSERT_TRUE(MakeFolder(generations));
    }
    const std::string link = folder + "/" + c.name;
    ASSERT_EQ(symlink(GenerationsFolder(other).c_str(), link.c_str()), 0);

    EXPECT_TRUE(ListGenerations(goods).empty());
    EXPECT_EQ(RestoreGeneration(goods, 3), ENOENT);
    TidyGenerations(goods);
    PruneGenerations(goods);
    EXPECT_EQ(ReadFileBytes(goods), GoodsBytes(SampleCatalogue(3, 0, 'A')));
    GoodsStage stage;
    ASSERT_TRUE(stage.Begin(goods));
    ASSERT_TRUE(stage.Append(Record(1, "x", 1, 1, true)));
    if (c.incomplete) {
        EXPECT_TRUE(stage.KeepIncomplete(kReceive)) << std::strerror(stage.Error());
    } else {
        EXPECT_TRUE(stage.Commit(kImport)) << std::strerror(stage.Error());
    }
    EXPECT_EQ(Describe(GenerationsFolder(other)), outside);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(link))) << "no folder of its own";
    const std::vector<Generation> all = ListGenerations(goods);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].incomplete, c.incomplete);
    EXPECT_EQ(all[0].path.rfind(link + "/", 0), 0u) << all[0].path;
}

const FolderLinkCase kFolderLinks[] = {
    {"incomplete/ a link", "tavrelok.dat.generations/incomplete", true},
    {"the generations folder a link", "tavrelok.dat.generations", false},
};

INSTANTIATE_TEST_SUITE_P(Folders, FolderLinkTest, ::testing::ValuesIn(kFolderLinks));

// ---- Damaged generations -----------------------------------------------------------------------

struct DamageCase {
    const char *what;
    size_t tail;  // stray bytes after the catalogue that is kept
    void (*change)(const Generation &g);
    bool damaged;
};

std::ostream &operator<<(std::ostream &os, const DamageCase &c) {
    return os << c.what;
}

void CutTo(const Generation &g, off_t size) {
    ASSERT_EQ(truncate(g.path.c_str(), size), 0);
}

class DamageTest : public GenerationsTest, public ::testing::WithParamInterface<DamageCase> {};

// A generation whose goods file is not what its facts give is listed as damaged and is never
// restored: the catalogue and the generations stay as they were. One that is, is restored byte
// for byte, an incomplete tail it was kept with included.
TEST_P(DamageTest, IsListedAsSuchAndNeverRestored) {
    const DamageCase &c = GetParam();
    WriteBytes(goods, GoodsBytes(SampleCatalogue(1000, 0, 'A')) + std::string(c.tail, 'Z'));
    ASSERT_TRUE(ReplaceGoodsFile(goods, SampleCatalogue(7, 0, 'B'), kImport));
    std::vector<Generation> all = ListGenerations(goods);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].damaged) << "as it was kept";
    c.change(all[0]);
    const std::string kept = ReadFileBytes(all[0].path), live = ReadFileBytes(goods);

    all = ListGenerations(goods);
    ASSERT_EQ(all.size(), 1u) << "a damaged generation is still listed";
    EXPECT_EQ(all[0].damaged, c.damaged);
    EXPECT_EQ(all[0].size, static_cast<int64_t>(kept.size()));
    Generation found;
    const int error = RestoreGeneration(goods, 1, &found);
    EXPECT_EQ(found.id, 1);
    if (c.damaged) {
        EXPECT_EQ(error, DamagedGeneration);
        EXPECT_EQ(ReadFileBytes(goods), live);
        EXPECT_EQ(ListGenerations(goods).size(), 1u) << "nothing was replaced, so nothing kept";
    } else {
        EXPECT_EQ(error, 0) << std::strerror(error);
        EXPECT_EQ(ReadFileBytes(goods), kept);
    }
    EXPECT_FALSE(StagedGoodsExists());
}

const DamageCase kDamages[] = {
    {"as it was kept", 0, [](const Generation &) {}, false},
    {"kept with an incomplete tail", 7, [](const Generation &) {}, false},
    {"cut to one record", 0, [](const Generation &g) { CutTo(g, 55); }, true},
    {"cut inside its last record", 0, [](const Generation &g) { CutTo(g, 999 * 55 + 20); }, true},
    {"cut inside the tail it was kept with", 7,
     [](const Generation &g) { CutTo(g, 1000 * 55 + 3); }, true},
    {"grown by a record", 0, [](const Generation &g) { CutTo(g, 1001 * 55); }, true},
    {"its facts' count changed", 0, [](const Generation &g) { EditFacts(g, "count", "count 999"); },
     true},
    {"facts of an older version, whole", 0, [](const Generation &g) { EditFacts(g, "bytes", ""); },
     false},
    {"facts of an older version, with a tail", 7,
     [](const Generation &g) { EditFacts(g, "bytes", ""); }, false},
    {"facts of an older version, cut to one record", 0,
     [](const Generation &g) {
         EditFacts(g, "bytes", "");
         CutTo(g, 55);
     },
     true},
};

INSTANTIATE_TEST_SUITE_P(Files, DamageTest, ::testing::ValuesIn(kDamages));

}  // namespace
