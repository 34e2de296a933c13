// Payload blocks between host order and line order, names between the code pages, and the
// goods block as the host reads and writes it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bytes.h"
#include "kkm_protocol.h"

namespace {

using kkmtest::Bytes;
using kkmtest::Cat;
using kkmtest::Exact;
using kkmtest::Fill;
using kkmtest::Hex;
using kkmtest::Text;

// "Хлеб ржаной нарезной 0,5" in Windows-1251 and in code page 866.
const Bytes kName1251 = {0xD5, 0xEB, 0xE5, 0xE1, 0x20, 0xF0, 0xE6, 0xE0, 0xED, 0xEE, 0xE9, 0x20,
                         0xED, 0xE0, 0xF0, 0xE5, 0xE7, 0xED, 0xEE, 0xE9, 0x20, 0x30, 0x2C, 0x35};
const Bytes kName866 = {0x95, 0xAB, 0xA5, 0xA1, 0x20, 0xE0, 0xA6, 0xA0, 0xAD, 0xAE, 0xA9, 0x20,
                        0xAD, 0xA0, 0xE0, 0xA5, 0xA7, 0xAD, 0xAE, 0xA9, 0x20, 0x30, 0x2C, 0x35};

// Where each payload keeps its numbers and its name.
struct Block {
    const char *name;
    uint8_t command;
    size_t size;
    std::vector<size_t> numbers32;
    std::vector<size_t> numbers16;
    int nameAt;  // -1: no name
};

void PrintTo(const Block &b, std::ostream *os) {
    *os << b.name;
}

const Block kBlocks[] = {
    {"GoodsQuery", kkm::kGoodsQuery, 4, {0}, {}, -1},
    {"NameQuery", kkm::kNameQuery, 4, {0}, {}, -1},
    {"CodeReply", kkm::kCodeReply, 4, {0}, {}, -1},
    {"GoodsReply", kkm::kGoodsReply, 24, {13, 17}, {}, -1},
    {"GoodsLoad", kkm::kGoodsLoad, 26, {13, 17}, {24}, -1},
    {"NameLoad", kkm::kNameLoad, 26, {}, {24}, 0},
    {"NameReply", kkm::kNameReply, 24, {}, {}, 0},
    {"ItemReport", kkm::kItemReport, 16, {4, 8, 12}, {}, -1},
    {"ShortReport", kkm::kShortReport, 3, {}, {1}, -1},
    {"BarcodeQuery", kkm::kBarcodeQuery, 13, {}, {}, -1},
    {"BaseItem", kkm::kBaseItem, 50, {39, 43}, {0}, 2},
};

// A host block whose numbers are distinct and whose other bytes are Cyrillic letters in
// Windows-1251, so that a number reversed in the wrong place or a text converted that must not
// be shows up.
struct HostBlock {
    Bytes bytes;
    std::vector<uint32_t> values32;
    std::vector<uint16_t> values16;
};

HostBlock MakeHostBlock(const Block &b) {
    HostBlock h;
    h.bytes.resize(b.size);
    for (size_t i = 0; i < b.size; ++i) h.bytes[i] = static_cast<uint8_t>(0xC0 + i % 0x3F);
    uint32_t v32 = 0x11223344;
    for (size_t at : b.numbers32) {
        kkm::Store32LE(h.bytes.data() + at, v32);
        h.values32.push_back(v32);
        v32 += 0x01010101;
    }
    uint16_t v16 = 0x012C;
    for (size_t at : b.numbers16) {
        kkm::Store16LE(h.bytes.data() + at, v16);
        h.values16.push_back(v16);
        v16 = static_cast<uint16_t>(v16 + 0x0101);
    }
    if (b.nameAt >= 0) std::copy(kName1251.begin(), kName1251.end(), h.bytes.begin() + b.nameAt);
    return h;
}

// True for a byte of a number field or the name field.
bool InField(const Block &b, size_t i) {
    for (size_t at : b.numbers32)
        if (i >= at && i < at + 4) return true;
    for (size_t at : b.numbers16)
        if (i >= at && i < at + 2) return true;
    return b.nameAt >= 0 && i >= size_t(b.nameAt) && i < size_t(b.nameAt) + kkm::kNameSize;
}

class PayloadTest : public ::testing::TestWithParam<Block> {};

TEST_P(PayloadTest, SizeIsTheFramesLessHeaderAndChecksum) {
    EXPECT_EQ(kkm::FrameLength(GetParam().command) - kkm::kMinFrameLength, GetParam().size);
}

TEST_P(PayloadTest, HostToLineAndBack) {
    const Block &b = GetParam();
    const HostBlock host = MakeHostBlock(b);
    Exact block(host.bytes);

    ASSERT_TRUE(kkm::PayloadToLine(b.command, block.data(), block.size()));
    const Bytes line = block.bytes();
    for (size_t k = 0; k < b.numbers32.size(); ++k)
        EXPECT_EQ(kkm::Load32BE(line.data() + b.numbers32[k]), host.values32[k])
            << "32-bit field at " << b.numbers32[k];
    for (size_t k = 0; k < b.numbers16.size(); ++k)
        EXPECT_EQ(kkm::Load16BE(line.data() + b.numbers16[k]), host.values16[k])
            << "16-bit field at " << b.numbers16[k];
    if (b.nameAt >= 0) {
        EXPECT_EQ(Hex(line.data() + b.nameAt, kkm::kNameSize), Hex(kName866)) << "name in OEM";
    }
    for (size_t i = 0; i < b.size; ++i) {
        if (!InField(b, i)) {
            EXPECT_EQ(line[i], host.bytes[i]) << "byte " << i << " is no field";
        }
    }

    ASSERT_TRUE(kkm::PayloadToHost(b.command, block.data(), block.size()));
    EXPECT_EQ(Hex(block.bytes()), Hex(host.bytes));
}

// A caller holding fewer bytes than the payload gets false and its bytes back untouched; a
// caller holding more gets only the payload converted.
TEST_P(PayloadTest, SizeBoundsTheConversion) {
    const Block &b = GetParam();
    const Bytes host = MakeHostBlock(b).bytes;
    for (bool toLine : {false, true}) {
        auto convert = toLine ? kkm::PayloadToLine : kkm::PayloadToHost;
        for (size_t size : {size_t{0}, size_t{1}, b.size - 1}) {
            Exact shorter(host, size);
            const Bytes before = shorter.bytes();
            EXPECT_FALSE(convert(b.command, shorter.data(), size)) << size << " bytes";
            EXPECT_EQ(shorter.bytes(), before);
        }
        EXPECT_FALSE(convert(b.command, nullptr, b.size));

        Exact longer(Cat({host, Fill(8, 0xE0)}));
        ASSERT_TRUE(convert(b.command, longer.data(), longer.size()));
        const Bytes after = longer.bytes();
        EXPECT_EQ(Bytes(after.begin() + b.size, after.end()), Fill(8, 0xE0));
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, PayloadTest, ::testing::ValuesIn(kBlocks),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Payload, CommandsWithoutPayloadNeedNoBytes) {
    for (uint8_t command : {uint8_t{kkm::kPoll}, uint8_t{kkm::kBaseRequest}, uint8_t{kkm::kAck},
                            uint8_t{9}, uint8_t{255}}) {
        EXPECT_TRUE(kkm::PayloadToHost(command, nullptr, 0)) << int(command);
        EXPECT_TRUE(kkm::PayloadToLine(command, nullptr, 0)) << int(command);
    }
}

TEST(Names, KhlebBetweenCodePages) {
    Bytes name = Cat({{0xD5, 0xEB, 0xE5, 0xE1}, Fill(20, 0)});
    kkm::NameToOem(name.data());
    EXPECT_EQ(Hex(name), Hex(Cat({{0x95, 0xAB, 0xA5, 0xA1}, Fill(20, 0)})));
    kkm::NameToAnsi(name.data());
    EXPECT_EQ(Hex(name), Hex(Cat({{0xD5, 0xEB, 0xE5, 0xE1}, Fill(20, 0)})));
}

// All 24 bytes are converted (a full name reaches its last letter) and not one more.
TEST(Names, ConvertsExactly24Bytes) {
    Exact name(Cat({kName1251, {0xD5}}));
    kkm::NameToOem(name.data());
    EXPECT_EQ(Hex(name.bytes()), Hex(Cat({kName866, {0xD5}})));
    kkm::NameToAnsi(name.data());
    EXPECT_EQ(Hex(name.bytes()), Hex(Cat({kName1251, {0xD5}})));
}

TEST(Names, NoItemMarkPassesBothWays) {
    // Everything after the mark would change if it were converted.
    const Bytes marked = Cat({{0xFF}, Bytes(kName1251.begin(), kName1251.end() - 1)});
    Bytes name = marked;
    kkm::NameToOem(name.data());
    EXPECT_EQ(name, marked);
    kkm::NameToAnsi(name.data());
    EXPECT_EQ(name, marked);
}

TEST(GoodsTransfer, WriteReadAndLayout) {
    kkm::GoodsTransfer goods{};
    const Bytes barcode = Text("4601234567890");  // 13 digits, no room for a terminator
    std::copy(barcode.begin(), barcode.end(), goods.barcode);
    goods.price = 455000;
    goods.quantity = 0xFFFFFFFEu;
    goods.flags = kkm::kPieceGoods;
    goods.group = 3;
    goods.section = 16;

    Exact block(Fill(kkm::kGoodsTransferSize, 0xCC));
    kkm::WriteGoodsTransfer(goods, block.data());
    EXPECT_EQ(
        Hex(block.bytes()),
        Hex(Cat({barcode, {0x58, 0xF1, 0x06, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 0x80, 0x03, 0x10}})));

    const kkm::GoodsTransfer back = kkm::ReadGoodsTransfer(block.data());
    EXPECT_EQ(Bytes(back.barcode, back.barcode + kkm::kBarcodeSize), barcode);
    EXPECT_EQ(back.price, goods.price);
    EXPECT_EQ(back.quantity, goods.quantity);
    EXPECT_EQ(back.flags, goods.flags);
    EXPECT_EQ(back.group, goods.group);
    EXPECT_EQ(back.section, goods.section);
}

// The goods of a received item, read where the host finds them after the conversion.
TEST(GoodsTransfer, ReadFromBaseItem) {
    Bytes payload = Cat({{0x00, 0x07},
                         {0x95, 0xAB, 0xA5, 0xA1},
                         Fill(20, 0),
                         Text("123"),
                         Fill(10, 0),
                         {0x00, 0x00, 0x11, 0xC6, 0x00, 0x00, 0x2E, 0xE0, 0x00, 0x02, 0x01}});
    ASSERT_EQ(payload.size(), kkm::kBaseItemLength - kkm::kMinFrameLength);
    ASSERT_TRUE(kkm::PayloadToHost(kkm::kBaseItem, payload.data(), payload.size()));

    EXPECT_EQ(kkm::Load16LE(payload.data() + kkm::kBiNumber), 7);
    EXPECT_EQ(Hex(payload.data() + kkm::kBiName, 4), "D5 EB E5 E1");
    const kkm::GoodsTransfer goods = kkm::ReadGoodsTransfer(payload.data() + kkm::kBiGoods);
    EXPECT_STREQ(goods.barcode, "123");
    EXPECT_EQ(goods.price, 4550u);
    EXPECT_EQ(goods.quantity, 12000u);
    EXPECT_EQ(goods.flags, 0);
    EXPECT_EQ(goods.group, 2);
    EXPECT_EQ(goods.section, 1);
}

}  // namespace
