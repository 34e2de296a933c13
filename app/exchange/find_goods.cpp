#include "exchange/find_goods.h"

#include <kkm_bytes.h>

#include <cstring>

namespace {

using kkm::Load16LE;
using kkm::Load32LE;
using kkm::Store32LE;

// Copies at most n bytes up to the first zero; the destination keeps its zeros after them.
void CopyText(char *to, const uint8_t *from, size_t n) {
    for (size_t i = 0; i < n && from[i] != 0; ++i) to[i] = static_cast<char>(from[i]);
}

}  // namespace

void FillGoodsTransfer(const GoodsRecord &record, uint8_t *transfer) {
    // The record's barcode is zero-padded, so a shorter one ends with zero bytes here too.
    std::memcpy(transfer + KKM_GT_BARCODE, record.barcode, TransferBarcodeSize);
    Store32LE(transfer + KKM_GT_PRICE, record.price);
    Store32LE(transfer + KKM_GT_QUANTITY, record.quantity);
    transfer[KKM_GT_FLAGS] = record.pieceGoods ? static_cast<uint8_t>(KKM_GT_PIECE_GOODS) : 0;
    transfer[KKM_GT_GROUP] = static_cast<uint8_t>(record.group);
    transfer[KKM_GT_SECTION] = static_cast<uint8_t>(record.section);
}

int FindGoods(const char *barcode, int32_t code, uint8_t *transfer, char *name) {
    GoodsRecord record;
    if (barcode) {
        // The key is copied first: it may lie in the very block the answer goes to.
        char key[GoodsBarcodeSize] = {};
        for (size_t i = 0; i < GoodsBarcodeChars && barcode[i] != '\0'; ++i) key[i] = barcode[i];
        if (!FindGoodsByBarcode(key, record)) return 0;
        Store32LE(transfer, static_cast<uint32_t>(static_cast<int32_t>(record.code)));
        return 1;
    }
    if (!FindGoodsByCode(code, record)) return 0;
    FillGoodsTransfer(record, transfer);
    if (name) {
        const std::string text = GoodsName(record);  // at most 24 bytes
        std::memset(name, 0, GoodsNameChars);
        std::memcpy(name, text.data(), text.size());
        name[text.size()] = '\0';
    }
    return 1;
}

GoodsRecord RecordFromBaseItem(const uint8_t *item) {
    GoodsRecord record;
    const uint8_t *goods = item + KKM_BI_GOODS;
    record.code = static_cast<int16_t>(Load16LE(item + KKM_BI_NUMBER));
    CopyText(record.name, item + KKM_BI_NAME, GoodsNameChars);
    CopyText(record.barcode, goods + KKM_GT_BARCODE, TransferBarcodeSize);
    record.price = Load32LE(goods + KKM_GT_PRICE);
    record.quantity = Load32LE(goods + KKM_GT_QUANTITY);
    record.pieceGoods = goods[KKM_GT_FLAGS] != 0 ? 1 : 0;
    record.group = goods[KKM_GT_GROUP];
    record.section = goods[KKM_GT_SECTION];
    return record;
}

bool IsEmptyBaseItem(const uint8_t *item) {
    return item[KKM_BI_BARCODE] == KKM_NO_ITEM;
}
