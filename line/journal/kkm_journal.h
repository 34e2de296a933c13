// The report journal: every ItemReport and ShortReport a register sent, one fixed 40-byte record
// each, little-endian, appended and flushed to the disk before the register gets its Ack. Shared
// by the catalogue program's store and the channel driver, so both write the same layout.
//
// Record layout (offsets in bytes, integers little-endian):
//   0  8  time       milliseconds since 1970-01-01 00:00 UTC when the PC received the report
//   8  2  utcOffset  the PC's local offset from UTC then, in minutes, signed (for display)
//  10  1  command    102 ItemReport or 103 ShortReport
//  11  1  kind       the report's kind byte
//  12  4  register   the register's factory number (the frame's MachineNumber)
//  16  1  section    ItemReport: section; ShortReport: 0
//  17  2  unused     ItemReport: payload bytes 2 and 3 as received; ShortReport: 0
//  19  1  0
//  20  4  code       ItemReport: item code, signed; ShortReport: 0
//  24  4  price      ItemReport: price, signed, as sent; ShortReport: 0
//  28  4  quantity   ItemReport: quantity, signed, as sent; ShortReport: 0
//  32  2  value      ShortReport: the 16-bit value; ItemReport: 0
//  34  2  0
//  36  4  check      CRC-32 (the one of zlib and PNG) of bytes 0 to 35
//
// A record that is short or fails its check at the end of the file is torn (a crash during its
// write): readers ignore it and the next append cuts it off.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kkmjournal {

constexpr size_t kRecordSize = 40;
constexpr uint8_t kItemReport = 102;
constexpr uint8_t kShortReport = 103;

namespace offset {
constexpr size_t Time = 0;
constexpr size_t UtcOffset = 8;
constexpr size_t Command = 10;
constexpr size_t Kind = 11;
constexpr size_t Register = 12;
constexpr size_t Section = 16;
constexpr size_t Unused = 17;
constexpr size_t Code = 20;
constexpr size_t Price = 24;
constexpr size_t Quantity = 28;
constexpr size_t Value = 32;
constexpr size_t Check = 36;
}  // namespace offset

struct Report {
    int64_t timeMs = 0;
    int16_t utcOffsetMinutes = 0;
    uint8_t command = 0;
    uint8_t kind = 0;
    uint32_t machine = 0;
    uint8_t section = 0;
    uint8_t unused[2] = {};
    int32_t code = 0;
    int32_t price = 0;
    int32_t quantity = 0;
    uint16_t value = 0;

    // The same report: everything the register sent, the time of arrival left out.
    bool SameAs(const Report &other) const;
};

// A report as it arrived now (kkm_wall_clock), from its fields.
Report ItemReport(uint32_t machine, uint8_t kind, uint8_t section, const uint8_t unused[2],
                  int32_t code, int32_t price, int32_t quantity);
Report ShortReport(uint32_t machine, uint8_t kind, uint16_t value);

uint32_t Crc32(const uint8_t *bytes, size_t n);

void Encode(const Report &report, uint8_t (&bytes)[kRecordSize]);
// False when the check does not match or the command is neither report.
bool Decode(const uint8_t (&bytes)[kRecordSize], Report *report);

// Where a journal of `size` bytes ends in whole records, when the record that starts at the
// last whole-record boundary has checked `lastGood` (only looked at when size holds one): a
// torn tail is left out.
int64_t WholeEnd(int64_t size, bool lastGood);

enum class AppendResult {
    Written,      // the record is on the disk
    OpenFailed,   // the journal cannot be opened or created
    WriteFailed,  // the write or the flush failed; the journal was cut back to its records
};

// Opens (or creates) the journal at `path`, cuts a torn tail off, writes the record after the
// last whole one, flushes it to the disk and closes the journal again, so that the file can be
// moved away for archiving at any moment. A record that could not be written whole and flushed
// is cut off again (as far as the disk lets us).
AppendResult Append(const char *path, const Report &report);

}  // namespace kkmjournal
