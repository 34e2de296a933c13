// Serial ports on POSIX termios. Pseudo-terminals behave exactly like real ports here.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "kkmplatform.h"
#include "mode_text.h"
#include "system.h"

namespace {

// How long a write may wait for room in a full output queue before it gives back a short count.
constexpr int kWriteRoomMs = 100;

// Why an open() of a device failed.
int OpenError(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ENXIO:
        case ENODEV:
        case EIO:  // a serial node with no UART behind it
            return KKM_COM_NO_DEVICE;
        case EACCES:
        case EPERM:
        case EROFS:
            return KKM_COM_NO_PERMISSION;
        case EBUSY:
        case EAGAIN:  // EWOULDBLOCK: the advisory lock is held
            return KKM_COM_BUSY;
        case ENOTTY:
        case EISDIR:
            return KKM_COM_NOT_TERMINAL;
        default:
            return KKM_COM_OTHER;
    }
}

// The master side of a pseudo-terminal is a terminal too, but opening /dev/ptmx makes a new
// pair with no one on the other side: only a master answers TIOCGPTN.
bool IsPtyMaster(int fd) {
    unsigned int number = 0;
    return ioctl(fd, TIOCGPTN, &number) == 0;
}

// The termios speed of each rate of kkm::kBaudRates, in its order.
constexpr speed_t kSpeeds[] = {B110,   B300,   B600,   B1200,   B2400,   B4800,   B9600,
                               B19200, B38400, B57600, B115200, B230400, B460800, B921600};
static_assert(std::size(kSpeeds) == std::size(kkm::kBaudRates), "one speed for every rate");

// False for a rate not in the table, which must never reach the line as B0 (a hang-up).
bool SpeedOf(uint32_t baud, speed_t *speed) {
    for (size_t i = 0; i < std::size(kkm::kBaudRates); ++i) {
        if (kkm::kBaudRates[i] == baud) {
            *speed = kSpeeds[i];
            return true;
        }
    }
    return false;
}

// False when the mode names a rate the port has no speed for; *t is then untouched.
bool ApplyMode(termios *t, const kkm::ModeText &m) {
    speed_t speed = B0;
    if (m.baud != 0 && !SpeedOf(m.baud, &speed)) return false;
    if (m.baud != 0) {
        cfsetispeed(t, speed);
        cfsetospeed(t, speed);
    }
    if (m.parity != 0) {
        t->c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
        t->c_iflag &= ~static_cast<tcflag_t>(INPCK);
        switch (m.parity) {
            case 'e':
                t->c_cflag |= PARENB;
                break;
            case 'o':
                t->c_cflag |= PARENB | PARODD;
                break;
            case 'm':
                t->c_cflag |= PARENB | PARODD | CMSPAR;
                break;
            case 's':
                t->c_cflag |= PARENB | CMSPAR;
                break;
            default:
                break;
        }
        if (m.parity != 'n') t->c_iflag |= INPCK;
    }
    if (m.dataBits != 0) {
        static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        t->c_cflag = (t->c_cflag & ~static_cast<tcflag_t>(CSIZE)) | kSizes[m.dataBits - 5];
    }
    if (m.stopBits == 1) t->c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    if (m.stopBits == 2) t->c_cflag |= CSTOPB;
    return true;
}

// tcsetattr succeeds when any part of a change took; compare what matters.
bool ModeTook(int fd, const termios &want) {
    termios got;
    if (tcgetattr(fd, &got) != 0) return false;
    const tcflag_t mask = CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CLOCAL | CREAD | CRTSCTS;
    return (got.c_cflag & mask) == (want.c_cflag & mask) &&
           cfgetispeed(&got) == cfgetispeed(&want) && cfgetospeed(&got) == cfgetospeed(&want);
}

bool SetUpLine(int fd) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    kkm::ModeText m;
    m.baud = 19200;
    m.parity = 'n';
    m.dataBits = 8;
    m.stopBits = 1;
    return ApplyMode(&t, m) && tcsetattr(fd, TCSANOW, &t) == 0 && ModeTook(fd, t) &&
           tcflush(fd, TCIOFLUSH) == 0;
}

// A tty that has hung up (a pseudo-terminal whose master closed, an adapter unplugged) polls
// with POLLHUP or POLLERR; a live line never does, as CLOCAL ignores the modem lines.
bool LineGone(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return errno != EINTR;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Reads what has arrived; -1 when the line has gone.
int32_t ReadNow(int fd, unsigned char *buffer, uint32_t n) {
    while (true) {
        const ssize_t got = read(fd, buffer, n);
        if (got > 0) return static_cast<int32_t>(got);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        return LineGone(fd) ? -1 : 0;
    }
}

int32_t ReadTimeout(int fd, unsigned char *bytes, uint32_t n, uint32_t total_ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(total_ms);
    uint32_t have = 0;
    while (have < n) {
        const int32_t got = ReadNow(fd, bytes + have, n - have);
        if (got < 0) return have > 0 ? static_cast<int32_t>(have) : -1;
        have += static_cast<uint32_t>(got);
        if (have == n) break;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(ns / 1000000000),
                            static_cast<long>(ns % 1000000000)};
        pollfd p{fd, POLLIN, 0};
        if (ppoll(&p, 1, &wait, nullptr) < 0 && errno != EINTR)
            return have > 0 ? static_cast<int32_t>(have) : -1;
    }
    return static_cast<int32_t>(have);
}

int32_t Write(int fd, const unsigned char *bytes, uint32_t n) {
    uint32_t taken = 0;
    bool waited = false;
    while (taken < n) {
        // A tty never raises SIGPIPE, and O_NOCTTY keeps its hang-up from sending us SIGHUP.
        const ssize_t put = write(fd, bytes + taken, n - taken);
        if (put > 0) {
            taken += static_cast<uint32_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // The output queue is full: wait once, briefly, for room, then report what was taken.
        if (waited) break;
        waited = true;
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, kWriteRoomMs);
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return -1;
    }
    return static_cast<int32_t>(taken);
}

// A terminal device. The descriptor is closed with the object, when the last user lets go, so
// that a close on one thread never frees a descriptor number another thread still uses.
class SerialPort final : public kkm::Port {
  public:
    explicit SerialPort(int fd) : fd_(fd) {}
    ~SerialPort() override {
        ioctl(fd_, TIOCNXCL);
        close(fd_);
    }
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    int SetMode(const kkm::ModeText &m) override {
        termios before;
        if (tcgetattr(fd_, &before) != 0) return 0;
        termios t = before;
        if (!ApplyMode(&t, m)) return 0;
        if (tcsetattr(fd_, TCSANOW, &t) == 0 && ModeTook(fd_, t)) return 1;
        // Part of it may have taken (a pseudo-terminal keeps 8 data bits and no parity whatever
        // it is told): put the line back as it was.
        tcsetattr(fd_, TCSANOW, &before);
        return 0;
    }
    // A tty's queues have the sizes the kernel gives them.
    int SetQueues(uint32_t, uint32_t) override { return 1; }
    int32_t Read(void *buffer, uint32_t n) override {
        if (n == 0) return LineGone(fd_) ? -1 : 0;
        return ReadNow(fd_, static_cast<unsigned char *>(buffer), n);
    }
    int32_t ReadTimeout(void *buffer, uint32_t n, uint32_t total_ms) override {
        return ::ReadTimeout(fd_, static_cast<unsigned char *>(buffer), n, total_ms);
    }
    int32_t Write(const void *buffer, uint32_t n) override {
        return ::Write(fd_, static_cast<const unsigned char *>(buffer), n);
    }
    int Flush(int queue) override {
        return tcflush(fd_, queue == KKM_COM_TX_QUEUE ? TCOFLUSH : TCIFLUSH) == 0 ? 1 : 0;
    }
    // A tty keeps no sticky error state to clear: breaks, framing and overruns are not latched.
    int ClearError() override { return 1; }
    int WatchDescriptor() const override { return fd_; }

  private:
    const int fd_;
};

}  // namespace

namespace kkm {

std::string DefaultDevice(unsigned n) {
    return "/dev/ttyS" + std::to_string(n - 1);
}

void SetOpenSystemError(int) {}

uint32_t SystemError() {
    return static_cast<uint32_t>(errno);
}

void SetSystemError(uint32_t error) {
    errno = static_cast<int>(error);
}

std::shared_ptr<Port> OpenSerialPort(const std::string &device, const char *, uint32_t, uint32_t,
                                     int *reason) {
    // O_NONBLOCK also keeps the open itself from waiting for carrier on a real port.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *reason = OpenError(errno);
        return nullptr;
    }
    if (!isatty(fd) || IsPtyMaster(fd)) {
        close(fd);
        *reason = KKM_COM_NOT_TERMINAL;
        return nullptr;
    }
    // The advisory lock refuses a second opener that goes through this library (another driver,
    // another copy of the program, this process itself), privileged or not; TIOCEXCL keeps out
    // every other unprivileged opener. The lock comes first: a refused opener must not clear the
    // exclusive mode of the one that holds the port.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *reason = errno == EWOULDBLOCK ? KKM_COM_BUSY : KKM_COM_OTHER;
        close(fd);
        return nullptr;
    }
    if (ioctl(fd, TIOCEXCL) != 0 || !SetUpLine(fd)) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        *reason = KKM_COM_OTHER;
        return nullptr;
    }
    return std::make_shared<SerialPort>(fd);
}

}  // namespace kkm

extern "C" {

KKM_API int32_t kkm_com_device_group(const char *name, char *group, size_t size) {
    if (group == nullptr || size == 0) return -1;
    group[0] = 0;
    char path[4096];
    struct stat st {};
    if (!kkm_com_device(name, path, sizeof path) || stat(path, &st) != 0) return -1;
    // Joining a group that may not read and write the device would not let anyone open it.
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return -1;
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group *found = nullptr;
    if (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        found->gr_name == nullptr)
        return -1;
    const size_t length = std::strlen(found->gr_name);
    if (length == 0 || length >= size) return -1;
    std::memcpy(group, found->gr_name, length + 1);
    return static_cast<int32_t>(length);
}

}  // extern "C"
