// The few socket calls a network port needs, each system's own (BSD sockets, Winsock). Every
// socket is non-blocking; no call waits longer than it is told.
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

// The addresses of host (a name, an IPv4 or an IPv6 address) and port; empty when it has none.
std::vector<Address> Resolve(const std::string &host, uint16_t port);

// Starts a connection; kNoSocket when it failed at once.
Socket StartConnect(const Address &address);
// Waits at most ms for a started connection: 1 connected, 0 still under way, -1 refused or
// failed. A connected socket gets keep-alive probes and sends small writes at once.
int FinishConnect(Socket socket, int ms);
// What could be sent now (0: the system's buffer is full), or -1 when the connection has gone.
int32_t Send(Socket socket, const unsigned char *bytes, size_t n);
// What has arrived (0: nothing yet), or -1 when the connection has gone or the peer closed it.
int32_t Receive(Socket socket, unsigned char *bytes, size_t n);
// Waits at most ms for bytes (or the end of the connection) to arrive.
void WaitReadable(Socket socket, int ms);
void Close(Socket socket);

}  // namespace kkm::net

#endif
