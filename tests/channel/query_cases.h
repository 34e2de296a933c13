// The lookups of the poll step as a table: what the register asks, what the host answers, what
// the host is given and which bytes of the reply it must put on the line. The step test runs
// every case against a fake line; the real-time test runs a few across a pseudo-terminal.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <vector>

#include "fake_line.h"
#include "kkmpoll.h"
#include "kvantor_sim.h"

namespace channeltest {

// Pairs a simulated register's query with the host's behaviour and the outcome expected from the
// poll step. A test sends the frame from answer, lets host fill the block and return 0 for a known
// item or another value for an unknown one, then compares the lookup fields and a part of the
// reply with the case. QueryCases builds the table, and FillGoods is a host behaviour that tests
// can share.
struct QueryCase {
    const char *name;
    std::function<kvsim::Answer()> answer;
    std::function<int32_t(ItemBlock &)> host;  // fills the block, returns the result
    // The lookup as the host was given it.
    uint8_t byBarcode;
    int32_t code;
    double barcode;
    // The reply on the line.
    uint8_t reply;
    // Both ends count from the start of the frame and to is included, so 7 to 30 covers 24 bytes
    // and bytes must hold exactly as many.
    size_t from, to;
    Bytes bytes;
};

inline void PrintTo(const QueryCase &c, std::ostream *os) {
    *os << c.name;
}

// Returns 0, which means found. The price goes out in hundredths and the quantity in thousandths,
// so 12.5 becomes 1250 (0x04E2) and 3 becomes 3000 (0x0BB8).
inline int32_t FillGoods(ItemBlock &b) {
    b.barcode = 4607001234567.0;
    b.price = 12.5;
    b.quantity = 3;
    b.section = 2;
    return 0;
}

inline std::vector<QueryCase> QueryCases() {
    using kvsim::Answer;
    return {QueryCase{
                "goods_known", [] { return Answer::GoodsQuery(7); }, FillGoods, 0, 7, 0.0, 2, 7, 30,
                Concat(Text("4607001234567"), {0, 0, 0x04, 0xE2, 0, 0, 0x0B, 0xB8, 0x60, 0, 2})},
            QueryCase{"goods_barcode_123_price_1_15", [] { return Answer::GoodsQuery(8); },
                      [](ItemBlock &b) {
                          b.barcode = 123;
                          // In binary, 1.15 * 100 comes out just under 115, so the price expected
                          // on the line is 114: the fraction is cut off, not rounded.
                          b.price = 1.15;
                          return 0;
                      },
                      0, 8, 0.0, 2, 7, 23, Concat(Text("0000000000123"), {0, 0, 0, 114})},
            QueryCase{"goods_unknown",
                      [] { return Answer::GoodsQuery(9); },
                      [](ItemBlock &) { return 1; },
                      0,
                      9,
                      0.0,
                      2,
                      7,
                      30,
                      {0xFF, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0,    0, 0,
                       0,    0, 0,    0,    0, 0, 0, 0, 0, 0x60, 0, 0}},
            QueryCase{"name_unknown", [] { return Answer::NameQuery(0x01020304); },
                      [](ItemBlock &b) {
                          // A name left in the block must not reach the line when the result is
                          // not 0; -1 counts as unknown just as 1 does.
                          std::strcpy(b.name, "not used");
                          return -1;
                      },
                      0, 0x01020304, 0.0, 3, 7, 30, Concat({0, 0xFF, 0xFF, 0xFF}, Bytes(20, 0))},
            QueryCase{"name_of_30_characters", [] { return Answer::NameQuery(7); },
                      [](ItemBlock &b) {
                          // Only the first 24 characters, A to X, are expected at bytes 7 to 30.
                          std::strcpy(b.name, "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234");
                          return 0;
                      },
                      0, 7, 0.0, 3, 7, 30, Text("ABCDEFGHIJKLMNOPQRSTUVWX")},
            QueryCase{"name_in_code_page_866",
                      [] { return Answer::NameQuery(1); },
                      [](ItemBlock &b) {
                          std::strcpy(b.name, "\xD5\xEB\xE5\xE1");  // "Хлеб", Windows-1251
                          return 0;
                      },
                      0,
                      1,
                      0.0,
                      3,
                      7,
                      12,
                      {0x95, 0xAB, 0xA5, 0xA1, 0, 0}},
            QueryCase{"barcode_known",
                      [] { return Answer::BarcodeQuery("4600000000017"); },
                      [](ItemBlock &b) {
                          // A double holds whole numbers up to 2^53 exactly, so this 13-digit
                          // barcode can be compared with ==.
                          b.code = b.barcode == 4600000000017.0 ? 42 : 0;
                          return 0;
                      },
                      1,
                      0,
                      4600000000017.0,
                      4,
                      7,
                      10,
                      {0, 0, 0, 42}},
            QueryCase{"barcode_unknown",
                      [] { return Answer::BarcodeQuery("123"); },
                      [](ItemBlock &b) {
                          // The result outweighs the code: 55 is dropped and the reply carries
                          // four bytes of 0xFF.
                          b.code = 55;
                          return 1;
                      },
                      1,
                      0,
                      123.0,
                      4,
                      7,
                      10,
                      {0xFF, 0xFF, 0xFF, 0xFF}}};
}

}  // namespace channeltest
