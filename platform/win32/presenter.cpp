// Message box and beep through the presenter a program installs; the default is the system's
// message box and beep.
#include <windows.h>

#include <mutex>
#include <string>

#include "kkmplatform.h"

namespace {

std::mutex g_presenterMutex;
KkmPresenter g_presenter{};  // guarded; null members stand for the default

KkmPresenter Current() {
    std::lock_guard lock(g_presenterMutex);
    return g_presenter;
}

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

extern "C" {

KKM_API void kkm_set_presenter(const KkmPresenter *presenter) {
    std::lock_guard lock(g_presenterMutex);
    g_presenter = presenter != nullptr ? *presenter : KkmPresenter{};
}

KKM_API int kkm_message_box(const char *caption, const char *text, uint32_t flags) {
    const KkmPresenter p = Current();
    if (p.message_box != nullptr) return p.message_box(p.context, caption, text, flags);
    // The KKM_MB_ values are the system's MB_ values.
    const int answer = MessageBoxW(nullptr, Wide(text).c_str(), Wide(caption).c_str(),
                                   static_cast<UINT>(flags) | MB_SETFOREGROUND);
    return answer != 0 ? answer : KKM_IDOK;
}

KKM_API void kkm_message_beep(uint32_t type) {
    const KkmPresenter p = Current();
    if (p.beep != nullptr) {
        p.beep(p.context, type);
        return;
    }
    MessageBeep(static_cast<UINT>(type));
}

}  // extern "C"
