// The message-only windows of the module the platform is linked into, for the files of win32/
// that need a window of their own (the host's windows, the port watches).
#ifndef KKM_WIN32_MODULE_H
#define KKM_WIN32_MODULE_H

#include <windows.h>

namespace kkm {

// Registers the window class `name` with `proc` as this module's: the DLL or program whose code
// this is (each links the platform statically, so each has classes of its own). True when it is
// registered, by this call or an earlier one.
bool RegisterModuleClass(const char *name, WNDPROC proc);

// A message-only window of such a class: never shown, it takes sent and posted messages.
// `param` reaches the procedure's WM_NCCREATE. Null when it cannot be made.
HWND CreateMessageWindow(const char *className, void *param);

}  // namespace kkm

#endif
