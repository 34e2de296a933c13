// Network ports' sockets on POSIX.
#include "net_socket.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "kkmplatform.h"
#include "sockets.h"

namespace {

// A peer that is gone without a word is found after about 20 s of silence: 10 s, then three
// probes 3 s apart; and while bytes wait for its acknowledgement (the polls go out every tick,
// which keeps keep-alive from ever starting), after 20 s of retransmitting them.
constexpr int kKeepIdleS = 10;
constexpr int kKeepIntervalS = 3;
constexpr int kKeepCount = 3;
constexpr int kUnacknowledgedMs = 20000;
// The line carries 1920 bytes a second; this is some seconds of it (the system doubles it).
constexpr int kSendBufferBytes = 16 * 1024;

int Fd(kkm::net::Socket socket) {
    return static_cast<int>(socket);
}

void SetOption(int fd, int level, int name, int value) {
    setsockopt(fd, level, name, &value, sizeof value);  // a refused option only costs its help
}

}  // namespace

namespace kkm::net {

bool SocketsStarted() {
    return true;
}

bool NameNotKnown(int error) {
    return error == EAI_NONAME || error == EAI_NODATA || error == EAI_ADDRFAMILY;
}

Socket StartConnect(const Address &address) {
    const int fd = socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return kNoSocket;
    SetOption(fd, SOL_SOCKET, SO_SNDBUF, kSendBufferBytes);
    const auto *to = reinterpret_cast<const sockaddr *>(address.bytes);
    if (connect(fd, to, address.length) == 0 || errno == EINPROGRESS || errno == EINTR) return fd;
    close(fd);
    return kNoSocket;
}

Connect FinishConnect(Socket socket, int ms) {
    pollfd p{Fd(socket), POLLOUT, 0};
    const int ready = poll(&p, 1, ms);
    if (ready == 0 || (ready < 0 && errno == EINTR)) return Connect::Pending;
    int error = 0;
    socklen_t length = sizeof error;
    if (ready < 0 || getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return Connect::Failed;
    if (error == ECONNREFUSED) return Connect::Refused;
    if (error != 0) return Connect::Failed;
    SetOption(Fd(socket), IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(Fd(socket), SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(Fd(socket), IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS);
    SetOption(Fd(socket), IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS);
    SetOption(Fd(socket), IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    SetOption(Fd(socket), IPPROTO_TCP, TCP_USER_TIMEOUT, kUnacknowledgedMs);
    return Connect::Made;
}

int32_t Send(Socket socket, const unsigned char *bytes, size_t n) {
    while (true) {
        // MSG_NOSIGNAL: a closed peer gives EPIPE, not a signal that would end the host.
        const ssize_t put = send(Fd(socket), bytes, n, MSG_NOSIGNAL);
        if (put >= 0) return static_cast<int32_t>(put);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

int32_t Receive(Socket socket, unsigned char *bytes, size_t n) {
    while (true) {
        const ssize_t got = recv(Fd(socket), bytes, n, 0);
        if (got > 0) {
            // Acknowledged at once, not after the system's delay (up to 40 ms): a device server
            // that holds a small piece back until the one before is acknowledged (Nagle's rule)
            // would otherwise deliver the rest of a register's answer that much later. The
            // system turns this off again by itself, so it is set after every read.
            SetOption(Fd(socket), IPPROTO_TCP, TCP_QUICKACK, 1);
            return static_cast<int32_t>(got);
        }
        if (got == 0) return -1;  // the peer closed it
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

void WaitReadable(Socket socket, int ms) {
    pollfd p{Fd(socket), POLLIN, 0};
    poll(&p, 1, ms);
}

void Close(Socket socket) {
    close(Fd(socket));
}

Readiness::Readiness() {
    const int set = epoll_create1(EPOLL_CLOEXEC);
    const int held = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = held;
    if (set < 0 || held < 0 || epoll_ctl(set, EPOLL_CTL_ADD, held, &ev) != 0) {
        if (set >= 0) close(set);
        if (held >= 0) close(held);
        return;
    }
    waitable_ = set;
    held_ = held;
}

Readiness::~Readiness() {
    if (waitable_ >= 0) close(Fd(waitable_));
    if (held_ >= 0) close(Fd(held_));
}

void Readiness::Follow(Socket socket) {
    if (waitable_ < 0 || socket == followed_) return;
    if (followed_ != kNoSocket) epoll_ctl(Fd(waitable_), EPOLL_CTL_DEL, Fd(followed_), nullptr);
    followed_ = kNoSocket;
    if (socket == kNoSocket) return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.fd = Fd(socket);
    if (epoll_ctl(Fd(waitable_), EPOLL_CTL_ADD, Fd(socket), &ev) == 0) followed_ = socket;
}

void Readiness::SetHeld(bool held) {
    if (held_ < 0 || held == isHeld_) return;
    isHeld_ = held;
    uint64_t count = 1;
    if (held) {
        while (write(Fd(held_), &count, sizeof count) < 0 && errno == EINTR) {
        }
    } else {
        while (read(Fd(held_), &count, sizeof count) < 0 && errno == EINTR) {
        }
    }
}

// The descriptor stays readable as long as the port is ready: nothing to reset.
bool Readiness::Rearm() {
    return false;
}

void SetOpenError(int) {}

void KeepLoaded() {
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void *>(&KeepLoaded), &info) == 0 || info.dli_fname == nullptr)
            return;
        // Loaded already: this only marks it never to be unloaded (the handle is kept for good).
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

}  // namespace kkm::net
