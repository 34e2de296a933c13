// The name lookups of the network ports: getaddrinfo is the same call on both systems; only
// what its errors mean and whether the sockets have started are each system's.
#include <cstring>
#include <string>

#include "kkmplatform.h"
#include "net_socket.h"
#include "sockets.h"  // the system's socket headers, from posix/ or win32/

namespace kkm::net {
namespace {

Resolved Lookup(const std::string &host, uint16_t port, int flags) {
    Resolved out;
    if (!SocketsStarted()) {
        out.error = KKM_COM_TIMED_OUT;
        return out;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | flags;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    const int error = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (error != 0) {
        out.error = NameNotKnown(error) ? KKM_COM_NO_NAME : KKM_COM_TIMED_OUT;
        return out;
    }
    for (const addrinfo *a = found; a != nullptr; a = a->ai_next) {
        Address address;
        if (a->ai_addrlen > sizeof address.bytes) continue;
        address.family = a->ai_family;
        address.length = static_cast<uint32_t>(a->ai_addrlen);
        std::memcpy(address.bytes, a->ai_addr, a->ai_addrlen);
        out.addresses.push_back(address);
    }
    freeaddrinfo(found);
    out.error = out.addresses.empty() ? KKM_COM_NO_NAME : KKM_COM_OK;
    return out;
}

}  // namespace

Resolved Resolve(const std::string &host, uint16_t port) {
    return Lookup(host, port, 0);
}

bool ResolveNumeric(const std::string &host, uint16_t port, Resolved *out) {
    Resolved r = Lookup(host, port, AI_NUMERICHOST);
    if (r.error != KKM_COM_OK) return false;
    *out = std::move(r);
    return true;
}

}  // namespace kkm::net
