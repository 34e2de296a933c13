// Frames and blocks of the poll thread: pure functions, no I/O, no state.
//
// The channel driver reads the codec's length table without the base transfer commands, which
// it does not know, and prepares every outgoing frame with a 32-bit code in bytes 7 to 10
// before the payload is written over it. Received frames get a looser test than the link
// library's: a length limit of 35 and no comparison with the number of bytes read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kkm_journal.h"
#include "kkm_protocol.h"
#include "kkmpoll.h"

namespace kkmpoll {

// Every frame, sent or received, lives in a buffer of this size.
constexpr size_t kFrameBuffer = 40;
using Frame = std::array<uint8_t, kFrameBuffer>;

constexpr size_t kMaxReceivedLength = 35;
constexpr size_t kBarcodeChars = kkm::kBarcodeSize;
constexpr size_t kNameChars = kkm::kNameSize;
constexpr uint8_t kReplyFlags = 0x60;

// The command numbers and the field offsets are the codec's.
using kkm::Command;
using kkm::kAck;
using kkm::kBarcodeQuery;
using kkm::kCodeReply;
using kkm::kGoodsQuery;
using kkm::kGoodsReply;
using kkm::kItemReport;
using kkm::kNameQuery;
using kkm::kNameReply;
using kkm::kPoll;
using kkm::kShortReport;

// The driver's length table: the codec's, but 8 for the base transfer (5, 6 and 105), as for
// every command it does not know.
uint8_t PollFrameLength(uint8_t command);

// Zeros, header (length, command, machine number big-endian, 0) and `code` big-endian in
// bytes 7 to 10. Returns the frame length. The payload goes over bytes 7 onward, then SealFrame.
size_t PrepareFrame(Frame &frame, uint8_t command, uint32_t machine, int32_t code);

// Writes the checksum into the frame's last byte. Returns the frame length.
size_t SealFrame(Frame &frame);

// The receive test: length byte at most 35, bytes 0 to length − 1 summing to 0, and the length
// table's entry for the command equal to the length byte. Bytes behind the frame are ignored.
bool CheckReceived(const Frame &frame);

// The first `got` bytes of the buffer begin a frame that is still arriving: fewer than its length
// byte says, that length the driver's table's for a command it knows (an Ack among them), and the
// command byte, once it is there, that command.
bool RequestBegun(const Frame &frame, size_t got);

// The time `bytes` more bytes take on the line at 19200 baud, 10 bit times each, in whole
// milliseconds rounded up.
uint32_t LineTimeMs(size_t bytes);

// Host reals to the 32-bit whole numbers on the line: truncated toward zero; beyond the range
// INT32_MAX or INT32_MIN, NaN 0.
int32_t SaturateToInt32(double value);

// The decimal real spelled by the 13 barcode bytes 7 to 19 of a BarcodeQuery: leading blanks
// skipped, an optional sign, digits with an optional point and exponent, up to the first byte
// that cannot continue the number or a 0 byte; no digits give 0.
double ParseBarcode(const Frame &request);

// Fills a cleared ItemBlock for a ChannelLookup of the request (GoodsQuery, NameQuery: by code;
// BarcodeQuery: by barcode).
void PrepareLookup(const Frame &request, ItemBlock &block);

// Reply frames for the polled channel `machine`, from the block the host filled in (or left
// cleared) and whether it knows the item. Each returns the length of the sealed frame.
size_t BuildGoodsReply(Frame &frame, uint32_t machine, const ItemBlock &block, bool known);
size_t BuildNameReply(Frame &frame, uint32_t machine, const ItemBlock &block, bool known);
size_t BuildCodeReply(Frame &frame, uint32_t machine, const ItemBlock &block, bool known);
size_t BuildAck(Frame &frame, uint32_t machine);
size_t BuildPoll(Frame &frame, uint32_t machine);

// What an ItemReport or ShortReport becomes for the host.
struct Report {
    int32_t code = 0;             // ChannelNotify code; 0: nothing for the host
    const void *block = nullptr;  // the block to hand over
};

Report DecodeItemReport(const Frame &request, ItemBlock &item, SectionBlock &section);
Report DecodeShortReport(const Frame &request, ShortBlock &block);

// An ItemReport or ShortReport as the report journal keeps it, received now.
kkmjournal::Report JournalRecord(const Frame &request);

}  // namespace kkmpoll
