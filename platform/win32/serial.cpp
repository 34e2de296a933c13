// Serial ports on Win32: \\.\COMn opened for exclusive overlapped use. Every wait on the line is
// bounded, so a removed adapter gives a failure value, never a hang.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "kkmplatform.h"
#include "mode_text.h"
#include "system.h"

namespace {

// A read of bytes the driver already holds completes at once; this only bounds it.
constexpr uint32_t kHeldReadMs = 50;
// How much longer than asked a read may wait for the driver to give back what it has.
constexpr DWORD kReadGraceMs = 1000;
// A write waits for the line to take its bytes for at most their time at the line's rate twice
// over, plus this.
constexpr DWORD kWriteGraceMs = 500;

// The handle closes with the object, when the last user lets go, so that a close on one thread
// never pulls the handle from under a read on another.
struct Device {
    Device(HANDLE h, HANDLE readDone, HANDLE writeDone)
        : handle(h), readEvent(readDone), writeEvent(writeDone) {}
    // Closing leaves the thread's error as it was: a failed open's reason stays for the caller.
    ~Device() {
        const DWORD error = GetLastError();
        CancelIo(handle);
        CloseHandle(handle);
        CloseHandle(readEvent);
        CloseHandle(writeEvent);
        if (lock != nullptr) CloseHandle(lock);
        SetLastError(error);
    }
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const HANDLE handle;
    const HANDLE readEvent;
    const HANDLE writeEvent;
    HANDLE lock = nullptr;  // held while the port is open
    std::mutex readMutex;   // one read at a time, with the time-outs it set
    std::mutex writeMutex;
    COMMTIMEOUTS timeouts{};  // as last set; guarded by readMutex
    DWORD baud = 19200;       // for the write's bound; guarded by writeMutex
};

bool SameTimeouts(const COMMTIMEOUTS &a, const COMMTIMEOUTS &b) {
    return a.ReadIntervalTimeout == b.ReadIntervalTimeout &&
           a.ReadTotalTimeoutMultiplier == b.ReadTotalTimeoutMultiplier &&
           a.ReadTotalTimeoutConstant == b.ReadTotalTimeoutConstant &&
           a.WriteTotalTimeoutMultiplier == b.WriteTotalTimeoutMultiplier &&
           a.WriteTotalTimeoutConstant == b.WriteTotalTimeoutConstant;
}

// No interval time-out; a read ends when its buffer is full or total_ms after it began (0: at
// once, with what has arrived). Writes have no time-out of the system's.
COMMTIMEOUTS ReadTimeouts(uint32_t total_ms) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = total_ms;
    return t;
}

// Waits for an overlapped transfer at most bound_ms; one that is still under way then is
// cancelled. Returns the bytes moved, or -1 when the transfer failed (the device has gone).
int32_t Finish(HANDLE handle, OVERLAPPED *ov, DWORD bound_ms) {
    DWORD moved = 0;
    if (WaitForSingleObject(ov->hEvent, bound_ms) != WAIT_OBJECT_0) {
        CancelIo(handle);
        if (!GetOverlappedResult(handle, ov, &moved, TRUE) &&
            GetLastError() != ERROR_OPERATION_ABORTED)
            return moved > 0 ? static_cast<int32_t>(moved) : -1;
        return static_cast<int32_t>(moved);
    }
    if (!GetOverlappedResult(handle, ov, &moved, FALSE)) {
        const DWORD error = GetLastError();
        if (error == ERROR_OPERATION_ABORTED) return static_cast<int32_t>(moved);
        return moved > 0 ? static_cast<int32_t>(moved) : -1;
    }
    return static_cast<int32_t>(moved);
}

int32_t Read(Device &port, void *buffer, uint32_t n, uint32_t total_ms) {
    std::lock_guard lock(port.readMutex);
    const COMMTIMEOUTS want = ReadTimeouts(total_ms);
    if (!SameTimeouts(want, port.timeouts)) {
        if (!SetCommTimeouts(port.handle, const_cast<COMMTIMEOUTS *>(&want))) return -1;
        port.timeouts = want;
    }
    if (n == 0) {
        DWORD errors = 0;
        return ClearCommError(port.handle, &errors, nullptr) ? 0 : -1;
    }
    OVERLAPPED ov{};
    ov.hEvent = port.readEvent;
    ResetEvent(ov.hEvent);
    DWORD got = 0;
    if (ReadFile(port.handle, buffer, n, &got, &ov)) return static_cast<int32_t>(got);
    if (GetLastError() != ERROR_IO_PENDING) return -1;
    return Finish(port.handle, &ov, total_ms + kReadGraceMs);
}

void SetLineDefaults(DCB *dcb) {
    dcb->BaudRate = CBR_19200;
    dcb->ByteSize = 8;
    dcb->Parity = NOPARITY;
    dcb->StopBits = ONESTOPBIT;
    dcb->fBinary = TRUE;
    dcb->fParity = FALSE;
    dcb->fOutxCtsFlow = FALSE;
    dcb->fOutxDsrFlow = FALSE;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fDsrSensitivity = FALSE;
    dcb->fOutX = FALSE;
    dcb->fInX = FALSE;
    dcb->fErrorChar = FALSE;
    dcb->fNull = FALSE;
    dcb->fRtsControl = RTS_CONTROL_ENABLE;
    // A line error must not stall every later transfer until it is cleared.
    dcb->fAbortOnError = FALSE;
}

// The mode's named fields as the classic text the system's BuildCommDCBA reads
// ("19200,n,8,1", fields left off from the end).
void ModeDefinition(const kkm::ModeText &m, char *text, size_t size) {
    int length = std::snprintf(text, size, "%u", static_cast<unsigned>(m.baud));
    if (m.parity != 0 && length > 0 && static_cast<size_t>(length) < size)
        length += std::snprintf(text + length, size - static_cast<size_t>(length), ",%c", m.parity);
    if (m.dataBits != 0 && length > 0 && static_cast<size_t>(length) < size)
        length +=
            std::snprintf(text + length, size - static_cast<size_t>(length), ",%d", m.dataBits);
    if (m.stopBits != 0 && length > 0 && static_cast<size_t>(length) < size)
        std::snprintf(text + length, size - static_cast<size_t>(length), ",%d", m.stopBits);
}

// Why CreateFileA refused a port. The system's serial driver answers "access denied" for a port
// that another program holds.
int OpenError(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_NOT_READY:
            return KKM_COM_NO_DEVICE;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return KKM_COM_BUSY;
        default:
            return KKM_COM_OTHER;
    }
}

// The reason for the caller, and the system's error for a Windows host, which sees no
// export of this layer: GetLastError() right after the failed open tells it.
std::shared_ptr<kkm::Port> Refuse(int reason, DWORD systemError, int *out) {
    *out = reason;
    SetLastError(systemError);
    return nullptr;
}

// The fields of a mode that names no rate, set as BuildCommDCBA would set them.
void SetModeFields(const kkm::ModeText &m, DCB *dcb) {
    if (m.parity != 0) {
        static constexpr struct {
            char letter;
            BYTE parity;
        } kParities[] = {{'n', NOPARITY},
                         {'e', EVENPARITY},
                         {'o', ODDPARITY},
                         {'m', MARKPARITY},
                         {'s', SPACEPARITY}};
        for (const auto &p : kParities) {
            if (p.letter == m.parity) dcb->Parity = p.parity;
        }
        dcb->fParity = m.parity != 'n';
    }
    if (m.dataBits != 0) dcb->ByteSize = static_cast<BYTE>(m.dataBits);
    if (m.stopBits != 0) dcb->StopBits = m.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
}

// A serial device of the system.
class SerialPort final : public kkm::Port {
  public:
    explicit SerialPort(std::shared_ptr<Device> port) : port_(std::move(port)) {}

    int SetMode(const kkm::ModeText &m) override {
        Device &port = *port_;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(port.handle, &dcb)) return 0;
        const DCB before = dcb;
        if (m.baud != 0) {
            char definition[64];
            ModeDefinition(m, definition, sizeof definition);
            if (!BuildCommDCBA(definition, &dcb)) return 0;
        } else {
            // BuildCommDCBA wants a rate first; the other fields are set as it would set them.
            SetModeFields(m, &dcb);
        }
        if (!SetCommState(port.handle, &dcb)) {
            DCB restore = before;
            SetCommState(port.handle, &restore);
            return 0;
        }
        std::lock_guard lock(port.writeMutex);
        port.baud = dcb.BaudRate != 0 ? dcb.BaudRate : 19200;
        return 1;
    }
    int SetQueues(uint32_t rxQueue, uint32_t txQueue) override {
        SetupComm(port_->handle, rxQueue, txQueue);
        return 1;
    }
    int32_t Read(void *buffer, uint32_t n) override {
        // Only what the driver holds already is asked for, so the read never waits for the
        // line. (The system's "return at once" time-outs are not used: Wine keeps such an
        // overlapped read pending.)
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port_->handle, &errors, &status)) return -1;
        const uint32_t ready = std::min<uint32_t>(n, status.cbInQue);
        if (ready == 0) return 0;
        return ::Read(*port_, buffer, ready, kHeldReadMs);
    }
    int32_t ReadTimeout(void *buffer, uint32_t n, uint32_t total_ms) override {
        if (total_ms == 0) return Read(buffer, n);
        return ::Read(*port_, buffer, n, total_ms);
    }
    int32_t Write(const void *buffer, uint32_t n) override {
        Device &port = *port_;
        std::lock_guard lock(port.writeMutex);
        OVERLAPPED ov{};
        ov.hEvent = port.writeEvent;
        ResetEvent(ov.hEvent);
        DWORD put = 0;
        if (WriteFile(port.handle, buffer, n, &put, &ov)) return static_cast<int32_t>(put);
        if (GetLastError() != ERROR_IO_PENDING) return -1;
        // Ten bit times a byte.
        const ULONGLONG lineMs = static_cast<ULONGLONG>(n) * 10 * 1000 / port.baud + 1;
        return Finish(port.handle, &ov, static_cast<DWORD>(2 * lineMs) + kWriteGraceMs);
    }
    int Flush(int queue) override {
        const DWORD flags = queue == KKM_COM_TX_QUEUE ? PURGE_TXABORT | PURGE_TXCLEAR
                                                      : PURGE_RXABORT | PURGE_RXCLEAR;
        return PurgeComm(port_->handle, flags) ? 1 : 0;
    }
    int ClearError() override {
        DWORD errors = 0;
        ClearCommError(port_->handle, &errors, nullptr);  // what the error was is not looked at
        return 1;
    }

  private:
    std::shared_ptr<Device> port_;
};

}  // namespace

namespace kkm {

// The device namespace form, which also reaches COM10 and above.
std::string DefaultDevice(unsigned n) {
    return "\\\\.\\COM" + std::to_string(n);
}

void SetOpenSystemError(int reason) {
    SetLastError(reason == KKM_COM_NO_DEVICE ? ERROR_FILE_NOT_FOUND
                 : reason == KKM_COM_BUSY    ? ERROR_ACCESS_DENIED
                                             : ERROR_GEN_FAILURE);
}

uint32_t SystemError() {
    return GetLastError();
}

void SetSystemError(uint32_t error) {
    SetLastError(error);
}

std::shared_ptr<kkm::Port> OpenSerialPort(const std::string &device, const char *name,
                                          uint32_t rxQueue, uint32_t txQueue, int *reason) {
    // No sharing: the driver has the port to itself. Existing devices only.
    HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return Refuse(OpenError(error), error, reason);
    }
    HANDLE readEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE writeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (readEvent == nullptr || writeEvent == nullptr) {
        const DWORD error = GetLastError();
        if (readEvent != nullptr) CloseHandle(readEvent);
        if (writeEvent != nullptr) CloseHandle(writeEvent);
        CloseHandle(handle);
        return Refuse(KKM_COM_OTHER, error, reason);
    }
    // From here on the port closes with this object when the open fails.
    auto port = std::make_shared<Device>(handle, readEvent, writeEvent);
    // The system's serial driver admits one opener; Wine's does not. A named object per port
    // refuses every other opener that uses this library, in this process or another, and dies
    // with the port or the process.
    unsigned number = 0;
    kkm::ParsePortName(name, &number);
    char lockName[64];
    std::snprintf(lockName, sizeof lockName, "Local\\kkmplatform-COM%u", number);
    port->lock = CreateMutexA(nullptr, FALSE, lockName);
    if (port->lock == nullptr) return Refuse(KKM_COM_OTHER, GetLastError(), reason);
    // Held here already: the answer the system gives for a port held elsewhere.
    if (GetLastError() == ERROR_ALREADY_EXISTS)
        return Refuse(KKM_COM_BUSY, ERROR_ACCESS_DENIED, reason);
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    // A device without a serial line's settings is some other kind of device.
    if (!GetCommState(handle, &dcb)) return Refuse(KKM_COM_NOT_TERMINAL, GetLastError(), reason);
    SetLineDefaults(&dcb);
    if (!SetCommState(handle, &dcb)) return Refuse(KKM_COM_OTHER, GetLastError(), reason);
    // The queue sizes are a request the driver may decline; its own then stay.
    SetupComm(handle, rxQueue, txQueue);
    if (!PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Refuse(KKM_COM_OTHER, GetLastError(), reason);
    port->timeouts = ReadTimeouts(0);
    if (!SetCommTimeouts(handle, &port->timeouts))
        return Refuse(KKM_COM_OTHER, GetLastError(), reason);
    return std::make_shared<SerialPort>(std::move(port));
}

}  // namespace kkm

extern "C" {

// No group stands between a user and a port on Windows: there is none to name.
KKM_API int32_t kkm_com_device_group(const char *name, char *group, size_t size) {
    (void)name;
    if (group == nullptr || size == 0) return -1;
    group[0] = 0;
    return 0;
}

// The host's message loop waits on its queue alone and cannot wake for a port: not supported.
KKM_API uint32_t kkm_com_watch(int32_t, KkmPortProc, void *) {
    return 0;
}

KKM_API int kkm_com_unwatch(uint32_t) {
    return 0;
}

}  // extern "C"
