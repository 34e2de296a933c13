// Two catalogues that differ in every record and in length, shared by the catalogue tests and
// the process they kill while it writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "store/goods_file.h"

namespace cataloguetest {

inline std::vector<GoodsRecord> SampleCatalogue(int count, int codeBase, char letter) {
    std::vector<GoodsRecord> records(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        GoodsRecord &r = records[static_cast<size_t>(i)];
        r.code = static_cast<int16_t>(codeBase + i);
        std::memset(r.name, letter, GoodsNameChars);
        r.price = static_cast<uint32_t>(1000 + i);
        r.quantity = static_cast<uint32_t>(i);
        r.pieceGoods = 1;
        const std::string barcode = std::to_string(4600000000000ull + codeBase + i);
        std::memcpy(r.barcode, barcode.data(), GoodsBarcodeChars);
    }
    return records;
}

// The records as the goods file holds them.
inline std::string RecordBytes(const std::vector<GoodsRecord> &records) {
    std::string bytes;
    for (const GoodsRecord &r : records) {
        uint8_t b[GoodsRecordSize];
        EncodeGoodsRecord(r, b);
        bytes.append(reinterpret_cast<const char *>(b), sizeof b);
    }
    return bytes;
}

inline std::vector<GoodsRecord> CatalogueA() {
    return SampleCatalogue(1000, 0, 'A');
}
inline std::vector<GoodsRecord> CatalogueB() {
    return SampleCatalogue(700, 5000, 'B');
}

}  // namespace cataloguetest
