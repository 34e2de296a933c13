// Files of whole records for the drivers' journals, and the wall clock. A handle is the file
// descriptor itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "kkmplatform.h"
#include "system.h"

namespace {

// Makes a new name in the folder of `path` survive a crash.
void SyncFolderOf(const char *path) {
    const char *slash = std::strrchr(path, '/');
    // "logs/a.dat" gives "logs", "/a.dat" gives "/" and a bare "a.dat" gives ".", the working
    // directory.
    const std::string folder = slash == nullptr ? std::string(".")
                               : slash == path
                                   ? std::string("/")
                                   : std::string(path, static_cast<size_t>(slash - path));
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Failing to sync the folder is not reported: the file itself is open and usable by then.
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Tests the sign only; a number that is not an open descriptor is left for the system call to
// refuse.
bool Valid(int32_t handle) {
    return handle >= 0;
}

}  // namespace

extern "C" int32_t kkm_file_open(const char *path) {
    if (path == nullptr || path[0] == '\0') return -1;
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOCTTY keeps a terminal from
    // becoming the controlling one, before the fstat below can turn either away.
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    bool created = false;
    // O_EXCL tells a file made here from one that was there already, as only a new name needs its
    // folder synced. The second open has no O_CREAT, so a file deleted between the two calls gives
    // -1.
    int fd = open(path, kFlags | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
        created = true;
    } else if (errno == EEXIST) {
        fd = open(path, kFlags);
    }
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    if (created) SyncFolderOf(path);
    return fd;
}

extern "C" int64_t kkm_file_size(int32_t handle) {
    struct stat st {};
    if (!Valid(handle) || fstat(handle, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

extern "C" int32_t kkm_file_read_at(int32_t handle, int64_t offset, void *buffer, uint32_t n) {
    if (!Valid(handle) || offset < 0 || (buffer == nullptr && n > 0)) return -1;
    // The count is returned as int32_t, so a larger request is cut to what that can hold.
    if (n > INT32_MAX) n = INT32_MAX;
    for (;;) {
        // The result may be short near the end of the file, and is 0 at or past it.
        const ssize_t got = pread(handle, buffer, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got < 0 ? -1 : static_cast<int32_t>(got);
    }
}

// Gives 1 only when all n bytes were taken. After a 0, part of them may already be in the file.
extern "C" int kkm_file_write_at(int32_t handle, int64_t offset, const void *buffer, uint32_t n) {
    if (!Valid(handle) || offset < 0 || (buffer == nullptr && n > 0)) return 0;
    const auto *bytes = static_cast<const uint8_t *>(buffer);
    while (n > 0) {
        const ssize_t w = pwrite(handle, bytes, n, static_cast<off_t>(offset));
        if (w < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a failure, or the loop could spin forever.
        if (w <= 0) return 0;
        bytes += w;
        offset += w;
        n -= static_cast<uint32_t>(w);
    }
    return 1;
}

extern "C" int kkm_file_truncate(int32_t handle, int64_t size) {
    if (!Valid(handle) || size < 0) return 0;
    return ftruncate(handle, static_cast<off_t>(size)) == 0 ? 1 : 0;
}

extern "C" int kkm_file_sync(int32_t handle) {
    if (!Valid(handle)) return 0;
    return fsync(handle) == 0 ? 1 : 0;
}

namespace {

// An open file description's own lock (not the process's, as a plain fcntl lock is), so that two
// handles of one process exclude each other as two processes do; NFS carries it to the server.
bool SetLock(int fd, short type, bool *busy) {
    // The zeroed struct matters: F_OFD_SETLK requires l_pid to be 0.
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(kkm::kFileLockByte);
    lock.l_len = 1;
    for (;;) {
        if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
        if (errno == EINTR) continue;
        *busy = errno == EAGAIN || errno == EACCES;
        return false;
    }
}

// Unlike the wall clock, this one does not jump when the time is set, so a lock's deadline holds.
int64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

// A timeout of zero or less makes one attempt without sleeping.
extern "C" int kkm_file_lock(int32_t handle, int32_t timeout_ms) {
    if (!Valid(handle)) return 0;
    const int64_t deadline = MonotonicMs() + (timeout_ms > 0 ? timeout_ms : 0);
    // The holder keeps it for one write and one flush: look again after a short sleep, the
    // sleep growing to 8 ms.
    long pauseNs = 1000000;
    for (;;) {
        bool busy = false;
        if (SetLock(handle, F_WRLCK, &busy)) return 1;
        // An error other than a held lock ends the wait at once. The deadline is checked after an
        // attempt, so the lock is tried at least once.
        if (!busy || MonotonicMs() >= deadline) return 0;
        const timespec pause{0, pauseNs};
        nanosleep(&pause, nullptr);
        // The pauses run 1, 2, 4, 8, 8 ms and so on.
        if (pauseNs < 8000000) pauseNs *= 2;
    }
}

extern "C" int kkm_file_unlock(int32_t handle) {
    if (!Valid(handle)) return 0;
    bool busy = false;
    return SetLock(handle, F_UNLCK, &busy) ? 1 : 0;
}

extern "C" int kkm_file_close(int32_t handle) {
    if (!Valid(handle)) return 0;
    // Not repeated on EINTR: Linux has freed the number by then, and another thread may have been
    // given it.
    return close(handle) == 0 ? 1 : 0;
}

extern "C" void kkm_wall_clock(int64_t *utcMs, int32_t *offsetMinutes) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // 5 s and 250000000 ns give 5250 ms.
    if (utcMs != nullptr) *utcMs = static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    if (offsetMinutes != nullptr) {
        tm local{};
        const time_t seconds = now.tv_sec;
        *offsetMinutes = localtime_r(&seconds, &local) != nullptr
                             ? static_cast<int32_t>(local.tm_gmtoff / 60)
                             : 0;
    }
}
