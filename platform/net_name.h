// The names of network ports in the settings: tcp://HOST:PORT and rfc2217://HOST:PORT.
#ifndef KKM_NET_NAME_H
#define KKM_NET_NAME_H

#include <cstdint>
#include <string>

namespace kkm {

enum class NetKind { Raw, Rfc2217 };

struct NetName {
    NetKind kind = NetKind::Raw;
    std::string host;  // without the brackets of an IPv6 address
    uint16_t port = 0;
};

// True when the device names a network port at all ("tcp://", "rfc2217://").
bool IsNetName(const std::string &device);
// Parses "tcp://HOST:PORT" or "rfc2217://HOST:PORT": HOST a name, an IPv4 address or an IPv6
// address in brackets, PORT 1 to 65535. False for anything else.
bool ParseNetName(const std::string &device, NetName *out);

}  // namespace kkm

#endif
