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
// Every writer appends a whole record under the journal's lock (kkm_file_lock), so several
// programs may write one journal. A reader finds records by their check and shape, wherever they
// stand: a stretch that holds none (two journals joined where the first ended torn, a spoiled
// sector) is stepped over byte by byte, counted, and reading goes on at the next whole record.
//
// The end of a journal: at most one record's length after its last whole record is a record on
// its way or one a crash cut short. Readers leave it for their next read; the next append cuts it
// off (under the lock, nobody else is writing then) and writes in its place. A longer stretch is
// damage: never cut, it stays for readers to step over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
// False when the check does not match or the record is not of a report's shape: the command is
// neither report, or a byte that is always 0 (19, 34, 35, and the fields the other report fills)
// is not.
bool Decode(const uint8_t (&bytes)[kRecordSize], Report *report);

// Where the next record goes in a journal of `size` bytes whose last `n` bytes are `last` (n is
// at least the smaller of size and two records): right after the last whole record when at most a
// record's length follows it, else at the end.
int64_t AppendAt(int64_t size, const uint8_t *last, size_t n);

// Reads a journal's bytes in order, given in pieces of any size. What it has read is whole
// records and the damaged stretches between them; what follows `end()`, never more than a
// record's length, waits for more bytes (a record on its way), so a reader that follows a journal
// goes on from there. A stretch longer than a record is damage at once, though its last bytes
// wait with the rest.
class Reader {
  public:
    explicit Reader(int64_t from = 0) : end_(from), next_(from) {}

    // The next n bytes of the journal; each whole record in them goes to *out, in file order.
    void Feed(const uint8_t *bytes, size_t n, std::vector<Report> *out);

    int64_t end() const { return end_; }          // where the next read begins
    int64_t skipped() const { return skipped_; }  // bytes of damage stepped over

  private:
    void Damage(int64_t upTo);

    int64_t end_;   // after the last record or the damage read
    int64_t next_;  // the first byte not yet tried as a record's start
    int64_t skipped_ = 0;
    bool inDamage_ = false;               // end_ is in a stretch of damage, not after a record
    uint8_t held_[kRecordSize - 1] = {};  // the bytes from next_ on, fewer than a record
    size_t heldCount_ = 0;
};

// How long an append waits for the lock while another writer holds it: each holds it for one
// write and one flush.
constexpr int32_t kLockWaitMs = 1000;

enum class AppendResult {
    Written,      // the record is on the disk
    OpenFailed,   // the journal cannot be opened or created
    Busy,         // another writer held the lock for kLockWaitMs, or the file cannot be locked;
                  // nothing was written
    WriteFailed,  // the write or the flush failed; this record's bytes were cut off again
};

// Opens (or creates) the journal at `path`, takes its lock, cuts a torn tail off, writes the
// record after the last whole one (or at the end, after damage), flushes it to the disk, lets the
// lock go and closes the journal again, so that the file can be moved away for archiving at any
// moment. A record that could not be written whole and flushed is cut off again (as far as the
// disk lets us): under the lock, no other writer's bytes can follow it.
AppendResult Append(const char *path, const Report &report);

}  // namespace kkmjournal
