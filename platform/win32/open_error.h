// Why a port did not open, from the system's error code: shared by the serial ports and the
// reason a driver's open failed.
#ifndef KKM_WIN32_OPEN_ERROR_H
#define KKM_WIN32_OPEN_ERROR_H

#include <windows.h>

namespace kkm {

// The KKM_COM_* reason of a failed open's `error`.
int PortOpenError(DWORD error);

}  // namespace kkm

#endif
