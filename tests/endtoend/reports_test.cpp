// The registers' reports through the whole program against the substitute register: each one is
// in the journal, flushed, before its Ack, and a register whose report got no Ack repeats it.
#include <gtest/gtest.h>
#include <kkm_bytes.h>
#include <kkm_protocol.h>
#include <kkmlink.h>
#include <kvantor_sim.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "exchange/exchange.h"
#include "resources/resources.h"
#include "shell/main_window.h"
#include "store/report_journal.h"

// Runs the window and its exchange inside the test process against a simulated register that sends
// scheduled reports; the last test spawns the built program instead. The register's device path
// travels in KKM_COM2, so the register is started and the variable set before the window or the
// program comes up. Each test waits for Acks, then reads the journal file back and compares it,
// record by record, with the register's schedule.
extern char **environ;

using namespace apptest;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kRegister = 1001;

// What the register sent as the i-th scheduled report, as the journal keeps it.
Report Expected(size_t i) {
    const std::vector<uint8_t> frame = kvsim::Answer::ScheduledReport(i).Bytes(kRegister);
    // The payload starts at offset 7. A short report with payload 1, 0, 2 gives kind 1 and, from
    // the two big-endian bytes after it, value 2.
    const uint8_t *p = frame.data() + 7;
    Report r;
    r.command = frame[1];
    r.machine = kRegister;
    r.kind = p[0];
    if (r.command == kkm::kItemReport) {
        r.section = p[1];
        r.unused[0] = p[2];
        r.unused[1] = p[3];
        r.code = static_cast<int32_t>(kkm::Load32BE(p + 4));
        r.price = static_cast<int32_t>(kkm::Load32BE(p + 8));
        r.quantity = static_cast<int32_t>(kkm::Load32BE(p + 12));
    } else {
        r.value = kkm::Load16BE(p + 1);
    }
    // timeMs is not taken from the frame; the first test bounds it by the clock instead.
    return r;
}

void ExpectScheduled(const std::vector<Report> &have, size_t count) {
    // Keeps the index below within the vector. The assertion leaves only this helper, so the
    // calling test goes on.
    ASSERT_EQ(have.size(), count);
    for (size_t i = 0; i < count; ++i) {
        const Report want = Expected(i);
        EXPECT_TRUE(have[i].SameAs(want))
            << "record " << i << ": command " << int{have[i].command} << " kind "
            << int{have[i].kind} << " register " << have[i].machine << " code " << have[i].code
            << " price " << have[i].price << " quantity " << have[i].quantity << " value "
            << have[i].value;
    }
}

std::vector<Report> Journal(const std::string &path) {
    ReportRead read;
    EXPECT_TRUE(ReadReports(path, 0, &read));
    EXPECT_EQ(read.skipped, 0);
    return read.reports;
}

// -1 tells a missing file from an empty one.
int64_t FileSize(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Counts frames, not reports: a repeated report counts again.
size_t ReportFrames(const kvsim::Register &reg) {
    return reg.CountFrames(kvsim::Direction::ToPc, kkm::kItemReport) +
           reg.CountFrames(kvsim::Direction::ToPc, kkm::kShortReport);
}

kvsim::Options Reporting(size_t count) {
    kvsim::Options options;
    options.numbers = {kRegister};
    options.answerAnyNumber = true;  // the program polls with an empty register table
    options.repeatReports = true;
    options.reportCount = count;
    options.reportEvery = 100ms;
    return options;
}

class Reports : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveGoods();
        // Records left by an earlier run would shift every index and size checked here.
        std::remove(ReportJournalName().c_str());
    }
    void TearDown() override {
        // The window goes first with its child exchange, then the link, and only then the register
        // at the other end. The journal is removed once nothing can append to it.
        win.reset();
        WEP(0);
        if (reg) reg->Stop();
        for (const char *name : {"KKM_COM1", "KKM_COM2", "KKM_COM3", "KKM_COM4"}) unsetenv(name);
        std::remove(ReportJournalName().c_str());
        RemoveGoods();
    }
    void Start(size_t count) {
        reg = std::make_unique<kvsim::Register>(Reporting(count));
        std::string error;
        ASSERT_TRUE(reg->Start(&error)) << error;
        setenv("KKM_COM2", reg->DevicePath().c_str(), 1);
        // The other ports lead nowhere, so only COM2 reaches a register.
        for (const char *name : {"KKM_COM1", "KKM_COM3", "KKM_COM4"})
            setenv(name, "/nonexistent/tavrelok-e2e", 1);
        win = std::make_unique<TMainWin>();
        MakeExchange(*win);  // a child of the window
        win->SetupWindow();
    }
    bool Acknowledged(size_t count, int ms = 30000) {
        // qWaitFor keeps the Qt event loop turning while it waits; a plain sleep would stall the
        // exchange, which lives in this thread.
        return QTest::qWaitFor([&] { return reg->ReportsAcknowledged(kRegister) >= count; }, ms);
    }

    std::unique_ptr<kvsim::Register> reg;
    std::unique_ptr<TMainWin> win;
    CapturedBoxes boxes;
};

TEST_F(Reports, EveryAcknowledgedReportIsInTheJournalOnceWithItsFields) {
    // A record torn by a crash before: the reader leaves it out and the first append cuts it.
    uint8_t first[kkmjournal::kRecordSize];
    Report old = Expected(0);
    // A number other than kRegister, to tell the old record from the new ones.
    old.machine = 7;
    kkmjournal::Encode(old, first);
    {
        std::ofstream out(ReportJournalName(), std::ios::binary);
        out.write(reinterpret_cast<const char *>(first), sizeof first);
        out.write(reinterpret_cast<const char *>(first), 23);
    }
    ASSERT_EQ(Journal(ReportJournalName()).size(), 1u);

    int64_t before = 0;
    kkm_wall_clock(&before, nullptr);
    Start(6);
    ASSERT_TRUE(Acknowledged(6)) << reg->ReportsAcknowledged(kRegister) << " acknowledged";
    int64_t after = 0;
    kkm_wall_clock(&after, nullptr);

    std::vector<Report> have = Journal(ReportJournalName());
    // One old record and six new ones. Had the append gone behind the torn 23 bytes, the file
    // would be 23 bytes longer.
    EXPECT_EQ(FileSize(ReportJournalName()), 7 * static_cast<int64_t>(kkmjournal::kRecordSize));
    ASSERT_EQ(have.size(), 7u);
    EXPECT_EQ(have[0].machine, 7u);
    // Without the old record, index i is again the i-th scheduled report.
    have.erase(have.begin());
    ExpectScheduled(have, 6);
    for (const Report &r : have) {
        EXPECT_GE(r.timeMs, before);
        EXPECT_LE(r.timeMs, after);
    }
    // Each report went out once: an Ack came for every one.
    EXPECT_EQ(ReportFrames(*reg), 6u);
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(Reports, AFullDiskGetsNoAckAndTheRegisterRepeatsUntilSpaceComesBack) {
    Start(5);
    ASSERT_TRUE(Acknowledged(2));
    const int64_t kept = FileSize(ReportJournalName());
    ASSERT_EQ(kept, 2 * static_cast<int64_t>(kkmjournal::kRecordSize));
    {
        // The limit equals the file's present size, so no further record fits until this block
        // ends.
        FileSizeLimit full(static_cast<uint64_t>(kept));
        ASSERT_TRUE(full.Ok());
        // With 2 frames sent so far, the wait below ends at 6: the third report once and three
        // repeats.
        const size_t sent = ReportFrames(*reg);
        // The third report is offered again and again, and never acknowledged.
        ASSERT_TRUE(QTest::qWaitFor([&] { return ReportFrames(*reg) >= sent + 4; }, 30000));
        EXPECT_LE(reg->ReportsAcknowledged(kRegister), 2u);
        EXPECT_EQ(FileSize(ReportJournalName()), kept);
        EXPECT_EQ(reg->CountFrames(kvsim::Direction::FromPc, kkm::kAck), 2u);
    }
    ASSERT_TRUE(Acknowledged(5));
    // Position by position, so a lost, doubled or reordered report would show.
    ExpectScheduled(Journal(ReportJournalName()), 5);
    // Told once, however often the register repeated.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, res::LoadString(res::IdsReportWriteFailed));
}

// The built program, killed the moment the register has read its Ack, still has the report.
TEST(ReportsProgram, KilledRightAfterAnAckFindsTheReportInTheJournal) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string program = folder + "/tavrelok";
    // Started through a link in the temporary folder, the program is expected to keep its journal
    // there, beside the link.
    ASSERT_EQ(symlink(TAVRELOK_PROGRAM, program.c_str()), 0);
    kvsim::Register reg(Reporting(1));
    std::string error;
    ASSERT_TRUE(reg.Start(&error)) << error;
    setenv("KKM_COM2", reg.DevicePath().c_str(), 1);
    for (const char *name : {"KKM_COM1", "KKM_COM3", "KKM_COM4"})
        setenv(name, "/nonexistent/tavrelok-e2e", 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    char *argv[] = {const_cast<char *>(program.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
    // The child already has its own copy of the environment. Clearing comes before the assertion,
    // so a failed spawn leaves no settings for later tests.
    for (const char *name : {"KKM_COM1", "KKM_COM2", "KKM_COM3", "KKM_COM4"}) unsetenv(name);
    ASSERT_EQ(spawned, 0);
    const bool acknowledged = reg.WaitFor(
        [](const std::vector<kvsim::FrameRecord> &frames) {
            for (const kvsim::FrameRecord &f : frames)
                if (f.direction == kvsim::Direction::FromPc && f.command == kkm::kAck) return true;
            return false;
        },
        30s);
    // SIGKILL cannot be handled, so the program gets no chance to write out anything it still
    // holds in its own buffers.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    reg.Stop();
    // Checked only after the child is reaped and the register stopped, so a time-out leaves
    // neither running.
    ASSERT_TRUE(acknowledged) << "no Ack";
    ExpectScheduled(Journal(folder + "/tavrelok.reports"), 1);
}

}  // namespace
