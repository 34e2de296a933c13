// The poll thread's frames and blocks as pure functions: length table, preparation, replies,
// receive check, barcode reading and report decoding, with byte-exact cases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "kkmpoll.h"
#include "poll_frames.h"

namespace kkmpoll {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the poll thread's frame functions without a line or a thread: each test makes its own
// frame and blocks, calls one function and compares bytes or fields. For outgoing frames a builder
// fills a Frame and returns its length, and slices of it are compared. For incoming ones FrameOf
// makes a frame with a right checksum, Received lays it into a receive buffer, and the check, the
// barcode reader or a decoder takes it from there. A test that edits a frame after FrameOf has to
// call Sealed again, unless a wrong checksum is the point.
Bytes Slice(const Frame &f, size_t from, size_t to) {  // [from, to]
    return Bytes(f.begin() + static_cast<long>(from), f.begin() + static_cast<long>(to) + 1);
}

// Adds the first n bytes modulo 256. Over a whole frame with its checksum the result is 0: for the
// Poll to register 1, 0x08 + 0x01 + 0x01 + 0xF6 is 0x100, whose low byte is 0.
uint8_t Sum(const Frame &f, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += f[i];
    return static_cast<uint8_t>(s);
}

// Gives the characters without a terminating zero, so 13 digits make exactly the 13 bytes of a
// barcode field.
Bytes Text(const std::string &s) {
    return Bytes(s.begin(), s.end());
}

// Clears the whole block first, so the fields not passed in, such as code and name, are 0 and
// cannot carry stray stack contents into a reply.
ItemBlock Known(double barcode, double price, double quantity, uint8_t section) {
    ItemBlock b;
    std::memset(&b, 0, sizeof b);
    b.barcode = barcode;
    b.price = price;
    b.quantity = quantity;
    b.section = section;
    return b;
}

ItemBlock Cleared() {
    ItemBlock b;
    std::memset(&b, 0, sizeof b);
    return b;
}

// ---- Length table -------------------------------------------------------------------------------

TEST(PollFrameLength, DriverTableKnowsNoBaseTransfer) {
    // Command 105 gets the same 8 as commands the table does not list, such as 0, 9 and 255. The
    // receive check below relies on that to refuse a 34-byte frame of command 105.
    const struct {
        uint8_t command;
        uint8_t length;
    } cases[] = {{1, 8},   {2, 32},   {3, 32},   {4, 12},   {5, 8},    {6, 8},
                 {7, 8},   {100, 12}, {101, 12}, {102, 24}, {103, 11}, {104, 21},
                 {105, 8}, {165, 8},  {0, 8},    {9, 8},    {255, 8}};
    for (const auto &c : cases) {
        EXPECT_EQ(PollFrameLength(c.command), c.length) << "command " << int(c.command);
    }
}

// ---- Short frames -------------------------------------------------------------------------------

TEST(ShortFrames, PollAndAckBytes) {
    Frame f;
    ASSERT_EQ(BuildPoll(f, 1), 8u);
    // Length, command, the register number with its high byte first, a zero byte, then the
    // checksum that brings the sum to 0.
    EXPECT_EQ(Slice(f, 0, 7), (Bytes{0x08, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0xF6}));
    ASSERT_EQ(BuildPoll(f, 0xFFFFFFFFu), 8u);
    // The largest register number makes the sum overflow a byte: 0x08 + 0x01 + 4 × 0xFF is 0x405,
    // and 0xFB brings its low byte 0x05 to 0.
    EXPECT_EQ(Slice(f, 0, 7), (Bytes{0x08, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xFB}));
    ASSERT_EQ(BuildAck(f, 12345), 8u);
    // 12345 is 0x3039, so the number's two low bytes are 0x30 and 0x39. Command 0xA5 is the 165 of
    // the length table.
    EXPECT_EQ(Slice(f, 0, 7), (Bytes{0x08, 0xA5, 0x00, 0x00, 0x30, 0x39, 0x00, 0xEA}));
}

TEST(ShortFrames, PreparedCodeLiesUnderThePayload) {
    Frame f;
    // Old contents other than 0, so a byte that PrepareFrame fails to clear shows up in the loop
    // below.
    f.fill(0xAA);
    EXPECT_EQ(PrepareFrame(f, kGoodsReply, 0x01020304u, 0x11223344), 32u);
    EXPECT_EQ(Slice(f, 0, 10), (Bytes{32, 2, 1, 2, 3, 4, 0, 0x11, 0x22, 0x33, 0x44}));
    // Byte 31, the checksum's place in a 32-byte frame, is still 0 here: preparing a frame does
    // not seal it, so a builder has to do that after writing its payload.
    for (size_t i = 11; i < f.size(); ++i) EXPECT_EQ(f[i], 0) << "byte " << i;
}

// ---- GoodsReply -------------------------------------------------------------------------------

struct GoodsCase {
    // Also the test's name, so letters, digits and underscores only, and no two alike within the
    // suite.
    const char *name;
    ItemBlock block;
    // Passed beside the block because it decides only the barcode field; price, quantity and
    // section come from the block either way.
    bool known;
    Bytes barcodeField;  // bytes 7 to 19
    Bytes numbers;       // bytes 20 to 27: price, quantity
    uint8_t section;
};

void PrintTo(const GoodsCase &c, std::ostream *os) {
    *os << c.name;
}

class GoodsReplyTest : public ::testing::TestWithParam<GoodsCase> {};

TEST_P(GoodsReplyTest, Bytes) {
    const GoodsCase &c = GetParam();
    Frame f;
    // The frame starts uninitialised, so the zeros expected below must have been written by the
    // builder itself.
    ASSERT_EQ(BuildGoodsReply(f, 0x00BC614Eu, c.block, c.known), 32u);
    EXPECT_EQ(Slice(f, 0, 6), (Bytes{32, 2, 0x00, 0xBC, 0x61, 0x4E, 0}));
    EXPECT_EQ(Slice(f, 7, 19), c.barcodeField);
    EXPECT_EQ(Slice(f, 20, 27), c.numbers);
    // This byte and the next are the same in every case, whatever the block holds.
    EXPECT_EQ(f[28], 0x60);
    EXPECT_EQ(f[29], 0);
    EXPECT_EQ(f[30], c.section);
    EXPECT_EQ(Sum(f, 32), 0);
    // The buffer is longer than the frame, and what lies behind the 32 bytes has to be 0 too.
    for (size_t i = 32; i < f.size(); ++i) EXPECT_EQ(f[i], 0) << "byte " << i;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Price goes out times 100 and quantity times 1000, cut toward zero, as 32-bit numbers with the
// high byte first. So 12.5 becomes 1250, 0x04E2, and 3 becomes 3000, 0x0BB8. 1.15 × 100 is
// slightly below 115 in double arithmetic and gives 114. Negative values go out in two's
// complement: -0.5 is -50, ending in 0xCE, and -2 is -2000, ending in 0xF830. A quantity of 3e6
// would be 3e9, above the largest 32-bit value, and stops at 0x7FFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Cases, GoodsReplyTest,
    ::testing::Values(GoodsCase{"thirteen_digits_12_5_by_3",
                                Known(4607001234567.0, 12.5, 3, 2),
                                true,
                                Text("4607001234567"),
                                {0, 0, 0x04, 0xE2, 0, 0, 0x0B, 0xB8},
                                2},
                      GoodsCase{"barcode_123_zero_padded",
                                Known(123, 0, 0, 0),
                                true,
                                Text("0000000000123"),
                                {0, 0, 0, 0, 0, 0, 0, 0},
                                0},
                      GoodsCase{"price_1_15_truncates_to_114",
                                Known(1, 1.15, 0.001, 16),
                                true,
                                Text("0000000000001"),
                                {0, 0, 0, 114, 0, 0, 0, 1},
                                16},
                      GoodsCase{"unknown_item_cleared_block",
                                Cleared(),
                                false,
                                {0xFF, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                {0, 0, 0, 0, 0, 0, 0, 0},
                                0},
                      // Known or not, the numbers come from the block.
                      GoodsCase{"unknown_item_block_written",
                                Known(5, 2, 1, 3),
                                false,
                                {0xFF, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                                {0, 0, 0, 200, 0, 0, 0x03, 0xE8},
                                3},
                      GoodsCase{"negative_numbers",
                                Known(7, -0.5, -2, 1),
                                true,
                                Text("0000000000007"),
                                {0xFF, 0xFF, 0xFF, 0xCE, 0xFF, 0xFF, 0xF8, 0x30},
                                1},
                      // A barcode longer than 13 digits: only its first 13 characters go out.
                      GoodsCase{"barcode_of_21_digits_cut",
                                Known(1e20, 0, 0, 0),
                                true,
                                Text("1000000000000"),
                                {0, 0, 0, 0, 0, 0, 0, 0},
                                0},
                      GoodsCase{"largest_double_barcode",
                                Known(std::numeric_limits<double>::max(), 0, 0, 0),
                                true,
                                Text("1797693134862"),
                                {0, 0, 0, 0, 0, 0, 0, 0},
                                0},
                      GoodsCase{"negative_barcode_keeps_sign",
                                Known(-5, 0, 0, 0),
                                true,
                                Text("-000000000005"),
                                {0, 0, 0, 0, 0, 0, 0, 0},
                                0},
                      GoodsCase{"barcode_not_finite_goes_out_as_0",
                                Known(kNaN, 0, 0, 0),
                                true,
                                Text("0000000000000"),
                                {0, 0, 0, 0, 0, 0, 0, 0},
                                0},
                      GoodsCase{"infinite_barcode_goes_out_as_0",
                                Known(-kInf, 0, 0, 0),
                                true,
                                Text("0000000000000"),
                                {0, 0, 0, 0, 0, 0, 0, 0},
                                0},
                      // Reals beyond the 32-bit range saturate, NaN is 0.
                      GoodsCase{"price_and_quantity_too_large",
                                Known(1, 1e300, 3e6, 0),
                                true,
                                Text("0000000000001"),
                                {0x7F, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF},
                                0},
                      GoodsCase{"price_and_quantity_too_small",
                                Known(1, -kInf, -1e10, 0),
                                true,
                                Text("0000000000001"),
                                {0x80, 0, 0, 0, 0x80, 0, 0, 0},
                                0},
                      GoodsCase{"price_and_quantity_nan",
                                Known(1, kNaN, kNaN, 0),
                                true,
                                Text("0000000000001"),
                                {0, 0, 0, 0, 0, 0, 0, 0},
                                0}),
    [](const auto &info) { return std::string(info.param.name); });

// The fraction is dropped before the range counts: 2147483647.99 and -2147483648.99 still give the
// last values that fit, and the next whole number on either side saturates to the same result.
TEST(SaturateToInt32, EdgesOfTheRange) {
    const struct {
        double value;
        // The lowest value is written as -2147483647 - 1 below, because 2147483648 does not fit a
        // 32-bit int even before the minus sign is applied.
        int32_t expected;
    } cases[] = {
        {0.0, 0},
        {-0.9, 0},
        {0.9, 0},
        {1.15 * 100, 114},
        {2147483647.0, 2147483647},
        {2147483647.99, 2147483647},
        {2147483648.0, 2147483647},
        {-2147483648.0, -2147483647 - 1},
        {-2147483648.99, -2147483647 - 1},
        {-2147483649.0, -2147483647 - 1},
        {kInf, 2147483647},
        {-kInf, -2147483647 - 1},
        {kNaN, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(SaturateToInt32(c.value), c.expected) << c.value;
}

// ---- NameReply --------------------------------------------------------------------------------

ItemBlock Named(const std::string &name) {
    ItemBlock b = Cleared();
    // Cuts the name at the size of the field. A shorter one ends in a zero because the block was
    // cleared first; one that fills the field has no terminator.
    std::memcpy(b.name, name.data(), std::min(name.size(), sizeof b.name));
    return b;
}

TEST(NameReply, UnknownItemIsEmptyText) {
    Frame f;
    // The block does hold a name, so an empty reply proves that the flag decides and not the
    // block's contents.
    ASSERT_EQ(BuildNameReply(f, 1, Named("ignored"), false), 32u);
    // A zero at once ends the text; the three 0xFF bytes behind it belong to the mark for an
    // unknown item.
    EXPECT_EQ(Slice(f, 7, 10), (Bytes{0, 0xFF, 0xFF, 0xFF}));
    for (size_t i = 11; i <= 30; ++i) EXPECT_EQ(f[i], 0) << "byte " << i;
    EXPECT_EQ(Sum(f, 32), 0);
}

TEST(NameReply, ThirtyCharactersGiveTwentyFourAndNoZero) {
    Frame f;
    ASSERT_EQ(BuildNameReply(f, 1, Named("ABCDEFGHIJKLMNOPQRSTUVWXYZ1234"), true), 32u);
    // Bytes 7 to 30 hold 24 characters, so the text is cut after X. Byte 31 is the checksum, which
    // leaves no place for a closing zero.
    EXPECT_EQ(Slice(f, 7, 30), Text("ABCDEFGHIJKLMNOPQRSTUVWX"));
    EXPECT_EQ(Sum(f, 32), 0);
    for (size_t i = 32; i < f.size(); ++i) EXPECT_EQ(f[i], 0);
}

TEST(NameReply, NameFillingTheWholeBlockFieldIsBounded) {
    ItemBlock b = Cleared();
    std::memset(b.name, 'Z', sizeof b.name);  // no terminator anywhere in the field
    b.section = 0xEE;
    Frame f;
    ASSERT_EQ(BuildNameReply(f, 1, b, true), 32u);
    // The copy has to stop at 24 characters by count, since no zero in the name field would stop
    // it.
    EXPECT_EQ(Slice(f, 7, 30), Bytes(24, 'Z'));
    EXPECT_EQ(Sum(f, 32), 0);
    for (size_t i = 32; i < f.size(); ++i) EXPECT_EQ(f[i], 0);
}

TEST(NameReply, ShortNamesConvertToCodePage866UpToTheirZero) {
    // "Хлеб" in Windows-1251, then 866: the zero follows, bytes 7 to 10 behind it stay 0xFF.
    Frame f;
    ASSERT_EQ(BuildNameReply(f, 1, Named("\xD5\xEB"), true), 32u);
    EXPECT_EQ(Slice(f, 7, 11), (Bytes{0x95, 0xAB, 0, 0xFF, 0}));

    ASSERT_EQ(BuildNameReply(f, 1, Named("\xD5\xEB\xE5\xE1 1"), true), 32u);
    // Six characters and their zero cover all four bytes of the mark, so no 0xFF is left as it was
    // after the two-letter name.
    EXPECT_EQ(Slice(f, 7, 14), (Bytes{0x95, 0xAB, 0xA5, 0xA1, ' ', '1', 0, 0}));

    // No exception for a first byte 0xFF: it is a letter here and converted like the rest.
    ASSERT_EQ(BuildNameReply(f, 1, Named("\xFF\xFF"), true), 32u);
    // 0xFF is a small Cyrillic letter in Windows-1251 and 0xEF in code page 866. Treating it as an
    // end or a mark would lose names that begin with it.
    EXPECT_EQ(Slice(f, 7, 9), (Bytes{0xEF, 0xEF, 0}));
}

// ---- CodeReply --------------------------------------------------------------------------------

TEST(CodeReply, KnownCodeOrMinusOne) {
    // Code 300 appears as known and as unknown. The block is the same both times, so the flag
    // alone turns 0x012C into -1. A known -2 or 0 is sent as it stands.
    const struct {
        int32_t code;
        bool known;
        Bytes field;
    } cases[] = {
        {300, true, {0, 0, 0x01, 0x2C}},
        {-2, true, {0xFF, 0xFF, 0xFF, 0xFE}},
        {0, true, {0, 0, 0, 0}},
        {300, false, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        ItemBlock b = Cleared();
        b.code = c.code;
        Frame f;
        ASSERT_EQ(BuildCodeReply(f, 7, b, c.known), 12u);
        EXPECT_EQ(Slice(f, 0, 6), (Bytes{12, 4, 0, 0, 0, 7, 0}));
        EXPECT_EQ(Slice(f, 7, 10), c.field) << c.code << " known " << c.known;
        EXPECT_EQ(Sum(f, 12), 0);
    }
}

// ---- Receive check ----------------------------------------------------------------------------

Frame Received(Bytes bytes) {
    Frame f;
    f.fill(0);
    // A buffer that received nothing keeps 0xFF in its first bytes. The "silence" case depends on
    // this: the length byte then reads 255 and has to be refused.
    std::fill(f.begin(), f.begin() + 6, 0xFF);
    // Copies no more than the buffer holds. Bytes beyond a short input keep their fill, so a
    // cut-off frame is followed by zeros.
    std::copy(bytes.begin(), bytes.begin() + static_cast<long>(std::min(bytes.size(), f.size())),
              f.begin());
    return f;
}

// Sets the last byte to the negated sum of all the others, so the whole adds up to 0 modulo 256.
// The old last byte is left out of the sum, so sealing again after an edit is right. For 8, 165
// and register 1 the sum is 174, and the checksum becomes 82. The frame must not be empty.
Bytes Sealed(Bytes frame) {
    unsigned s = 0;
    for (size_t i = 0; i + 1 < frame.size(); ++i) s += frame[i];
    frame.back() = static_cast<uint8_t>(-s);
    return frame;
}

// Makes a frame from register 1, whose number fills bytes 2 to 5, with the payload from byte 7 on.
// The loop stops one byte before the end, so a payload that is too long is cut and never reaches
// the checksum. Missing payload bytes stay 0. The length must be at least 6 for the register
// number to fit.
Bytes FrameOf(uint8_t length, uint8_t command, Bytes payload = {}) {
    Bytes f(length, 0);
    f[0] = length;
    f[1] = command;
    f[5] = 1;
    for (size_t i = 0; i < payload.size() && 7 + i + 1 < f.size(); ++i) f[7 + i] = payload[i];
    return Sealed(f);
}

struct CheckCase {
    const char *name;
    Bytes bytes;
    bool accepted;
};

void PrintTo(const CheckCase &c, std::ostream *os) {
    *os << c.name;
}

class CheckReceivedTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckReceivedTest, Verdict) {
    EXPECT_EQ(CheckReceived(Received(GetParam().bytes)), GetParam().accepted);
}

// Adds bytes after sealing, so the frame's own length and checksum still describe only the frame.
Bytes WithTrailing(Bytes frame, Bytes tail) {
    frame.insert(frame.end(), tail.begin(), tail.end());
    return frame;
}

// Flips the lowest bit and does not seal again, so the sum is off by one and only the checksum can
// give the error away.
Bytes Corrupted(Bytes frame, size_t at) {
    frame[at] ^= 0x01;
    return frame;
}

// The frames refused for their length are sealed properly, so their sum cannot be the reason.
// Command 9 has 8 in the table, which lets a frame of 8 through and stops one of 35. The truncated
// frame claims 12 bytes but has six; the zeros behind them leave a sum of 113, so it fails as
// well.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckReceivedTest,
    ::testing::Values(
        CheckCase{"goods_query", FrameOf(12, 100, {0, 0, 0, 7}), true},
        CheckCase{"ack", FrameOf(8, 165), true},
        CheckCase{"unknown_command_of_8", FrameOf(8, 9), true},
        CheckCase{"item_report", FrameOf(24, 102, {0x10}), true},
        CheckCase{"barcode_query", FrameOf(21, 104, Text("4600000000017")), true},
        // No byte-count test: what follows the frame in the same read is ignored.
        CheckCase{"short_report_with_trailing_bytes",
                  WithTrailing(FrameOf(11, 103, {5, 1, 2}), {0x08, 0x01, 0x02, 0xAA, 0x55}), true},
        CheckCase{"silence", {}, false},
        CheckCase{"bad_checksum", Corrupted(FrameOf(12, 100, {0, 0, 0, 7}), 11), false},
        CheckCase{"bad_payload_byte", Corrupted(FrameOf(11, 103, {5, 1, 2}), 8), false},
        CheckCase{"length_not_the_commands", FrameOf(12, 165), false},
        CheckCase{"base_item_unknown_here", FrameOf(34, 105), false},
        CheckCase{"length_35_passes_the_limit_but_not_the_table", FrameOf(35, 9), false},
        CheckCase{"length_36_refused_with_right_sum", FrameOf(36, 102), false},
        CheckCase{"length_40_refused", FrameOf(40, 105), false},
        CheckCase{"length_zero", {0, 0, 0, 0}, false},
        CheckCase{"truncated_frame_in_buffer", Bytes{12, 100, 0, 0, 0, 1}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- Barcode text -----------------------------------------------------------------------------

struct BarcodeCase {
    const char *name;
    Bytes field;  // bytes 7 to 19 (shorter: zero-filled)
    double value;
};

void PrintTo(const BarcodeCase &c, std::ostream *os) {
    *os << c.name;
}

class ParseBarcodeTest : public ::testing::TestWithParam<BarcodeCase> {};

TEST_P(ParseBarcodeTest, Value) {
    Bytes frame = FrameOf(21, 104, GetParam().field);
    const double v = ParseBarcode(Received(frame));
    // For an infinite expectation only infinity itself is asked for; its sign is not compared.
    if (std::isinf(GetParam().value)) {
        EXPECT_TRUE(std::isinf(v));
    } else {
        // Exact comparison is right here: whole numbers of 13 digits lie far below 2 to the 53rd,
        // so a double holds them without rounding.
        EXPECT_EQ(v, GetParam().value);
    }
}

// Short texts end at the zero bytes that fill the field. Numbers are read as decimal with sign,
// point and exponent, up to the first character that does not fit, so "12a34" is 12. The C
// library's strtod would take "inf" as infinity and "0x1A" as 26; here they give 0. An exponent
// too large gives infinity and one too small gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseBarcodeTest,
    ::testing::Values(
        BarcodeCase{"thirteen_digits", Text("4600000000017"), 4600000000017.0},
        BarcodeCase{"all_nines", Text("9999999999999"), 9999999999999.0},
        BarcodeCase{"short_zero_padded", Text("123"), 123.0},
        BarcodeCase{"leading_zeros", Text("0000000000123"), 123.0},
        BarcodeCase{"leading_blanks", Text("   42"), 42.0}, BarcodeCase{"signs", Text("-7"), -7.0},
        BarcodeCase{"plus", Text("+8"), 8.0}, BarcodeCase{"stops_at_letter", Text("12a34"), 12.0},
        BarcodeCase{"point_and_exponent", Text("1.5e3"), 1500.0},
        BarcodeCase{"leading_point", Text(".5"), 0.5}, BarcodeCase{"no_digits", Text("abc"), 0.0},
        BarcodeCase{"empty", Bytes{}, 0.0}, BarcodeCase{"not_a_keypad_word", Text("inf"), 0.0},
        BarcodeCase{"no_hexadecimal", Text("0x1A"), 0.0},
        BarcodeCase{"overflowing_exponent", Text("9e99999999999"), kInf},
        BarcodeCase{"underflowing_exponent", Text("1e-9999999999"), 0.0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ParseBarcode, ChecksumByteIsNotPartOfTheText) {
    // Thirteen digits fill the field; a checksum at byte 20 that happens to be a digit must not
    // extend the number. The reserved byte, which nobody examines, steers the checksum to '7'.
    Bytes q = FrameOf(21, 104, Text("1234567890123"));
    unsigned sum = 0;
    for (size_t i = 0; i < 20; ++i) sum += q[i];
    // Makes bytes 0 to 19 add up to minus '7', so that Sealed then has to put '7' into byte 20.
    // This works because byte 6 was still 0 when the sum was taken.
    q[6] = static_cast<uint8_t>(-(sum + '7'));
    q = Sealed(q);
    ASSERT_EQ(q[20], '7');
    // A reader that ran on into byte 20 would give 12345678901237 instead.
    EXPECT_EQ(ParseBarcode(Received(q)), 1234567890123.0);
}

// ---- Lookups and reports ------------------------------------------------------------------------

TEST(PrepareLookup, ByCodeAndByBarcode) {
    ItemBlock b;
    // Fills the block with a value no check expects, so a field that PrepareLookup leaves
    // unwritten is noticed.
    std::memset(&b, 0xCC, sizeof b);
    PrepareLookup(Received(FrameOf(12, 100, {0xFF, 0xFF, 0xFF, 0xFE})), b);
    EXPECT_EQ(b.machineNumber, 1u);
    EXPECT_EQ(b.byBarcode, 0);
    // The four bytes are read as a signed number: 0xFFFFFFFE is -2, not 4294967294.
    EXPECT_EQ(b.code, -2);
    EXPECT_EQ(b.barcode, 0.0);
    EXPECT_EQ(b.name[0], 0);
    EXPECT_EQ(b.section, 0);

    // Filled again, or fields set by the first call could pass for results of the second.
    std::memset(&b, 0xCC, sizeof b);
    Bytes q = FrameOf(21, 104, Text("4600000000017"));
    // Byte 2 is the highest of the register number, so 1 becomes 0x12000001. That shows all four
    // bytes are used, in the right order.
    q[2] = 0x12;
    q = Sealed(q);
    PrepareLookup(Received(q), b);
    EXPECT_EQ(b.machineNumber, 0x12000001u);
    EXPECT_EQ(b.byBarcode, 1);
    // A lookup by barcode clears the code, just as one by code clears the barcode, so the host
    // never finds a leftover key.
    EXPECT_EQ(b.code, 0);
    EXPECT_EQ(b.barcode, 4600000000017.0);
    EXPECT_EQ(b.price, 0.0);
}

struct ReportCase {
    const char *name;
    uint8_t kind;
    Bytes codePriceQuantity;  // bytes 11 to 22
    // The expected notification code; 0 means that the report is not passed on, and then the
    // fields below it are not checked.
    int32_t notify;
    // Tells which of the two blocks the report must point to. With a section block the code in
    // this row is not compared, as the test reads only section fields.
    bool sectionBlock;
    int32_t code;
    double price;
    double quantity;
};

void PrintTo(const ReportCase &c, std::ostream *os) {
    *os << c.name;
}

class ItemReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ItemReportTest, Decoded) {
    const ReportCase &c = GetParam();
    // Kind and section go to bytes 7 and 8. The next two bytes are filler that must not turn up in
    // any result, and code, price and quantity follow from byte 11.
    Bytes payload = {c.kind, 3, 0xAB, 0xCD};
    payload.insert(payload.end(), c.codePriceQuantity.begin(), c.codePriceQuantity.end());
    Bytes frame = FrameOf(24, 102, payload);
    frame[2] = 0xDE;
    frame = Sealed(frame);

    ItemBlock item;
    SectionBlock section;
    // Both blocks are filled with 0xCC, so a zero checked below must have been written by the
    // decoder.
    std::memset(&item, 0xCC, sizeof item);
    std::memset(&section, 0xCC, sizeof section);
    const Report r = DecodeItemReport(Received(frame), item, section);
    EXPECT_EQ(r.code, c.notify);
    if (c.notify == 0) {
        EXPECT_EQ(r.block, nullptr);
        return;
    }
    if (c.sectionBlock) {
        // The report points into the caller's own block and holds no copy, so the block must live
        // as long as the report is used.
        ASSERT_EQ(r.block, &section);
        EXPECT_EQ(section.machineNumber, 0xDE000001u);
        EXPECT_DOUBLE_EQ(section.price, c.price);
        EXPECT_DOUBLE_EQ(section.quantity, c.quantity);
        // The section comes from byte 8 of the frame and not from the negative code.
        EXPECT_EQ(section.section, 3);
        EXPECT_EQ(section.reserved, 0);
    } else {
        ASSERT_EQ(r.block, &item);
        EXPECT_EQ(item.machineNumber, 0xDE000001u);
        EXPECT_EQ(item.byBarcode, 0);
        EXPECT_EQ(item.barcode, 0.0);
        EXPECT_EQ(item.code, c.code);
        EXPECT_DOUBLE_EQ(item.price, c.price);
        EXPECT_DOUBLE_EQ(item.quantity, c.quantity);
        EXPECT_EQ(item.name[0], 0);
        // The frame names section 3, yet an item block is delivered with 0 there.
        EXPECT_EQ(item.section, 0);
    }
}

// Kinds 0x10 and 0x90 give notifications 1 and 10 with the price left at 0, though the frame
// carries 500. For 0x20 and 0xA0 the sign of the code chooses: negative gives a section report, 6,
// while zero or more gives a priced item, 12. Price is divided by 100 and quantity by 1000, both
// signed: 0x19 is 0.25, 0x05DC is 1.5, and 0xFFFFFC18 is -1000, so -1.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ItemReportTest,
    ::testing::Values(
        ReportCase{"kind_10",
                   0x10,
                   {0, 0, 0, 5, 0, 0, 0x01, 0xF4, 0, 0, 0x05, 0xDC},
                   1,
                   false,
                   5,
                   0.0,
                   1.5},
        ReportCase{"kind_90",
                   0x90,
                   {0, 0, 0, 6, 0, 0, 0x01, 0xF4, 0xFF, 0xFF, 0xFC, 0x18},
                   10,
                   false,
                   6,
                   0.0,
                   -1.0},
        ReportCase{"kind_20_negative_code_is_section",
                   0x20,
                   {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x01, 0xF4, 0, 0, 0x05, 0xDC},
                   6,
                   true,
                   0,
                   5.0,
                   1.5},
        ReportCase{"kind_A0_negative_code_is_section",
                   0xA0,
                   {0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x9C, 0, 0, 0, 1},
                   6,
                   true,
                   0,
                   -1.0,
                   0.001},
        ReportCase{"kind_20_code_0_is_priced",
                   0x20,
                   {0, 0, 0, 0, 0, 0, 0, 0x19, 0, 0, 0x07, 0xD0},
                   12,
                   false,
                   0,
                   0.25,
                   2.0},
        ReportCase{"kind_A0_positive_code_is_priced",
                   0xA0,
                   {0, 0, 0x01, 0x2C, 0, 0, 0x04, 0xE2, 0, 0, 0x0B, 0xB8},
                   12,
                   false,
                   300,
                   12.5,
                   3.0},
        ReportCase{
            "kind_40_nothing", 0x40, {0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 1}, 0, false, 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ShortReport, KindAndValue) {
    // The value takes two bytes with the high one first: 0x01, 0x02 is 258.
    Bytes frame = FrameOf(11, 103, {0x05, 0x01, 0x02});
    ShortBlock b;
    std::memset(&b, 0xCC, sizeof b);
    const Report r = DecodeShortReport(Received(frame), b);
    EXPECT_EQ(r.code, ChannelShortReport);
    EXPECT_EQ(r.block, &b);
    EXPECT_EQ(b.machineNumber, 1u);
    EXPECT_EQ(b.kind, 5);
    EXPECT_EQ(b.value, 258);
    for (uint8_t z : b.reserved) EXPECT_EQ(z, 0);

    frame = FrameOf(11, 103, {0xFF, 0xFF, 0xFE});
    // Decodes into the block already used, so every field checked next must be overwritten. Kind
    // and value are unsigned: 0xFFFE stays 65534 and does not become -2.
    DecodeShortReport(Received(frame), b);
    EXPECT_EQ(b.kind, 0xFF);
    EXPECT_EQ(b.value, 0xFFFE);
}

}  // namespace
}  // namespace kkmpoll
