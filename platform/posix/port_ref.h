// The descriptor behind a port handle, for the thread loops that wake when it is readable.
#ifndef KKM_POSIX_PORT_REF_H
#define KKM_POSIX_PORT_REF_H

#include <cstdint>
#include <memory>

namespace kkm {

// A port seen by a watcher. `owner` is held only weakly: it expires when the port is closed,
// and while a copy of it is locked the descriptor stays open (fd is not reused meanwhile).
struct PortRef {
    std::weak_ptr<const void> owner;
    int fd = -1;
};

// The port of a handle; false for a bad one.
bool FindPortRef(int32_t handle, PortRef *out);

}  // namespace kkm

#endif
