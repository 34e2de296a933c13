// The "C" conventions for one call: the thread's locale switched with uselocale.
#include <locale.h>

#include <cstdio>
#include <cstdlib>

#include "kkmplatform.h"

namespace {

locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Switches the calling thread to the "C" locale for one call.
class UseCLocale {
  public:
    UseCLocale() : previous_(CLocale() ? uselocale(CLocale()) : static_cast<locale_t>(nullptr)) {}
    ~UseCLocale() {
        if (previous_) uselocale(previous_);
    }
    UseCLocale(const UseCLocale &) = delete;
    UseCLocale &operator=(const UseCLocale &) = delete;

  private:
    locale_t previous_;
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
