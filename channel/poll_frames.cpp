#include "poll_frames.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "kkm_protocol.h"
#include "kkmplatform.h"

namespace kkmpoll {
namespace {

// Frame offsets of the payload fields the driver reads and writes.
constexpr size_t kPayload = kkm::kHeaderSize;
constexpr size_t kCodeAt = kPayload + kkm::kQueryCode;
constexpr size_t kBarcodeAt = kPayload + kkm::kBqBarcode;
constexpr size_t kReplyPrice = kPayload + kkm::kGtPrice;
constexpr size_t kReplyQuantity = kPayload + kkm::kGtQuantity;
constexpr size_t kReplyFlagsAt = kPayload + kkm::kGtFlags;
constexpr size_t kReplyGroup = kPayload + kkm::kGtGroup;
constexpr size_t kReplySection = kPayload + kkm::kGtSection;
constexpr size_t kReportKind = kPayload + kkm::kIrKind;
constexpr size_t kReportSection = kPayload + kkm::kIrSection;
constexpr size_t kReportCode = kPayload + kkm::kIrCode;
constexpr size_t kReportPrice = kPayload + kkm::kIrPrice;
constexpr size_t kReportQuantity = kPayload + kkm::kIrQuantity;
constexpr size_t kShortKind = kPayload + kkm::kSrKind;
constexpr size_t kShortValue = kPayload + kkm::kSrValue;

int32_t LoadSigned32(const uint8_t *p) {
    return static_cast<int32_t>(kkm::Load32BE(p));
}

void StoreSigned32(uint8_t *p, int32_t v) {
    kkm::Store32BE(p, static_cast<uint32_t>(v));
}

// Copies a text of at most `limit` characters to the payload with its terminating zero, and no
// further. A text of exactly `limit` characters puts its zero on the byte after the field, which
// the caller's next field or the checksum covers. Returns the number of characters copied.
size_t CopyText(Frame &frame, const char *text, size_t available, size_t limit) {
    size_t n = 0;
    while (n < limit && n < available && text[n] != '\0') ++n;
    std::memcpy(frame.data() + kPayload, text, n);
    frame[kPayload + n] = 0;
    return n;
}

}  // namespace

uint8_t PollFrameLength(uint8_t command) {
    switch (command) {
        case kkm::kGoodsLoad:
        case kkm::kNameLoad:
        case kkm::kBaseItem:
            return kkm::kMinFrameLength;  // the link library's base transfer: unknown here
        default:
            return kkm::FrameLength(command);
    }
}

size_t PrepareFrame(Frame &frame, uint8_t command, uint32_t machine, int32_t code) {
    frame.fill(0);
    const uint8_t length = PollFrameLength(command);
    frame[0] = length;
    frame[1] = command;
    kkm::Store32BE(frame.data() + kkm::kFrameMachine, machine);
    frame[kkm::kFrameReserved] = 0;
    StoreSigned32(frame.data() + kCodeAt, code);
    return length;
}

size_t SealFrame(Frame &frame) {
    const size_t length = frame[0];
    // Prepared frames are at most 32 bytes; a corrupted length must not write past the buffer.
    if (length < kkm::kMinFrameLength || length > frame.size()) return 0;
    frame[length - 1] = kkm::Checksum(frame.data(), length - 1);
    return length;
}

bool CheckReceived(const Frame &frame) {
    const size_t length = frame[0];
    if (length > kMaxReceivedLength) return false;
    if (kkm::ByteSum(frame.data(), length) != 0) return false;
    return PollFrameLength(frame[1]) == length;
}

namespace {

// The commands of the driver's table, and the Ack a register answers a Poll with.
bool KnownRequest(uint8_t command) {
    return command == kAck || PollFrameLength(command) != kkm::kMinFrameLength;
}

}  // namespace

bool RequestBegun(const Frame &frame, size_t got) {
    const size_t length = frame[0];
    if (got == 0 || got >= length || length > kMaxReceivedLength) return false;
    if (got >= 2) return KnownRequest(frame[1]) && PollFrameLength(frame[1]) == length;
    for (unsigned c = 0; c <= 0xFF; ++c) {  // only the length byte is in: any command of it
        const auto command = static_cast<uint8_t>(c);
        if (KnownRequest(command) && PollFrameLength(command) == length) return true;
    }
    return false;
}

uint32_t LineTimeMs(size_t bytes) {
    constexpr size_t kBitsPerByte = 10;
    constexpr size_t kBaud = 19200;
    return static_cast<uint32_t>((bytes * kBitsPerByte * 1000 + kBaud - 1) / kBaud);
}

int32_t SaturateToInt32(double value) {
    if (std::isnan(value)) return 0;
    // The largest doubles that truncate into the range are just below 2^31 and above −2^31 − 1.
    if (value >= 2147483648.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

double ParseBarcode(const Frame &request) {
    // The 13 characters and a terminator in place of the checksum after them.
    char text[kBarcodeChars + 1];
    std::memcpy(text, request.data() + kBarcodeAt, kBarcodeChars);
    text[kBarcodeChars] = '\0';

    const char *p = text;
    const char *end = text + std::strlen(text);
    while (p < end &&
           (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r')) {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // Decimal only: no "inf", "nan" or hexadecimal, which a keypad cannot produce.
    const bool digitFirst = p < end && *p >= '0' && *p <= '9';
    const bool pointFirst = p + 1 < end && *p == '.' && p[1] >= '0' && p[1] <= '9';
    if (!digitFirst && !pointFirst) return 0.0;

    double value = 0.0;
    const auto [last, error] = std::from_chars(p, end, value, std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        // Only an exponent can take 13 characters out of range: overflow is infinite, underflow
        // is zero. Tell them apart by the exponent's sign.
        const char *e = p;
        while (e < last && *e != 'e' && *e != 'E') ++e;
        const bool tiny = e + 1 < last && e[1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

void PrepareLookup(const Frame &request, ItemBlock &block) {
    std::memset(&block, 0, sizeof block);
    block.machineNumber = kkm::FrameMachine(request.data());
    if (request[1] == kBarcodeQuery) {
        block.byBarcode = 1;
        block.barcode = ParseBarcode(request);
    } else {
        block.byBarcode = 0;
        block.code = LoadSigned32(request.data() + kCodeAt);
    }
}

size_t BuildGoodsReply(Frame &frame, uint32_t machine, const ItemBlock &block, bool known) {
    PrepareFrame(frame, kGoodsReply, machine, -1);
    if (known) {
        // Large enough for any double printed with "%.0f" (up to 309 digits and a sign).
        char text[512];
        const double barcode = std::isfinite(block.barcode) ? block.barcode : 0.0;
        const int n = std::snprintf(text, sizeof text, "%013.0f", barcode);
        CopyText(frame, text, n > 0 ? static_cast<size_t>(n) : 0, kBarcodeChars);
    } else {
        const char unknown[] = {static_cast<char>(0xFF), '\0'};
        CopyText(frame, unknown, 1, kBarcodeChars);
    }
    // From the block whether known or not: an unknown item's block is the cleared one.
    StoreSigned32(frame.data() + kReplyPrice, SaturateToInt32(block.price * 100));
    StoreSigned32(frame.data() + kReplyQuantity, SaturateToInt32(block.quantity * 1000));
    frame[kReplyFlagsAt] = kReplyFlags;
    frame[kReplyGroup] = 0;
    frame[kReplySection] = block.section;
    return SealFrame(frame);
}

size_t BuildNameReply(Frame &frame, uint32_t machine, const ItemBlock &block, bool known) {
    PrepareFrame(frame, kNameReply, machine, -1);
    const char *name = known ? block.name : "";
    const size_t available = known ? sizeof block.name : 0;
    const size_t n = CopyText(frame, name, available, kNameChars);
    auto *text = reinterpret_cast<char *>(frame.data() + kPayload);
    AnsiToOemBuff(text, text, static_cast<uint32_t>(n));
    return SealFrame(frame);
}

size_t BuildCodeReply(Frame &frame, uint32_t machine, const ItemBlock &block, bool known) {
    PrepareFrame(frame, kCodeReply, machine, known ? block.code : -1);
    return SealFrame(frame);
}

size_t BuildAck(Frame &frame, uint32_t machine) {
    PrepareFrame(frame, kAck, machine, -1);
    return SealFrame(frame);
}

size_t BuildPoll(Frame &frame, uint32_t machine) {
    PrepareFrame(frame, kPoll, machine, -1);
    return SealFrame(frame);
}

Report DecodeItemReport(const Frame &request, ItemBlock &item, SectionBlock &section) {
    std::memset(&item, 0, sizeof item);
    const uint32_t machine = kkm::FrameMachine(request.data());
    const uint8_t kind = request[kReportKind];
    const int32_t code = LoadSigned32(request.data() + kReportCode);
    const double price = LoadSigned32(request.data() + kReportPrice) * 0.01;
    const double quantity = LoadSigned32(request.data() + kReportQuantity) / 1000.0;
    item.machineNumber = machine;
    item.byBarcode = 0;
    item.barcode = 0;
    item.code = code;
    item.quantity = quantity;

    switch (kind) {
        case 0x10:
            return {ChannelReport10, &item};
        case 0x90:
            return {ChannelReport90, &item};
        case 0x20:
        case 0xA0:
            if (code < 0) {
                std::memset(&section, 0, sizeof section);
                section.machineNumber = machine;
                section.quantity = quantity;
                section.price = price;
                section.section = request[kReportSection];
                section.reserved = 0;
                return {ChannelReportSection, &section};
            }
            item.price = price;
            return {ChannelReportPriced, &item};
        default:
            return {};
    }
}

Report DecodeShortReport(const Frame &request, ShortBlock &block) {
    std::memset(&block, 0, sizeof block);
    block.machineNumber = kkm::FrameMachine(request.data());
    block.value = kkm::Load16BE(request.data() + kShortValue);
    block.kind = request[kShortKind];
    return {ChannelShortReport, &block};
}

kkmjournal::Report JournalRecord(const Frame &request) {
    const uint32_t machine = kkm::FrameMachine(request.data());
    if (request[1] == kShortReport)
        return kkmjournal::ShortReport(machine, request[kShortKind],
                                       kkm::Load16BE(request.data() + kShortValue));
    // Bytes 2 and 3 of the payload, which nothing interprets, are kept as they came.
    return kkmjournal::ItemReport(
        machine, request[kReportKind], request[kReportSection], request.data() + kReportSection + 1,
        static_cast<int32_t>(kkm::Load32BE(request.data() + kReportCode)),
        static_cast<int32_t>(kkm::Load32BE(request.data() + kReportPrice)),
        static_cast<int32_t>(kkm::Load32BE(request.data() + kReportQuantity)));
}

}  // namespace kkmpoll
