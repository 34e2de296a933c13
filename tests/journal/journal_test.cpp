// The journal record byte by byte, and an append that leaves whole, flushed records only.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kkm_bytes.h"
#include "kkm_journal.h"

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

TEST(Record, WholeEndLeavesATornTailOut) {
    // The size is rounded down to a multiple of 40, and one more record is dropped if the last
    // whole one is bad: 119 gives 80, then 40 with lastGood false. Under 40 bytes the answer is 0
    // either way.
    struct Case {
        int64_t size;
        bool lastGood;
        int64_t end;
    } cases[] = {{0, true, 0},   {39, true, 0},   {40, true, 40}, {40, false, 0},
                 {79, true, 40}, {80, false, 40}, {81, true, 80}, {119, false, 40}};
    for (const Case &c : cases)
        EXPECT_EQ(kkmjournal::WholeEnd(c.size, c.lastGood), c.end) << c.size << " " << c.lastGood;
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

TEST_F(Append, CutsATornTailBeforeItWrites) {
    const std::string good = Encoded(Sample());
    Report next = Sample();
    next.value = 1;
    // A crash mid-write leaves part of a record, or a whole one the disk never filled in.
    for (const std::string &tail : {good.substr(0, 1), good.substr(0, 39), std::string(40, '\0'),
                                    std::string(40, '\0') + good.substr(0, 7)}) {
        // The longest case is 40 + 40 + 7 = 87 bytes. The 7 loose bytes and the zero record must
        // both go, leaving 40 good bytes and the new record after them.
        Write(good + tail);
        ASSERT_EQ(kkmjournal::Append(path.c_str(), next), kkmjournal::AppendResult::Written);
        EXPECT_EQ(Bytes(), good + Encoded(next)) << tail.size() << " bytes of tail";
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

}  // namespace
