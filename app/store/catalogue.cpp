/*
 * Writes whole catalogues through a staged file and builds replacing, restoring and deleting on
 * top of it. A GoodsStage goes through Begin, then Append or AppendFile, then Commit or
 * KeepIncomplete; a step that fails goes through Fail, which drops the stage and keeps the error
 * for Status. ReplaceGoodsFile runs that sequence over a vector of records, DeleteGoodsRecord
 * feeds it the catalogue less one record, and RestoreGeneration feeds it a generation's bytes.
 */
#include "store/catalogue.h"

#include <cerrno>
#include <cstdio>
#include <limits>

namespace {

constexpr char kStagedSuffix[] = ".new";

// The last position at which a whole record still starts within signed 32-bit positions.
constexpr int64_t kLastRecordStart =
    std::numeric_limits<int32_t>::max() - static_cast<int64_t>(GoodsRecordSize);

}  // namespace

// ---- The stage ---------------------------------------------------------------------------------

GoodsStage::~GoodsStage() {
    Abort();
}

// Returns false in every case, so that a caller can abort, record the error and leave in one
// statement.
bool GoodsStage::Fail(const FileStatus &status) {
    Abort();
    status_ = status;
    return false;
}

bool GoodsStage::Begin(const std::string &path) {
    Abort();
    status_ = FileStatus::Fine();
    if (path.empty() || !IsGoodsFilePath(path)) return Fail(FileStatus::Of(EINVAL));
    const bool hasCurrent = PathKind(path, nullptr, true) != EntryKind::Missing;
    // A catalogue the operator cannot write is not replaced behind the permissions' back.
    if (hasCurrent) {
        const FileStatus writable = MayWrite(path);
        if (!writable.Ok()) return Fail(writable);
    }
    const std::string staged = path + kStagedSuffix;
    // A stage left behind by a crash is void.
    const FileStatus removed = RemoveFile(staged);
    // ENOENT only means that no earlier stage was left, so it is not a failure.
    if (!removed.Ok() && removed.error != ENOENT) return Fail(removed);
    // The new catalogue keeps the old one's permissions.
    StoreFile file;
    const FileStatus created = CreateNew(staged, &file, hasCurrent ? path : std::string());
    if (!created.Ok()) return Fail(created);
    // The members are set only once the staged file exists, so a Begin that fails earlier leaves
    // Abort nothing to remove.
    path_ = path;
    staged_ = staged;
    file_ = std::move(file);
    count_ = 0;
    return true;
}

bool GoodsStage::Append(const GoodsRecord &record) {
    if (!file_.IsOpen()) return Fail(FileStatus::Of(EBADF));
    // With 55-byte records the last start allowed is 2147483592. Record number 39045156, counted
    // from 0, starts at 2147483580 and fits; the next would start at 2147483635 and gives EFBIG.
    if (static_cast<int64_t>(count_) * static_cast<int64_t>(GoodsRecordSize) > kLastRecordStart)
        return Fail(FileStatus::Of(EFBIG));
    uint8_t bytes[GoodsRecordSize];
    EncodeGoodsRecord(record, bytes);
    const int64_t at = static_cast<int64_t>(count_) * static_cast<int64_t>(GoodsRecordSize);
    const FileStatus written = file_.WriteAt(at, bytes, sizeof bytes);
    if (!written.Ok()) return Fail(written);
    ++count_;
    return true;
}

// The count is set from the size, not added to: 110 bytes make it 2. That is why the stage must
// hold nothing before the call.
bool GoodsStage::AppendFile(const StoreFile &from, int64_t bytes) {
    if (!file_.IsOpen()) return Fail(FileStatus::Of(EBADF));
    if (bytes < 0 || bytes > std::numeric_limits<int32_t>::max())
        return Fail(FileStatus::Of(EFBIG));
    const FileStatus copied = CopyBytes(from, file_, bytes);
    if (!copied.Ok()) return Fail(copied);
    count_ = static_cast<int32_t>(bytes / static_cast<int64_t>(GoodsRecordSize));
    return true;
}

// The file is closed as well as synced, so nothing can be appended afterwards and Open turns
// false.
bool GoodsStage::Flush() {
    if (!file_.IsOpen()) return Fail(FileStatus::Of(EBADF));
    const FileStatus flushed = file_.SyncAndClose();
    return flushed.Ok() || Fail(flushed);
}

// The order matters: the new file is on the disk before the current one is copied to a generation,
// and the rename comes last. A failure before the rename therefore leaves the catalogue untouched.
bool GoodsStage::Commit(const GenerationOrigin &origin) {
    if (!Flush()) return false;
    // The file in force becomes a generation before it is replaced: a copy, never a second name
    // of the file that later edits change.
    const EntryKind current = PathKind(path_, nullptr, true);
    if (current != EntryKind::Missing) {
        if (current != EntryKind::Regular) return Fail(FileStatus::Of(EINVAL));
        const FileStatus kept = KeepGeneration(path_, path_, false, origin, false);
        if (!kept.Ok()) return Fail(kept);
    }
    const FileStatus renamed = RenameDurably(staged_, path_);
    if (!renamed.Ok()) return Fail(renamed);
    // With the name cleared, a later Abort or the destructor has nothing to remove. The count
    // stays, so Count still tells how many records were written.
    staged_.clear();
    // Old generations are pruned only after the new catalogue is in place, and the outcome does
    // not change the result.
    PruneGenerations(path_);
    return true;
}

// The staged file, not the one at path_, is the source of this generation, and nothing here
// renames over the catalogue.
bool GoodsStage::KeepIncomplete(const GenerationOrigin &origin) {
    if (!Flush()) return false;
    const FileStatus kept = KeepGeneration(path_, staged_, true, origin, true);
    if (!kept.Ok()) return Fail(kept);
    staged_.clear();
    PruneGenerations(path_);
    return true;
}

// May be called repeatedly, since an empty name removes nothing. It leaves status_ alone, so the
// cause of a failure can still be read.
void GoodsStage::Abort() {
    file_.Close();
    if (!staged_.empty()) RemoveFile(staged_);
    staged_.clear();
    count_ = 0;
}

bool ReplaceGoodsFile(const std::string &path, const std::vector<GoodsRecord> &records,
                      const GenerationOrigin &origin, int *error) {
    GoodsStage stage;
    bool done = stage.Begin(path);
    // Stops at the first record that fails; an empty vector still commits, as a catalogue without
    // records.
    for (size_t i = 0; done && i < records.size(); ++i) done = stage.Append(records[i]);
    done = done && stage.Commit(origin);
    if (!done && error) *error = stage.Error();
    return done;
}

int RestoreGeneration(const std::string &goodsPath, int32_t id, Generation *restored) {
    Generation g;
    StoreFile from;
    const FileStatus opened = OpenGeneration(goodsPath, id, &g, &from);
    // Filled before the open is checked, so the caller gets the generation's facts even on
    // failure.
    if (restored) *restored = g;
    if (!opened.Ok()) return opened.error;
    GoodsStage stage;
    const bool staged = stage.Begin(goodsPath) && stage.AppendFile(from, g.expected);
    // Closed before Commit, which prunes generations, so none is held open at that point.
    from.Close();
    // EBADMSG means that the generation held fewer bytes than expected, and becomes the code that
    // callers know as damage.
    if (!staged) return stage.Error() == EBADMSG ? DamagedGeneration : stage.Error();
    GenerationOrigin origin;
    origin.kind = GenerationOrigin::Kind::Restore;
    origin.detail = std::to_string(id);
    return stage.Commit(origin) ? 0 : stage.Error();
}

bool DeleteGoodsRecord(const std::string &path, int32_t position) {
    // Only multiples of the record size can start a record: 110 is the third one, 100 is refused.
    if (position < 0 || position % static_cast<int32_t>(GoodsRecordSize) != 0) return false;
    std::vector<GoodsRecord> kept;
    bool found = false;
    int16_t code = 0;
    {
        // The inner block ends the handle's life before ReplaceGoodsFile renames over the same
        // path.
        GoodsFile file = OpenGoodsFileAt(path, "rb");
        if (!file) return false;
        ScanGoodsFile(file.get(), [&](const GoodsRecord &record, int32_t at) {
            if (at == position) {
                found = true;
                code = record.code;
            } else {
                kept.push_back(record);
            }
            return true;
        });
        // A read that failed part-way must not pass for the end of the catalogue.
        if (std::ferror(file.get())) return false;
    }
    // A position past the last record passes the first check but is never found, and then nothing
    // is written.
    return found &&
           ReplaceGoodsFile(path, kept, {GenerationOrigin::Kind::Delete, std::to_string(code)});
}

std::string GoodsFolder(const std::string &goodsPath) {
    return FolderOf(goodsPath);
}
