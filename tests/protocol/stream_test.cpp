// Cutting BaseItem frames from the front of a received stream.
#include <gtest/gtest.h>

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

// A BaseItem for item number `number` from register 12345, checksum included.
Bytes Item(uint16_t number) {
    Bytes frame = Cat({{0x3A, 0x69, 0x00, 0x00, 0x30, 0x39, 0x00},
                       {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)},
                       {0x95, 0xAB, 0xA5, 0xA1},
                       Fill(20, 0),
                       {'4', '6', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '7'},
                       {0x00, 0x00, 0x11, 0xC6, 0x00, 0x00, 0x2E, 0xE0, 0x00, 0x02, 0x01},
                       {0x00}});
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < frame.size(); ++i) sum = static_cast<uint8_t>(sum + frame[i]);
    frame.back() = static_cast<uint8_t>(0x100 - sum);
    return frame;
}

// Changes byte `at` and keeps the 58-byte sum at 0 by compensating in the reserved byte.
Bytes WithByte(Bytes frame, size_t at, uint8_t value) {
    frame[6] = static_cast<uint8_t>(frame[6] + frame[at] - value);
    frame[at] = value;
    return frame;
}

const Bytes kAck12345 = {0x08, 0xA5, 0x00, 0x00, 0x30, 0x39, 0x00, 0xEA};

struct StreamCase {
    std::string name;
    Bytes stream;      // exactly the bytes available
    uint32_t machine;  // the register that was asked
    bool good;
};

void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.name << " (" << c.stream.size() << " bytes)";
}

std::vector<StreamCase> Cases() {
    const Bytes item = Item(300);
    const Bytes next = Item(301);
    Bytes badSum = item;
    badSum.back() ^= 0x01;
    // An Ack and 50 bytes that keep the whole 58 summing to 0: length, sum and number all agree
    // with the Ack's own frame.
    const Bytes ackAndMore = Cat({kAck12345, Fill(49, 0x01), {0xCF}});
    return {
        {"GoodItem", item, 12345, true},
        {"GoodItemWithStreamBehind", Cat({item, Bytes(next.begin(), next.begin() + 30)}), 12345,
         true},
        {"WrongMachine", item, 12346, false},
        {"NoMachineIsNotAWildcard", item, kkm::kNoMachine, false},
        {"WrongSum", badSum, 12345, false},
        {"AckFollowedBy50Bytes", ackAndMore, 12345, false},
        {"AckAlone", kAck12345, 12345, false},
        {"Only57BytesAvailable", Bytes(item.begin(), item.end() - 1), 12345, false},
        {"NothingAvailable", {}, 12345, false},
        {"LengthByte200", WithByte(item, 0, 200), 12345, false},
        {"LengthByte8", WithByte(item, 0, 8), 12345, false},
        {"CommandGoodsLoad", WithByte(item, 1, kkm::kGoodsLoad), 12345, false},
        {"CommandUnknown", WithByte(item, 1, 106), 12345, false},
    };
}

class StreamItemTest : public ::testing::TestWithParam<StreamCase> {};

// Each stream lies in a buffer of exactly its size, so a sanitizer build catches any read past
// `available`, and past 58 bytes where the length byte claims more.
TEST_P(StreamItemTest, Verdict) {
    const StreamCase &c = GetParam();
    Exact stream(c.stream);
    EXPECT_EQ(kkm::CheckStreamItem(stream.data(), stream.size(), c.machine), c.good)
        << Hex(c.stream);
    EXPECT_EQ(stream.bytes(), c.stream);
}

INSTANTIATE_TEST_SUITE_P(Stream, StreamItemTest, ::testing::ValuesIn(Cases()),
                         [](const auto &info) { return info.param.name; });

TEST(StreamItem, LengthByteBeyond58IsNeverSummedPast58) {
    // The sum over 58 bytes is 0 and nothing follows: a test that summed by the length byte
    // would read past the buffer.
    const Bytes item = WithByte(Item(1), 0, 200);
    ASSERT_EQ(kkm::ByteSum(item.data(), item.size()), 0);
    Exact stream(item);
    EXPECT_FALSE(kkm::CheckStreamItem(stream.data(), stream.size(), 12345));
    EXPECT_FALSE(kkm::CheckStreamItem(nullptr, 0, 12345));
}

// A stream of items back to back is cut every 58 bytes; a cut that slips by one is refused.
TEST(StreamItem, CutsItemsBackToBack) {
    const Bytes stream = Cat({Item(0), Item(1), Item(1000), kAck12345});
    Exact buffer(stream);
    size_t at = 0;
    for (int n = 0; n < 3; ++n, at += kkm::kBaseItemLength) {
        EXPECT_TRUE(kkm::CheckStreamItem(buffer.data() + at, buffer.size() - at, 12345)) << n;
        EXPECT_FALSE(kkm::CheckStreamItem(buffer.data() + at + 1, buffer.size() - at - 1, 12345));
    }
    // What remains is the closing Ack: a frame, but no item.
    EXPECT_TRUE(kkm::CheckFrame(buffer.data() + at, buffer.size() - at));
    EXPECT_FALSE(kkm::CheckStreamItem(buffer.data() + at, buffer.size() - at, 12345));
}

}  // namespace
