// The ports behind the kkm_com_* handles, alike on every system: each kind of port (a serial
// device of the system, a network port) is one implementation of Port in the one handle table.
#ifndef KKM_PORT_TABLE_H
#define KKM_PORT_TABLE_H

#include <atomic>
#include <cstddef>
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
    // On Windows a network port's watch waits on an event instead (null where there is none),
    // and before each wait asks WatchRearm, which resets it and tells whether the port is ready
    // all the same.
    virtual void *WatchEvent() const { return nullptr; }
    virtual bool WatchRearm() { return false; }
    // Why the line is down, a KKM_COM_ value; KKM_COM_OK (0) while it is up, or where the port
    // cannot tell (a read of -1 then says it has gone).
    virtual int LineError() { return 0; }
    // The oldest note the port has for its reader's trace, as kkm_com_take_note gives it; -1 when
    // there is none.
    virtual int32_t TakeNote(char *text, size_t size) {
        (void)text, (void)size;
        return -1;
    }

    // Bytes the port has handed to its readers (kkm_com_read and kkm_com_read_timeout count them).
    std::atomic<uint64_t> delivered{0};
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
