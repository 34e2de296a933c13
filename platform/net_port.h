// Network ports: tcp://HOST:PORT (raw) and rfc2217://HOST:PORT (telnet with COM-port control),
// named in the settings in place of a device. They reconnect by themselves.
#ifndef KKM_NET_PORT_H
#define KKM_NET_PORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "net_name.h"
#include "port_table.h"

namespace kkm {

// Looks the name up and connects, waiting at most kNetConnectMs for both. Null when the name is
// bad (*reason KKM_COM_NO_DEVICE), not known (KKM_COM_NO_NAME), refused (KKM_COM_REFUSED), or
// when the name server or the connection gave no answer in time (KKM_COM_TIMED_OUT).
std::shared_ptr<Port> OpenNetPort(const std::string &device, int *reason);

// How long a connection may take before it counts as failed, its name's lookup included: the
// open, and every attempt to reconnect.
constexpr int kNetConnectMs = 1000;
// The delay before the first reconnect; it doubles on every failed one up to the last.
constexpr int kNetFirstRetryMs = 1000;
constexpr int kNetLastRetryMs = 30000;

// Bytes held each way at most: what has arrived and nobody has read, and what waits to be sent
// (the system's own buffers hold some more). A peer that leaves more unread is dropped.
constexpr size_t kNetMaxHeld = 64 * 1024;
// Bytes one call takes from the network at most, in pieces of kNetReceiveChunk: a peer that
// sends without end costs each call this much and no more.
constexpr size_t kNetReceivePerCall = 16 * 1024;
constexpr size_t kNetReceiveChunk = 4096;
// Notes held for the reader (Port::TakeNote) at most; older ones make way.
constexpr size_t kNetMaxNotes = 8;

// What a network port holds and has done, for its tests. All zero for another kind of port.
struct NetPortCounts {
    size_t rxHeld = 0, txHeld = 0;          // now
    size_t peakRxHeld = 0, peakTxHeld = 0;  // the most since the open
    size_t peakCallBytes = 0;               // the most one call took from the network
    uint32_t connections = 0;               // made, the first one included
    uint32_t drops = 0;                     // connections the port ended itself (a bad peer)
    uint32_t lookups = 0;                   // of the name, the open's included
};
NetPortCounts CountsOf(Port &port);

}  // namespace kkm

#endif
