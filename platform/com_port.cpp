// The kkm_com_* calls, alike on every system: the name is resolved through the settings and
// the call goes to the port behind the handle, whatever kind it is.
#include <cstdio>
#include <cstring>
#include <string>

#include "kkmplatform.h"
#include "list_port.h"
#include "mode_text.h"
#include "net_port.h"
#include "net_socket.h"
#include "port_table.h"
#include "settings.h"
#include "system.h"

namespace {

// Turns port names and handles into calls on kkm::Port objects. An open resolves COMn to a device
// text, lets that text choose between the list opener and the single-port opener, and files the
// port under a handle. Later calls look the port up by that handle and return their failure value
// when there is none. The reason for a failed open is kept per thread, so it has to be asked for
// on the same thread before the next open.
thread_local int t_lastError = KKM_COM_OK;
// The member of a list that made the thread's last open fail; empty otherwise.
thread_local std::string t_failedMember;

// Counts what a read handed over, for kkm_com_line.
int32_t Delivered(kkm::Port &port, int32_t got) {
    // Only positive results count: -1 cast to uint64_t would lower the total by one, and
    // kkm_com_line promises that it only grows.
    if (got > 0) port.delivered.fetch_add(static_cast<uint64_t>(got));
    return got;
}

int32_t Refuse(int reason) {
    // Read first and put back last, so that storing the reason cannot disturb the system error the
    // open leaves for the caller.
    const uint32_t systemError = kkm::SystemError();
    t_lastError = reason;
    kkm::SetSystemError(systemError);
    return -1;
}

}  // namespace

extern "C" {

KKM_API int kkm_com_device(const char *name, char *path, size_t size) {
    unsigned n;
    if (!kkm::ParsePortName(name, &n) || path == nullptr || size == 0) return 0;
    // Large enough for any 32-bit number: 3 letters, up to 10 digits and the terminator make 14
    // bytes.
    char key[16];
    std::snprintf(key, sizeof key, "COM%u", n);
    const auto mapped = kkm::SettingValue(key);
    const std::string device = mapped ? *mapped : kkm::DefaultDevice(n);
    // Equality fails too, because the terminator needs a byte: with size 16, a device of 15
    // characters fits and one of 16 gives an empty path and 0.
    if (device.size() >= size) {
        path[0] = 0;
        return 0;
    }
    std::memcpy(path, device.c_str(), device.size() + 1);
    return 1;
}

KKM_API int32_t kkm_com_open(const char *name, uint32_t rxQueue, uint32_t txQueue) {
    char device[4096];
    if (!kkm_com_device(name, device, sizeof device)) {
        kkm::SetOpenSystemError(KKM_COM_NO_DEVICE);
        return Refuse(KKM_COM_NO_DEVICE);
    }
    // Stays in force if an opener fails without setting a reason.
    int reason = KKM_COM_OTHER;
    // For a single port this remains the device itself; the list opener can replace it with the
    // member that failed, so the network check below works for both.
    std::string failed = device;
    t_failedMember.clear();
    auto port = kkm::IsListName(device)
                    ? kkm::OpenListPort(device, name, rxQueue, txQueue, &reason, &failed)
                    : kkm::OpenOnePort(device, name, rxQueue, txQueue, &reason);
    if (!port) {
        if (kkm::IsListName(device)) t_failedMember = failed;
        // Only network names get a system error derived from the reason here; for other devices
        // the error already present is left alone.
        if (kkm::IsNetName(failed)) {
            if (reason == KKM_COM_NO_DEVICE)
                kkm::SetOpenSystemError(reason);
            else
                kkm::net::SetOpenError(reason);
        }
        return Refuse(reason);
    }
    const int32_t handle = kkm::AddPort(std::move(port));
    if (handle < 0) {
        kkm::SetOpenSystemError(KKM_COM_OTHER);
        return Refuse(KKM_COM_OTHER);
    }
    t_lastError = KKM_COM_OK;
    return handle;
}

KKM_API int kkm_com_last_error(void) {
    return t_lastError;
}

KKM_API int32_t kkm_com_failed_member(char *name, size_t size) {
    if (name == nullptr || size == 0) return -1;
    name[0] = 0;
    // An empty result and one that does not fit both give -1, with name already set to "".
    if (t_failedMember.empty() || t_failedMember.size() >= size) return -1;
    std::memcpy(name, t_failedMember.c_str(), t_failedMember.size() + 1);
    return static_cast<int32_t>(t_failedMember.size());
}

KKM_API int kkm_com_set_mode(int32_t handle, const char *mode) {
    kkm::ModeText m;
    // Parsed before the handle is looked up, so a malformed text never reaches the port.
    if (!kkm::ParseModeText(mode, &m)) return 0;
    const auto port = kkm::FindPort(handle);
    return port ? port->SetMode(m) : 0;
}

KKM_API int kkm_com_set_queues(int32_t handle, uint32_t rxQueue, uint32_t txQueue) {
    const auto port = kkm::FindPort(handle);
    return port ? port->SetQueues(rxQueue, txQueue) : 0;
}

KKM_API int32_t kkm_com_read(int32_t handle, void *buffer, uint32_t n) {
    const auto port = kkm::FindPort(handle);
    // A null buffer is accepted only with n of 0.
    if (!port || (buffer == nullptr && n > 0)) return -1;
    return Delivered(*port, port->Read(buffer, n));
}

KKM_API int32_t kkm_com_read_timeout(int32_t handle, void *buffer, uint32_t n, uint32_t total_ms) {
    const auto port = kkm::FindPort(handle);
    if (!port || (buffer == nullptr && n > 0)) return -1;
    return Delivered(*port, port->ReadTimeout(buffer, n, total_ms));
}

KKM_API int kkm_com_line(int32_t handle, KkmComLine *line) {
    const auto port = kkm::FindPort(handle);
    if (!port || line == nullptr) return 0;
    line->error = port->LineError();
    line->reserved = 0;
    line->received = port->delivered.load();
    return 1;
}

KKM_API int32_t kkm_com_take_note(int32_t handle, char *text, size_t size) {
    const auto port = kkm::FindPort(handle);
    if (!port) return -1;
    // Cleared before the port is asked, so the caller does not see old text when there is no note;
    // a bad handle returns earlier and leaves the buffer untouched.
    if (text != nullptr && size > 0) text[0] = 0;
    return port->TakeNote(text, size);
}

KKM_API int32_t kkm_com_write(int32_t handle, const void *buffer, uint32_t n) {
    const auto port = kkm::FindPort(handle);
    if (!port || (buffer == nullptr && n > 0)) return -1;
    // An empty write stops here without touching the port, but a bad handle has already given -1.
    if (n == 0) return 0;
    return port->Write(buffer, n);
}

KKM_API int kkm_com_flush(int32_t handle, int queue) {
    if (queue != KKM_COM_TX_QUEUE && queue != KKM_COM_RX_QUEUE) return 0;
    const auto port = kkm::FindPort(handle);
    return port ? port->Flush(queue) : 0;
}

KKM_API int kkm_com_clear_error(int32_t handle) {
    const auto port = kkm::FindPort(handle);
    return port ? port->ClearError() : 0;
}

KKM_API int kkm_com_close(int32_t handle) {
    // The port closes here, or when the last operation still using it ends.
    return kkm::RemovePort(handle) ? 1 : 0;
}

}  // extern "C"
