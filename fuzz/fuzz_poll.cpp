// Fuzzes the channel driver's side of the line with arbitrary bytes: the receive check on a read
// buffer laid out as the poll thread lays it out, the decoding of what passes (lookups, item and
// short reports, the barcode read as a number) and the reply frames built from a host block whose
// every byte comes from the input (reals that are NaN, infinite or huge, names without a zero).
// Every frame that goes back to a register must be whole and correct.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "kkmpoll.h"
#include "poll_frames.h"

namespace {

using kkmpoll::Frame;

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

uint8_t Sum(const uint8_t *p, size_t n) {
    unsigned s = 0;
    for (size_t i = 0; i < n; ++i) s += p[i];
    return static_cast<uint8_t>(s);
}

uint32_t Be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A sealed reply: its length from the driver's table, a zero sum, the polled number, and nothing
// written behind it but the code every frame is prepared with (bytes 7 to 10).
void RequireSealed(const Frame &frame, size_t length, uint8_t command, uint32_t machine) {
    Require(length == kkmpoll::PollFrameLength(command));
    Require(frame[0] == length && frame[1] == command && frame[6] == 0);
    Require(Be32(frame.data() + 2) == machine);
    Require(Sum(frame.data(), length) == 0);
    for (size_t i = length < 11 ? 11 : length; i < frame.size(); ++i) Require(frame[i] == 0);
}

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The barcode read as a number agrees with the C library's decimal conversion wherever the
// text is a decimal number (the driver leaves out hexadecimal, "inf" and "nan").
void CheckBarcodeNumber(const Frame &request) {
    const double got = kkmpoll::ParseBarcode(request);
    char text[14];
    std::memcpy(text, request.data() + 7, 13);
    text[13] = '\0';
    const char *p = text;
    while (*p != '\0' && IsBlank(*p)) ++p;
    if (*p == '+' || *p == '-') ++p;
    const bool digit = *p >= '0' && *p <= '9';
    const bool point = *p == '.' && p[1] >= '0' && p[1] <= '9';
    if (!digit && !point) {
        Require(got == 0.0);
        return;
    }
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return;  // "0" then a letter: not compared
    errno = 0;
    const double want = std::strtod(text, nullptr);
    if (std::fabs(want) < 2.2250738585072014e-308) {
        Require(std::fabs(got) < 2.2250738585072014e-308);  // underflow: zero or subnormal
        return;
    }
    Require(got == want);
}

void CheckReports(const Frame &request) {
    ItemBlock item;
    SectionBlock section;
    ShortBlock shortBlock;
    std::memset(&item, 0xA5, sizeof item);
    std::memset(&section, 0xA5, sizeof section);
    std::memset(&shortBlock, 0xA5, sizeof shortBlock);
    const uint32_t machine = Be32(request.data() + 2);
    if (request[1] == kkmpoll::kItemReport) {
        const kkmpoll::Report r = kkmpoll::DecodeItemReport(request, item, section);
        const uint8_t kind = request[7];
        const int32_t code = static_cast<int32_t>(Be32(request.data() + 11));
        switch (kind) {
            case 0x10:
                Require(r.code == ChannelReport10 && r.block == &item);
                break;
            case 0x90:
                Require(r.code == ChannelReport90 && r.block == &item);
                break;
            case 0x20:
            case 0xA0:
                if (code < 0) {
                    Require(r.code == ChannelReportSection && r.block == &section);
                    Require(section.machineNumber == machine && section.section == request[8]);
                    Require(section.reserved == 0);
                } else {
                    Require(r.code == ChannelReportPriced && r.block == &item);
                }
                break;
            default:
                Require(r.code == 0);
                break;
        }
        if (r.block == &item) {
            Require(item.machineNumber == machine && item.code == code && item.byBarcode == 0);
            Require(item.barcode == 0.0 && item.name[0] == 0 && item.section == 0);
            Require(std::isfinite(item.quantity) && std::isfinite(item.price));
        }
    } else if (request[1] == kkmpoll::kShortReport) {
        const kkmpoll::Report r = kkmpoll::DecodeShortReport(request, shortBlock);
        Require(r.code == ChannelShortReport && r.block == &shortBlock);
        Require(shortBlock.machineNumber == machine && shortBlock.kind == request[7]);
        Require(shortBlock.value == (request[8] << 8 | request[9]));
        for (uint8_t b : shortBlock.reserved) Require(b == 0);
    }
}

// The replies to a query, from a block the host filled with the given bytes.
void CheckReplies(const Frame &request, const uint8_t *host, size_t hostSize, uint32_t machine) {
    ItemBlock block;
    kkmpoll::PrepareLookup(request, block);
    Require(block.machineNumber == Be32(request.data() + 2));
    Require(block.byBarcode == (request[1] == kkmpoll::kBarcodeQuery ? 1 : 0));
    std::memcpy(&block, host, hostSize < sizeof block ? hostSize : sizeof block);

    for (bool known : {false, true}) {
        Frame frame;
        frame.fill(0xCC);
        size_t n = kkmpoll::BuildGoodsReply(frame, machine, block, known);
        RequireSealed(frame, n, kkmpoll::kGoodsReply, machine);
        Require(frame[28] == kkmpoll::kReplyFlags && frame[29] == 0 && frame[30] == block.section);
        if (known) {
            for (size_t i = 7; i < 20; ++i)
                Require(frame[i] == '-' || (frame[i] >= '0' && frame[i] <= '9'));
        } else {
            Require(frame[7] == 0xFF && frame[8] == 0);
        }

        frame.fill(0xCC);
        n = kkmpoll::BuildNameReply(frame, machine, block, known);
        RequireSealed(frame, n, kkmpoll::kNameReply, machine);
        if (!known) Require(frame[7] == 0);

        frame.fill(0xCC);
        n = kkmpoll::BuildCodeReply(frame, machine, block, known);
        RequireSealed(frame, n, kkmpoll::kCodeReply, machine);
        Require(static_cast<int32_t>(Be32(frame.data() + 7)) == (known ? block.code : -1));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::setlocale(LC_ALL, "C");
    return 0;
}

// Input: the bytes a read brings (at most 40 reach the buffer), then the host's block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t lineBytes = data[0] % (kkmpoll::kFrameBuffer + 1);
    ++data;
    --size;
    const size_t read = lineBytes < size ? lineBytes : size;

    Frame request;
    request.fill(0);
    std::fill(request.begin(), request.begin() + 6, 0xFF);
    std::memcpy(request.data(), data, read);
    const uint8_t *host = data + read;
    const size_t hostSize = size - read;

    const bool ok = kkmpoll::CheckReceived(request);
    if (read == 0) Require(!ok);  // silence is never a frame
    if (!ok) return 0;
    const size_t length = request[0];
    Require(length >= 8 && length <= kkmpoll::kMaxReceivedLength);
    Require(kkmpoll::PollFrameLength(request[1]) == length);
    Require(Sum(request.data(), length) == 0);

    const uint32_t machine = hostSize >= 4 ? Be32(host) : 0x12345678u;
    switch (request[1]) {
        case kkmpoll::kBarcodeQuery:
            // The driver puts a terminator over the checksum before reading the number.
            request[20] = 0;
            CheckBarcodeNumber(request);
            [[fallthrough]];
        case kkmpoll::kGoodsQuery:
        case kkmpoll::kNameQuery:
            CheckReplies(request, host, hostSize, machine);
            break;
        case kkmpoll::kItemReport:
        case kkmpoll::kShortReport: {
            CheckReports(request);
            Frame ack;
            RequireSealed(ack, kkmpoll::BuildAck(ack, machine), kkmpoll::kAck, machine);
            break;
        }
        default:
            break;
    }
    return 0;
}
