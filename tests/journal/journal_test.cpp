// The journal record byte by byte; a reader that steps over damage to the next whole record; an
// append that leaves whole, flushed records only, also with several writers at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kkm_bytes.h"
#include "kkm_journal.h"
#include "kkmplatform.h"

namespace {

using kkmjournal::Report;

// These tests compare the journal's record coding and its file append with bytes written out by
// hand. Sample builds one fixed report and Encoded turns it into a 40-byte string, which serves
// both as the expected file content and as the raw material for torn tails. The Record tests work
// in memory only. The Append tests each get a fresh temporary folder, where the journal does not
// exist until the test or the append creates it.
Report Sample() {
    const uint8_t unused[2] = {0xAB, 0xCD};
    Report r = kkmjournal::ItemReport(0x01020304u, 0x90, 3, unused, -1, 4200, 1500);
    // With time and offset pinned, two calls to Sample encode to the same bytes; the file
    // comparisons below depend on that.
    r.timeMs = 0x0000018F12345678LL;
    r.utcOffsetMinutes = -300;
    return r;
}

std::string Encoded(const Report &r) {
    uint8_t b[kkmjournal::kRecordSize];
    kkmjournal::Encode(r, b);
    return std::string(reinterpret_cast<const char *>(b), sizeof b);
}

TEST(Record, TheLayoutByteByByte) {
    const std::string bytes = Encoded(Sample());
    ASSERT_EQ(bytes.size(), 40u);
    const auto *b = reinterpret_cast<const uint8_t *>(bytes.data());
    // Numbers are little-endian, negatives in two's complement: -300 is 65536 - 300 = 65236 =
    // 0xFED4, stored as D4 FE. The last four of the 40 bytes are the check, compared separately
    // below.
    const uint8_t want[36] = {
        0x78, 0x56, 0x34, 0x12, 0x8F, 0x01, 0x00, 0x00,  // time
        0xD4, 0xFE,                                      // -300 minutes
        102,  0x90,                                      // command, kind
        0x04, 0x03, 0x02, 0x01,                          // register
        3,    0xAB, 0xCD, 0,                             // section, unused, 0
        0xFF, 0xFF, 0xFF, 0xFF,                          // code -1
        0x68, 0x10, 0x00, 0x00,                          // price 4200
        0xDC, 0x05, 0x00, 0x00,                          // quantity 1500
        0x00, 0x00, 0x00, 0x00,                          // value, 0
    };
    EXPECT_EQ(std::vector<uint8_t>(b, b + 36), std::vector<uint8_t>(want, want + 36));
    EXPECT_EQ(kkm::Load32LE(b + 36), kkmjournal::Crc32(b, 36));

    uint8_t shortBytes[kkmjournal::kRecordSize];
    kkmjournal::Encode(kkmjournal::ShortReport(9, 5, 0x0102), shortBytes);
    EXPECT_EQ(shortBytes[10], 103);
    EXPECT_EQ(shortBytes[11], 5);
    EXPECT_EQ(kkm::Load16LE(shortBytes + 32), 0x0102);
    // A short report has no item, so the fields that only an item fills must be 0: section, the
    // two unused bytes, code, price and quantity.
    for (size_t i : {16, 17, 18, 20, 24, 28}) EXPECT_EQ(shortBytes[i], 0) << i;
}

TEST(Record, TheCheckIsTheCrc32OfZlib) {
    // 0xCBF43926 is the published check value of this CRC-32. For empty input the initial and
    // final inversions cancel out to 0, and the null pointer must not be read.
    EXPECT_EQ(kkmjournal::Crc32(reinterpret_cast<const uint8_t *>("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(kkmjournal::Crc32(nullptr, 0), 0u);
}

TEST(Record, DecodesWhatWasEncodedAndRefusesEverySpoiledByte) {
    const std::string bytes = Encoded(Sample());
    uint8_t b[kkmjournal::kRecordSize];
    std::memcpy(b, bytes.data(), sizeof b);
    Report back;
    ASSERT_TRUE(kkmjournal::Decode(b, &back));
    EXPECT_TRUE(back.SameAs(Sample()));
    EXPECT_EQ(back.timeMs, Sample().timeMs);
    EXPECT_EQ(back.utcOffsetMinutes, -300);
    // One flipped bit at a time, the four check bytes included; the second XOR restores the byte,
    // so each round spoils just one.
    for (size_t i = 0; i < sizeof b; ++i) {
        b[i] ^= 0x10;
        EXPECT_FALSE(kkmjournal::Decode(b, &back)) << "byte " << i;
        b[i] ^= 0x10;
    }
    // Zeros must not pass for a record: the CRC-32 of 36 zero bytes is not 0, so a zero check
    // field does not match.
    const uint8_t zeros[kkmjournal::kRecordSize] = {};
    EXPECT_FALSE(kkmjournal::Decode(zeros, &back));
}

// A stretch of damage can hold 40 bytes whose check happens to match; the bytes that are always 0
// for the record's command make such a find much less likely, and a writer never fills them.
TEST(Record, TheShapeIsPartOfARecord) {
    Report shortReport = kkmjournal::ShortReport(9, 5, 0x0102);
    shortReport.code = 7;  // not a short report's field: not written
    const std::string encodedShort = Encoded(shortReport);
    EXPECT_EQ(encodedShort.substr(16, 16), std::string(16, '\0'));
    Report item = Sample();
    item.value = 3;
    EXPECT_EQ(Encoded(item).substr(32, 2), std::string(2, '\0'));

    struct Case {
        std::string record;
        std::vector<size_t> zeros;  // the bytes always 0 for this command
    } cases[] = {{Encoded(Sample()), {19, 32, 33, 34, 35}},
                 {encodedShort, {16, 17, 18, 19, 20, 23, 24, 27, 28, 31, 34, 35}}};
    for (const Case &c : cases) {
        for (size_t i : c.zeros) {
            uint8_t b[kkmjournal::kRecordSize];
            std::memcpy(b, c.record.data(), sizeof b);
            b[i] = 1;
            kkm::Store32LE(b + 36, kkmjournal::Crc32(b, 36));  // the check agrees
            Report back;
            EXPECT_FALSE(kkmjournal::Decode(b, &back)) << "command " << int(b[10]) << " byte " << i;
        }
    }
}

// Journals made of whole records (G), a record cut short (a prefix of one), and junk.
std::string Record(int32_t code) {
    Report r = Sample();
    r.code = code;
    return Encoded(r);
}

std::string Junk(size_t n) {
    std::string bytes;
    for (size_t i = 0; i < n; ++i) bytes += static_cast<char>(0x5A ^ (i * 7));
    return bytes;
}

const std::string G1 = Record(1), G2 = Record(2), G3 = Record(3), G4 = Record(4);

int64_t AppendAtFor(const std::string &journal) {
    const size_t n = std::min<size_t>(journal.size(), 2 * kkmjournal::kRecordSize);
    return kkmjournal::AppendAt(
        static_cast<int64_t>(journal.size()),
        reinterpret_cast<const uint8_t *>(journal.data()) + (journal.size() - n), n);
}

// At most one record's length after the last whole record is cut; anything longer is kept.
TEST(Record, AnAppendCutsOnlyATornTail) {
    struct Case {
        const char *what;
        std::string journal;
        int64_t at;
    } cases[] = {
        {"empty", "", 0},
        {"whole", G1 + G2, 80},
        {"one byte of a record", G1 + G2.substr(0, 1), 40},
        {"39 bytes of a record", G1 + G2.substr(0, 39), 40},
        {"a record the disk never filled in", G1 + std::string(40, '\0'), 40},
        {"only a torn record", G1.substr(0, 30), 0},
        {"only 40 bytes of junk", Junk(40), 0},
        {"41 bytes of junk: damage", Junk(41), 41},
        {"damage after a record", G1 + Junk(41), 81},
        {"journals joined after a torn record", G1 + G2.substr(0, 17) + G3 + G4, 137},
        {"joined, and torn again", G1 + G2.substr(0, 17) + G3 + G4.substr(0, 9), 97},
        {"a spoiled record in the middle", G1 + Junk(40) + G3, 120},
    };
    for (const Case &c : cases) EXPECT_EQ(AppendAtFor(c.journal), c.at) << c.what;
}

struct ReadCase {
    const char *what;
    std::string journal;
    std::vector<int32_t> codes;  // the records found, by their codes
    int64_t skipped;
    int64_t end;
};

void PrintTo(const ReadCase &c, std::ostream *os) {
    *os << c.what;
}

const ReadCase kReadCases[] = {
    {"whole records", G1 + G2 + G3, {1, 2, 3}, 0, 120},
    {"a record on its way", G1 + G2.substr(0, 17), {1}, 0, 40},
    {"a record the disk never filled in", G1 + std::string(40, '\0'), {1}, 0, 40},
    {"journals joined after a torn record",
     G1 + G2 + G3.substr(0, 17) + G3 + G4,
     {1, 2, 3, 4},
     17,
     177},
    {"a spoiled record", G1 + Junk(40) + G3, {1, 3}, 40, 120},
    {"junk before the first record", Junk(5) + G1, {1}, 5, 45},
    // What follows a tried byte is waited for: it may be a record on its way behind the damage.
    {"damage at the end", G1 + Junk(50), {1}, 11, 51},
    {"nothing but junk", Junk(100), {}, 61, 61},
    {"nothing", "", {}, 0, 0},
};

class Read : public ::testing::TestWithParam<ReadCase> {};

// The same in any pieces: a record may begin in one piece and end in a later one.
TEST_P(Read, FindsEveryWholeRecordAndStepsOverDamage) {
    const ReadCase &c = GetParam();
    const auto *bytes = reinterpret_cast<const uint8_t *>(c.journal.data());
    for (size_t piece : {1, 2, 3, 7, 39, 40, 41, 64, 4096}) {
        kkmjournal::Reader reader;
        std::vector<Report> found;
        for (size_t at = 0; at < c.journal.size(); at += piece)
            reader.Feed(bytes + at, std::min(piece, c.journal.size() - at), &found);
        std::vector<int32_t> codes;
        for (const Report &r : found) {
            EXPECT_EQ(Encoded(r), Record(r.code));  // whole, every field as written
            codes.push_back(r.code);
        }
        EXPECT_EQ(codes, c.codes) << "pieces of " << piece;
        EXPECT_EQ(reader.skipped(), c.skipped) << "pieces of " << piece;
        EXPECT_EQ(reader.end(), c.end) << "pieces of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, Read, ::testing::ValuesIn(kReadCases));

// A reader that follows a journal goes on from its end: a record that was on its way is read
// whole, a torn one that the next append cut off is never counted, and damage is counted once.
TEST(Read, AFollowerMissesNoRecordAndCountsDamageOnce) {
    struct Case {
        const char *what;
        std::string before;  // what the first read sees
        std::string after;   // the journal when the second read looks
        int64_t skipped;     // by both reads
    } cases[] = {
        {"a record on its way", G1 + G2.substr(0, 17), G1 + G2, 0},
        {"a torn record cut off", G1 + std::string(40, '\0'), G1 + G2, 0},
        {"damage, then a record", G1 + Junk(50), G1 + Junk(50) + G2, 50},
    };
    for (const Case &c : cases) {
        std::vector<Report> found;
        kkmjournal::Reader first;
        first.Feed(reinterpret_cast<const uint8_t *>(c.before.data()), c.before.size(), &found);
        const auto from = static_cast<size_t>(first.end());
        kkmjournal::Reader second(first.end());
        second.Feed(reinterpret_cast<const uint8_t *>(c.after.data()) + from, c.after.size() - from,
                    &found);
        ASSERT_EQ(found.size(), 2u) << c.what;
        EXPECT_EQ(found[0].code, 1) << c.what;
        EXPECT_EQ(found[1].code, 2) << c.what;
        EXPECT_EQ(first.skipped() + second.skipped(), c.skipped) << c.what;
        EXPECT_EQ(second.end(), static_cast<int64_t>(c.after.size())) << c.what;
    }
}

class Append : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kkm-journal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        path = folder + "/tavrelok.reports";
    }
    void TearDown() override {
        // The file goes first, because rmdir removes only an empty folder.
        std::remove(path.c_str());
        rmdir(folder.c_str());
    }
    std::string Bytes() const {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void Write(const std::string &bytes) const { std::ofstream(path, std::ios::binary) << bytes; }
    std::string folder, path;
};

TEST_F(Append, CreatesTheJournalAndAddsWholeRecords) {
    Report second = Sample();
    second.code = 8;
    ASSERT_EQ(kkmjournal::Append(path.c_str(), Sample()), kkmjournal::AppendResult::Written);
    ASSERT_EQ(kkmjournal::Append(path.c_str(), second), kkmjournal::AppendResult::Written);
    EXPECT_EQ(Bytes(), Encoded(Sample()) + Encoded(second));
}

TEST_F(Append, CutsATornTailBeforeItWritesAndKeepsDamage) {
    const std::string good = Encoded(Sample());
    Report next = Sample();
    next.code = 9;
    struct Case {
        std::string before, kept;
    } cases[] = {
        // A crash mid-write leaves part of a record, or a whole one the disk never filled in.
        {good + good.substr(0, 1), good},
        {good + good.substr(0, 39), good},
        {good + std::string(40, '\0'), good},
        // More than a record's length is damage, not a write cut short: kept for readers.
        {good + Junk(40) + good.substr(0, 7), good + Junk(40) + good.substr(0, 7)},
        // Two journals joined, the first torn: the second one's records stay.
        {G1 + G2.substr(0, 17) + G3 + G4, G1 + G2.substr(0, 17) + G3 + G4},
        {good + Junk(41), good + Junk(41)},
    };
    for (const Case &c : cases) {
        Write(c.before);
        ASSERT_EQ(kkmjournal::Append(path.c_str(), next), kkmjournal::AppendResult::Written);
        EXPECT_EQ(Bytes(), c.kept + Encoded(next)) << c.before.size() << " bytes before";
    }
}

TEST_F(Append, AFailedWriteLeavesTheRecordsAsTheyWere) {
    Write(Encoded(Sample()));
    // The disk is full from here on.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Without this, crossing the size limit would kill the test process; with the signal ignored,
    // the write reports an error instead.
    auto *handler = signal(SIGXFSZ, SIG_IGN);
    rlimit full = saved;
    // The file already holds 40 bytes, so only 20 of the new record's 40 fit. Append has to take
    // that partial record back out, not just report the failure. Only the soft limit changes, so
    // it can be raised again afterwards.
    full.rlim_cur = 60;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    const auto result = kkmjournal::Append(path.c_str(), Sample());
    // The limit holds for the whole process, so it is lifted before anything else may write a
    // file.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);
    EXPECT_EQ(result, kkmjournal::AppendResult::WriteFailed);
    EXPECT_EQ(Bytes(), Encoded(Sample()));
}

TEST_F(Append, OnlyARegularFileIsAJournal) {
    // A blocking write-only open of a FIFO waits for a reader, so an append that opened it that
    // way would hang here.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(kkmjournal::Append(path.c_str(), Sample()), kkmjournal::AppendResult::OpenFailed);
    std::remove(path.c_str());
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(kkmjournal::Append(path.c_str(), Sample()), kkmjournal::AppendResult::OpenFailed);
    rmdir(path.c_str());
    EXPECT_EQ(kkmjournal::Append((folder + "/no/such/folder").c_str(), Sample()),
              kkmjournal::AppendResult::OpenFailed);
}

// A second writer that takes the journal's lock and lets it go after `releaseMs` (never when
// negative, until it is killed). Returns once the lock is held.
pid_t HoldLock(const std::string &path, int releaseMs) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const int32_t h = kkm_file_open(path.c_str());
        if (h < 0 || kkm_file_lock(h, 0) != 1) _exit(1);
        if (write(ready[1], "L", 1) != 1) _exit(1);
        if (releaseMs < 0) {
            for (;;) pause();
        }
        usleep(static_cast<useconds_t>(releaseMs) * 1000);
        kkm_file_unlock(h);
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    const bool held = child > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
    if (!held && child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

void Kill(pid_t child) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST_F(Append, WaitsWhileAnotherWriterHoldsTheLockAndNeverWritesBesideIt) {
    Write(G1);
    // A writer that lets it go in time: this one waits, then appends.
    pid_t holder = HoldLock(path, 200);
    ASSERT_GT(holder, 0);
    EXPECT_EQ(kkmjournal::Append(path.c_str(), Sample()), kkmjournal::AppendResult::Written);
    Kill(holder);
    EXPECT_EQ(Bytes(), G1 + Encoded(Sample()));

    // One that hangs: nothing is written, and the caller hears so.
    holder = HoldLock(path, -1);
    ASSERT_GT(holder, 0);
    Report next = Sample();
    next.code = 9;
    EXPECT_EQ(kkmjournal::Append(path.c_str(), next), kkmjournal::AppendResult::Busy);
    EXPECT_EQ(Bytes(), G1 + Encoded(Sample()));
    // Its lock dies with it.
    Kill(holder);
    EXPECT_EQ(kkmjournal::Append(path.c_str(), next), kkmjournal::AppendResult::Written);
    EXPECT_EQ(Bytes(), G1 + Encoded(Sample()) + Encoded(next));
}

struct Writers {
    const char *what;
    int processes;
    int threads;    // of this process, each with handles of its own
    bool fullDisk;  // one more process, whose disk is full past 420 bytes
};

void PrintTo(const Writers &w, std::ostream *os) {
    *os << w.what;
}

constexpr int kEach = 100;

// Appends kEach records of writer `id` (register `id`, codes 0, 1, ...), offering one the lock
// kept out again, as a register repeats a report; written[i] tells whether record i was written.
void AppendMany(const std::string &path, uint32_t id, uint8_t *written) {
    for (int i = 0; i < kEach; ++i) {
        Report r = Sample();
        r.machine = id;
        r.code = i;
        auto result = kkmjournal::AppendResult::Busy;
        for (int offer = 0; offer < 30 && result == kkmjournal::AppendResult::Busy; ++offer)
            result = kkmjournal::Append(path.c_str(), r);
        written[i] = result == kkmjournal::AppendResult::Written ? 1 : 0;
    }
}

class ManyWriters : public Append, public ::testing::WithParamInterface<Writers> {};

// All at once on one journal: every record that a writer was told is written is there, whole and
// once, in that writer's order; nothing else is, no byte of damage either.
TEST_P(ManyWriters, NoAcknowledgedRecordIsOverwrittenOrCut) {
    const Writers &w = GetParam();
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    struct Child {
        pid_t pid;
        int results;
        uint32_t id;
        bool fullDisk;
    };
    std::vector<Child> children;
    uint32_t id = 0;
    for (int i = 0; i < w.processes + (w.fullDisk ? 1 : 0); ++i) {
        const bool full = i == w.processes;
        int results[2];
        ASSERT_EQ(pipe(results), 0);
        ++id;
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(go[1]);
            close(results[0]);
            if (full) {
                signal(SIGXFSZ, SIG_IGN);
                rlimit limit{};
                getrlimit(RLIMIT_FSIZE, &limit);
                limit.rlim_cur = 420;
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            char c;
            if (read(go[0], &c, 1) != 0) _exit(2);
            uint8_t written[kEach];
            AppendMany(path, id, written);
            _exit(write(results[1], written, sizeof written) == sizeof written ? 0 : 3);
        }
        close(results[1]);
        children.push_back({pid, results[0], id, full});
    }
    std::vector<std::vector<uint8_t>> threadWritten(static_cast<size_t>(w.threads),
                                                    std::vector<uint8_t>(kEach));
    std::vector<std::thread> threads;
    const uint32_t firstThread = id + 1;
    for (int t = 0; t < w.threads; ++t) {
        threads.emplace_back([&, t] {
            char c;
            if (read(go[0], &c, 1) == 0)
                AppendMany(path, firstThread + static_cast<uint32_t>(t),
                           threadWritten[static_cast<size_t>(t)].data());
        });
    }
    close(go[1]);  // all start now
    for (std::thread &t : threads) t.join();
    close(go[0]);

    std::map<uint32_t, std::vector<int32_t>> want;  // per writer, the codes it was told written
    for (const Child &c : children) {
        uint8_t written[kEach] = {};
        EXPECT_EQ(read(c.results, written, sizeof written), static_cast<ssize_t>(sizeof written));
        close(c.results);
        int status = 0;
        waitpid(c.pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << c.id;
        int count = 0;
        for (int i = 0; i < kEach; ++i) {
            if (written[i] == 0) continue;
            want[c.id].push_back(i);
            ++count;
        }
        if (!c.fullDisk) {
            EXPECT_EQ(count, kEach) << "writer " << c.id;
        }
    }
    for (int t = 0; t < w.threads; ++t) {
        const uint32_t tid = firstThread + static_cast<uint32_t>(t);
        for (int i = 0; i < kEach; ++i)
            if (threadWritten[static_cast<size_t>(t)][static_cast<size_t>(i)])
                want[tid].push_back(i);
        EXPECT_EQ(want[tid].size(), size_t{kEach}) << "thread writer " << tid;
    }

    const std::string bytes = Bytes();
    kkmjournal::Reader reader;
    std::vector<Report> found;
    reader.Feed(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &found);
    EXPECT_EQ(reader.skipped(), 0);
    EXPECT_EQ(reader.end(), static_cast<int64_t>(bytes.size()));
    std::map<uint32_t, std::vector<int32_t>> got;
    for (const Report &r : found) got[r.machine].push_back(r.code);
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    AtOnce, ManyWriters,
    ::testing::Values(Writers{"four processes", 4, 0, false}, Writers{"four threads", 0, 4, false},
                      Writers{"two processes, two threads, a full disk", 2, 2, true}));

}  // namespace
