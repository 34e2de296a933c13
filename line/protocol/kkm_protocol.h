// The frame codec of the registers' serial line: pure functions over bytes, no I/O, no state.
//
// Frame: length, command, machine number (big-endian), reserved 0, payload, checksum.
// Numbers are big-endian on the line and little-endian in host blocks; names travel in code page
// 866 and are kept in Windows-1251 on the PC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kkm_bytes.h"

namespace kkm {

enum Command : uint8_t {
    kPoll = 1,
    kGoodsReply = 2,
    kNameReply = 3,
    kCodeReply = 4,
    kGoodsLoad = 5,
    kNameLoad = 6,
    kBaseRequest = 7,
    kGoodsQuery = 100,
    kNameQuery = 101,
    kItemReport = 102,
    kShortReport = 103,
    kBarcodeQuery = 104,
    kBaseItem = 105,
    kAck = 165,
};

constexpr size_t kHeaderSize = 7;       // length, command, machine number, reserved
constexpr size_t kMinFrameLength = 8;   // header and checksum
constexpr size_t kMaxFrameLength = 80;  // longest length byte a receiver accepts
constexpr size_t kBaseItemLength = 58;
constexpr size_t kNameSize = 24;
constexpr size_t kBarcodeSize = 13;
constexpr size_t kGoodsTransferSize = 24;
constexpr uint32_t kNoMachine = 0xFFFFFFFFu;  // names no register; marks a free slot
constexpr uint8_t kNoItem = 0xFF;             // in byte 0 of a name or barcode: no such item
constexpr uint8_t kPieceGoods = 0x80;         // GoodsTransfer flags: sold in whole pieces

// Offsets inside the GoodsTransfer block.
constexpr size_t kGtBarcode = 0;
constexpr size_t kGtPrice = 13;
constexpr size_t kGtQuantity = 17;
constexpr size_t kGtFlags = 21;
constexpr size_t kGtGroup = 22;
constexpr size_t kGtSection = 23;

// Offsets inside the BaseItem payload.
constexpr size_t kBiNumber = 0;
constexpr size_t kBiName = 2;
constexpr size_t kBiGoods = 26;  // a GoodsTransfer: barcode 26, price 39, quantity 43, ...

// Offset of the item number in GoodsLoad and NameLoad payloads.
constexpr size_t kLoadNumber = 24;

// Frame bytes of the header.
constexpr size_t kFrameMachine = 2;   // 4 bytes, big-endian
constexpr size_t kFrameReserved = 6;  // always 0

// Offset of the item code in GoodsQuery and NameQuery payloads, and of the answer in CodeReply.
constexpr size_t kQueryCode = 0;

// Offsets inside the ItemReport payload.
constexpr size_t kIrKind = 0;
constexpr size_t kIrSection = 1;
constexpr size_t kIrCode = 4;
constexpr size_t kIrPrice = 8;
constexpr size_t kIrQuantity = 12;

// Offsets inside the ShortReport payload.
constexpr size_t kSrKind = 0;
constexpr size_t kSrValue = 1;  // 16-bit

// Offset of the 13 barcode characters in the BarcodeQuery payload.
constexpr size_t kBqBarcode = 0;

// Byte order: the helpers of kkm_bytes.h, in this namespace.

// ---- Frames ---------------------------------------------------------------------------------

// The fixed length of a command; 8 for every code not in the table.
uint8_t FrameLength(uint8_t command);

// Two's complement of the 8-bit sum of `count` bytes: the byte that makes the sum 0.
uint8_t Checksum(const uint8_t *bytes, size_t count);

// 8-bit sum of `count` bytes.
uint8_t ByteSum(const uint8_t *bytes, size_t count);

// Writes the header and the checksum of a frame whose payload is already at offset 7.
// Returns the frame length, or 0 when the buffer is smaller than the frame.
size_t BuildFrame(uint8_t *buffer, size_t bufferSize, uint8_t command, uint32_t machineNumber);

// The receiver's test: length byte at most 80, equal to count, bytes summing to 0, and the
// length table's entry for the command byte equal to the length byte, in this order. Count 0 (or
// a null pointer) is never a frame; never reads past `count`.
bool CheckFrame(const uint8_t *bytes, size_t count);

// The beginning of a frame that is still arriving: fewer bytes than its length byte says, that
// length the table's for a command of the table, and the command byte, once it is there, that
// command. Read at a moment that falls inside a frame, the bytes of the frame so far pass; noise
// rarely does. Never reads past `count`.
bool FrameBegun(const uint8_t *bytes, size_t count);

// The test of one frame cut from the front of a BaseItem stream of `available` bytes: a 58-byte
// BaseItem (length byte and command both checked) whose 58 bytes sum to 0 and whose machine
// number is `machineNumber`. Never reads past `available` or past 58 bytes.
bool CheckStreamItem(const uint8_t *bytes, size_t available, uint32_t machineNumber);

uint32_t FrameMachine(const uint8_t *frame);  // bytes 2 to 5, big-endian

// ---- Payload blocks -------------------------------------------------------------------------

// Converts the payload of `command` (at payload, `size` bytes available) from line order to host
// order: numbers reversed, names from code page 866 to Windows-1251 (BaseItem; also NameLoad and
// NameReply, so that the substitute register reads what the PC sent). A name whose first byte is
// 0xFF is left as it is. Only the command's payload is touched; a payload shorter than the
// command's (or a null one) is left alone and false is returned. Commands without payload give
// true for any size.
bool PayloadToHost(uint8_t command, uint8_t *payload, size_t size);

// Host order to line order, the exact inverse of PayloadToHost for names that exist in both code
// pages: numbers reversed, names from Windows-1251 to code page 866 (NameLoad, NameReply; also
// BaseItem, for the substitute register), a name whose first byte is 0xFF left as it is.
bool PayloadToLine(uint8_t command, uint8_t *payload, size_t size);

// The 24 name bytes between the code pages, 0xFF in byte 0 passed through.
void NameToOem(uint8_t *name);
void NameToAnsi(uint8_t *name);

// The goods block as the host sees it. Numbers in host order.
struct GoodsTransfer {
    char barcode[kBarcodeSize];  // up to 13 characters; shorter ends with 0; 0xFF: no item
    uint32_t price;
    uint32_t quantity;
    uint8_t flags;  // kPieceGoods for piece goods
    uint8_t group;
    uint8_t section;
};

// Reads and writes a 24-byte host-order block (the layout of a LinkNotify block).
GoodsTransfer ReadGoodsTransfer(const uint8_t *block);
void WriteGoodsTransfer(const GoodsTransfer &goods, uint8_t *block);

}  // namespace kkm
