// The default line: the platform's serial ports.
#include <new>

#include "engine_internal.h"
#include "kkmplatform.h"

namespace kkmlink {
namespace {

// Gives the link its line through a replaceable LinePort: CurrentLinePort hands out the port set
// with SetLinePort, or else the one ComPort, which is built on first use. ComPort keeps no state
// of its own. Each call passes its handle and arguments to the matching kkm_com_* function and
// returns the result unchanged.
class ComPort final : public LinePort {
  public:
    int32_t Open(const char *name, uint32_t rxQueue, uint32_t txQueue) override {
        return kkm_com_open(name, rxQueue, txQueue);
    }
    int SetMode(int32_t handle, const char *mode) override {
        return kkm_com_set_mode(handle, mode);
    }
    int32_t Read(int32_t handle, uint8_t *buffer, uint32_t n) override {
        return kkm_com_read(handle, buffer, n);
    }
    int32_t Write(int32_t handle, const uint8_t *buffer, uint32_t n) override {
        return kkm_com_write(handle, buffer, n);
    }
    int Flush(int32_t handle, int queue) override { return kkm_com_flush(handle, queue); }
    int ClearError(int32_t handle) override { return kkm_com_clear_error(handle); }
    int Close(int32_t handle) override { return kkm_com_close(handle); }
    uint32_t Watch(int32_t handle, KkmPortProc proc, void *context) override {
        return kkm_com_watch(handle, proc, context);
    }
    int Unwatch(uint32_t watchId) override { return kkm_com_unwatch(watchId); }
    int Line(int32_t handle, KkmComLine *line) override { return kkm_com_line(handle, line); }
    int32_t TakeNote(int32_t handle, char *text, size_t size) override {
        return kkm_com_take_note(handle, text, size);
    }
};

LinePort *g_installed = nullptr;

}  // namespace

LinePort &DefaultLinePort() {
    // Never destroyed: the link is stopped while the library unloads, after function-local
    // statics have gone.
    alignas(ComPort) static unsigned char storage[sizeof(ComPort)];
    // Placement new registers no destructor for exit, and the static pointer's initialiser runs
    // once even when two threads arrive here together.
    static ComPort *port = new (storage) ComPort;
    return *port;
}

// Takes no ownership: the caller keeps the port alive while it is installed. Null brings the
// default back, and the returned pointer, null if none was set, lets the caller restore the
// earlier state.
LinePort *SetLinePort(LinePort *port) {
    LinePort *previous = g_installed;
    g_installed = port;
    return previous;
}

LinePort &CurrentLinePort() {
    return g_installed != nullptr ? *g_installed : DefaultLinePort();
}

}  // namespace kkmlink
