// Whole-catalogue writes.
//
// A whole catalogue (a receive from a register, an import, a restore) never replaces the goods
// file in place: it is written beside it, flushed to the disk and renamed over it, so that a crash
// at any moment leaves either the old or the new catalogue whole. The catalogue it replaced is
// kept as a generation (store/generations.h). The caller holds the folder's lock
// (store/folder_lock.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/file_io.h"
#include "store/folder_lock.h"
#include "store/generations.h"
#include "store/goods_file.h"

// A whole catalogue staged beside the goods file at `path` as "<path>.new", whole 55-byte records
// only. Commit flushes it, keeps the current file as a generation and renames the staged file
// over `path`. Abort, or the destructor without Commit, removes the staged file and leaves `path`
// as it was.
class GoodsStage {
  public:
    GoodsStage() = default;
    ~GoodsStage();
    GoodsStage(const GoodsStage &) = delete;
    GoodsStage &operator=(const GoodsStage &) = delete;

    // False when `path` is not a goods file path, the current file there cannot be written, or
    // the staged file cannot be created. A stage begun earlier is aborted first.
    bool Begin(const std::string &path);
    // False when the write failed or no stage is open; the stage is then void (aborted).
    bool Append(const GoodsRecord &record);
    // Fills a stage that holds nothing yet with the first `bytes` bytes of the open file `from`
    // as they are (a generation being restored); the error is EBADMSG when it holds fewer.
    bool AppendFile(const StoreFile &from, int64_t bytes);
    // False when nothing was replaced: `path` is as it was and the stage is gone. The catalogue
    // replaced is kept as a generation with `origin`; one that cannot be kept is not replaced.
    bool Commit(const GenerationOrigin &origin);
    // Keeps what was staged as an incomplete receive instead of the catalogue, which stays.
    bool KeepIncomplete(const GenerationOrigin &origin);
    void Abort();

    // Records appended so far.
    int32_t Count() const { return count_; }
    // Begun, and neither committed, aborted nor void.
    bool Open() const { return file_.IsOpen(); }
    // The step that failed last (Ok when none did), and its errno value.
    const FileStatus &Status() const { return status_; }
    int Error() const { return status_.error; }

  private:
    bool Fail(const FileStatus &status);
    bool Flush();

    std::string path_;
    std::string staged_;
    StoreFile file_;
    int32_t count_ = 0;
    FileStatus status_;
};

// Puts generation `id` back as the catalogue at `path`, byte for byte. The catalogue in force is
// kept as a generation first, so a restore can be undone; the restored generation stays. 0,
// ENOENT for no such generation, DamagedGeneration for one whose goods file is not what its
// facts give, or the errno of the step that failed; but for 0 the catalogue is as it was.
// *restored (when given) gets the generation as it was found.
int RestoreGeneration(const std::string &path, int32_t id, Generation *restored = nullptr);

// Begin, Append of every record, Commit; *error (when given) gets the errno of a failure.
bool ReplaceGoodsFile(const std::string &path, const std::vector<GoodsRecord> &records,
                      const GenerationOrigin &origin, int *error = nullptr);

// Removes the record at `position` from the goods file at `path` through ReplaceGoodsFile, so a
// crash leaves either the catalogue before or the one after whole; the catalogue before is kept
// as a generation. The records after it move up by one record. False, and nothing changed, when
// no whole record starts there or the file cannot be read whole or replaced.
bool DeleteGoodsRecord(const std::string &path, int32_t position);

// The folder of a goods file path (FolderOf): everything before its last separator, the root for
// a file in the root, "." for a bare name or an empty path.
std::string GoodsFolder(const std::string &goodsPath);
