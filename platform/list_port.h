// A port named as a list of ports separated by blanks ("tcp://a:4001 tcp://b:4001 /dev/ttyUSB1"):
// the registers behind all of them as one shared line. What is written goes to every member;
// what a member receives is handed on as from one line, a member at a time, so that bytes of two
// members never mix inside a frame.
#ifndef KKM_LIST_PORT_H
#define KKM_LIST_PORT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port_table.h"

namespace kkm {

// Members a list may have, and the longest list name, blanks included.
constexpr size_t kListMaxMembers = 8;
constexpr size_t kListMaxName = 1024;
// Bytes held for the reader per member, and waiting to be written per member, at most.
constexpr size_t kListMaxHeld = 64 * 1024;
// How long the member being read must be silent before another member's bytes are handed on:
// several characters' time at 19200 baud, well under the turn between a register's answer and
// the next query.
constexpr int kListQuietMs = 5;

// True when the device is a list: more than one word.
bool IsListName(const std::string &device);
// The members of a list; false (and *error says why) for more than kListMaxMembers, a name over
// kListMaxName bytes, or a member named twice.
bool SplitListName(const std::string &device, std::vector<std::string> *members,
                   std::string *error);

// Opens one port of any kind by its device (a network name, a device path, or COMn for the
// system's device of that number); null with *reason a KKM_COM_ value when it does not open.
// name is the "COMn" the caller asked for.
std::shared_ptr<Port> OpenOnePort(const std::string &device, const char *name, uint32_t rxQueue,
                                  uint32_t txQueue, int *reason);

// Opens every member; null when the list is bad (KKM_COM_NO_DEVICE) or a member does not open
// (its reason), *failed then names that member (the whole device for a bad list).
std::shared_ptr<Port> OpenListPort(const std::string &device, const char *name, uint32_t rxQueue,
                                   uint32_t txQueue, int *reason, std::string *failed);

// The members of a list port with their names, for a watch that waits on each of them; empty
// for another kind of port.
struct ListMember {
    std::string name;
    std::shared_ptr<Port> port;
};
std::vector<ListMember> MembersOf(Port &port);

}  // namespace kkm

#endif
