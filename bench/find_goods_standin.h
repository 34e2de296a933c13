// A lookup that answers the link the way the front end's FindGoods does: open the goods file,
// scan its 55-byte records from the start, close it, and fill the 24-byte goods block (and the
// name) from the first match. It stands in for the front end's FindGoods while that is not in
// the tree; the figures measured with it say so.
#pragma once

#include <cstdint>
#include <cstring>

#include "goods_file.h"

namespace kkmbench {

inline int StandInFindGoods(const char *barcodeKey, int32_t code, uint8_t *block, char *name) {
    GoodsRecord r;
    if (barcodeKey != nullptr) {
        if (!FindGoodsByBarcode(barcodeKey, r)) return 0;
        const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(r.code));
        for (int i = 0; i < 4; ++i) block[i] = static_cast<uint8_t>(c >> (8 * i));
        return 1;
    }
    if (!FindGoodsByCode(code, r)) return 0;
    std::memcpy(block, r.barcode, 13);
    for (int i = 0; i < 4; ++i) {
        block[13 + i] = static_cast<uint8_t>(r.price >> (8 * i));
        block[17 + i] = static_cast<uint8_t>(r.quantity >> (8 * i));
    }
    block[21] = r.pieceGoods ? 0x80 : 0;
    block[22] = static_cast<uint8_t>(r.group);
    block[23] = static_cast<uint8_t>(r.section);
    if (name != nullptr) {
        std::memset(name, 0, 24);
        std::memcpy(name, r.name, 24);
        name[24] = '\0';
    }
    return 1;
}

}  // namespace kkmbench
