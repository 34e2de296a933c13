// A port named as a list of pseudo-terminals: what is written reaches every member, what members
// send is read member by member so frames never mix, a member that vanishes leaves the others
// going and comes back by itself, and bad lists are refused.
#include "list_port.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kkmplatform.h"
#include "pty.h"

namespace {

using namespace std::chrono_literals;

constexpr const char *kName = "COM9";

// Reads from the port until n bytes are in or a generous time has passed.
std::string ReadPort(int32_t handle, size_t n) {
    std::string got;
    for (int i = 0; i < 200 && got.size() < n; ++i) {
        char buf[256];
        const size_t want = std::min(sizeof buf, n - got.size());
        const int32_t r = kkm_com_read_timeout(handle, buf, static_cast<uint32_t>(want), 25);
        if (r > 0) got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

std::vector<std::string> TakeNotes(int32_t handle) {
    std::vector<std::string> notes;
    char text[512];
    while (kkm_com_take_note(handle, text, sizeof text) >= 0) notes.push_back(text);
    return notes;
}

bool AnyNoteHas(const std::vector<std::string> &notes, const std::string &part) {
    for (const std::string &n : notes)
        if (n.find(part) != std::string::npos) return true;
    return false;
}

void WriteTo(int master, const std::string &bytes) {
    ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class ListOfPtys : public ::testing::Test {
  protected:
    void SetUp() override {
        for (auto &pty : ptys) {
            pty = std::make_unique<PluggedPty>();
            ASSERT_TRUE(pty->PlugIn());
        }
        const std::string list =
            "  " + ptys[0]->Name() + " " + ptys[1]->Name() + "\t" + ptys[2]->Name() + " ";
        ASSERT_EQ(setenv("KKM_COM9", list.c_str(), 1), 0);
        handle = kkm_com_open(kName, 1024, 1024);
        ASSERT_GE(handle, 0) << kkm_com_error_name(kkm_com_last_error());
    }
    void TearDown() override {
        if (handle >= 0) kkm_com_close(handle);
        unsetenv("KKM_COM9");
    }

    std::unique_ptr<PluggedPty> ptys[3];
    int32_t handle = -1;
};

TEST_F(ListOfPtys, WhatIsWrittenReachesEveryMember) {
    const std::string frame("\x06\x10\x00\x00\x01\xf4\xe5", 7);
    ASSERT_EQ(kkm_com_write(handle, frame.data(), static_cast<uint32_t>(frame.size())),
              static_cast<int32_t>(frame.size()));
    for (auto &pty : ptys) EXPECT_EQ(pty->ReadMaster(frame.size()), frame);
}

TEST_F(ListOfPtys, EachMembersBytesArriveWholeAndApart) {
    // One member's frame comes a byte at a time while another member's whole frame is already
    // there: the reader sees the first frame whole, then the second, as on one line. A pause of
    // the writer as long as the quiet time is a frame that ended, so a round in which the loaded
    // machine held the writer that long cannot tell, and is tried again.
    using Clock = std::chrono::steady_clock;
    constexpr auto kTellingPause = std::chrono::milliseconds(kkm::kListQuietMs) / 2;
    int judged = 0;
    for (int round = 0; round < 6 && judged == 0; ++round) {
        WriteTo(ptys[0]->Master(), "A");
        ASSERT_EQ(ReadPort(handle, 1), "A");  // the first member is the one being read
        Clock::time_point last = Clock::now();
        WriteTo(ptys[1]->Master(), "BBBBBB");
        Clock::duration longest{};
        std::thread slow([&] {
            for (int i = 0; i < 12; ++i) {
                std::this_thread::sleep_for(1ms);
                WriteTo(ptys[0]->Master(), "a");
                const Clock::time_point now = Clock::now();
                longest = std::max(longest, now - last);
                last = now;
            }
        });
        std::string got;
        for (int i = 0; i < 400 && got.size() < 18; ++i) {
            char buf[32];
            const int32_t r = kkm_com_read(handle, buf, sizeof buf);
            if (r > 0) got.append(buf, static_cast<size_t>(r));
            std::this_thread::sleep_for(200us);
        }
        slow.join();
        ASSERT_EQ(got.size(), 18u) << got;
        if (longest >= kTellingPause) continue;
        EXPECT_EQ(got, "aaaaaaaaaaaaBBBBBB");
        ++judged;
    }
    if (judged == 0) GTEST_SKIP() << "the writer was held too long in every round to tell";
}

TEST_F(ListOfPtys, AMemberThatVanishesComesBackWhileTheOthersGoOn) {
    ptys[1]->Unplug();
    WriteTo(ptys[0]->Master(), "one");
    EXPECT_EQ(ReadPort(handle, 3), "one");
    const auto gone = TakeNotes(handle);
    EXPECT_TRUE(AnyNoteHas(gone, ptys[1]->Name() + ": gone")) << ::testing::PrintToString(gone);
    ASSERT_EQ(kkm_com_write(handle, "x", 1), 1) << "the line goes on with a member down";
    EXPECT_EQ(ptys[0]->ReadMaster(1), "x");
    KkmComLine line{};
    ASSERT_EQ(kkm_com_line(handle, &line), 1);
    EXPECT_EQ(line.error, KKM_COM_OK);

    ASSERT_TRUE(ptys[1]->PlugIn());
    // The member is opened again by its name within a second or two of calls.
    bool heard = false;
    for (int i = 0; i < 100 && !heard; ++i) {
        kkm_com_write(handle, "y", 1);
        pollfd p{ptys[1]->Master(), POLLIN, 0};
        heard = poll(&p, 1, 50) > 0 && (p.revents & POLLIN) != 0;
        if (!heard) std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(heard) << "the member was not opened again";
    EXPECT_EQ(ptys[1]->ReadMaster(1).substr(0, 1), "y");
    WriteTo(ptys[1]->Master(), "two");
    EXPECT_EQ(ReadPort(handle, 3), "two");
    EXPECT_TRUE(AnyNoteHas(TakeNotes(handle), ptys[1]->Name() + ": back"));
}

TEST_F(ListOfPtys, ReadsAsGoneOnlyWhenEveryMemberIs) {
    ptys[0]->Unplug();
    ptys[1]->Unplug();
    char buf[8];
    EXPECT_EQ(kkm_com_read(handle, buf, sizeof buf), 0);
    ptys[2]->Unplug();
    EXPECT_EQ(kkm_com_read(handle, buf, sizeof buf), -1);
    EXPECT_EQ(kkm_com_write(handle, "z", 1), -1);
}

TEST(ListPortNames, BadListsAreRefused) {
    PluggedPty a, b;
    ASSERT_TRUE(a.PlugIn());
    ASSERT_TRUE(b.PlugIn());
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "tcp://127.0.0.1:" + std::to_string(4001 + i) + " ";
    const std::string longName(1100, 'x');
    const struct {
        std::string list;
        std::string member;  // the one the failure names
    } cases[] = {
        {nine, nine},                                            // more than eight members
        {a.Name() + " " + a.Name(), a.Name() + " " + a.Name()},  // a member named twice
        {a.Name() + " " + longName, a.Name() + " " + longName},  // longer than a list may be
        {a.Name() + " /dev/no-such-tty", "/dev/no-such-tty"},    // a member that is not there
        {b.Name() + " tcp://127.0.0.1:0 " + a.Name(), "tcp://127.0.0.1:0"},  // not a network name
    };
    for (const auto &c : cases) {
        ASSERT_EQ(setenv("KKM_COM9", c.list.c_str(), 1), 0);
        const int32_t h = kkm_com_open(kName, 1024, 1024);
        EXPECT_LT(h, 0) << c.list;
        if (h >= 0) kkm_com_close(h);
        EXPECT_EQ(kkm_com_last_error(), KKM_COM_NO_DEVICE) << c.list;
        char member[2048];
        EXPECT_EQ(kkm_com_failed_member(member, sizeof member),
                  static_cast<int32_t>(c.member.size()));
        EXPECT_EQ(member, c.member);
        // A member refused leaves no other member held: each good one opens alone at once.
        for (const PluggedPty *pty : {&a, &b}) {
            ASSERT_EQ(setenv("KKM_COM9", pty->Name().c_str(), 1), 0);
            const int32_t alone = kkm_com_open(kName, 1024, 1024);
            EXPECT_GE(alone, 0) << c.list;
            kkm_com_close(alone);
            EXPECT_EQ(kkm_com_failed_member(member, sizeof member), -1);
        }
    }
    unsetenv("KKM_COM9");
}

}  // namespace
