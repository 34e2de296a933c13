/*
 * Formats and parses under the "C" locale by switching the calling thread to it for one call. A
 * UseCLocale object at the top of each function restores the earlier locale on every return.
 */
#include "store/c_locale.h"

#include <locale.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

locale_t CLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// Switches the calling thread to the "C" locale for one call.
class UseCLocale {
  public:
    // If the "C" locale could not be made, nothing is switched and previous_ stays null, so the
    // destructor does nothing.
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

std::string FormatC(const char *format, ...) {
    UseCLocale c;
    char small[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) return std::string();
    // The count excludes the terminator: 127 characters fit, while 128 take the second pass.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    // The first pass used up args, so the list is started afresh.
    va_start(args, format);
    std::vsnprintf(out.data(), out.size(), format, args);
    va_end(args);
    out.resize(static_cast<size_t>(n));
    return out;
}

double StrtodC(const char *text, char **end) {
    UseCLocale c;
    return std::strtod(text, end);
}
