// The parts of the store's file layer that are the same on every system, built on the calls of
// the system's half.
#include "store/file_io.h"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "store/file_system.h"

namespace {

// Atomic, so that setting the hook while another thread makes file calls is no data race.
std::atomic<FileStepHook> g_stepHook{nullptr};

}  // namespace

namespace filesystem_detail {

void Step(const char *call) {
    // Loaded once into a local, so that the pointer tested is the one called, even if the hook is
    // cleared in between.
    if (const FileStepHook hook = g_stepHook.load()) hook(call);
}

}  // namespace filesystem_detail

void SetFileStepHook(FileStepHook hook) {
    g_stepHook.store(hook);
}

StoreFile::~StoreFile() {
    Close();
}

StoreFile::StoreFile(StoreFile &&other) noexcept : handle_(other.handle_), owned_(other.owned_) {
    // The source must no longer count as open, or its destructor would close the same handle
    // again.
    other.handle_ = kNone;
}

StoreFile &StoreFile::operator=(StoreFile &&other) noexcept {
    // Without this test a move onto itself would close the file and lose its handle.
    if (this != &other) {
        Close();
        handle_ = other.handle_;
        owned_ = other.owned_;
        other.handle_ = kNone;
    }
    return *this;
}

// Repeats ReadOnce from where the last call ended until n bytes are there or a call reads 0. After
// a failure *got still holds the count read before it.
FileStatus StoreFile::ReadAt(int64_t at, void *bytes, size_t n, size_t *got) const {
    *got = 0;
    if (!IsOpen()) return FileStatus::Of(EBADF);
    auto *to = static_cast<uint8_t *>(bytes);
    while (*got < n) {
        size_t read = 0;
        const FileStatus status =
            ReadOnce(at + static_cast<int64_t>(*got), to + *got, n - *got, &read);
        if (!status.Ok()) return status;
        if (read == 0) break;
        *got += read;
    }
    return FileStatus::Fine();
}

FileStatus StoreFile::WriteAt(int64_t at, const void *bytes, size_t n, size_t *done) const {
    size_t written = 0;
    FileStatus status;
    // No early return here, so that *done is set to 0 for a file that is not open.
    if (!IsOpen()) status = FileStatus::Of(EBADF);
    const auto *from = static_cast<const uint8_t *>(bytes);
    while (status.Ok() && written < n) {
        filesystem_detail::Step("write");
        size_t wrote = 0;
        status = WriteOnce(at + static_cast<int64_t>(written), from + written, n - written, &wrote);
        // Success with nothing written would repeat the same call without end, so it is turned
        // into a failure.
        if (status.Ok() && wrote == 0) status = FileStatus::Of(EIO);
        written += wrote;
    }
    if (done) *done = written;
    return status;
}

FileStatus StoreFile::ReadAllAt(int64_t at, void *bytes, size_t n) const {
    size_t got = 0;
    const FileStatus read = ReadAt(at, bytes, n, &got);
    if (!read.Ok()) return read;
    return got == n ? FileStatus::Fine() : FileStatus::Of(ENODATA);
}

FileStatus StoreFile::SyncAndClose() {
    // A statement of its own, because the order in which two arguments of one call are evaluated
    // is not fixed, and the flush must come before the close.
    const FileStatus synced = Sync();
    return FirstFailure(synced, Close());
}

FileStatus ReplaceFile(const std::string &path, const void *bytes, size_t n) {
    const std::string staged = path + ".new";
    // A stage left behind by a crash is void.
    RemoveFile(staged);
    StoreFile file;
    FileStatus status = CreateNew(staged, &file);
    // Returns before the cleanup below: a stage that this call did not make is not its own to
    // remove.
    if (!status.Ok()) return status;
    status = file.WriteAt(0, bytes, n);
    // Runs after a failed write too, so that the stage is closed before it is renamed or removed;
    // the write's error wins over a later one. The flush precedes the rename, so that `path` never
    // names contents that failed to reach the disk.
    status = FirstFailure(status, file.SyncAndClose());
    if (status.Ok()) status = RenameDurably(staged, path);
    if (!status.Ok()) RemoveFile(staged);
    return status;
}

FileStatus ReadWholeFile(const std::string &path, size_t limit, std::string *text,
                         bool followLink) {
    text->clear();
    StoreFile file;
    FileStatus status = OpenRegular(path, OpenFor::Read, followLink, &file);
    if (!status.Ok()) return status;
    char buffer[4096];
    // One byte past the limit tells a file that holds more.
    while (text->size() <= limit) {
        // With a limit of 4096 the first round asks for 4096 bytes and the second for 1. If that
        // byte comes, the text is 4097 long and the result is EFBIG.
        const size_t want = std::min(sizeof buffer, limit + 1 - text->size());
        size_t got = 0;
        status = file.ReadAt(static_cast<int64_t>(text->size()), buffer, want, &got);
        // *text keeps what was read before the failure, so the caller must go by the status.
        if (!status.Ok()) return status;
        text->append(buffer, got);
        if (got < want) break;
    }
    if (text->size() > limit) {
        text->clear();
        return FileStatus::Of(EFBIG);
    }
    return FileStatus::Fine();
}

FileStatus CopyBytes(const StoreFile &in, const StoreFile &out, int64_t n) {
    uint8_t buffer[65536];
    int64_t at = 0;
    while (at < n) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(n - at, sizeof buffer));
        size_t got = 0;
        const FileStatus read = in.ReadAt(at, buffer, want, &got);
        if (!read.Ok()) return read;
        // A short read is still written, and the next round then reads 0 here. By that time `out`
        // has received all that `in` held.
        if (got == 0) return FileStatus::Of(EBADMSG);
        const FileStatus written = out.WriteAt(at, buffer, got);
        if (!written.Ok()) return written;
        at += static_cast<int64_t>(got);
    }
    return FileStatus::Fine();
}

// ---- A folder held -------------------------------------------------------------------------

FileStatus StoreFolder::OpenOrMakeAt(const StoreFolder *parent, const std::string &name,
                                     const std::string &path) {
    // Opening is tried first, so a folder that is there needs no further look. The status is kept,
    // as the Folder case below returns it as the reason.
    const FileStatus opened = OpenAt(parent, name, path);
    if (opened.Ok()) return opened;
    switch (KindAt(parent, name, path)) {
        case EntryKind::Missing:
            break;
        case EntryKind::Link: {
            const FileStatus removed = RemoveLinkAt(parent, name, path);
            // ENOENT means the link went away by itself after the look, which serves as well.
            if (!removed.Ok() && removed.error != ENOENT) return removed;
            break;
        }
        case EntryKind::Folder:
            return opened;  // a folder that cannot be opened (its permissions)
        default:
            return FileStatus::Of(ENOTDIR);
    }
    const FileStatus made = MakeAt(parent, name, path);
    // With EEXIST something took the name since the look above; the open below succeeds if it is a
    // folder and otherwise gives the reason.
    if (!made.Ok() && made.error != EEXIST) return made;
    return OpenAt(parent, name, path);
}

FileStatus StoreFolder::Open(const std::string &path) {
    return OpenAt(nullptr, path, path);
}

FileStatus StoreFolder::Open(const StoreFolder &parent, const std::string &name) {
    if (!parent.IsOpen()) {
        Close();
        return FileStatus::Of(EBADF);
    }
    return OpenAt(&parent, name, parent.path_ + "/" + name);
}

FileStatus StoreFolder::OpenOrMake(const std::string &path) {
    return OpenOrMakeAt(nullptr, path, path);
}

FileStatus StoreFolder::OpenOrMake(const StoreFolder &parent, const std::string &name) {
    if (!parent.IsOpen()) return FileStatus::Of(EBADF);
    return OpenOrMakeAt(&parent, name, parent.path_ + "/" + name);
}

StoreFolder::~StoreFolder() {
    Close();
}

// ---- Files by their paths ------------------------------------------------------------------

FileStatus MakeFolders(const std::string &path) {
    // An existing folder ends the recursion, a link to one included. For "a/b" the calls go down
    // through "a" to ".", and the folders are made on the way back, "a" before "a/b".
    if (path.empty() || PathKind(path, nullptr, true) == EntryKind::Folder)
        return FileStatus::Fine();
    const std::string parent = FolderOf(path);
    // A root is its own folder, so without this test a missing root would recurse forever.
    if (parent != path) {
        const FileStatus made = MakeFolders(parent);
        if (!made.Ok()) return made;
    }
    const FileStatus made = filesystem_detail::MakeFolder(path);
    return made.error == EEXIST ? FileStatus::Fine() : made;
}

FileStatus ProbeFolder(const std::string &folder) {
    // A name made unique, so that two programs starting at once do not meet.
    const bool ends = !folder.empty() && filesystem_detail::IsSeparator(folder.back());
    StoreFile probe;
    std::string name;
    const FileStatus made = CreateUnique(folder + (ends ? "" : "/") + ".tavrelok", &probe, &name);
    if (!made.Ok()) return made;
    // Closed before it is removed, since Windows can refuse to delete a file that is open.
    probe.Close();
    RemoveFile(name);
    return FileStatus::Fine();
}

std::string FolderOf(const std::string &path) {
    // The cut stops just after the last separator and never goes into the root. With a root length
    // of 1, "/a" stops at 1 and gives "/"; "a/b" stops at 2 and gives "a"; a bare "a" reaches 0
    // and gives ".".
    const size_t root = filesystem_detail::RootLength(path);
    size_t cut = path.size();
    while (cut > root && !filesystem_detail::IsSeparator(path[cut - 1])) --cut;
    if (cut == 0) return ".";
    if (cut <= root) return path.substr(0, root);
    return path.substr(0, cut - 1);
}

// Needs no rule for the root, because the separator is kept: "/a" gives "/" and the name, a bare
// "a" the name alone.
std::string Beside(const std::string &path, const std::string &name) {
    size_t cut = path.size();
    while (cut > 0 && !filesystem_detail::IsSeparator(path[cut - 1])) --cut;
    return path.substr(0, cut) + name;
}
