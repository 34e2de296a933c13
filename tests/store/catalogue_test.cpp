// The catalogue as a whole: what counts as a goods file, whole records on a full disk, the staged
// replacement with its previous generation (also under a writer killed at random moments, and a
// delete killed at each of its steps), and the folder's lock.
#include "store/catalogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "catalogue_samples.h"
#include "store/goods_place.h"
#include "store_test_support.h"

// Runs the catalogue code against real files, full disks and other processes, and compares the
// goods file byte for byte with the records it should hold. The tests go from the single path,
// through records and whole-catalogue replacement on a disk without room, to processes killed in
// the middle of their work and the folder lock. Fixtures put the goods file in a folder of their
// own or clear it around each test, since calls such as GoodsFileName and StoreGoodsRecord take no
// path. The process tests start CATALOGUE_HELPER through Spawn, which hands it this environment,
// and reap it before looking at what it left on disk.
extern char **environ;

using namespace storetest;
using namespace cataloguetest;
using namespace std::chrono_literals;

namespace {

// Handed to each replace or commit here. The commit test reads the kind and the detail back from a
// kept generation, so changing the text means changing that check too.
const GenerationOrigin kImport{GenerationOrigin::Kind::Import, "prices.csv"};

// Uses lstat so that a link to a FIFO does not count as one, and so that nothing is opened:
// opening a FIFO for reading would wait for a writer.
bool IsFifo(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// ---- What a goods file is ----------------------------------------------------------------------

TEST(GoodsFolder, IsThePartBeforeTheLastSlash) {
    // The root case is the one a plain cut at the slash gets wrong: the part before the slash in
    // "/tavrelok.dat" is empty, yet the folder is "/". A name with no slash at all gives ".", the
    // current folder.
    const std::pair<const char *, const char *> cases[] = {
        {"/shop/tavrelok.dat", "/shop"},
        {"/shop/sub/tavrelok.dat", "/shop/sub"},
        {"shop/tavrelok.dat", "shop"},
        {"tavrelok.dat", "."},
        {"", "."},
        {"/tavrelok.dat", "/"},
        // A backslash is a character of a name here, not a separator.
        {"D:\\SHOP\\tavrelok.dat", "."},
    };
    for (const auto &[path, folder] : cases) EXPECT_EQ(GoodsFolder(path), folder) << path;
}

// Each kind of thing that may stand where the goods file is looked for.
struct PathCase {
    // Printed as the parameter's name, and compared with "a FIFO" in IsNeverOpened, so the wording
    // of that entry matters.
    const char *what;
    bool goods;  // IsGoodsFilePath
    // Builds it at `path` in `dir`; false when it cannot be made here.
    bool (*make)(const std::string &dir, const std::string &path);
};

// Lets the test framework show the case in words; without it a failing case would be printed as
// raw bytes.
std::ostream &operator<<(std::ostream &os, const PathCase &c) {
    return os << c.what;
}

// Opening the stream for output creates an empty file, and good() is false if that failed.
bool MakeRegular(const std::string &, const std::string &path) {
    return std::ofstream(path).good();
}
// Leaves the path missing. That still counts as a goods file path, because the file can be created
// there.
bool MakeNothing(const std::string &, const std::string &) {
    return true;
}
bool MakeFolder(const std::string &, const std::string &path) {
    return mkdir(path.c_str(), 0755) == 0;
}
bool MakeFifo(const std::string &, const std::string &path) {
    return mkfifo(path.c_str(), 0644) == 0;
}
// The link's target is relative, so it resolves against the folder the link stands in, not the
// current folder of the test process. MakeLinkToFolder and MakeDanglingLink rely on the same rule.
bool MakeLinkToRegular(const std::string &dir, const std::string &path) {
    return std::ofstream(dir + "/real.dat").good() && symlink("real.dat", path.c_str()) == 0;
}
// A device that yields bytes without end: code that judged only the link, or read up to the end of
// the file, would not come back.
bool MakeLinkToZero(const std::string &, const std::string &path) {
    return symlink("/dev/zero", path.c_str()) == 0;
}
bool MakeLinkToFolder(const std::string &dir, const std::string &path) {
    return mkdir((dir + "/sub").c_str(), 0755) == 0 && symlink("sub", path.c_str()) == 0;
}
// Following this link fails with the same "no such file" as MakeNothing, so the two differ only in
// the link itself. Opening it for writing would create nowhere.dat under another name.
bool MakeDanglingLink(const std::string &, const std::string &path) {
    return symlink("nowhere.dat", path.c_str()) == 0;
}

class GoodsPathTest : public ::testing::TestWithParam<PathCase> {
  protected:
    // The file name has to be the one the program uses, since IsNeverOpened asserts that
    // GoodsFileName() gives this very path. A kind that cannot be made fails the test here instead
    // of letting it pass on an empty folder.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = dir.path().toStdString();
        path = folder + "/tavrelok.dat";
        ASSERT_TRUE(GetParam().make(folder, path)) << "cannot make " << GetParam().what;
    }
    QTemporaryDir dir;
    std::string folder, path;
};

TEST_P(GoodsPathTest, OnlyARegularFileOrNothingIsAGoodsFile) {
    EXPECT_EQ(IsGoodsFilePath(path), GetParam().goods);
}

// Nothing that is not a goods file is read, created, emptied, written or replaced; none of it
// waits on a FIFO that no one writes.
class NotAGoodsFileTest : public GoodsPathTest {};

// Goes through each way into the goods file in turn: opening, creating, reading, storing,
// searching and replacing. The calls without a path argument reach the prepared thing only because
// ProgramIn points the program at the folder, which the first assertion confirms.
TEST_P(NotAGoodsFileTest, IsNeverOpened) {
    ProgramIn program(folder);
    ASSERT_EQ(GoodsFileName(), path);
    for (const char *mode : {"rb", "wb", "r+b", "a+b"}) {
        // Cleared before each mode so that the EINVAL below comes from this call. ENOENT would
        // tell a caller that the file is merely missing and may be created.
        errno = 0;
        EXPECT_EQ(OpenGoodsFile(mode), nullptr) << mode;
        EXPECT_EQ(errno, EINVAL) << mode << ": not taken for a missing file";
    }
    EXPECT_FALSE(CreateGoodsFile());
    // Both callbacks raise the same counter, so 0 shows that neither the size nor a record was
    // reported before the read was refused.
    int visits = 0;
    EXPECT_FALSE(ReadGoodsFile([&](size_t) { ++visits; },
                               [&](const GoodsRecord &, int32_t) { return ++visits, true; }));
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(StoreGoodsRecord(Record(1, "a", 1, 1, true), NoGoodsPosition),
              GoodsWriteResult::FileFailure);
    GoodsRecord found;
    EXPECT_FALSE(FindGoodsByCode(0, found));
    EXPECT_FALSE(FindGoodsByBarcode("", found));
    GoodsStage stage;
    EXPECT_FALSE(stage.Begin(path));
    EXPECT_FALSE(ReplaceGoodsFile(path, CatalogueA(), kImport));
    // Asked after all the attempts: a regular file put in place of the folder, FIFO or link would
    // turn this answer to true. The next two lines check that no stage and no generations folder
    // were left beside it.
    EXPECT_FALSE(IsGoodsFilePath(path)) << "it is still what it was";
    EXPECT_EQ(access((path + ".new").c_str(), F_OK), -1);
    EXPECT_EQ(access(GenerationsFolder(path).c_str(), F_OK), -1);
    if (std::string(GetParam().what) == "a FIFO") {
        EXPECT_TRUE(IsFifo(path));
    }
}

const PathCase kGoodsKinds[] = {
    {"a regular file", true, &MakeRegular},
    {"nothing yet", true, &MakeNothing},
    {"a link to a regular file", true, &MakeLinkToRegular},
};
// These kinds run in two suites: GoodsPathTest checks the verdict on the path, NotAGoodsFileTest
// that the other calls act on it. A kind added here gets both.
const PathCase kOtherKinds[] = {
    {"a folder", false, &MakeFolder},
    {"a FIFO", false, &MakeFifo},
    {"a link to /dev/zero", false, &MakeLinkToZero},
    {"a link to a folder", false, &MakeLinkToFolder},
    {"a link to nothing", false, &MakeDanglingLink},
};

INSTANTIATE_TEST_SUITE_P(Goods, GoodsPathTest, ::testing::ValuesIn(kGoodsKinds));
INSTANTIATE_TEST_SUITE_P(Other, GoodsPathTest, ::testing::ValuesIn(kOtherKinds));
INSTANTIATE_TEST_SUITE_P(Other, NotAGoodsFileTest, ::testing::ValuesIn(kOtherKinds));

// ---- Whole records on a full disk --------------------------------------------------------------

// 74 records end 26 bytes before a 4 KiB boundary: a new record fits only part-way.
constexpr int kRecordsBeforeBoundary = 74;
constexpr size_t kBoundary = 4096;
// Gives a record of 55 bytes: 74 * 55 = 4070, and 4070 + 26 = 4096. Should the record size change,
// this stops the build, and the count has to be chosen again so that the next record straddles the
// boundary.
static_assert(kRecordsBeforeBoundary * GoodsRecordSize + 26 == kBoundary);

enum class Disk { SizeLimit, Tmpfs };

std::ostream &operator<<(std::ostream &os, Disk disk) {
    return os << (disk == Disk::SizeLimit ? "file size limit" : "full tmpfs");
}

// A disk on which the goods file holds kRecordsBeforeBoundary records and no byte past kBoundary
// can be written: the process's file size limit, or a tmpfs filled up to its last page.
class FullDiskTest : public ::testing::TestWithParam<Disk> {
  protected:
    // The order matters on the tmpfs: the disk is mounted first, then ProgramIn moves the goods
    // file onto it, then the records are written, and only then is the remaining room used up. The
    // limit on the other branch is lowered after its records are written.
    void SetUp() override {
        RemoveGoods();
        old = SampleCatalogue(kRecordsBeforeBoundary, 0, 'O');
        if (GetParam() == Disk::Tmpfs) {
            // Sixteen pages, 65536 bytes, of which the goods file takes one, as its 4070 bytes fit
            // in a single page.
            disk = std::make_unique<SmallDisk>(16 * kBoundary);
            if (!disk->Ok()) GTEST_SKIP() << disk->Reason();
            program = std::make_unique<ProgramIn>(disk->Folder());
            WriteGoods(old);
            // Fill every other page of the disk.
            std::ofstream filler(disk->Folder() + "/filler", std::ios::binary);
            const std::string page(kBoundary, 'F');
            // Flushing after each page brings the disk's refusal to light in that same round,
            // which ends the loop. Unflushed, the failure could stay hidden in the stream's
            // buffer.
            while (filler.write(page.data(), page.size()) && filler.flush()) {
            }
        } else {
            WriteGoods(old);
            limit = std::make_unique<FileSizeLimit>(kBoundary);
            if (!limit->Ok()) GTEST_SKIP() << "the file size limit cannot be lowered here";
        }
        // The starting point the tests compare with, checked to be 4070 bytes so that a setup that
        // wrote too little cannot pass for a catalogue left intact.
        before = ReadGoodsBytes();
        ASSERT_EQ(before.size(), kRecordsBeforeBoundary * GoodsRecordSize);
    }
    // Undoes the setup from the inside out. The limit covers the whole process, so it goes first;
    // the goods file is removed while ProgramIn still points at its folder, and the disk goes last
    // because both lived on it.
    void TearDown() override {
        limit.reset();
        RemoveGoods();
        program.reset();
        disk.reset();
    }
    std::unique_ptr<SmallDisk> disk;
    std::unique_ptr<ProgramIn> program;
    std::unique_ptr<FileSizeLimit> limit;
    std::vector<GoodsRecord> old;
    std::string before;
};

// Of the new record's 55 bytes, 26 fit below the boundary and 29 do not. The file has to come back
// to 4070 bytes, because a partial record at its end would break the rule that it holds whole
// records only.
TEST_P(FullDiskTest, ANewRecordThatFitsPartWayIsUndoneAndReported) {
    const GoodsRecord fresh = Record(900, "Новый", 5, 5, true);
    // A value no position can have. It must survive the failed call, which shows that a position
    // is reported only for a record that was really stored.
    int32_t written = -7;
    EXPECT_EQ(StoreGoodsRecord(fresh, NoGoodsPosition, &written), GoodsWriteResult::FileFailure);
    EXPECT_EQ(written, -7);
    EXPECT_EQ(ReadGoodsBytes(), before) << "a part of a record was left behind";
}

TEST_P(FullDiskTest, AStageThatRunsOutOfRoomLeavesTheCatalogueAsItWas) {
    const std::string path = GoodsFileName();
    GoodsStage stage;
    // On the full tmpfs the refusal may come as early as Begin or as late as the first Append, and
    // both are accepted. After either one the stage must be closed and the catalogue untouched, as
    // checked below.
    if (GetParam() == Disk::Tmpfs) {
        // The stage needs a page of its own, and there is none.
        if (stage.Begin(path)) {
            EXPECT_FALSE(stage.Append(old[0]));
        }
    } else {
        ASSERT_TRUE(stage.Begin(path));
        // The stage holds the same 74 records as the catalogue, so it too reaches 4070 bytes and
        // the 75th record is the first to cross the limit.
        for (int i = 0; i < kRecordsBeforeBoundary; ++i) ASSERT_TRUE(stage.Append(old[i])) << i;
        EXPECT_FALSE(stage.Append(old[0])) << "the record past the limit";
        EXPECT_EQ(stage.Count(), 0) << "a void stage holds nothing";
    }
    EXPECT_FALSE(stage.Open());
    EXPECT_FALSE(stage.Commit(kImport));
    EXPECT_EQ(ReadGoodsBytes(), before);
    EXPECT_FALSE(StagedGoodsExists());
    EXPECT_FALSE(PreviousGoodsExists());
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest, ::testing::Values(Disk::SizeLimit, Disk::Tmpfs));

// The file is 3 * 55 = 165 bytes long and the last record starts at 110. With the limit at 130,
// only 20 of its 55 bytes can be overwritten, so the record would be left half new and half old if
// those 20 were not put back.
TEST(FullDisk, AChangedRecordThatFailsPartWayGetsItsOldBytesBack) {
    RemoveGoods();
    WriteGoods(SampleCatalogue(3, 0, 'O'));
    const std::string before = ReadGoodsBytes();
    {
        // The last record's bytes past 130 cannot be written.
        FileSizeLimit limit(130);
        if (!limit.Ok()) GTEST_SKIP() << "the file size limit cannot be lowered here";
        EXPECT_EQ(StoreGoodsRecord(Record(2, "Другое имя", 7, 7, false), 110),
                  GoodsWriteResult::FileFailure);
    }
    // Read after the inner block, when the limit is gone, so that reading and clearing up do not
    // run under it.
    EXPECT_EQ(ReadGoodsBytes(), before);
    RemoveGoods();
}

// ---- The staged replacement --------------------------------------------------------------------

class StageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveGoods();
        path = GoodsFileName();
    }
    void TearDown() override { RemoveGoods(); }
    std::string path;
};

// Replaces the catalogue four times: A with 1000 records, B with 700, C with 3, then none at all.
// Sizes that shrink would show up any tail of a longer catalogue left behind a shorter one.
TEST_F(StageTest, CommitReplacesTheCatalogueAndKeepsTheOneItReplaced) {
    const std::vector<GoodsRecord> a = CatalogueA(), b = CatalogueB(),
                                   c = SampleCatalogue(3, 77, 'C');
    ASSERT_TRUE(ReplaceGoodsFile(path, a, kImport));
    EXPECT_EQ(ReadGoodsBytes(), GoodsBytes(a));
    EXPECT_FALSE(PreviousGoodsExists()) << "there was nothing to keep";

    GoodsStage stage;
    ASSERT_TRUE(stage.Begin(path));
    for (const GoodsRecord &r : b) ASSERT_TRUE(stage.Append(r));
    EXPECT_EQ(stage.Count(), static_cast<int32_t>(b.size()));
    EXPECT_TRUE(StagedGoodsExists());
    EXPECT_EQ(ReadGoodsBytes(), GoodsBytes(a)) << "the catalogue in force until the commit";
    ASSERT_TRUE(stage.Commit(kImport));
    EXPECT_FALSE(stage.Open());
    EXPECT_EQ(ReadGoodsBytes(), GoodsBytes(b));
    EXPECT_EQ(ReadPreviousGoodsBytes(), GoodsBytes(a));
    EXPECT_FALSE(StagedGoodsExists());

    ASSERT_TRUE(ReplaceGoodsFile(path, c, kImport));
    EXPECT_EQ(ReadGoodsBytes(), GoodsBytes(c));
    EXPECT_EQ(ReadPreviousGoodsBytes(), GoodsBytes(b));

    // An empty catalogue is a catalogue too.
    ASSERT_TRUE(ReplaceGoodsFile(path, {}, kImport));
    EXPECT_EQ(ReadGoodsBytes(), "");
    // Newest first: the last replace set C aside, the one before it B, and the one before that A.
    // The very first replace kept nothing, so four replaces give three generations.
    const std::vector<Generation> kept = WholeGenerations();
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(ReadFileBytes(kept[0].path), GoodsBytes(c));
    EXPECT_EQ(ReadFileBytes(kept[1].path), GoodsBytes(b));
    EXPECT_EQ(ReadFileBytes(kept[2].path), GoodsBytes(a));
    EXPECT_EQ(kept[0].count, static_cast<int64_t>(c.size()));
    EXPECT_EQ(kept[0].origin.kind, GenerationOrigin::Kind::Import);
    // What is checked is the origin handed to the replace, kept together with the generation and
    // read back from it.
    EXPECT_EQ(kept[0].origin.detail, "prices.csv");
    // Never a second name of the live file: an edit after the replace changes only the catalogue.
    struct stat live {
    }, generation{};
    ASSERT_EQ(stat(path.c_str(), &live), 0);
    ASSERT_EQ(stat(kept[0].path.c_str(), &generation), 0);
    // A different inode and a link count of 1 rule out a hard link. With one, a record edited in
    // place in the goods file would change the kept generation as well.
    EXPECT_NE(live.st_ino, generation.st_ino);
    EXPECT_EQ(generation.st_nlink, 1u);
}

// One replace is done first so that there is a current and a previous catalogue to lose. A stage
// is then given up in two ways, by Abort and by going out of scope, and neither may touch either
// of them.
TEST_F(StageTest, AbortAndTheDestructorLeaveTheCatalogueAsItWas) {
    WriteGoods(CatalogueA());
    ASSERT_TRUE(ReplaceGoodsFile(path, CatalogueB(), kImport));
    const std::string current = ReadGoodsBytes(), previous = ReadPreviousGoodsBytes();
    {
        GoodsStage stage;
        ASSERT_TRUE(stage.Begin(path));
        ASSERT_TRUE(stage.Append(Record(1, "x", 1, 1, true)));
        stage.Abort();
        EXPECT_FALSE(stage.Open());
        // An aborted stage refuses further records and the commit, so a caller that misses the
        // abort cannot put a partial catalogue in force.
        EXPECT_FALSE(stage.Append(Record(2, "y", 1, 1, true)));
        EXPECT_FALSE(stage.Commit(kImport));
    }
    {
        GoodsStage stage;
        ASSERT_TRUE(stage.Begin(path));
        ASSERT_TRUE(stage.Append(Record(1, "x", 1, 1, true)));
    }
    EXPECT_EQ(ReadGoodsBytes(), current);
    EXPECT_EQ(ReadPreviousGoodsBytes(), previous);
    EXPECT_FALSE(StagedGoodsExists());
    GoodsStage never;
    EXPECT_FALSE(never.Commit(kImport)) << "nothing was begun";
}

TEST_F(StageTest, AStageLeftByACrashIsVoidAndThePermissionsStay) {
    WriteGoods(CatalogueA());
    // A mode that a newly created file would not normally get. The replacement is a new file, so
    // the mode survives only if it is carried over on purpose.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    {
        // Takes the stage's own name, the goods path with ".new" added. Its text must neither
        // block the next replace nor end up in front of the new records.
        std::ofstream stale(path + ".new", std::ios::binary);
        stale << "a stage half written before a crash";
    }
    ASSERT_TRUE(ReplaceGoodsFile(path, SampleCatalogue(2, 10, 'N'), kImport));
    EXPECT_EQ(ReadGoodsBytes(), GoodsBytes(SampleCatalogue(2, 10, 'N')));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// The probe makes a file in the folder and opens the goods file for update, and leaves neither
// changed.
TEST_F(StageTest, TheFolderProbeTriesForReal) {
    EXPECT_EQ(ProbeGoodsFolder(path), GoodsFolderAccess::Full)
        << "no goods file yet: it can be made";
    EXPECT_FALSE(GoodsExists()) << "the probe made no goods file";
    WriteGoods(CatalogueA());
    EXPECT_EQ(ProbeGoodsFolder(path), GoodsFolderAccess::Full);
    EXPECT_EQ(ReadGoodsBytes(), GoodsBytes(CatalogueA()));
    const std::string folder = GoodsFolder(path);
    // The name is tested for a prefix: rfind with start 0 can match only at the first character,
    // so it returns 0 for a probe file and something else for other names.
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        EXPECT_NE(entry.path().filename().string().rfind(".tavrelok-", 0), 0u)
            << "the probe's file stayed: " << entry.path();
    EXPECT_EQ(ProbeGoodsFolder(folder + "/no such folder/tavrelok.dat"),
              GoodsFolderAccess::Nothing);
}

TEST_F(StageTest, AReadOnlyCatalogueIsNotReplaced) {
    std::unique_ptr<SmallDisk> disk;
    std::unique_ptr<ProgramIn> program;
    if (geteuid() == 0) {
        // Permission bits do not stop root: a read-only mount does.
        disk = std::make_unique<SmallDisk>(1 << 20);
        if (!disk->Ok()) GTEST_SKIP() << "running as root, and " << disk->Reason();
        program = std::make_unique<ProgramIn>(disk->Folder());
    }
    // Taken again because ProgramIn may have moved the goods file to the small disk after SetUp
    // stored the path.
    path = GoodsFileName();
    WriteGoods(CatalogueA());
    if (disk) {
        ASSERT_TRUE(disk->MakeReadOnly());
    } else {
        ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    }
    EXPECT_EQ(ProbeGoodsFolder(path), GoodsFolderAccess::Nothing);
    GoodsStage stage;
    EXPECT_FALSE(stage.Begin(path));
    EXPECT_FALSE(ReplaceGoodsFile(path, CatalogueB(), kImport));
    EXPECT_EQ(ReadGoodsBytes(), GoodsBytes(CatalogueA()));
    EXPECT_FALSE(StagedGoodsExists());
    EXPECT_FALSE(PreviousGoodsExists());
    // Makes the file writable again after the test changed its mode; on the small disk the mode
    // was not changed. ProgramIn is then dropped while the disk still exists, so TearDown works in
    // the usual folder.
    if (!disk) chmod(path.c_str(), 0644);
    program.reset();
}

// ---- A writer killed at any moment -------------------------------------------------------------

pid_t Spawn(const std::vector<std::string> &args, int *out = nullptr) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (out) {
        if (pipe(pipeFds) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    }
    std::vector<char *> argv;
    // Points into the strings of `args`, which have to outlive the posix_spawn call. The
    // const_cast only satisfies its signature, and the list must end in a null pointer.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (out) {
        // The parent drops its write end. If it kept it, a read from a child that died without
        // printing would wait forever instead of reporting the end of the file.
        close(pipeFds[1]);
        *out = pipeFds[0];
    }
    return rc == 0 ? pid : -1;
}

// Waiting matters as much as the signal: once waitpid returns, the process is gone and can write
// nothing more, and its descriptors are closed. The pid must be positive, since kill with -1 would
// signal every process the test may reach, so callers check it first.
void Kill(pid_t pid) {
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
}

TEST_F(StageTest, AWriterKilledAtAnyMomentLeavesOneCatalogueWhole) {
    const std::string a = GoodsBytes(CatalogueA()), b = GoodsBytes(CatalogueB());
    // A fixed seed, so the series of delays is repeatable, though where a kill lands still depends
    // on the machine. The 40 delays of at most 30 ms add up to 1.2 seconds at most.
    std::mt19937 random(13);
    std::uniform_int_distribution<int> delay(0, 30000);  // microseconds
    constexpr int kRounds = 40;
    // A slow start (a loaded machine, a sanitizer) may kill the first writers before their
    // first commit; once a catalogue has been there, it must always be there whole.
    bool committed = false;
    // Nothing is cleared between rounds: each writer starts over the catalogue, generations and
    // possibly half-written stage of the one killed before it.
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const pid_t pid = Spawn({CATALOGUE_HELPER, "replace", path});
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        Kill(pid);
        const std::string now = ReadGoodsBytes();
        const bool exists = GoodsExists();
        EXPECT_TRUE(now == a || now == b || (!exists && !committed))
            << "the catalogue after the kill holds " << now.size() << " bytes";
        committed = committed || exists;
        for (const Generation &g : ListGenerations(path)) {
            const std::string kept = ReadFileBytes(g.path);
            EXPECT_TRUE(kept == a || kept == b)
                << "generation " << g.id << " holds " << kept.size() << " bytes";
        }
    }
    // The next writer takes over whatever stage the last one left.
    ASSERT_TRUE(ReplaceGoodsFile(path, CatalogueA(), kImport));
    EXPECT_EQ(ReadGoodsBytes(), a);
    EXPECT_FALSE(StagedGoodsExists());
}

// ---- A delete killed at each of its steps -----------------------------------------------------

constexpr char kStrace[] = "/usr/bin/strace";

// Returns the raw wait status, so 0 means a normal exit with code 0 and nothing else. An exit code
// above 0 and a death by signal are both non-zero, and -1 stands for a process that did not start
// or could not be waited for.
int Wait(pid_t pid) {
    int status = 0;
    if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

// The system calls, in order, that the helper's delete makes on the files named by `paths`
// (strace -P also follows their descriptors): one name per call.
std::vector<std::string> CallsOn(const std::vector<std::string> &paths, const std::string &trace,
                                 const std::vector<std::string> &helper) {
    std::vector<std::string> args = {kStrace, "-qq", "-e", "signal=none", "-o", trace};
    for (const std::string &p : paths) args.insert(args.end(), {"-P", p});
    args.insert(args.end(), helper.begin(), helper.end());
    if (Wait(Spawn(args)) != 0) return {};
    std::vector<std::string> calls;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        // A trace line such as openat(AT_FDCWD, ...) = 3 gives "openat". Lines with no
        // parenthesis, or with other characters before it, are not the start of a call and are
        // passed over.
        const size_t open = line.find('(');
        if (open == std::string::npos || open == 0) continue;
        const std::string name = line.substr(0, open);
        if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos)
            calls.push_back(name);
    }
    return calls;
}

// Every name in the folder that a traced run of the helper touches, beside the folder itself.
std::vector<std::string> NamesTouched(const std::string &folder, const std::string &trace,
                                      const std::vector<std::string> &helper) {
    std::vector<std::string> args = {kStrace, "-qq",         "-e", "signal=none",
                                     "-e",    "trace=%file", "-o", trace};
    args.insert(args.end(), helper.begin(), helper.end());
    if (Wait(Spawn(args)) != 0) return {};
    // Starting with the folder means a successful trace never gives an empty list, so the caller
    // can take an empty one to mean that tracing did not work.
    std::vector<std::string> names = {folder};
    std::ifstream in(trace);
    const std::string prefix = '"' + folder + '/';
    for (std::string line; std::getline(in, line);) {
        // Looks for every quoted name on the line, because a rename has two. The leading quote in
        // the prefix limits matches to names that begin with the folder, and each name is added
        // once, in the order it first appears.
        for (size_t at = line.find(prefix); at != std::string::npos;
             at = line.find(prefix, at + 1)) {
            const size_t end = line.find('"', at + 1);
            if (end == std::string::npos) break;
            const std::string name = line.substr(at + 1, end - at - 1);
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    }
    return names;
}

// The delete goes through the whole-catalogue replace: killed before any one of its calls on the
// catalogue's files, it leaves the catalogue before or the one after, whole, and the next delete
// works over whatever the killed one left behind.
TEST_F(StageTest, ADeleteKilledAtEachStepLeavesOneCatalogueWhole) {
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    const std::vector<GoodsRecord> records = SampleCatalogue(40, 100, 'D');
    std::vector<GoodsRecord> rest = records;
    rest.erase(rest.begin() + 7);
    const std::string before = GoodsBytes(records), after = GoodsBytes(rest);
    // The eighth record, at byte 7 * 55 = 385. Deleting it takes the file from 2200 bytes to 2145,
    // with the record of code 107 gone.
    const std::string position = std::to_string(7 * GoodsRecordSize);
    const std::vector<std::string> helper = {CATALOGUE_HELPER, "delete", path, position};
    const std::string trace = path + ".trace";
    const auto reset = [&] {
        RemoveGoods();
        WriteGoods(records);
    };

    reset();
    // A first traced run finds the names the delete touches, and a second lists its calls on those
    // names. Both really delete, so the catalogue is put back after the first and before each
    // kill.
    const std::vector<std::string> names = NamesTouched(GoodsFolder(path), trace, helper);
    if (names.empty()) GTEST_SKIP() << "strace cannot trace here";
    ASSERT_EQ(ReadGoodsBytes(), after) << "the traced delete did not run";
    reset();
    const std::vector<std::string> calls = CallsOn(names, trace, helper);
    ASSERT_EQ(ReadGoodsBytes(), after);
    ASSERT_FALSE(calls.empty());

    int killedBefore = 0, killedAfter = 0;
    std::map<std::string, int> seen;
    for (const std::string &call : calls) {
        // strace counts each system call by its own name, so the position is counted per name:
        // openat, fstat, openat become openat 1, fstat 1 and openat 2.
        const int nth = ++seen[call];
        SCOPED_TRACE(call + " #" + std::to_string(nth));
        reset();
        std::vector<std::string> args = {
            kStrace, "-qq", "-e", "signal=none",
            "-o",    trace, "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(nth)};
        // The same names as in the listing run, so that the n-th call counted here is the n-th
        // call listed there.
        for (const std::string &n : names) args.insert(args.end(), {"-P", n});
        args.insert(args.end(), helper.begin(), helper.end());
        EXPECT_NE(Wait(Spawn(args)), 0) << "the helper was not killed";
        const std::string now = ReadGoodsBytes();
        ASSERT_TRUE(now == before || now == after)
            << "the catalogue after the kill holds " << now.size() << " bytes";
        if (now == after) {
            ++killedAfter;
            // The delete has already taken effect. Repeating it would remove whichever record has
            // moved up to byte 385.
            continue;
        }
        ++killedBefore;
        EXPECT_TRUE(DeleteGoodsRecord(path, static_cast<int32_t>(7 * GoodsRecordSize)));
        EXPECT_EQ(ReadGoodsBytes(), after);
        EXPECT_EQ(ReadPreviousGoodsBytes(), before);
        EXPECT_FALSE(StagedGoodsExists());
    }
    // Kills landed on both sides of the rename that makes the delete.
    EXPECT_GT(killedBefore, 0);
    // Both counters must rise: if all the kills fell on one side, the loop would have proved only
    // half of the claim.
    EXPECT_GT(killedAfter, 0);
    std::remove(trace.c_str());
}

// ---- The lock ----------------------------------------------------------------------------------

TEST(CatalogueLockTest, OneHolderPerFolderAndTheLockDiesWithItsProcess) {
    QTemporaryDir one, two;
    ASSERT_TRUE(one.isValid() && two.isValid());
    const std::string folder = one.path().toStdString();
    {
        // Locks in one process have to exclude each other too. The refused one stays usable and
        // takes the folder once the first lets go, while a lock on another folder is not affected.
        CatalogueLock first, second, elsewhere;
        EXPECT_EQ(first.Acquire(folder), CatalogueLock::Result::Held);
        EXPECT_EQ(second.Acquire(folder), CatalogueLock::Result::Busy);
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(elsewhere.Acquire(two.path().toStdString()), CatalogueLock::Result::Held);
        first.Release();
        EXPECT_EQ(second.Acquire(folder), CatalogueLock::Result::Held);
    }
    CatalogueLock none;
    EXPECT_EQ(none.Acquire(folder + "/no such folder"), CatalogueLock::Result::Failed);

    // Held by another process, then that process is killed: the folder is free again.
    int out = -1;
    // Relies on the block above having released its locks at its end; otherwise the helper would
    // report "not held" and exit.
    const pid_t pid = Spawn({CATALOGUE_HELPER, "lock", folder}, &out);
    ASSERT_GT(pid, 0);
    char said[8] = {};
    // Blocks until the helper has printed, which it does only after taking the lock, so the Busy
    // check below cannot run too early. If the helper dies first, the read ends with 0 bytes and
    // the test fails instead of hanging.
    const ssize_t got = read(out, said, 5);
    close(out);
    if (got != 5 || std::string(said, 5) != "held\n") {
        Kill(pid);
        FAIL() << "the other process did not take the lock";
    }
    CatalogueLock mine;
    EXPECT_EQ(mine.Acquire(folder), CatalogueLock::Result::Busy);
    Kill(pid);
    // The same object that was refused tries again. No waiting is needed, because Kill returns
    // only after the holder has been reaped.
    EXPECT_EQ(mine.Acquire(folder), CatalogueLock::Result::Held);
}

// The lock needs no file of its own: whatever stands where a lock file once stood, and a folder
// that nothing can be written to, it holds, and a second holder is refused.
TEST(CatalogueLockTest, HoldsWhateverTheFolderHolds) {
    const std::pair<const char *, bool (*)(const std::string &)> cases[] = {
        {"a tavrelok.lock directory",
         [](const std::string &f) { return mkdir((f + "/tavrelok.lock").c_str(), 0755) == 0; }},
        {"a read-only tavrelok.lock",
         [](const std::string &f) {
             return std::ofstream(f + "/tavrelok.lock").good() &&
                    chmod((f + "/tavrelok.lock").c_str(), 0444) == 0;
         }},
        {"a tavrelok.lock link elsewhere",
         [](const std::string &f) {
             return symlink("/nonexistent/lock", (f + "/tavrelok.lock").c_str()) == 0;
         }},
        {"a read-only folder", [](const std::string &f) { return chmod(f.c_str(), 0555) == 0; }},
    };
    for (const auto &[what, make] : cases) {
        SCOPED_TRACE(what);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const std::string folder = dir.path().toStdString();
        ASSERT_TRUE(make(folder));
        CatalogueLock first, second;
        EXPECT_EQ(first.Acquire(folder), CatalogueLock::Result::Held);
        EXPECT_EQ(second.Acquire(folder), CatalogueLock::Result::Busy);
        // Gives the folder its write permission back after the read-only case, since the temporary
        // directory is removed at the end of each round.
        chmod(folder.c_str(), 0755);
    }
}

}  // namespace
