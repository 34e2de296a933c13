// A console shows bytes in its own code page (866 on a Russian system): a program that writes
// UTF-8 switches it to UTF-8 while it runs.
#include <windows.h>

#include <cstdlib>

#include "kkmplatform.h"

namespace {

UINT g_ownPage = 0;

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    const HANDLE h = GetStdHandle(which);
    return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode);
}

void GiveBack() {
    if (g_ownPage != 0) SetConsoleOutputCP(g_ownPage);
}

}  // namespace

extern "C" void kkm_console_utf8(void) {
    if (g_ownPage != 0 || (!IsConsole(STD_OUTPUT_HANDLE) && !IsConsole(STD_ERROR_HANDLE))) return;
    const UINT page = GetConsoleOutputCP();
    if (page == 0 || page == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    g_ownPage = page;
    std::atexit(GiveBack);
}
