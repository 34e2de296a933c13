// Whole-catalogue writes and the one-program-per-folder lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/goods_file.h"

// Result of a write through the store.
using StoreWrite = GoodsWriteResult;

// A whole catalogue staged beside the goods file at `path`: "<path>.new", whole 55-byte records
// only; Commit flushes it (fsync), keeps the current file as "<path>.prev" (one previous
// generation, replacing an older one) and renames the staged file over `path`. Abort (or the
// destructor without Commit) removes the staged file and leaves `path` as it was.
class GoodsStage {
  public:
    GoodsStage() = default;
    ~GoodsStage();
    GoodsStage(const GoodsStage &) = delete;
    GoodsStage &operator=(const GoodsStage &) = delete;

    bool Begin(const std::string &path);     // false: cannot create the staged file
    bool Append(const GoodsRecord &record);  // false: write failed (the stage is then void)
    bool Commit();                           // false: nothing replaced, `path` as it was
    void Abort();
    int32_t Count() const { return count_; }  // records appended so far

  private:
    std::string path_;
    std::string staged_;
    int fd_ = -1;
    bool void_ = false;
    int32_t count_ = 0;
};

// Begin + Append of every record + Commit.
bool ReplaceGoodsFile(const std::string &path, const std::vector<GoodsRecord> &records);

// One program per catalogue folder: an advisory lock on "<folder>/tavrelok.lock" that the system
// releases when the process dies.
class CatalogueLock {
  public:
    enum class Result { Held, Busy, Failed };
    CatalogueLock() = default;
    ~CatalogueLock();  // releases
    CatalogueLock(const CatalogueLock &) = delete;
    CatalogueLock &operator=(const CatalogueLock &) = delete;

    Result Acquire(const std::string &folder);  // Busy: another process holds it

  private:
    int fd_ = -1;
};

// The folder of a goods file path ("" → current directory ".").
std::string GoodsFolder(const std::string &goodsPath);

// True when `path` names a regular file, or nothing yet (a file that may be created); false for a
// device, FIFO, directory or a link to one. Readers and writers refuse a path that is not.
bool IsGoodsFilePath(const std::string &path);
