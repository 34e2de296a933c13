// The ports behind the kkm_com_* handles, alike on every system: each kind of port (a serial
// device of the system, a network port) is one implementation of Port in the one handle table.
#ifndef KKM_PORT_TABLE_H
#define KKM_PORT_TABLE_H

#include <cstdint>
#include <memory>

#include "mode_text.h"

namespace kkm {

// One open port. Results as the kkm_com_* calls give them: a byte count or -1, 1 or 0.
class Port {
  public:
    virtual ~Port() = default;
    virtual int SetMode(const ModeText &mode) = 0;
    virtual int SetQueues(uint32_t rxQueue, uint32_t txQueue) = 0;
    // What has arrived, at most n bytes, never waiting; n = 0 tells only whether it has gone.
    virtual int32_t Read(void *buffer, uint32_t n) = 0;
    virtual int32_t ReadTimeout(void *buffer, uint32_t n, uint32_t total_ms) = 0;
    virtual int32_t Write(const void *buffer, uint32_t n) = 0;
    virtual int Flush(int queue) = 0;
    virtual int ClearError() = 0;
    // The descriptor a thread's loop may wait on for bytes to read; -1 where there is none.
    virtual int WatchDescriptor() const { return -1; }
};

// The port of a handle, held for the caller: a close on another thread meanwhile only takes it
// out of the table, and it ends when the last holder lets go. Null for a bad handle.
std::shared_ptr<Port> FindPort(int32_t handle);
// The handle of a new port, or -1 when the table is full.
int32_t AddPort(std::shared_ptr<Port> port);
// Takes a port out of the table; false for a bad handle.
bool RemovePort(int32_t handle);

}  // namespace kkm

#endif
