#include "kkm_journal.h"

#include <algorithm>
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

// The lock goes and the file closes on every path out of Append.
class File {
  public:
    explicit File(const char *path) : handle_(kkm_file_open(path)) {}
    ~File() {
        if (locked_) kkm_file_unlock(handle_);
        if (handle_ >= 0) kkm_file_close(handle_);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    int32_t handle() const { return handle_; }
    bool Lock(int32_t timeoutMs) {
        locked_ = kkm_file_lock(handle_, timeoutMs) == 1;
        return locked_;
    }

  private:
    int32_t handle_;
    bool locked_ = false;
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
    std::memset(b, 0, sizeof b);
    const auto time = static_cast<uint64_t>(r.timeMs);
    kkm::Store32LE(b + offset::Time, static_cast<uint32_t>(time));
    kkm::Store32LE(b + offset::Time + 4, static_cast<uint32_t>(time >> 32));
    kkm::Store16LE(b + offset::UtcOffset, static_cast<uint16_t>(r.utcOffsetMinutes));
    b[offset::Command] = r.command;
    b[offset::Kind] = r.kind;
    kkm::Store32LE(b + offset::Register, r.machine);
    // Each report fills its own fields only, so that every record has the shape readers test.
    if (r.command == kShortReport) {
        kkm::Store16LE(b + offset::Value, r.value);
    } else {
        b[offset::Section] = r.section;
        b[offset::Unused] = r.unused[0];
        b[offset::Unused + 1] = r.unused[1];
        kkm::Store32LE(b + offset::Code, static_cast<uint32_t>(r.code));
        kkm::Store32LE(b + offset::Price, static_cast<uint32_t>(r.price));
        kkm::Store32LE(b + offset::Quantity, static_cast<uint32_t>(r.quantity));
    }
    kkm::Store32LE(b + offset::Check, Crc32(b, offset::Check));
}

namespace {

bool Zero(const uint8_t *b, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (b[i] != 0) return false;
    return true;
}

// The bytes a record of either report always has as 0, and its command: cheap, so tested before
// the check on every byte of a damaged stretch.
bool HasShape(const uint8_t *b) {
    if (b[offset::Unused + 2] != 0 || !Zero(b, offset::Value + 2, offset::Check)) return false;
    if (b[offset::Command] == kItemReport) return Zero(b, offset::Value, offset::Value + 2);
    if (b[offset::Command] == kShortReport) return Zero(b, offset::Section, offset::Value);
    return false;
}

bool DecodeAt(const uint8_t *b, Report *r) {
    if (!HasShape(b) || kkm::Load32LE(b + offset::Check) != Crc32(b, offset::Check)) return false;
    r->timeMs = static_cast<int64_t>(uint64_t{kkm::Load32LE(b + offset::Time)} |
                                     uint64_t{kkm::Load32LE(b + offset::Time + 4)} << 32);
    r->utcOffsetMinutes = static_cast<int16_t>(kkm::Load16LE(b + offset::UtcOffset));
    r->command = b[offset::Command];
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

}  // namespace

bool Decode(const uint8_t (&b)[kRecordSize], Report *r) {
    return DecodeAt(b, r);
}

int64_t AppendAt(int64_t size, const uint8_t *last, size_t n) {
    const auto record = static_cast<int64_t>(kRecordSize);
    const int64_t first = size - static_cast<int64_t>(n);  // the offset of last[0]
    Report ignored;
    for (int64_t end = size; end >= 0 && end >= size - record; --end) {
        if (end == 0) return 0;
        if (end - record >= first && DecodeAt(last + (end - record - first), &ignored)) return end;
    }
    return size;
}

void Reader::Damage(int64_t upTo) {
    skipped_ += upTo - end_;
    end_ = upTo;
    inDamage_ = true;
}

void Reader::Feed(const uint8_t *bytes, size_t n, std::vector<Report> *out) {
    if (n == 0) return;
    // The bytes from next_ on are held_ followed by bytes; p counts from next_.
    const size_t total = heldCount_ + n;
    size_t p = 0;
    uint8_t joint[kRecordSize];
    while (p + kRecordSize <= total) {
        const uint8_t *at = joint;
        if (p >= heldCount_) {
            at = bytes + (p - heldCount_);
        } else {
            // A record that may begin in the held bytes and end in the new ones.
            const size_t fromHeld = heldCount_ - p;
            std::memcpy(joint, held_ + p, fromHeld);
            std::memcpy(joint + fromHeld, bytes, kRecordSize - fromHeld);
        }
        Report r;
        if (!DecodeAt(at, &r)) {
            ++p;
            continue;
        }
        const int64_t start = next_ + static_cast<int64_t>(p);
        if (start > end_) Damage(start);
        out->push_back(r);
        p += kRecordSize;
        end_ = start + static_cast<int64_t>(kRecordSize);
        inDamage_ = false;
    }

    // Keep what is left, fewer than a record's bytes, for the next piece.
    const size_t left = total - p;
    if (p < heldCount_) {
        std::memmove(held_, held_ + p, heldCount_ - p);
        std::memcpy(held_ + (heldCount_ - p), bytes, n);
    } else {
        std::memcpy(held_, bytes + (p - heldCount_), left);
    }
    heldCount_ = left;
    next_ += static_cast<int64_t>(p);

    // A stretch without a record that is longer than one is damage, not a torn tail: no writer
    // cuts it, so what of it has been tried is read.
    const int64_t stretch = next_ + static_cast<int64_t>(heldCount_) - end_;
    if (next_ > end_ && (inDamage_ || stretch > static_cast<int64_t>(kRecordSize))) Damage(next_);
}

AppendResult Append(const char *path, const Report &report) {
    File file(path);
    const int32_t h = file.handle();
    if (h < 0) return AppendResult::OpenFailed;
    if (!file.Lock(kLockWaitMs)) return AppendResult::Busy;
    // Under the lock the size is the journal's end for us alone: no other writer appends until
    // this record is written, flushed or cut off again.
    const int64_t size = kkm_file_size(h);
    if (size < 0) return AppendResult::WriteFailed;
    uint8_t last[2 * kRecordSize];
    const auto n = static_cast<uint32_t>(std::min<int64_t>(size, sizeof last));
    if (kkm_file_read_at(h, size - n, last, n) != static_cast<int32_t>(n))
        return AppendResult::WriteFailed;
    const int64_t at = AppendAt(size, last, n);
    if (at != size && !kkm_file_truncate(h, at)) return AppendResult::WriteFailed;

    uint8_t bytes[kRecordSize];
    Encode(report, bytes);
    if (!kkm_file_write_at(h, at, bytes, kRecordSize) || !kkm_file_sync(h)) {
        // Whatever reached the file of this record is not a record. Only this record's bytes
        // follow `at`, since the lock is still held; the next append would cut them too, but a
        // reader should not have to.
        kkm_file_truncate(h, at);
        return AppendResult::WriteFailed;
    }
    return AppendResult::Written;
}

}  // namespace kkmjournal
