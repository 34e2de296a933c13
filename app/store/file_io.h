// The store's file layer: plain descriptor writes, and the folders of the catalogue held by their
// descriptors. Every failure is an errno: a function gives 0 or the errno, or -1 with errno set.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes n bytes at `at`, through short writes and interruptions; false, with errno set, when a
// write fails.
// *done (when given) receives how many bytes reached the file, all n or fewer.
bool WriteAllAt(int fd, off_t at, const uint8_t *bytes, size_t n, size_t *done = nullptr);

// Makes a rename in `folder` survive a crash; a folder that cannot be synced is no reason to
// call the rename undone.
void SyncFolder(const std::string &folder);

// Copies the first n bytes of `in` to the start of `out`: 0, the errno of a read or write that
// failed, or EBADMSG when `in` holds fewer than n bytes.
int CopyBytes(int in, int out, int64_t n);

// Reads `fd` from its start into *text, at most `limit` bytes; false when a read fails.
bool ReadSmall(int fd, size_t limit, std::string *text);

// Flushes the file to the disk and closes it: 0, or the errno of the first step that failed
// (the descriptor is closed either way).
int SyncAndClose(int fd);
void CloseFile(int fd);
// Its size in bytes, -1 on failure.
int64_t FileSize(int fd);
// When it was last written: seconds since 1970, UTC (0 on failure).
int64_t FileTime(int fd);

// What a name is, the link itself when it is a link.
enum class EntryKind { Missing, Regular, Folder, Link, Other };
EntryKind PathKind(const std::string &path, int64_t *size = nullptr);

// Opens the regular file at `path` for reading, without waiting on it: the descriptor, or -1
// with errno (EINVAL for anything but a regular file). With `followLink` a link to a regular
// file is opened too; without it a link is refused (ELOOP).
int OpenRegularFile(const std::string &path, bool followLink);
void RemovePath(const std::string &path);

// A folder of the catalogue's, held by its descriptor, so that what is done in it stays in it
// whatever its name comes to stand for. It is opened without following a link at its own name,
// and every name in it is looked at, opened, renamed and removed without following a link: a
// link planted there is a name like any other, never a way out of the folder.
class StoreFolder {
  public:
    StoreFolder() = default;
    ~StoreFolder();
    StoreFolder(const StoreFolder &) = delete;
    StoreFolder &operator=(const StoreFolder &) = delete;

    // Opens the folder at `path`, or the folder `name` in `parent`; false, with errno set, when
    // it is missing, a link or not a folder.
    bool Open(const std::string &path);
    bool Open(const StoreFolder &parent, const std::string &name);
    // The same, making the folder when it is missing. A link that stands at its name is replaced
    // by the folder (the link goes; what it names is not touched); anything else that is not a
    // folder stays, and the result is ENOTDIR. 0, or the errno.
    int OpenOrMake(const std::string &path);
    int OpenOrMake(const StoreFolder &parent, const std::string &name);
    bool IsOpen() const { return fd_ >= 0; }
    // Its path as it was opened, for the names shown to the operator.
    const std::string &Path() const { return path_; }

    // The names in it, "." and ".." left out.
    std::vector<std::string> Names() const;
    // What `name` is; *size (when given) gets a regular file's size.
    EntryKind Kind(const std::string &name, int64_t *size = nullptr) const;
    // Opens the regular file `name` for reading: the descriptor, or -1 with errno (ELOOP for a
    // link, EINVAL for anything else that is not a regular file).
    int OpenRegular(const std::string &name) const;
    // Creates the file `name` for writing, emptied when it is there already: the descriptor, or
    // -1 with errno. A link at the name is refused, never written through.
    int Create(const std::string &name) const;
    // Renames `from` to `to` within the folder: 0 or the errno.
    int Rename(const std::string &from, const std::string &to) const;
    // Renames the file at `path` (on the same file system) to `name` in this folder.
    int MoveIn(const std::string &path, const std::string &name) const;
    // Removes `name` (a link is removed itself); folders are never removed.
    void Remove(const std::string &name) const;
    // Makes the renames in it survive a crash.
    void Sync() const;

  private:
    bool OpenAt(int parent, const std::string &name, const std::string &path);
    int OpenOrMakeAt(int parent, const std::string &name, const std::string &path);
    void Close();

    int fd_ = -1;
    std::string path_;
};
