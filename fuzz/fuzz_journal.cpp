// Fuzzes the report journal's reader and the append's choice of where to write, over a journal of
// arbitrary bytes. The first input byte chooses the size of the pieces the reader is given.
// The reader must find the same in pieces as in one piece, account for every byte before its end,
// leave at most a record's length after it, and read on from there as a follower does; the
// append must never cut what a reader has read, and what it writes must be the next record read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kkm_journal.h"

namespace {

using kkmjournal::Report;
constexpr int64_t kRecord = static_cast<int64_t>(kkmjournal::kRecordSize);

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

bool SameBytes(const Report &a, const Report &b) {
    uint8_t x[kkmjournal::kRecordSize];
    uint8_t y[kkmjournal::kRecordSize];
    kkmjournal::Encode(a, x);
    kkmjournal::Encode(b, y);
    return std::memcmp(x, y, sizeof x) == 0;
}

Report Appended() {
    const uint8_t unused[2] = {1, 2};
    Report r = kkmjournal::ItemReport(1001, 0x10, 3, unused, 7, 4200, 1500);
    r.timeMs = 1798070400000;
    r.utcOffsetMinutes = 180;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = 1 + data[0] % 97;
    const uint8_t *journal = data + 1;
    const size_t n = size - 1;
    const auto length = static_cast<int64_t>(n);

    kkmjournal::Reader whole;
    std::vector<Report> found;
    whole.Feed(journal, n, &found);

    kkmjournal::Reader pieces;
    std::vector<Report> inPieces;
    for (size_t at = 0; at < n; at += piece)
        pieces.Feed(journal + at, std::min(piece, n - at), &inPieces);
    Require(pieces.end() == whole.end() && pieces.skipped() == whole.skipped());
    Require(inPieces.size() == found.size());
    for (size_t i = 0; i < found.size(); ++i) Require(SameBytes(found[i], inPieces[i]));

    // Every byte before the end is a record's or counted damage; after it, at most a record.
    const int64_t end = whole.end();
    Require(whole.skipped() >= 0);
    Require(end == static_cast<int64_t>(found.size()) * kRecord + whole.skipped());
    Require(end <= length && length - end <= kRecord);

    // A follower that reads again from the end finds nothing it has not seen.
    kkmjournal::Reader again(end);
    std::vector<Report> more;
    again.Feed(journal + end, n - static_cast<size_t>(end), &more);
    Require(more.empty() && again.end() == end && again.skipped() == 0);

    // The append cuts at most a torn record, never what the reader has read.
    const size_t tail = std::min<size_t>(n, 2 * kkmjournal::kRecordSize);
    const int64_t at = kkmjournal::AppendAt(length, journal + (n - tail), tail);
    Require(at >= end && at <= length && length - at <= kRecord);

    // The journal as the append leaves it: the follower reads on to the new record, whole.
    std::vector<uint8_t> after(journal, journal + at);
    uint8_t record[kkmjournal::kRecordSize];
    kkmjournal::Encode(Appended(), record);
    after.insert(after.end(), record, record + sizeof record);
    kkmjournal::Reader follower(end);
    std::vector<Report> next;
    follower.Feed(after.data() + end, after.size() - static_cast<size_t>(end), &next);
    Require(next.size() == 1 && SameBytes(next[0], Appended()));
    Require(follower.end() == at + kRecord && follower.skipped() == at - end);
    return 0;
}
