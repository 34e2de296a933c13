// The few socket calls a network port needs, each system's own (BSD sockets, Winsock). Every
// socket is non-blocking; no call waits longer than it is told, except a name lookup, which only
// a helper thread makes (net_lookup.h).
#ifndef KKM_NET_SOCKET_H
#define KKM_NET_SOCKET_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kkm::net {

using Socket = intptr_t;
constexpr Socket kNoSocket = -1;

// One address of a host, as the system gives it.
struct Address {
    int family = 0;
    uint32_t length = 0;
    unsigned char bytes[128] = {};
};

// What a name lookup found: the addresses, or why there are none (a KKM_COM_ value:
// KKM_COM_NO_NAME when the name is not known, KKM_COM_TIMED_OUT when the name server did not
// answer or could not be asked).
struct Resolved {
    int error = 0;
    std::vector<Address> addresses;
};

// The addresses of host (a name, an IPv4 or an IPv6 address) and port. A name may take as long
// as the name server makes it: call it on a helper thread. (net_resolve.cpp, for both systems)
Resolved Resolve(const std::string &host, uint16_t port);
// The same for an IPv4 or IPv6 address only, which never waits; false for a name.
bool ResolveNumeric(const std::string &host, uint16_t port, Resolved *out);

// Each system's part of the lookup: whether its sockets can be used (Winsock is started once for
// the process and left running: a DLL may not stop it at unload), and whether a failed
// getaddrinfo says the name is not known, not that the name server could not tell.
bool SocketsStarted();
bool NameNotKnown(int error);

// Starts a connection; kNoSocket when it failed at once.
Socket StartConnect(const Address &address);

enum class Connect {
    Made,     // connected
    Pending,  // still under way
    Refused,  // nothing listens there
    Failed,   // no way there (unreachable, reset, timed out)
};
// Waits at most ms for a started connection. A connected socket gets keep-alive probes, sends
// small writes at once and keeps a small send buffer, so that a peer that does not read fills
// it soon.
Connect FinishConnect(Socket socket, int ms);
// What could be sent now (0: the system's buffer is full), or -1 when the connection has gone.
int32_t Send(Socket socket, const unsigned char *bytes, size_t n);
// What has arrived (0: nothing yet), or -1 when the connection has gone or the peer closed it.
int32_t Receive(Socket socket, unsigned char *bytes, size_t n);
// Waits at most ms for bytes (or the end of the connection) to arrive.
void WaitReadable(Socket socket, int ms);
void Close(Socket socket);

// What a thread's loop waits on for a network port, whose socket changes with every reconnect:
// one waitable for the port's whole life (on POSIX an epoll descriptor, on Windows an event), so
// that a watch never waits on a socket that has been closed or whose number names another file
// by now. It is ready while the socket it follows has bytes or has ended, and while the port says
// it holds bytes nobody has read. Its calls are made under the port's lock.
class Readiness {
  public:
    Readiness();
    ~Readiness();
    Readiness(const Readiness &) = delete;
    Readiness &operator=(const Readiness &) = delete;

    // The socket to follow from now on; kNoSocket for none (before the socket is closed).
    void Follow(Socket socket);
    void SetHeld(bool held);
    // The descriptor (POSIX) or event handle (Windows); -1 when it could not be made.
    intptr_t Waitable() const { return waitable_; }
    // Windows: resets the event, and tells whether the port is ready all the same (bytes held,
    // arrived or the connection ended), which a wait on the event would not see. POSIX: false.
    bool Rearm();

  private:
    intptr_t waitable_ = -1;
    intptr_t held_ = -1;  // an eventfd (POSIX); unused on Windows
    Socket followed_ = kNoSocket;
    bool isHeld_ = false;
};

// Leaves the system's error of an open that failed for a network reason (a KKM_COM_ value) for
// GetLastError() on Windows; nothing elsewhere.
void SetOpenError(int reason);

// Keeps this library loaded until the process ends: a lookup's helper thread runs its code and
// cannot be waited for (a name server may take its time), so no unload may pull it away.
void KeepLoaded();

}  // namespace kkm::net

#endif
