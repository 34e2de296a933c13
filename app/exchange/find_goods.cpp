#include "exchange/find_goods.h"

#include <cstring>

namespace {

constexpr size_t kItemNumber = 0;
constexpr size_t kItemName = 2;
constexpr size_t kItemGoods = 26;

constexpr size_t kGtPrice = 13;
constexpr size_t kGtQuantity = 17;
constexpr size_t kGtFlags = 21;
constexpr size_t kGtGroup = 22;
constexpr size_t kGtSection = 23;
constexpr uint8_t kPieceGoods = 0x80;
constexpr uint8_t kEmptySlot = 0xFF;

void Store32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t Load32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Load16(const uint8_t *p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Copies at most n bytes up to the first zero; the destination keeps its zeros after them.
void CopyText(char *to, const uint8_t *from, size_t n) {
    for (size_t i = 0; i < n && from[i] != 0; ++i) to[i] = static_cast<char>(from[i]);
}

}  // namespace

void FillGoodsTransfer(const GoodsRecord &record, uint8_t *transfer) {
    // The record's barcode is zero-padded, so a shorter one ends with zero bytes here too.
    std::memcpy(transfer, record.barcode, TransferBarcodeSize);
    Store32(transfer + kGtPrice, record.price);
    Store32(transfer + kGtQuantity, record.quantity);
    transfer[kGtFlags] = record.pieceGoods ? kPieceGoods : 0;
    transfer[kGtGroup] = static_cast<uint8_t>(record.group);
    transfer[kGtSection] = static_cast<uint8_t>(record.section);
}

int FindGoods(const char *barcode, int32_t code, uint8_t *transfer, char *name) {
    GoodsRecord record;
    if (barcode) {
        // The key is copied first: it may lie in the very block the answer goes to.
        char key[GoodsBarcodeSize] = {};
        for (size_t i = 0; i < GoodsBarcodeChars && barcode[i] != '\0'; ++i) key[i] = barcode[i];
        if (!FindGoodsByBarcode(key, record)) return 0;
        Store32(transfer, static_cast<uint32_t>(static_cast<int32_t>(record.code)));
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
    const uint8_t *goods = item + kItemGoods;
    record.code = static_cast<int16_t>(Load16(item + kItemNumber));
    CopyText(record.name, item + kItemName, GoodsNameChars);
    CopyText(record.barcode, goods, TransferBarcodeSize);
    record.price = Load32(goods + kGtPrice);
    record.quantity = Load32(goods + kGtQuantity);
    record.pieceGoods = goods[kGtFlags] != 0 ? 1 : 0;
    record.group = goods[kGtGroup];
    record.section = goods[kGtSection];
    return record;
}

bool IsEmptyBaseItem(const uint8_t *item) {
    return item[kItemGoods] == kEmptySlot;
}
