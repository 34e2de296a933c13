// The goods file: record bytes, file name, scans and lookups.
#include "store/goods_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "store_test_support.h"

using namespace storetest;

namespace {

// Clears the goods file before and after a test. Clearing before matters because several tests
// begin by expecting that no file exists, and a run that was killed could have left one; clearing
// after keeps the next test from inheriting records.
class GoodsFileTest : public ::testing::Test {
  protected:
    void SetUp() override { RemoveGoods(); }
    void TearDown() override { RemoveGoods(); }
};

TEST(GoodsRecordBytes, FieldsSitAtTheirOffsetsLittleEndian) {
    // The fields are given byte patterns whose bytes differ, so a swapped or shifted byte shows
    // up. The name gets 4 bytes and no terminator; the rest of the record is expected to be zero,
    // so this also relies on a fresh GoodsRecord being zeroed.
    GoodsRecord r;
    r.code = -2;                                 // 0xFFFE
    std::memcpy(r.name, "\xD5\xEB\xE5\xE1", 4);  // "Хлеб" in Windows-1251
    r.quantity = 0x01020304;
    r.price = 0xA0B0C0D0;
    r.section = 0x0110;
    r.group = 0x0263;
    std::memcpy(r.barcode, "4600000000001", 13);
    r.pieceGoods = 1;
    uint8_t b[GoodsRecordSize];
    EncodeGoodsRecord(r, b);

    // Layout of the 55 bytes: code at 0, name at 2 to 26, quantity at 27, price at 31, section at
    // 35, group at 37, barcode at 39 to 52, piece flag at 53. Starting from zeros also pins the
    // unused bytes of both text fields. The low byte comes first: 0x01020304 is stored as 04 03 02
    // 01.
    std::vector<uint8_t> expected(GoodsRecordSize, 0);
    expected[0] = 0xFE, expected[1] = 0xFF;
    expected[2] = 0xD5, expected[3] = 0xEB, expected[4] = 0xE5, expected[5] = 0xE1;
    expected[27] = 0x04, expected[28] = 0x03, expected[29] = 0x02, expected[30] = 0x01;
    expected[31] = 0xD0, expected[32] = 0xC0, expected[33] = 0xB0, expected[34] = 0xA0;
    expected[35] = 0x10, expected[36] = 0x01;
    expected[37] = 0x63, expected[38] = 0x02;
    std::memcpy(expected.data() + 39, "4600000000001", 13);
    expected[53] = 0x01, expected[54] = 0x00;
    EXPECT_EQ(std::vector<uint8_t>(b, b + GoodsRecordSize), expected);

    // Decoding the same bytes must give the fields back. Code -2 checks that FF FE is read as
    // signed, and price 0xA0B0C0D0 that a set top bit stays unsigned.
    const GoodsRecord back = DecodeGoodsRecord(b);
    EXPECT_EQ(back.code, -2);
    EXPECT_EQ(back.quantity, 0x01020304u);
    EXPECT_EQ(back.price, 0xA0B0C0D0u);
    EXPECT_EQ(back.section, 0x0110);
    EXPECT_EQ(back.group, 0x0263);
    EXPECT_EQ(GoodsBarcode(back), "4600000000001");
    EXPECT_EQ(back.pieceGoods, 1);
    EXPECT_EQ(GoodsName(back), "\xD5\xEB\xE5\xE1");
}

TEST(GoodsRecordBytes, TextFieldsAreBoundedWhateverTheFileHolds) {
    uint8_t b[GoodsRecordSize];
    // The name spans 25 bytes and the barcode 14, yet 24 and 13 characters are expected below: the
    // last byte of each field is not taken as text even when it is not zero. Without that bound,
    // reading the name would run on into the quantity.
    std::memset(b, 'x', sizeof b);  // no terminator anywhere
    const GoodsRecord r = DecodeGoodsRecord(b);
    EXPECT_EQ(GoodsName(r), std::string(24, 'x'));
    EXPECT_EQ(GoodsBarcode(r), std::string(13, 'x'));
}

// programPath may be null, which stands for a program path that is not known; the expected name is
// then the bare file name.
struct PathCase {
    const char *programPath;
    const char *fileName;
};

// Used by the test framework to print the parameter. Streaming a null char pointer is undefined,
// hence the substitute text.
std::ostream &operator<<(std::ostream &os, const PathCase &c) {
    return os << (c.programPath ? c.programPath : "(null)");
}

class GoodsFileNameTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(GoodsFileNameTest, DirectoryOfTheProgramPath) {
    // programPath is a global that GoodsFileName reads, so it must be put back before other tests
    // run. The check in between is an EXPECT, which carries on after a mismatch; an ASSERT would
    // return early and leave the global changed.
    const char *saved = programPath;
    programPath = GetParam().programPath;
    EXPECT_EQ(GoodsFileName(), GetParam().fileName);
    programPath = saved;
}

// The name is cut after the last separator of either kind, and that separator is kept:
// "C:\a/b\c/TAV.EXE" is cut at the final slash, "/a\b" at the backslash. With no separator, an
// empty path or a null one, no directory is put in front.
INSTANTIATE_TEST_SUITE_P(
    Paths, GoodsFileNameTest,
    ::testing::Values(PathCase{"D:\\SHOP\\TAVRELOK.EXE", "D:\\SHOP\\tavrelok.dat"},
                      PathCase{"/opt/shop/bin/tavrelok", "/opt/shop/bin/tavrelok.dat"},
                      PathCase{"C:\\a/b\\c/TAV.EXE", "C:\\a/b\\c/tavrelok.dat"},
                      PathCase{"/a\\b", "/a\\tavrelok.dat"}, PathCase{"tavrelok", "tavrelok.dat"},
                      PathCase{"/", "/tavrelok.dat"}, PathCase{"", "tavrelok.dat"},
                      PathCase{nullptr, "tavrelok.dat"}));

TEST_F(GoodsFileTest, ScanSeesOnlyWholeRecords) {
    // Tails from nothing up to 54 bytes, one short of a record. None of them may be visited or
    // move the end.
    for (size_t tail : {size_t{0}, size_t{1}, size_t{30}, size_t{54}}) {
        SCOPED_TRACE("tail of " + std::to_string(tail) + " bytes");
        WriteGoods(
            {Record(1, "a", 1, 1, true), Record(2, "b", 2, 2, true), Record(3, "c", 3, 3, true)},
            tail);
        GoodsFile file = OpenGoodsFile("rb");
        ASSERT_TRUE(file);
        std::vector<std::pair<int, int32_t>> seen;
        // The visitor gets the record's byte offset, not its index. The return value is the offset
        // behind the last whole record, 3 * 55 = 165 whatever the tail, which is where a new
        // record belongs.
        const int32_t end = ScanGoodsFile(file.get(), [&](const GoodsRecord &r, int32_t at) {
            seen.emplace_back(r.code, at);
            return true;
        });
        EXPECT_EQ(seen, (std::vector<std::pair<int, int32_t>>{{1, 0}, {2, 55}, {3, 110}}));
        EXPECT_EQ(end, 165);
    }
}

TEST_F(GoodsFileTest, ScanOfAnEmptyFileEndsAtZero) {
    WriteGoods({});
    GoodsFile file = OpenGoodsFile("rb");
    ASSERT_TRUE(file);
    int visits = 0;
    // The comma expression counts the visit and returns true, so a stray visit would show in the
    // counter rather than stop the scan.
    EXPECT_EQ(
        ScanGoodsFile(file.get(), [&](const GoodsRecord &, int32_t) { return ++visits, true; }), 0);
    EXPECT_EQ(visits, 0);
}

TEST_F(GoodsFileTest, OpenFailsWithoutFileAndCreateLeavesItEmpty) {
    // Neither mode may create the file: "rb" and "r+b" both need an existing one. Creation is a
    // separate call, and it leaves zero bytes.
    EXPECT_FALSE(OpenGoodsFile("rb"));
    EXPECT_FALSE(OpenGoodsFile("r+b"));
    ASSERT_TRUE(CreateGoodsFile());
    EXPECT_TRUE(GoodsExists());
    EXPECT_EQ(ReadGoodsBytes(), "");
}

TEST_F(GoodsFileTest, ReadByPosition) {
    GoodsRecord r;
    // This form opens the file itself, so a missing file is a plain false. The form taking an open
    // file, used further down, must follow the same rules.
    EXPECT_FALSE(ReadGoodsRecordAt(0, r)) << "no file";
    // Two records and 30 bytes make 140. Offset 110 lies inside the file, but a record there would
    // need bytes up to 165, so the read must fail.
    WriteGoods({Record(1, "a", 1, 1, true), Record(2, "b", 2, 2, true)}, 30);
    ASSERT_TRUE(ReadGoodsRecordAt(55, r));
    EXPECT_EQ(r.code, 2);
    EXPECT_FALSE(ReadGoodsRecordAt(110, r)) << "the incomplete tail";
    EXPECT_FALSE(ReadGoodsRecordAt(-55, r));
    GoodsFile file = OpenGoodsFile("rb");
    ASSERT_TRUE(file);
    ASSERT_TRUE(ReadGoodsRecordAt(file.get(), 0, r));
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(ReadGoodsRecordAt(file.get(), 110, r));
}

// The list's reload: room for the whole records first, then each in file order; a missing file
// is created empty.
TEST_F(GoodsFileTest, ReadGoodsFileCountsThenVisitsAndCreatesAMissingFile) {
    std::vector<std::string> seen;
    // Both callbacks write to one log, so the comparison below proves their order as well as their
    // arguments.
    auto reserve = [&](size_t n) { seen.push_back("reserve " + std::to_string(n)); };
    auto visit = [&](const GoodsRecord &r, int32_t at) {
        seen.push_back(std::to_string(r.code) + " at " + std::to_string(at));
        return true;
    };
    ASSERT_TRUE(ReadGoodsFile(reserve, visit));
    // For a missing file neither callback runs, not even reserve with 0, though the call succeeds
    // and creates the file.
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(GoodsExists());
    EXPECT_EQ(ReadGoodsBytes(), "");

    // The file is 164 bytes long, so dividing by 55 gives room for 2 records; the 54 stray bytes
    // must not round it up to 3.
    WriteGoods({Record(7, "a", 1, 1, true), Record(3, "b", 2, 2, true)}, 54);
    ASSERT_TRUE(ReadGoodsFile(reserve, visit));
    EXPECT_EQ(seen, (std::vector<std::string>{"reserve 2", "7 at 0", "3 at 55"}));
}

TEST_F(GoodsFileTest, LookupsFindTheFirstMatchInFileOrder) {
    // The offsets are 0, 55, 110 and 165. Code 5 appears twice, with barcodes that differ in
    // letter case alone, so both lookups have a later candidate to reject.
    WriteGoods({Record(5, "first", 1, 1, true, 0, 0, "AbC123"), Record(-1, "neg", 2, 2, true),
                Record(5, "second", 3, 3, true, 0, 0, "abc123"), Record(0, "none", 4, 4, true)});
    GoodsRecord r;
    int32_t at = -1;
    ASSERT_TRUE(FindGoodsByCode(5, r, &at));
    EXPECT_EQ(r.price, 1u);
    EXPECT_EQ(at, 0);
    ASSERT_TRUE(FindGoodsByCode(-1, r, &at));  // codes compare as signed 16-bit numbers
    EXPECT_EQ(at, 55);
    // 65535 has the same low 16 bits as -1. The key must not be narrowed before the comparison, or
    // it would find the record at 55.
    EXPECT_FALSE(FindGoodsByCode(65535, r, &at));

    ASSERT_TRUE(FindGoodsByBarcode("ABC123", r, &at));  // letter case ignored, first one wins
    EXPECT_EQ(at, 0);
    ASSERT_TRUE(FindGoodsByBarcode("", r, &at));  // an empty key finds the first empty barcode
    EXPECT_EQ(at, 55);
    // The key must match the whole barcode; being the start of "AbC123" is not enough.
    EXPECT_FALSE(FindGoodsByBarcode("ABC12", r, &at));
}

// Files around the 64 KiB the scan reads at a time: byte 65536 falls inside record 1191 (bytes
// 65505 to 65559), 1191 records and 31 bytes end exactly there, 2382 records fill 131010 bytes.
// Record k has code k, price k and its own barcode; after them comes a second record with code 0
// and record 0's barcode, which must never answer. The tail is 0x5A bytes, which would read as
// code 0x5A5A and barcode "ZZZ..." if it were taken for a record.
struct LargeFileCase {
    size_t records;  // before the duplicate
    size_t tail;
};

std::ostream &operator<<(std::ostream &os, const LargeFileCase &c) {
    return os << c.records << " records, a duplicate and " << c.tail << " bytes";
}

// GoodsFileTest already brings in the Test base, so the parameter comes from WithParamInterface;
// TestWithParam would add a second Test base.
class GoodsFileAcrossBlocksTest : public GoodsFileTest,
                                  public ::testing::WithParamInterface<LargeFileCase> {
  protected:
    // Adding 100000 keeps the number at six digits, so keys have equal length and none is the
    // start of another: record 1191 gets "Ab101191". The small b lets the lookup test change the
    // letter case.
    static std::string Barcode(size_t k) { return "Ab" + std::to_string(100000 + k); }

    void WriteLargeFile() {
        std::vector<GoodsRecord> records;
        for (size_t k = 0; k < GetParam().records; ++k) {
            records.push_back(Record(static_cast<int16_t>(k), "n", static_cast<uint32_t>(k), 1,
                                     true, 0, 0, Barcode(k).c_str()));
        }
        // Price 7 differs from record 0's price of 0, so a lookup that answered with the duplicate
        // would fail on price as well as on position.
        records.push_back(Record(0, "dup", 7, 1, true, 0, 0, Barcode(0).c_str()));
        WriteGoods(records, GetParam().tail);
    }
};

TEST_P(GoodsFileAcrossBlocksTest, ScanSeesEveryWholeRecordInOrder) {
    WriteLargeFile();
    const size_t count = GetParam().records + 1;
    GoodsFile file = OpenGoodsFile("rb");
    ASSERT_TRUE(file);
    size_t seen = 0;
    // Mismatches are counted instead of checked one by one, so a shifted scan gives one failure
    // and not thousands.
    size_t wrong = 0;
    const int32_t end = ScanGoodsFile(file.get(), [&](const GoodsRecord &r, int32_t at) {
        // The last record visited is the duplicate, which carries code 0 and record 0's barcode
        // instead of its own index.
        const size_t k = seen + 1 == count ? 0 : seen;
        if (at != static_cast<int32_t>(seen * GoodsRecordSize) ||
            r.code != static_cast<int16_t>(k) || GoodsBarcode(r) != Barcode(k))
            ++wrong;
        ++seen;
        return true;
    });
    EXPECT_EQ(seen, count);
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(end, static_cast<int32_t>(count * GoodsRecordSize));

    // A visit that stops leaves the file right behind the record it stopped at.
    const size_t stop = std::min<size_t>(1191, count - 1);
    seen = 0;
    // The earlier scan left this file at its end, so the scan must go back to the start by itself.
    // Records 0 to stop - 1 return true and record stop returns false; it still counts as passed,
    // so with stop 1191 the result is 1192 * 55 = 65560.
    EXPECT_EQ(
        ScanGoodsFile(file.get(), [&](const GoodsRecord &, int32_t) { return seen++ < stop; }),
        static_cast<int32_t>((stop + 1) * GoodsRecordSize));
    // Since the scan reads ahead by blocks, the position has to be set back to match the returned
    // offset; otherwise a caller that goes on from here would start too far along.
    EXPECT_EQ(std::ftell(file.get()), static_cast<long>((stop + 1) * GoodsRecordSize));
}

TEST_P(GoodsFileAcrossBlocksTest, LookupsFindRecordsOnEitherSideOfABlockEnd) {
    WriteLargeFile();
    const size_t records = GetParam().records;
    // Record 1190 ends at byte 65504, inside the first block; 1191 spans the boundary; 1192 starts
    // at 65560, in the second.
    for (size_t k : {size_t{0}, size_t{1190}, size_t{1191}, size_t{1192}, records - 1}) {
        // Smaller files lack some of these: with 1190 records, indices 1190 to 1192 are skipped,
        // and records - 1 covers the last one.
        if (k >= records) continue;
        SCOPED_TRACE("record " + std::to_string(k));
        const auto position = static_cast<int32_t>(k * GoodsRecordSize);
        GoodsRecord r;
        int32_t at = -1;
        ASSERT_TRUE(FindGoodsByCode(static_cast<int32_t>(k), r, &at));
        EXPECT_EQ(at, position);
        EXPECT_EQ(r.price, k);  // for code 0 the first record, not the later duplicate
        std::string key = Barcode(k);
        // The cast to unsigned char is required because toupper is undefined for negative values
        // other than EOF.
        for (char &c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Reset so that the barcode lookup has to set the position itself and can't pass on the
        // code lookup's answer.
        at = -1;
        ASSERT_TRUE(FindGoodsByBarcode(key.c_str(), r, &at));
        EXPECT_EQ(at, position);
        EXPECT_EQ(r.price, k);
    }
    GoodsRecord r;
    // 0x5A5A is 23130, far above the largest code written, so a match could come from the tail
    // alone. The last check uses the first code not given out, as the duplicate has code 0.
    EXPECT_FALSE(FindGoodsByCode(0x5A5A, r));
    EXPECT_FALSE(FindGoodsByBarcode("ZZZZZZZZZZZZZ", r));
    EXPECT_FALSE(FindGoodsByCode(static_cast<int32_t>(records), r));
}

// Counting the duplicate, 1190 and 31 fill exactly 65536 bytes, while 1191 puts the duplicate
// across that boundary. With 2381 and 54 the file has 131064 bytes, just under two blocks. With
// 2383 the duplicate takes bytes 131065 to 131119 and crosses the second boundary at 131072.
INSTANTIATE_TEST_SUITE_P(GoodsBlocks, GoodsFileAcrossBlocksTest,
                         ::testing::Values(LargeFileCase{1190, 31}, LargeFileCase{1191, 0},
                                           LargeFileCase{1191, 54}, LargeFileCase{1192, 2},
                                           LargeFileCase{2381, 0}, LargeFileCase{2381, 54},
                                           LargeFileCase{2383, 1}));

// The entry dialog's write: where a record lands, when its code is refused, when the file fails.
struct StoreCase {
    const char *what;
    std::vector<int16_t> codes;  // the file's records by code; empty with noFile: no file at all
    size_t tail;                 // stray bytes after the records
    bool noFile;
    int16_t code;  // of the record to store
    // Byte offset of the record being changed, or NoGoodsPosition to add a new one.
    int32_t position;
    GoodsWriteResult result;
    int32_t written;             // where it landed; untouched (-7) unless Written
    std::vector<int16_t> after;  // the file's codes afterwards
    // Size of the whole file afterwards, including a tail that was left alone.
    size_t bytesAfter;
};

std::ostream &operator<<(std::ostream &os, const StoreCase &c) {
    return os << c.what;
}

class StoreGoodsTest : public GoodsFileTest, public ::testing::WithParamInterface<StoreCase> {};

TEST_P(StoreGoodsTest, WrittenDuplicateOrFileFailure) {
    const StoreCase &c = GetParam();
    if (!c.noFile) {
        std::vector<GoodsRecord> records;
        for (int16_t code : c.codes) records.push_back(Record(code, "old", 1, 1, true));
        WriteGoods(records, c.tail);
    }
    // Snapshot for the later comparisons: a refused write must leave these bytes identical, and a
    // successful one may change just the record's own range.
    const std::string before = c.noFile ? std::string() : ReadGoodsBytes();
    const GoodsRecord record = Record(c.code, "Новый", 250, 1500, false, 3, 4, "4600000000001");
    // A value no write can return, so a position set on a refused or failed write is noticed.
    int32_t written = -7;
    EXPECT_EQ(StoreGoodsRecord(record, c.position, &written), c.result);
    EXPECT_EQ(written, c.written);
    if (c.noFile) {
        EXPECT_FALSE(GoodsExists()) << "a failed write creates no file";
        return;
    }
    const std::string file = ReadGoodsBytes();
    EXPECT_EQ(file.size(), c.bytesAfter);
    std::vector<int16_t> codes;
    for (const GoodsRecord &r : ReadGoods()) codes.push_back(r.code);
    EXPECT_EQ(codes, c.after);
    if (c.result != GoodsWriteResult::Written) {
        EXPECT_EQ(file, before) << "nothing written";
        return;
    }
    // The record's own bytes at its position; every other byte as it was.
    uint8_t bytes[GoodsRecordSize];
    EncodeGoodsRecord(record, bytes);
    // Stops the test before substr and erase, which throw when the position lies beyond the end.
    ASSERT_GE(file.size(), static_cast<size_t>(c.written) + GoodsRecordSize);
    EXPECT_EQ(file.substr(static_cast<size_t>(c.written), GoodsRecordSize),
              std::string(reinterpret_cast<const char *>(bytes), GoodsRecordSize));
    std::string others = file;
    others.erase(static_cast<size_t>(c.written), GoodsRecordSize);
    std::string othersBefore = before;
    // Cuts the overwritten range out of the old bytes too. With two records and a 10 byte tail,
    // the file had 120 bytes and the write went to 110, so min(55, 10) removes the tail and 110
    // bytes remain to compare. When the record was appended at the old end, there is nothing to
    // cut.
    if (static_cast<size_t>(c.written) < before.size())
        othersBefore.erase(static_cast<size_t>(c.written),
                           std::min(GoodsRecordSize, before.size() - c.written));
    EXPECT_EQ(others, othersBefore);
}

constexpr auto kWritten = GoodsWriteResult::Written;
constexpr auto kDuplicate = GoodsWriteResult::DuplicateCode;
constexpr auto kFailure = GoodsWriteResult::FileFailure;

// A new record goes behind the last whole one, over a tail if there is one, so 120 bytes become
// 165. For a change, the record at the given position must not count as its own duplicate: code 12
// may stay at 55, but moving it to 0 is refused. A missing file is a failure for both kinds of
// write, and so is the negative offset -55, although it is a multiple of the record size.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, StoreGoodsTest,
    ::testing::Values(
        StoreCase{"new goes after the last record",
                  {1, 2},
                  0,
                  false,
                  7,
                  NoGoodsPosition,
                  kWritten,
                  110,
                  {1, 2, 7},
                  165},
        StoreCase{"new in an empty file goes to 0",
                  {},
                  0,
                  false,
                  7,
                  NoGoodsPosition,
                  kWritten,
                  0,
                  {7},
                  55},
        StoreCase{"new overwrites an incomplete tail",
                  {1, 2},
                  10,
                  false,
                  7,
                  NoGoodsPosition,
                  kWritten,
                  110,
                  {1, 2, 7},
                  165},
        StoreCase{
            "change keeps its own code", {5, 12}, 0, false, 12, 55, kWritten, 55, {5, 12}, 110},
        StoreCase{"change takes a free code",
                  {5, 12, 30},
                  0,
                  false,
                  900,
                  0,
                  kWritten,
                  0,
                  {900, 12, 30},
                  165},
        StoreCase{"new with a code in the file",
                  {1, 2, 3},
                  0,
                  false,
                  3,
                  NoGoodsPosition,
                  kDuplicate,
                  -7,
                  {1, 2, 3},
                  165},
        StoreCase{"new with the code of the first record",
                  {3, 2},
                  0,
                  false,
                  3,
                  NoGoodsPosition,
                  kDuplicate,
                  -7,
                  {3, 2},
                  110},
        StoreCase{"change to another record's code",
                  {5, 12},
                  0,
                  false,
                  12,
                  0,
                  kDuplicate,
                  -7,
                  {5, 12},
                  110},
        StoreCase{"change to a code that appears twice elsewhere",
                  {5, 8, 8},
                  0,
                  false,
                  8,
                  0,
                  kDuplicate,
                  -7,
                  {5, 8, 8},
                  165},
        StoreCase{"no file", {}, 0, true, 7, NoGoodsPosition, kFailure, -7, {}, 0},
        StoreCase{"no file for a change", {}, 0, true, 7, 0, kFailure, -7, {}, 0},
        StoreCase{
            "a position below NoGoodsPosition", {1}, 0, false, 7, -55, kFailure, -7, {1}, 55}));

TEST_F(GoodsFileTest, BarcodeKeyUsesAtMostThirteenBytes) {
    // The key below has 16 characters, and its first 13 equal this barcode, the most the field
    // holds. The excess is ignored instead of making the match fail.
    WriteGoods({Record(1, "a", 1, 1, true, 0, 0, "1234567890123")});
    GoodsRecord r;
    EXPECT_TRUE(FindGoodsByBarcode("1234567890123999", r));
}

}  // namespace
