/*
 * Writes a buffer at a given offset until all of it is out, and flushes a folder to the disk after
 * a rename.
 */
#include "store/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

bool WriteAllAt(int fd, off_t at, const uint8_t *bytes, size_t n, size_t *done) {
    size_t written = 0;
    bool ok = true;
    while (written < n) {
        // If 60 of 100 bytes at offset 500 go out, the next pass writes 40 at 560.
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
