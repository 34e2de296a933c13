// The module the platform is linked into: its window classes, and keeping a DLL loaded. A DLL's
// unload runs under the loader lock, which a thread that ends needs too, so a DLL with a thread
// of its own can neither wait for it there nor unload under it.
#include "win32/module.h"

#include <windows.h>

#include "kkmplatform.h"

namespace kkm {
namespace {

HINSTANCE ThisModule() {
    HMODULE module = nullptr;
    GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(&ThisModule), &module);
    return module;
}

}  // namespace

bool RegisterModuleClass(const char *name, WNDPROC proc) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = proc;
    wc.hInstance = ThisModule();
    wc.lpszClassName = name;
    return RegisterClassA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CreateMessageWindow(const char *className, void *param) {
    return CreateWindowExA(0, className, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, ThisModule(),
                           param);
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
