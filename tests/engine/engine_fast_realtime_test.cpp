// libkkmlink.so with the fast send (KKM_FAST_SEND=1) in real time against the substitute register
// over a pseudo-terminal, the test thread running the platform loop as the program does. What
// reaches the register and the host is compared with the catalogue and with a load at the
// protocol's pace; time-outs are generous and never a measure.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kkm_protocol.h"
#include "kkmlink.h"
#include "kkmplatform.h"
#include "kvantor_sim.h"
#include "realtime_support.h"
#include "test_host.h"

namespace enginetest {
namespace {

using namespace std::chrono_literals;
using kvsim::Direction;

constexpr uint32_t kReg = 70017;
constexpr int16_t kPort = 9;

// The register the host's hooks act on (they cannot capture), and when.
kvsim::Register *g_reg = nullptr;
uint32_t g_code = 0;  // the notification at which the hook acts
uint32_t g_item = 0;  // ... for this item number
kvsim::Faults g_faults;

uint32_t ItemOf(const TestHost &host) {
    const Note &n = host.notes.back();
    return n.code == NotifyProgress ? n.item : Le32(n.block.data());
}

// At the notification g_code of item g_item (and loading), the register's faults become g_faults.
void FaultsAt(TestHost &host, uint32_t code) {
    if (code != g_code || ItemOf(host) != g_item) {
        return;
    }
    if (code == NotifyProgress && host.notes.back().phase != KKM_PHASE_SEND) {
        return;
    }
    host.during = nullptr;
    g_reg->SetFaults(g_faults);
}

// The register asks for goods before the Ack of one load (from item g_item on) until the link
// has asked its host for them.
void QueryBeforeAckAt(TestHost &host, uint32_t code) {
    if (code == NotifyProgress && host.notes.back().phase == KKM_PHASE_SEND &&
        host.notes.back().item == g_item) {
        kvsim::Faults f;
        f.noiseBeforeAnswer = kvsim::Answer::GoodsQuery(7).Bytes(kReg);
        g_reg->SetFaults(f);
    } else if (code == NotifyGoodsQuery) {
        g_reg->SetFaults(kvsim::Faults{});
        host.during = nullptr;
    }
}

// The frames the link sent from the first GoodsLoad on, polls left out: "5 3" for GoodsLoad of
// item 3, else the command.
std::vector<std::string> LoadFrames(const kvsim::Register &reg) {
    std::vector<std::string> out;
    bool loading = false;
    for (const kvsim::FrameRecord &f : reg.Frames()) {
        if (f.direction != Direction::FromPc || f.command == kkm::kPoll) {
            continue;
        }
        loading = loading || f.command == kkm::kGoodsLoad;
        if (!loading) {
            continue;
        }
        std::string text = std::to_string(f.command);
        if (f.command == kkm::kGoodsLoad || f.command == kkm::kNameLoad) {
            const auto p = f.Payload();
            text += " " + std::to_string(p[kkm::kLoadNumber] << 8 | p[kkm::kLoadNumber + 1]);
        }
        out.push_back(text);
    }
    return out;
}

class FastRealTime : public ::testing::Test {
  protected:
    std::unique_ptr<kvsim::Register> reg;
    TestHost host;

    void TearDown() override {
        WEP(0);
        if (reg) {
            reg->Stop();
        }
        g_reg = nullptr;
        unsetenv("KKM_COM9");
        unsetenv("KKM_FAST_SEND");
    }
    // A fresh register and the link started on it, fast or at the protocol's pace.
    void Start(bool fast, bool pace) {
        WEP(0);
        if (reg) {
            reg->Stop();
        }
        kvsim::Options options;
        options.numbers = {kReg};
        options.pace = pace;
        reg = std::make_unique<kvsim::Register>(options);
        g_reg = reg.get();
        std::string error;
        if (!reg->Start(&error)) {
            GTEST_SKIP() << "no pseudo-terminal for the register: " << error;
        }
        setenv("KKM_COM9", reg->DevicePath().c_str(), 1);
        if (fast) {
            setenv("KKM_FAST_SEND", "1", 1);
        } else {
            unsetenv("KKM_FAST_SEND");
        }
        ASSERT_EQ(STARTKVANTOR(kPort, host.window), 1);
        ASSERT_EQ(ADDMACHINENUMBER(kReg), 1);
        LeaveNoTransferRunning(host);
        // The register sees the line once the link holds it.
        ASSERT_TRUE(
            PumpUntil([&] { return reg->CountFrames(Direction::FromPc, kkm::kPoll) >= 2; }, 20s));
    }
    void LoadToTheEnd(std::chrono::seconds timeout) {
        SENDBASEMODE();
        ASSERT_TRUE(PumpUntil([&] { return EndedIdle(host); }, timeout));
    }
};

class FastWholeBase : public FastRealTime, public ::testing::WithParamInterface<bool> {};

TEST_P(FastWholeBase, RegisterHoldsTheCatalogueAsAfterANormalLoad) {
    Start(true, GetParam());
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    LoadToTheEnd(120s);
    ASSERT_GE(host.notes.size(), 2u);
    EXPECT_EQ(host.notes[host.notes.size() - 2].Text(), "P1/1001");
    EXPECT_EQ(host.notes.back().Text(), "P0/1001");
    EXPECT_EQ(Count(host, NotifyLoadGoods), 1001u);
    EXPECT_EQ(Count(host, NotifyLoadName), 1001u);
    ExpectBaseHoldsCatalogue(reg->GetBase(kReg), SmallCatalogue());
    // Every item once: no repeat was needed.
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, kkm::kGoodsLoad), 1001u);
    EXPECT_EQ(reg->CountFrames(Direction::FromPc, kkm::kNameLoad), 1001u);
    // Then it polls again.
    const size_t polls = reg->CountFrames(Direction::FromPc, kkm::kPoll);
    PumpFor(300ms);
    EXPECT_GT(reg->CountFrames(Direction::FromPc, kkm::kPoll), polls);
}

INSTANTIATE_TEST_SUITE_P(Line, FastWholeBase, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Paced" : "AtOnce"; });

struct SilenceCase {
    const char *name;
    uint32_t code;  // where the register falls silent: NotifyProgress (its GoodsLoad) or
                    // NotifyLoadName (its NameLoad)
};

class FastSilence : public FastRealTime, public ::testing::WithParamInterface<SilenceCase> {
  protected:
    struct Result {
        std::vector<std::string> notes, frames;
    };
    Result Run(bool fast) {
        Start(fast, false);
        Result r;
        if (IsSkipped() || HasFatalFailure()) {
            return r;
        }
        g_code = GetParam().code;
        g_item = 3;
        g_faults = kvsim::Faults{};
        g_faults.noAckLoads = true;
        host.during = &FaultsAt;
        LoadToTheEnd(60s);
        host.during = nullptr;
        r.notes = host.Texts();
        r.frames = LoadFrames(*reg);
        host.notes.clear();
        return r;
    }
};

TEST_P(FastSilence, AckThatNeverComesEndsTheLoadAsAtTheProtocolsPace) {
    const Result normal = Run(false);
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    const Result fast = Run(true);
    if (HasFatalFailure()) {
        return;
    }
    ASSERT_FALSE(normal.notes.empty());
    EXPECT_EQ(normal.notes.back(), "P0/3");
    EXPECT_EQ(fast.notes, normal.notes);
    EXPECT_EQ(fast.frames, normal.frames);
    // 50 GoodsLoad steps of item 3 counted from the last Ack, the first after it included.
    size_t repeats = 0;
    for (const std::string &f : fast.frames) {
        repeats += f == "5 3" ? 1 : 0;
    }
    EXPECT_EQ(repeats, GetParam().code == NotifyProgress ? 50u : 51u);
}

INSTANTIATE_TEST_SUITE_P(Where, FastSilence,
                         ::testing::Values(SilenceCase{"GoodsLoad", NotifyProgress},
                                           SilenceCase{"NameLoad", NotifyLoadName}),
                         [](const auto &info) { return std::string(info.param.name); });

class FastQuery : public FastRealTime, public ::testing::WithParamInterface<bool> {};

TEST_P(FastQuery, QueryBeforeAnAckIsAnsweredAndTheLoadGoesOnToTheEnd) {
    Start(true, GetParam());
    if (IsSkipped() || HasFatalFailure()) {
        return;
    }
    g_item = 5;
    host.during = &QueryBeforeAckAt;
    LoadToTheEnd(120s);
    EXPECT_EQ(host.notes.back().Text(), "P0/1001");
    EXPECT_EQ(Count(host, NotifyGoodsQuery), 1u);

    std::vector<kvsim::FrameRecord> replies;
    for (const kvsim::FrameRecord &f : reg->Frames()) {
        if (f.direction == Direction::FromPc && f.command == kkm::kGoodsReply) {
            replies.push_back(f);
        }
    }
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].machine, kReg);
    EXPECT_EQ(std::string(replies[0].bytes.begin() + 7, replies[0].bytes.begin() + 12), "46007");
    // The item whose Ack came behind the query was loaded again, after the reply.
    const std::vector<std::string> frames = LoadFrames(*reg);
    std::vector<std::string> around;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] == std::to_string(kkm::kGoodsReply) && i >= 1 && i + 3 <= frames.size()) {
            around.assign(frames.begin() + static_cast<std::ptrdiff_t>(i) - 1,
                          frames.begin() + static_cast<std::ptrdiff_t>(i) + 3);
        }
    }
    EXPECT_EQ(around, (std::vector<std::string>{"5 5", "2", "5 5", "6 5"}));
    ExpectBaseHoldsCatalogue(reg->GetBase(kReg), SmallCatalogue());
}

INSTANTIATE_TEST_SUITE_P(Line, FastQuery, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Paced" : "AtOnce"; });

}  // namespace
}  // namespace enginetest
