// The frame codec. Pure functions: every read is bounded by the count the caller gives, every
// write by the size of the block it names.
#include "kkm_protocol.h"

#include <cstring>

#include "kkmplatform.h"

namespace kkm {

// ---- Frames ---------------------------------------------------------------------------------

uint8_t FrameLength(uint8_t command) {
    switch (command) {
        case kPoll:
            return 8;
        case kGoodsReply:
        case kNameReply:
            return 32;
        case kCodeReply:
            return 12;
        case kGoodsLoad:
        case kNameLoad:
            return 34;
        case kBaseRequest:
            return 8;
        case kGoodsQuery:
        case kNameQuery:
            return 12;
        case kItemReport:
            return 24;
        case kShortReport:
            return 11;
        case kBarcodeQuery:
            return 21;
        case kBaseItem:
            return static_cast<uint8_t>(kBaseItemLength);
        case kAck:
            return 8;
        default:
            return 8;
    }
}

namespace {

bool InTable(uint8_t command) {
    switch (command) {
        case kPoll:
        case kGoodsReply:
        case kNameReply:
        case kCodeReply:
        case kGoodsLoad:
        case kNameLoad:
        case kBaseRequest:
        case kGoodsQuery:
        case kNameQuery:
        case kItemReport:
        case kShortReport:
        case kBarcodeQuery:
        case kBaseItem:
        case kAck:
            return true;
        default:
            return false;
    }
}

}  // namespace

bool FrameBegun(const uint8_t *bytes, size_t count) {
    if (bytes == nullptr || count == 0 || count >= bytes[0]) return false;
    if (count >= 2) return InTable(bytes[1]) && FrameLength(bytes[1]) == bytes[0];
    for (unsigned c = 0; c <= 0xFF; ++c) {  // only the length byte is in: any command of it
        if (InTable(static_cast<uint8_t>(c)) && FrameLength(static_cast<uint8_t>(c)) == bytes[0])
            return true;
    }
    return false;
}

uint8_t ByteSum(const uint8_t *bytes, size_t count) {
    uint8_t sum = 0;
    for (size_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum;
}

uint8_t Checksum(const uint8_t *bytes, size_t count) {
    return static_cast<uint8_t>(0u - ByteSum(bytes, count));
}

size_t BuildFrame(uint8_t *buffer, size_t bufferSize, uint8_t command, uint32_t machineNumber) {
    const size_t length = FrameLength(command);
    if (buffer == nullptr || bufferSize < length) return 0;
    buffer[0] = static_cast<uint8_t>(length);
    buffer[1] = command;
    Store32BE(buffer + kFrameMachine, machineNumber);
    buffer[kFrameReserved] = 0;
    buffer[length - 1] = Checksum(buffer, length - 1);
    return length;
}

bool CheckFrame(const uint8_t *bytes, size_t count) {
    if (bytes == nullptr || count == 0) return false;
    const uint8_t length = bytes[0];
    if (length > kMaxFrameLength) return false;    // (1)
    if (length != count) return false;             // (2): from here on `length` bytes are there
    if (ByteSum(bytes, count) != 0) return false;  // (3)
    // A lone byte cannot sum to 0 with its own value as length, so the command byte is there.
    if (count < 2) return false;
    return FrameLength(bytes[1]) == length;  // (4)
}

bool CheckStreamItem(const uint8_t *bytes, size_t available, uint32_t machineNumber) {
    if (bytes == nullptr || available < kBaseItemLength) return false;
    // Only a BaseItem may be cut from the stream: any other frame (an Ack and the bytes that
    // follow it) could pass the sum and number tests by chance.
    if (bytes[0] != kBaseItemLength || bytes[1] != kBaseItem) return false;
    if (ByteSum(bytes, kBaseItemLength) != 0) return false;
    return FrameMachine(bytes) == machineNumber;
}

uint32_t FrameMachine(const uint8_t *frame) {
    return Load32BE(frame + kFrameMachine);
}

// ---- Names ----------------------------------------------------------------------------------

void NameToOem(uint8_t *name) {
    if (name[0] == kNoItem) return;
    auto *text = reinterpret_cast<char *>(name);
    AnsiToOemBuff(text, text, static_cast<uint32_t>(kNameSize));
}

void NameToAnsi(uint8_t *name) {
    if (name[0] == kNoItem) return;
    auto *text = reinterpret_cast<char *>(name);
    OemToAnsiBuff(text, text, static_cast<uint32_t>(kNameSize));
}

// ---- Payload blocks -------------------------------------------------------------------------

namespace {

// The numbers and the name of one payload; at most three 32-bit fields and one of each other.
struct BlockLayout {
    size_t size;
    int count32;
    size_t offsets32[3];
    int count16;
    size_t offset16;
    bool hasName;
    size_t nameOffset;
};

// Payload sizes follow from the length table: the frame less its header and checksum.
BlockLayout LayoutOf(uint8_t command) {
    const size_t size = FrameLength(command) - kMinFrameLength;
    switch (command) {
        case kGoodsQuery:
        case kNameQuery:
        case kCodeReply:
            return {size, 1, {kQueryCode, 0, 0}, 0, 0, false, 0};
        case kGoodsReply:
            return {size, 2, {kGtPrice, kGtQuantity, 0}, 0, 0, false, 0};
        case kGoodsLoad:
            return {size, 2, {kGtPrice, kGtQuantity, 0}, 1, kLoadNumber, false, 0};
        case kNameLoad:
            return {size, 0, {0, 0, 0}, 1, kLoadNumber, true, 0};
        case kNameReply:
            return {size, 0, {0, 0, 0}, 0, 0, true, 0};
        case kItemReport:
            return {size, 3, {kIrCode, kIrPrice, kIrQuantity}, 0, 0, false, 0};
        case kShortReport:
            return {size, 0, {0, 0, 0}, 1, kSrValue, false, 0};
        case kBaseItem:
            return {size, 2,      {kBiGoods + kGtPrice, kBiGoods + kGtQuantity, 0}, 1, kBiNumber,
                    true, kBiName};
        default:  // BarcodeQuery (text only) and the commands without payload
            return {size, 0, {0, 0, 0}, 0, 0, false, 0};
    }
}

bool ConvertPayload(uint8_t command, uint8_t *payload, size_t size, bool toLine) {
    const BlockLayout layout = LayoutOf(command);
    if (layout.size == 0) return true;
    if (payload == nullptr || size < layout.size) return false;
    for (int i = 0; i < layout.count32; ++i) Swap32(payload + layout.offsets32[i]);
    if (layout.count16 != 0) Swap16(payload + layout.offset16);
    if (layout.hasName) {
        uint8_t *name = payload + layout.nameOffset;
        if (toLine)
            NameToOem(name);
        else
            NameToAnsi(name);
    }
    return true;
}

}  // namespace

bool PayloadToHost(uint8_t command, uint8_t *payload, size_t size) {
    return ConvertPayload(command, payload, size, false);
}

bool PayloadToLine(uint8_t command, uint8_t *payload, size_t size) {
    return ConvertPayload(command, payload, size, true);
}

// ---- GoodsTransfer --------------------------------------------------------------------------

GoodsTransfer ReadGoodsTransfer(const uint8_t *block) {
    GoodsTransfer goods{};
    std::memcpy(goods.barcode, block + kGtBarcode, sizeof goods.barcode);
    goods.price = Load32LE(block + kGtPrice);
    goods.quantity = Load32LE(block + kGtQuantity);
    goods.flags = block[kGtFlags];
    goods.group = block[kGtGroup];
    goods.section = block[kGtSection];
    return goods;
}

void WriteGoodsTransfer(const GoodsTransfer &goods, uint8_t *block) {
    std::memcpy(block + kGtBarcode, goods.barcode, sizeof goods.barcode);
    Store32LE(block + kGtPrice, goods.price);
    Store32LE(block + kGtQuantity, goods.quantity);
    block[kGtFlags] = goods.flags;
    block[kGtGroup] = goods.group;
    block[kGtSection] = goods.section;
}

static_assert(sizeof(GoodsTransfer::barcode) == kBarcodeSize);
static_assert(kGtSection + 1 == kGoodsTransferSize);
static_assert(kBiGoods + kGoodsTransferSize == kBaseItemLength - kMinFrameLength);
static_assert(kFrameReserved + 1 == kHeaderSize);
static_assert(kIrQuantity + 4 == 24 - kMinFrameLength);  // an ItemReport is 24 bytes

}  // namespace kkm
