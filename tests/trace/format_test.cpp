// The lines of the trace as pure functions: each kind of line byte for byte, the reasons given for
// a dropped read, and those reasons checked against the receivers' own tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <ostream>
#include <string>
#include <vector>

#include "kkm_protocol.h"
#include "poll_frames.h"
#include "trace_format.h"
#include "trace_lines.h"

namespace {

using kkmtrace::ClockTime;
using kkmtrace::Drop;
using kkmtrace::Entry;
using kkmtrace::Event;
using kkmtrace::FrameRules;
using kkmtrace::Reason;
using tracetest::Bytes;
using tracetest::FromHex;
using tracetest::Sealed;

// A fixed time keeps the expected text constant: an entry's line begins with "12:04:05.250 ",
// while the date reaches only the header line. The members run from the year down to the
// millisecond.
const ClockTime kNoon{2025, 1, 31, 12, 4, 5, 250};

// The count takes the full size of the bytes, but the copy stops at kEntryBytes, so an entry made
// from a longer read has a count above what it holds. The drop stays empty for frames that were
// written or read.
Entry MakeEntry(Event event, int port, const Bytes &bytes, Drop drop = {}) {
    Entry e;
    e.event = event;
    e.port = static_cast<int16_t>(port);
    e.drop = drop;
    e.count = static_cast<uint32_t>(bytes.size());
    for (size_t i = 0; i < bytes.size() && i < kkmtrace::kEntryBytes; ++i) e.bytes[i] = bytes[i];
    return e;
}

// ---- One line per frame or dropped read ---------------------------------------------------------

struct LineCase {
    // Becomes part of the test's name through the lambda at the end of the table, so it must be
    // unique there and made of letters, digits and underscores.
    const char *name;
    Event event;
    int port;
    const char *hex;
    Drop drop;
    const char *expected;  // after "12:04:05.250 "
};

// GoogleTest finds this by the argument's type and prints the case by its name in a failure;
// without it the struct would come out as raw bytes.
std::ostream &operator<<(std::ostream &os, const LineCase &c) {
    return os << c.name;
}

class LineTable : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineTable, FormatsTheLine) {
    const LineCase &c = GetParam();
    const std::string line =
        kkmtrace::FormatEntry(MakeEntry(c.event, c.port, FromHex(c.hex), c.drop), kNoon);
    EXPECT_EQ(line, std::string("12:04:05.250 ") + c.expected);
}

// The numbers of each drop are given here by hand, so this table fixes the wording alone; how they
// are worked out is tested further down. They do match the bytes: 08+A5+30+39+EB is 201 hex, whose
// low byte is the 01 reported, and 30 3A is register 12346. Port 0 is printed as "COM?", and a
// command byte with no name as its number.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineTable,
    ::testing::Values(
        LineCase{"PollWritten",
                 Event::Written,
                 2,
                 "08 01 FF FF FF FF 00 FB",
                 {},
                 "COM2 > Poll 08 01 FF FF FF FF 00 FB"},
        LineCase{"AckRead",
                 Event::Read,
                 2,
                 "08 A5 00 00 30 39 00 EA",
                 {},
                 "COM2 < Ack 08 A5 00 00 30 39 00 EA"},
        LineCase{"GoodsQueryRead",
                 Event::Read,
                 3,
                 "0C 64 00 00 30 39 00 00 00 00 07 20",
                 {},
                 "COM3 < GoodsQuery 0C 64 00 00 30 39 00 00 00 00 07 20"},
        LineCase{"CodeReplyWritten",
                 Event::Written,
                 4,
                 "0C 04 00 00 30 39 00 00 00 01 2C 5A",
                 {},
                 "COM4 > CodeReply 0C 04 00 00 30 39 00 00 00 01 2C 5A"},
        LineCase{"BaseRequestWritten",
                 Event::Written,
                 1,
                 "08 07 00 00 00 01 00 F0",
                 {},
                 "COM1 > BaseRequest 08 07 00 00 00 01 00 F0"},
        LineCase{"CommandWithoutName",
                 Event::Written,
                 1,
                 "08 09 00 00 00 01 00 EE",
                 {},
                 "COM1 > Unknown(9) 08 09 00 00 00 01 00 EE"},
        LineCase{"PortNotKnown",
                 Event::Written,
                 0,
                 "08 01 FF FF FF FF 00 FB",
                 {},
                 "COM? > Poll 08 01 FF FF FF FF 00 FB"},
        LineCase{"DroppedForItsChecksum",
                 Event::Dropped,
                 2,
                 "08 A5 00 00 30 39 00 EB",
                 {Reason::BadSum, 1, 0},
                 "COM2 < dropped 08 A5 00 00 30 39 00 EB -- checksum: the bytes sum to 01, not 00"},
        LineCase{"DroppedAsOverlong",
                 Event::Dropped,
                 2,
                 "51 01 00",
                 {Reason::Overlong, 81, 80},
                 "COM2 < dropped 51 01 00 -- length byte 81 is above 80"},
        LineCase{"DroppedForItsCount",
                 Event::Dropped,
                 2,
                 "0C 64 00",
                 {Reason::CountDiffers, 12, 3},
                 "COM2 < dropped 0C 64 00 -- length byte 12, 3 bytes read"},
        LineCase{"DroppedForTheCommandsLength",
                 Event::Dropped,
                 2,
                 "0C A5 00 00 30 39 00 00 00 00 00 E6",
                 {Reason::WrongLength, 12, 8},
                 "COM2 < dropped 0C A5 00 00 30 39 00 00 00 00 00 E6 -- length byte 12 does not "
                 "fit Ack (8 bytes)"},
        LineCase{"DroppedFromAnotherRegister",
                 Event::Dropped,
                 9,
                 "3A 69 00 00 30 3A",
                 {Reason::OtherMachine, 12346, 12345},
                 "COM9 < dropped 3A 69 00 00 30 3A -- BaseItem from register 12346, 12345 was "
                 "asked"},
        LineCase{"DroppedIncomplete",
                 Event::Dropped,
                 9,
                 "3A 69 00",
                 {Reason::Incomplete, 0, 0},
                 "COM9 < dropped 3A 69 00 -- incomplete frame: nothing more arrived"},
        LineCase{"DroppedOutOfTheStream",
                 Event::Dropped,
                 9,
                 "00 FF 13",
                 {Reason::Unframed, 0, 0},
                 "COM9 < dropped 00 FF 13 -- neither a BaseItem nor an Ack in the base stream"},
        LineCase{"DroppedBehindAFrame",
                 Event::Dropped,
                 9,
                 "00 FF",
                 {Reason::BehindFrame, 0, 0},
                 "COM9 < dropped 00 FF -- behind a frame in the same read"}),
    [](const ::testing::TestParamInfo<LineCase> &info) { return std::string(info.param.name); });

// A read longer than an entry can hold must still show its true size, and its reason must follow
// the note of the missing bytes.
TEST(TraceLine, ReadOfMoreThanIsKeptSaysHowMuchIsMissing) {
    Entry e =
        MakeEntry(Event::Dropped, 2, Bytes(kkmtrace::kEntryBytes, 0x3A), {Reason::Unframed, 0, 0});
    // Raised after the entry is made, so that the bytes are full and the count says 88 more. The
    // formatter can learn of the missing ones only from this difference.
    e.count = static_cast<uint32_t>(kkmtrace::kEntryBytes + 88);
    const std::string line = kkmtrace::FormatEntry(e, kNoon);
    // Begins with the last byte kept, to show that the count of missing bytes follows it directly.
    // Those three characters are also in the 3 * kEntryBytes of the length check below, which is
    // why 3 is taken off there.
    const std::string tail =
        " 3A +88 bytes not kept -- neither a BaseItem nor an Ack in the base "
        "stream";
    // Stops the test on a short line: the subtraction below is unsigned and would wrap, and substr
    // would then throw.
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
    // Every byte kept is on the line: "12:04:05.250 COM2 < dropped" and three characters each.
    EXPECT_EQ(line.size(), 27 + 3 * kkmtrace::kEntryBytes + tail.size() - 3);
}

// Every part of this time has fewer digits than its column, so a missing zero shows at once: 9, 5,
// 3 and 7 become 09:05:03.007. The 13 characters compared are the time and the space behind it.
TEST(TraceLine, TimeIsPaddedToMilliseconds) {
    const ClockTime early{2025, 3, 4, 9, 5, 3, 7};
    EXPECT_EQ(kkmtrace::FormatEntry(
                  MakeEntry(Event::Written, 2, FromHex("08 01 FF FF FF FF 00 FB")), early)
                  .substr(0, 13),
              "09:05:03.007 ");
    EXPECT_EQ(kkmtrace::FormatHeader("kkmpoll", early), "# kkmpoll trace, 2025-03-04 09:05:03.007");
}

TEST(TraceLine, APortsNoteIsALineOfItsOwnThatNoByteOfItCanBreak) {
    const std::string note = "tcp://10.0.0.5:4001: the connection is refused";
    // The note travels in the entry's bytes as text. It has to fit in kEntryBytes, because
    // MakeEntry stores no more and the expected line holds it whole.
    const Bytes text(note.begin(), note.end());
    EXPECT_EQ(kkmtrace::FormatEntry(MakeEntry(Event::Note, 3, text), kNoon),
              "12:04:05.250 COM3 ! " + note);
    const Bytes broken = {'a', '\n', 'b', '\r', 0x7F, 0x01, 'c'};
    EXPECT_EQ(kkmtrace::FormatEntry(MakeEntry(Event::Note, 3, broken), kNoon),
              "12:04:05.250 COM3 ! a?b???c");
}

// The count comes first and the port second; a count of 1 takes the singular "line".
TEST(TraceLine, LostLinesAreCountedOnALineOfTheirOwn) {
    EXPECT_EQ(kkmtrace::FormatLost(17, 2, kNoon),
              "12:04:05.250 COM2 ! 17 lines lost: the trace file could not keep up");
    EXPECT_EQ(kkmtrace::FormatLost(1, 5, kNoon),
              "12:04:05.250 COM5 ! 1 line lost: the trace file could not keep up");
}

TEST(TraceLine, ClockReadingBecomesLocalTime) {
    const char *old = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer that getenv gave. After that the
    // pointer is only compared with null, to tell a variable that was not set from one that was
    // empty.
    const std::string saved = old != nullptr ? old : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // 2025-01-31 09:04:05.250 UTC
    const ClockTime t = kkmtrace::ToClockTime(1738314245250LL);
    // The time zone belongs to the whole process, so it is put back, and read again by tzset,
    // before anything is checked; later tests then see the zone they started with.
    if (old != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    EXPECT_EQ(t.year, 2025);
    // Months count from 1 and years are whole, unlike the fields of the C library's tm, where
    // January is 0 and 2025 is 125.
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 31);
    EXPECT_EQ(t.hour, 9);
    EXPECT_EQ(t.minute, 4);
    EXPECT_EQ(t.second, 5);
    EXPECT_EQ(t.millisecond, 250);
}

// ---- Why a read was dropped -------------------------------------------------------------------

const FrameRules kLinkRules{kkm::kMaxFrameLength, true, &kkm::FrameLength};
// Differs from the link's rules in each member: a lower limit (35 against 80), its own table of
// lengths, and false for the flag that demands exactly as many bytes as the length byte says.
// Bytes behind a frame therefore pass here, while a read that is too short is still refused.
const FrameRules kPollRules{kkmpoll::kMaxReceivedLength, false, &kkmpoll::PollFrameLength};

// The channel driver's receive buffer after a read of `bytes`.
kkmpoll::Frame PollBuffer(const Bytes &bytes) {
    kkmpoll::Frame f{};
    // The first six bytes hold FF until the read overwrites them, so a short read leaves FF behind
    // it: a read of 08 alone gives 08 FF FF FF FF FF and then zeros.
    for (size_t i = 0; i < 6; ++i) f[i] = 0xFF;
    for (size_t i = 0; i < bytes.size() && i < f.size(); ++i) f[i] = bytes[i];
    return f;
}

// The link's receiver is handed just the bytes read, so the count read and the size of the data
// are the same number here.
std::string LinkReason(const Bytes &read) {
    const Drop d = kkmtrace::ExplainRefusal(read.data(), read.size(), read.size(), kLinkRules);
    return d.reason == Reason::None ? "accepted"
                                    : kkmtrace::DescribeDrop(d, read.data(), read.size());
}

std::string PollReason(const Bytes &read) {
    const kkmpoll::Frame f = PollBuffer(read);
    // The third argument is the whole buffer, not the read: CheckReceived gets the buffer without
    // a count, and the explanation has to judge the same bytes. The count read is still passed,
    // for reasons such as "9 bytes read".
    const Drop d = kkmtrace::ExplainRefusal(f.data(), read.size(), f.size(), kPollRules);
    return d.reason == Reason::None ? "accepted" : kkmtrace::DescribeDrop(d, f.data(), read.size());
}

const Bytes kAck = FromHex("08 A5 00 00 30 39 00 EA");  // Ack from register 12345

// Changes a copy and leaves the checksum as it was, so a changed byte in a sealed frame spoils the
// sum. The index must lie inside the bytes.
Bytes With(Bytes b, size_t at, uint8_t value) {
    b[at] = value;
    return b;
}
// The first argument is taken by value, which also makes Plus(kAck, kAck) valid: a vector must not
// be given a range of itself to insert.
Bytes Plus(Bytes b, const Bytes &more) {
    b.insert(b.end(), more.begin(), more.end());
    return b;
}
Bytes Head(const Bytes &b, size_t n) {
    return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}
// Builds a frame from register 1 with the rest zero and a correct checksum, so that a refusal
// comes from its length or command. Frame(8, 9) sums to 12 hex before sealing and ends in EE. The
// length must be at least 6, as byte 5 is written.
Bytes Frame(uint8_t length, uint8_t command) {
    Bytes b(length, 0);
    b[0] = length;
    b[1] = command;
    b[5] = 0x01;
    return Sealed(b);
}

struct ReasonCase {
    const char *name;
    Bytes read;
    const char *link;  // the reason under the link library's test
    const char *poll;  // under the channel driver's
};

std::ostream &operator<<(std::ostream &os, const ReasonCase &c) {
    return os << c.name;
}

class ReasonTable : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(ReasonTable, NamesTheTestThatFailed) {
    const ReasonCase &c = GetParam();
    EXPECT_EQ(LinkReason(c.read), c.link);
    EXPECT_EQ(PollReason(c.read), c.poll);
}

// Several cases would fail more than one test and so fix which is named first. Frame(81, 1) is too
// long for a Poll as well, yet the limit is reported; the short read of 9 bytes does not sum to 0,
// yet its count is. The limits also part the two receivers: 36 passes the link's 80 and fails on
// Poll's 8 bytes, but is already above the driver's 35.
INSTANTIATE_TEST_SUITE_P(
    Reasons, ReasonTable,
    ::testing::Values(
        ReasonCase{"Control", kAck, "accepted", "accepted"},
        ReasonCase{"ByteBehindTheFrame", Plus(kAck, {0x00}), "length byte 8, 9 bytes read",
                   "accepted"},
        ReasonCase{"TwoFramesInOneRead", Plus(kAck, kAck), "length byte 8, 16 bytes read",
                   "accepted"},
        ReasonCase{"ChecksumOff", With(kAck, 7, 0xEB), "checksum: the bytes sum to 01, not 00",
                   "checksum: the bytes sum to 01, not 00"},
        ReasonCase{"LengthAboveEighty", Frame(81, 1), "length byte 81 is above 80",
                   "length byte 81 is above 35"},
        ReasonCase{"LengthAboveThirtyFive", Frame(36, 1),
                   "length byte 36 does not fit Poll (8 bytes)", "length byte 36 is above 35"},
        ReasonCase{"AckOfTwelveBytes", Frame(12, 165), "length byte 12 does not fit Ack (8 bytes)",
                   "length byte 12 does not fit Ack (8 bytes)"},
        ReasonCase{"GoodsLoadUnknownToTheChannelDriver", Frame(34, 5), "accepted",
                   "length byte 34 does not fit GoodsLoad (8 bytes)"},
        ReasonCase{"CommandWithoutName", Frame(8, 9), "accepted", "accepted"},
        ReasonCase{"ShortRead", Head(Frame(12, 100), 9), "length byte 12, 9 bytes read",
                   "length byte 12, 9 bytes read"},
        ReasonCase{"OneByte", FromHex("08"), "length byte 8, 1 bytes read",
                   "length byte 8, 1 bytes read"}),
    [](const ::testing::TestParamInfo<ReasonCase> &info) { return std::string(info.param.name); });

// Every variant of a few frames, spoilt one byte at a time and cut or lengthened by a byte: the
// explanation says "accepted" exactly when the receiver takes the bytes.
TEST(ReasonAgreement, AcceptedExactlyWhenTheReceiverTakesTheFrame) {
    // They need not be accepted by both receivers: Frame(34, 5) passes the link and is refused by
    // the channel driver. What is tested is agreement, not acceptance.
    const std::vector<Bytes> frames = {kAck,           Frame(12, 100), Frame(24, 102),
                                       Frame(11, 103), Frame(21, 104), Frame(34, 5),
                                       Frame(32, 2)};
    std::vector<Bytes> variants;
    for (const Bytes &f : frames) {
        variants.push_back(f);
        variants.push_back(Bytes(f.begin(), f.end() - 1));
        // A zero byte leaves the sum at 0, so the checksum cannot be what refuses this variant.
        variants.push_back(Plus(f, {0x00}));
        for (size_t at = 0; at < f.size(); ++at) {
            // None of the masks is 0, so each variant really differs from its frame; a length byte
            // of 08 becomes 09, 88 and F7. A frame of 8 bytes gives 24 of these and 27 variants in
            // all.
            for (uint8_t flip : {0x01, 0x80, 0xFF}) {
                variants.push_back(With(f, at, static_cast<uint8_t>(f[at] ^ flip)));
            }
        }
    }
    for (const Bytes &v : variants) {
        SCOPED_TRACE(tracetest::ToHex(v));
        const bool linkTakes = kkm::CheckFrame(v.data(), v.size());
        EXPECT_EQ(LinkReason(v) == "accepted", linkTakes);
        // PollBuffer would cut a longer variant, and the two answers would then be about other
        // bytes than those in the variant.
        if (v.size() <= kkmpoll::kFrameBuffer) {
            const bool pollTakes = kkmpoll::CheckReceived(PollBuffer(v));
            EXPECT_EQ(PollReason(v) == "accepted", pollTakes);
        }
    }
}

// ---- A base stream
// -------------------------------------------------------------------------------

Bytes BaseItem(uint32_t machine) {
    Bytes b(kkm::kBaseItemLength, 0);
    b[0] = static_cast<uint8_t>(kkm::kBaseItemLength);
    b[1] = kkm::kBaseItem;
    // The register goes high byte first, as in the other frames: 12345 is 00 00 30 39. Sealing has
    // to stay the last step, since a byte set after it would spoil the sum.
    b[2] = static_cast<uint8_t>(machine >> 24);
    b[3] = static_cast<uint8_t>(machine >> 16);
    b[4] = static_cast<uint8_t>(machine >> 8);
    b[5] = static_cast<uint8_t>(machine);
    b[9] = 'A';
    return Sealed(b);
}

struct StreamCase {
    const char *name;
    // What has been collected from the stream so far, which may hold less than one item or more
    // than one frame.
    Bytes held;
    const char *expected;
};

std::ostream &operator<<(std::ostream &os, const StreamCase &c) {
    return os << c.name;
}

class StreamTable : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamTable, NamesWhyTheFrontIsNotTheItem) {
    const StreamCase &c = GetParam();
    constexpr uint32_t kAsked = 12345;
    const Drop d = kkmtrace::ExplainStreamItem(c.held.data(), c.held.size(), kAsked);
    const std::string said = d.reason == Reason::None
                                 ? "accepted"
                                 : kkmtrace::DescribeDrop(d, c.held.data(), c.held.size());
    EXPECT_EQ(said, c.expected);
    // Holds the explanation to the receiver's own answer for the same bytes, so the two cannot
    // drift apart while the texts still match.
    EXPECT_EQ(d.reason == Reason::None, kkm::CheckStreamItem(c.held.data(), c.held.size(), kAsked));
}

// Only the front counts: bytes behind a whole item do no harm, but an Ack in front is refused
// although a good item follows. That Ack is from the register asked, so its kind is the reason and
// not its number. The item from 12346 is sealed, which leaves the register as its one fault.
INSTANTIATE_TEST_SUITE_P(
    Stream, StreamTable,
    ::testing::Values(StreamCase{"Control", BaseItem(12345), "accepted"},
                      StreamCase{"FollowedByMore", Plus(BaseItem(12345), kAck), "accepted"},
                      StreamCase{"ChecksumOff", With(BaseItem(12345), 30, 1),
                                 "checksum: the bytes sum to 01, not 00"},
                      StreamCase{"AnotherRegister", BaseItem(12346),
                                 "BaseItem from register 12346, 12345 was asked"},
                      StreamCase{"AckAtTheFront", Plus(kAck, BaseItem(12345)),
                                 "not a BaseItem where the base stream goes on"},
                      StreamCase{"ItemCut", Head(BaseItem(12345), 40),
                                 "incomplete frame: nothing more arrived"}),
    [](const ::testing::TestParamInfo<StreamCase> &info) { return std::string(info.param.name); });

}  // namespace
