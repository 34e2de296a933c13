// The "C" conventions for one call: the thread's own locale (_configthreadlocale) set to "C"
// and back.
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kkmplatform.h"

namespace {

// Switches the calling thread to the "C" locale for one call, leaving the process's alone.
class UseCLocale {
  public:
    UseCLocale() : mode_(_configthreadlocale(_ENABLE_PER_THREAD_LOCALE)) {
        const char *now = setlocale(LC_ALL, nullptr);
        if (now != nullptr && std::string(now) != "C") {
            previous_ = now;
            setlocale(LC_ALL, "C");
        }
    }
    ~UseCLocale() {
        if (!previous_.empty()) setlocale(LC_ALL, previous_.c_str());
        if (mode_ != -1) _configthreadlocale(mode_);
    }
    UseCLocale(const UseCLocale &) = delete;
    UseCLocale &operator=(const UseCLocale &) = delete;

  private:
    int mode_;
    std::string previous_;  // empty when the thread was in "C" already
};

}  // namespace

extern "C" int kkm_vsnprintf_c(char *buffer, size_t size, const char *format, va_list args) {
    UseCLocale c;
    return std::vsnprintf(buffer, size, format, args);
}

extern "C" double kkm_strtod_c(const char *text, char **end) {
    UseCLocale c;
    return std::strtod(text, end);
}
