// The module the platform is linked into, for the files of win32/ that register window classes.
#ifndef KKM_WIN32_MODULE_H
#define KKM_WIN32_MODULE_H

#include <windows.h>

namespace kkm {

// The DLL or program whose code this is: each links the platform statically, so each registers
// its window classes as its own.
HINSTANCE ThisModule();

}  // namespace kkm

#endif
