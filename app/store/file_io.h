// The store's file layer: every call the store makes on a file or a folder goes through here, and
// every one of them answers the same way, with a FileStatus. What differs between the systems
// lives in posix/file_system.cpp and win32/file_system.cpp, picked by the build; paths are UTF-8
// on both (wide-character paths on Windows are made here, nowhere above).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What a file call did: error 0 when it did its work, otherwise the failure as an errno value
// (ENOENT, EACCES, ENOSPC, ...: on Windows mapped from the system's code) and the system's own
// code (errno, or GetLastError on Windows; 0 for a failure the store found itself), which Text()
// gives in the system's words.
struct FileStatus {
    int error = 0;
    uint32_t system = 0;

    bool Ok() const { return error == 0; }
    std::string Text() const;

    static FileStatus Fine() { return {}; }
    // A failure the store finds itself (a file that is not a regular one, one too short).
    static FileStatus Of(int error) { return {error, 0}; }
    // The failure of the system call made last on this thread.
    static FileStatus Last();
};

// The first of two steps that failed, or the second.
inline FileStatus FirstFailure(const FileStatus &a, const FileStatus &b) {
    return a.Ok() ? b : a;
}

// What a name is, the link itself when it is a link (a symbolic link, or on Windows any reparse
// point: a junction is a link too).
enum class EntryKind { Missing, Regular, Folder, Link, Other };

// How a file is opened by its path. Only a regular file is ever opened: anything else (a FIFO, a
// device, a folder) gives EINVAL, and nothing is read, created or emptied; nothing waits on it.
enum class OpenFor {
    Read,
    Update,          // read and write; it must exist
    UpdateOrCreate,  // read and write; made, empty, when missing
};

// An open file, closed when it goes. Reads and writes name their offset, so one file may be read
// at two places at once; a short read means the end of the file.
class StoreFile {
  public:
    StoreFile() = default;
    ~StoreFile();
    StoreFile(StoreFile &&other) noexcept;
    StoreFile &operator=(StoreFile &&other) noexcept;
    StoreFile(const StoreFile &) = delete;
    StoreFile &operator=(const StoreFile &) = delete;

    // The file under a stdio stream, lent: closing the view leaves the stream open.
    static StoreFile Of(std::FILE *stream);

    bool IsOpen() const { return handle_ != kNone; }

    // Up to n bytes from `at`, through interruptions, fewer only at the end: *got gets the count.
    FileStatus ReadAt(int64_t at, void *bytes, size_t n, size_t *got) const;
    // Exactly n bytes from `at`: ENODATA when the file ends before.
    FileStatus ReadAllAt(int64_t at, void *bytes, size_t n) const;
    // All n bytes at `at`; *done (when given) gets how many reached the file, all n or fewer.
    FileStatus WriteAt(int64_t at, const void *bytes, size_t n, size_t *done = nullptr) const;
    FileStatus Size(int64_t *size) const;
    // When it was last written: seconds since 1970, UTC.
    FileStatus Time(int64_t *seconds) const;
    // Which file this is, among the files of its disk: a file moved away and made anew has
    // another identity.
    FileStatus Identity(uint64_t *id) const;
    // Cut (or extended with zeros) to `size` bytes.
    FileStatus Truncate(int64_t size) const;
    // Waits until what was written is on the disk. A flush that failed is never retried: what it
    // failed to write may be gone from the cache already.
    FileStatus Sync() const;
    // Closes the file; a lent file is only let go.
    FileStatus Close();
    // Sync, then Close (the file is closed either way); the first failure.
    FileStatus SyncAndClose();
    // Hands the file to a stdio stream of `mode` ("rb", "r+b", "wb", "a+b"): the stream owns it
    // from then on. Null, and the file closed, when no stream can be made.
    std::FILE *ToStream(const char *mode);

  private:
    friend class StoreFolder;
    friend FileStatus OpenRegular(const std::string &, OpenFor, bool, StoreFile *);
    friend FileStatus CreateNew(const std::string &, StoreFile *, const std::string &);
    friend FileStatus CreateUnique(const std::string &, StoreFile *, std::string *);
    static constexpr intptr_t kNone = -1;
    explicit StoreFile(intptr_t handle, bool owned = true) : handle_(handle), owned_(owned) {}
    // The system's half of ReadAt and WriteAt: one call, which may do less than n (0 read: the
    // end of the file).
    FileStatus ReadOnce(int64_t at, void *bytes, size_t n, size_t *got) const;
    FileStatus WriteOnce(int64_t at, const void *bytes, size_t n, size_t *wrote) const;

    intptr_t handle_ = kNone;  // the descriptor, or the system's handle on Windows
    bool owned_ = true;
};

// Opens the file at `path` as `mode` says (see OpenFor); without `followLink` a link is refused
// (ELOOP).
FileStatus OpenRegular(const std::string &path, OpenFor mode, bool followLink, StoreFile *file);

// Makes the new file `path` for writing (EEXIST when a name is there already, a link included):
// the stage of a write beside. With `like`, it gets the permissions of that file.
FileStatus CreateNew(const std::string &path, StoreFile *file, const std::string &like = {});

// Makes a new file for writing under a name no one else has, "<prefix>" and a few characters;
// *name gets it. Readable by everyone, as a file the operator hands on.
FileStatus CreateUnique(const std::string &prefix, StoreFile *file, std::string *name);

// Renames `from` over `to` in one step that a crash or a power cut leaves either before or
// after, and then flushes the folder of `to`, so the rename stays. A folder that cannot be flushed
// is no reason to call the rename undone.
FileStatus RenameDurably(const std::string &from, const std::string &to);

// `n` bytes as the whole file `path`, by a write beside: "<path>.new" made, written, flushed,
// renamed over `path` durably. When any step fails, `path` is as it was and the stage is gone.
FileStatus ReplaceFile(const std::string &path, const void *bytes, size_t n);

// At most `limit` bytes of the regular file `path` into *text: EFBIG when it holds more.
FileStatus ReadWholeFile(const std::string &path, size_t limit, std::string *text,
                         bool followLink = true);

// The first n bytes of `in` to the start of `out`: EBADMSG when `in` holds fewer than n.
FileStatus CopyBytes(const StoreFile &in, const StoreFile &out, int64_t n);

// What `path` is; *size (when given) gets a regular file's size. With `followLink` a link is
// looked through (and a link that leads nowhere is Missing).
EntryKind PathKind(const std::string &path, int64_t *size = nullptr, bool followLink = false);
FileStatus RemoveFile(const std::string &path);
// Makes the folder `path` and the folders it lies in, each new one the user's own.
FileStatus MakeFolders(const std::string &path);
// Whether this program may write the existing file `path` (EISDIR for a folder).
FileStatus MayWrite(const std::string &path);
// Whether a file can be made in `folder`: one is made under a unique name and removed at once.
FileStatus ProbeFolder(const std::string &folder);
// Flushes the folder's names to the disk (what a rename in it changed).
FileStatus SyncFolder(const std::string &folder);

// The folder of a path: everything before its last separator ('/'; on Windows '\\' as well),
// the root for a file in the root, "." for a bare name or an empty path.
std::string FolderOf(const std::string &path);
// The file `name` in the folder of `path`: what comes up to its last separator, then `name`.
std::string Beside(const std::string &path, const std::string &name);
// The folder as an absolute path, for messages ("." becomes the current folder's path); the name
// as given when it cannot be resolved.
std::string AbsoluteFolder(const std::string &folder);

// One program at a time holds a folder: a lock on the folder itself, which needs no file of its
// own, is dropped by the system when the program ends however it ends, and keeps out every other
// holder on the PC, a second holder in the same program included.
class FolderLock {
  public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock &) = delete;
    FolderLock &operator=(const FolderLock &) = delete;

    // *busy is set when another holder has it (the result is then a failure too).
    FileStatus Take(const std::string &folder, bool *busy);
    void Release();
    bool Held() const { return handle_ != -1; }

  private:
    intptr_t handle_ = -1;
};

// A folder of the catalogue's, held open, so that what is done in it stays in it whatever its
// name comes to stand for. It is opened without following a link at its own name, and every name
// in it is looked at, opened, renamed and removed without following a link: a link planted there
// is a name like any other, never a way out of the folder.
class StoreFolder {
  public:
    StoreFolder() = default;
    ~StoreFolder();
    StoreFolder(const StoreFolder &) = delete;
    StoreFolder &operator=(const StoreFolder &) = delete;

    // Opens the folder at `path`, or the folder `name` in `parent`: ENOENT, ELOOP for a link,
    // ENOTDIR for anything else that is not a folder.
    FileStatus Open(const std::string &path);
    FileStatus Open(const StoreFolder &parent, const std::string &name);
    // The same, making the folder when it is missing. A link that stands at its name is replaced
    // by the folder (the link goes; what it names is not touched); anything else that is not a
    // folder stays, and the result is ENOTDIR.
    FileStatus OpenOrMake(const std::string &path);
    FileStatus OpenOrMake(const StoreFolder &parent, const std::string &name);
    bool IsOpen() const { return handle_ != -1; }
    // Its path as it was opened, for the names shown to the operator.
    const std::string &Path() const { return path_; }

    // The names in it, "." and ".." left out.
    std::vector<std::string> Names() const;
    // What `name` is; *size (when given) gets a regular file's size.
    EntryKind Kind(const std::string &name, int64_t *size = nullptr) const;
    // Opens the regular file `name` for reading: ELOOP for a link, EINVAL for anything else that
    // is not a regular file.
    FileStatus OpenRegular(const std::string &name, StoreFile *file) const;
    // Creates the file `name` for writing, emptied when it is there already. A link at the name is
    // refused, never written through.
    FileStatus Create(const std::string &name, StoreFile *file) const;
    // Renames `from` over `to` within the folder.
    FileStatus Rename(const std::string &from, const std::string &to) const;
    // Renames the file at `path` (on the same disk) to `name` in this folder.
    FileStatus MoveIn(const std::string &path, const std::string &name) const;
    // Removes `name` (a link is removed itself); folders are never removed.
    FileStatus Remove(const std::string &name) const;
    // Makes the renames in it survive a crash.
    FileStatus Sync() const;

  private:
    // `name` in `parent`, whose path is `path`; with no parent, `name` is the path itself.
    FileStatus OpenAt(const StoreFolder *parent, const std::string &name, const std::string &path);
    FileStatus OpenOrMakeAt(const StoreFolder *parent, const std::string &name,
                            const std::string &path);
    // The system's half of OpenOrMakeAt: what stands there, a link there removed, a folder made.
    static EntryKind KindAt(const StoreFolder *parent, const std::string &name,
                            const std::string &path);
    static FileStatus RemoveLinkAt(const StoreFolder *parent, const std::string &name,
                                   const std::string &path);
    static FileStatus MakeAt(const StoreFolder *parent, const std::string &name,
                             const std::string &path);
    void Close();

    intptr_t handle_ = -1;  // the folder's descriptor, or its handle on Windows
    std::string path_;
};

// For tests that stop a writer at each of its steps: called with the call's name ("write",
// "sync", "rename", ...) before every call of this layer that changes a file or a folder. None
// by default.
using FileStepHook = void (*)(const char *call);
void SetFileStepHook(FileStepHook hook);
