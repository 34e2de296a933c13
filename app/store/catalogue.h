// Whole-catalogue writes and the catalogue folder's lock.
//
// A whole catalogue (a receive from a register, an import) never replaces the goods file in
// place: it is written beside it, flushed to the disk and renamed over it, so that a crash at
// any moment leaves either the old or the new catalogue whole. The catalogue it replaced is
// kept as "<goods file>.prev", one generation back. One program at a time holds a catalogue
// folder, by an advisory lock that the system drops with the process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/goods_file.h"

// A whole catalogue staged beside the goods file at `path` as "<path>.new", whole 55-byte records
// only. Commit flushes it, keeps the current file as "<path>.prev" (replacing an older one) and
// renames the staged file over `path`. Abort, or the destructor without Commit, removes the
// staged file and leaves `path` as it was.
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
    // False when nothing was replaced: `path` is as it was and the stage is gone.
    bool Commit();
    void Abort();

    // Records appended so far.
    int32_t Count() const { return count_; }
    // Begun, and neither committed, aborted nor void.
    bool Open() const { return fd_ >= 0; }

  private:
    std::string path_;
    std::string staged_;
    int fd_ = -1;
    int32_t count_ = 0;
};

// Begin, Append of every record, Commit.
bool ReplaceGoodsFile(const std::string &path, const std::vector<GoodsRecord> &records);

// Removes the record at `position` from the goods file at `path` through ReplaceGoodsFile, so a
// crash leaves either the catalogue before or the one after whole. The records after it move up
// by one record. False, and nothing changed, when no whole record starts there or the file
// cannot be read whole or replaced.
bool DeleteGoodsRecord(const std::string &path, int32_t position);

// The name of the previous generation of the goods file at `path`.
std::string PreviousGoodsFileName(const std::string &path);

// One program per catalogue folder: an advisory lock on "<folder>/tavrelok.lock".
class CatalogueLock {
  public:
    enum class Result { Held, Busy, Failed };

    CatalogueLock() = default;
    ~CatalogueLock();
    CatalogueLock(const CatalogueLock &) = delete;
    CatalogueLock &operator=(const CatalogueLock &) = delete;

    // Busy: another process (or another lock object) holds the folder. Failed: the lock file
    // cannot be opened. A lock held already is released first.
    Result Acquire(const std::string &folder);
    void Release();
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The name of the lock file in a catalogue folder.
std::string CatalogueLockName(const std::string &folder);

// The folder of a goods file path: everything before its last '/', "/" for a file in the root,
// "." for a bare name or an empty path.
std::string GoodsFolder(const std::string &goodsPath);

// Whether the goods file at `goodsPath` can be kept where it lies: a program started from a
// folder it may not write to (an installed copy run directly) could never save an edit. True
// when a file can be made in its folder and the goods file, where it exists, can be opened for
// update. Tried for real: a file is made there and removed at once, and the goods file is opened
// and closed unchanged.
bool GoodsFolderWritable(const std::string &goodsPath);

// True when `path` names a regular file (or a link to one), or nothing at all yet (a file that
// may be created); false for a device, a FIFO, a directory, a link to one, or a dangling link.
bool IsGoodsFilePath(const std::string &path);
