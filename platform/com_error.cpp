// The names of the port failure reasons, alike on every system.
#include "kkmplatform.h"

extern "C" {

// Maps a failure reason to fixed English text. The strings are literals, so the caller must not
// free them; KKM_COM_OTHER and numbers outside the list share the default branch, which is why the
// result is never null.
KKM_API const char *kkm_com_error_name(int error) {
    switch (error) {
        case KKM_COM_OK:
            return "ok";
        case KKM_COM_NO_DEVICE:
            return "no such device";
        case KKM_COM_NO_PERMISSION:
            return "permission denied";
        case KKM_COM_BUSY:
            return "busy";
        case KKM_COM_NOT_TERMINAL:
            return "not a serial terminal";
        case KKM_COM_NO_NAME:
            return "no such host name";
        case KKM_COM_REFUSED:
            return "connection refused";
        case KKM_COM_TIMED_OUT:
            return "timed out";
        case KKM_COM_GONE:
            return "connection gone";
        default:
            return "failed";
    }
}

}  // extern "C"
