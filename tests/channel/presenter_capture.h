// Captures the platform's message boxes instead of writing them to standard error.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "kkmplatform.h"

namespace channeltest {

// Stands in for the platform's message box and beep while a test runs, so the boxes raised can be
// examined afterwards. Install registers the object's own address as the callback context, so
// Remove must run before the object is destroyed. Boxes returns a copy, made under the mutex that
// also guards additions.
struct Box {
    std::string caption;
    std::string text;
    uint32_t flags = 0;
};

class PresenterCapture {
  public:
    void Install() {
        KkmPresenter p{};
        p.message_box = &PresenterCapture::MessageBox;
        p.beep = &PresenterCapture::Beep;
        p.context = this;
        kkm_set_presenter(&p);
    }
    void Remove() { kkm_set_presenter(nullptr); }

    std::vector<Box> Boxes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes_;
    }

  private:
    static int MessageBox(void *context, const char *caption, const char *text, uint32_t flags) {
        auto *self = static_cast<PresenterCapture *>(context);
        std::lock_guard<std::mutex> lock(self->mutex_);
        // A null caption or text is kept as an empty string.
        self->boxes_.push_back({caption ? caption : "", text ? text : "", flags});
        return KKM_IDOK;
    }
    static void Beep(void *, uint32_t) {}

    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
};

}  // namespace channeltest
