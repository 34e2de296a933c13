// One program at a time holds a catalogue folder.
//
// The lock is an advisory lock on the folder itself, opened read-only: it needs no file of its
// own, so nothing in the folder (a directory, a read-only file, another user's file or a link
// where a lock file would be) can keep it from holding, a read-only folder is locked as well, and
// the system drops it when the process ends, however it ends. Every writer of the catalogue takes
// it: the program for as long as it runs, an import, a restore.
#pragma once

#include <string>

class CatalogueLock {
  public:
    enum class Result { Held, Busy, Failed };

    CatalogueLock() = default;
    ~CatalogueLock();
    CatalogueLock(const CatalogueLock &) = delete;
    CatalogueLock &operator=(const CatalogueLock &) = delete;

    // Busy: another process (or another lock object) holds the folder. Failed: the folder cannot
    // be opened or locked; Error() says why. A lock held already is released first.
    Result Acquire(const std::string &folder);
    void Release();
    bool Held() const { return fd_ >= 0; }
    // The errno of the last Acquire that failed.
    int Error() const { return error_; }

  private:
    int fd_ = -1;
    int error_ = 0;
};

// The folder as an absolute path, for messages ("." becomes the current directory's path); the
// name as given when it cannot be resolved.
std::string AbsoluteFolder(const std::string &folder);
