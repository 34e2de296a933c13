// Network ports' sockets on Winsock.
#include "net_socket.h"

#include <mutex>

#include "kkmplatform.h"
#include "sockets.h"

namespace {

// A peer that is gone without a word is found after about 20 s of silence: 10 s, then probes
// 3 s apart; and while bytes wait for its acknowledgement, after 20 s of retransmitting them.
constexpr ULONG kKeepIdleMs = 10000;
constexpr ULONG kKeepIntervalMs = 3000;
constexpr DWORD kUnacknowledgedS = 20;
constexpr int kTcpMaxRt = 5;  // TCP_MAXRT, which the cross compiler's headers lack
// The line carries 1920 bytes a second; this is some seconds of it.
constexpr int kSendBufferBytes = 16 * 1024;

SOCKET Sock(kkm::net::Socket socket) {
    return static_cast<SOCKET>(socket);
}

}  // namespace

namespace kkm::net {

bool SocketsStarted() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

// WSATRY_AGAIN and the rest: the name server could not tell.
bool NameNotKnown(int error) {
    return error == WSAHOST_NOT_FOUND || error == WSANO_DATA;
}

Socket StartConnect(const Address &address) {
    if (!SocketsStarted()) return kNoSocket;
    const SOCKET s = socket(address.family, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return kNoSocket;
    setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char *>(&kSendBufferBytes),
               sizeof kSendBufferBytes);
    u_long nonBlocking = 1;
    const auto *to = reinterpret_cast<const sockaddr *>(address.bytes);
    if (ioctlsocket(s, FIONBIO, &nonBlocking) == 0 &&
        (connect(s, to, static_cast<int>(address.length)) == 0 ||
         WSAGetLastError() == WSAEWOULDBLOCK))
        return static_cast<Socket>(s);
    closesocket(s);
    return kNoSocket;
}

Connect FinishConnect(Socket socket, int ms) {
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(Sock(socket), &writable);
    FD_SET(Sock(socket), &failed);
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == 0) return Connect::Pending;
    if (ready < 0) return Connect::Failed;
    if (FD_ISSET(Sock(socket), &failed)) {
        int error = 0;
        int length = sizeof error;
        getsockopt(Sock(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length);
        return error == WSAECONNREFUSED ? Connect::Refused : Connect::Failed;
    }
    BOOL on = TRUE;
    setsockopt(Sock(socket), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&on),
               sizeof on);
    setsockopt(Sock(socket), IPPROTO_TCP, kTcpMaxRt,
               reinterpret_cast<const char *>(&kUnacknowledgedS), sizeof kUnacknowledgedS);
    // Every piece acknowledged at once, not after the system's delay: a device server that holds
    // a small piece back until the one before is acknowledged (Nagle's rule) would otherwise
    // deliver the rest of a register's answer that much later. SIO_TCP_SET_ACK_FREQUENCY, which
    // the cross compiler's headers lack; a system that refuses it only costs its help.
    constexpr DWORD kSetAckFrequency = 0x98000017;
    DWORD every = 1;
    DWORD given = 0;
    WSAIoctl(Sock(socket), kSetAckFrequency, &every, sizeof every, nullptr, 0, &given, nullptr,
             nullptr);
    tcp_keepalive keep{1, kKeepIdleMs, kKeepIntervalMs};
    DWORD returned = 0;
    WSAIoctl(Sock(socket), SIO_KEEPALIVE_VALS, &keep, sizeof keep, nullptr, 0, &returned, nullptr,
             nullptr);  // a refused option only costs its help
    return Connect::Made;
}

int32_t Send(Socket socket, const unsigned char *bytes, size_t n) {
    const int put =
        send(Sock(socket), reinterpret_cast<const char *>(bytes), static_cast<int>(n), 0);
    if (put >= 0) return put;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

int32_t Receive(Socket socket, unsigned char *bytes, size_t n) {
    const int got = recv(Sock(socket), reinterpret_cast<char *>(bytes), static_cast<int>(n), 0);
    if (got > 0) return got;
    if (got == 0) return -1;  // the peer closed it
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

void WaitReadable(Socket socket, int ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Sock(socket), &readable);
    timeval wait{ms / 1000, (ms % 1000) * 1000};
    select(0, &readable, nullptr, nullptr, &wait);
}

void Close(Socket socket) {
    closesocket(Sock(socket));
}

// The event is the socket's with WSAEventSelect (which the system sets for FD_READ and FD_CLOSE,
// FD_READ again after each recv), set by the port as well while it holds bytes.
Readiness::Readiness() {
    const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (event != nullptr) waitable_ = reinterpret_cast<intptr_t>(event);
}

Readiness::~Readiness() {
    if (waitable_ != -1) CloseHandle(reinterpret_cast<HANDLE>(waitable_));
}

void Readiness::Follow(Socket socket) {
    if (waitable_ == -1 || socket == followed_) return;
    if (followed_ != kNoSocket) WSAEventSelect(Sock(followed_), nullptr, 0);
    followed_ = kNoSocket;
    if (socket == kNoSocket) return;
    const auto event = reinterpret_cast<WSAEVENT>(waitable_);
    if (WSAEventSelect(Sock(socket), event, FD_READ | FD_CLOSE) == 0) followed_ = socket;
    SetEvent(event);  // bytes that came before the select: a first look finds them
}

void Readiness::SetHeld(bool held) {
    isHeld_ = held;
    if (held && waitable_ != -1) SetEvent(reinterpret_cast<HANDLE>(waitable_));
}

bool Readiness::Rearm() {
    if (waitable_ == -1) return false;
    const auto event = reinterpret_cast<WSAEVENT>(waitable_);
    if (followed_ == kNoSocket) {
        ResetEvent(event);
        return isHeld_;
    }
    WSANETWORKEVENTS seen{};
    if (WSAEnumNetworkEvents(Sock(followed_), event, &seen) != 0) return true;  // a read says why
    u_long waiting = 0;
    if (ioctlsocket(Sock(followed_), FIONREAD, &waiting) != 0) return true;
    return isHeld_ || waiting > 0 || (seen.lNetworkEvents & FD_CLOSE) != 0;
}

void SetOpenError(int reason) {
    // The system's own words for each: a host that only asks GetLastError() tells them apart.
    SetLastError(reason == KKM_COM_NO_NAME     ? WSAHOST_NOT_FOUND
                 : reason == KKM_COM_REFUSED   ? WSAECONNREFUSED
                 : reason == KKM_COM_TIMED_OUT ? WSAETIMEDOUT
                                               : ERROR_FILE_NOT_FOUND);
}

void KeepLoaded() {
    static std::once_flag once;
    std::call_once(once, [] { kkm_pin_module(reinterpret_cast<const void *>(&KeepLoaded)); });
}

}  // namespace kkm::net
