// Fuzzes the front end's side of the goods file: the answers to the link's questions, written
// into a block of exactly the size the link hands over, and received base items turned into
// records. A file and a register may hold anything; no answer may write outside its block and
// every record written back must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "exchange/find_goods.h"
#include "fuzz_support.h"
#include "store/goods_file.h"

namespace {

using fuzz_support::Require;

constexpr size_t kLinkBlock = 50;  // what the link lends a handler

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_support::UseTemporaryProgramDir("/tmp/fuzz_find_XXXXXX");
    return 0;
}

// Input: a 50-byte block as the link hands it (a base item, or a query's key), then the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < kLinkBlock) return 0;
    const uint8_t *item = data;
    const uint8_t *image = data + kLinkBlock;
    const size_t imageSize = size - kLinkBlock;

    // A received item as a record: what is stored is what the file gives back.
    const GoodsRecord record = RecordFromBaseItem(item);
    uint8_t bytes[GoodsRecordSize];
    EncodeGoodsRecord(record, bytes);
    const GoodsRecord back = DecodeGoodsRecord(bytes);
    uint8_t again[GoodsRecordSize];
    EncodeGoodsRecord(back, again);
    Require(std::memcmp(bytes, again, GoodsRecordSize) == 0);
    Require(record.name[GoodsNameChars] == '\0' && record.barcode[GoodsBarcodeChars] == '\0');
    Require(GoodsName(record).size() <= GoodsNameChars);
    Require(record.pieceGoods == 0 || record.pieceGoods == 1);

    fuzz_support::WriteGoodsFile(image, imageSize);

    // The questions, answered into a block of exactly the link's size, key and answer in the
    // same block as the link has them.
    const int32_t code =
        static_cast<int32_t>(item[0] | item[1] << 8 | item[2] << 16 | item[3] << 24);
    for (int kind = 0; kind < 3; ++kind) {
        std::unique_ptr<uint8_t[]> block(new uint8_t[kLinkBlock]);
        std::memcpy(block.get(), item, kLinkBlock);
        int found = 0;
        GoodsRecord expected;
        switch (kind) {
            case 0:  // goods by code
                found = FindGoods(nullptr, code, block.get(), nullptr);
                Require(found == (FindGoodsByCode(code, expected) ? 1 : 0));
                if (found) {
                    uint8_t transfer[GoodsTransferSize];
                    FillGoodsTransfer(expected, transfer);
                    Require(std::memcmp(block.get(), transfer, GoodsTransferSize) == 0);
                }
                break;
            case 1: {  // name by code, into the same block
                found =
                    FindGoods(nullptr, code, block.get(), reinterpret_cast<char *>(block.get()));
                Require(found == (FindGoodsByCode(code, expected) ? 1 : 0));
                if (found) {
                    const std::string name = GoodsName(expected);
                    Require(std::memcmp(block.get(), name.data(), name.size()) == 0);
                    Require(block[name.size()] == 0);
                }
                break;
            }
            default: {  // code by barcode: the key is the block's first 13 bytes, no terminator
                char key[GoodsBarcodeSize] = {};
                std::memcpy(key, item, GoodsBarcodeChars);
                found =
                    FindGoods(reinterpret_cast<const char *>(block.get()), 0, block.get(), nullptr);
                Require(found == (FindGoodsByBarcode(key, expected) ? 1 : 0));
                if (found) {
                    const int32_t got = static_cast<int32_t>(block[0] | block[1] << 8 |
                                                             block[2] << 16 | block[3] << 24);
                    Require(got == expected.code);
                }
                break;
            }
        }
        if (!found) Require(std::memcmp(block.get(), item, kLinkBlock) == 0);  // nothing written
    }
    return 0;
}
