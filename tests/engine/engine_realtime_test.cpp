// libkkmlink.so in real time against the substitute register over a pseudo-terminal. The test
// thread runs the platform loop, so the link's 50 ms timer fires as it does in the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kkmlink.h"
#include "kkmplatform.h"
#include "kvantor_sim.h"
#include "realtime_support.h"
#include "test_host.h"

namespace enginetest {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kReg = 70001;
// Must agree with the KKM_COM9 variable that SetUp points at the pseudo-terminal: the link is
// started by number, so changing one without the other leaves it without the substitute register's
// line.
constexpr int16_t kPort = 9;

// The items a host has received: those after the last NotifyReceiveRestart, by item number.
std::map<uint16_t, std::vector<uint8_t>> Received(const TestHost &host) {
    std::map<uint16_t, std::vector<uint8_t>> items;
    for (const Note &n : host.notes) {
        if (n.code == NotifyReceiveRestart) {
            // A restart voids what was handed over before it. Without this, items of a broken
            // attempt would be taken for items of the one that finished.
            items.clear();
        } else if (n.code == NotifyBaseItem) {
            // The number stands low byte first in the block: 0x2C, 0x01 is item 300. A number
            // delivered twice keeps its last block, so the size of the map is the count of
            // distinct items.
            items[static_cast<uint16_t>(n.block[0] | n.block[1] << 8)] = n.block;
        }
    }
    return items;
}

// A base item block compared with the register's item.
void ExpectSameItem(const std::vector<uint8_t> &block, const kvsim::Item &item, int number) {
    SCOPED_TRACE(number);
    // A failed ASSERT leaves just this helper, which keeps the field reads below inside the block.
    // The caller's loop goes on to the next item.
    ASSERT_EQ(block.size(), static_cast<size_t>(KKM_LINK_BLOCK_SIZE));
    if (!item.Set()) {
        EXPECT_EQ(block[KKM_BI_BARCODE], KKM_NO_ITEM);
        return;
    }
    ExpectItemFields(block, item);
}

// A base of `count` items at numbers 0, 5, 10, ...: names of 24 characters included.
kvsim::Base SpreadBase(int count) {
    kvsim::Base base = kvsim::EmptyBase();
    for (int i = 0; i < count; ++i) {
        // 5 shares no factor with the 1001 item numbers, so up to 1001 items get different
        // numbers. A count of 200 ends at item 995; from i = 201 the numbers wrap round, to 4
        // first.
        const int number = (i * 5) % kvsim::kItemCount;
        std::string name = "\xD2\xEE\xE2\xE0\xF0 " + std::to_string(number);  // "Товар N"
        if (i % 7 == 0) {
            name = std::string(24, static_cast<char>('A' + i % 26));
        }
        // The fields are derived from i and the number, so a value that lands in the wrong item
        // shows. For i = 7 this is item 35, named with 24 letters H, barcode 4600000000035, price
        // 3501.
        base[static_cast<size_t>(number)] =
            kvsim::Item::Make(name, std::to_string(4600000000000LL + number),
                              100u * static_cast<uint32_t>(number) + 1, static_cast<uint32_t>(i),
                              i % 2 == 0, static_cast<uint8_t>(i % 9), static_cast<uint8_t>(i % 4));
    }
    return base;
}

class RealTime : public ::testing::Test {
  protected:
    std::unique_ptr<kvsim::Register> reg;
    TestHost host;

    // The register has to run before the link starts, because its device path is known from then
    // on and the port number is resolved through the environment. The transfer state outlives a
    // link, so what an earlier test left running is ended last.
    void SetUp() override {
        kvsim::Options options;
        options.numbers = {kReg};
        reg = std::make_unique<kvsim::Register>(options);
        std::string error;
        if (!reg->Start(&error)) {
            // GoogleTest still calls TearDown after a skip, so TearDown has to cope with a link
            // that was not started.
            GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
        }
        setenv("KKM_COM9", reg->DevicePath().c_str(), 1);
        ASSERT_EQ(STARTKVANTOR(kPort, host.window), 1);
        ASSERT_EQ(ADDMACHINENUMBER(kReg), 1);
        LeaveNoTransferRunning(host);
    }
    void TearDown() override {
        // The link is stopped while the register still holds its end of the line, and the variable
        // goes last.
        WEP(0);
        if (reg) {
            reg->Stop();
        }
        unsetenv("KKM_COM9");
    }
    // Runs one whole receive and checks it both ways: the expected items are there with equal
    // fields, and the final size shows that no other number came. With all set, empty items are
    // expected too, carrying the no-item marker; without it an empty number must not arrive.
    void ReceiveAndCompare(const kvsim::Base &base, bool all, std::chrono::seconds timeout) {
        RECEIVEBASEMODE();
        ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, timeout));
        const auto items = Received(host);
        size_t expected = 0;
        for (int n = 0; n < kvsim::kItemCount; ++n) {
            const kvsim::Item &item = base[static_cast<size_t>(n)];
            if (!all && !item.Set()) {
                EXPECT_EQ(items.count(static_cast<uint16_t>(n)), 0u) << n;
                continue;
            }
            ++expected;
            auto it = items.find(static_cast<uint16_t>(n));
            ASSERT_NE(it, items.end()) << "item " << n << " missing";
            ExpectSameItem(it->second, item, n);
        }
        EXPECT_EQ(items.size(), expected);
    }
};

TEST_F(RealTime, ReceivesTheSampleBaseItemByItem) {
    const kvsim::Base base = kvsim::SampleBase();
    reg->SetBase(kReg, base);
    ReceiveAndCompare(base, false, 60s);
    EXPECT_EQ(Count(host, NotifyReceiveRestart), 0u);
    // The stream's Ack ended it, and the link went back to polling.
    const size_t polls = reg->CountFrames(kvsim::Direction::FromPc, 1);
    // Comparing with the count taken after the receive proves that new polls go out, since the
    // polls from before the transfer are in the record as well.
    EXPECT_TRUE(
        PumpUntil([&] { return reg->CountFrames(kvsim::Direction::FromPc, 1) > polls; }, 20s));
}

TEST_F(RealTime, WholeBaseStreamedFasterThanTheLineArrivesWhole) {
    const kvsim::Base base = SpreadBase(150);
    reg->SetBase(kReg, base);
    reg->SetStreamItems(kvsim::StreamItems::All);  // 1001 frames back to back, 58 KB
    ReceiveAndCompare(base, true, 120s);
    EXPECT_EQ(Count(host, NotifyReceiveRestart), 0u);
    // Counts notifications, not distinct numbers as ReceiveAndCompare does, so an item delivered
    // twice would show here.
    EXPECT_EQ(Count(host, NotifyBaseItem), 1001u);
}

TEST_F(RealTime, BasePacedAt19200BaudArrivesWhole) {
    const kvsim::Base base = SpreadBase(120);
    reg->SetBase(kReg, base);
    reg->SetPace(true);
    ReceiveAndCompare(base, false, 120s);
    EXPECT_EQ(Count(host, NotifyReceiveRestart), 0u);
}

TEST_F(RealTime, BadItemRestartsAndTheSecondAttemptArrivesWhole) {
    for (bool pace : {false, true}) {
        SCOPED_TRACE(pace ? "paced" : "fast");
        host.notes.clear();
        // Both passes share one link, so the notes and the frame record of the first pass must go
        // before the second counts its restarts and requests.
        reg->ClearRecord();
        const kvsim::Base base = SpreadBase(60);
        reg->SetBase(kReg, base);
        reg->SetPace(pace);
        kvsim::Faults faults;
        faults.badBaseItemAt = 20;
        reg->SetFaults(faults);
        ReceiveAndCompare(base, false, 120s);
        EXPECT_EQ(Count(host, NotifyReceiveRestart), 1u);
        EXPECT_EQ(reg->CountFrames(kvsim::Direction::FromPc, 7), 2u);  // the request and its repeat
    }
}

TEST_F(RealTime, QueryIsAnsweredOnline) {
    reg->Queue(kReg, kvsim::Answer::GoodsQuery(7));
    reg->Queue(kReg, kvsim::Answer::NameQuery(1));
    // The name query was queued second, so once its reply is out the goods reply is in the record
    // too.
    ASSERT_TRUE(PumpUntil([&] { return reg->CountFrames(kvsim::Direction::FromPc, 3) >= 1; }, 20s));
    std::vector<kvsim::FrameRecord> replies;
    for (const kvsim::FrameRecord &f : reg->Frames()) {
        if (f.direction == kvsim::Direction::FromPc && (f.command == 2 || f.command == 3)) {
            replies.push_back(f);
        }
    }
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].machine, kReg);
    // The payload starts at byte 7, after the header. A goods reply begins with the barcode, which
    // for item 7 is 46007.
    EXPECT_EQ(std::string(replies[0].bytes.begin() + 7, replies[0].bytes.begin() + 12), "46007");
    // "Хлеб" in code page 866.
    EXPECT_EQ(std::vector<uint8_t>(replies[1].bytes.begin() + 7, replies[1].bytes.begin() + 12),
              (std::vector<uint8_t>{0x95, 0xAB, 0xA5, 0xA1, 0x00}));
}

TEST_F(RealTime, DeviceVanishingMidTransferEndsItQuietly) {
    // A load: the register goes while items are on their way.
    SENDBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return reg->CountFrames(kvsim::Direction::FromPc, 5) >= 3; }, 20s));
    ASSERT_TRUE(reg->Vanish());
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 60s));
    PumpFor(300ms);  // polling a line that has gone: no crash, no hang

    // A receive: the stream stops in the middle.
    ASSERT_TRUE(reg->Reappear());
    // The path is read again because the line that reappears may have a different device name, and
    // the link opens whatever the variable holds at the start.
    setenv("KKM_COM9", reg->DevicePath().c_str(), 1);
    ASSERT_EQ(STARTKVANTOR(kPort, host.window), 1);
    ASSERT_EQ(ADDMACHINENUMBER(kReg), 1);
    host.notes.clear();
    reg->SetBase(kReg, SpreadBase(200));
    reg->SetPace(true);
    RECEIVEBASEMODE();
    ASSERT_TRUE(PumpUntil([&] { return Count(host, NotifyBaseItem) >= 5; }, 30s));
    ASSERT_TRUE(reg->Vanish());
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 60s));
    // The base holds 200 items and the pace is that of the real line, so fewer than 200 proves
    // that the stream was cut and did not simply finish.
    EXPECT_LT(Count(host, NotifyBaseItem), 200u);
}

// About 200 seconds: four ticks an item when the register answers at once.
TEST_F(RealTime, SlowWholeBaseLoadedMatchesTheCatalogue) {
    SENDBASEMODE();
    // 1001 items at four ticks of 50 ms make about 200 seconds; the limit leaves room for a slow
    // machine.
    ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, 500s));
    ASSERT_GE(host.notes.size(), 2u);
    // The item counter runs one past the last number, 1000, and is reported once as a load in
    // progress before the idle report.
    EXPECT_EQ(host.notes[host.notes.size() - 2].Text(), "P1/1001");
    EXPECT_EQ(host.notes.back().Text(), "P0/1001");

    ExpectBaseHoldsCatalogue(reg->GetBase(kReg), SmallCatalogue());
}

}  // namespace
}  // namespace enginetest
