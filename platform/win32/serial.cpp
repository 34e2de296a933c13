// Serial ports on Win32: \\.\COMn opened for exclusive overlapped use. Every wait on the line is
// bounded, so a removed adapter gives a failure value, never a hang. A device whose calls fail
// (an adapter pulled out: ERROR_DEVICE_REMOVED, ERROR_BAD_COMMAND, ERROR_ACCESS_DENIED and the
// like) is closed at once and opened again by its name when it is back, set up as it was.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kkmplatform.h"
#include "mode_text.h"
#include "system.h"
#include "win32/module.h"
#include "win32/open_error.h"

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

// The reason for the caller, and the system's error for a Windows host, which sees no
// export of this layer: GetLastError() right after the failed open tells it.
std::nullptr_t Refuse(int reason, DWORD systemError, int *out) {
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

// What a port is opened with, kept for its reopens.
struct OpenRequest {
    std::string device;  // the name it was opened by
    std::string name;    // the "COMn" it was asked for
    uint32_t rxQueue = 0;
    uint32_t txQueue = 0;
};

// Opens the device for exclusive use and sets its line: to `line` (the settings a port had
// before its device went away), or to 19200 8N1 without flow control when null. Null when it
// does not open, *reason then a KKM_COM_ value and GetLastError() the system's.
std::shared_ptr<Device> OpenDevice(const OpenRequest &request, const DCB *line, int *reason) {
    // No sharing: the driver has the port to itself. Existing devices only.
    HANDLE handle = CreateFileA(request.device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return Refuse(kkm::PortOpenError(error), error, reason);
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
    kkm::ParsePortName(request.name.c_str(), &number);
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
    if (line != nullptr)
        dcb = *line;
    else
        SetLineDefaults(&dcb);
    if (!SetCommState(handle, &dcb)) return Refuse(KKM_COM_OTHER, GetLastError(), reason);
    port->baud = dcb.BaudRate != 0 ? dcb.BaudRate : 19200;
    // The queue sizes are a request the driver may decline; its own then stay.
    SetupComm(handle, request.rxQueue, request.txQueue);
    if (!PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return Refuse(KKM_COM_OTHER, GetLastError(), reason);
    port->timeouts = ReadTimeouts(0);
    if (!SetCommTimeouts(handle, &port->timeouts))
        return Refuse(KKM_COM_OTHER, GetLastError(), reason);
    return port;
}

// A serial device of the system, opened by its name again when it has gone. Each call works on
// the device in force when it began; the old one closes when the last call on it has ended.
class SerialPort final : public kkm::Port {
  public:
    SerialPort(std::shared_ptr<Device> device, OpenRequest request, const DCB &line)
        : device_(std::move(device)), request_(std::move(request)), line_(line) {}

    int SetMode(const kkm::ModeText &m) override {
        const auto device = Current();
        if (!device) return 0;
        Device &port = *device;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(port.handle, &dcb)) {
            Lose(device);
            return 0;
        }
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
        {
            std::lock_guard lock(port.writeMutex);
            port.baud = dcb.BaudRate != 0 ? dcb.BaudRate : 19200;
        }
        std::lock_guard lock(mutex_);
        line_ = dcb;
        return 1;
    }
    int SetQueues(uint32_t rxQueue, uint32_t txQueue) override {
        {
            std::lock_guard lock(mutex_);
            request_.rxQueue = rxQueue;
            request_.txQueue = txQueue;
        }
        const auto device = Current();
        if (device) SetupComm(device->handle, rxQueue, txQueue);
        return 1;
    }
    int32_t Read(void *buffer, uint32_t n) override {
        const auto device = Current();
        if (!device) return -1;
        // Only what the driver holds already is asked for, so the read never waits for the
        // line. (The system's "return at once" time-outs are not used: Wine keeps such an
        // overlapped read pending.)
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(device->handle, &errors, &status)) return Lost(device);
        const uint32_t ready = std::min<uint32_t>(n, status.cbInQue);
        if (ready == 0) return 0;
        return Counted(device, ::Read(*device, buffer, ready, kHeldReadMs));
    }
    int32_t ReadTimeout(void *buffer, uint32_t n, uint32_t total_ms) override {
        if (total_ms == 0) return Read(buffer, n);
        const auto device = Current();
        if (!device) return -1;
        return Counted(device, ::Read(*device, buffer, n, total_ms));
    }
    int32_t Write(const void *buffer, uint32_t n) override {
        const auto device = Current();
        if (!device) return -1;
        Device &port = *device;
        std::lock_guard lock(port.writeMutex);
        OVERLAPPED ov{};
        ov.hEvent = port.writeEvent;
        ResetEvent(ov.hEvent);
        DWORD put = 0;
        if (WriteFile(port.handle, buffer, n, &put, &ov)) return static_cast<int32_t>(put);
        if (GetLastError() != ERROR_IO_PENDING) return Lost(device);
        // Ten bit times a byte.
        const ULONGLONG lineMs = static_cast<ULONGLONG>(n) * 10 * 1000 / port.baud + 1;
        return Counted(device,
                       Finish(port.handle, &ov, static_cast<DWORD>(2 * lineMs) + kWriteGraceMs));
    }
    int Flush(int queue) override {
        const auto device = Current();
        if (!device) return 0;
        const DWORD flags = queue == KKM_COM_TX_QUEUE ? PURGE_TXABORT | PURGE_TXCLEAR
                                                      : PURGE_RXABORT | PURGE_RXCLEAR;
        if (PurgeComm(device->handle, flags)) return 1;
        Lose(device);
        return 0;
    }
    int ClearError() override {
        const auto device = Current();
        DWORD errors = 0;  // what the error was is not looked at
        if (device && !ClearCommError(device->handle, &errors, nullptr)) Lose(device);
        return 1;
    }

    // The device in force, null while it is gone. A gone device is tried again when its time
    // has come.
    std::shared_ptr<Device> Current() {
        std::lock_guard lock(mutex_);
        if (!device_ && Clock::now() >= nextTry_) Reopen();
        return device_;
    }

  private:
    using Clock = std::chrono::steady_clock;

    // A call on `device` failed: the device has gone. It closes once the calls still on it have
    // ended, so that the system can give the port's name to it again when it is back. A call
    // that began before a reopen does not close the device that came back.
    void Lose(const std::shared_ptr<Device> &device) {
        std::lock_guard lock(mutex_);
        if (device_ != device) return;
        device_.reset();
        nextTry_ = Clock::now() + std::chrono::milliseconds(kkm::kSerialReopenMs);
    }
    int32_t Lost(const std::shared_ptr<Device> &device) {
        const DWORD error = GetLastError();
        Lose(device);
        SetLastError(error);
        return -1;
    }
    int32_t Counted(const std::shared_ptr<Device> &device, int32_t result) {
        return result < 0 ? Lost(device) : result;
    }

    // Under mutex_: the device by its name, set up as the line was.
    void Reopen() {
        const DWORD error = GetLastError();
        int reason = KKM_COM_OTHER;
        device_ = OpenDevice(request_, &line_, &reason);
        nextTry_ = Clock::now() + std::chrono::milliseconds(kkm::kSerialReopenMs);
        SetLastError(error);
    }

    std::mutex mutex_;
    std::shared_ptr<Device> device_;  // null while the device is gone
    OpenRequest request_;
    DCB line_;  // the settings in force, for a reopen
    Clock::time_point nextTry_;
};

// The device of a serial port's handle, and the port; null for a bad handle, a port of another
// kind or a device that has gone.
std::shared_ptr<Device> FindDevice(int32_t handle, std::shared_ptr<kkm::Port> *owner) {
    auto port = kkm::FindPort(handle);
    auto *serial = dynamic_cast<SerialPort *>(port.get());
    if (serial == nullptr) return nullptr;
    *owner = std::move(port);
    return serial->Current();
}

// ---- Watches -----------------------------------------------------------------------------------
//
// A watch is an overlapped WaitCommEvent for EV_RXCHAR. A wait of the thread pool sees its
// completion and posts a message to a message-only window of the watching thread, so that the
// proc runs from that thread's loop, whichever loop it is (the host's own, kkm_pump, a nested
// one). After the proc the port is looked at again: bytes still unread post the message again
// (one call a round of the loop), none arm the next wait.

constexpr char kWatchClass[] = "KkmPlatformPortWatch";

UINT WatchMessage() {
    static const UINT message = RegisterWindowMessageA("KkmPlatformPortReady");
    return message;
}

struct Watch {
    uint32_t id = 0;
    int32_t handle = -1;
    std::weak_ptr<Device> port;      // the watch ends with the device
    std::weak_ptr<kkm::Port> owner;  // the port the device is of
    KkmPortProc proc = nullptr;
    void *context = nullptr;
    HWND window = nullptr;  // the watching thread's
    HANDLE event = nullptr;
    OVERLAPPED ov{};
    DWORD mask = 0;
    HANDLE wait = nullptr;  // the pool's wait for `event`, while a WaitCommEvent is pending
    bool pending = false;   // a WaitCommEvent is under way
    bool running = false;   // the proc runs
    bool gone = false;      // the port failed: one more call of the proc, then the watch ends
    bool net = false;       // a network port's: `event` is its readiness, `port` is unused
};

LRESULT CALLBACK WatchWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The watches of the calling thread, and its window for their messages.
class WatchTable {
  public:
    uint32_t Add(const std::shared_ptr<Device> &port, const std::shared_ptr<kkm::Port> &owner,
                 int32_t handle, KkmPortProc proc, void *context) {
        for (const auto &[id, w] : watches_) {
            if (w->port.lock() == port) return 0;  // one watch a port on a thread
        }
        if (!EnsureWindow()) return 0;
        const uint32_t id = NextId();
        if (id == 0) return 0;
        auto w = std::make_unique<Watch>();
        w->id = id;
        w->handle = handle;
        w->port = port;
        w->owner = owner;
        w->proc = proc;
        w->context = context;
        w->window = window_;
        w->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (w->event == nullptr || !SetCommMask(port->handle, EV_RXCHAR)) {
            if (w->event != nullptr) CloseHandle(w->event);
            return 0;
        }
        Watch &added = *watches_.emplace(id, std::move(w)).first->second;
        Arm(added);
        return id;
    }

    // A network port's watch waits on the port's event (a handle of its own to it), which
    // follows every new connection; a lost one is told by one call whose read gives -1, and the
    // watch goes on.
    uint32_t AddNet(const std::shared_ptr<kkm::Port> &port, int32_t handle, KkmPortProc proc,
                    void *context) {
        for (const auto &[id, w] : watches_) {
            if (w->net && w->owner.lock() == port) return 0;  // one watch a port on a thread
        }
        HANDLE event = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), port->WatchEvent(), GetCurrentProcess(), &event,
                             0, FALSE, DUPLICATE_SAME_ACCESS))
            return 0;
        const uint32_t id = EnsureWindow() ? NextId() : 0;
        if (id == 0) {
            CloseHandle(event);
            return 0;
        }
        auto w = std::make_unique<Watch>();
        w->id = id;
        w->handle = handle;
        w->owner = port;
        w->proc = proc;
        w->context = context;
        w->window = window_;
        w->event = event;
        w->net = true;
        Watch &added = *watches_.emplace(id, std::move(w)).first->second;
        Arm(added);
        return id;
    }

    bool Remove(uint32_t id) {
        if (watches_.count(id) == 0) return false;
        End(id);
        return true;
    }

    // The watch's message has come: the port is ready, gone, or the watch has ended already.
    void Ready(uint32_t id) {
        const auto it = watches_.find(id);
        if (it == watches_.end()) return;  // ended meanwhile
        Watch &w = *it->second;
        Settle(w);
        if (w.net && w.owner.expired()) {
            End(id);  // closed
            return;
        }
        const auto port = w.port.lock();
        if (!w.net && !port) {
            // Closed: the watch ends with it, unannounced. A device that went away under a port
            // still open is told as a hang-up is: one more call, whose read says so.
            if (w.owner.expired()) {
                End(id);
                return;
            }
            w.gone = true;
        }
        if (w.running) return;  // a nested loop: the outer call looks again when it returns
        w.running = true;
        w.proc(w.context, w.handle);
        if (watches_.count(id) == 0) return;  // the proc ended it
        w.running = false;
        if (w.gone) {
            End(id);
            return;
        }
        Arm(w);
    }

  private:
    bool EnsureWindow() {
        if (window_ != nullptr) return true;
        static const bool registered = kkm::RegisterModuleClass(kWatchClass, WatchWindowProc);
        if (!registered) return false;
        window_ = kkm::CreateMessageWindow(kWatchClass, nullptr);
        return window_ != nullptr;
    }

    static void CALLBACK Completed(void *context, BOOLEAN) {
        const Watch *w = static_cast<const Watch *>(context);
        PostMessageA(w->window, WatchMessage(), w->id, 0);
    }

    // Ends the pool's wait (waiting for a callback under way) and a WaitCommEvent still pending,
    // so that neither refers to the watch any more.
    static void Settle(Watch &w) {
        if (w.wait != nullptr) {
            UnregisterWaitEx(w.wait, INVALID_HANDLE_VALUE);
            w.wait = nullptr;
        }
        if (!w.pending) return;
        const auto port = w.port.lock();
        DWORD moved = 0;
        if (port) {
            if (WaitForSingleObject(w.event, 0) != WAIT_OBJECT_0) CancelIoEx(port->handle, &w.ov);
            GetOverlappedResult(port->handle, &w.ov, &moved, TRUE);
        } else {
            // The port's close cancelled it; its completion still writes to the watch.
            WaitForSingleObject(w.event, kReadGraceMs);
        }
        w.pending = false;
    }

    // Bytes unread: the proc at the next round of the loop. Else the next wait. A port that
    // fails (the device has gone) also gets the proc, whose read then says so.
    void Arm(Watch &w) {
        if (w.net) {
            ArmNet(w);
            return;
        }
        const auto port = w.port.lock();
        if (!port) {
            PostMessageA(w.window, WatchMessage(), w.id, 0);
            return;
        }
        DWORD errors = 0;
        COMSTAT status{};
        if (!ClearCommError(port->handle, &errors, &status)) {
            w.gone = true;
            PostMessageA(w.window, WatchMessage(), w.id, 0);
            return;
        }
        if (status.cbInQue > 0) {
            PostMessageA(w.window, WatchMessage(), w.id, 0);
            return;
        }
        ResetEvent(w.event);
        w.ov = OVERLAPPED{};
        w.ov.hEvent = w.event;
        w.mask = 0;
        if (WaitCommEvent(port->handle, &w.mask, &w.ov)) {
            PostMessageA(w.window, WatchMessage(), w.id, 0);
            return;
        }
        if (GetLastError() != ERROR_IO_PENDING) {
            w.gone = true;
            PostMessageA(w.window, WatchMessage(), w.id, 0);
            return;
        }
        w.pending = true;
        // A byte may have come between the look and the wait: the wait then sees it.
        if (!RegisterWaitForSingleObject(&w.wait, w.event, &WatchTable::Completed, &w, INFINITE,
                                         WT_EXECUTEONLYONCE)) {
            w.wait = nullptr;
            PostMessageA(w.window, WatchMessage(), w.id, 0);
        }
    }

    // Bytes held or arrived, or the connection ended: the proc at the next round. Else the wait.
    void ArmNet(Watch &w) {
        const auto port = w.owner.lock();
        if (!port || port->WatchRearm()) {
            PostMessageA(w.window, WatchMessage(), w.id, 0);
            return;
        }
        // What comes after the look sets the event again: the wait sees it.
        if (!RegisterWaitForSingleObject(&w.wait, w.event, &WatchTable::Completed, &w, INFINITE,
                                         WT_EXECUTEONLYONCE)) {
            w.wait = nullptr;
            PostMessageA(w.window, WatchMessage(), w.id, 0);
        }
    }

    static uint32_t NextId() {
        static std::atomic<uint32_t> lastId{0};
        uint32_t id = lastId.load();
        do {
            if (id == UINT32_MAX) return 0;  // identifiers are never reused
        } while (!lastId.compare_exchange_weak(id, id + 1));
        return id + 1;
    }

    void End(uint32_t id) {
        const auto it = watches_.find(id);
        if (it == watches_.end()) return;
        Watch &w = *it->second;
        Settle(w);
        CloseHandle(w.event);
        watches_.erase(it);
        if (watches_.empty()) {
            // With the window go the messages still queued for it, so that none reaches this
            // module after the host has unloaded it.
            DestroyWindow(window_);
            window_ = nullptr;
        }
    }

    std::map<uint32_t, std::unique_ptr<Watch>> watches_;
    HWND window_ = nullptr;
};

// Each thread's table stays reachable during thread exit and after the module's statics go, as
// the thread states of window.cpp do: a plain pointer per thread, the tables freed with the
// module (the system destroys a thread's windows when it ends).
std::mutex g_watchTablesMutex;
std::vector<std::unique_ptr<WatchTable>> g_watchTables;
thread_local WatchTable *t_watches = nullptr;

WatchTable &Watches() {
    if (t_watches == nullptr) {
        std::lock_guard lock(g_watchTablesMutex);
        g_watchTables.push_back(std::make_unique<WatchTable>());
        t_watches = g_watchTables.back().get();
    }
    return *t_watches;
}

LRESULT CALLBACK WatchWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WatchMessage()) {
        Watches().Ready(static_cast<uint32_t>(wParam));
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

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
    OpenRequest request{device, name, rxQueue, txQueue};
    auto port = OpenDevice(request, nullptr, reason);
    if (!port) return nullptr;
    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(port->handle, &line))
        return Refuse(KKM_COM_NOT_TERMINAL, GetLastError(), reason);
    return std::make_shared<SerialPort>(std::move(port), std::move(request), line);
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

// A serial port's readiness, or a network port's.
KKM_API uint32_t kkm_com_watch(int32_t handle, KkmPortProc proc, void *context) {
    if (proc == nullptr) return 0;
    std::shared_ptr<kkm::Port> owner;
    const auto device = FindDevice(handle, &owner);
    if (device) return Watches().Add(device, owner, handle, proc, context);
    auto port = kkm::FindPort(handle);
    if (!port || port->WatchEvent() == nullptr) return 0;
    return Watches().AddNet(port, handle, proc, context);
}

KKM_API int kkm_com_unwatch(uint32_t watchId) {
    return Watches().Remove(watchId) ? 1 : 0;
}

}  // extern "C"
