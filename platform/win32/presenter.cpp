// The message box and beep without a presenter: the system's.
#include <windows.h>

#include <string>

#include "kkmplatform.h"
#include "system.h"

namespace {

// The texts are UTF-8; the wide call shows them right whatever the system's ANSI code page.
std::wstring Wide(const char *utf8) {
    if (utf8 == nullptr || utf8[0] == 0) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

}  // namespace

namespace kkm {

int DefaultMessageBox(const char *caption, const char *text, uint32_t flags) {
    // The KKM_MB_ values are the system's MB_ values.
    const int answer = MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(),
                                   static_cast<UINT>(flags) | MB_SETFOREGROUND);
    return answer != 0 ? answer : KKM_IDOK;
}

void DefaultBeep(uint32_t type) {
    MessageBeep(static_cast<UINT>(type));
}

}  // namespace kkm
