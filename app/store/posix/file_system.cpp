// The store's file layer on POSIX: descriptors, and folders held by their descriptors (openat and
// its kin), so that no name is ever looked up through a link the store did not mean to follow.
#include "store/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "store/file_io.h"

using filesystem_detail::Step;

namespace {

// O_NOCTTY matters because the open comes before the kind is known: a terminal at that path must
// not become the controlling one. O_NONBLOCK is taken off again by RegularOnly.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// O_NOFOLLOW covers only the last name of what is opened; links in earlier parts of a path are
// still followed.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

int Fd(intptr_t handle) {
    return static_cast<int>(handle);
}

EntryKind KindOf(const struct stat &st) {
    if (S_ISREG(st.st_mode)) return EntryKind::Regular;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    if (S_ISLNK(st.st_mode)) return EntryKind::Link;
    return EntryKind::Other;
}

// Looks a name up from the folder descriptor, or from the current directory when `folder` is
// AT_FDCWD. Any failure of the lookup counts as Missing, not just an absent name, and *size then
// keeps its old value. Without followLink a link is reported as Link, with the link's own size.
EntryKind KindIn(int folder, const char *name, int64_t *size, bool followLink) {
    struct stat st {};
    if (fstatat(folder, name, &st, followLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return EntryKind::Missing;
    if (size) *size = static_cast<int64_t>(st.st_size);
    return KindOf(st);
}

// A descriptor kept only when it is a regular file, then made to wait as a file does (it was
// opened without waiting, so that a FIFO never blocks the open).
FileStatus RegularOnly(int fd) {
    // Must follow the open directly: errno still holds the reason the open failed.
    if (fd < 0) return FileStatus::Last();
    struct stat st {};
    // The descriptor is examined, not the path, so the file tested is the very one opened, even if
    // the name is replaced meanwhile. On refusal the descriptor is closed here, and the caller
    // must not use it again.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return FileStatus::Of(EINVAL);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return FileStatus::Fine();
}

}  // namespace

namespace filesystem_detail {

bool IsSeparator(char c) {
    return c == '/';
}

// Open to the owner alone (0700), unlike MakeAt, which leaves the permissions to the umask. A
// folder already there is a failure with EEXIST.
FileStatus MakeFolder(const std::string &path) {
    Step("mkdir");
    return mkdir(path.c_str(), 0700) == 0 ? FileStatus::Fine() : FileStatus::Last();
}

// "/a/b" gives 1, "a/b" and "" give 0.
size_t RootLength(const std::string &path) {
    return !path.empty() && path[0] == '/' ? 1 : 0;
}

}  // namespace filesystem_detail

// ---- Status ---------------------------------------------------------------------------------

FileStatus FileStatus::Last() {
    // Call it before anything else can change errno. An errno of 0 becomes EIO, so a status made
    // here never carries error 0.
    const int e = errno != 0 ? errno : EIO;
    return {e, static_cast<uint32_t>(e)};
}

std::string FileStatus::Text() const {
    return std::strerror(system != 0 ? static_cast<int>(system) : error);
}

// ---- One file -------------------------------------------------------------------------------

StoreFile StoreFile::Of(std::FILE *stream) {
    // The descriptor is borrowed: Close only forgets it and ToStream refuses it, so the stream
    // stays the one to close it. Reads and writes through it bypass the stream's buffer, so bytes
    // waiting there must be flushed first.
    return StoreFile(stream ? fileno(stream) : kNone, false);
}

// One pread, which leaves the file's own position alone. It may return less than asked: with 100
// bytes wanted and 55 left, *got is 55 and the status is Fine. Fine with *got 0 means the end of
// the file.
FileStatus StoreFile::ReadOnce(int64_t at, void *bytes, size_t n, size_t *got) const {
    for (;;) {
        const ssize_t r = pread(Fd(handle_), bytes, n, static_cast<off_t>(at));
        if (r < 0 && errno == EINTR) continue;
        *got = r > 0 ? static_cast<size_t>(r) : 0;
        return r < 0 ? FileStatus::Last() : FileStatus::Fine();
    }
}

// A short write is not an error here: if 20 of 55 bytes go out, *wrote is 20 and the status is
// Fine, so the caller must go on from at + 20. Only an interrupted call is repeated.
FileStatus StoreFile::WriteOnce(int64_t at, const void *bytes, size_t n, size_t *wrote) const {
    for (;;) {
        const ssize_t w = pwrite(Fd(handle_), bytes, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        *wrote = w > 0 ? static_cast<size_t>(w) : 0;
        return w < 0 ? FileStatus::Last() : FileStatus::Fine();
    }
}

FileStatus StoreFile::Size(int64_t *size) const {
    struct stat st {};
    if (!IsOpen()) return FileStatus::Of(EBADF);
    if (fstat(Fd(handle_), &st) != 0) return FileStatus::Last();
    *size = static_cast<int64_t>(st.st_size);
    return FileStatus::Fine();
}

// The last modification in whole seconds; two changes within one second give the same value.
FileStatus StoreFile::Time(int64_t *seconds) const {
    struct stat st {};
    if (!IsOpen()) return FileStatus::Of(EBADF);
    if (fstat(Fd(handle_), &st) != 0) return FileStatus::Last();
    *seconds = static_cast<int64_t>(st.st_mtime);
    return FileStatus::Fine();
}

// The inode number, which tells files apart within one file system. It stays with the file through
// a rename, so a path whose file was replaced by renaming another over it shows a different
// number.
FileStatus StoreFile::Identity(uint64_t *id) const {
    struct stat st {};
    if (!IsOpen()) return FileStatus::Of(EBADF);
    if (fstat(Fd(handle_), &st) != 0) return FileStatus::Last();
    *id = static_cast<uint64_t>(st.st_ino);
    return FileStatus::Fine();
}

// A size beyond the end lengthens the file with zero bytes.
FileStatus StoreFile::Truncate(int64_t size) const {
    if (!IsOpen()) return FileStatus::Of(EBADF);
    Step("truncate");
    return ftruncate(Fd(handle_), static_cast<off_t>(size)) == 0 ? FileStatus::Fine()
                                                                 : FileStatus::Last();
}

// Covers the file's contents; a new or changed name in its folder needs SyncFolder or
// StoreFolder::Sync as well.
FileStatus StoreFile::Sync() const {
    if (!IsOpen()) return FileStatus::Of(EBADF);
    Step("sync");
    return fsync(Fd(handle_)) == 0 ? FileStatus::Fine() : FileStatus::Last();
}

FileStatus StoreFile::Close() {
    if (!IsOpen()) return FileStatus::Fine();
    const int fd = Fd(handle_);
    // Forgotten before the close, so that even after a failed close the number is not closed
    // again; by then it may belong to another file.
    handle_ = kNone;
    if (!owned_) return FileStatus::Fine();
    return close(fd) == 0 ? FileStatus::Fine() : FileStatus::Last();
}

// Passes ownership to the stream: on success this object is left empty and fclose closes the
// descriptor. On failure the file is closed too. The mode must suit the way the file was opened,
// and "wb" empties nothing here, since fdopen does not truncate.
std::FILE *StoreFile::ToStream(const char *mode) {
    if (!IsOpen() || !owned_) return nullptr;
    std::FILE *stream = fdopen(Fd(handle_), mode);
    if (!stream) {
        Close();
        return nullptr;
    }
    handle_ = kNone;
    return stream;
}

// ---- Files by their paths -------------------------------------------------------------------

FileStatus OpenRegular(const std::string &path, OpenFor mode, bool followLink, StoreFile *file) {
    int flags = kReadFlags;
    // Both update modes open for reading and writing. O_TRUNC is not among the flags, so existing
    // contents survive the open.
    if (mode != OpenFor::Read) flags = (flags & ~O_RDONLY) | O_RDWR;
    if (mode == OpenFor::UpdateOrCreate) {
        // A link that points nowhere would have a file made at its target.
        if (PathKind(path) == EntryKind::Link &&
            PathKind(path, nullptr, true) == EntryKind::Missing)
            return FileStatus::Of(EINVAL);
        Step("open");
        flags |= O_CREAT;
    }
    if (!followLink) flags |= O_NOFOLLOW;
    // The 0666, less the umask, counts only when O_CREAT makes the file.
    const int fd = open(path.c_str(), flags, 0666);
    const FileStatus status = RegularOnly(fd);
    if (status.Ok()) *file = StoreFile(fd);
    return status;
}

// O_EXCL makes an existing name fail with EEXIST, a link included, so nothing is overwritten. With
// a model of 0664 and a umask of 022, open makes the file 0644 and fchmod restores 0664. Without a
// model that can be examined, the result is 0666 less the umask.
FileStatus CreateNew(const std::string &path, StoreFile *file, const std::string &like) {
    struct stat model {};
    const bool hasModel = !like.empty() && stat(like.c_str(), &model) == 0;
    const mode_t mode = hasModel ? (model.st_mode & 07777) : 0666;
    Step("create");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) return FileStatus::Last();
    // open applies the umask; the new file keeps the model's permissions.
    if (hasModel) fchmod(fd, mode);
    *file = StoreFile(fd);
    return FileStatus::Fine();
}

FileStatus CreateUnique(const std::string &prefix, StoreFile *file, std::string *name) {
    std::string pattern = prefix + ".XXXXXX";
    Step("create");
    // mkostemp writes the chosen letters over the six X's in place, so afterwards `pattern` is the
    // real name.
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return FileStatus::Last();
    // mkostemp makes the file 0600; this lets others read it, whatever the umask.
    fchmod(fd, 0644);
    *file = StoreFile(fd);
    *name = pattern;
    return FileStatus::Fine();
}

// The rename replaces `to` in one step, and both paths must be on the same file system. The folder
// is synced after it, since only then is there a new name to keep. The status reports the rename
// alone.
FileStatus RenameDurably(const std::string &from, const std::string &to) {
    Step("rename");
    if (rename(from.c_str(), to.c_str()) != 0) return FileStatus::Last();
    SyncFolder(FolderOf(to));
    return FileStatus::Fine();
}

EntryKind PathKind(const std::string &path, int64_t *size, bool followLink) {
    return KindIn(AT_FDCWD, path.c_str(), size, followLink);
}

// Removes a link itself, not the file it points to.
FileStatus RemoveFile(const std::string &path) {
    Step("remove");
    return unlink(path.c_str()) == 0 ? FileStatus::Fine() : FileStatus::Last();
}

// Asks the system without opening the file. The error matters to the caller: ProbeGoodsFolder
// takes ENOENT as a goods file not made yet, which still allows Full. access follows links and
// also passes a writable folder, hence the second test.
FileStatus MayWrite(const std::string &path) {
    if (access(path.c_str(), W_OK) != 0) return FileStatus::Last();
    // A folder is never written as a file.
    return PathKind(path, nullptr, true) == EntryKind::Folder ? FileStatus::Of(EISDIR)
                                                              : FileStatus::Fine();
}

FileStatus SyncFolder(const std::string &folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FileStatus::Last();
    Step("sync");
    // The status is taken before close, which could change errno.
    const FileStatus status = fsync(fd) == 0 ? FileStatus::Fine() : FileStatus::Last();
    close(fd);
    return status;
}

// Resolves links as well, and needs the folder to exist; otherwise the text comes back unchanged,
// perhaps still relative. An empty name stands for the current directory.
std::string AbsoluteFolder(const std::string &folder) {
    char resolved[PATH_MAX];
    if (realpath(folder.empty() ? "." : folder.c_str(), resolved)) return resolved;
    return folder;
}

// ---- The folder's lock ----------------------------------------------------------------------

FolderLock::~FolderLock() {
    Release();
}

FileStatus FolderLock::Take(const std::string &folder, bool *busy) {
    // A lock this object already holds is given up first; otherwise taking the same folder again
    // would be refused by its own descriptor.
    Release();
    *busy = false;
    const std::string name = folder.empty() ? std::string(".") : folder;
    // The folder itself is locked, so no lock file is left behind. The lock is advisory: it holds
    // off only those who also take it.
    const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return FileStatus::Last();
    // flock belongs to the open file: a second descriptor of the same process is refused too.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const FileStatus status = FileStatus::Last();
        close(fd);
        *busy = status.error == EWOULDBLOCK;
        return status;
    }
    handle_ = fd;
    return FileStatus::Fine();
}

// Closing the descriptor is what drops the lock.
void FolderLock::Release() {
    if (handle_ != -1) close(Fd(handle_));
    handle_ = -1;
}

// ---- A folder held by its descriptor ----------------------------------------------------------

EntryKind StoreFolder::KindAt(const StoreFolder *parent, const std::string &name,
                              const std::string &) {
    // A null parent means the current directory. The lookup goes through the parent's descriptor,
    // so the full path in the last parameter is not needed.
    return KindIn((parent ? Fd(parent->handle_) : AT_FDCWD), name.c_str(), nullptr, false);
}

FileStatus StoreFolder::RemoveLinkAt(const StoreFolder *parent, const std::string &name,
                                     const std::string &) {
    // With flags 0 unlinkat removes any name but a folder's, so the caller must already know that
    // a link is there.
    Step("remove");
    return unlinkat((parent ? Fd(parent->handle_) : AT_FDCWD), name.c_str(), 0) == 0
               ? FileStatus::Fine()
               : FileStatus::Last();
}

FileStatus StoreFolder::MakeAt(const StoreFolder *parent, const std::string &name,
                               const std::string &) {
    Step("mkdir");
    return mkdirat((parent ? Fd(parent->handle_) : AT_FDCWD), name.c_str(), 0777) == 0
               ? FileStatus::Fine()
               : FileStatus::Last();
}

void StoreFolder::Close() {
    if (handle_ != -1) close(Fd(handle_));
    handle_ = -1;
    path_.clear();
}

FileStatus StoreFolder::OpenAt(const StoreFolder *parent, const std::string &name,
                               const std::string &path) {
    const int at = parent ? Fd(parent->handle_) : AT_FDCWD;
    const int fd = openat(at, name.c_str(), kFolderFlags);
    if (fd < 0) {
        FileStatus status = FileStatus::Last();
        // A link at the name fails as ELOOP, or as ENOTDIR where O_DIRECTORY is looked at first.
        if (status.error == ENOTDIR && KindIn(at, name.c_str(), nullptr, false) == EntryKind::Link)
            status = FileStatus::Of(ELOOP);
        // Closed only now because `parent` may be this very object, whose descriptor openat and
        // KindIn still needed. After a failure the folder is closed, not left on its former place.
        Close();
        return status;
    }
    Close();
    handle_ = fd;
    path_ = path;
    return FileStatus::Fine();
}

// The names come in the file system's order, unsorted. An empty list can mean an empty folder, one
// not open, or a listing that could not start.
std::vector<std::string> StoreFolder::Names() const {
    std::vector<std::string> names;
    if (!IsOpen()) return names;
    // The listing gets a descriptor of its own: closedir closes it.
    const int fd = openat(Fd(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    if (!IsOpen()) return EntryKind::Missing;
    return KindIn(Fd(handle_), name.c_str(), size, false);
}

// Unlike the OpenRegular that takes a path, this one reads only and refuses a link in every case.
FileStatus StoreFolder::OpenRegular(const std::string &name, StoreFile *file) const {
    if (!IsOpen()) return FileStatus::Of(EBADF);
    const int fd = openat(Fd(handle_), name.c_str(), kReadFlags | O_NOFOLLOW);
    const FileStatus status = RegularOnly(fd);
    if (status.Ok()) *file = StoreFile(fd);
    return status;
}

// Empties a file already at the name, where CreateNew would fail; a link there is refused.
FileStatus StoreFolder::Create(const std::string &name, StoreFile *file) const {
    if (!IsOpen()) return FileStatus::Of(EBADF);
    Step("create");
    const int fd = openat(Fd(handle_), name.c_str(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return FileStatus::Last();
    *file = StoreFile(fd);
    return FileStatus::Fine();
}

// Replaces a file already at `to`. The change is not synced here; Sync does that.
FileStatus StoreFolder::Rename(const std::string &from, const std::string &to) const {
    if (!IsOpen()) return FileStatus::Of(EBADF);
    Step("rename");
    return renameat(Fd(handle_), from.c_str(), Fd(handle_), to.c_str()) == 0 ? FileStatus::Fine()
                                                                             : FileStatus::Last();
}

// `path` is looked up from the current directory, `name` in this folder. Both must be on one file
// system, or the move fails with EXDEV.
FileStatus StoreFolder::MoveIn(const std::string &path, const std::string &name) const {
    if (!IsOpen()) return FileStatus::Of(EBADF);
    Step("rename");
    return renameat(AT_FDCWD, path.c_str(), Fd(handle_), name.c_str()) == 0 ? FileStatus::Fine()
                                                                            : FileStatus::Last();
}

FileStatus StoreFolder::Remove(const std::string &name) const {
    if (!IsOpen()) return FileStatus::Of(EBADF);
    Step("remove");
    return unlinkat(Fd(handle_), name.c_str(), 0) == 0 ? FileStatus::Fine() : FileStatus::Last();
}

// Makes the folder's entries lasting: names created, renamed or removed. The contents of its files
// need StoreFile::Sync.
FileStatus StoreFolder::Sync() const {
    if (!IsOpen()) return FileStatus::Of(EBADF);
    Step("sync");
    return fsync(Fd(handle_)) == 0 ? FileStatus::Fine() : FileStatus::Last();
}
