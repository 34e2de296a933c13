// Goods files for the benchmarks: n records in shuffled file order, so that the list has to sort
// and a lookup of the last record's code scans the whole file. Up to 65 536 records the codes are
// distinct; a larger file goes through every 16-bit code again, so that rows with one code and
// name sort by the rest of their text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "store/goods_file.h"

namespace kkmbench {

struct GoodsFixture {
    std::string directory;  // holds tavrelok.dat
    std::string program;    // a program path in that directory, for programPath
    int16_t lastCode = 0;   // the code of the last record in file order
    std::string lastBarcode;
};

// Writes `count` records into directory/tavrelok.dat. False when the file cannot be written.
inline bool WriteGoodsFixture(const std::string &directory, int count, GoodsFixture *out) {
    // Codes 0 to count - 1 taken as 16-bit values: beyond 32 767 they wrap to the negative ones,
    // beyond 65 535 they repeat.
    std::vector<int> codes(static_cast<size_t>(std::max(count, 0)));
    std::iota(codes.begin(), codes.end(), 0);
    std::mt19937 random(12345);
    std::shuffle(codes.begin(), codes.end(), random);
    const std::string path = directory + "/tavrelok.dat";
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    bool ok = true;
    for (size_t i = 0; i < codes.size(); ++i) {
        const auto code = static_cast<int16_t>(codes[i]);
        GoodsRecord r;
        r.code = code;
        // "Товар N", Windows-1251
        std::snprintf(r.name, sizeof r.name, "\xD2\xEE\xE2\xE0\xF0 %d", static_cast<int>(code));
        r.quantity = 1000u + static_cast<uint32_t>(i % 5000);
        r.price = 100u * static_cast<uint32_t>(i % 997) + 99;
        r.section = static_cast<int16_t>(i % 17);
        r.group = static_cast<int16_t>(i % 100);
        std::snprintf(r.barcode, sizeof r.barcode, "46%011u", static_cast<unsigned>(i));
        r.pieceGoods = i % 3 == 0;
        uint8_t bytes[GoodsRecordSize];
        EncodeGoodsRecord(r, bytes);
        ok = ok && std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes;
        if (i == codes.size() - 1) {
            out->lastCode = r.code;
            out->lastBarcode = r.barcode;
        }
    }
    ok = std::fclose(file) == 0 && ok;
    out->directory = directory;
    out->program = directory + "/tavrelok";
    return ok;
}

}  // namespace kkmbench
