// Name lookups on helper threads. A helper cannot be stopped (the system's lookup has no
// cancel), so it is left to end on its own; what it answers is kept by the lookup, which lives as
// long as the helper or a port still holds it.
#include "net_lookup.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "kkmplatform.h"

namespace kkm::net {
namespace {

std::atomic<int> g_underWay{0};
std::atomic<Resolver> g_resolver{nullptr};

Resolved TimedOut() {
    Resolved r;
    r.error = KKM_COM_TIMED_OUT;
    return r;
}

}  // namespace

bool Lookup::Wait(int ms, Resolved *out) {
    std::unique_lock lock(mutex_);
    if (ms > 0) answered_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; });
    if (!done_) return false;
    *out = resolved_;
    return true;
}

void Lookup::Answer(Resolved resolved) {
    {
        std::lock_guard lock(mutex_);
        resolved_ = std::move(resolved);
        done_ = true;
    }
    answered_.notify_all();
}

std::shared_ptr<Lookup> StartLookup(const std::string &host, uint16_t port) {
    auto lookup = std::make_shared<Lookup>();
    Resolved numeric;
    if (ResolveNumeric(host, port, &numeric)) {
        lookup->Answer(std::move(numeric));
        return lookup;
    }
    if (g_underWay.fetch_add(1) >= kMaxLookups) {
        g_underWay.fetch_sub(1);
        lookup->Answer(TimedOut());
        return lookup;
    }
    KeepLoaded();
    try {
        std::thread([lookup, host, port] {
            const Resolver resolver = g_resolver.load();
            lookup->Answer(resolver != nullptr ? resolver(host, port) : Resolve(host, port));
            g_underWay.fetch_sub(1);
        }).detach();
    } catch (const std::system_error &) {
        g_underWay.fetch_sub(1);
        lookup->Answer(TimedOut());
    }
    return lookup;
}

int LookupsUnderWay() {
    return g_underWay.load();
}

void SetResolver(Resolver resolver) {
    g_resolver.store(resolver);
}

}  // namespace kkm::net
