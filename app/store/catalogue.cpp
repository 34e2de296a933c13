#include "store/catalogue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "store/file_io.h"

namespace {

constexpr char kStagedSuffix[] = ".new";
constexpr char kPreviousSuffix[] = ".prev";
constexpr char kLockFile[] = "tavrelok.lock";

// The last position at which a whole record still starts within signed 32-bit positions.
constexpr int64_t kLastRecordStart =
    std::numeric_limits<int32_t>::max() - static_cast<int64_t>(GoodsRecordSize);

// A flushed copy of the regular file `from` at `to`, written beside `to` and renamed over it.
bool CopyFile(const std::string &from, const std::string &to) {
    const int in = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st {};
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    const std::string tmp = to + kStagedSuffix;
    unlink(tmp.c_str());
    const int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    uint8_t buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) ok = false;
        if (got <= 0) break;
        if (!WriteAllAt(out, at, buffer, static_cast<size_t>(got))) {
            ok = false;
            break;
        }
        at += got;
    }
    close(in);
    ok = fsync(out) == 0 && ok;
    ok = close(out) == 0 && ok;
    if (ok) ok = rename(tmp.c_str(), to.c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}

// A second name `to` for the regular file `from`, replacing what `to` named, in one step: a hard
// link beside `to` renamed over it, or a copy where the file system has no hard links.
bool KeepAs(const std::string &from, const std::string &to) {
    const std::string tmp = to + kStagedSuffix;
    unlink(tmp.c_str());
    if (link(from.c_str(), tmp.c_str()) == 0) {
        if (rename(tmp.c_str(), to.c_str()) == 0) return true;
        unlink(tmp.c_str());
        return false;
    }
    return CopyFile(from, to);
}

}  // namespace

// ---- The stage ---------------------------------------------------------------------------------

GoodsStage::~GoodsStage() {
    Abort();
}

bool GoodsStage::Begin(const std::string &path) {
    Abort();
    if (path.empty() || !IsGoodsFilePath(path)) return false;
    struct stat current {};
    const bool hasCurrent = stat(path.c_str(), &current) == 0;
    // A catalogue the operator cannot write is not replaced behind the permissions' back.
    if (hasCurrent && access(path.c_str(), W_OK) != 0) return false;
    const std::string staged = path + kStagedSuffix;
    // A stage left behind by a crash is void.
    if (unlink(staged.c_str()) != 0 && errno != ENOENT) return false;
    const mode_t mode = hasCurrent ? (current.st_mode & 07777) : 0666;
    const int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return false;
    // open applies the umask; the new catalogue keeps the old one's permissions.
    if (hasCurrent) fchmod(fd, mode);
    path_ = path;
    staged_ = staged;
    fd_ = fd;
    count_ = 0;
    return true;
}

bool GoodsStage::Append(const GoodsRecord &record) {
    if (fd_ < 0) return false;
    if (static_cast<int64_t>(count_) * static_cast<int64_t>(GoodsRecordSize) > kLastRecordStart) {
        Abort();
        return false;
    }
    uint8_t bytes[GoodsRecordSize];
    EncodeGoodsRecord(record, bytes);
    const off_t at = static_cast<off_t>(count_) * static_cast<off_t>(GoodsRecordSize);
    if (!WriteAllAt(fd_, at, bytes, sizeof bytes)) {
        Abort();
        return false;
    }
    ++count_;
    return true;
}

bool GoodsStage::Commit() {
    if (fd_ < 0) return false;
    const bool flushed = fsync(fd_) == 0;
    const bool closed = close(fd_) == 0;
    fd_ = -1;
    if (!flushed || !closed) {
        Abort();
        return false;
    }
    // The file in force becomes the previous generation before it is replaced; a catalogue whose
    // previous generation cannot be kept is not replaced.
    struct stat current {};
    if (stat(path_.c_str(), &current) == 0) {
        if (!S_ISREG(current.st_mode) || !KeepAs(path_, PreviousGoodsFileName(path_))) {
            Abort();
            return false;
        }
    }
    if (rename(staged_.c_str(), path_.c_str()) != 0) {
        Abort();
        return false;
    }
    SyncFolder(GoodsFolder(path_));
    staged_.clear();
    return true;
}

void GoodsStage::Abort() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!staged_.empty()) unlink(staged_.c_str());
    staged_.clear();
    count_ = 0;
}

bool ReplaceGoodsFile(const std::string &path, const std::vector<GoodsRecord> &records) {
    GoodsStage stage;
    if (!stage.Begin(path)) return false;
    for (const GoodsRecord &record : records) {
        if (!stage.Append(record)) return false;
    }
    return stage.Commit();
}

bool DeleteGoodsRecord(const std::string &path, int32_t position) {
    if (position < 0 || position % static_cast<int32_t>(GoodsRecordSize) != 0) return false;
    std::vector<GoodsRecord> kept;
    bool found = false;
    {
        GoodsFile file = OpenGoodsFileAt(path, "rb");
        if (!file) return false;
        ScanGoodsFile(file.get(), [&](const GoodsRecord &record, int32_t at) {
            if (at == position)
                found = true;
            else
                kept.push_back(record);
            return true;
        });
        // A read that failed part-way must not pass for the end of the catalogue.
        if (std::ferror(file.get())) return false;
    }
    return found && ReplaceGoodsFile(path, kept);
}

std::string PreviousGoodsFileName(const std::string &path) {
    return path + kPreviousSuffix;
}

// ---- The lock ----------------------------------------------------------------------------------

CatalogueLock::~CatalogueLock() {
    Release();
}

CatalogueLock::Result CatalogueLock::Acquire(const std::string &folder) {
    Release();
    const std::string name = CatalogueLockName(folder);
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) return Result::Failed;
    // flock belongs to the open file: a second descriptor of the same process is refused too,
    // and the system drops the lock when the process ends, however it ends.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        return error == EWOULDBLOCK ? Result::Busy : Result::Failed;
    }
    fd_ = fd;
    return Result::Held;
}

void CatalogueLock::Release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
}

std::string CatalogueLockName(const std::string &folder) {
    const std::string base = folder.empty() ? std::string(".") : folder;
    return base.back() == '/' ? base + kLockFile : base + "/" + kLockFile;
}

std::string GoodsFolder(const std::string &goodsPath) {
    const size_t slash = goodsPath.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return goodsPath.substr(0, slash);
}

bool GoodsFolderWritable(const std::string &goodsPath) {
    const std::string folder = GoodsFolder(goodsPath);
    // A name made unique by mkstemp, so that two programs starting at once do not meet.
    std::string probe = folder.back() == '/' ? folder : folder + "/";
    probe += ".tavrelok-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) return false;
    close(fd);
    unlink(probe.c_str());
    const int goods = open(goodsPath.c_str(), O_RDWR | O_CLOEXEC);
    if (goods >= 0) {
        close(goods);
        return true;
    }
    return errno == ENOENT;
}

bool IsGoodsFilePath(const std::string &path) {
    if (path.empty()) return false;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
    if (errno != ENOENT) return false;
    // Nothing there at all; a link that points nowhere would have a file created at its target.
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}
