// Fuzzes the receiver's side of the frame codec with arbitrary line bytes: the frame test, the
// stream cut test over a whole stream, and the payload conversions. Every accepted frame must
// really be one, and a refused conversion must leave its bytes alone. The sanitizers catch any
// read or write outside the bytes given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kkm_protocol.h"

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// A heap copy of exactly n bytes, so that nothing readable lies behind it.
std::unique_ptr<uint8_t[]> Copy(const uint8_t *data, size_t n) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n]);
    if (n != 0) std::memcpy(copy.get(), data, n);
    return copy;
}

bool HasName(uint8_t command) {
    return command == kkm::kNameLoad || command == kkm::kNameReply || command == kkm::kBaseItem;
}

void FuzzCheckFrame(const uint8_t *data, size_t size) {
    if (!kkm::CheckFrame(data, size)) return;
    Require(size >= kkm::kMinFrameLength && size <= kkm::kMaxFrameLength);
    Require(data[0] == size);
    Require(kkm::FrameLength(data[1]) == size);
    Require(kkm::ByteSum(data, size) == 0);

    // An accepted frame is what BuildFrame makes of its payload, apart from the reserved byte.
    auto rebuilt = Copy(data, size);
    Require(kkm::BuildFrame(rebuilt.get(), size, data[1], kkm::FrameMachine(data)) == size);
    rebuilt[6] = data[6];
    rebuilt[size - 1] = kkm::Checksum(rebuilt.get(), size - 1);
    Require(std::memcmp(rebuilt.get(), data, size) == 0);
}

// Cuts the bytes as a receiver cuts a base stream, asking for the number in the first frame.
void FuzzStream(const uint8_t *data, size_t size) {
    const uint32_t machine = size >= 6 ? kkm::FrameMachine(data) : 0;
    size_t at = 0;
    while (at < size) {
        if (!kkm::CheckStreamItem(data + at, size - at, machine)) break;
        Require(size - at >= kkm::kBaseItemLength);
        Require(data[at] == kkm::kBaseItemLength && data[at + 1] == kkm::kBaseItem);
        Require(kkm::ByteSum(data + at, kkm::kBaseItemLength) == 0);
        Require(kkm::FrameMachine(data + at) == machine);
        at += kkm::kBaseItemLength;
    }
}

// The first byte is taken as the command, the rest as its payload, of whatever size.
void FuzzPayload(const uint8_t *data, size_t size) {
    if (size == 0) return;
    const uint8_t command = data[0];
    const uint8_t *payload = data + 1;
    const size_t n = size - 1;
    const size_t need = kkm::FrameLength(command) - kkm::kMinFrameLength;

    auto block = Copy(payload, n);
    const bool converted = kkm::PayloadToHost(command, block.get(), n);
    Require(converted == (n >= need));
    if (!converted) {
        Require(n == 0 || std::memcmp(block.get(), payload, n) == 0);
        return;
    }
    // Only the payload itself is touched.
    Require(n == need || std::memcmp(block.get() + need, payload + need, n - need) == 0);
    Require(kkm::PayloadToLine(command, block.get(), n));
    // Numbers go back exactly; names only where both code pages have the character.
    if (!HasName(command)) Require(n == 0 || std::memcmp(block.get(), payload, n) == 0);

    if (command == kkm::kGoodsReply || command == kkm::kGoodsLoad) {
        kkm::PayloadToHost(command, block.get(), n);
        const kkm::GoodsTransfer goods = kkm::ReadGoodsTransfer(block.get());
        uint8_t written[kkm::kGoodsTransferSize];
        kkm::WriteGoodsTransfer(goods, written);
        Require(std::memcmp(written, block.get(), kkm::kGoodsTransferSize) == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzCheckFrame(data, size);
    FuzzStream(data, size);
    FuzzPayload(data, size);
    return 0;
}
