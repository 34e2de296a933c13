// The reason a driver's open failed, from the system's error that the driver left: each DLL
// has a copy of this layer of its own, whose reasons the host's copy cannot see.
#include <windows.h>
#include <winsock2.h>

#include "kkmplatform.h"

extern "C" int kkm_com_driver_error(void) {
    switch (GetLastError()) {
        case ERROR_SUCCESS:
            return KKM_COM_OK;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_INVALID_NAME:
        case ERROR_DEV_NOT_EXIST:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_NOT_READY:
            return KKM_COM_NO_DEVICE;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_BUSY:
            return KKM_COM_BUSY;
        case WSAHOST_NOT_FOUND:
            return KKM_COM_NO_NAME;
        case WSAECONNREFUSED:
            return KKM_COM_REFUSED;
        case WSAETIMEDOUT:
            return KKM_COM_TIMED_OUT;
        default:
            return KKM_COM_OTHER;
    }
}
