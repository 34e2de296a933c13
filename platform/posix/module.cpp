// A shared library's unload here runs its destructors with its threads still free to end, so
// they can be waited for and nothing needs to stay loaded.
#include "kkmplatform.h"

extern "C" {

KKM_API int kkm_pin_module(const void *address) {
    (void)address;
    return 0;
}

}  // extern "C"
