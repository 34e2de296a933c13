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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kkmplatform.h"
#include "mode_text.h"
#include "port_ref.h"
#include "settings.h"

namespace {

constexpr size_t kMaxPorts = 32768;
// How long a write may wait for room in a full output queue before it gives back a short count.
constexpr int kWriteRoomMs = 100;

// The descriptor is closed when the last user lets go, so that a close on one thread never
// frees a descriptor number another thread is still reading or writing through.
struct Port {
    explicit Port(int f) : fd(f) {}
    ~Port() {
        ioctl(fd, TIOCNXCL);
        close(fd);
    }
    Port(const Port &) = delete;
    Port &operator=(const Port &) = delete;
    const int fd;
};

thread_local int t_lastError = KKM_COM_OK;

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

int32_t Refuse(int error) {
    t_lastError = error;
    return -1;
}

std::mutex g_portsMutex;
std::vector<std::shared_ptr<Port>> g_ports;  // index = handle

std::shared_ptr<Port> FindPort(int32_t handle) {
    if (handle < 0) return nullptr;
    std::lock_guard lock(g_portsMutex);
    if (static_cast<size_t>(handle) >= g_ports.size()) return nullptr;
    return g_ports[static_cast<size_t>(handle)];
}

int32_t AddPort(int fd) {
    std::lock_guard lock(g_portsMutex);
    for (size_t i = 0; i < g_ports.size(); ++i) {
        if (!g_ports[i]) {
            g_ports[i] = std::make_shared<Port>(fd);
            return static_cast<int32_t>(i);
        }
    }
    if (g_ports.size() >= kMaxPorts) return -1;
    g_ports.push_back(std::make_shared<Port>(fd));
    return static_cast<int32_t>(g_ports.size() - 1);
}

}  // namespace

bool kkm::FindPortRef(int32_t handle, PortRef *out) {
    const auto port = FindPort(handle);
    if (!port) return false;
    out->owner = std::shared_ptr<const void>(port, port.get());
    out->fd = port->fd;
    return true;
}

namespace {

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

}  // namespace

extern "C" {

KKM_API int kkm_com_device(const char *name, char *path, size_t size) {
    unsigned n;
    if (!kkm::ParsePortName(name, &n) || path == nullptr || size == 0) return 0;
    char key[16];
    std::snprintf(key, sizeof key, "COM%u", n);
    const auto mapped = kkm::SettingValue(key);
    const std::string device = mapped ? *mapped : "/dev/ttyS" + std::to_string(n - 1);
    if (device.size() >= size) {
        path[0] = 0;
        return 0;
    }
    std::memcpy(path, device.c_str(), device.size() + 1);
    return 1;
}

KKM_API int32_t kkm_com_open(const char *name, uint32_t rxQueue, uint32_t txQueue) {
    (void)rxQueue;  // a tty's queues have the sizes the kernel gives them
    (void)txQueue;
    char path[4096];
    if (!kkm_com_device(name, path, sizeof path)) return Refuse(KKM_COM_NO_DEVICE);
    // O_NONBLOCK also keeps the open itself from waiting for carrier on a real port.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Refuse(OpenError(errno));
    if (!isatty(fd) || IsPtyMaster(fd)) {
        close(fd);
        return Refuse(KKM_COM_NOT_TERMINAL);
    }
    // The advisory lock refuses a second opener that goes through this library (another driver,
    // another copy of the program, this process itself), privileged or not; TIOCEXCL keeps out
    // every other unprivileged opener. The lock comes first: a refused opener must not clear the
    // exclusive mode of the one that holds the port.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? KKM_COM_BUSY : KKM_COM_OTHER;
        close(fd);
        return Refuse(error);
    }
    if (ioctl(fd, TIOCEXCL) != 0 || !SetUpLine(fd)) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        return Refuse(KKM_COM_OTHER);
    }
    const int32_t handle = AddPort(fd);
    if (handle < 0) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        return Refuse(KKM_COM_OTHER);
    }
    t_lastError = KKM_COM_OK;
    return handle;
}

KKM_API int kkm_com_last_error(void) {
    return t_lastError;
}

KKM_API int32_t kkm_com_device_group(const char *name, char *group, size_t size) {
    if (group == nullptr || size == 0) return -1;
    group[0] = 0;
    char path[4096];
    struct stat st {};
    if (!kkm_com_device(name, path, sizeof path) || stat(path, &st) != 0) return -1;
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

KKM_API int kkm_com_set_mode(int32_t handle, const char *mode) {
    kkm::ModeText m;
    if (!kkm::ParseModeText(mode, &m)) return 0;
    const auto port = FindPort(handle);
    if (!port) return 0;
    termios before;
    if (tcgetattr(port->fd, &before) != 0) return 0;
    termios t = before;
    if (!ApplyMode(&t, m)) return 0;
    if (tcsetattr(port->fd, TCSANOW, &t) == 0 && ModeTook(port->fd, t)) return 1;
    // Part of it may have taken (a pseudo-terminal keeps 8 data bits and no parity whatever it
    // is told): put the line back as it was.
    tcsetattr(port->fd, TCSANOW, &before);
    return 0;
}

KKM_API int kkm_com_set_queues(int32_t handle, uint32_t rxQueue, uint32_t txQueue) {
    (void)rxQueue;
    (void)txQueue;
    return FindPort(handle) ? 1 : 0;
}

KKM_API int32_t kkm_com_read(int32_t handle, void *buffer, uint32_t n) {
    const auto port = FindPort(handle);
    if (!port || (buffer == nullptr && n > 0)) return -1;
    if (n == 0) return LineGone(port->fd) ? -1 : 0;
    return ReadNow(port->fd, static_cast<unsigned char *>(buffer), n);
}

KKM_API int32_t kkm_com_read_timeout(int32_t handle, void *buffer, uint32_t n, uint32_t total_ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(total_ms);
    const auto port = FindPort(handle);
    if (!port || (buffer == nullptr && n > 0)) return -1;
    auto *bytes = static_cast<unsigned char *>(buffer);
    uint32_t have = 0;
    while (have < n) {
        const int32_t got = ReadNow(port->fd, bytes + have, n - have);
        if (got < 0) return have > 0 ? static_cast<int32_t>(have) : -1;
        have += static_cast<uint32_t>(got);
        if (have == n) break;
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) break;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec wait{static_cast<time_t>(ns / 1000000000),
                            static_cast<long>(ns % 1000000000)};
        pollfd p{port->fd, POLLIN, 0};
        if (ppoll(&p, 1, &wait, nullptr) < 0 && errno != EINTR)
            return have > 0 ? static_cast<int32_t>(have) : -1;
    }
    return static_cast<int32_t>(have);
}

KKM_API int32_t kkm_com_write(int32_t handle, const void *buffer, uint32_t n) {
    const auto port = FindPort(handle);
    if (!port || (buffer == nullptr && n > 0)) return -1;
    const auto *bytes = static_cast<const unsigned char *>(buffer);
    uint32_t taken = 0;
    bool waited = false;
    while (taken < n) {
        // A tty never raises SIGPIPE, and O_NOCTTY keeps its hang-up from sending us SIGHUP.
        const ssize_t put = write(port->fd, bytes + taken, n - taken);
        if (put > 0) {
            taken += static_cast<uint32_t>(put);
            continue;
        }
        if (put < 0 && errno == EINTR) continue;
        if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // The output queue is full: wait once, briefly, for room, then report what was taken.
        if (waited) break;
        waited = true;
        pollfd p{port->fd, POLLOUT, 0};
        const int ready = poll(&p, 1, kWriteRoomMs);
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return -1;
    }
    return static_cast<int32_t>(taken);
}

KKM_API int kkm_com_flush(int32_t handle, int queue) {
    if (queue != KKM_COM_TX_QUEUE && queue != KKM_COM_RX_QUEUE) return 0;
    const auto port = FindPort(handle);
    if (!port) return 0;
    return tcflush(port->fd, queue == KKM_COM_TX_QUEUE ? TCOFLUSH : TCIFLUSH) == 0 ? 1 : 0;
}

KKM_API int kkm_com_clear_error(int32_t handle) {
    // A tty keeps no sticky error state to clear: breaks, framing and overruns are not latched.
    return FindPort(handle) ? 1 : 0;
}

KKM_API int kkm_com_close(int32_t handle) {
    std::shared_ptr<Port> port;
    {
        std::lock_guard lock(g_portsMutex);
        if (handle < 0 || static_cast<size_t>(handle) >= g_ports.size() ||
            !g_ports[static_cast<size_t>(handle)])
            return 0;
        port.swap(g_ports[static_cast<size_t>(handle)]);
    }
    return 1;  // the descriptor closes here, or when the last operation still using it ends
}

}  // extern "C"
