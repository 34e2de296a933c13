#include "store/goods_file.h"

#include <kkm_bytes.h>
#include <kkmplatform.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "store/file_io.h"
#include "store/goods_place.h"

const char *programPath = nullptr;

namespace {

using kkm::Load16LE;
using kkm::Load32LE;
using kkm::Store16LE;
using kkm::Store32LE;

std::string BoundedText(const char *field, size_t maxChars) {
    size_t n = 0;
    while (n < maxChars && field[n] != '\0') ++n;
    return std::string(field, n);
}

unsigned char FoldAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Positions are signed 32-bit values; stop before a record would start past that range.
constexpr int32_t kLastRecordStart =
    std::numeric_limits<int32_t>::max() - static_cast<int32_t>(GoodsRecordSize);

// About 64 KiB of whole records per read: one stdio call per block, not per record, and since a
// block always ends on a record boundary no record is ever split between two reads.
constexpr size_t kScanBlockRecords = 65536 / GoodsRecordSize;
constexpr size_t kScanBlockBytes = kScanBlockRecords * GoodsRecordSize;

// The sequential scan on raw record bytes: match(bytes, position) for each whole record from
// position 0 until it returns true or a read comes up short (the end of the whole records; an
// incomplete tail is never passed on). Returns the position after the last record looked at.
// After a stop the stream stands right behind that record, as a record-at-a-time read leaves it.
template <class Match>
int32_t ScanRecords(std::FILE *file, Match &&match) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return 0;
    const auto block = std::make_unique_for_overwrite<uint8_t[]>(kScanBlockBytes);
    int32_t position = 0;
    for (;;) {
        const size_t got = std::fread(block.get(), 1, kScanBlockBytes, file);
        const size_t whole = got / GoodsRecordSize;
        for (size_t k = 0; k < whole; ++k) {
            if (position > kLastRecordStart) {
                std::fseek(file, position, SEEK_SET);
                return position;
            }
            const int32_t at = position;
            position += static_cast<int32_t>(GoodsRecordSize);
            if (match(block.get() + k * GoodsRecordSize, at)) {
                if ((k + 1) * GoodsRecordSize != got) std::fseek(file, position, SEEK_SET);
                return position;
            }
        }
        // fread comes up short only at the end of the file or on an error.
        if (got < kScanBlockBytes) return position;
    }
}

// The fields of the 55 bytes at b.
GoodsRecord DecodeAt(const uint8_t *b) {
    GoodsRecord r;
    r.code = static_cast<int16_t>(Load16LE(b + goods_offset::Code));
    std::memcpy(r.name, b + goods_offset::Name, GoodsNameSize);
    r.quantity = Load32LE(b + goods_offset::Quantity);
    r.price = Load32LE(b + goods_offset::Price);
    r.section = static_cast<int16_t>(Load16LE(b + goods_offset::Section));
    r.group = static_cast<int16_t>(Load16LE(b + goods_offset::Group));
    std::memcpy(r.barcode, b + goods_offset::Barcode, GoodsBarcodeSize);
    r.pieceGoods = Load16LE(b + goods_offset::PieceGoods);
    return r;
}

// Puts back what a failed write at `target` changed: the first `changed` bytes of a changed
// record get their old bytes back, a new record is cut off again (an incomplete tail that stood
// there goes with it: it never was a record). False when that fails too.
bool UndoRecordWrite(const StoreFile &file, int32_t target, bool replacing,
                     const uint8_t (&old)[GoodsRecordSize], size_t changed) {
    if (replacing) return file.WriteAt(target, old, changed).Ok();
    return file.Truncate(target).Ok();
}

// One record at `target` of a file whose whole records end at `end`; a write that fails part-way
// is undone.
GoodsWriteResult WriteWholeRecord(const StoreFile &fd, int32_t target, int32_t end,
                                  const GoodsRecord &record) {
    uint8_t bytes[GoodsRecordSize];
    EncodeGoodsRecord(record, bytes);
    uint8_t old[GoodsRecordSize] = {};
    const bool replacing = target < end;
    if (replacing && !fd.ReadAllAt(target, old, sizeof old).Ok())
        return GoodsWriteResult::FileFailure;
    size_t changed = 0;
    if (fd.WriteAt(target, bytes, sizeof bytes, &changed).Ok()) return GoodsWriteResult::Written;
    return UndoRecordWrite(fd, target, replacing, old, changed) ? GoodsWriteResult::FileFailure
                                                                : GoodsWriteResult::Torn;
}

}  // namespace

void EncodeGoodsRecord(const GoodsRecord &r, uint8_t (&b)[GoodsRecordSize]) {
    std::memset(b, 0, sizeof b);
    Store16LE(b + goods_offset::Code, static_cast<uint16_t>(r.code));
    std::memcpy(b + goods_offset::Name, r.name, GoodsNameSize);
    Store32LE(b + goods_offset::Quantity, r.quantity);
    Store32LE(b + goods_offset::Price, r.price);
    Store16LE(b + goods_offset::Section, static_cast<uint16_t>(r.section));
    Store16LE(b + goods_offset::Group, static_cast<uint16_t>(r.group));
    std::memcpy(b + goods_offset::Barcode, r.barcode, GoodsBarcodeSize);
    Store16LE(b + goods_offset::PieceGoods, r.pieceGoods);
}

GoodsRecord DecodeGoodsRecord(const uint8_t (&b)[GoodsRecordSize]) {
    return DecodeAt(b);
}

std::string GoodsName(const GoodsRecord &record) {
    return BoundedText(record.name, GoodsNameChars);
}

std::string GoodsBarcode(const GoodsRecord &record) {
    return BoundedText(record.barcode, GoodsBarcodeChars);
}

std::string GoodsFileBesideProgram() {
    std::string name = programPath ? programPath : "";
    size_t cut = name.size();
    while (cut > 0 && name[cut - 1] != '\\' && name[cut - 1] != '/') --cut;
    name.resize(cut);
    name += "tavrelok.dat";
    return name;
}

std::string GoodsFileName() {
    const std::string beside = GoodsFileBesideProgram();
    char folder[4096];
    if (kkm_data_folder(folder, sizeof folder, 0) <= 0) return beside;
    // Chosen once for a program: a probe on every open would cost a file made and removed, and
    // the catalogue must not move while the program runs.
    static std::mutex mutex;
    static std::string chosenFor, chosen;
    const std::lock_guard<std::mutex> hold(mutex);
    const std::string key = beside + '\n' + folder;
    if (key == chosenFor) return chosen;
    chosen = ChooseGoodsFile(FindGoodsPlaceFacts(beside, folder));
    if (chosen != beside && kkm_data_folder(folder, sizeof folder, 1) <= 0) chosen = beside;
    chosenFor = key;
    return chosen;
}

GoodsFile OpenGoodsFile(const char *mode) {
    return OpenGoodsFileAt(GoodsFileName(), mode);
}

GoodsFile OpenGoodsFileAt(const std::string &path, const char *mode) {
    OpenFor how = OpenFor::Read;
    const bool plus = std::strchr(mode, '+') != nullptr;
    switch (mode[0]) {
        case 'r':
            how = plus ? OpenFor::Update : OpenFor::Read;
            break;
        case 'w':
        case 'a':
            how = OpenFor::UpdateOrCreate;
            break;
        default:
            errno = EINVAL;
            return nullptr;
    }
    // A FIFO, a device or a directory is never opened as the goods file: reading one blocks or
    // never ends. Checked before the open and again on the open file, without waiting on it.
    if (!IsGoodsFilePath(path)) {
        errno = EINVAL;
        return nullptr;
    }
    StoreFile file;
    FileStatus status = OpenRegular(path, how, true, &file);
    // Emptied only once it is known to be a regular file.
    if (status.Ok() && mode[0] == 'w') status = file.Truncate(0);
    std::FILE *stream = status.Ok() ? file.ToStream(mode) : nullptr;
    if (status.Ok() && !stream) status = FileStatus::Of(EIO);
    // The stdio callers look at errno.
    if (!status.Ok()) errno = status.error;
    return GoodsFile(stream);
}

bool ReadGoodsRecord(std::FILE *file, GoodsRecord &record) {
    uint8_t bytes[GoodsRecordSize];
    if (std::fread(bytes, 1, sizeof bytes, file) != sizeof bytes) return false;
    record = DecodeGoodsRecord(bytes);
    return true;
}

bool ReadGoodsRecordAt(std::FILE *file, int32_t position, GoodsRecord &record) {
    if (position < 0 || std::fseek(file, position, SEEK_SET) != 0) return false;
    return ReadGoodsRecord(file, record);
}

bool ReadGoodsRecordAt(int32_t position, GoodsRecord &record) {
    GoodsFile file = OpenGoodsFile("rb");
    return file && ReadGoodsRecordAt(file.get(), position, record);
}

GoodsWriteResult StoreGoodsRecord(const GoodsRecord &record, int32_t position, int32_t *written) {
    if (position < NoGoodsPosition) return GoodsWriteResult::FileFailure;
    GoodsFile file = OpenGoodsFile("r+b");
    if (!file) return GoodsWriteResult::FileFailure;
    bool duplicate = false;
    const int32_t end = ScanRecords(file.get(), [&](const uint8_t *bytes, int32_t at) {
        duplicate = static_cast<int16_t>(Load16LE(bytes + goods_offset::Code)) == record.code &&
                    at != position;
        return duplicate;
    });
    if (duplicate) return GoodsWriteResult::DuplicateCode;
    const int32_t target = position == NoGoodsPosition ? end : position;
    const StoreFile under = StoreFile::Of(file.get());
    const GoodsWriteResult result = WriteWholeRecord(under, target, end, record);
    if (result != GoodsWriteResult::Written) return result;
    // On the disk before the dialog closes; a flush that fails is never retried (what it failed
    // to write may be gone from the cache already), it is a failed write.
    if (!under.Sync().Ok()) return GoodsWriteResult::FileFailure;
    // A record that did not reach the file is not reported as written.
    if (std::fclose(file.release()) != 0) return GoodsWriteResult::FileFailure;
    if (written) *written = target;
    return GoodsWriteResult::Written;
}

int32_t ScanGoodsFile(std::FILE *file,
                      const std::function<bool(const GoodsRecord &, int32_t)> &visit) {
    return ScanRecords(
        file, [&](const uint8_t *bytes, int32_t at) { return !visit(DecodeAt(bytes), at); });
}

bool CreateGoodsFile() {
    return OpenGoodsFile("wb") != nullptr;
}

bool ReadGoodsFile(const std::function<void(size_t records)> &reserve,
                   const std::function<bool(const GoodsRecord &, int32_t)> &visit) {
    errno = 0;
    GoodsFile file = OpenGoodsFile("rb");
    if (!file) return errno == ENOENT && CreateGoodsFile();
    int64_t size = 0;
    if (StoreFile::Of(file.get()).Size(&size).Ok() && size > 0)
        reserve(static_cast<size_t>(size) / GoodsRecordSize);
    ScanGoodsFile(file.get(), visit);
    return true;
}

// Both lookups look at the one field they compare in the raw bytes and decode only the match.
bool FindGoodsByCode(int32_t code, GoodsRecord &record, int32_t *position) {
    GoodsFile file = OpenGoodsFile("rb");
    if (!file) return false;
    bool found = false;
    ScanRecords(file.get(), [&](const uint8_t *bytes, int32_t at) {
        if (static_cast<int16_t>(Load16LE(bytes + goods_offset::Code)) != code) return false;
        record = DecodeAt(bytes);
        if (position) *position = at;
        found = true;
        return true;
    });
    return found;
}

bool FindGoodsByBarcode(const char *key, GoodsRecord &record, int32_t *position) {
    // The key's letters folded once; zero after its last byte, and always in its 14th: the
    // compare below stops there.
    unsigned char wanted[GoodsBarcodeSize] = {};
    if (key) {
        for (size_t i = 0; i < GoodsBarcodeChars && key[i] != '\0'; ++i)
            wanted[i] = FoldAscii(static_cast<unsigned char>(key[i]));
    }
    GoodsFile file = OpenGoodsFile("rb");
    if (!file) return false;
    bool found = false;
    ScanRecords(file.get(), [&](const uint8_t *bytes, int32_t at) {
        // The record's barcode as text of at most 13 bytes, compared byte by byte with the key,
        // letters folded: equal when both end together, at a zero or after the 13th byte.
        const uint8_t *have = bytes + goods_offset::Barcode;
        for (size_t i = 0; i < GoodsBarcodeChars; ++i) {
            if (FoldAscii(have[i]) != wanted[i]) return false;
            if (wanted[i] == 0) break;  // both end here: folding maps only zero to zero
        }
        record = DecodeAt(bytes);
        if (position) *position = at;
        found = true;
        return true;
    });
    return found;
}

bool IsGoodsFilePath(const std::string &path) {
    if (path.empty()) return false;
    const EntryKind kind = PathKind(path, nullptr, true);
    if (kind != EntryKind::Missing) return kind == EntryKind::Regular;
    // Nothing there at all; a link that points nowhere would have a file created at its target.
    return PathKind(path) == EntryKind::Missing;
}
