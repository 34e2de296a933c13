// Serial ports on POSIX termios. Pseudo-terminals behave exactly like real ports here.
//
// A device that goes away (an adapter pulled out, a pseudo-terminal whose other side closed) is
// closed at once, so that the system can give its name to it again, and opened again by that name
// when it is back, with the line set as it was.
//
// The watches of every port, serial or network, are here too, as on Windows.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kkmplatform.h"
#include "mode_text.h"
#include "posix/loop.h"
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

// The line every port starts with: 19200 8N1.
kkm::ModeText LineMode() {
    kkm::ModeText m;
    m.baud = 19200;
    m.parity = 'n';
    m.dataBits = 8;
    m.stopBits = 1;
    return m;
}

// Raw, no flow control, non-blocking reads, then the mode's rate and frame.
bool SetUpLine(int fd, const kkm::ModeText &m) {
    termios t;
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    return ApplyMode(&t, m) && tcsetattr(fd, TCSANOW, &t) == 0 && ModeTook(fd, t) &&
           tcflush(fd, TCIOFLUSH) == 0;
}

// The errors of a call on a device that has gone.
bool Vanished(int error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

// Opens a serial device for exclusive use and sets its line to the mode: the descriptor, or -1
// with *reason a KKM_COM_ value.
int OpenDevice(const std::string &device, const kkm::ModeText &mode, int *reason) {
    // O_NONBLOCK also keeps the open itself from waiting for carrier on a real port.
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *reason = OpenError(errno);
        return -1;
    }
    if (!isatty(fd) || IsPtyMaster(fd)) {
        close(fd);
        *reason = KKM_COM_NOT_TERMINAL;
        return -1;
    }
    // The advisory lock refuses a second opener that goes through this library (another driver,
    // another copy of the program, this process itself), privileged or not; TIOCEXCL keeps out
    // every other unprivileged opener. The lock comes first: a refused opener must not clear the
    // exclusive mode of the one that holds the port.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *reason = errno == EWOULDBLOCK ? KKM_COM_BUSY : KKM_COM_OTHER;
        close(fd);
        return -1;
    }
    if (ioctl(fd, TIOCEXCL) != 0 || !SetUpLine(fd, mode)) {
        ioctl(fd, TIOCNXCL);
        close(fd);
        *reason = KKM_COM_OTHER;
        return -1;
    }
    return fd;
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

// A terminal device, opened by its name again when it has gone.
//
// The descriptor's number is the port's for its whole life, and it is closed with the object,
// when the last user lets go, so that a close on one thread never frees a number another thread
// still uses (a watch waits on it). While the device is gone a pipe whose writer has closed
// stands in for it under that number: it polls as hung up, as the device did, and holds nothing
// of the device. A reopened device takes the number back.
class SerialPort final : public kkm::Port {
  public:
    SerialPort(int fd, std::string device) : fd_(fd), device_(std::move(device)) {}
    ~SerialPort() override {
        ioctl(fd_, TIOCNXCL);
        close(fd_);
    }
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    int SetMode(const kkm::ModeText &m) override {
        const uint64_t line = Line();
        if (line == 0) return 0;
        termios before;
        if (tcgetattr(fd_, &before) != 0) return Failed(line);
        termios t = before;
        if (!ApplyMode(&t, m)) return 0;
        if (tcsetattr(fd_, TCSANOW, &t) == 0 && ModeTook(fd_, t)) {
            Keep(m);
            return 1;
        }
        // Part of it may have taken (a pseudo-terminal keeps 8 data bits and no parity whatever
        // it is told): put the line back as it was.
        tcsetattr(fd_, TCSANOW, &before);
        return 0;
    }
    // A tty's queues have the sizes the kernel gives them.
    int SetQueues(uint32_t, uint32_t) override { return 1; }
    int32_t Read(void *buffer, uint32_t n) override {
        const uint64_t line = Line();
        if (line == 0) return -1;
        if (n == 0) return Counted(line, LineGone(fd_) ? -1 : 0);
        return Counted(line, ReadNow(fd_, static_cast<unsigned char *>(buffer), n));
    }
    int32_t ReadTimeout(void *buffer, uint32_t n, uint32_t total_ms) override {
        const uint64_t line = Line();
        if (line == 0) return -1;
        return Counted(line, ::ReadTimeout(fd_, static_cast<unsigned char *>(buffer), n, total_ms));
    }
    int32_t Write(const void *buffer, uint32_t n) override {
        const uint64_t line = Line();
        if (line == 0) return -1;
        return Counted(line, ::Write(fd_, static_cast<const unsigned char *>(buffer), n));
    }
    int Flush(int queue) override {
        const uint64_t line = Line();
        if (line == 0) return 0;
        if (tcflush(fd_, queue == KKM_COM_TX_QUEUE ? TCOFLUSH : TCIFLUSH) == 0) return 1;
        return Failed(line);
    }
    // A tty keeps no sticky error state to clear: breaks, framing and overruns are not latched.
    int ClearError() override {
        Line();
        return 1;
    }
    int WatchDescriptor() const override { return fd_; }

  private:
    using Clock = std::chrono::steady_clock;

    // The device the call works on, by a number that grows with every reopen; 0 while it is
    // gone. A gone device is tried again when its time has come.
    uint64_t Line() {
        std::lock_guard lock(mutex_);
        if (gone_ && Clock::now() >= nextTry_) Reopen();
        return gone_ ? 0 : line_;
    }

    // A call on `line` found the device gone: it is closed now and opened again later. A call that
    // began before a reopen does not close the device that came back.
    void Lose(uint64_t line) {
        std::lock_guard lock(mutex_);
        if (gone_ || line != line_) return;
        ioctl(fd_, TIOCNXCL);
        int hungUp[2];
        if (pipe2(hungUp, O_CLOEXEC) == 0) {
            close(hungUp[1]);
            dup3(hungUp[0], fd_, O_CLOEXEC);
            close(hungUp[0]);
        }
        gone_ = true;
        nextTry_ = Clock::now() + std::chrono::milliseconds(kkm::kSerialReopenMs);
    }

    // Under mutex_: the device by its name, set up as the line was, under the port's number.
    void Reopen() {
        int reason = KKM_COM_OTHER;
        const int fd = OpenDevice(device_, mode_, &reason);
        nextTry_ = Clock::now() + std::chrono::milliseconds(kkm::kSerialReopenMs);
        if (fd < 0) return;
        // The lock and the exclusive mode belong to the open file, which the number now names.
        const bool moved = dup3(fd, fd_, O_CLOEXEC) == fd_;
        close(fd);
        if (!moved) return;
        gone_ = false;
        ++line_;
    }

    int32_t Counted(uint64_t line, int32_t result) {
        if (result < 0) Lose(line);
        return result;
    }
    // A call that failed; the device has gone when its error says so.
    int Failed(uint64_t line) {
        if (Vanished(errno)) Lose(line);
        return 0;
    }

    // The settings a reopen gives the line.
    void Keep(const kkm::ModeText &m) {
        std::lock_guard lock(mutex_);
        if (m.baud != 0) mode_.baud = m.baud;
        if (m.parity != 0) mode_.parity = m.parity;
        if (m.dataBits != 0) mode_.dataBits = m.dataBits;
        if (m.stopBits != 0) mode_.stopBits = m.stopBits;
    }

    const int fd_;
    const std::string device_;  // the name it was opened by, followed again at each reopen
    std::mutex mutex_;
    bool gone_ = false;
    uint64_t line_ = 1;
    Clock::time_point nextTry_;
    kkm::ModeText mode_ = LineMode();
};

// ---- Watches ---------------------------------------------------------------------------------
//
// A watched port's descriptor is in the watching thread's loop set (loop.h), so that its loop, or
// a foreign loop on kkm_loop_fd, wakes for the port's bytes as it does for messages and timers;
// each round of the loop then calls the proc of every port that is ready.

std::atomic<uint32_t> g_lastWatch{0};

// A port seen by a watcher. `owner` is held only weakly: it expires when the port is closed,
// and while a copy of it is locked the descriptor stays open (fd is not reused meanwhile).
struct PortRef {
    std::weak_ptr<const void> owner;
    int fd = -1;
};

// The port of a handle, when it has a descriptor to wait on; false for a bad one.
bool FindPortRef(int32_t handle, PortRef *out) {
    const auto port = kkm::FindPort(handle);
    if (!port || port->WatchDescriptor() < 0) return false;
    out->owner = std::shared_ptr<const void>(port, port.get());
    out->fd = port->WatchDescriptor();
    return true;
}

// A port watched for readiness by its thread.
struct Watch {
    PortRef port;
    int32_t handle;
    KkmPortProc proc;
    void *context;
    bool inSet = false;  // its descriptor is in the thread's epoll set
};

using Watches = std::map<uint32_t, Watch>;

// Set when this thread's watches have been destroyed (thread or process exit). Trivially
// destructible, so it can still be read from destructors that run after the table is gone.
thread_local bool t_watchesGone = false;

struct WatchTable {
    WatchTable() = default;
    WatchTable(const WatchTable &) = delete;
    WatchTable &operator=(const WatchTable &) = delete;
    ~WatchTable() { t_watchesGone = true; }

    Watches watches;
};

// This thread's watches, or null once they have been destroyed: a destructor that runs later at
// thread or process exit must not touch them (nor create them anew).
Watches *ThreadWatches() {
    if (t_watchesGone) return nullptr;
    thread_local WatchTable table;
    return &table.watches;
}

// Puts a watched descriptor in the thread's set, or takes it out. A port that was closed has left
// the set with its descriptor, whose number may already name another file: it is not touched.
void SetWatched(int loopSet, Watch &w, bool in) {
    if (w.inSet == in) return;
    const std::shared_ptr<const void> alive = w.port.owner.lock();
    if (!alive) {
        w.inSet = false;
        return;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = w.port.fd;
    if (epoll_ctl(loopSet, in ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, w.port.fd, &ev) == 0 || !in) {
        w.inSet = in;
    }
}

}  // namespace

namespace kkm {

// A watch ends with its port: a closed port's watch ends without a call, and a port whose device
// has gone is called once more, and then its watch ends.
int ServePortWatches(int loopSet) {
    Watches *watches = ThreadWatches();
    if (watches == nullptr) return 0;
    std::vector<uint32_t> ids;
    for (const auto &[id, w] : *watches) ids.push_back(id);
    int served = 0;
    for (const uint32_t id : ids) {
        auto it = watches->find(id);  // an earlier proc may have ended it
        if (it == watches->end() || !it->second.inSet) continue;
        short revents = 0;
        {
            const std::shared_ptr<const void> alive = it->second.port.owner.lock();
            if (!alive) {
                watches->erase(it);
                continue;
            }
            pollfd p{it->second.port.fd, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) continue;
            revents = p.revents;
        }
        const bool gone = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        // Out of the set while the proc runs, so that a loop nested in it does not wake for
        // bytes that the proc is about to read.
        SetWatched(loopSet, it->second, false);
        const KkmPortProc proc = it->second.proc;
        void *const context = it->second.context;
        const int32_t handle = it->second.handle;
        proc(context, handle);
        ++served;
        it = watches->find(id);  // the proc may have ended it
        if (it == watches->end()) continue;
        if (gone) {
            watches->erase(it);
        } else {
            SetWatched(loopSet, it->second, true);
        }
    }
    return served;
}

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
    const int fd = OpenDevice(device, LineMode(), reason);
    if (fd < 0) return nullptr;
    return std::make_shared<SerialPort>(fd, device);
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

// A serial port's readiness, or a network port's.
KKM_API uint32_t kkm_com_watch(int32_t handle, KkmPortProc proc, void *context) {
    if (proc == nullptr) return 0;
    const int loopSet = kkm::ThreadLoopSet();
    Watches *watches = loopSet >= 0 ? ThreadWatches() : nullptr;
    if (watches == nullptr) return 0;
    PortRef port;
    if (!FindPortRef(handle, &port)) return 0;
    const std::shared_ptr<const void> alive = port.owner.lock();
    for (auto it = watches->begin(); it != watches->end();) {
        const std::shared_ptr<const void> other = it->second.port.owner.lock();
        if (!other) {
            it = watches->erase(it);  // its port was closed: the descriptor left the set with it
            continue;
        }
        if (other == alive) return 0;
        ++it;
    }
    uint32_t id = g_lastWatch.load();
    do {
        if (id == UINT32_MAX) return 0;  // identifiers are never reused
    } while (!g_lastWatch.compare_exchange_weak(id, id + 1));
    ++id;
    Watch &w = watches->emplace(id, Watch{port, handle, proc, context}).first->second;
    SetWatched(loopSet, w, true);
    if (!w.inSet) {
        watches->erase(id);
        return 0;
    }
    return id;
}

KKM_API int kkm_com_unwatch(uint32_t watchId) {
    Watches *watches = ThreadWatches();
    if (watches == nullptr) return 0;
    const auto it = watches->find(watchId);
    if (it == watches->end()) return 0;
    const int loopSet = kkm::ThreadLoopSet();
    if (loopSet < 0) return 0;  // the thread's state is gone, and its watches with it
    SetWatched(loopSet, it->second, false);
    watches->erase(it);
    return 1;
}

}  // extern "C"
