// Name lookups that never hold up the caller: a name goes to a helper thread, and the caller
// waits for the answer as long as it chooses (a port's open its second, a reconnect not at all),
// coming back for it on a later call. An IPv4 or IPv6 address needs no lookup and is answered at
// once.
#ifndef KKM_NET_LOOKUP_H
#define KKM_NET_LOOKUP_H

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "net_socket.h"

namespace kkm::net {

// Lookups under way at most, in the whole process. A name server that does not answer holds each
// one for as long as the system gives it (some seconds); beyond these the next one is not made
// and counts as timed out.
constexpr int kMaxLookups = 8;

// One lookup: made once, its answer kept for whoever holds it.
class Lookup {
  public:
    // Waits at most ms (0: not at all) for the answer; true and *out once it is in.
    bool Wait(int ms, Resolved *out);

    // The helper's side.
    void Answer(Resolved resolved);

  private:
    std::mutex mutex_;
    std::condition_variable answered_;
    bool done_ = false;
    Resolved resolved_;
};

// Starts looking up host:port. Never null; a lookup that could not be started (too many under
// way, no thread) is answered at once as timed out.
std::shared_ptr<Lookup> StartLookup(const std::string &host, uint16_t port);

// The lookups whose helper is still running.
int LookupsUnderWay();

// Replaces the system's lookup of names (not of addresses), for tests of name servers that are
// slow, silent or wrong; nullptr goes back to the system's.
using Resolver = Resolved (*)(const std::string &host, uint16_t port);
void SetResolver(Resolver resolver);

}  // namespace kkm::net

#endif
