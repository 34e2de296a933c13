// The goods file reader and writer, the base conversions and the readable frame lines.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kvantor_sim.h"
#include "peer.h"

using simtest::Bytes;

namespace {

// One record laid out by hand, byte by byte.
Bytes RecordBytes(int16_t code, const std::string &name, uint32_t qty, uint32_t price,
                  int16_t section, int16_t group, const std::string &barcode, uint16_t piece) {
    // The zero fill matters: the name takes bytes 2 to 25 and the barcode 39 to 51, so bytes 26
    // and 52 stay 0 and end even a name of 24 characters or a barcode of 13.
    Bytes r(55, 0);
    r[0] = static_cast<uint8_t>(code);
    // The cast to unsigned comes before the shift so that a negative code splits into its plain
    // two's complement bytes: -3 is 0xFFFD, stored as FD FF.
    r[1] = static_cast<uint8_t>(static_cast<uint16_t>(code) >> 8);
    std::memcpy(&r[2], name.data(), std::min<size_t>(name.size(), 24));
    // Lowest byte first: a price of 4500 is 0x1194 and becomes 94 11 00 00.
    for (int i = 0; i < 4; ++i) r[27 + i] = static_cast<uint8_t>(qty >> (8 * i));
    for (int i = 0; i < 4; ++i) r[31 + i] = static_cast<uint8_t>(price >> (8 * i));
    r[35] = static_cast<uint8_t>(section);
    r[36] = static_cast<uint8_t>(static_cast<uint16_t>(section) >> 8);
    r[37] = static_cast<uint8_t>(group);
    r[38] = static_cast<uint8_t>(static_cast<uint16_t>(group) >> 8);
    std::memcpy(&r[39], barcode.data(), std::min<size_t>(barcode.size(), 13));
    r[53] = static_cast<uint8_t>(piece);
    r[54] = static_cast<uint8_t>(piece >> 8);
    return r;
}

// Owns a file by its path, not by an open descriptor. mkstemp creates the file empty, which
// reserves the name; Write and Read then open it anew each time, and the destructor deletes it.
class TempFile {
  public:
    TempFile() {
        char name[] = "/tmp/kvsim-goodsXXXXXX";
        const int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }
    void Write(const Bytes &b) const {
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before a reader opens it.
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char *>(b.data()),
                   static_cast<std::streamsize>(b.size()));
    }
    Bytes Read() const {
        std::ifstream f(path_, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }

  private:
    std::string path_;
};

TEST(SimGoodsFile, ReadsWholeRecordsAndIgnoresAShortTail) {
    const Bytes a = RecordBytes(7, "\xD5\xEB\xE5\xE1", 1500, 4500, 2, 11, "4600000000017", 0);
    // This record sits on the limits: a negative code, a name that fills all 24 bytes and the
    // largest 32-bit quantity.
    const Bytes b =
        RecordBytes(-3, std::string(24, 'N'), 0xFFFFFFFF, 1, 16, 99, "1234567890123", 1);
    const Bytes c = RecordBytes(1000, "", 0, 0, 0, 0, "", 1);
    // 54 is the longest tail that is still not a record. Three records with it make 3 * 55 + 54 =
    // 219 bytes, which must read as three records and no error.
    for (size_t tail : {0, 1, 54}) {
        for (size_t n : {0, 1, 3}) {
            SCOPED_TRACE(testing::Message() << n << " records and " << tail << " bytes");
            Bytes file;
            const Bytes *recs[] = {&a, &b, &c};
            for (size_t i = 0; i < n; ++i)
                file.insert(file.end(), recs[i]->begin(), recs[i]->end());
            file.insert(file.end(), tail, 0x5A);
            TempFile f;
            f.Write(file);
            std::vector<kvsim::GoodsRecord> records;
            std::string error;
            ASSERT_TRUE(kvsim::ReadGoodsFile(f.path(), &records, &error)) << error;
            ASSERT_EQ(records.size(), n);
            // A file with no whole record, even an empty one, is a successful read of nothing.
            if (n == 0) continue;
            EXPECT_EQ(records[0].code, 7);
            EXPECT_STREQ(records[0].name, "\xD5\xEB\xE5\xE1");
            EXPECT_EQ(records[0].quantity, 1500u);
            EXPECT_EQ(records[0].price, 4500u);
            EXPECT_EQ(records[0].section, 2);
            EXPECT_EQ(records[0].group, 11);
            EXPECT_STREQ(records[0].barcode, "4600000000017");
            EXPECT_EQ(records[0].pieceGoods, 0);
            if (n < 2) continue;
            EXPECT_EQ(records[1].code, -3);
            EXPECT_EQ(std::string(records[1].name, 24), std::string(24, 'N'));
            // The name field has room for a terminator after its 24 characters, so a full name is
            // still a valid C string.
            EXPECT_EQ(records[1].name[24], 0);
            EXPECT_EQ(records[1].quantity, 0xFFFFFFFFu);
            EXPECT_EQ(records[1].pieceGoods, 1);
            // Written back, the records are the same bytes (the tail is not).
            TempFile out;
            // Only the runs with three records get this far, and the third record is checked only
            // through this round trip.
            ASSERT_TRUE(kvsim::WriteGoodsFile(out.path(), records, &error)) << error;
            EXPECT_EQ(out.Read(),
                      Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(55 * n)));
        }
    }
}

TEST(SimGoodsFile, ErrorsNameTheFile) {
    std::vector<kvsim::GoodsRecord> records;
    std::string error;
    EXPECT_FALSE(kvsim::ReadGoodsFile("/nonexistent/tavrelok.dat", &records, &error));
    EXPECT_NE(error.find("/nonexistent/tavrelok.dat"), std::string::npos);
    error.clear();
    EXPECT_FALSE(kvsim::WriteGoodsFile("/nonexistent/out.dat", records, &error));
    EXPECT_NE(error.find("/nonexistent/out.dat"), std::string::npos);
}

TEST(SimGoodsFile, RecordsToBaseAndBack) {
    // The records are joined in memory and parsed straight from the bytes, with no file involved.
    // Code 5 comes twice, and 1001 and -1 lie just outside the range of codes on either side.
    std::vector<kvsim::GoodsRecord> records = kvsim::ParseGoodsRecords([] {
        Bytes b;
        for (const Bytes &r :
             {RecordBytes(5, "A", 1, 2, 3, 4, "5", 1), RecordBytes(1001, "X", 0, 0, 0, 0, "", 0),
              RecordBytes(-1, "Y", 0, 0, 0, 0, "", 0), RecordBytes(5, "B", 6, 7, 8, 9, "10", 0),
              RecordBytes(0, std::string(24, 'Z'), 0, 0, 0, 0, "1234567890123", 0)})
            b.insert(b.end(), r.begin(), r.end());
        return b;
    }());
    ASSERT_EQ(records.size(), 5u);
    size_t skipped = 0;
    const kvsim::Base base = kvsim::BaseFromRecords(records, &skipped);
    // Only 1001 and -1 count as skipped; the repeated code 5 replaces the earlier record and is
    // not counted.
    EXPECT_EQ(skipped, 2u);
    // The base has a slot for each code, set or not, so a code is also its index.
    ASSERT_EQ(base.size(), static_cast<size_t>(kvsim::kItemCount));
    EXPECT_EQ(base[5].Name(), "B");  // the later record of a code wins
    EXPECT_EQ(base[5].Barcode(), "10");
    EXPECT_EQ(base[5].Price(), 7u);
    EXPECT_EQ(base[5].Quantity(), 6u);
    EXPECT_EQ(base[5].Section(), 8);
    EXPECT_EQ(base[5].Group(), 9);
    // The first record of code 5 was piece goods and the later one is not. A flag of 0 shows that
    // the later record replaces the slot whole instead of being merged into it.
    EXPECT_EQ(base[5].Flags(), 0);
    EXPECT_EQ(base[0].Name(), std::string(24, 'Z'));
    EXPECT_EQ(base[0].Barcode(), "1234567890123");

    const auto back = kvsim::RecordsFromBase(base);
    // Only set slots come back, in order of code: 0 stands before 5 although it was last in the
    // input.
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].code, 0);
    EXPECT_EQ(std::string(back[0].name), std::string(24, 'Z'));
    EXPECT_EQ(back[1].code, 5);
    EXPECT_EQ(back[1].price, 7u);
    EXPECT_EQ(back[1].pieceGoods, 0);
}

TEST(SimSampleBase, HoldsRussianGoodsByWeightAndInPieces) {
    const kvsim::Base base = kvsim::SampleBase();
    // Bit 0x80 of the flags marks piece goods. The conditional below picks which of the two
    // variables to set, so a single pass shows whether both sorts occur.
    bool bread = false, piece = false, weight = false;
    for (const auto &item : base) {
        if (!item.Set()) continue;
        bread |= item.Name() == "\xD5\xEB\xE5\xE1";  // "Хлеб" in Windows-1251
        (item.Flags() & 0x80 ? piece : weight) = true;
        EXPECT_LE(item.Barcode().size(), 13u);
        EXPECT_FALSE(item.Name().empty());
    }
    EXPECT_TRUE(bread);
    EXPECT_TRUE(piece);
    EXPECT_TRUE(weight);
}

TEST(SimDescribe, FramesReadAsOneLineWithUtf8Names) {
    struct Case {
        kvsim::FrameRecord frame;
        std::string expected;
    };
    // Builds a frame record whose command and machine number are taken from the bytes themselves,
    // the number big-endian from bytes 2 to 5, so the two cannot disagree. It needs at least 6
    // bytes, and moves them away only after reading them.
    auto rec = [](Bytes b, kvsim::Direction d = kvsim::Direction::FromPc) {
        kvsim::FrameRecord r;
        r.direction = d;
        r.command = b[1];
        r.machine = static_cast<uint32_t>(b[2] << 24 | b[3] << 16 | b[4] << 8 | b[5]);
        r.bytes = std::move(b);
        return r;
    };
    // The name is in code page 866, padded with zeros to 24 bytes; the item number follows, high
    // byte first: 0x012C is 300. The expected text has the name in UTF-8.
    Bytes nameLoad(24, 0);
    const uint8_t bread866[] = {0x95, 0xAB, 0xA5, 0xA1};
    std::memcpy(nameLoad.data(), bread866, 4);
    nameLoad.push_back(0x01);
    nameLoad.push_back(0x2C);
    Bytes goods(13, 0);
    goods[0] = '4';
    // After the 13 barcode bytes come the price 0x1194 = 4500, the quantity 0x03E8 = 1000, the
    // piece flag 0x80, group 1, section 2 and item number 7.
    goods.insert(goods.end(), {0, 0, 0x11, 0x94, 0, 0, 0x03, 0xE8, 0x80, 1, 2, 0, 7});
    kvsim::FrameRecord noise;
    noise.noise = true;
    noise.bytes = {0xAB, 0x01};
    // The answers show how payloads are read: four FF bytes are a signed code of -1, and 1, 2
    // after the kind make 0x0102 = 258. The six bytes at the end fall back to a hex dump, labelled
    // differently from noise.
    const std::vector<Case> cases = {
        {rec(simtest::Poll(1)), "Poll 1"},
        {rec(simtest::Frame(6, 12345, nameLoad)), "NameLoad 12345 item 300 name \"Хлеб\""},
        {rec(simtest::Frame(5, 2, goods)),
         "GoodsLoad 2 item 7 barcode \"4\" price 4500 qty 1000 piece group 1 section 2"},
        {rec(simtest::Frame(100, 3, {0xFF, 0xFF, 0xFF, 0xFF}), kvsim::Direction::ToPc),
         "GoodsQuery 3 code -1"},
        {rec(simtest::Frame(103, 3, {5, 1, 2}), kvsim::Direction::ToPc),
         "ShortReport 3 kind 0x05 value 258"},
        {rec({0x24, 0x09, 0, 0, 0, 1}), "bytes 24 09 00 00 00 01"},
        {noise, "noise AB 01"},
    };
    for (const Case &c : cases) EXPECT_EQ(kvsim::Describe(c.frame), c.expected);
}

}  // namespace
