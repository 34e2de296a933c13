// The module the platform is linked into, and keeping a DLL loaded: its unload runs under the
// loader lock, which a thread that ends needs too, so a DLL with a thread of its own can neither
// wait for it there nor unload under it.
#include "win32/module.h"

#include <windows.h>

#include "kkmplatform.h"

namespace kkm {

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

}  // namespace kkm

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
