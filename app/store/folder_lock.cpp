/*
 * Holds an exclusive flock on a folder through an open descriptor, so the lock lasts while fd_ is
 * open. Acquire first drops a lock held before and does not wait for another holder.
 */
#include "store/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

CatalogueLock::~CatalogueLock() {
    Release();
}

CatalogueLock::Result CatalogueLock::Acquire(const std::string &folder) {
    Release();
    error_ = 0;
    const std::string name = folder.empty() ? std::string(".") : folder;
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor and the lock.
    const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        return Result::Failed;
    }
    // flock belongs to the open file: a second descriptor of the same process is refused too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error_ = errno;
        close(fd);
        return error_ == EWOULDBLOCK ? Result::Busy : Result::Failed;
    }
    fd_ = fd;
    return Result::Held;
}

void CatalogueLock::Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

// A path that cannot be resolved comes back as given.
std::string AbsoluteFolder(const std::string &folder) {
    char resolved[PATH_MAX];
    if (realpath(folder.empty() ? "." : folder.c_str(), resolved)) return resolved;
    return folder;
}
