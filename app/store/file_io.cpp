#include "store/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

EntryKind KindOf(const struct stat &st) {
    if (S_ISREG(st.st_mode)) return EntryKind::Regular;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    return EntryKind::Other;
}

EntryKind KindAt(int folder, const char *name, int64_t *size) {
    struct stat st {};
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Missing;
    if (size) *size = static_cast<int64_t>(st.st_size);
    return KindOf(st);
}

// A descriptor opened for reading kept only when it is a regular file.
int RegularOnly(int fd) {
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

}  // namespace

bool WriteAllAt(int fd, off_t at, const uint8_t *bytes, size_t n, size_t *done) {
    size_t written = 0;
    bool ok = true;
    while (written < n) {
        const ssize_t w =
            pwrite(fd, bytes + written, n - written, at + static_cast<off_t>(written));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;  // the caller tells why a write failed
            ok = false;
            break;
        }
        written += static_cast<size_t>(w);
    }
    if (done) *done = written;
    return ok;
}

void SyncFolder(const std::string &folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

int CopyBytes(int in, int out, int64_t n) {
    uint8_t buffer[65536];
    int64_t at = 0;
    while (at < n) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(n - at, sizeof buffer));
        const ssize_t got = pread(in, buffer, want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) return EBADMSG;
        if (!WriteAllAt(out, static_cast<off_t>(at), buffer, static_cast<size_t>(got)))
            return errno;
        at += got;
    }
    return 0;
}

bool ReadSmall(int fd, size_t limit, std::string *text) {
    char buffer[4096];
    text->clear();
    while (text->size() < limit) {
        const size_t want = std::min(sizeof buffer, limit - text->size());
        const ssize_t got = pread(fd, buffer, want, static_cast<off_t>(text->size()));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        text->append(buffer, static_cast<size_t>(got));
    }
    return true;
}

int SyncAndClose(int fd) {
    int error = fsync(fd) == 0 ? 0 : errno;
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

void CloseFile(int fd) {
    if (fd >= 0) close(fd);
}

int64_t FileSize(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

int64_t FileTime(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_mtime) : 0;
}

EntryKind PathKind(const std::string &path, int64_t *size) {
    return KindAt(AT_FDCWD, path.c_str(), size);
}

int OpenRegularFile(const std::string &path, bool followLink) {
    return RegularOnly(open(path.c_str(), kReadFlags | (followLink ? 0 : O_NOFOLLOW)));
}

void RemovePath(const std::string &path) {
    unlink(path.c_str());
}

// ---- A folder held by its descriptor -------------------------------------------------------

StoreFolder::~StoreFolder() {
    Close();
}

void StoreFolder::Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    path_.clear();
}

bool StoreFolder::OpenAt(int parent, const std::string &name, const std::string &path) {
    Close();
    const int fd = openat(parent, name.c_str(), kFolderFlags);
    if (fd < 0) {
        // A link at the name fails as ELOOP, or as ENOTDIR where O_DIRECTORY is looked at first.
        if (errno == ENOTDIR && KindAt(parent, name.c_str(), nullptr) == EntryKind::Link)
            errno = ELOOP;
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

int StoreFolder::OpenOrMakeAt(int parent, const std::string &name, const std::string &path) {
    if (OpenAt(parent, name, path)) return 0;
    switch (KindAt(parent, name.c_str(), nullptr)) {
        case EntryKind::Missing:
            break;
        case EntryKind::Link:
            if (unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT) return errno;
            break;
        case EntryKind::Folder:
            return errno;  // a folder that cannot be opened (its permissions)
        default:
            return ENOTDIR;
    }
    if (mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    return OpenAt(parent, name, path) ? 0 : errno;
}

bool StoreFolder::Open(const std::string &path) {
    return OpenAt(AT_FDCWD, path, path);
}

bool StoreFolder::Open(const StoreFolder &parent, const std::string &name) {
    if (!parent.IsOpen()) {
        Close();
        errno = EBADF;
        return false;
    }
    return OpenAt(parent.fd_, name, parent.path_ + "/" + name);
}

int StoreFolder::OpenOrMake(const std::string &path) {
    return OpenOrMakeAt(AT_FDCWD, path, path);
}

int StoreFolder::OpenOrMake(const StoreFolder &parent, const std::string &name) {
    if (!parent.IsOpen()) return EBADF;
    return OpenOrMakeAt(parent.fd_, name, parent.path_ + "/" + name);
}

std::vector<std::string> StoreFolder::Names() const {
    std::vector<std::string> names;
    if (fd_ < 0) return names;
    // The listing gets a descriptor of its own: closedir closes it.
    const int fd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return names;
    }
    while (const dirent *e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    return names;
}

EntryKind StoreFolder::Kind(const std::string &name, int64_t *size) const {
    if (fd_ < 0) return EntryKind::Missing;
    return KindAt(fd_, name.c_str(), size);
}

int StoreFolder::OpenRegular(const std::string &name) const {
    if (fd_ < 0) return errno = EBADF, -1;
    return RegularOnly(openat(fd_, name.c_str(), kReadFlags | O_NOFOLLOW));
}

int StoreFolder::Create(const std::string &name) const {
    if (fd_ < 0) return errno = EBADF, -1;
    return openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
}

int StoreFolder::Rename(const std::string &from, const std::string &to) const {
    if (fd_ < 0) return EBADF;
    return renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? 0 : errno;
}

int StoreFolder::MoveIn(const std::string &path, const std::string &name) const {
    if (fd_ < 0) return EBADF;
    return renameat(AT_FDCWD, path.c_str(), fd_, name.c_str()) == 0 ? 0 : errno;
}

void StoreFolder::Remove(const std::string &name) const {
    if (fd_ >= 0) unlinkat(fd_, name.c_str(), 0);
}

void StoreFolder::Sync() const {
    if (fd_ >= 0) fsync(fd_);
}
