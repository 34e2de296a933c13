// Answers to the link's goods questions from the goods file, and received base items as records.
#pragma once

#include <kkmlink.h>

#include <cstddef>
#include <cstdint>

#include "store/goods_file.h"

// Sizes of the blocks the link hands over (host order, little-endian numbers), as the link
// publishes them.
constexpr size_t GoodsTransferSize = KKM_GT_SIZE;
constexpr size_t BaseItemSize = KKM_BI_SIZE;
constexpr size_t TransferBarcodeSize = KKM_BARCODE_SIZE;
constexpr size_t NameBufferSize = KKM_NAME_SIZE + 1;  // 24 characters and a terminating zero

// Looks up the goods file. With a barcode key (at most 13 bytes are read; it ends at the first
// zero) the first record with that barcode, letter case ignored, answers: its code goes as 32
// bits to the start of `transfer`. Without a key the first record whose code equals `code`
// answers: `transfer` (24 bytes) gets its goods block and `name` (25 bytes, may be null) its
// name, zero-padded. Returns 1 when a record answered, else 0 and nothing is written.
// `transfer` and `name` may be the same block; the key may be too.
int FindGoods(const char *barcode, int32_t code, uint8_t *transfer, char *name);

// The 24-byte goods block of a record: barcode (13), price, quantity, flags, group, section.
void FillGoodsTransfer(const GoodsRecord &record, uint8_t *transfer);

// The record a 50-byte base item becomes. Name and barcode are taken up to their first zero
// byte (24 and 13 bytes at most), so the bytes after them stay zero as in every record written
// here.
GoodsRecord RecordFromBaseItem(const uint8_t *item);

// A base item whose barcode starts with 0xFF is an empty item of the register.
bool IsEmptyBaseItem(const uint8_t *item);
