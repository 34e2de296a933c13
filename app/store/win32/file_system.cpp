// The store's file layer on Windows: the system's own calls on wide-character paths made from
// UTF-8, so that a folder "Магазин №1" or a user's folder with a Cyrillic name works.
//
// A rename is MoveFileExW with MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH: one rename of
// the file system, which replaces the old file in one step, and the call returns only once it is
// on the disk, so that no flush of the folder is needed after it (and none is possible: a folder's
// handle cannot be flushed without an administrator's rights). ReplaceFileW is not used: it fails
// when there is no file to replace yet, carries the old file's attributes and streams over, and
// its own documentation allows it to stop half-way with the new file under a third name.
//
// A folder is held by a handle opened without FILE_SHARE_DELETE: while the store holds it no one
// can rename or remove it, so its path keeps naming the same folder. Every name in it is opened
// with FILE_FLAG_OPEN_REPARSE_POINT and refused when it is a reparse point (a symbolic link or a
// junction), never followed out of the folder.
//
// The folder's lock is a named kernel object in the Global namespace, named by the folder's
// identity on its volume (its serial number and file index, so every path to the folder gives the
// same name): it exists as long as one handle to it is open, so it needs no file, cannot go stale,
// and the system removes it when the process ends however it ends; the Global namespace is one for
// every session of the PC.
#include "store/file_system.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "store/file_io.h"

using filesystem_detail::Step;

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// 100 ns steps since 1601-01-01; the Unix epoch is 11 644 473 600 s later.
constexpr int64_t kEpochSteps = 116444736000000000LL;

HANDLE H(intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

intptr_t Keep(HANDLE handle) {
    return reinterpret_cast<intptr_t>(handle);
}

int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_PRIVILEGE_NOT_HELD:
            return EACCES;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EBUSY;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_WRITE_PROTECT:
            return EROFS;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_CANT_RESOLVE_FILENAME:
            return ELOOP;
        default:
            return EIO;
    }
}

FileStatus Failure(DWORD code) {
    return {ErrnoOf(code), code};
}

FileStatus Last() {
    return FileStatus::Last();
}

// A path that is UTF-8 (as the program's are) is read as UTF-8; anything else in the ANSI code
// page, as the platform reads paths (a settings folder the system named in it).
std::wstring Wide(const std::string &path) {
    if (path.empty()) return std::wstring();
    for (const UINT page : {UINT{CP_UTF8}, UINT{CP_ACP}}) {
        const DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int size = static_cast<int>(path.size());
        const int n = MultiByteToWideChar(page, flags, path.data(), size, nullptr, 0);
        if (n <= 0) continue;
        std::wstring wide(static_cast<size_t>(n), L'\0');
        if (MultiByteToWideChar(page, flags, path.data(), size, wide.data(), n) != n) continue;
        for (wchar_t &c : wide)
            if (c == L'/') c = L'\\';
        return wide;
    }
    return std::wstring();
}

std::string Utf8(const wchar_t *wide, size_t n) {
    if (n == 0) return std::string();
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text.data(), size, nullptr, nullptr);
    return text;
}

// A path that cannot be read names nothing.
bool Usable(const std::string &path, std::wstring *wide) {
    *wide = Wide(path);
    return !wide->empty();
}

OVERLAPPED At(int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return at;
}

bool IsLink(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

EntryKind KindOf(DWORD attributes) {
    if (IsLink(attributes)) return EntryKind::Link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return EntryKind::Folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return EntryKind::Other;
    return EntryKind::Regular;
}

// Keeps `file` when it is a regular file on a disk (and, without `followLink`, not a link):
// ELOOP for a link, EINVAL for anything else.
FileStatus RegularOnly(HANDLE file, bool followLink) {
    if (file == INVALID_HANDLE_VALUE) return Last();
    BY_HANDLE_FILE_INFORMATION info{};
    FileStatus status;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info))
        status = FileStatus::Of(EINVAL);
    else if (!followLink && IsLink(info.dwFileAttributes))
        status = FileStatus::Of(ELOOP);
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        status = FileStatus::Of(EINVAL);
    if (!status.Ok()) CloseHandle(file);
    return status;
}

HANDLE OpenFile(const std::wstring &path, DWORD access, DWORD disposition, bool followLink) {
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (followLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
}

FileStatus EmptyFile(HANDLE file) {
    FILE_END_OF_FILE_INFO end{};
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)
               ? FileStatus::Fine()
               : Last();
}

EntryKind KindIn(const std::wstring &path, int64_t *size, bool followLink) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return EntryKind::Missing;
    if (followLink && IsLink(data.dwFileAttributes)) {
        // Through the link: what it names, Missing when it names nothing.
        const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (h == INVALID_HANDLE_VALUE) return EntryKind::Missing;
        BY_HANDLE_FILE_INFORMATION info{};
        const bool known = GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        if (!known) return EntryKind::Missing;
        data.dwFileAttributes = info.dwFileAttributes & ~FILE_ATTRIBUTE_REPARSE_POINT;
        data.nFileSizeHigh = info.nFileSizeHigh;
        data.nFileSizeLow = info.nFileSizeLow;
    }
    if (size)
        *size = static_cast<int64_t>((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
    return KindOf(data.dwFileAttributes);
}

FileStatus Move(const std::wstring &from, const std::wstring &to) {
    Step("rename");
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? FileStatus::Fine()
               : Last();
}

FileStatus Delete(const std::wstring &path) {
    Step("remove");
    return DeleteFileW(path.c_str()) ? FileStatus::Fine() : Last();
}

}  // namespace

namespace filesystem_detail {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

FileStatus MakeFolder(const std::string &path) {
    std::wstring wide;
    if (!Usable(path, &wide)) return FileStatus::Of(EINVAL);
    Step("mkdir");
    return CreateDirectoryW(wide.c_str(), nullptr) ? FileStatus::Fine() : Last();
}

size_t RootLength(const std::string &path) {
    if (path.size() >= 2 && path[1] == ':') return path.size() >= 3 && IsSeparator(path[2]) ? 3 : 2;
    return !path.empty() && IsSeparator(path[0]) ? 1 : 0;
}

}  // namespace filesystem_detail

// ---- Status ---------------------------------------------------------------------------------

FileStatus FileStatus::Last() {
    const DWORD code = GetLastError();
    return Failure(code != ERROR_SUCCESS ? code : ERROR_GEN_FAILURE);
}

std::string FileStatus::Text() const {
    if (system == 0) return std::strerror(error);
    wchar_t *text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, system, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    std::string said = n > 0 ? Utf8(text, n) : std::string();
    if (text) LocalFree(text);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.'))
        said.pop_back();
    return said.empty() ? "error " + std::to_string(system) : said;
}

// ---- One file -------------------------------------------------------------------------------

StoreFile StoreFile::Of(std::FILE *stream) {
    if (!stream) return StoreFile();
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    return StoreFile(handle == -1 ? kNone : handle, false);
}

FileStatus StoreFile::ReadOnce(int64_t at, void *bytes, size_t n, size_t *got) const {
    OVERLAPPED where = At(at);
    DWORD read = 0;
    *got = 0;
    if (!ReadFile(H(handle_), bytes, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &read,
                  &where))
        return GetLastError() == ERROR_HANDLE_EOF ? FileStatus::Fine() : Last();
    *got = read;
    return FileStatus::Fine();
}

FileStatus StoreFile::WriteOnce(int64_t at, const void *bytes, size_t n, size_t *wrote) const {
    OVERLAPPED where = At(at);
    DWORD w = 0;
    *wrote = 0;
    if (!WriteFile(H(handle_), bytes, static_cast<DWORD>(std::min<size_t>(n, 1u << 30)), &w,
                   &where))
        return Last();
    *wrote = w;
    return FileStatus::Fine();
}

FileStatus StoreFile::Size(int64_t *size) const {
    LARGE_INTEGER bytes{};
    if (!IsOpen()) return FileStatus::Of(EBADF);
    if (!GetFileSizeEx(H(handle_), &bytes)) return Last();
    *size = bytes.QuadPart;
    return FileStatus::Fine();
}

FileStatus StoreFile::Time(int64_t *seconds) const {
    FILETIME written{};
    if (!IsOpen()) return FileStatus::Of(EBADF);
    if (!GetFileTime(H(handle_), nullptr, nullptr, &written)) return Last();
    const auto steps =
        static_cast<int64_t>((uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime);
    *seconds = (steps - kEpochSteps) / 10000000;
    return FileStatus::Fine();
}

FileStatus StoreFile::Identity(uint64_t *id) const {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!IsOpen()) return FileStatus::Of(EBADF);
    if (!GetFileInformationByHandle(H(handle_), &info)) return Last();
    *id = (uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow) ^
          (uint64_t{info.dwVolumeSerialNumber} << 32);
    return FileStatus::Fine();
}

FileStatus StoreFile::Truncate(int64_t size) const {
    if (!IsOpen()) return FileStatus::Of(EBADF);
    Step("truncate");
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = size;
    return SetFileInformationByHandle(H(handle_), FileEndOfFileInfo, &end, sizeof end)
               ? FileStatus::Fine()
               : Last();
}

FileStatus StoreFile::Sync() const {
    if (!IsOpen()) return FileStatus::Of(EBADF);
    Step("sync");
    return FlushFileBuffers(H(handle_)) ? FileStatus::Fine() : Last();
}

FileStatus StoreFile::Close() {
    if (!IsOpen()) return FileStatus::Fine();
    const HANDLE h = H(handle_);
    handle_ = kNone;
    if (!owned_) return FileStatus::Fine();
    return CloseHandle(h) ? FileStatus::Fine() : Last();
}

std::FILE *StoreFile::ToStream(const char *mode) {
    if (!IsOpen() || !owned_) return nullptr;
    int flags = _O_BINARY;
    if (mode[0] == 'r' && !std::strchr(mode, '+')) flags |= _O_RDONLY;
    if (mode[0] == 'a') flags |= _O_APPEND;
    const int fd = _open_osfhandle(handle_, flags);
    if (fd < 0) {
        Close();
        return nullptr;
    }
    // The descriptor owns the handle now.
    handle_ = kNone;
    std::FILE *stream = _fdopen(fd, mode);
    if (!stream) _close(fd);
    return stream;
}

// ---- Files by their paths -------------------------------------------------------------------

FileStatus OpenRegular(const std::string &path, OpenFor mode, bool followLink, StoreFile *file) {
    std::wstring wide;
    if (!Usable(path, &wide)) return FileStatus::Of(ENOENT);
    // A folder gives EINVAL, as anything else that is not a regular file.
    if (KindIn(wide, nullptr, true) == EntryKind::Folder) return FileStatus::Of(EINVAL);
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    if (mode != OpenFor::Read) access |= GENERIC_WRITE;
    if (mode == OpenFor::UpdateOrCreate) {
        // A link that points nowhere would have a file made at its target.
        if (KindIn(wide, nullptr, false) == EntryKind::Link &&
            KindIn(wide, nullptr, true) == EntryKind::Missing)
            return FileStatus::Of(EINVAL);
        Step("open");
        disposition = OPEN_ALWAYS;
    }
    const HANDLE h = OpenFile(wide, access, disposition, followLink);
    const FileStatus status = RegularOnly(h, followLink);
    if (status.Ok()) *file = StoreFile(Keep(h));
    return status;
}

FileStatus CreateNew(const std::string &path, StoreFile *file, const std::string &) {
    std::wstring wide;
    if (!Usable(path, &wide)) return FileStatus::Of(EINVAL);
    // The new file gets the folder's permissions, as every file made in it does.
    Step("create");
    const HANDLE h = OpenFile(wide, GENERIC_READ | GENERIC_WRITE, CREATE_NEW, false);
    if (h == INVALID_HANDLE_VALUE) return Last();
    *file = StoreFile(Keep(h));
    return FileStatus::Fine();
}

FileStatus CreateUnique(const std::string &prefix, StoreFile *file, std::string *name) {
    static LONG counter = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const ULONGLONG tick = GetTickCount64();
        const LONG n = InterlockedIncrement(&counter);
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%lx%llx%lx", GetCurrentProcessId(),
                      static_cast<unsigned long long>(tick & 0xFFFFFF), static_cast<long>(n));
        const std::string candidate = prefix + suffix;
        const FileStatus made = CreateNew(candidate, file);
        if (made.error == EEXIST) continue;
        if (made.Ok()) *name = candidate;
        return made;
    }
    return FileStatus::Of(EEXIST);
}

FileStatus RenameDurably(const std::string &from, const std::string &to) {
    std::wstring wideFrom, wideTo;
    if (!Usable(from, &wideFrom) || !Usable(to, &wideTo)) return FileStatus::Of(EINVAL);
    return Move(wideFrom, wideTo);
}

EntryKind PathKind(const std::string &path, int64_t *size, bool followLink) {
    std::wstring wide;
    if (!Usable(path, &wide)) return EntryKind::Missing;
    return KindIn(wide, size, followLink);
}

FileStatus RemoveFile(const std::string &path) {
    std::wstring wide;
    if (!Usable(path, &wide)) return FileStatus::Of(ENOENT);
    return Delete(wide);
}

FileStatus MayWrite(const std::string &path) {
    std::wstring wide;
    if (!Usable(path, &wide)) return FileStatus::Of(ENOENT);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Last();
    if (attributes & FILE_ATTRIBUTE_READONLY) return Failure(ERROR_ACCESS_DENIED);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileStatus::Of(EISDIR);
    // What the permissions say, tried: opened for writing and closed unchanged.
    const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const FileStatus status = Last();
        return status.error == EBUSY ? FileStatus::Fine() : status;
    }
    CloseHandle(h);
    return FileStatus::Fine();
}

FileStatus SyncFolder(const std::string &) {
    // Every rename is written through (MoveFileExW above): the folder holds nothing unflushed.
    return FileStatus::Fine();
}

std::string AbsoluteFolder(const std::string &folder) {
    std::wstring wide;
    if (!Usable(folder.empty() ? std::string(".") : folder, &wide)) return folder;
    wchar_t full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameW(wide.c_str(), MAX_PATH * 4, full, nullptr);
    if (n == 0 || n >= MAX_PATH * 4) return folder;
    return Utf8(full, n);
}

// ---- The folder's lock ----------------------------------------------------------------------

FolderLock::~FolderLock() {
    Release();
}

FileStatus FolderLock::Take(const std::string &folder, bool *busy) {
    Release();
    *busy = false;
    std::wstring wide;
    if (!Usable(folder.empty() ? std::string(".") : folder, &wide)) return FileStatus::Of(ENOENT);
    const HANDLE h = CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Last();
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(h, &info);
    const FileStatus looked = known ? FileStatus::Fine() : Last();
    CloseHandle(h);
    if (!looked.Ok()) return looked;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return FileStatus::Of(ENOTDIR);
    wchar_t name[96];
    std::swprintf(name, sizeof name / sizeof name[0], L"Global\\tavrelok-folder-%08lx-%08lx%08lx",
                  info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    // Made by the first holder; any later one finds it there (or, made by another user, cannot
    // even open it) and is refused.
    const HANDLE object = CreateMutexW(nullptr, FALSE, name);
    const DWORD code = GetLastError();
    if (object != nullptr && code != ERROR_ALREADY_EXISTS) {
        handle_ = Keep(object);
        return FileStatus::Fine();
    }
    if (object != nullptr) CloseHandle(object);
    *busy = object != nullptr || code == ERROR_ACCESS_DENIED;
    return *busy ? Failure(ERROR_LOCK_VIOLATION) : Failure(code);
}

void FolderLock::Release() {
    if (handle_ != -1) CloseHandle(H(handle_));
    handle_ = -1;
}

// ---- A folder held by its handle ------------------------------------------------------------

// The Windows half knows a folder by its path: `path` names the entry.
EntryKind StoreFolder::KindAt(const StoreFolder *, const std::string &, const std::string &path) {
    std::wstring wide;
    return Usable(path, &wide) ? KindIn(wide, nullptr, false) : EntryKind::Missing;
}

FileStatus StoreFolder::RemoveLinkAt(const StoreFolder *, const std::string &,
                                     const std::string &path) {
    std::wstring wide;
    if (!Usable(path, &wide)) return FileStatus::Of(ENOENT);
    // A link to a folder is a folder's entry: removed as one, what it names untouched.
    Step("remove");
    return RemoveDirectoryW(wide.c_str()) || DeleteFileW(wide.c_str()) ? FileStatus::Fine()
                                                                       : Last();
}

FileStatus StoreFolder::MakeAt(const StoreFolder *, const std::string &, const std::string &path) {
    return filesystem_detail::MakeFolder(path);
}

void StoreFolder::Close() {
    if (handle_ != -1) CloseHandle(H(handle_));
    handle_ = -1;
    path_.clear();
}

FileStatus StoreFolder::OpenAt(const StoreFolder *, const std::string &, const std::string &path) {
    std::wstring wide;
    if (!Usable(path, &wide)) {
        Close();
        return FileStatus::Of(ENOENT);
    }
    // No FILE_SHARE_DELETE: held, the folder can be neither renamed nor removed.
    const HANDLE h =
        CreateFileW(wide.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const FileStatus status = Last();
        Close();
        return status;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FileStatus status;
    if (!GetFileInformationByHandle(h, &info))
        status = Last();
    else if (IsLink(info.dwFileAttributes))
        status = FileStatus::Of(ELOOP);
    else if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        status = FileStatus::Of(ENOTDIR);
    Close();
    if (!status.Ok()) {
        CloseHandle(h);
        return status;
    }
    handle_ = Keep(h);
    path_ = path;
    return FileStatus::Fine();
}

std::vector<std::string> StoreFolder::Names() const {
    std::vector<std::string> names;
    std::wstring wide;
    if (!IsOpen() || !Usable(path_ + "/*", &wide)) return names;
    WIN32_FIND_DATAW found{};
    const HANDLE find =
        FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string name = Utf8(found.cFileName, std::wcslen(found.cFileName));
        if (!name.empty() && name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return names;
}

EntryKind StoreFolder::Kind(const std::string &name, int64_t *size) const {
    std::wstring wide;
    if (!IsOpen() || !Usable(path_ + "/" + name, &wide)) return EntryKind::Missing;
    return KindIn(wide, size, false);
}

FileStatus StoreFolder::OpenRegular(const std::string &name, StoreFile *file) const {
    std::wstring wide;
    if (!IsOpen()) return FileStatus::Of(EBADF);
    if (!Usable(path_ + "/" + name, &wide)) return FileStatus::Of(ENOENT);
    if (KindIn(wide, nullptr, false) == EntryKind::Folder) return FileStatus::Of(EINVAL);
    const HANDLE h = OpenFile(wide, GENERIC_READ, OPEN_EXISTING, false);
    const FileStatus status = RegularOnly(h, false);
    if (status.Ok()) *file = StoreFile(Keep(h));
    return status;
}

FileStatus StoreFolder::Create(const std::string &name, StoreFile *file) const {
    std::wstring wide;
    if (!IsOpen()) return FileStatus::Of(EBADF);
    if (!Usable(path_ + "/" + name, &wide)) return FileStatus::Of(EINVAL);
    Step("create");
    const HANDLE h = OpenFile(wide, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, false);
    FileStatus status = RegularOnly(h, false);
    if (!status.Ok()) return status;
    status = EmptyFile(h);
    if (!status.Ok()) {
        CloseHandle(h);
        return status;
    }
    *file = StoreFile(Keep(h));
    return FileStatus::Fine();
}

FileStatus StoreFolder::Rename(const std::string &from, const std::string &to) const {
    std::wstring wideFrom, wideTo;
    if (!IsOpen()) return FileStatus::Of(EBADF);
    if (!Usable(path_ + "/" + from, &wideFrom) || !Usable(path_ + "/" + to, &wideTo))
        return FileStatus::Of(EINVAL);
    return Move(wideFrom, wideTo);
}

FileStatus StoreFolder::MoveIn(const std::string &path, const std::string &name) const {
    std::wstring wideFrom, wideTo;
    if (!IsOpen()) return FileStatus::Of(EBADF);
    if (!Usable(path, &wideFrom) || !Usable(path_ + "/" + name, &wideTo))
        return FileStatus::Of(EINVAL);
    return Move(wideFrom, wideTo);
}

FileStatus StoreFolder::Remove(const std::string &name) const {
    std::wstring wide;
    if (!IsOpen()) return FileStatus::Of(EBADF);
    if (!Usable(path_ + "/" + name, &wide)) return FileStatus::Of(ENOENT);
    return Delete(wide);
}

FileStatus StoreFolder::Sync() const {
    if (!IsOpen()) return FileStatus::Of(EBADF);
    return FileStatus::Fine();
}
