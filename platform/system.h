// What each system (posix/, win32/) gives the shared parts of the platform beside them.
#ifndef KKM_SYSTEM_H
#define KKM_SYSTEM_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "port_table.h"

namespace kkm {

// ---- Serial devices ----
constexpr int kSerialReopenMs = 1000;
// The device of COMn when no setting names one.
std::string DefaultDevice(unsigned n);
// Opens a serial device for exclusive use, set up for the line (raw 19200 8N1). Null when it
// does not open; *reason is then a KKM_COM_ value (on Windows GetLastError() tells the rest).
// name is the "COMn" it was asked for. A device that goes away later is closed and opened again
// by the same device name, at most once every kSerialReopenMs, with the settings it had; until
// then the port reads and writes as a device that has gone.
std::shared_ptr<Port> OpenSerialPort(const std::string &device, const char *name, uint32_t rxQueue,
                                     uint32_t txQueue, int *reason);
// Leaves the system's error of a failed open that no system call gave (Windows hosts ask
// GetLastError()); nothing elsewhere.
void SetOpenSystemError(int reason);
// The calling thread's system error (errno, GetLastError()), to keep it across calls that may
// change it: on Windows even reading a thread_local (TlsGetValue) clears it.
uint32_t SystemError();
void SetSystemError(uint32_t error);

// ---- Settings ----
// A variable of the process's environment; none when unset or empty.
std::optional<std::string> EnvironmentValue(const char *name);
// Where the settings file is; none when no folder for it is known.
std::optional<std::string> SettingsPath();
// The whole file (at most kMaxSettingsFileBytes of it), when it is a plain file on a disk.
std::optional<std::string> ReadSettingsFile(const std::string &path);

// ---- Files ----
// The byte that kkm_file_lock locks: 1 TiB in, far beyond any journal, so that no read of the
// file's own bytes meets the lock (Windows refuses those reads to every other handle).
constexpr int64_t kFileLockByte = int64_t{1} << 40;

// ---- Message box and beep without a presenter ----
int DefaultMessageBox(const char *caption, const char *text, uint32_t flags);
void DefaultBeep(uint32_t type);

}  // namespace kkm

#endif
