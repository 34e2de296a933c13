// What the link tells its host of the line beyond gone and back (NotifyLineDetail), tick by tick
// against a fake line that says how it stands, as a network port does.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "engine_internal.h"
#include "fake_line.h"
#include "kkmlink.h"
#include "test_host.h"

namespace enginetest {
namespace {

using kkmlink::Lib;

constexpr uint32_t kReg = 12345;

// A line that counts what its reads hand over and says why it is down, as kkm_com_line does,
// and holds notes for the trace.
class NetLine : public FakeLine {
  public:
    // The test sets this by hand; Line() hands it on unchanged, so a new reason is seen from the
    // next tick that asks.
    int error = KKM_COM_OK;
    uint64_t delivered = 0;
    std::deque<std::string> notes;
    int notesTaken = 0;

    // Adds up only positive results, so an empty or failed read leaves the total alone. Line()
    // passes on this running total, not the bytes of one tick: silence shows as a number that
    // stops growing.
    int32_t Read(int32_t handle, uint8_t *buffer, uint32_t n) override {
        const int32_t got = FakeLine::Read(handle, buffer, n);
        if (got > 0) delivered += static_cast<uint64_t>(got);
        return got;
    }
    int Line(int32_t, KkmComLine *line) override {
        *line = KkmComLine{error, 0, delivered};
        return 1;
    }
    // Gives one note per call, oldest first, and -1 once the queue is empty, which lets a caller
    // drain it in a loop.
    int32_t TakeNote(int32_t, char *text, size_t size) override {
        if (notes.empty()) return -1;
        snprintf(text, size, "%s", notes.front().c_str());
        notes.pop_front();
        ++notesTaken;
        return 1;
    }
};

class LineDetail : public ::testing::Test {
  protected:
    NetLine line;
    TestHost host;

    // The library's state is global and shared between tests, so it is put back to idle here. The
    // fake must be installed before STARTKVANTOR, which opens the line through it, and the notes
    // are cleared last so that nothing told during the start reaches the first Told().
    void SetUp() override {
        kkmlink::SetLinePort(&line);
        Lib().state = kkmlink::State::Idle;
        Lib().skipTicks = 0;
        kkmlink::ChooseDefault();
        ASSERT_EQ(STARTKVANTOR(2, host.window), 1);
        host.notes.clear();
    }
    // The link is shut down while the fake is still installed; the pointer is then dropped,
    // because line dies with the fixture.
    void TearDown() override {
        WEP(0);
        kkmlink::SetLinePort(nullptr);
    }
    void Tick(int n = 1) {
        for (int i = 0; i < n; ++i) TIMERPROC(0, 0, 0, 0);
    }
    // "11:0" for NotifyLineState GONE, "13:6" for NotifyLineDetail SILENT; other codes left out.
    std::vector<std::string> Told() {
        std::vector<std::string> out;
        for (const Note &n : host.notes) {
            if (n.code == NotifyLineState || n.code == NotifyLineDetail)
                out.push_back(std::to_string(n.code) + ":" + std::to_string(n.lineState));
        }
        // Each call empties the record, so an expectation covers only what came since the previous
        // Told().
        host.notes.clear();
        return out;
    }
};

TEST_F(LineDetail, ADownNetworkLineSaysWhyAfterItsGoneAndAgainWhenTheReasonChanges) {
    ASSERT_EQ(ADDMACHINENUMBER(kReg), 1);
    Tick(3);
    EXPECT_TRUE(Told().empty());
    line.gone = true;
    line.error = KKM_COM_GONE;
    Tick();
    EXPECT_EQ(Told(), (std::vector<std::string>{"11:0", "13:5"})) << "gone, then why: dropped";
    Tick(5);
    EXPECT_TRUE(Told().empty()) << "said once";
    // Two reasons, one tick each, are read by a single Told(): both must be reported, in order.
    line.error = KKM_COM_REFUSED;
    Tick();
    line.error = KKM_COM_NO_NAME;
    Tick();
    EXPECT_EQ(Told(), (std::vector<std::string>{"13:3", "13:2"}));
    line.gone = false;
    line.error = KKM_COM_OK;
    Tick();
    EXPECT_EQ(Told(), (std::vector<std::string>{"11:1"})) << "back is said by code 11 alone";
}

TEST_F(LineDetail, ALineThatBringsNothingToThePollsIsSilentUntilBytesComeAgain) {
    Tick(100);
    EXPECT_TRUE(Told().empty()) << "no register in the table: nobody is polled";
    ASSERT_EQ(ADDMACHINENUMBER(kReg), 1);
    // The 100 ticks without a register must not count towards the silence: the full kSilentTicks
    // pass after the number is added, and only the last of them reports.
    Tick(static_cast<int>(kkmlink::kSilentTicks) - 1);
    EXPECT_TRUE(Told().empty());
    Tick();
    EXPECT_EQ(Told(), (std::vector<std::string>{"13:6"}));
    Tick(200);
    EXPECT_TRUE(Told().empty()) << "said once";
    line.Arrive(FakeLine::Frame(kkm::kAck, kReg));
    Tick();
    EXPECT_EQ(Told(), (std::vector<std::string>{"13:7"}));
}

TEST_F(LineDetail, ThePortsNotesAreTakenAtEveryTick) {
    line.notes = {"tcp://x:1: the connection has gone; the next attempt in 1 s",
                  "tcp://x:1: the connection is refused; the next attempt in 2 s"};
    Tick();
    EXPECT_EQ(line.notesTaken, 2);
    EXPECT_TRUE(line.notes.empty());
}

}  // namespace
}  // namespace enginetest
