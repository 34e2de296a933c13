// Message box and beep through the presenter a program installs, else the system's default.
#include <mutex>

#include "kkmplatform.h"
#include "system.h"

namespace {

std::mutex g_presenterMutex;
KkmPresenter g_presenter{};  // guarded; null members stand for the default

KkmPresenter Current() {
    std::lock_guard lock(g_presenterMutex);
    return g_presenter;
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
    return kkm::DefaultMessageBox(caption, text, flags);
}

KKM_API void kkm_message_beep(uint32_t type) {
    const KkmPresenter p = Current();
    if (p.beep != nullptr) {
        p.beep(p.context, type);
        return;
    }
    kkm::DefaultBeep(type);
}

}  // extern "C"
