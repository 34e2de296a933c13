// Keeping a DLL loaded: its unload runs under the loader lock, which a thread that ends needs
// too, so a DLL with a thread of its own can neither wait for it there nor unload under it.
#include <windows.h>

#include "kkmplatform.h"

extern "C" {

KKM_API int kkm_pin_module(const void *address) {
    if (address == nullptr) return 0;
    HMODULE module = nullptr;
    return GetModuleHandleExA(
               GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
               static_cast<LPCSTR>(address), &module)
               ? 1
               : 0;
}

}  // extern "C"
