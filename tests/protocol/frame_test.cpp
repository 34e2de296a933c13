// Frames byte for byte: what the PC builds, what a receiver accepts, and the length table.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "bytes.h"
#include "kkm_protocol.h"

namespace {

using kkmtest::Bytes;
using kkmtest::Cat;
using kkmtest::Exact;
using kkmtest::Fill;
using kkmtest::Hex;
using kkmtest::Text;

// Header of a frame to or from register 12345 (00 00 30 39).
Bytes Header12345(uint8_t length, uint8_t command) {
    return {length, command, 0x00, 0x00, 0x30, 0x39, 0x00};
}

struct LineExample {
    std::string name;
    Bytes piece;    // what the receiver read, all of it
    bool accepted;  // CheckFrame's verdict
    // When the PC (or the substitute register) builds this frame: the command, the number and
    // the payload in host order.
    bool built = false;
    uint8_t command = 0;
    uint32_t machine = 0;
    Bytes host = {};
};

void PrintTo(const LineExample &e, std::ostream *os) {
    *os << e.name << ": " << Hex(e.piece);
}

const Bytes kAck12345 = {0x08, 0xA5, 0x00, 0x00, 0x30, 0x39, 0x00, 0xEA};

// "Хлеб ржаной нарезной 0,5": 24 characters, in Windows-1251 and in code page 866.
const Bytes kLongName1251 = {0xD5, 0xEB, 0xE5, 0xE1, 0x20, 0xF0, 0xE6, 0xE0,
                             0xED, 0xEE, 0xE9, 0x20, 0xED, 0xE0, 0xF0, 0xE5,
                             0xE7, 0xED, 0xEE, 0xE9, 0x20, 0x30, 0x2C, 0x35};
const Bytes kLongName866 = {0x95, 0xAB, 0xA5, 0xA1, 0x20, 0xE0, 0xA6, 0xA0, 0xAD, 0xAE, 0xA9, 0x20,
                            0xAD, 0xA0, 0xE0, 0xA5, 0xA7, 0xAD, 0xAE, 0xA9, 0x20, 0x30, 0x2C, 0x35};
const Bytes kKhleb1251 = {0xD5, 0xEB, 0xE5, 0xE1};
const Bytes kKhleb866 = {0x95, 0xAB, 0xA5, 0xA1};
// A name marked "no item": the bytes after 0xFF would change if they were converted.
const Bytes kNoItemName = Cat({{0xFF}, kKhleb1251, Fill(19, 0)});

const Bytes kBarcode = Text("4601234567890");

std::vector<LineExample> Examples() {
    return {
        {"PollTo1", {0x08, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0xF6}, true, true, kkm::kPoll, 1},
        {"PollToNoMachine",
         {0x08, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFB},
         true,
         true,
         kkm::kPoll,
         kkm::kNoMachine},
        {"AckFrom12345", kAck12345, true, true, kkm::kAck, 12345},
        {"AckReadWithOneMoreByte", Cat({kAck12345, {0x00}}), false},
        {"TwoAcksReadInOnePiece", Cat({kAck12345, kAck12345}), false},
        {"AckWithWrongChecksum", {0x08, 0xA5, 0x00, 0x00, 0x30, 0x39, 0x00, 0xEB}, false},
        {"ReservedByteIsNotExamined", {0x08, 0xA5, 0x00, 0x00, 0x30, 0x39, 0x5A, 0x90}, true},
        // Count and checksum agree; the length alone refuses it.
        {"Length81", Cat({{0x51, 0x01}, Fill(78, 0), {0xAE}}), false},
        {"UnknownCommand9", {0x08, 0x09, 0x00, 0x00, 0x00, 0x01, 0x00, 0xEE}, true, true, 9, 1},
        {"TwelveBytesWithAckCommand", Cat({Header12345(0x0C, 0xA5), Fill(4, 0), {0xE6}}), false},
        {"NothingRead", {}, false},
        {"GoodsLoadItem300",
         Cat({Header12345(0x22, kkm::kGoodsLoad),
              kBarcode,
              {0x00, 0x00, 0x30, 0x39, 0x00, 0x00, 0x03, 0xE8, 0x80, 0x03, 0x01, 0x01, 0x2C,
               0xC4}}),
         true, true, kkm::kGoodsLoad, 12345,
         Cat({kBarcode,
              {0x39, 0x30, 0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x80, 0x03, 0x01, 0x2C, 0x01}})},
        {"CodeReply300",
         Cat({Header12345(0x0C, kkm::kCodeReply), {0x00, 0x00, 0x01, 0x2C, 0x5A}}),
         true,
         true,
         kkm::kCodeReply,
         12345,
         {0x2C, 0x01, 0x00, 0x00}},
        {"NameLoad24CharactersItem300",
         Cat({Header12345(0x22, kkm::kNameLoad), kLongName866, {0x01, 0x2C, 0x24}}), true, true,
         kkm::kNameLoad, 12345, Cat({kLongName1251, {0x2C, 0x01}})},
        {"NameLoadNoItemNameUnconverted",
         Cat({Header12345(0x22, kkm::kNameLoad), kNoItemName, {0x01, 0x2C, 0xBD}}), true, true,
         kkm::kNameLoad, 12345, Cat({kNoItemName, {0x2C, 0x01}})},
        {"BaseItemNoItemNameUnconverted",
         Cat({Header12345(0x3A, kkm::kBaseItem),
              {0x01, 0x2C},
              kNoItemName,
              {0xFF},
              Fill(23, 0),
              {0x43}}),
         true, true, kkm::kBaseItem, 12345, Cat({{0x2C, 0x01}, kNoItemName, {0xFF}, Fill(23, 0)})},
        {"BaseItemKhleb",
         Cat({Header12345(0x3A, kkm::kBaseItem),
              {0x00, 0x07},
              kKhleb866,
              Fill(20, 0),
              kBarcode,
              {0x00, 0x00, 0x11, 0xC6, 0x00, 0x00, 0x2E, 0xE0, 0x00, 0x02, 0x01, 0xD8}}),
         true, true, kkm::kBaseItem, 12345,
         Cat({{0x07, 0x00},
              kKhleb1251,
              Fill(20, 0),
              kBarcode,
              {0xC6, 0x11, 0x00, 0x00, 0xE0, 0x2E, 0x00, 0x00, 0x00, 0x02, 0x01}})},
    };
}

class LineExampleTest : public ::testing::TestWithParam<LineExample> {};

// The receiver's verdict on the piece; a frame that is accepted is refused again when any one
// of its bytes changes; a frame somebody builds comes out of BuildFrame byte for byte from its
// host payload, and its payload goes back to that host payload.
TEST_P(LineExampleTest, Example) {
    const LineExample &e = GetParam();
    Exact piece(e.piece);
    EXPECT_EQ(kkm::CheckFrame(piece.data(), piece.size()), e.accepted);
    EXPECT_EQ(piece.bytes(), e.piece) << "CheckFrame must not change the bytes";

    if (e.accepted) {
        for (size_t i = 0; i < e.piece.size(); ++i) {
            Bytes spoiled = e.piece;
            spoiled[i] ^= 0x10;
            Exact copy(spoiled);
            EXPECT_FALSE(kkm::CheckFrame(copy.data(), copy.size())) << "byte " << i << " changed";
        }
    }

    if (!e.built) return;
    const size_t length = kkm::FrameLength(e.command);
    ASSERT_EQ(length, e.piece.size());
    ASSERT_EQ(e.host.size(), length - kkm::kMinFrameLength);

    Exact frame(Fill(length, 0xCC));
    std::copy(e.host.begin(), e.host.end(), frame.data() + kkm::kHeaderSize);
    ASSERT_TRUE(kkm::PayloadToLine(e.command, frame.data() + kkm::kHeaderSize, e.host.size()));
    ASSERT_EQ(kkm::BuildFrame(frame.data(), frame.size(), e.command, e.machine), length);
    EXPECT_EQ(Hex(frame.bytes()), Hex(e.piece));
    EXPECT_EQ(kkm::FrameMachine(frame.data()), e.machine);

    ASSERT_TRUE(kkm::PayloadToHost(e.command, frame.data() + kkm::kHeaderSize, e.host.size()));
    EXPECT_EQ(Hex(frame.data() + kkm::kHeaderSize, e.host.size()), Hex(e.host));
}

INSTANTIATE_TEST_SUITE_P(Line, LineExampleTest, ::testing::ValuesIn(Examples()),
                         [](const auto &info) { return info.param.name; });

// A receiver reads no further than the count it was given, whatever the length byte promises:
// every piece lies in a buffer of exactly its size.
TEST(CheckFrame, NeverReadsPastCount) {
    EXPECT_FALSE(kkm::CheckFrame(nullptr, 0));

    const Bytes frame = Examples().back().piece;  // BaseItemKhleb, the longest frame
    for (size_t count = 0; count < frame.size(); ++count) {
        Exact piece(frame, count);
        EXPECT_FALSE(kkm::CheckFrame(piece.data(), count)) << "first " << count << " bytes";
    }
    Exact whole(frame);
    EXPECT_TRUE(kkm::CheckFrame(whole.data(), whole.size()));

    // Lone bytes: a length of 1 is refused by the sum before the command byte would be read.
    for (unsigned b = 0; b < 256; ++b) {
        Exact piece({static_cast<uint8_t>(b)});
        EXPECT_FALSE(kkm::CheckFrame(piece.data(), 1)) << "byte " << b;
    }
}

// A frame read in two pieces: every beginning of a frame of the table is one, the whole frame and
// anything longer is not, and neither is a beginning whose length and command disagree.
TEST(FrameBegun, EveryBeginningOfAFrameAndNothingElse) {
    for (const LineExample &e : Examples()) {
        if (!e.accepted || e.command == 9) continue;  // the frames of the table only
        SCOPED_TRACE(e.name);
        for (size_t count = 1; count < e.piece.size(); ++count) {
            Exact piece(e.piece, count);
            EXPECT_TRUE(kkm::FrameBegun(piece.data(), count)) << "first " << count << " bytes";
        }
        Exact whole(e.piece);
        EXPECT_FALSE(kkm::FrameBegun(whole.data(), whole.size()));
    }
    struct Case {
        const char *name;
        Bytes bytes;
    };
    const Case refused[] = {
        {"nothing", {}},
        {"a command outside the table", {0x08, 0x09, 0x00}},
        {"length and command disagree", {0x0C, kkm::kAck, 0x00}},
        {"a length no command has", {0x0D, kkm::kGoodsQuery}},
        {"longer than the frame", Cat({kAck12345, {0x08}})},
    };
    for (const Case &c : refused) {
        Exact piece(c.bytes);
        EXPECT_FALSE(kkm::FrameBegun(piece.data(), piece.size())) << c.name;
    }
    EXPECT_FALSE(kkm::FrameBegun(nullptr, 3));

    // A lone byte begins a frame when some command of the table has that length.
    const std::vector<unsigned> lengths = {8, 11, 12, 21, 24, 32, 34, 58};
    for (unsigned b = 0; b < 256; ++b) {
        const bool isLength = std::find(lengths.begin(), lengths.end(), b) != lengths.end();
        Exact piece({static_cast<uint8_t>(b)});
        EXPECT_EQ(kkm::FrameBegun(piece.data(), 1), isLength) << "byte " << b;
    }
}

// The length test comes first: lengths above 80 are refused even when they are the count and
// the bytes sum to 0, for every such length.
TEST(CheckFrame, LengthAbove80RefusedWhateverElseAgrees) {
    for (unsigned length = 81; length <= 255; ++length) {
        Bytes bytes = Cat({{static_cast<uint8_t>(length), kkm::kBaseItem}, Fill(length - 2, 0)});
        bytes.back() = kkm::Checksum(bytes.data(), bytes.size() - 1);
        Exact piece(bytes);
        EXPECT_FALSE(kkm::CheckFrame(piece.data(), piece.size())) << "length " << length;
    }
}

struct LengthCase {
    unsigned command;
    size_t length;
};

void PrintTo(const LengthCase &c, std::ostream *os) {
    *os << "command " << c.command;
}

class FrameLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(FrameLengthTest, TableEntry) {
    EXPECT_EQ(kkm::FrameLength(static_cast<uint8_t>(GetParam().command)), GetParam().length);
}

// The frame is written only when it fits, and then as a frame the receiver takes.
TEST_P(FrameLengthTest, BuildFrameBoundedByBuffer) {
    const auto command = static_cast<uint8_t>(GetParam().command);
    const size_t length = GetParam().length;
    const uint32_t machine = 0x01020304;

    EXPECT_EQ(kkm::BuildFrame(nullptr, 0, command, machine), 0u);
    Exact small(Fill(length - 1, 0xCC));
    EXPECT_EQ(kkm::BuildFrame(small.data(), small.size(), command, machine), 0u);
    EXPECT_EQ(small.bytes(), Fill(length - 1, 0xCC)) << "a frame that does not fit writes nothing";

    Bytes payload(length - kkm::kMinFrameLength);
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(0x41 + i);
    Exact frame(Cat({Fill(kkm::kHeaderSize, 0xCC), payload, {0xCC}}));
    ASSERT_EQ(kkm::BuildFrame(frame.data(), frame.size(), command, machine), length);
    const Bytes built = frame.bytes();
    EXPECT_EQ(Hex(Bytes(built.begin(), built.begin() + kkm::kHeaderSize)),
              Hex(Bytes{static_cast<uint8_t>(length), command, 0x01, 0x02, 0x03, 0x04, 0x00}));
    EXPECT_EQ(Bytes(built.begin() + kkm::kHeaderSize, built.end() - 1), payload);
    EXPECT_TRUE(kkm::CheckFrame(frame.data(), frame.size()));

    // A larger buffer takes the same frame and nothing behind it is touched.
    Exact roomy(Cat({frame.bytes(), Fill(16, 0xCC)}));
    ASSERT_EQ(kkm::BuildFrame(roomy.data(), roomy.size(), command, machine), length);
    EXPECT_EQ(roomy.bytes(), Cat({built, Fill(16, 0xCC)}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FrameLengthTest,
    ::testing::Values(LengthCase{1, 8}, LengthCase{2, 32}, LengthCase{3, 32}, LengthCase{4, 12},
                      LengthCase{5, 34}, LengthCase{6, 34}, LengthCase{7, 8}, LengthCase{100, 12},
                      LengthCase{101, 12}, LengthCase{102, 24}, LengthCase{103, 11},
                      LengthCase{104, 21}, LengthCase{105, 58}, LengthCase{165, 8},
                      // Codes outside the table, next to the ones in it.
                      LengthCase{0, 8}, LengthCase{8, 8}, LengthCase{9, 8}, LengthCase{99, 8},
                      LengthCase{106, 8}, LengthCase{164, 8}, LengthCase{166, 8},
                      LengthCase{255, 8}),
    [](const auto &info) { return "Command" + std::to_string(info.param.command); });

TEST(ByteOrder, LoadsStoresAndSwaps) {
    uint8_t b[4];
    kkm::Store32BE(b, 0x01020304);
    EXPECT_EQ(Hex(b, 4), "01 02 03 04");
    EXPECT_EQ(kkm::Load32BE(b), 0x01020304u);
    EXPECT_EQ(kkm::Load32LE(b), 0x04030201u);
    kkm::Swap32(b);
    EXPECT_EQ(Hex(b, 4), "04 03 02 01");
    kkm::Store32LE(b, 0xFFFFFFFEu);
    EXPECT_EQ(Hex(b, 4), "FE FF FF FF");
    EXPECT_EQ(kkm::Load32LE(b), 0xFFFFFFFEu);

    kkm::Store16BE(b, 0x012C);
    EXPECT_EQ(Hex(b, 2), "01 2C");
    EXPECT_EQ(kkm::Load16BE(b), 0x012Cu);
    EXPECT_EQ(kkm::Load16LE(b), 0x2C01u);
    kkm::Swap16(b);
    EXPECT_EQ(Hex(b, 2), "2C 01");
    kkm::Store16LE(b, 0xFF80);
    EXPECT_EQ(Hex(b, 2), "80 FF");
    EXPECT_EQ(kkm::Load16LE(b), 0xFF80u);
}

TEST(Checksum, MakesTheSumZero) {
    const Bytes bytes = {0x08, 0xA5, 0x00, 0x00, 0x30, 0x39, 0x00};
    EXPECT_EQ(kkm::ByteSum(bytes.data(), bytes.size()), 0x16);
    EXPECT_EQ(kkm::Checksum(bytes.data(), bytes.size()), 0xEA);
    const Bytes zero = {0x80, 0x80};
    EXPECT_EQ(kkm::Checksum(zero.data(), zero.size()), 0x00) << "a sum of 0 gives 0, not 256";
    EXPECT_EQ(kkm::Checksum(nullptr, 0), 0x00);
}

}  // namespace
