// The handle table: a handle is an index; a freed one is given out again.
#include "port_table.h"

#include <mutex>
#include <vector>

namespace {

constexpr size_t kMaxPorts = 32768;

std::mutex g_portsMutex;
std::vector<std::shared_ptr<kkm::Port>> g_ports;  // index = handle

}  // namespace

namespace kkm {

std::shared_ptr<Port> FindPort(int32_t handle) {
    if (handle < 0) return nullptr;
    std::lock_guard lock(g_portsMutex);
    if (static_cast<size_t>(handle) >= g_ports.size()) return nullptr;
    return g_ports[static_cast<size_t>(handle)];
}

int32_t AddPort(std::shared_ptr<Port> port) {
    std::lock_guard lock(g_portsMutex);
    for (size_t i = 0; i < g_ports.size(); ++i) {
        if (!g_ports[i]) {
            g_ports[i] = std::move(port);
            return static_cast<int32_t>(i);
        }
    }
    if (g_ports.size() >= kMaxPorts) return -1;
    g_ports.push_back(std::move(port));
    return static_cast<int32_t>(g_ports.size() - 1);
}

bool RemovePort(int32_t handle) {
    std::shared_ptr<Port> port;  // ends after the lock is let go: its close may take a while
    std::lock_guard lock(g_portsMutex);
    if (handle < 0 || static_cast<size_t>(handle) >= g_ports.size()) return false;
    port.swap(g_ports[static_cast<size_t>(handle)]);
    return port != nullptr;
}

}  // namespace kkm
