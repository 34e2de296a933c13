// The store's file layer as the store meets it on every system: one answer for every call, the
// order of a durable write, names in any language, a delete ended at each of its steps, and the
// folder's lock against this process and another one. The same tests run on Linux and, built
// for Windows, under Wine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_samples.h"
#include "store/catalogue.h"
#include "store/file_io.h"
#include "store/generations.h"
#include "store/goods_place.h"
#include "store/report_journal.h"

namespace {

using cataloguetest::SampleCatalogue;

std::string HelperPath() {
    return QCoreApplication::applicationDirPath().toStdString() + "/" + STEP_HELPER_NAME;
}

std::string Bytes(const std::vector<GoodsRecord> &records) {
    return cataloguetest::RecordBytes(records);
}

std::string Read(const std::string &path) {
    std::string text;
    return ReadWholeFile(path, size_t{1} << 24, &text).Ok() ? text : std::string("(none)");
}

bool Write(const std::string &path, const std::string &bytes) {
    return ReplaceFile(path, bytes.data(), bytes.size()).Ok();
}

class FileLayer : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    std::string In(const std::string &name) const { return dir_.path().toStdString() + "/" + name; }

    QTemporaryDir dir_;
};

// ---- One answer ------------------------------------------------------------------------------

TEST_F(FileLayer, EveryFailureCarriesItsErrnoValueAndTheSystemsWords) {
    std::string text;
    const FileStatus missing = ReadWholeFile(In("nothing here"), 100, &text);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_NE(missing.system, 0u);
    EXPECT_FALSE(missing.Text().empty());

    ASSERT_TRUE(QDir(QString::fromStdString(In("a folder"))).mkpath("."));
    EXPECT_EQ(ReadWholeFile(In("a folder"), 100, &text).error, EINVAL);

    ASSERT_TRUE(Write(In("ten"), "0123456789"));
    EXPECT_TRUE(ReadWholeFile(In("ten"), 10, &text).Ok());
    EXPECT_EQ(text, "0123456789");
    EXPECT_EQ(ReadWholeFile(In("ten"), 9, &text).error, EFBIG);
    EXPECT_TRUE(text.empty());

    StoreFile file;
    EXPECT_EQ(CreateNew(In("ten"), &file).error, EEXIST);
    EXPECT_FALSE(file.IsOpen());

    // What the store finds itself is said in the C library's words for its errno value.
    const FileStatus tooBig = ReadWholeFile(In("ten"), 9, &text);
    EXPECT_EQ(tooBig.system, 0u);
    EXPECT_EQ(tooBig.Text(), std::strerror(EFBIG));
}

// Only a file can be updated where the goods file lies: a folder at its name is said at the
// start, as a goods file that can be neither updated nor made.
TEST_F(FileLayer, AFolderAtTheGoodsFilesNameCanNeverBeSaved) {
    const std::string goods = In("tavrelok.dat");
    EXPECT_EQ(ProbeGoodsFolder(goods), GoodsFolderAccess::Full);
    ASSERT_TRUE(MakeFolders(goods).Ok());
    EXPECT_EQ(MayWrite(goods).error, EISDIR);
    EXPECT_EQ(ProbeGoodsFolder(goods), GoodsFolderAccess::Nothing);
}

TEST(FolderOfAPath, IsWhatComesBeforeTheLastSeparator) {
    const struct {
        const char *path, *folder, *beside;
    } cases[] = {
        {"/shop/tavrelok.dat", "/shop", "/shop/x"},
        {"/shop/sub/tavrelok.dat", "/shop/sub", "/shop/sub/x"},
        {"shop/tavrelok.dat", "shop", "shop/x"},
        {"tavrelok.dat", ".", "x"},
        {"", ".", "x"},
        {"/tavrelok.dat", "/", "/x"},
        {"/shop/", "/shop", "/shop/x"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
        EXPECT_EQ(Beside(c.path, "x"), c.beside) << c.path;
    }
}

// ---- A write beside, in order ------------------------------------------------------------------

std::vector<std::string> g_calls;
void Record(const char *call) {
    g_calls.push_back(call);
}

TEST_F(FileLayer, AReplaceIsMadeBesideFlushedAndOnlyThenRenamed) {
    ASSERT_TRUE(Write(In("kept"), "old"));
    g_calls.clear();
    SetFileStepHook(Record);
    const bool written = Write(In("kept"), "new");
    SetFileStepHook(nullptr);
    ASSERT_TRUE(written);
    EXPECT_EQ(Read(In("kept")), "new");
    // The stage of a crash before is removed first; the folder's flush (where the system has
    // one) comes after the rename.
    const std::vector<std::string> start = {"remove", "create", "write", "sync", "rename"};
    ASSERT_GE(g_calls.size(), start.size());
    EXPECT_EQ(std::vector<std::string>(g_calls.begin(), g_calls.begin() + 5), start);
    EXPECT_EQ(PathKind(In("kept.new")), EntryKind::Missing);
}

TEST_F(FileLayer, AReplaceThatCannotStageLeavesTheFileAsItWas) {
    ASSERT_TRUE(Write(In("kept"), "old"));
    // A folder stands where the stage would go: neither removed nor written into.
    ASSERT_TRUE(QDir(QString::fromStdString(In("kept.new"))).mkpath("."));
    const FileStatus status = ReplaceFile(In("kept"), "new", 3);
    EXPECT_FALSE(status.Ok());
    EXPECT_EQ(Read(In("kept")), "old");
    EXPECT_EQ(PathKind(In("kept.new")), EntryKind::Folder);
}

// ---- A folder held ---------------------------------------------------------------------------

// Another program moves a held folder away and puts a new one in its place: POSIX lets it, and
// the store goes on in the folder it holds; Windows refuses the move while the store holds it.
TEST_F(FileLayer, WhatIsDoneInAHeldFolderStaysInIt) {
    const std::string held = In("held"), moved = In("moved");
    ASSERT_TRUE(MakeFolders(held).Ok());
    ASSERT_TRUE(Write(held + "/marker", "mine"));
    StoreFolder folder;
    ASSERT_TRUE(folder.Open(held).Ok());
    const bool away = QDir().rename(QString::fromStdString(held), QString::fromStdString(moved));
    if (away) {
        ASSERT_TRUE(MakeFolders(held).Ok());
    }
    StoreFile file;
    ASSERT_TRUE(folder.Create("written", &file).Ok());
    ASSERT_TRUE(file.WriteAt(0, "x", 1).Ok());
    ASSERT_TRUE(file.SyncAndClose().Ok());
    EXPECT_EQ(folder.Kind("marker"), EntryKind::Regular);
    EXPECT_EQ(PathKind((away ? moved : held) + "/written"), EntryKind::Regular);
    if (away) {
        EXPECT_EQ(PathKind(held + "/written"), EntryKind::Missing);
    }
}

// ---- Names in any language -----------------------------------------------------------------

TEST_F(FileLayer, ACatalogueInAFolderWithARussianNameIsKeptLockedAndRestored) {
    const std::string folder = In("Магазин №1");
    ASSERT_TRUE(MakeFolders(folder).Ok());
    EXPECT_EQ(PathKind(folder), EntryKind::Folder);
    const std::string goods = folder + "/tavrelok.dat";
    const std::vector<GoodsRecord> first = SampleCatalogue(5, 1, 'A');
    const std::vector<GoodsRecord> second = SampleCatalogue(3, 100, 'B');
    CatalogueLock lock;
    ASSERT_EQ(lock.Acquire(folder), CatalogueLock::Result::Held) << lock.Status().Text();
    ASSERT_TRUE(ReplaceGoodsFile(goods, first, {GenerationOrigin::Kind::Import, "первый"}));
    ASSERT_TRUE(ReplaceGoodsFile(goods, second, {GenerationOrigin::Kind::Import, "второй"}));
    EXPECT_EQ(Read(goods), Bytes(second));
    const std::vector<Generation> kept = ListGenerations(goods);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].origin.detail, "второй");
    EXPECT_EQ(Read(kept[0].path), Bytes(first));
    EXPECT_EQ(RestoreGeneration(goods, kept[0].id), 0);
    EXPECT_EQ(Read(goods), Bytes(first));
    CatalogueLock second_holder;
    EXPECT_EQ(second_holder.Acquire(folder), CatalogueLock::Result::Busy);

    // The report journal beside it, written through the platform's file calls and read back
    // through the store's.
    const std::string journal = ReportJournalFor(goods);
    ASSERT_TRUE(StoreReport(journal, kkmjournal::ShortReport(77, 1, 500)));
    ReportRead read;
    ASSERT_TRUE(ReadReports(journal, 0, &read));
    ASSERT_EQ(read.reports.size(), 1u);
    EXPECT_EQ(read.reports[0].machine, 77u);
    EXPECT_EQ(read.reports[0].value, 500u);
}

// ---- A delete ended at each of its steps ---------------------------------------------------

// The delete replaces the whole catalogue: ended right before any one of its calls that change a
// file, it leaves the catalogue before or the one after, whole, and the next delete works over
// whatever the ended one left behind.
TEST_F(FileLayer, ADeleteEndedAtEachStepLeavesOneCatalogueWhole) {
    const std::vector<GoodsRecord> records = SampleCatalogue(40, 100, 'D');
    std::vector<GoodsRecord> rest = records;
    rest.erase(rest.begin() + 7);
    const std::string before = Bytes(records), after = Bytes(rest);
    const std::string goods = In("tavrelok.dat");
    const QString position = QString::number(7 * GoodsRecordSize);
    const auto reset = [&] {
        for (const Generation &g : ListGenerations(goods)) RemoveFile(g.path);
        ASSERT_TRUE(Write(goods, before));
    };
    const auto run = [&](const QStringList &extra, QByteArray *out) {
        QProcess helper;
        helper.start(QString::fromStdString(HelperPath()),
                     QStringList{"delete", QString::fromStdString(goods), position} + extra);
        if (!helper.waitForFinished(60000)) {
            helper.kill();
            helper.waitForFinished();
            return -1;
        }
        if (out) *out = helper.readAllStandardOutput();
        return helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    };

    // Counted the second time, when the generations' folder is there, as in every run below.
    QByteArray said;
    for (int round = 0; round < 2; ++round) {
        reset();
        ASSERT_EQ(run({}, &said), 0) << "the helper did not delete";
    }
    ASSERT_EQ(Read(goods), after);
    const int steps = said.trimmed().toInt();
    ASSERT_GT(steps, 3);

    int endedBefore = 0, endedAfter = 0;
    for (int stop = 1; stop <= steps; ++stop) {
        SCOPED_TRACE("ended before step " + std::to_string(stop));
        reset();
        EXPECT_EQ(run({QString::number(stop)}, nullptr), 9) << "the helper was not ended";
        const std::string now = Read(goods);
        ASSERT_TRUE(now == before || now == after)
            << "the catalogue after the end holds " << now.size() << " bytes";
        if (now == after) {
            ++endedAfter;
            continue;
        }
        ++endedBefore;
        EXPECT_TRUE(DeleteGoodsRecord(goods, static_cast<int32_t>(7 * GoodsRecordSize)));
        EXPECT_EQ(Read(goods), after);
        const std::vector<Generation> kept = ListGenerations(goods);
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(Read(kept[0].path), before);
        EXPECT_EQ(PathKind(goods + ".new"), EntryKind::Missing);
    }
    // Ends landed on both sides of the rename that makes the delete.
    EXPECT_GT(endedBefore, 0);
    EXPECT_GT(endedAfter, 0);
}

// ---- A writer killed at any moment ------------------------------------------------------------

// Killed by the system (SIGKILL, TerminateProcess) a moment after one of its replaces, whatever it
// was doing then: the catalogue is one of the two, whole, and so is every generation.
TEST_F(FileLayer, AWriterKilledAtAnyMomentLeavesOneCatalogueWhole) {
    const std::string a = Bytes(cataloguetest::CatalogueA()),
                      b = Bytes(cataloguetest::CatalogueB());
    const std::string goods = In("tavrelok.dat");
    std::mt19937 random(13);
    std::uniform_int_distribution<int> delay(0, 20);  // milliseconds
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QProcess writer;
        writer.start(QString::fromStdString(HelperPath()),
                     QStringList{"replace", QString::fromStdString(goods)});
        ASSERT_TRUE(writer.waitForReadyRead(60000)) << "the writer did not begin";
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
        writer.kill();
        ASSERT_TRUE(writer.waitForFinished(60000));
        const std::string now = Read(goods);
        EXPECT_TRUE(now == a || now == b)
            << "the catalogue after the kill holds " << now.size() << " bytes";
        for (const Generation &g : ListGenerations(goods)) {
            const std::string kept = Read(g.path);
            EXPECT_TRUE(kept == a || kept == b)
                << "generation " << g.id << " holds " << kept.size() << " bytes";
        }
    }
    // The next writer takes over whatever stage the last one left.
    ASSERT_TRUE(ReplaceGoodsFile(goods, cataloguetest::CatalogueA(),
                                 {GenerationOrigin::Kind::Import, "after"}));
    EXPECT_EQ(Read(goods), a);
    EXPECT_EQ(PathKind(goods + ".new"), EntryKind::Missing);
}

// ---- The folder's lock ---------------------------------------------------------------------

TEST_F(FileLayer, OneHolderOnThePcAndTheLockEndsWithItsProcess) {
    const std::string folder = dir_.path().toStdString();
    {
        CatalogueLock first, second;
        EXPECT_EQ(first.Acquire(folder), CatalogueLock::Result::Held);
        // Another name of the same folder is the same folder.
        EXPECT_EQ(second.Acquire(folder + "/."), CatalogueLock::Result::Busy);
        first.Release();
        EXPECT_EQ(second.Acquire(folder), CatalogueLock::Result::Held);
    }
    CatalogueLock none;
    EXPECT_EQ(none.Acquire(folder + "/no such folder"), CatalogueLock::Result::Failed);
    EXPECT_EQ(none.Error(), ENOENT);

    QProcess holder;
    holder.start(QString::fromStdString(HelperPath()),
                 QStringList{"lock", QString::fromStdString(folder)});
    ASSERT_TRUE(holder.waitForReadyRead(60000)) << "the other process did not take the lock";
    ASSERT_EQ(holder.readLine().trimmed(), "held");
    CatalogueLock mine;
    EXPECT_EQ(mine.Acquire(folder), CatalogueLock::Result::Busy);
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(60000));
    EXPECT_EQ(mine.Acquire(folder), CatalogueLock::Result::Held);
    // Nothing of the lock is left in the folder.
    EXPECT_TRUE(
        QDir(QString::fromStdString(folder))
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
            .isEmpty());
}

}  // namespace
