// Observation points of the driver for its tests. Not exported from libkkmpoll.so; the tests link
// the static build of the same code.
#pragma once

#include <cstdint>
#include <vector>

namespace kkmpoll::testing {

// A copy of the channel list, in its order.
std::vector<uint32_t> Channels();
// Times the poll thread found the channel list empty and went to wait for OpenChannel or Done.
uint64_t IdleWaits();
// Passes over the channel list that the poll thread has begun.
uint64_t PassesBegun();
// The poll thread is inside a ChannelNotify (sent, result not yet back).
bool NotificationInFlight();
// A poll thread has been started and has not been joined yet.
bool ThreadAlive();
// The poll thread has set its ended flag.
bool ThreadEnded();
// The driver holds a port handle.
bool PortHeld();
// The next thread start fails, as if the system refused a thread.
void FailNextThreadStart();
// The next OpenChannel finds no memory for its entry.
void FailNextChannelAppend();

}  // namespace kkmpoll::testing
