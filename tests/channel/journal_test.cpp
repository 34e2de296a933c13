// kkmpoll with REPORTS=FILE: each report is in the journal, flushed, before the register gets its
// Ack and the host hears of it; a report that cannot be kept is neither acknowledged nor passed
// on, and the register's repeat of it is kept once the journal can be written again.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host_loop.h"
#include "kkm_journal.h"
#include "kkmpoll.h"
#include "kvantor_sim.h"

namespace {

using namespace std::chrono_literals;
using channeltest::HostLoop;
using kvsim::Answer;
using kvsim::Direction;

// Runs the driver against a simulated register on a pseudo-terminal, then decodes the journal left
// on disk. The fixture gives each test its own folder, points the driver at it and at the register
// through environment variables, and calls Init; the test queues its reports before InitPort
// starts the polling. Tests wait for Ack frames (command 165) and host notices, and call Done
// before reading the file, so that no write is under way. The driver's state and the environment
// belong to the whole process, hence the Done at both ends of the fixture.
constexpr int32_t kPort = 8;
constexpr uint32_t kMessage = 0x0402;
constexpr uint32_t kRegister = 300;
constexpr auto kWait = 10s;

// Steps through the file in whole records and stops short of an incomplete one at the end, which
// the remainder check then reports. A missing file reads as empty and gives no records without a
// failure here, so callers check the count themselves.
std::vector<kkmjournal::Report> ReadJournal(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(in), {});
    std::vector<kkmjournal::Report> out;
    for (size_t at = 0; at + kkmjournal::kRecordSize <= bytes.size();
         at += kkmjournal::kRecordSize) {
        uint8_t record[kkmjournal::kRecordSize];
        std::copy_n(bytes.begin() + static_cast<long>(at), sizeof record, record);
        kkmjournal::Report r;
        EXPECT_TRUE(kkmjournal::Decode(record, &r)) << "record at " << at;
        out.push_back(r);
    }
    EXPECT_EQ(bytes.size() % kkmjournal::kRecordSize, 0u);
    return out;
}

class ChannelJournal : public ::testing::Test {
  protected:
    void SetUp() override {
        Done();
        char pattern[] = "/tmp/kkmpoll-journal-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        journal = folder + "/reports";
        kvsim::Options options;
        options.numbers = {kRegister};
        // The register keeps offering a report until it gets its Ack; the test with the blocked
        // journal needs these repeats.
        options.repeatReports = true;
        sim = std::make_unique<kvsim::Register>(options);
        std::string error;
        if (!sim->Start(&error)) GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
        setenv(("KKM_COM" + std::to_string(kPort)).c_str(), sim->DevicePath().c_str(), 1);
        setenv("KKM_REPORTS", journal.c_str(), 1);
        host = std::make_unique<HostLoop>();
        const KkmWindow w = host->Window();
        host->Call([&] { Init(w, kMessage); });
    }
    void TearDown() override {
        // Polling stops first, since the poll thread sends to the host window and talks to the
        // register. After a skip host is still null, which reset accepts.
        Done();
        host.reset();
        if (sim) sim->Stop();
        unsetenv("KKM_REPORTS");
        std::remove(journal.c_str());
        rmdir(journal.c_str());
        rmdir(folder.c_str());
    }
    size_t Acks() const { return sim->CountFrames(Direction::FromPc, 165); }

    std::string folder, journal;
    std::unique_ptr<kvsim::Register> sim;
    std::unique_ptr<HostLoop> host;
};

TEST_F(ChannelJournal, EachReportIsInTheJournalWithItsFieldsBeforeItsAck) {
    // Big-endian fields follow the kind, the section and two unused bytes: four 0xFF bytes are
    // code -1, 0x01F4 is price 500 and 0x05DC is quantity 1500.
    ASSERT_TRUE(sim->Queue(kRegister, Answer::Frame(102, {0x20, 3, 0x12, 0x34, 0xFF, 0xFF, 0xFF,
                                                          0xFF, 0, 0, 1, 0xF4, 0, 0, 5, 0xDC})));
    ASSERT_TRUE(sim->Queue(kRegister, Answer::ShortReport(5, 0x0102)));
    ASSERT_EQ(OpenChannel(static_cast<int32_t>(kRegister), 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(sim->WaitForFrames(Direction::FromPc, 165, 2, kWait));
    ASSERT_TRUE(host->WaitForNotices(2, kWait));
    ASSERT_EQ(Done(), 1);

    const std::vector<kkmjournal::Report> records = ReadJournal(journal);
    ASSERT_EQ(records.size(), 2u);
    const kkmjournal::Report &item = records[0];
    EXPECT_EQ(item.command, 102);
    EXPECT_EQ(item.machine, kRegister);
    EXPECT_EQ(item.kind, 0x20);
    EXPECT_EQ(item.section, 3);
    EXPECT_EQ(item.unused[0], 0x12);
    EXPECT_EQ(item.unused[1], 0x34);
    EXPECT_EQ(item.code, -1);
    EXPECT_EQ(item.price, 500);
    EXPECT_EQ(item.quantity, 1500);
    const kkmjournal::Report &shortReport = records[1];
    EXPECT_EQ(shortReport.command, 103);
    EXPECT_EQ(shortReport.machine, kRegister);
    EXPECT_EQ(shortReport.kind, 5);
    EXPECT_EQ(shortReport.value, 258);
    EXPECT_LE(item.timeMs, shortReport.timeMs);
    EXPECT_EQ(sim->ReportsAcknowledged(kRegister), 2u);
}

TEST_F(ChannelJournal, AReportThatCannotBeKeptIsNotAcknowledgedUntilItIs) {
    // A folder where the journal should be: it cannot be opened.
    ASSERT_EQ(mkdir(journal.c_str(), 0700), 0);
    ASSERT_TRUE(sim->Queue(kRegister, Answer::ItemReport(0x10, 1, 5, 250, 1000)));
    ASSERT_EQ(OpenChannel(static_cast<int32_t>(kRegister), 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    // The register offers it again and again.
    ASSERT_TRUE(sim->WaitForFrames(Direction::ToPc, 102, 3, kWait));
    // The third offer shows that earlier ones have already been through the driver, so zero here
    // means refused, not merely late.
    EXPECT_EQ(Acks(), 0u);
    EXPECT_TRUE(host->Notices().empty());

    // Polling goes on meanwhile: the driver has to try the path again on a later repeat, without a
    // new InitPort.
    ASSERT_EQ(rmdir(journal.c_str()), 0);
    ASSERT_TRUE(sim->WaitForFrames(Direction::FromPc, 165, 1, kWait));
    ASSERT_TRUE(host->WaitForNotices(1, kWait));
    ASSERT_EQ(Done(), 1);
    const std::vector<kkmjournal::Report> records = ReadJournal(journal);
    // Three or more offers leave one record, so the failed attempts added nothing.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].code, 5);
    EXPECT_EQ(records[0].quantity, 1000);
    EXPECT_EQ(host->Notices().size(), 1u);
}

TEST_F(ChannelJournal, WithoutTheSettingNothingIsWritten) {
    // SetUp has already called Init with the variable set, so this relies on the driver looking at
    // it later than that.
    unsetenv("KKM_REPORTS");
    ASSERT_TRUE(sim->Queue(kRegister, Answer::ShortReport(1, 2)));
    ASSERT_EQ(OpenChannel(static_cast<int32_t>(kRegister), 0), 1);
    ASSERT_EQ(InitPort(kPort), 1);
    ASSERT_TRUE(sim->WaitForFrames(Direction::FromPc, 165, 1, kWait));
    ASSERT_TRUE(host->WaitForNotices(1, kWait));
    ASSERT_EQ(Done(), 1);
    struct stat st {};
    EXPECT_NE(stat(journal.c_str(), &st), 0);
}

}  // namespace
