// Files of whole records for the drivers' journals, and the wall clock, on Win32. A handle is an
// index into a table of the system's file handles.
#include <windows.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "kkmplatform.h"
#include "system.h"

namespace {

// Guards the table only and is not held during file I/O, so a slow flush or a wait for a lock does
// not hold up other files. A caller must not close a handle that another thread is still using.
std::mutex g_filesMutex;
std::vector<HANDLE> g_files;  // index = file handle; INVALID_HANDLE_VALUE for a free slot

// A negative index, one past the end and a freed slot all give INVALID_HANDLE_VALUE, so callers
// need a single check.
HANDLE Find(int32_t handle) {
    std::lock_guard lock(g_filesMutex);
    if (handle < 0 || static_cast<size_t>(handle) >= g_files.size()) return INVALID_HANDLE_VALUE;
    return g_files[static_cast<size_t>(handle)];
}

// Takes the lowest free slot before growing the table: with 0, 1 and 2 open and 1 closed, the next
// file gets 1. A closed index may therefore soon mean another file. On -1 the system handle still
// belongs to the caller.
int32_t Keep(HANDLE file) {
    std::lock_guard lock(g_filesMutex);
    for (size_t i = 0; i < g_files.size(); ++i) {
        if (g_files[i] == INVALID_HANDLE_VALUE) {
            g_files[i] = file;
            return static_cast<int32_t>(i);
        }
    }
    if (g_files.size() >= INT32_MAX) return -1;
    g_files.push_back(file);
    return static_cast<int32_t>(g_files.size() - 1);
}

// A path that is UTF-8 (as the program's are) is read as UTF-8; anything else in the ANSI code
// page, as a host written for it passes its paths. Text in Windows-1251 is almost never valid
// UTF-8, and ASCII is the same in both.
std::wstring WidePath(const char *path) {
    for (const UINT page : {UINT{CP_UTF8}, UINT{CP_ACP}}) {
        // Without this flag malformed UTF-8 would be converted with replacement characters instead
        // of failing, and the ANSI page would never be tried.
        const DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int n = MultiByteToWideChar(page, flags, path, -1, nullptr, 0);
        if (n <= 0) continue;
        std::wstring wide(static_cast<size_t>(n), L'\0');
        if (MultiByteToWideChar(page, flags, path, -1, wide.data(), n) != n) continue;
        // The length -1 makes the count include the terminator: "abc" gives 4, cut here to 3.
        wide.resize(static_cast<size_t>(n - 1));
        return wide;
    }
    return std::wstring();
}

// Splits the offset into the two halves that Win32 takes. The lock byte, 1 << 40, becomes Offset 0
// and OffsetHigh 256.
OVERLAPPED At(int64_t offset) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return at;
}

}  // namespace

// Opens the file for reading and writing, creating it when missing, and returns a table index or
// -1. The sharing flags let others read, write, rename or delete it meanwhile, so writers have to
// agree through kkm_file_lock.
extern "C" int32_t kkm_file_open(const char *path) {
    if (path == nullptr || path[0] == '\0') return -1;
    const std::wstring wide = WidePath(path);
    if (wide.empty()) return -1;
    const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    // CreateFileW also opens devices and pipes, which have no offsets or size to work with.
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        return -1;
    }
    const int32_t handle = Keep(file);
    if (handle < 0) CloseHandle(file);
    return handle;
}

extern "C" int64_t kkm_file_size(int32_t handle) {
    const HANDLE file = Find(handle);
    LARGE_INTEGER size{};
    if (file == INVALID_HANDLE_VALUE || !GetFileSizeEx(file, &size)) return -1;
    return size.QuadPart;
}

// Returns the bytes read, which may be fewer than asked near the end of the file, 0 at or past the
// end, and -1 on failure. The offset travels with the call, so the handle's file pointer does not
// matter.
extern "C" int32_t kkm_file_read_at(int32_t handle, int64_t offset, void *buffer, uint32_t n) {
    const HANDLE file = Find(handle);
    if (file == INVALID_HANDLE_VALUE || offset < 0 || (buffer == nullptr && n > 0)) return -1;
    // Keeps the count within the int32_t result, where -1 means failure.
    if (n > INT32_MAX) n = INT32_MAX;
    OVERLAPPED at = At(offset);
    DWORD got = 0;
    if (!ReadFile(file, buffer, n, &got, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return static_cast<int32_t>(got);
}

// Repeats until all bytes are written; n of 0 succeeds without a write. A return of 0 may leave
// the first part of the record in the file.
extern "C" int kkm_file_write_at(int32_t handle, int64_t offset, const void *buffer, uint32_t n) {
    const HANDLE file = Find(handle);
    if (file == INVALID_HANDLE_VALUE || offset < 0 || (buffer == nullptr && n > 0)) return 0;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    while (n > 0) {
        OVERLAPPED at = At(offset);
        DWORD written = 0;
        if (!WriteFile(file, bytes, n, &written, &at) || written == 0) return 0;
        bytes += written;
        offset += written;
        n -= written;
    }
    return 1;
}

// Moves the handle's file pointer, which reads and writes here do not rely on. A size beyond the
// present end extends the file.
extern "C" int kkm_file_truncate(int32_t handle, int64_t size) {
    const HANDLE file = Find(handle);
    if (file == INVALID_HANDLE_VALUE || size < 0) return 0;
    LARGE_INTEGER to{};
    to.QuadPart = size;
    return SetFilePointerEx(file, to, nullptr, FILE_BEGIN) && SetEndOfFile(file) ? 1 : 0;
}

extern "C" int kkm_file_sync(int32_t handle) {
    const HANDLE file = Find(handle);
    return file != INVALID_HANDLE_VALUE && FlushFileBuffers(file) ? 1 : 0;
}

extern "C" int kkm_file_lock(int32_t handle, int32_t timeout_ms) {
    const HANDLE file = Find(handle);
    if (file == INVALID_HANDLE_VALUE) return 0;
    const ULONGLONG start = GetTickCount64();
    // A zero or negative timeout becomes 0, meaning one attempt; a negative value cast directly
    // would be a huge unsigned wait.
    const ULONGLONG wait = timeout_ms > 0 ? static_cast<ULONGLONG>(timeout_ms) : 0;
    // The holder keeps it for one write and one flush: look again after a short sleep, the
    // sleep growing to 8 ms.
    DWORD pause = 1;
    for (;;) {
        OVERLAPPED at = At(kkm::kFileLockByte);
        // Failing at once instead of blocking is what lets the loop keep to the timeout. The byte
        // may lie beyond the end of the file, and locking it does not make the file grow.
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
            return 1;
        const DWORD error = GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return 0;
        // Checked after the attempt, so there is at least one try. With a timeout of 10 and exact
        // sleeps, tries fall at 0, 1, 3, 7 and 15 ms, so the wait can overrun by the last sleep.
        if (GetTickCount64() - start >= wait) return 0;
        Sleep(pause);
        if (pause < 8) pause *= 2;
    }
}

// The range must be exactly the one kkm_file_lock took: one byte at the same offset.
extern "C" int kkm_file_unlock(int32_t handle) {
    const HANDLE file = Find(handle);
    if (file == INVALID_HANDLE_VALUE) return 0;
    OVERLAPPED at = At(kkm::kFileLockByte);
    return UnlockFileEx(file, 0, 1, 0, &at) ? 1 : 0;
}

// Frees the slot under the mutex before closing, so of two closes of one handle only the first
// reaches CloseHandle and the other returns 0.
extern "C" int kkm_file_close(int32_t handle) {
    HANDLE file = INVALID_HANDLE_VALUE;
    {
        std::lock_guard lock(g_filesMutex);
        if (handle < 0 || static_cast<size_t>(handle) >= g_files.size()) return 0;
        file = g_files[static_cast<size_t>(handle)];
        g_files[static_cast<size_t>(handle)] = INVALID_HANDLE_VALUE;
    }
    return file != INVALID_HANDLE_VALUE && CloseHandle(file) ? 1 : 0;
}

// Either pointer may be null. The offset compares one reading with its own local form, so no time
// passes between the two: at UTC+3 the difference of 108 000 000 000 steps, at 600 000 000 a
// minute, gives 180.
extern "C" void kkm_wall_clock(int64_t *utcMs, int32_t *offsetMinutes) {
    // 100 ns steps since 1601-01-01; the Unix epoch is 11 644 473 600 s later.
    constexpr int64_t kEpochSteps = 116444736000000000LL;
    FILETIME utc{};
    GetSystemTimeAsFileTime(&utc);
    const auto steps = [](const FILETIME &t) {
        return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) |
                                    t.dwLowDateTime);
    };
    if (utcMs != nullptr) *utcMs = (steps(utc) - kEpochSteps) / 10000;
    if (offsetMinutes != nullptr) {
        FILETIME local{};
        *offsetMinutes = FileTimeToLocalFileTime(&utc, &local)
                             ? static_cast<int32_t>((steps(local) - steps(utc)) / 600000000LL)
                             : 0;
    }
}
