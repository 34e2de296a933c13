// The lines of the line trace: pure functions, no I/O, no state.
//
// One line for every frame written or read, and one for every read that was dropped:
//   12:04:05.250 COM2 > Poll 08 01 FF FF FF FF 00 FB
//   12:04:05.300 COM2 < Ack 08 A5 00 00 30 39 00 EA
//   12:04:05.350 COM2 < dropped 08 A5 00 00 30 39 00 EB -- checksum: the bytes sum to 01, not 00
//   12:04:05.400 COM2 ! 17 lines lost: the trace file could not keep up
//   12:04:05.450 COM2 ! tcp://10.0.0.5:4001: the connection is refused; the next attempt in 2 s
// and a first line when the trace starts, "# kkmlink trace, 2025-01-31 12:04:05.250".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kkmtrace {

// Bytes kept of one read or write: more than a driver ever reads at once (500).
constexpr size_t kEntryBytes = 512;

enum class Event : uint8_t {
    Written,  // a frame sent to the line
    Read,     // a frame taken from the line
    Dropped,  // bytes read that were not taken as a frame
    Note,     // what the port had to say, as text in the bytes
};

// Why bytes read were dropped. The numbers a reason names travel in Drop::a and Drop::b.
enum class Reason : uint8_t {
    None,
    Overlong,      // a: length byte, b: the receiver's limit
    CountDiffers,  // a: length byte, b: bytes read
    BadSum,        // a: the 8-bit sum of the frame's bytes
    WrongLength,   // a: length byte, b: the length of the command in byte 1
    NotBaseItem,   // the base stream goes on with something that is not a BaseItem
    OtherMachine,  // a: the BaseItem's machine number, b: the one that was asked
    Incomplete,    // the start of a frame, and nothing more arrived
    Unframed,      // neither a BaseItem nor an Ack where the base stream goes on
    BeforeStream,  // bytes ahead of the base stream (the end of an earlier answer)
    BehindFrame,   // bytes read in the same piece behind a frame that was taken
};

struct Drop {
    Reason reason = Reason::None;
    uint32_t a = 0;
    uint32_t b = 0;
};

// One line to be written, as the driver hands it over: copied in, formatted later.
struct Entry {
    int64_t millis = 0;  // system clock, milliseconds since the epoch
    int16_t port = 0;    // COMn
    Event event = Event::Written;
    Drop drop;
    uint32_t count = 0;  // bytes on the line; the first kEntryBytes of them are kept
    uint8_t bytes[kEntryBytes] = {};
};

// Local calendar time of a line.
struct ClockTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// A receiver's test of a frame: the length byte's limit, whether it must equal the number of
// bytes read, and the receiver's length table.
struct FrameRules {
    size_t maxLength;
    bool countMustMatch;
    uint8_t (*lengthOf)(uint8_t command);
};

// The command's name (Poll, GoodsReply, ... Ack); nullptr for a code that has none.
const char *CommandName(uint8_t command);

// Why `count` bytes read (count > 0) fail the test of `rules`. `available` bytes of the buffer
// may be looked at (at least count): a receiver that does not compare the count sums the bytes
// up to the length byte, read or not. Reason::None when they pass.
Drop ExplainRefusal(const uint8_t *bytes, size_t count, size_t available, const FrameRules &rules);

// Why the front of a base stream (`available` bytes) is not the 58-byte BaseItem of register
// `machine`. Reason::None when it is.
Drop ExplainStreamItem(const uint8_t *bytes, size_t available, uint32_t machine);

// The text after "--" in a dropped line.
std::string DescribeDrop(const Drop &drop, const uint8_t *bytes, size_t count);

// The line of an entry, without its line end.
std::string FormatEntry(const Entry &entry, const ClockTime &time);

// The line that stands for `count` lines that did not fit the buffer; the time and port are
// those of the first of them.
std::string FormatLost(uint64_t count, int port, const ClockTime &time);

// The first line of a trace.
std::string FormatHeader(const char *module, const ClockTime &time);

// Local time of a system clock reading in milliseconds.
ClockTime ToClockTime(int64_t millis);

}  // namespace kkmtrace
