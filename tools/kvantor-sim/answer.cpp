// What the register sends: the answers a test queues for a Poll, and the frames it builds from
// its base; and what it keeps of a load.
#include <algorithm>
#include <cstring>

#include "kvantor_sim.h"
#include "register_parts.h"
#include "wire.h"

namespace kvsim {

// Builds the messages a register sends and moves items between its base and the line. An Answer
// holds a command and its payload without a register number; Bytes() adds the number, so one
// answer can serve different registers. The named builders lay their numbers out big-endian and go
// through Frame, which fits the payload to the command, while Raw bypasses that. StoreLoad turns a
// load into the base's byte order, and BaseItemFrame turns an item back into line order.
Answer Answer::GoodsQuery(uint32_t code) {
    std::vector<uint8_t> p(4);
    wire::Store32BE(p.data(), code);
    return Frame(wire::kGoodsQuery, std::move(p));
}

Answer Answer::NameQuery(uint32_t code) {
    std::vector<uint8_t> p(4);
    wire::Store32BE(p.data(), code);
    return Frame(wire::kNameQuery, std::move(p));
}

Answer Answer::BarcodeQuery(std::string_view barcode) {
    std::vector<uint8_t> p(13, 0);
    std::copy_n(barcode.begin(), std::min<size_t>(barcode.size(), 13), p.begin());
    return Frame(wire::kBarcodeQuery, std::move(p));
}

Answer Answer::ItemReport(uint8_t kind, uint8_t section, uint32_t code, uint32_t price,
                          uint32_t quantity) {
    std::vector<uint8_t> p(16, 0);
    p[0] = kind;
    p[1] = section;
    wire::Store32BE(p.data() + 4, code);
    wire::Store32BE(p.data() + 8, price);
    wire::Store32BE(p.data() + 12, quantity);
    return Frame(wire::kItemReport, std::move(p));
}

Answer Answer::ShortReport(uint8_t kind, uint16_t value) {
    std::vector<uint8_t> p(3);
    p[0] = kind;
    wire::Store16BE(p.data() + 1, value);
    return Frame(wire::kShortReport, std::move(p));
}

Answer Answer::ScheduledReport(size_t i) {
    if (i % 2 == 1) return ShortReport(5, static_cast<uint16_t>(i));
    Answer a =
        ItemReport(0x10, static_cast<uint8_t>(i % 16), static_cast<uint32_t>(i + 1),
                   static_cast<uint32_t>(100 * (i + 1)), static_cast<uint32_t>(1000 * (i % 3 + 1)));
    // bytes_ holds the payload alone here, so 2 and 3 are payload offsets, which ItemReport left
    // at 0. Only the low byte of i fits: report 258 carries 2.
    a.bytes_[2] = static_cast<uint8_t>(i);
    a.bytes_[3] = 0x5A;
    return a;
}

bool Answer::IsReport() const {
    return !raw_ && (command_ == wire::kItemReport || command_ == wire::kShortReport);
}

Answer Answer::Ack() {
    return Frame(wire::kAck, {});
}

Answer Answer::Frame(uint8_t command, std::vector<uint8_t> payload) {
    Answer a;
    a.command_ = command;
    payload.resize(wire::FrameLength(command) - 8u, 0);
    a.bytes_ = std::move(payload);
    return a;
}

Answer Answer::Raw(std::vector<uint8_t> bytes) {
    Answer a;
    a.raw_ = true;
    a.bytes_ = std::move(bytes);
    return a;
}

std::vector<uint8_t> Answer::Bytes(uint32_t machine) const {
    if (raw_) return bytes_;
    std::vector<uint8_t> frame(wire::FrameLength(command_), 0);
    // The payload starts after seven leading bytes and one byte follows it, hence the 8. Seal
    // comes last because the frame's sum must cover the payload.
    std::copy_n(bytes_.begin(), std::min(bytes_.size(), frame.size() - 8), frame.begin() + 7);
    wire::Seal(frame.data(), command_, machine);
    return frame;
}

std::span<const uint8_t> FrameRecord::Payload() const {
    if (bytes.size() < 8) return {};
    return std::span<const uint8_t>(bytes).subspan(7, bytes.size() - 8);
}

namespace parts {

std::vector<uint8_t> BaseItemFrame(const Item &item, int index, uint32_t number) {
    const bool set = item.Set();
    std::vector<uint8_t> f(wire::FrameLength(wire::kBaseItem), 0);
    uint8_t *p = f.data() + 7;
    wire::Store16BE(p + 0, static_cast<uint16_t>(index));
    // An item can hold just one part: a name without goods goes out with its goods block filled
    // with 0xFF, and an item that is not Set() has both filled.
    if (set && item.nameLoaded) {
        std::memcpy(p + 2, item.name, 24);
        wire::NameToOem(p + 2);
    } else {
        std::memset(p + 2, 0xFF, 24);
    }
    if (set && item.goodsLoaded) {
        std::memcpy(p + 26, item.goods, 13);
        // The base keeps numbers little-endian and the line big-endian: a price of 45 is stored as
        // 2D 00 00 00 and sent as 00 00 00 2D.
        wire::Store32BE(p + 39, wire::Load32LE(item.goods + 13));
        wire::Store32BE(p + 43, wire::Load32LE(item.goods + 17));
        std::memcpy(p + 47, item.goods + 21, 3);
    } else {
        std::memset(p + 26, 0xFF, 24);
    }
    wire::Seal(f.data(), wire::kBaseItem, number);
    return f;
}

uint16_t LoadItem(const uint8_t *payload) {
    return wire::Load16BE(payload + 24);
}

int StoreLoad(Base &base, uint8_t command, const uint8_t *payload) {
    const uint16_t index = LoadItem(payload);
    // Refused before the base is touched: 1000 is the last index stored, 1001 gives -1.
    if (index >= kItemCount) return -1;
    Item &item = base[index];
    if (command == wire::kGoodsLoad) {
        std::memcpy(item.goods, payload, 24);
        wire::Store32LE(item.goods + 13, wire::Load32BE(payload + 13));
        wire::Store32LE(item.goods + 17, wire::Load32BE(payload + 17));
        // Set even for a block that starts with 0xFF; such a load replaces the goods, and
        // Item::Set() then no longer counts them.
        item.goodsLoaded = true;
    } else {
        std::memcpy(item.name, payload, 24);
        wire::NameToAnsi(item.name);
        item.nameLoaded = true;
    }
    return index;
}

}  // namespace parts
}  // namespace kvsim
