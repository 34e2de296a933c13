#include "store/catalogue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

bool WriteAll(int fd, const uint8_t *bytes, size_t n) {
    while (n > 0) {
        const ssize_t put = ::write(fd, bytes, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// Makes the renames inside a folder durable.
void SyncFolder(const std::string &folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

GoodsStage::~GoodsStage() {
    Abort();
}

bool GoodsStage::Begin(const std::string &path) {
    Abort();
    if (!IsGoodsFilePath(path)) return false;
    path_ = path;
    staged_ = path + ".new";
    // A stale stage of an earlier run that died is replaced; a link there is not followed.
    fd_ = ::open(staged_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    void_ = false;
    count_ = 0;
    return fd_ >= 0;
}

bool GoodsStage::Append(const GoodsRecord &record) {
    if (fd_ < 0 || void_) return false;
    uint8_t bytes[GoodsRecordSize];
    EncodeGoodsRecord(record, bytes);
    if (!WriteAll(fd_, bytes, sizeof bytes)) {
        void_ = true;
        return false;
    }
    ++count_;
    return true;
}

bool GoodsStage::Commit() {
    if (fd_ < 0 || void_) return false;
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !closed) {
        ::unlink(staged_.c_str());
        return false;
    }
    // The current file becomes the previous generation through a second name, so that `path`
    // names a whole catalogue at every moment: the old one until the rename, then the new.
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        const std::string previous = path_ + ".prev";
        const std::string linking = previous + ".new";
        ::unlink(linking.c_str());
        if (::link(path_.c_str(), linking.c_str()) != 0 ||
            ::rename(linking.c_str(), previous.c_str()) != 0) {
            ::unlink(linking.c_str());
            ::unlink(staged_.c_str());
            return false;
        }
    }
    if (::rename(staged_.c_str(), path_.c_str()) != 0) {
        ::unlink(staged_.c_str());
        return false;
    }
    SyncFolder(GoodsFolder(path_));
    return true;
}

void GoodsStage::Abort() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(staged_.c_str());
}

bool ReplaceGoodsFile(const std::string &path, const std::vector<GoodsRecord> &records) {
    GoodsStage stage;
    if (!stage.Begin(path)) return false;
    for (const GoodsRecord &r : records)
        if (!stage.Append(r)) return false;
    return stage.Commit();
}

CatalogueLock::~CatalogueLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

CatalogueLock::Result CatalogueLock::Acquire(const std::string &folder) {
    if (fd_ >= 0) return Result::Held;
    const std::string name = (folder.empty() ? std::string(".") : folder) + "/tavrelok.lock";
    const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Result::Failed;
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? Result::Busy : Result::Failed;
    }
    fd_ = fd;
    return Result::Held;
}

std::string GoodsFolder(const std::string &goodsPath) {
    const size_t slash = goodsPath.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return goodsPath.substr(0, slash);
}

bool IsGoodsFilePath(const std::string &path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    // Nothing there yet; a link that leads nowhere is not a place to create the file.
    return errno == ENOENT && ::lstat(path.c_str(), &st) != 0;
}
