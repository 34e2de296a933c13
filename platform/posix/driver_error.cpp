// The reason a driver's open failed: the drivers share this library with their host.
#include "kkmplatform.h"

extern "C" int kkm_com_driver_error(void) {
    return kkm_com_last_error();
}
