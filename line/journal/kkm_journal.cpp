/*
 * Turns reports from registers into fixed-size checksummed records and appends them to a journal
 * file. A report is built with the current wall clock, and Append then encodes it and writes it at
 * an offset it works out from the file's size and the check of its last whole record. Nothing is
 * kept in memory between calls: each Append opens the file, repairs its tail, writes, flushes and
 * closes. Encode and Decode mirror each other field by field, so a change to one needs the same
 * change in the other.
 */
#include "kkm_journal.h"

#include <cstring>

#include "kkm_bytes.h"
#include "kkmplatform.h"

namespace kkmjournal {

// The UTC offset is left out along with the time, so the same report received again after a clock
// change still compares equal.
bool Report::SameAs(const Report &o) const {
    return command == o.command && kind == o.kind && machine == o.machine && section == o.section &&
           unused[0] == o.unused[0] && unused[1] == o.unused[1] && code == o.code &&
           price == o.price && quantity == o.quantity && value == o.value;
}

namespace {

// Fields not set here or by the caller keep the zeros of Report's initializers, which is how a
// ShortReport gets code, price and quantity 0.
Report Now(uint32_t machine, uint8_t command, uint8_t kind) {
    Report r;
    int32_t offset = 0;
    kkm_wall_clock(&r.timeMs, &offset);
    r.utcOffsetMinutes = static_cast<int16_t>(offset);
    r.machine = machine;
    r.command = command;
    r.kind = kind;
    return r;
}

// The file closes on every path out of Append.
class File {
  public:
    explicit File(const char *path) : handle_(kkm_file_open(path)) {}
    ~File() {
        if (handle_ >= 0) kkm_file_close(handle_);
    }
    // A copy would close the same handle a second time.
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    int32_t handle() const { return handle_; }

  private:
    int32_t handle_;
};

}  // namespace

Report ItemReport(uint32_t machine, uint8_t kind, uint8_t section, const uint8_t unused[2],
                  int32_t code, int32_t price, int32_t quantity) {
    Report r = Now(machine, kItemReport, kind);
    r.section = section;
    r.unused[0] = unused[0];
    r.unused[1] = unused[1];
    r.code = code;
    r.price = price;
    r.quantity = quantity;
    return r;
}

Report ShortReport(uint32_t machine, uint8_t kind, uint16_t value) {
    Report r = Now(machine, kShortReport, kind);
    r.value = value;
    return r;
}

uint32_t Crc32(const uint8_t *bytes, size_t n) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        crc ^= bytes[i];
        // The subtraction makes a mask of all ones when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch. With n = 0 the result is 0.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Encode(const Report &r, uint8_t (&b)[kRecordSize]) {
    // Bytes 19, 34 and 35 are stored by no line below, yet the check covers them, so they must be
    // cleared first.
    std::memset(b, 0, sizeof b);
    const auto time = static_cast<uint64_t>(r.timeMs);
    kkm::Store32LE(b + offset::Time, static_cast<uint32_t>(time));
    kkm::Store32LE(b + offset::Time + 4, static_cast<uint32_t>(time >> 32));
    kkm::Store16LE(b + offset::UtcOffset, static_cast<uint16_t>(r.utcOffsetMinutes));
    b[offset::Command] = r.command;
    b[offset::Kind] = r.kind;
    kkm::Store32LE(b + offset::Register, r.machine);
    b[offset::Section] = r.section;
    b[offset::Unused] = r.unused[0];
    b[offset::Unused + 1] = r.unused[1];
    kkm::Store32LE(b + offset::Code, static_cast<uint32_t>(r.code));
    kkm::Store32LE(b + offset::Price, static_cast<uint32_t>(r.price));
    kkm::Store32LE(b + offset::Quantity, static_cast<uint32_t>(r.quantity));
    kkm::Store16LE(b + offset::Value, r.value);
    // Must stay last, since it sums the 36 bytes stored above.
    kkm::Store32LE(b + offset::Check, Crc32(b, offset::Check));
}

// Both tests come before the first store, so a refused record leaves *r as it was.
bool Decode(const uint8_t (&b)[kRecordSize], Report *r) {
    if (kkm::Load32LE(b + offset::Check) != Crc32(b, offset::Check)) return false;
    const uint8_t command = b[offset::Command];
    if (command != kItemReport && command != kShortReport) return false;
    r->timeMs = static_cast<int64_t>(uint64_t{kkm::Load32LE(b + offset::Time)} |
                                     uint64_t{kkm::Load32LE(b + offset::Time + 4)} << 32);
    // The cast back to a signed type restores negative offsets: -180 is stored as 0xFF4C and read
    // as -180.
    r->utcOffsetMinutes = static_cast<int16_t>(kkm::Load16LE(b + offset::UtcOffset));
    r->command = command;
    r->kind = b[offset::Kind];
    r->machine = kkm::Load32LE(b + offset::Register);
    r->section = b[offset::Section];
    r->unused[0] = b[offset::Unused];
    r->unused[1] = b[offset::Unused + 1];
    r->code = static_cast<int32_t>(kkm::Load32LE(b + offset::Code));
    r->price = static_cast<int32_t>(kkm::Load32LE(b + offset::Price));
    r->quantity = static_cast<int32_t>(kkm::Load32LE(b + offset::Quantity));
    r->value = kkm::Load16LE(b + offset::Value);
    return true;
}

// For 100 bytes, 100 % 40 = 20 gives whole = 80; the result is 80 with a good last record and 40
// otherwise. At most one whole record is dropped, and earlier ones are not looked at.
int64_t WholeEnd(int64_t size, bool lastGood) {
    if (size <= 0) return 0;
    const auto record = static_cast<int64_t>(kRecordSize);
    const int64_t whole = size - size % record;
    if (whole == 0) return 0;
    return lastGood ? whole : whole - record;
}

AppendResult Append(const char *path, const Report &report) {
    File file(path);
    const int32_t h = file.handle();
    if (h < 0) return AppendResult::OpenFailed;
    const int64_t size = kkm_file_size(h);
    if (size < 0) return AppendResult::WriteFailed;
    const auto record = static_cast<int64_t>(kRecordSize);
    bool lastGood = false;
    if (size >= record) {
        uint8_t last[kRecordSize];
        Report ignored;
        // Start of the last whole record: for 100 bytes, 100 - 20 - 40 = 40, so bytes 40 to 79 are
        // read.
        const int64_t at = size - size % record - record;
        lastGood =
            kkm_file_read_at(h, at, last, kRecordSize) == static_cast<int32_t>(kRecordSize) &&
            Decode(last, &ignored);
    }
    const int64_t end = WholeEnd(size, lastGood);
    // Cutting before the write keeps the file a multiple of 40 bytes, which the offsets computed
    // from its size rely on.
    if (end != size && !kkm_file_truncate(h, end)) return AppendResult::WriteFailed;

    uint8_t bytes[kRecordSize];
    Encode(report, bytes);
    // The flush is tried only after a full write, and Written is returned only when both succeed.
    if (!kkm_file_write_at(h, end, bytes, kRecordSize) || !kkm_file_sync(h)) {
        // Whatever reached the file of this record is not a record; the next append would cut
        // it too, but a reader should not have to.
        kkm_file_truncate(h, end);
        return AppendResult::WriteFailed;
    }
    return AppendResult::Written;
}

}  // namespace kkmjournal
