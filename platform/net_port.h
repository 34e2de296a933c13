// Network ports: tcp://HOST:PORT (raw) and rfc2217://HOST:PORT (telnet with COM-port control),
// named in the settings in place of a device. They reconnect by themselves.
#ifndef KKM_NET_PORT_H
#define KKM_NET_PORT_H

#include <cstdint>
#include <memory>
#include <string>

#include "net_name.h"
#include "port_table.h"

namespace kkm {

// Connects, waiting at most kNetConnectMs. Null when the name is bad, has no address, or the
// connection is refused or not made in time; *reason is then a KKM_COM_ value.
std::shared_ptr<Port> OpenNetPort(const std::string &device, int *reason);

// How long a connection may take before it counts as failed: the open, and every reconnect.
constexpr int kNetConnectMs = 1000;
// The delay before the first reconnect; it doubles on every failed one up to the last.
constexpr int kNetFirstRetryMs = 1000;
constexpr int kNetLastRetryMs = 30000;

}  // namespace kkm

#endif
