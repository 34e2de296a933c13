// One program at a time holds a catalogue folder.
//
// The lock is the file layer's lock on the folder itself (store/file_io.h): it needs no file of
// its own, so nothing in the folder (a directory, a read-only file, another user's file or a link
// where a lock file would be) can keep it from holding, a read-only folder is locked as well, and
// the system drops it when the process ends, however it ends. Every writer of the catalogue takes
// it: the program for as long as it runs, an import, a restore.
#pragma once

#include <string>

#include "store/file_io.h"

class CatalogueLock {
  public:
    enum class Result { Held, Busy, Failed };

    CatalogueLock() = default;
    CatalogueLock(const CatalogueLock &) = delete;
    CatalogueLock &operator=(const CatalogueLock &) = delete;

    // Busy: another process (or another lock object) holds the folder. Failed: the folder cannot
    // be opened or locked; Status() says why. A lock held already is released first.
    Result Acquire(const std::string &folder);
    void Release() { lock_.Release(); }
    bool Held() const { return lock_.Held(); }
    // Why the last Acquire failed.
    const FileStatus &Status() const { return status_; }
    // Its errno value.
    int Error() const { return status_.error; }

  private:
    FolderLock lock_;
    FileStatus status_;
};
